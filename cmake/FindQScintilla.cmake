# Finds QScintilla built for Qt 6 and makes the imported target
# QScintilla::QScintilla. Debian puts its headers beside Qt's own, under the
# multiarch folder of the machine (x86_64-linux-gnu, aarch64-linux-gnu, ...),
# so the search starts from where Qt6::Core's headers are.
include(FindPackageHandleStandardArgs)

set(_qsci_hints)
if(TARGET Qt6::Core)
  get_target_property(_qt_includes Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
  foreach(dir IN LISTS _qt_includes)
    list(APPEND _qsci_hints ${dir} ${dir}/..)
  endforeach()
endif()

find_path(QScintilla_INCLUDE_DIR Qsci/qsciscintilla.h
  HINTS ${_qsci_hints}
  PATH_SUFFIXES qt6 ${CMAKE_LIBRARY_ARCHITECTURE}/qt6)
find_library(QScintilla_LIBRARY NAMES qscintilla2_qt6)

find_package_handle_standard_args(QScintilla
  REQUIRED_VARS QScintilla_LIBRARY QScintilla_INCLUDE_DIR)

if(QScintilla_FOUND AND NOT TARGET QScintilla::QScintilla)
  add_library(QScintilla::QScintilla UNKNOWN IMPORTED)
  set_target_properties(QScintilla::QScintilla PROPERTIES
    IMPORTED_LOCATION ${QScintilla_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${QScintilla_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "Qt6::Widgets;Qt6::PrintSupport")
endif()
mark_as_advanced(QScintilla_INCLUDE_DIR QScintilla_LIBRARY)
