# What `cmake --install` puts under the prefix, and the Debian package that
# `cpack -G DEB` makes of the same tree.
include(GNUInstallDirs)

install(TARGETS kescomm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(tool kescomm-vcnc kescomm-cli kescomm-dnc)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/COPYING
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The manual's other pages, where the README's links find them
# (Help > Contents opens the installed README).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "man" EXCLUDE)

# Whoever builds the package answers for it, so the Maintainer field is
# theirs: Debian's own tools (dch, dh_make) take it from DEBFULLNAME and
# DEBEMAIL, and so does the first configure here. Without them it is the
# project's no-reply address at GitHub: a real, routable domain (lintian
# refuses localhost and unknown hosts) that reaches no stranger's mailbox.
# scripts/build-deb.sh says when a package carries that default.
set(KESCOMM_DEFAULT_CONTACT "kescomm developers <kescomm@users.noreply.github.com>")
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(contact_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(contact_default "$ENV{DEBEMAIL}")
  endif()
else()
  set(contact_default "${KESCOMM_DEFAULT_CONTACT}")
endif()
set(KESCOMM_PACKAGE_CONTACT "${contact_default}"
  CACHE STRING "Maintainer field of the Debian package: \"Name <address>\"")
# The old default, which build folders made before it changed still hold.
if(KESCOMM_PACKAGE_CONTACT STREQUAL "kescomm developers <kescomm@localhost>")
  set(KESCOMM_PACKAGE_CONTACT "${contact_default}" CACHE STRING
    "Maintainer field of the Debian package: \"Name <address>\"" FORCE)
endif()
if(NOT KESCOMM_PACKAGE_CONTACT MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "KESCOMM_PACKAGE_CONTACT '${KESCOMM_PACKAGE_CONTACT}' is not \"Name <user@host.domain>\"")
endif()
if(KESCOMM_PACKAGE_CONTACT MATCHES "@(localhost|[^>]*\\.localdomain)>$")
  message(FATAL_ERROR "KESCOMM_PACKAGE_CONTACT '${KESCOMM_PACKAGE_CONTACT}' is at localhost, which no mail reaches")
endif()

add_subdirectory(${PROJECT_SOURCE_DIR}/desktop ${PROJECT_BINARY_DIR}/desktop)
# Man pages, copyright, changelog and the server's unit and user.
add_subdirectory(${PROJECT_SOURCE_DIR}/packaging ${PROJECT_BINARY_DIR}/packaging)

# The package's dependencies are what dpkg-shlibdeps finds the installed
# programs linked against, never a list kept by hand.
set(CPACK_PACKAGE_NAME kescomm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision counts packagings of one upstream version; it comes
# from the top entry of packaging/changelog.in, which must be there.
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KESCOMM_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT ${KESCOMM_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send and receive CNC part programs over a serial line")
# Lines within 80 columns (lintian); CPack indents each for the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "kescomm moves part programs (G-code) between editor windows and machine"
  "tools over RS-232 and serial device servers: it sends the active editor"
  "whole or line by line, receives programs into an editor, and relays two"
  "serial ports while two monitor windows show, count and log both"
  "directions. kescomm-cli does the same transfers from scripts,"
  "kescomm-vcnc is a virtual CNC control on a pseudo-terminal for trying it"
  "without a machine, and kescomm-dnc is a DNC server that answers the"
  "machines' program requests and stores what they punch, as a systemd"
  "service.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/COPYING)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's script makes the server's user with adduser where
# systemd-sysusers is not there (a system without systemd).
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_GENERATOR DEB)
include(CPack)
