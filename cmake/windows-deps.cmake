# The header-only libraries for the Windows build come from the Debian
# packages, as for Linux (libcli11-dev, nlohmann-json3-dev). Their headers
# sit in /usr/include beside the Linux system headers, which the cross
# compiler must never see: only the two libraries' own folders are linked
# into a folder of the build and put on the include path.
set(vexlo_win_include ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${vexlo_win_include})
foreach(dir CLI nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: scripts/install-deps.sh installs it")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${vexlo_win_include}/${dir} SYMBOLIC)
endforeach()

add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${vexlo_win_include})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${vexlo_win_include})
