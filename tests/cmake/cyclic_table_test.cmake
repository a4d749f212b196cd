# The check the configuration runs (cmake/Layers.cmake) stops, naming the cycle, on a table
# in which net and sentry use each other.
cmake_minimum_required(VERSION 3.25)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/cyclic_table.cmake "
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/LayerCheck.cmake)
stonewick_require_layer_table(\"utils:;sentry: utils net;net: utils sentry\")
message(STATUS \"the cyclic table was accepted\")
")
execute_process(COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_BINARY_DIR}/cyclic_table.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/cyclic_table.cmake)
if(result EQUAL 0)
  message(FATAL_ERROR "a cyclic layer table did not stop the configuration:\n${output}${error}")
endif()
if(NOT error MATCHES "layer cycle: sentry -> net -> sentry")
  message(FATAL_ERROR "the configuration stopped without naming the cycle:\n${error}")
endif()
