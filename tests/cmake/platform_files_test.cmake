# The file filter of cmake/PlatformFiles.cmake on one folder holding every kind of platform
# file, for each platform and processor: each row names what must be picked, in sorted order.
include(${PLATFORM_FILES})

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(_name plain.cpp plain.c notes.txt
              calls_posix.cpp calls_mac.cpp
              window_posix.cpp window_mac.mm
              folders_linux.cpp folders_mac.mm
              network_posix.cpp
              pipe_linux.cpp
              kind_win.cpp kind_windows.cpp
              transform_x86.cpp transform_no_x86.cpp)
  file(WRITE ${WORK}/${_name} "")
endforeach()

set(_rows
  "linux|x86_64|calls_posix.cpp,folders_linux.cpp,network_posix.cpp,pipe_linux.cpp,plain.c,plain.cpp,transform_x86.cpp,window_posix.cpp"
  "linux|aarch64|calls_posix.cpp,folders_linux.cpp,network_posix.cpp,pipe_linux.cpp,plain.c,plain.cpp,transform_no_x86.cpp,window_posix.cpp"
  "mac|x86_64|calls_mac.cpp,folders_mac.mm,network_posix.cpp,plain.c,plain.cpp,transform_x86.cpp,window_mac.mm"
  "mac|arm64|calls_mac.cpp,folders_mac.mm,network_posix.cpp,plain.c,plain.cpp,transform_no_x86.cpp,window_mac.mm")

set(_failed 0)
foreach(_row ${_rows})
  string(REPLACE "|" ";" _fields "${_row}")
  list(GET _fields 0 STONEWICK_PLATFORM)
  list(GET _fields 1 STONEWICK_ARCH)
  list(GET _fields 2 _expected)
  string(REPLACE "," ";" _expected "${_expected}")
  stonewick_platform_sources(_picked ${WORK})
  set(_names "")
  foreach(_file ${_picked})
    get_filename_component(_name ${_file} NAME)
    list(APPEND _names ${_name})
  endforeach()
  list(SORT _names)
  if(NOT _names STREQUAL _expected)
    message(NOTICE "row ${STONEWICK_PLATFORM}/${STONEWICK_ARCH}:\n  picked   ${_names}\n  expected ${_expected}")
    set(_failed 1)
  endif()
endforeach()
if(_failed)
  message(FATAL_ERROR "the platform file filter picked the wrong files")
endif()
