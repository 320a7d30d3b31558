# The sanitizer builds (VEXLO_SANITIZE) and the libFuzzer build (VEXLO_FUZZ).
#
# Both are made for their tests only; nothing of theirs is installed or
# shipped. The sanitizer builds are therefore compiled for a short build
# and readable reports, not for speed:
# - -O1 instead of -O2: the level the sanitizers' documentation names.
# - -g1: line tables and functions, no local variables. A report's stack
#   trace keeps file, line and inlined frames.
# Together they halve the compile time of a source (cli_app.cpp: 63 s of
# CPU with ASan at -O2 -g, 33 s at -O1 -g1) and the size of its object.
# docs/performance.md ("What ./test.sh costs") has the figures.

if(VEXLO_SANITIZE)
  add_compile_options(-fsanitize=${VEXLO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${VEXLO_SANITIZE})
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
endif()
if(VEXLO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VEXLO_FUZZ needs clang++ (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Every library carries the fuzzer's coverage hooks and both sanitizers;
  # only the fuzz targets link libFuzzer's main (tests/fuzz).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
