# The one time every output of the build carries (PE headers, the entries
# of the zip, the files of the installer and of the Debian packages):
# SOURCE_DATE_EPOCH when it is set, otherwise the time of the last commit.
# Two builds of one commit thus agree byte for byte, wherever and whenever
# they run (docs/release.md).
#
# Sets VEXLO_SOURCE_DATE_EPOCH (seconds since 1970, UTC). It is read when
# the build is configured: a commit made later counts from the next
# configure on.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_origin "SOURCE_DATE_EPOCH")
else()
  find_package(Git QUIET)
  set(epoch "")
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE epoch ERROR_QUIET RESULT_VARIABLE git_result OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT git_result EQUAL 0)
      set(epoch "")
    endif()
  endif()
  set(epoch_origin "the last commit")
  if(epoch STREQUAL "")
    # A source tree without its history (an unpacked archive): a fixed time
    # keeps the outputs reproducible; 1980-01-01 is the first a zip can hold.
    set(epoch 315532800)
    set(epoch_origin "no SOURCE_DATE_EPOCH and no git history: 1980-01-01")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a whole number of seconds since 1970, not \"${epoch}\"")
endif()
set(VEXLO_SOURCE_DATE_EPOCH ${epoch})
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself; for the message only.
set(saved "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP epoch_text "%Y-%m-%d %H:%M:%S UTC" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved}")
message(STATUS "Time of the outputs: ${epoch} (${epoch_text}, ${epoch_origin})")
unset(epoch)
unset(epoch_origin)
unset(epoch_text)
unset(saved)
