# The resources of a Windows program: the manifest (UTF-8 code page,
# Windows 10, as invoker) and the version record, from the templates in
# packaging/windows/, compiled by windres.
#   vexlo_windows_resources(<target> "<file description>"
#                           [PRODUCT "<product name>"]      default "Vexlo"
#                           [CODE_PAGE <number>]            of the version strings, default 1200 (Unicode)
#                           [MANIFEST <template>]           default packaging/windows/vexlo.manifest.in
#                           [RESOURCES <rc template>...])   more resources of the program
# The templates are configured with @VEXLO_RC_NAME@, @VEXLO_RC_DESCRIPTION@,
# @VEXLO_RC_VERSION@ and the variables set where the function is called.
function(vexlo_windows_resources target description)
  cmake_parse_arguments(ARG "" "PRODUCT;CODE_PAGE;MANIFEST" "RESOURCES" ${ARGN})
  set(VEXLO_RC_NAME ${target})
  set(VEXLO_RC_DESCRIPTION "${description}")
  set(VEXLO_RC_PRODUCT "Vexlo")
  if(ARG_PRODUCT)
    set(VEXLO_RC_PRODUCT "${ARG_PRODUCT}")
  endif()
  set(VEXLO_RC_CODE_PAGE 1200)
  if(ARG_CODE_PAGE)
    set(VEXLO_RC_CODE_PAGE ${ARG_CODE_PAGE})
  endif()
  # The version record's block name: U.S. English (0409), then the code
  # page in four hexadecimal digits.
  math(EXPR code_page_hex "${VEXLO_RC_CODE_PAGE}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${code_page_hex}" 2 -1 code_page_hex)
  string(TOUPPER "${code_page_hex}" code_page_hex)
  string(LENGTH "${code_page_hex}" digits)
  while(digits LESS 4)
    string(PREPEND code_page_hex 0)
    math(EXPR digits "${digits} + 1")
  endwhile()
  set(VEXLO_RC_BLOCK "0409${code_page_hex}")
  set(manifest_template ${PROJECT_SOURCE_DIR}/packaging/windows/vexlo.manifest.in)
  if(ARG_MANIFEST)
    set(manifest_template ${ARG_MANIFEST})
  endif()
  set(VEXLO_RC_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(VEXLO_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${manifest_template} ${VEXLO_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  # windres does not see the manifest as a dependency of the .rc by itself.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES OBJECT_DEPENDS ${VEXLO_RC_MANIFEST})
  foreach(template IN LISTS ARG_RESOURCES)
    get_filename_component(name ${template} NAME_WE)
    configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${target}-${name}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}-${name}.rc)
  endforeach()
endfunction()
