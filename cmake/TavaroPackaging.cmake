# The Linux package: install rules for the programs, the menu entry, the
# icons and the optional autostart entry, and CPack's Debian settings, so that
# `cpack -G DEB` in a build folder (scripts/package-deb uses the release
# preset's) writes tavaro_<version>_amd64.deb.
#
# Every rule belongs to the component "tavaro" and the package holds that
# component alone, so install rules added elsewhere (a Windows deploy step, a
# dependency's own) never slip into it. Windows builds and the widget-free
# builds get nothing from this file.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT TARGET tavaro)
  return()
endif()

include(GNUInstallDirs)

set(_tavaro_pkg "${PROJECT_SOURCE_DIR}/installer")

install(TARGETS tavaro tavaro-text tavaro-server
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tavaro)
install(FILES "${_tavaro_pkg}/linux/tavaro.desktop"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tavaro)
foreach(_size 16 24 32 48 64 128 256)
  install(FILES "${_tavaro_pkg}/icons/tavaro-${_size}.png"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
    RENAME tavaro.png COMPONENT tavaro)
endforeach()
# Not in /etc/xdg/autostart, which would start Tavaro for every account on
# the machine: each user who wants it copies it to ~/.config/autostart/.
install(FILES "${_tavaro_pkg}/linux/tavaro-autostart.desktop"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tavaro/autostart
  RENAME tavaro.desktop COMPONENT tavaro)

# Debian policy wants this file in every package: who holds the rights to
# the programs and to what is compiled into them.
install(FILES "${_tavaro_pkg}/linux/copyright"
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tavaro)

# Who answers for the package: a name and an address that reaches them.
# Release builds set it (-DTAVARO_PACKAGE_MAINTAINER=...); the default is the
# project's maintainers' team address.
set(TAVARO_PACKAGE_MAINTAINER "Tavaro maintainers <maintainers@users.noreply.c-seed-f0e095e9.example>"
  CACHE STRING "Maintainer field of the Linux package: Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavaro)
set(CPACK_PACKAGE_VENDOR Tavaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice dictation into any application")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL tavaro)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME tavaro)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVARO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above this as the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A small always-on-top pill: press a hotkey, speak, and the cleaned-up text
is pasted into the application you are typing into. Includes tavaro-text
(the text clean-up on the command line) and tavaro-server (the companion
server: accounts, the speech and language proxy, offline English speech).
Needs an X11 session.")
# The libraries the programs link, found by dpkg-shlibdeps (dpkg-dev) ...
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ... and what they load by name at run time: the English model of the
# server's offline speech engine, the windows' font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us, fonts-open-sans")
# Emoji and Devanagari in the windows, and a browser for the account links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, fonts-lohit-deva, xdg-utils")

include(CPack)
