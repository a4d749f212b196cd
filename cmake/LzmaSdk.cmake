# The LZMA SDK's C sources where no system package has them (macOS): LZMA_SDK_DIR, the folder
# holding LzmaDec.c, and LZMA_SDK_LICENSE, the licence text the credits give for them.
# From a folder given with -DLZMA_SDK_DIR=... (with -DLZMA_SDK_LICENSE=..., unless the SDK's own
# lzma.txt or DOC/lzma-sdk.txt lies beside it), else from Debian's source package of the SDK,
# downloaded once into the build folder: the sources Linux builds compile from lzma-dev, the
# same files, and Debian's copyright file, the licence text the Linux credits give.
# The SHA-256s are those of Debian's signed Sources index of bookworm and of the package's signed
# lzma_9.22-2.2.dsc. snapshot.debian.org keeps every file Debian ever published under its SHA-1
# (also in the .dsc), for when the pool no longer has the package.
set(_debian_pool "https://deb.debian.org/debian/pool/main/l/lzma")
set(_debian_snapshot "https://snapshot.debian.org/file")
set(STONEWICK_LZMA_SDK_URL "${_debian_pool}/lzma_9.22.orig.tar.gz"
    "${_debian_snapshot}/f26b4d422dd5969dad7fba8138f0781d06d13550" CACHE STRING "LZMA SDK sources (one archive, its addresses)")
set(STONEWICK_LZMA_SDK_SHA256 "0fa2ec459701e403b72662cf920d252466910161fa2077dd0f6d7c078002da19"
    CACHE STRING "SHA-256 of the LZMA SDK archive")
set(STONEWICK_LZMA_SDK_DEBIAN_URL "${_debian_pool}/lzma_9.22-2.2.debian.tar.xz"
    "${_debian_snapshot}/8b052c1b3e5e6220bd4e7013e52cba038b12d9d8" CACHE STRING "Debian's packaging of the LZMA SDK (its copyright file)")
set(STONEWICK_LZMA_SDK_DEBIAN_SHA256 "3947f7c27dcfbdd37081eebc493173326f6f559bfccf67e866a5f8117cdd04c6"
    CACHE STRING "SHA-256 of Debian's packaging of the LZMA SDK")
set(LZMA_SDK_LICENSE "" CACHE FILEPATH "Licence text of the LZMA SDK in LZMA_SDK_DIR (for the credits)")

set(LZMA_SDK_DIR "" CACHE PATH "LZMA SDK C sources (empty: downloaded)")
if(NOT LZMA_SDK_DIR)
  # The direct form of FetchContent_Populate also works in script mode (scripts/check-macos).
  include(FetchContent)
  if(NOT FETCHCONTENT_BASE_DIR)
    set(FETCHCONTENT_BASE_DIR ${CMAKE_BINARY_DIR}/_deps)
  endif()
  foreach(_part lzma_sdk lzma_sdk_debian)
    string(TOUPPER STONEWICK_${_part} _setting)
    FetchContent_Populate(${_part} QUIET URL ${${_setting}_URL} URL_HASH SHA256=${${_setting}_SHA256}
                          DOWNLOAD_EXTRACT_TIMESTAMP TRUE SOURCE_DIR ${FETCHCONTENT_BASE_DIR}/${_part}-src
                          BINARY_DIR ${FETCHCONTENT_BASE_DIR}/${_part}-build
                          SUBBUILD_DIR ${FETCHCONTENT_BASE_DIR}/${_part}-subbuild)
  endforeach()
  set(LZMA_SDK_DIR ${lzma_sdk_SOURCE_DIR}/C CACHE PATH "LZMA SDK C sources" FORCE)
  set(LZMA_SDK_LICENSE ${lzma_sdk_debian_SOURCE_DIR}/copyright CACHE FILEPATH "Licence text of the LZMA SDK" FORCE)
  if(NOT EXISTS ${LZMA_SDK_DIR}/LzmaDec.c)
    message(FATAL_ERROR "No LzmaDec.c in ${STONEWICK_LZMA_SDK_URL}")
  endif()
elseif(NOT LZMA_SDK_LICENSE)
  foreach(_candidate ${LZMA_SDK_DIR}/../lzma.txt ${LZMA_SDK_DIR}/../DOC/lzma-sdk.txt)
    if(EXISTS ${_candidate})
      set(LZMA_SDK_LICENSE ${_candidate} CACHE FILEPATH "Licence text of the LZMA SDK" FORCE)
      break()
    endif()
  endforeach()
endif()
