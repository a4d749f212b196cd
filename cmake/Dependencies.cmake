# Every dependency comes from a Debian package (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

find_path(DATE_INCLUDE_DIR date/date.h REQUIRED)
find_path(UTFCPP_INCLUDE_DIR utf8.h PATH_SUFFIXES utf8cpp REQUIRED)

# The LZMA SDK ships as C sources in /usr/include/lzma (lzma-dev). A Mac has no package of
# them: there the build fetches the SDK (cmake/LzmaSdk.cmake).
if(APPLE)
  include(${CMAKE_CURRENT_LIST_DIR}/LzmaSdk.cmake)
else()
  find_path(LZMA_SDK_DIR LzmaDec.c PATHS /usr/include/lzma NO_DEFAULT_PATH REQUIRED)
endif()
add_library(lzma_sdk_dec STATIC ${LZMA_SDK_DIR}/LzmaDec.c)
target_include_directories(lzma_sdk_dec SYSTEM PUBLIC ${LZMA_SDK_DIR})
target_compile_definitions(lzma_sdk_dec PUBLIC _7ZIP_ST)
# The encoder is for tools and tests only; the shipped programs link the decoder alone.
add_library(lzma_sdk_enc STATIC ${LZMA_SDK_DIR}/LzmaEnc.c ${LZMA_SDK_DIR}/LzFind.c)
target_include_directories(lzma_sdk_enc SYSTEM PUBLIC ${LZMA_SDK_DIR})
target_compile_definitions(lzma_sdk_enc PUBLIC _7ZIP_ST)

if(STONEWICK_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(ZLIB REQUIRED)
endif()
