# The LZMA SDK's C sources where no system package has them (macOS): LZMA_SDK_DIR, the folder
# holding LzmaDec.c, from a folder given with -DLZMA_SDK_DIR=..., else from the SDK's archive,
# downloaded once into the build folder. Pin STONEWICK_LZMA_SDK_SHA256 to check the archive.
# 16.04 is the last SDK whose allocator callbacks take `void*`, as Debian's sources do.
set(STONEWICK_LZMA_SDK_URL "https://www.7-zip.org/a/lzma1604.7z" CACHE STRING "LZMA SDK archive")
set(STONEWICK_LZMA_SDK_SHA256 "" CACHE STRING "SHA-256 of the LZMA SDK archive (empty: not checked)")

find_path(LZMA_SDK_DIR LzmaDec.c PATHS /usr/include/lzma /opt/homebrew/include/lzma /usr/local/include/lzma
          NO_DEFAULT_PATH)
if(NOT LZMA_SDK_DIR)
  include(FetchContent)
  set(_hash "")
  if(STONEWICK_LZMA_SDK_SHA256)
    set(_hash URL_HASH SHA256=${STONEWICK_LZMA_SDK_SHA256})
  endif()
  FetchContent_Declare(lzma_sdk URL ${STONEWICK_LZMA_SDK_URL} ${_hash} DOWNLOAD_EXTRACT_TIMESTAMP TRUE)
  FetchContent_GetProperties(lzma_sdk)
  if(NOT lzma_sdk_POPULATED)
    FetchContent_Populate(lzma_sdk)
  endif()
  set(LZMA_SDK_DIR ${lzma_sdk_SOURCE_DIR}/C CACHE PATH "LZMA SDK C sources" FORCE)
  if(NOT EXISTS ${LZMA_SDK_DIR}/LzmaDec.c)
    message(FATAL_ERROR "No LzmaDec.c in ${STONEWICK_LZMA_SDK_URL}")
  endif()
endif()
