# Writes common_licenses.json and curl_licenses.json into OUTPUT_DIR for a macOS build, from the
# libraries it really links. The build runs it (application/credits/CMakeLists.txt):
#     cmake -DOUTPUT_DIR=<folder> -DOTOOL=<otool> -DCURL_LIBRARY=<file> -DJSONCPP_LIBRARY=<file>
#           -DSODIUM_LIBRARY=<file> -DDATE_HEADER=<.../date/date.h> -DUTFCPP_HEADER=<.../utf8.h>
#           -DLZMA_SDK_DIR=<folder with 7zVersion.h> -DLZMA_SDK_LICENSE=<file>
#           -P application/credits/update_licenses_mac.cmake
# Every library file, and every library it loads (otool -L, followed through the libraries it
# names), is credited from where it comes from:
#   - a Homebrew keg (<prefix>/Cellar/<formula>/<version>/): the keg's version without its
#     revision, the licence files Homebrew keeps in the keg's top folder, the formula's homepage;
#   - the system (/usr/lib, or a .tbd stub of the SDK): the version the library was linked as,
#     and a licence text saying that macOS installs none;
#   - anything else stops the build: its origin, and so its licence, is unknown.
# The C, C++ and Objective-C runtimes (libSystem, libc++, libc++abi, libobjc) and Apple's
# frameworks belong to the operating system and are not credited, as the C and C++ runtimes are
# not on Linux.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/credits_json.cmake)

# Homebrew formula | system library (file name up to the first dot) | credit name | address.
# Libraries not listed are credited under their formula's or file's name.
set(KNOWN_LIBRARIES
  "curl|libcurl|libcurl|https://curl.se/"
  "zlib|libz|zlib|https://zlib.net/"
  "jsoncpp||jsoncpp|https://github.com/open-source-parsers/jsoncpp"
  "libsodium||libsodium|https://github.com/jedisct1/libsodium"
  "howard-hinnant-date||Date|https://github.com/HowardHinnant/date"
  "utf8cpp||UTF8-CPP|https://github.com/nemtrif/utfcpp"
  "openssl@3||OpenSSL|https://www.openssl.org/"
  "libnghttp2||nghttp2|https://nghttp2.org/"
  "libidn2||libidn2|https://www.gnu.org/software/libidn/#libidn2"
  "rtmpdump||librtmp|https://rtmpdump.mplayerhq.hu/"
  "libssh2||libssh2|https://libssh2.org/"
  "libpsl||libpsl|https://github.com/rockdaboot/libpsl"
  "krb5||MIT Kerberos|https://web.mit.edu/kerberos/"
  "openldap|libldap|OpenLDAP|https://www.openldap.org/"
  "|liblber|OpenLDAP|https://www.openldap.org/"
  "zstd||Zstandard|https://facebook.github.io/zstd/"
  "brotli||Brotli|https://github.com/google/brotli"
  "libunistring||libunistring|https://www.gnu.org/software/libunistring/"
  "gettext|libintl|gettext|https://www.gnu.org/software/gettext/"
  "cyrus-sasl|libsasl2|Cyrus SASL|https://www.cyrusimap.org/sasl/"
  "libiconv|libiconv|libiconv|https://www.gnu.org/software/libiconv/")

# libSystem.B.dylib, libc++.1.dylib, libc++abi.dylib, libobjc.A.dylib, and the frameworks.
set(NOT_CREDITED_REGEX "^(/System/Library/|/usr/lib/system/|/usr/lib/lib(System|c\\+\\+|c\\+\\+abi|objc)(\\.[A-Z0-9]+)?\\.dylib$)")

foreach(_variable OUTPUT_DIR OTOOL CURL_LIBRARY JSONCPP_LIBRARY SODIUM_LIBRARY DATE_HEADER UTFCPP_HEADER
                  LZMA_SDK_DIR LZMA_SDK_LICENSE)
  if(NOT DEFINED ${_variable} OR "${${_variable}}" STREQUAL "")
    message(FATAL_ERROR "update_licenses_mac.cmake: ${_variable} is not set")
  endif()
endforeach()

# Sets `name_out` and `url_out` from KNOWN_LIBRARIES for the formula or system library `key`
# (field 0 or 1); an unknown one keeps `key` and `fallback_url`.
function(known_library field key fallback_url name_out url_out)
  set(name "${key}")
  set(url "${fallback_url}")
  foreach(row IN LISTS KNOWN_LIBRARIES)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields ${field} candidate)
    if(candidate STREQUAL key)
      list(GET fields 2 name)
      list(GET fields 3 url)
      break()
    endif()
  endforeach()
  set(${name_out} "${name}" PARENT_SCOPE)
  set(${url_out} "${url}" PARENT_SCOPE)
endfunction()

# The library of the system, `install_name` at `version`: its credit in the variables
# <prefix>_name, _version, _url, _license.
function(system_credit prefix install_name version)
  get_filename_component(file_name "${install_name}" NAME)
  string(REGEX REPLACE "\\..*$" "" stem "${file_name}")
  known_library(1 "${stem}" "https://opensource.apple.com/" name url)
  set(${prefix}_name "${name}" PARENT_SCOPE)
  set(${prefix}_version "${version}" PARENT_SCOPE)
  set(${prefix}_url "${url}" PARENT_SCOPE)
  set(${prefix}_license
      "Part of macOS: ${install_name}, version ${version} as this build linked it. macOS installs no licence or copyright file for its own libraries, so none is given here."
      PARENT_SCOPE)
endfunction()

# The library or header `file` inside a Homebrew keg: its credit in <prefix>_name, _version,
# _url, _license; stops the build when `file` lies in no keg.
function(keg_credit prefix file)
  file(REAL_PATH "${file}" real)
  if(NOT real MATCHES "^(.+)/Cellar/([^/]+)/([^/]+)/")
    message(FATAL_ERROR "${file} (${real}) is neither in a Homebrew keg nor part of macOS: its licence is unknown")
  endif()
  set(keg "${CMAKE_MATCH_1}/Cellar/${CMAKE_MATCH_2}/${CMAKE_MATCH_3}")
  set(formula "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "_[0-9]+$" "" version "${CMAKE_MATCH_3}")  # Homebrew's revision
  set(homepage "https://formulae.brew.sh/formula/${formula}")
  if(EXISTS "${keg}/.brew/${formula}.rb")
    file(STRINGS "${keg}/.brew/${formula}.rb" lines REGEX "^ *homepage \"[^\"]+\"")
    if(lines MATCHES "homepage \"([^\"]+)\"")
      set(homepage "${CMAKE_MATCH_1}")
    endif()
  endif()
  known_library(0 "${formula}" "${homepage}" name url)
  # The files Homebrew copies into a keg's top folder as its licence (COPYING, LICENSE.txt, ...).
  file(GLOB candidates LIST_DIRECTORIES false RELATIVE "${keg}" "${keg}/*")
  list(SORT candidates)
  set(licenses "")
  foreach(candidate IN LISTS candidates)
    string(TOLOWER "${candidate}" lower)
    if(lower MATCHES "^(copying|copyright|license|licence)([-._].*)?$")
      list(APPEND licenses "${candidate}")
    endif()
  endforeach()
  set(license "")
  list(LENGTH licenses count)
  foreach(license_file IN LISTS licenses)
    file(READ "${keg}/${license_file}" text)
    if(count GREATER 1)
      if(NOT license STREQUAL "")
        string(APPEND license "\n\n")
      endif()
      string(APPEND license "${license_file}:\n\n")
    endif()
    string(APPEND license "${text}")
  endforeach()
  if(count EQUAL 0)
    message(WARNING "Homebrew's keg ${keg} holds no licence file")
    set(license "Homebrew's ${formula} ${version} keg holds no licence or copyright file, so none is given here; see ${url}.")
  endif()
  set(${prefix}_name "${name}" PARENT_SCOPE)
  set(${prefix}_version "${version}" PARENT_SCOPE)
  set(${prefix}_url "${url}" PARENT_SCOPE)
  set(${prefix}_license "${license}" PARENT_SCOPE)
endfunction()

# The install name and current version a .tbd stub of the SDK declares, into <prefix>_install_name
# and <prefix>_version.
function(read_stub prefix stub)
  file(STRINGS "${stub}" lines REGEX "^(install-name|current-version):")
  set(install_name "")
  set(version "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^install-name: *'?([^' ]+)'?")
      set(install_name "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^current-version: *'?([^' ]+)'?")
      set(version "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(install_name STREQUAL "" OR version STREQUAL "")
    message(FATAL_ERROR "${stub}: no install-name or current-version")
  endif()
  set(${prefix}_install_name "${install_name}" PARENT_SCOPE)
  set(${prefix}_version "${version}" PARENT_SCOPE)
endfunction()

# The credits are gathered as numbered records: _credit_count, _credit_<n>_name, ... Adding a
# (name, version) pair known already only sets _credit_index to the known record.
set(_credit_count 0)
set(_credit_records "")
macro(add_credit prefix)
  set(_credit_index "")
  foreach(_n IN LISTS _credit_records)
    if("${_credit_${_n}_name}|${_credit_${_n}_version}" STREQUAL "${${prefix}_name}|${${prefix}_version}")
      set(_credit_index ${_n})
      break()
    endif()
  endforeach()
  if(_credit_index STREQUAL "")
    math(EXPR _credit_count "${_credit_count} + 1")
    set(_credit_index ${_credit_count})
    list(APPEND _credit_records ${_credit_index})
    foreach(_field name version url license)
      set(_credit_${_credit_index}_${_field} "${${prefix}_${_field}}")
    endforeach()
  endif()
endmacro()

# Credits `file` and everything it loads, in the order found; the record numbers, `file`'s
# first, go to the list `out`.
macro(credit_library_closure out file)
  set(${out} "")
  set(_queue "${file}")
  set(_seen "")
  while(_queue)
    list(POP_FRONT _queue _file)
    if(_file IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen "${_file}")
    if(_file MATCHES "\\.tbd$")
      read_stub(_stub "${_file}")
      system_credit(_library "${_stub_install_name}" "${_stub_version}")
      add_credit(_library)
      list(APPEND ${out} ${_credit_index})
      continue()
    endif()
    keg_credit(_library "${_file}")
    add_credit(_library)
    list(APPEND ${out} ${_credit_index})
    if(_file MATCHES "\\.a$")
      continue()  # a static library names no libraries it loads
    endif()
    execute_process(COMMAND ${OTOOL} -D "${_file}" OUTPUT_VARIABLE _id RESULT_VARIABLE _rc ERROR_VARIABLE _error)
    execute_process(COMMAND ${OTOOL} -L "${_file}" OUTPUT_VARIABLE _loads RESULT_VARIABLE _rc_loads ERROR_VARIABLE _error_loads)
    if(NOT _rc EQUAL 0 OR NOT _rc_loads EQUAL 0)
      message(FATAL_ERROR "${OTOOL} cannot read ${_file}: ${_error}${_error_loads}")
    endif()
    # otool -D: "<file>:" then the install name of a library.
    string(REGEX REPLACE "^[^\n]*:\n" "" _id "${_id}")
    string(STRIP "${_id}" _id)
    string(REPLACE "\n" ";" _lines "${_loads}")
    get_filename_component(_folder "${_file}" DIRECTORY)
    foreach(_line IN LISTS _lines)
      if(NOT _line MATCHES "^[ \t]+([^ \t].*) \\(compatibility version [^,]*, current version ([^,)]*)[^)]*\\)$")
        continue()
      endif()
      set(_load "${CMAKE_MATCH_1}")
      set(_load_version "${CMAKE_MATCH_2}")
      if(_load STREQUAL _id OR _load MATCHES "${NOT_CREDITED_REGEX}")
        continue()
      endif()
      if(_load MATCHES "^/usr/lib/")
        system_credit(_library "${_load}" "${_load_version}")
        add_credit(_library)
        list(APPEND ${out} ${_credit_index})
      elseif(_load MATCHES "^@loader_path/(.*)$")
        list(APPEND _queue "${_folder}/${CMAKE_MATCH_1}")
      elseif(_load MATCHES "^@")
        message(FATAL_ERROR "${_file} loads ${_load}, which this script cannot locate")
      elseif(EXISTS "${_load}")
        list(APPEND _queue "${_load}")
      else()
        message(FATAL_ERROR "${_file} loads ${_load}, which is missing")
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES ${out})
endmacro()

# The one record of `records` whose name is `name` into `out`, or nothing.
function(find_credit out name)
  set(found "")
  foreach(n IN LISTS ARGN)
    if(_credit_${n}_name STREQUAL name)
      set(found ${n})
      break()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Writes the credits text of the records that follow `file`.
function(write_records file)
  set(entries "")
  foreach(n IN LISTS ARGN)
    credits_append(entries "${_credit_${n}_name}" "${_credit_${n}_version}" "${_credit_${n}_url}"
                   "${_credit_${n}_license}")
  endforeach()
  write_credits_document("${file}" "${entries}")
endfunction()

credit_library_closure(_curl "${CURL_LIBRARY}")
credit_library_closure(_jsoncpp "${JSONCPP_LIBRARY}")
credit_library_closure(_sodium "${SODIUM_LIBRARY}")
keg_credit(_date "${DATE_HEADER}")
add_credit(_date)
set(_date_record ${_credit_index})
keg_credit(_utfcpp "${UTFCPP_HEADER}")
add_credit(_utfcpp)
set(_utfcpp_record ${_credit_index})

# The LZMA SDK's C sources are compiled in: the version its 7zVersion.h gives, the licence file
# of where they were taken from.
file(STRINGS "${LZMA_SDK_DIR}/7zVersion.h" _lines REGEX "^#define MY_VER_(MAJOR|MINOR) ")
string(REGEX MATCH "MAJOR ([0-9]+)" _major "${_lines}")
set(_major "${CMAKE_MATCH_1}")
string(REGEX MATCH "MINOR ([0-9]+)" _minor "${_lines}")
set(_minor "${CMAKE_MATCH_1}")
if(_major STREQUAL "" OR _minor STREQUAL "")
  message(FATAL_ERROR "${LZMA_SDK_DIR}/7zVersion.h names no version")
endif()
set(_lzma_name "lzma SDK")
set(_lzma_version "${_major}.${_minor}")
set(_lzma_url "https://www.7-zip.org/sdk.html")
file(READ "${LZMA_SDK_LICENSE}" _lzma_license)
add_credit(_lzma)
set(_lzma_record ${_credit_index})

# The order of the Linux credits: the libraries the programs link; then libcurl after its zlib,
# its TLS library, the rest of what it loads as found, and whatever jsoncpp and libsodium load.
list(GET _curl 0 _curl_record)
list(GET _jsoncpp 0 _jsoncpp_record)
list(GET _sodium 0 _sodium_record)
find_credit(_zlib_record zlib ${_curl})
find_credit(_tls_record OpenSSL ${_curl})
set(_common ${_sodium_record} ${_date_record} ${_utfcpp_record} ${_zlib_record} ${_curl_record} ${_jsoncpp_record}
            ${_lzma_record})
list(REMOVE_AT _jsoncpp 0)
list(REMOVE_AT _sodium 0)
set(_loaded ${_zlib_record} ${_curl_record} ${_tls_record} ${_curl} ${_jsoncpp} ${_sodium})
list(REMOVE_DUPLICATES _loaded)

write_records("${OUTPUT_DIR}/common_licenses.json" ${_common})
write_records("${OUTPUT_DIR}/curl_licenses.json" ${_loaded})
