# Every file of a layer includes headers only of its own layer and of the layers the table
# lets it use.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/LayerCheck.cmake)
include(${SOURCE_DIR}/cmake/LayerTable.cmake)
stonewick_layer_names("${STONEWICK_LAYER_TABLE}" layers)

set(faults)
foreach(layer IN LISTS layers)
  stonewick_layer_uses("${STONEWICK_LAYER_TABLE}" ${layer} uses)
  list(JOIN uses " " allowed)
  file(GLOB files ${SOURCE_DIR}/common/src/${layer}/*.h ${SOURCE_DIR}/common/src/${layer}/*.c
       ${SOURCE_DIR}/common/src/${layer}/*.cpp ${SOURCE_DIR}/common/src/${layer}/*.mm)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ ]*#[ ]*(include|import)[ ]*\"[A-Za-z0-9_]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"([A-Za-z0-9_]+)/" _ "${line}")
      set(included ${CMAKE_MATCH_1})
      if(included IN_LIST layers AND NOT included STREQUAL layer AND NOT included IN_LIST uses)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
        list(APPEND faults "${name}: ${line} (layer ${layer} may use: ${allowed})")
      endif()
    endforeach()
  endforeach()
endforeach()

# The check itself: a layer the table lists must have sources to check.
if(NOT EXISTS ${SOURCE_DIR}/common/src/net/net_queue.cpp)
  message(FATAL_ERROR "no sources found below ${SOURCE_DIR}/common/src")
endif()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "includes the layer table does not allow:\n${text}")
endif()
