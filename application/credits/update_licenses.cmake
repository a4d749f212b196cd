# Writes common_licenses.json and curl_licenses.json into OUTPUT_DIR from the Debian packages
# installed on this machine: each library's upstream version from dpkg and its licence text from
# /usr/share/doc/<package>/copyright. The build runs it (application/credits/CMakeLists.txt):
#     cmake -DOUTPUT_DIR=<folder> -P application/credits/update_licenses.cmake
# It also writes credits_packages.txt, one "<package>|<name>" line per library, so that a test
# can check that every library the programs load is credited.

# name | Debian package holding the library | project address
set(COMMON_LIBRARIES
  "libsodium|libsodium23|https://github.com/jedisct1/libsodium"
  "Date|libhowardhinnant-date-dev|https://github.com/HowardHinnant/date"
  "UTF8-CPP|libutfcpp-dev|https://github.com/nemtrif/utfcpp"
  "zlib|zlib1g|https://zlib.net/"
  "libcurl|libcurl4|https://curl.se/"
  "jsoncpp|libjsoncpp25|https://github.com/open-source-parsers/jsoncpp"
  "lzma SDK|lzma-dev|https://www.7-zip.org/sdk.html")

# libcurl and everything it loads (ldd of libcurl.so.4, without the C library).
set(CURL_LIBRARIES
  "zlib|zlib1g|https://zlib.net/"
  "libcurl|libcurl4|https://curl.se/"
  "OpenSSL|libssl3|https://www.openssl.org/"
  "nghttp2|libnghttp2-14|https://nghttp2.org/"
  "libidn2|libidn2-0|https://www.gnu.org/software/libidn/#libidn2"
  "librtmp|librtmp1|https://rtmpdump.mplayerhq.hu/"
  "libssh2|libssh2-1|https://libssh2.org/"
  "libpsl|libpsl5|https://github.com/rockdaboot/libpsl"
  "MIT Kerberos|libkrb5-3|https://web.mit.edu/kerberos/"
  "OpenLDAP|libldap-2.5-0|https://www.openldap.org/"
  "Zstandard|libzstd1|https://facebook.github.io/zstd/"
  "Brotli|libbrotli1|https://github.com/google/brotli"
  "libunistring|libunistring2|https://www.gnu.org/software/libunistring/"
  "GnuTLS|libgnutls30|https://www.gnutls.org/"
  "Nettle|libnettle8|https://www.lysator.liu.se/~nisse/nettle/"
  "GMP|libgmp10|https://gmplib.org/"
  "com_err|libcom-err2|https://e2fsprogs.sourceforge.net/"
  "Cyrus SASL|libsasl2-2|https://www.cyrusimap.org/sasl/"
  "p11-kit|libp11-kit0|https://p11-glue.github.io/p11-glue/p11-kit.html"
  "libtasn1|libtasn1-6|https://www.gnu.org/software/libtasn1/"
  "keyutils|libkeyutils1|https://people.redhat.com/~dhowells/keyutils/"
  "libffi|libffi8|https://sourceware.org/libffi/")

include(${CMAKE_CURRENT_LIST_DIR}/credits_json.cmake)

# The upstream part of a Debian version: no epoch, no Debian revision, no repack suffix.
function(upstream_version package out)
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" ${package}
                  OUTPUT_VARIABLE version RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR version STREQUAL "")
    message(FATAL_ERROR "package ${package} is not installed")
  endif()
  string(REGEX REPLACE "^[0-9]+:" "" version "${version}")
  string(REGEX REPLACE "-[^-]*$" "" version "${version}")
  string(REGEX REPLACE "[.+~](dfsg|ds)[0-9]*$" "" version "${version}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

function(write_credits file)
  set(entries "")
  foreach(library IN LISTS ARGN)
    string(REPLACE "|" ";" fields "${library}")
    list(GET fields 0 name)
    list(GET fields 1 package)
    list(GET fields 2 url)
    upstream_version(${package} version)
    set(copyright "/usr/share/doc/${package}/copyright")
    if(NOT EXISTS "${copyright}")
      message(FATAL_ERROR "${copyright} is missing")
    endif()
    file(READ "${copyright}" license)
    credits_append(entries "${name}" "${version}" "${url}" "${license}")
  endforeach()
  write_credits_document("${file}" "${entries}")
endfunction()

if(NOT DEFINED OUTPUT_DIR OR OUTPUT_DIR STREQUAL "")
  message(FATAL_ERROR "update_licenses.cmake: OUTPUT_DIR is not set")
endif()
write_credits("${OUTPUT_DIR}/common_licenses.json" ${COMMON_LIBRARIES})
write_credits("${OUTPUT_DIR}/curl_licenses.json" ${CURL_LIBRARIES})

set(packages "")
foreach(library IN LISTS COMMON_LIBRARIES CURL_LIBRARIES)
  string(REPLACE "|" ";" fields "${library}")
  list(GET fields 0 name)
  list(GET fields 1 package)
  string(APPEND packages "${package}|${name}\n")
endforeach()
file(WRITE "${OUTPUT_DIR}/credits_packages.txt" "${packages}")
