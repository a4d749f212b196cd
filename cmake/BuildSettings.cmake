# Build settings compiled into the programs (generated/build_settings.h).
set(STONEWICK_BOOTSTRAP_VERSION "1125" CACHE STRING "Bootstrap version")
if(APPLE)
  set(_manifest_name mac-os.json)
else()
  set(_manifest_name linux.json)
endif()
set(STONEWICK_UPDATE_MANIFEST_URL
    "https://updates.stonewick.example/v1/products/launcher/5c1f9a3e7b2d48c6a0e4f1b7d9c3a5e8f2b6d0c4/${_manifest_name}"
    CACHE STRING "Product manifest address")
set(STONEWICK_REPORT_HOST "" CACHE STRING "Error-report service host (empty: reporting off)")
set(STONEWICK_REPORT_PROJECT_ID "" CACHE STRING "Error-report project id")
set(STONEWICK_REPORT_PUBLIC_KEY "" CACHE STRING "Error-report public key")
set(STONEWICK_LOG_PUBLIC_KEY "992cbc0f73cc0a2afbbd35297e97c18479bdf451c729eced35dee7b1ddeac215"
    CACHE STRING "Recipient public key of hidden log sections (64 hex digits)")
set(STONEWICK_MANIFEST_PUBLIC_KEYS "" CACHE STRING
    "Ed25519 public keys (64 hex digits each, comma-separated) of which one must sign the product manifest (empty: no signature is checked)")

# Sets <out> to the comma-separated key list <keys> in lower case, stopping the configuration
# when an item is not 64 hexadecimal digits.
function(stonewick_manifest_keys out keys)
  set(_checked "")
  string(REPLACE "," ";" _items "${keys}")
  foreach(_item IN LISTS _items)
    string(STRIP "${_item}" _item)
    if(_item STREQUAL "")
      continue()
    endif()
    if(NOT _item MATCHES "^[0-9a-fA-F]+$")
      message(FATAL_ERROR "STONEWICK_MANIFEST_PUBLIC_KEYS: \"${_item}\" is not 64 hexadecimal digits")
    endif()
    string(LENGTH "${_item}" _length)
    if(NOT _length EQUAL 64)
      message(FATAL_ERROR "STONEWICK_MANIFEST_PUBLIC_KEYS: \"${_item}\" is not 64 hexadecimal digits")
    endif()
    string(TOLOWER "${_item}" _item)
    list(APPEND _checked "${_item}")
  endforeach()
  list(JOIN _checked "," _joined)
  set(${out} "${_joined}" PARENT_SCOPE)
endfunction()
stonewick_manifest_keys(STONEWICK_MANIFEST_PUBLIC_KEYS_CHECKED "${STONEWICK_MANIFEST_PUBLIC_KEYS}")

if(NOT DEFINED STONEWICK_COMMIT_HASH OR STONEWICK_COMMIT_HASH STREQUAL "")
  execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE _hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _hash MATCHES "^[0-9a-f]+$")
    set(_hash "0000000000000000000000000000000000000000")
  endif()
  set(STONEWICK_COMMIT_HASH "${_hash}")
endif()
if(NOT DEFINED STONEWICK_BUILD_TIME OR STONEWICK_BUILD_TIME STREQUAL "")
  string(TIMESTAMP STONEWICK_BUILD_TIME "%Y-%m-%dT%H:%M:%SZ" UTC)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${PROJECT_BINARY_DIR}/generated/build_settings.h @ONLY)

# A cache variable VAR holding a port picked at random once per build folder, BASE + 1000 to
# BASE + 9999: for addresses compiled into test and bench bundles.
function(stonewick_random_port var base doc)
  if(NOT ${var})
    string(RANDOM LENGTH 1 ALPHABET 123456789 _lead)
    string(RANDOM LENGTH 3 ALPHABET 0123456789 _rest)
    math(EXPR _port "${base} + ${_lead}${_rest}")
    set(${var} ${_port} CACHE STRING "${doc}")
  endif()
endfunction()
