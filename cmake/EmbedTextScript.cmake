# Script half of lumora_embed_text: writes a header of declarations and a
# source of raw string literals. Raw strings keep the files readable in the
# generated code; the delimiter cannot occur in GLSL.
set(decls "")
set(defs "")
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  string(MAKE_C_IDENTIFIER ${name} ident)
  file(READ ${file} content)
  string(APPEND decls "extern const char* const ${ident};\n")
  string(APPEND defs "const char* const ${ident} = R\"lumora_embed(${content})lumora_embed\";\n")
endforeach()
file(WRITE ${OUT_HEADER} "// Generated from GLSL sources; do not edit.\n#pragma once\nnamespace ${NAMESPACE} {\n${decls}}\n")
get_filename_component(header_name ${OUT_HEADER} NAME)
file(WRITE ${OUT_SOURCE} "// Generated from GLSL sources; do not edit.\n#include \"${header_name}\"\nnamespace ${NAMESPACE} {\n${defs}}\n")
