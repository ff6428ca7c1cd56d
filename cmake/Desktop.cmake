# The program as a desktop application: its icon (drawn from config/icons/nuvel.svg at build time),
# `install` rules (program, desktop entry, hicolor icons, AppStream metainfo), `uninstall`, and a
# Debian package through CPack (`cpack -G DEB`, or `make package` at the top).
include(GNUInstallDirs)

string(JSON NUVEL_PRODUCT_NAME GET "${NUVEL_CONFIG_JSON}" identity product_name)
set(NUVEL_VERSION "${nuvel_version}")
set(NUVEL_ICON_SIZES 16 22 24 32 48 64 128 256 512)

if(TARGET nuvel_gui_tests)
  target_compile_definitions(nuvel_gui_tests PRIVATE NUVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

if(NOT NUVEL_BUILD_GUI)
  return()
endif()

# ---- the icon
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(nuvel_icon_png ${CMAKE_SOURCE_DIR}/tools/icon_png.cpp)
target_compile_options(nuvel_icon_png PRIVATE ${NUVEL_WARNINGS})
target_link_libraries(nuvel_icon_png PRIVATE PkgConfig::PIXBUF)

set(NUVEL_ICON_SVG "${CMAKE_SOURCE_DIR}/config/icons/nuvel.svg")
set(NUVEL_ICON_DIR "${CMAKE_BINARY_DIR}/generated/icons/hicolor")
set(NUVEL_ICON_EMBED "${CMAKE_BINARY_DIR}/generated/icons/app_icon_png.cpp")
set(nuvel_icon_outputs "${NUVEL_ICON_EMBED}")
foreach(size IN LISTS NUVEL_ICON_SIZES)
  list(APPEND nuvel_icon_outputs "${NUVEL_ICON_DIR}/${size}x${size}/apps/${NUVEL_IDENTIFIER}.png")
endforeach()
add_custom_command(
  OUTPUT ${nuvel_icon_outputs}
  COMMAND nuvel_icon_png --svg "${NUVEL_ICON_SVG}" --name "${NUVEL_IDENTIFIER}" --out "${NUVEL_ICON_DIR}"
          --embed "${NUVEL_ICON_EMBED}" ${NUVEL_ICON_SIZES}
  DEPENDS nuvel_icon_png "${NUVEL_ICON_SVG}"
  COMMENT "Drawing the application icon"
  VERBATIM)
add_custom_target(nuvel_icons DEPENDS ${nuvel_icon_outputs})
target_sources(nuvel_gui PRIVATE "${NUVEL_ICON_EMBED}")

# ---- install
string(TIMESTAMP NUVEL_RELEASE_DATE "%Y-%m-%d" UTC)
set(NUVEL_DESKTOP_DIR "${CMAKE_BINARY_DIR}/generated/desktop")
configure_file(${CMAKE_SOURCE_DIR}/config/desktop/metainfo.xml.in
               "${NUVEL_DESKTOP_DIR}/${NUVEL_IDENTIFIER}.metainfo.xml" @ONLY)
# The entry names the installed program by its full path, known only once the prefix is.
set(NUVEL_EXEC "@NUVEL_EXEC@")
configure_file(${CMAKE_SOURCE_DIR}/config/desktop/app.desktop.in "${NUVEL_DESKTOP_DIR}/app.desktop.in" @ONLY)

# Before anything is copied: which of the folders it goes to do not exist yet, so that `uninstall`
# removes those it made (and only those) once they are empty. Kept beside install_manifest.txt and
# added to by a later install, which finds them already there.
set(nuvel_install_dirs ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATADIR}/applications ${CMAKE_INSTALL_DATADIR}/metainfo
                       ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size IN LISTS NUVEL_ICON_SIZES)
  list(APPEND nuvel_install_dirs ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(CODE "
  set(record \"${CMAKE_BINARY_DIR}/install_folders.txt\")
  set(made \"\")
  if(EXISTS \"\${record}\")
    file(STRINGS \"\${record}\" made)
  endif()
  get_filename_component(top \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  foreach(dir ${nuvel_install_dirs})
    set(folder \"\${top}/\${dir}\")
    while(NOT folder STREQUAL \"/\" AND NOT EXISTS \"\$ENV{DESTDIR}\${folder}\")
      list(APPEND made \"\${folder}\")
      if(folder STREQUAL top)
        break()
      endif()
      get_filename_component(folder \"\${folder}\" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES made)
  list(JOIN made \"\\n\" text)
  file(WRITE \"\${record}\" \"\${text}\\n\")
")
install(TARGETS nuvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(size IN LISTS NUVEL_ICON_SIZES)
  install(FILES "${NUVEL_ICON_DIR}/${size}x${size}/apps/${NUVEL_IDENTIFIER}.png"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES "${NUVEL_ICON_SVG}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME "${NUVEL_IDENTIFIER}.svg")
install(FILES "${NUVEL_DESKTOP_DIR}/${NUVEL_IDENTIFIER}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(CODE "
  set(NUVEL_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nuvel\")
  set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${NUVEL_IDENTIFIER}.desktop\")
  message(STATUS \"Installing: \${entry}\")
  configure_file(\"${NUVEL_DESKTOP_DIR}/app.desktop.in\" \"\${entry}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")
  # A direct install tells the desktop at once; a staged one (a package) leaves that to its installer.
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(update_desktop update-desktop-database)
    find_program(update_icons gtk-update-icon-cache)
    if(update_desktop)
      execute_process(COMMAND \${update_desktop} -q \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\" ERROR_QUIET)
    endif()
    if(update_icons AND EXISTS \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/index.theme\")
      execute_process(COMMAND \${update_icons} -q -t \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor\" ERROR_QUIET)
    endif()
  endif()
")

# `uninstall` removes what the last install recorded in install_manifest.txt, tells the desktop, and
# removes the folders the install made once they are empty.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -DFOLDERS=${CMAKE_BINARY_DIR}/install_folders.txt -P ${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing the installed files")

# ---- the Debian package
# Packaging installs what `make package` built (the program and its icons), not every test target.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nuvel)
set(CPACK_PACKAGE_VERSION "${NUVEL_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Nuvel developers")
set(CPACK_PACKAGE_CONTACT "The Nuvel developers <nobody@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local-first editor for nested Markdown pages")
set(CPACK_PACKAGE_DESCRIPTION "Nuvel keeps nested Markdown pages in an encrypted store on this computer, with search, version history and sealed pictures. Its key is kept in the desktop's Secret Service keyring.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries it links (the web view, libsecret, ...) come from dpkg-shlibdeps; the sandbox tool
# is what it needs beyond them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager | keepassxc, xdg-desktop-portal-gtk | xdg-desktop-portal")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "webkit2gtk-driver")
include(CPack)
