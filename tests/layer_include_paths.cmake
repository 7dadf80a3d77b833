# Each library's include path holds only the layers it may use: a probe
# source compiled with the very command line the build uses for one of the
# library's sources (from compile_commands.json) finds the headers of the
# folders below and, for a folder above or beside, stops at "No such file".
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -P tests/layer_include_paths.cmake

# expect | library | header the probe includes
set(cases
  "fail|kescomm_serial|transfer/port_loss.h"
  "fail|kescomm_serial|editor/program_editor.h"
  "pass|kescomm_serial|os/event.h"
  "pass|kescomm_serial|devices/comm_device.h"
  "pass|kescomm_serial|line/line_settings.h"
  "fail|kescomm_line|serial/serial_port.h"
  "fail|kescomm_line|settings/startup_paths.h"
  "pass|kescomm_line|os/ini_file.h"
  "fail|kescomm_devices|line/line_settings.h"
  "fail|kescomm_os|devices/comm_device.h"
  "fail|kescomm_devices|serial/comm_thread.h"
  "fail|kescomm_text|os/event.h"
  "fail|kescomm_text|editor/program_editor.h"
  "fail|kescomm_ui|widgets/flat_button.h"
  "fail|kescomm_ui|settings/window_placement.h"
  "fail|kescomm_editor|monitor/byte_renderer.h"
  "fail|kescomm_monitor|text/program_text.h"
  "pass|kescomm_editor|text/program_text.h"
  "fail|kescomm_transfer|editor/program_editor.h"
  "fail|kescomm_transfer|monitor/byte_renderer.h"
  "pass|kescomm_transfer|devices/comm_device.h"
  "pass|kescomm_transfer_editor|editor/program_editor.h"
  "fail|kescomm_transfer_editor|shell/main_window.h"
  "pass|kescomm_shell|transfer/port_loss.h"
)

foreach(var BUILD_DIR SOURCE_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "layer_include_paths: set -D${var}=...")
  endif()
endforeach()
set(db ${BUILD_DIR}/compile_commands.json)
if(NOT EXISTS ${db})
  message(FATAL_ERROR "layer_include_paths: no ${db}; configure with CMAKE_EXPORT_COMPILE_COMMANDS")
endif()
# CMake writes one "command" line per source; the object's folder names
# the target (CMakeFiles/kescomm_serial.dir/).
file(STRINGS ${db} command_lines REGEX "^[ \t]*\"command\":")

set(work ${BUILD_DIR}/layer_include_paths)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

set(failures 0)
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 expect)
  list(GET fields 1 library)
  list(GET fields 2 header)
  math(EXPR index "${index} + 1")
  # A case about a header that is not there would pass for the wrong
  # reason; it must name one the tree holds.
  if(NOT EXISTS ${SOURCE_DIR}/${header})
    message(SEND_ERROR "case ${library} + ${header}: ${header} is no header of the tree")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()

  set(command "")
  foreach(line IN LISTS command_lines)
    if(line MATCHES "CMakeFiles/${library}\\.dir/" AND NOT line MATCHES "_autogen/mocs_compilation")
      string(REGEX REPLACE ",[ \t]*$" "" line "${line}")
      string(JSON command GET "{${line}}" command)
      break()
    endif()
  endforeach()
  if(command STREQUAL "")
    message(SEND_ERROR "case ${library} + ${header}: no source of ${library} in ${db}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()

  # The build's own flags; only what it compiles and where the object goes
  # change.
  separate_arguments(args UNIX_COMMAND "${command}")
  set(probe_args "")
  set(skip_next FALSE)
  foreach(arg IN LISTS args)
    if(skip_next)
      set(skip_next FALSE)
    elseif(arg MATCHES "^-(o|c|MF|MT|MQ)$")
      set(skip_next TRUE)
    elseif(NOT arg MATCHES "^-(MD|MMD)$")
      list(APPEND probe_args "${arg}")
    endif()
  endforeach()
  set(probe ${work}/probe${index}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${probe_args} -fsyntax-only ${probe}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)

  if(expect STREQUAL "pass" AND NOT status EQUAL 0)
    message(SEND_ERROR "${library} does not find \"${header}\", a layer below it:\n${out}")
    math(EXPR failures "${failures} + 1")
  elseif(expect STREQUAL "fail")
    string(FIND "${out}" "${header}: No such file or directory" not_found)
    if(status EQUAL 0)
      message(SEND_ERROR "${library} finds \"${header}\", which is not a layer below it")
      math(EXPR failures "${failures} + 1")
    elseif(not_found EQUAL -1)
      message(SEND_ERROR "${library} + \"${header}\" fails, but not for want of the header:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()

list(LENGTH cases total)
if(failures GREATER 0)
  message(FATAL_ERROR "layer_include_paths: ${failures} of ${total} cases not as expected")
endif()
message(STATUS "layer_include_paths: all ${total} cases as expected")
