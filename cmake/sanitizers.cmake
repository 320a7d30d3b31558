# The sanitizer builds (VEXLO_SANITIZE) and the libFuzzer build (VEXLO_FUZZ).
#
# Both are made for their tests only; nothing of theirs is installed or
# shipped. Their code is therefore compiled for a short build and readable
# reports, not for speed:
# - -O1 instead of -O2: the level the sanitizers' own documentation names,
#   and about a third less compile time than -O2 with instrumentation.
# - -g1: line tables and functions, no local variables. The reports' stack
#   traces keep file, line and inlined frames; the object files and the
#   links shrink to a fraction.
# - lld links, where it is installed: the sanitizer runtimes and the line
#   tables make each test program a large link for ld.bfd.
# docs/performance.md ("What ./test.sh costs") has the figures.

if(VEXLO_SANITIZE)
  add_compile_options(-fsanitize=${VEXLO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${VEXLO_SANITIZE})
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

if(VEXLO_SANITIZE)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld VEXLO_HAVE_LLD)
  if(VEXLO_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
