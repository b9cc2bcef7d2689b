include(GoogleTest)
find_package(GTest REQUIRED)

# lumora_add_test(<name> SOURCES <files...> LIBS <libs...> [GL] [X11] [QT] [LABELS <labels...>])
# One GoogleTest executable registered with CTest. Its main()
# (tests/support/TestMain.cpp) points XDG_CONFIG_HOME, XDG_DATA_HOME and
# XDG_CACHE_HOME into build/test-tmp and clears DISPLAY, so nothing reaches
# the user's real configuration or desktop.
#   GL   runs against a true OpenGL 2.1 / GLSL 1.20 context (Mesa overrides).
#   X11  tests start their own Xvfb; they are serialised with each other.
#   QT   runs Qt widgets on the offscreen platform.
#   LABELS  CTest labels, e.g. "slow" for tests a quick run leaves out (ctest -LE slow).
function(lumora_add_test name)
  cmake_parse_arguments(ARG "GL;X11;QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
  # OpenCV's codecs make fixtures and reference decodes; the programs do
  # not link them.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Lumora::OpenCVCodecs)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    LUMORA_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp"
    LUMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    $<$<BOOL:${ARG_GL}>:LUMORA_TEST_GL>
    $<$<BOOL:${ARG_QT}>:LUMORA_TEST_QT>)
  # Suites whose name ends in "Child" run only inside a child process that
  # another test starts (a fresh process for a changed environment or
  # privileges); on their own they have nothing to do, so CTest never lists them.
  set(discover DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Child.*")
  set(properties)
  if(ARG_X11)
    list(APPEND properties RESOURCE_LOCK xvfb)
  endif()
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(properties)
    gtest_discover_tests(${name} ${discover} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} ${discover})
  endif()
endfunction()

# lumora_test_in_locales(<name> [FILTER <gtest filter>])
# Runs the test executable <name> (or the tests FILTER picks) once more under each locale whose
# number and case rules differ from C's: de_DE writes a decimal comma, and
# tr_TR's "I" is not the upper case of "i". For tests of parsers and command
# lines, which must read outside text the same everywhere.
function(lumora_test_in_locales name)
  cmake_parse_arguments(ARG "" "FILTER" "" ${ARGN})
  set(filter)
  if(ARG_FILTER)
    set(filter --gtest_filter=${ARG_FILTER})
  endif()
  foreach(locale de_DE.UTF-8 tr_TR.UTF-8)
    add_test(NAME ${name}.${locale} COMMAND ${name} ${filter})
    set_tests_properties(${name}.${locale} PROPERTIES ENVIRONMENT "LC_ALL=${locale};LANG=${locale}")
  endforeach()
endfunction()
