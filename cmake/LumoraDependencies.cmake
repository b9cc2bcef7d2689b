# Finds the Debian packages listed in scripts/install-deps.sh and exposes them
# as imported targets named Lumora::<name>. OpenCV's small packages and libnova
# ship neither a CMake config nor a .pc file, hence find_path/find_library.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

function(lumora_plain_library name header suffix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  find_path(${name}_INCLUDE_DIR ${header} PATH_SUFFIXES ${suffix})
  set(libs)
  foreach(lib IN LISTS ARG_LIBS)
    find_library(${name}_${lib}_LIBRARY ${lib})
    if(NOT ${name}_${lib}_LIBRARY)
      message(FATAL_ERROR "${lib} not found: run scripts/install-deps.sh")
    endif()
    list(APPEND libs ${${name}_${lib}_LIBRARY})
  endforeach()
  if(NOT ${name}_INCLUDE_DIR)
    message(FATAL_ERROR "${header} not found: run scripts/install-deps.sh")
  endif()
  add_library(Lumora::${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(Lumora::${name} INTERFACE ${${name}_INCLUDE_DIR})
  target_link_libraries(Lumora::${name} INTERFACE ${libs})
endfunction()

# The programs use OpenCV for pixel work only (the image container, resizing,
# colour conversion); its codecs, which load GDAL, GDCM and about 130 more
# libraries, are for build-time tools and tests.
lumora_plain_library(OpenCV opencv2/core.hpp opencv4
  LIBS opencv_core opencv_imgproc)
lumora_plain_library(OpenCVCodecs opencv2/imgcodecs.hpp opencv4
  LIBS opencv_imgcodecs opencv_imgproc opencv_core)
lumora_plain_library(Nova libnova/julian_day.h "" LIBS nova)

pkg_check_modules(EGL REQUIRED IMPORTED_TARGET GLOBAL egl)
pkg_check_modules(GL REQUIRED IMPORTED_TARGET GLOBAL gl)
pkg_check_modules(GLEW REQUIRED IMPORTED_TARGET GLOBAL glew)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET GLOBAL x11 xrandr)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
# The outputs of a Wayland compositor: libwayland-client, its scanner, and
# the protocol descriptions of xdg-output and KWin's output devices.
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET GLOBAL wayland-client)
find_program(WAYLAND_SCANNER wayland-scanner)
find_file(LUMORA_XDG_OUTPUT_XML xdg-output-unstable-v1.xml PATHS /usr/share/wayland-protocols/unstable/xdg-output)
find_file(LUMORA_KDE_OUTPUT_DEVICE_XML kde-output-device-v2.xml PATHS /usr/share/plasma-wayland-protocols)
if(NOT WAYLAND_SCANNER OR NOT LUMORA_XDG_OUTPUT_XML OR NOT LUMORA_KDE_OUTPUT_DEVICE_XML)
  message(FATAL_ERROR "wayland-scanner or a protocol description is missing: run scripts/install-deps.sh")
endif()
# Picture files, each through its format's library. stb_dxt (header only) is
# the reference the DXT1 encoder's test compares it with.
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET GLOBAL libpng16)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET GLOBAL libwebp)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET GLOBAL libtiff-4)
find_path(STB_DXT_INCLUDE_DIR stb/stb_dxt.h)
if(NOT STB_DXT_INCLUDE_DIR)
  message(FATAL_ERROR "stb/stb_dxt.h not found: run scripts/install-deps.sh")
endif()
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets DBus Test)

# lumora_add_library(<name> [DEPS <targets...>] [SUBDIRS <folders...>])
# A library made of every .cpp file of the current folder (and of its
# SUBDIRS), so adding a class needs no build edit; a program's main.cpp in
# the folder is left to the program. A folder without sources yet becomes an
# interface library, which keeps dependents linking.
function(lumora_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder IN LISTS ARG_SUBDIRS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
