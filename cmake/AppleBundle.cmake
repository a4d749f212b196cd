# The macOS side of stonewick_bundle (application/CMakeLists.txt): the Info.plist of the
# application bundle and of the updater bundle nested in it, the frameworks, and for the main
# bundle the install rules that lay out the same tree under the install prefix.
#   stonewick_apple_bundle(<bootstrap target> <updater target> DIR <bundle folder> [INSTALL])
set(STONEWICK_BUNDLE_IDENTIFIER "net.stonewick.launcher" CACHE STRING "Bundle identifier of the application")

function(stonewick_apple_bundle bootstrap updater)
  cmake_parse_arguments(ARG "INSTALL" "DIR" "" ${ARGN})
  set(_updater_dir "${ARG_DIR}/Contents/Stonewick Updater.app")

  set(_PLIST_EXECUTABLE launcher-bootstrap)
  set(_PLIST_IDENTIFIER "${STONEWICK_BUNDLE_IDENTIFIER}")
  set(_PLIST_NAME "Stonewick Launcher")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in "${ARG_DIR}/Contents/Info.plist" @ONLY)
  set(_PLIST_EXECUTABLE nativeUpdater)
  set(_PLIST_IDENTIFIER "${STONEWICK_BUNDLE_IDENTIFIER}.updater")
  set(_PLIST_NAME "Stonewick Updater")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in "${_updater_dir}/Contents/Info.plist" @ONLY)

  foreach(_program ${bootstrap} ${updater})
    target_link_libraries(${_program} PRIVATE ${STONEWICK_FRAMEWORKS})
  endforeach()

  if(ARG_INSTALL)
    get_filename_component(_name "${ARG_DIR}" NAME)
    install(TARGETS ${bootstrap} RUNTIME DESTINATION "${_name}/Contents/MacOS")
    install(FILES "${ARG_DIR}/Contents/Info.plist" DESTINATION "${_name}/Contents")
    install(TARGETS ${updater} RUNTIME DESTINATION "${_name}/Contents/Stonewick Updater.app/Contents/MacOS")
    install(FILES "${_updater_dir}/Contents/Info.plist" DESTINATION "${_name}/Contents/Stonewick Updater.app/Contents")
  endif()
endfunction()
