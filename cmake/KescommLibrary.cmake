# kescomm_library(NAME [EXCLUDE file...] DEPENDS lib...): one static library
# per folder made of every source the folder holds, so adding a class is
# adding a file.
#
# The layers hold in the compiler too: a library's include path holds its
# own folder and the folders of the libraries it links, nothing else, so
# `#include "transfer/port_loss.h"` in serial/ is "No such file" (the
# layer_include_paths test tries it). Sources name headers by their folder
# ("os/event.h"), so the root they are found under must hold the folder by
# that name and no other: each library gets a folder of its own in the
# build tree, include/kescomm_NAME/, holding one link, NAME -> the source
# folder. It is the library's public include directory, so what links it
# sees it; usage requirements flow up the layers, never down. Links, not
# copies: an edited header is seen at once and none goes stale.
function(kescomm_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCLUDE;DEPENDS")
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(file IN LISTS arg_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  add_library(kescomm_${name} STATIC ${sources})
  kescomm_include_root(kescomm_${name} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(kescomm_${name} PUBLIC ${arg_DEPENDS})
endfunction()

# kescomm_include_root(TARGET FOLDER): FOLDER's headers, as "name/file.h",
# for TARGET and what links it, and no other project folder.
function(kescomm_include_root target folder)
  get_filename_component(folder_name ${folder} NAME)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  # Made anew at each configure, so a link from an earlier layout goes.
  # REMOVE_RECURSE takes the link away, not the folder it points at.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${folder_name} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
