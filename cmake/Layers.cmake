# A layer is one folder of sources built as a static library named common_<layer>, so a test
# links the layers it uses and pulls in only the objects it needs. The layer table says which
# layers each one uses; it links exactly those, and a table with a cycle stops the configuration.
include(${CMAKE_CURRENT_LIST_DIR}/LayerTable.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/LayerCheck.cmake)
stonewick_require_layer_table("${STONEWICK_LAYER_TABLE}")
stonewick_layer_names("${STONEWICK_LAYER_TABLE}" STONEWICK_COMMON_LAYERS)

# Platform files are picked by suffix (cmake/PlatformFiles.cmake).
#   stonewick_layer(common_<layer> LINK <libraries outside common/src>)   (a layer of the table)
#   stonewick_layer(<target> LINK <anything>)                              (another folder)
function(stonewick_layer target)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  string(REGEX REPLACE "^common_" "" layer "${target}")
  if(target MATCHES "^common_" AND layer IN_LIST STONEWICK_COMMON_LAYERS)
    foreach(library IN LISTS ARG_LINK)
      if(library MATCHES "^common_")
        message(FATAL_ERROR "${target} links ${library}: list the layers it uses in cmake/LayerTable.cmake")
      endif()
    endforeach()
    stonewick_layer_uses("${STONEWICK_LAYER_TABLE}" ${layer} uses)
    list(TRANSFORM uses PREPEND common_)
    list(APPEND ARG_LINK ${uses})
  endif()
  stonewick_platform_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX,OBJCXX>:${STONEWICK_WARNINGS}>)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/common/src ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_LINK})
    if(srcs MATCHES "_mac\\.mm")
      target_link_libraries(${target} PUBLIC ${STONEWICK_FRAMEWORKS})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/common/src ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# Test code carries line tables only (-g1): the sanitizers' and debuggers' backtraces keep their
# files and lines, and a test file compiles in about half the time it takes with full debug
# information. The code under test keeps the build type's flags.
option(STONEWICK_TESTS_FULL_DEBUG_INFO "Compile the test code with full debug information" OFF)
set(STONEWICK_TEST_OPTIONS ${STONEWICK_WARNINGS})
if(NOT STONEWICK_TESTS_FULL_DEBUG_INFO)
  list(APPEND STONEWICK_TEST_OPTIONS $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

# A GoogleTest executable registered with CTest; it reuses the precompiled header of test_pch
# (tests/CMakeLists.txt).
#   stonewick_test(NAME SOURCES a_test.cpp ... LINK common_filesystem ... [PROPERTIES <test properties>])
function(stonewick_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${STONEWICK_TEST_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_precompile_headers(${name} REUSE_FROM test_pch)
  # NO_PRETTY_VALUES: parameterised tests keep their given names, not a dump of the parameter.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "STONEWICK_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}" ${ARG_PROPERTIES})
endfunction()
