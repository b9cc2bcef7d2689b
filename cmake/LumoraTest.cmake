include(GoogleTest)
find_package(GTest REQUIRED)

# lumora_add_test(<name> SOURCES <files...> LIBS <libs...> [GL] [X11] [QT])
# One GoogleTest executable registered with CTest.
#   GL   runs against a true OpenGL 2.1 / GLSL 1.20 context (Mesa overrides),
#        so anything newer fails as it would on an old card.
#   X11  tests start their own Xvfb; they are serialised to keep display
#        numbers free.
#   QT   runs Qt widgets on the offscreen platform.
function(lumora_add_test name)
  cmake_parse_arguments(ARG "GL;X11;QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Tests never touch the user's real configuration or desktop.
  set(env "LUMORA_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
          "LUMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-tmp/config"
          "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-tmp/data"
          "DISPLAY=")
  if(ARG_GL)
    list(APPEND env "MESA_GL_VERSION_OVERRIDE=2.1" "MESA_GLSL_VERSION_OVERRIDE=120")
  endif()
  if(ARG_QT)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set(props ENVIRONMENT "${env}")
  if(ARG_X11)
    list(APPEND props RESOURCE_LOCK xvfb)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
