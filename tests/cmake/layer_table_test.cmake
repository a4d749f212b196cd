# stonewick_layer_table_error on a table of tables: each row names the fault it must find.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/LayerCheck.cmake)

# check(<row name> <expected fault, "" for none> <table entries>...)
function(check name expected)
  stonewick_layer_table_error("${ARGN}" error)
  if(NOT error STREQUAL expected)
    message(SEND_ERROR "row ${name}: expected \"${expected}\", got \"${error}\"")
  endif()
endfunction()

check(empty "")
check(chain "" "a:" "b: a" "c: b")
check(diamond "" "base:" "left: base" "right: base" "top: left right base")
check(usesListedLater "" "top: base" "base:")
check(selfUse "layer cycle: a -> a" "a: a")
check(twoLayers "layer cycle: net -> sentry -> net" "utils:" "net: utils sentry" "sentry: net utils")
check(threeLayers "layer cycle: a -> b -> c -> a" "a: b" "b: c" "c: a")
# The walk starts at a layer that only leads into the cycle; the cycle alone is named.
check(cycleBehindALayer "layer cycle: b -> c -> b" "a: b" "b: c" "c: b" "d: a")
check(cycleBesideAcyclicPart "layer cycle: x -> y -> x" "a:" "b: a" "x: y a" "y: x")
check(unknownLayer "layer b uses c, which is not in the layer table" "a:" "b: a c")
check(listedTwice "layer a is listed twice" "a:" "b: a" "a: b")
check(noLayerName "layer table entry \"a b\" does not start with \"<layer>:\"" "a b")

# The project's own table.
include(${SOURCE_DIR}/cmake/LayerTable.cmake)
check(projectTable "" ${STONEWICK_LAYER_TABLE})
