# lumora_embed_text(<target> <namespace> <files...>)
# Turns text files (GLSL sources) into string constants compiled into <target>.
# A file "map.frag" becomes `extern const char* const map_frag;` in the header
# "<target>_embedded.h", inside namespace <namespace>.
function(lumora_embed_text target namespace)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(header ${out_dir}/${target}_embedded.h)
  set(source ${out_dir}/${target}_embedded.cpp)
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -DOUT_HEADER=${header} -DOUT_SOURCE=${source}
            -DNAMESPACE=${namespace} "-DFILES=${ARGN}"
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedTextScript.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/EmbedTextScript.cmake
    COMMENT "Embedding text resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${header} ${source})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
