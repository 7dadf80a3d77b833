# kescomm_library(NAME [EXCLUDE file...] DEPENDS lib...): one static library
# per folder made of every source the folder holds, so adding a class is
# adding a file. It links only what it names, so a header of a layer it may
# not use is not on its include path (Qt Widgets in serial/, say) and the
# build fails.
function(kescomm_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCLUDE;DEPENDS")
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(file IN LISTS arg_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  add_library(kescomm_${name} STATIC ${sources})
  target_include_directories(kescomm_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(kescomm_${name} PUBLIC ${arg_DEPENDS})
endfunction()
