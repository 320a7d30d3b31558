# The resources of a Windows program: the manifest (UTF-8 code page,
# Windows 10, as invoker) and the version record, from the templates in
# packaging/windows/, compiled by windres.
#   vexlo_windows_resources(<target> "<file description>")
function(vexlo_windows_resources target description)
  set(VEXLO_RC_NAME ${target})
  set(VEXLO_RC_DESCRIPTION "${description}")
  set(VEXLO_RC_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(VEXLO_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/vexlo.manifest.in ${VEXLO_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  # windres does not see the manifest as a dependency of the .rc by itself.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES OBJECT_DEPENDS ${VEXLO_RC_MANIFEST})
endfunction()
