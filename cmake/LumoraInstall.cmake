# What `cmake --install` puts where, and the .deb CPack makes of it.
#
# <prefix>/lib/lumora/         the programs, with images/ beside them: the
#                              program folder is the real executable's folder
#                              (/proc/self/exe), so the images are found there.
#                              images/ is a link to <prefix>/share/lumora/images,
#                              where data that is the same on every
#                              architecture belongs
# <prefix>/bin/                relative symbolic links to those programs
# <prefix>/share/...           menu entry, icons, AppStream data, man pages,
#                              the screen saver's xscreensaver description
# <sysconfdir>/xdg/autostart/  the log-on entry ("lumora /autostart"; the
#                              program itself decides from its "Autostart"
#                              setting whether to stay)
#
# Components: "programs" (everything but the image set) and "images", so a
# test can install the programs alone and bring small images of its own.
include(GNUInstallDirs)

set(LUMORA_PROGRAM_DIR lib/lumora)
set(LUMORA_IMAGES_DIR ${CMAKE_BINARY_DIR}/bin/images CACHE PATH
  "The built image set that is installed beside the programs (scripts/build-images.sh)")

set(lumora_programs lumora lumora-render)
if(TARGET lumsav)
  list(APPEND lumora_programs lumsav)
endif()
install(TARGETS ${lumora_programs} RUNTIME DESTINATION ${LUMORA_PROGRAM_DIR} COMPONENT programs)
# A stripped install (the package's) drops the compilers' identification
# strings too, as Debian strips its own programs.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program ${lumora_programs})
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${LUMORA_PROGRAM_DIR}/\${program}\")
      endforeach()
    endif()" COMPONENT programs)
endif()

# Relative links keep the tree relocatable (DESTDIR, dpkg --instdir).
set(link_dir ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${link_dir})
foreach(program IN LISTS lumora_programs)
  file(CREATE_LINK ../${LUMORA_PROGRAM_DIR}/${program} ${link_dir}/${program} SYMBOLIC)
  install(FILES ${link_dir}/${program} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
endforeach()

set(LUMORA_SHARED_IMAGES_DIR ${CMAKE_INSTALL_DATADIR}/lumora/images)
file(RELATIVE_PATH images_link_target ${CMAKE_INSTALL_PREFIX}/${LUMORA_PROGRAM_DIR}
  ${CMAKE_INSTALL_PREFIX}/${LUMORA_SHARED_IMAGES_DIR})
file(CREATE_LINK ${images_link_target} ${link_dir}/images SYMBOLIC)
install(FILES ${link_dir}/images DESTINATION ${LUMORA_PROGRAM_DIR} COMPONENT programs)
install(DIRECTORY ${LUMORA_IMAGES_DIR}/ DESTINATION ${LUMORA_SHARED_IMAGES_DIR} COMPONENT images
  OPTIONAL PATTERN ".imageset-stamp" EXCLUDE PATTERN "user-images" EXCLUDE)
install(CODE "
  if(NOT EXISTS \"${LUMORA_IMAGES_DIR}/bathy_mask_8192.jpg\")
    message(WARNING \"No image set in ${LUMORA_IMAGES_DIR}: the programs are installed without \"
      \"images. Run scripts/build-images.sh first (or set LUMORA_IMAGES_DIR).\")
  endif()" COMPONENT images)

# Desktop integration.
set(dist ${CMAKE_SOURCE_DIR}/dist)
set(LUMORA_INSTALLED_LUMORA ${CMAKE_INSTALL_FULL_BINDIR}/lumora)
configure_file(${dist}/lumora-autostart.desktop.in ${CMAKE_BINARY_DIR}/dist/autostart/lumora.desktop @ONLY)
set(LUMORA_APPSTREAM_ID org.example.lumora)
configure_file(${dist}/lumora.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/dist/${LUMORA_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${dist}/lumora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT programs)
install(FILES ${CMAKE_BINARY_DIR}/dist/autostart/lumora.desktop
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart COMPONENT programs)
install(FILES ${CMAKE_BINARY_DIR}/dist/${LUMORA_APPSTREAM_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT programs)
install(FILES ${CMAKE_SOURCE_DIR}/dist/icons/lumora.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT programs)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/dist/icons/lumora-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME lumora.png COMPONENT programs)
endforeach()
if(TARGET lumsav)
  install(FILES ${dist}/lumsav.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config COMPONENT programs)
  # Where xscreensaver looks for its hacks when a program list names them
  # without a path.
  file(CREATE_LINK ../../lib/lumora/lumsav ${link_dir}/xscreensaver-lumsav SYMBOLIC)
  install(FILES ${link_dir}/xscreensaver-lumsav DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver
    RENAME lumsav COMPONENT programs)
endif()

# Man pages from each program's own --help and --version, so they never
# drift from what the program says; compressed as man expects them
# (reproducibly: no name or time stamp in the gzip header).
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_lumora "Earth wallpaper: the current Earth on the desktop")
  set(man_lumora-render "render one picture of the Earth to an image file")
  set(man_lumsav "screen saver showing the turning Earth")
  set(man_pages)
  foreach(program IN LISTS lumora_programs)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    set(include ${dist}/man/${program}.h2m)
    set(include_args)
    if(EXISTS ${include})
      set(include_args --include=${include})
    endif()
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen DISPLAY=
        ${HELP2MAN} --no-info --section=1 --name=${man_${program}} ${include_args}
        --output=${CMAKE_BINARY_DIR}/man/${program}.1 $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/man/${program}.1
      DEPENDS ${program} ${include}
      COMMENT "Man page ${program}.1" VERBATIM)
    list(APPEND man_pages ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  endforeach()
  add_custom_target(man-pages ALL DEPENDS ${man_pages})
else()
  message(STATUS "help2man not found: no man pages (scripts/install-deps.sh --tests or --package installs it)")
endif()

# Licence, credits and a changelog, as Debian wants them in every package
# (compressed reproducibly: no name or time stamp in the gzip header).
file(WRITE ${CMAKE_BINARY_DIR}/dist/changelog
  "lumora (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- The Lumora developers <lumora@lumora.example.org>  Tue, 15 Dec 2026 00:00:00 +0000\n")
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/dist/changelog)
install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright ${CMAKE_BINARY_DIR}/dist/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumora COMPONENT programs)
# What lintian reports and we keep on purpose, each with its reason.
install(FILES ${dist}/lumora.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME lumora COMPONENT programs)

# The Debian package (scripts/package.sh): everything above, image set included.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VENDOR "The Lumora developers")
set(CPACK_PACKAGE_CONTACT "The Lumora developers <lumora@lumora.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live photo-realistic Earth as desktop wallpaper")
set(CPACK_PACKAGE_DESCRIPTION
  "Lumora turns the desktop into a live view of the Earth: a globe, a flat\n"
  "map or a view from beside the Moon, lit by the Sun for the current\n"
  "moment, with city lights, clouds, the atmosphere, the Moon and the stars.\n"
  "It includes lumora-render, which renders any view to an image file, and\n"
  "Lumsav, a screen saver for xscreensaver.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lumora.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The render engine needs a Mesa (or vendor) OpenGL driver at run time; no
# library link says so.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1-mesa-dri | libgl1-nvidia-glvnd-glx")
# Qt's Wayland platform (a plugin, linked by nobody) for the windows and the
# tray on a Wayland desktop; gdbus asks GNOME's Mutter for the monitors.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, libglib2.0-bin")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xscreensaver")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
configure_file(${dist}/conffiles.in ${CMAKE_BINARY_DIR}/dist/debian/conffiles @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/dist/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
