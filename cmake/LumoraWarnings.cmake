# The compiler warnings of every Lumora build, the fuzz targets' included.
#
# LUMORA_WERROR makes each of them an error. The test command turns it on, so
# no warning lands; it is off by default so that a newer compiler's new
# warning never stops someone building Lumora.
add_compile_options(-Wall -Wextra)
option(LUMORA_WERROR "Treat compiler warnings as errors" OFF)
if(LUMORA_WERROR)
  add_compile_options(-Werror)
endif()
