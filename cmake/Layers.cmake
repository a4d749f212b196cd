# A layer is one folder of sources built as a static library named common_<layer>, so a test
# links the layers it uses and pulls in only the objects it needs. Layers may depend on each
# other in both directions (static libraries repeat on the link line).
# Platform files are picked by suffix: *_posix.cpp and *_linux.cpp here, *_mac.mm / *_win.cpp never.
function(stonewick_layer target)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "_(mac|win|windows)\\.(cpp|mm)$")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${STONEWICK_WARNINGS}>)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/common/src ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_LINK})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/common/src ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# A GoogleTest executable registered with CTest.
#   stonewick_test(NAME SOURCES a_test.cpp ... LINK common_filesystem ... [PROPERTIES <test properties>])
function(stonewick_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${STONEWICK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # NO_PRETTY_VALUES: parameterised tests keep their given names, not a dump of the parameter.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "STONEWICK_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}" ${ARG_PROPERTIES})
endfunction()
