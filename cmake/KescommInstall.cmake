# What `cmake --install` puts under the prefix, and the Debian package that
# `cpack -G DEB` makes of the same tree.
include(GNUInstallDirs)

install(TARGETS kescomm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(tool kescomm-vcnc kescomm-cli kescomm-dnc)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.1)
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/COPYING
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The manual's other pages, where the README's links find them
# (Help > Contents opens the installed README).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "man" EXCLUDE)

add_subdirectory(${PROJECT_SOURCE_DIR}/desktop ${PROJECT_BINARY_DIR}/desktop)
if(TARGET kescomm-dnc)
  add_subdirectory(${PROJECT_SOURCE_DIR}/packaging ${PROJECT_BINARY_DIR}/packaging)
  # The server's user is made when the package is installed.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
endif()

# The package's dependencies are what dpkg-shlibdeps finds the installed
# programs linked against, never a list kept by hand.
set(KESCOMM_PACKAGE_CONTACT "kescomm developers <kescomm@localhost>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME kescomm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KESCOMM_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send and receive CNC part programs over a serial line")
set(CPACK_PACKAGE_DESCRIPTION
  "kescomm moves part programs (G-code) between editor windows and machine tools over RS-232: it sends the active editor whole or line by line, receives programs into an editor, and relays two serial ports while two monitor windows show, count and log both directions. kescomm-cli does the same transfers from scripts, and kescomm-vcnc is a virtual CNC control on a pseudo-terminal for trying it without a machine.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/COPYING)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_GENERATOR DEB)
include(CPack)
