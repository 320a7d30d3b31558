#!/usr/bin/env bash
# Installs what is missing, then builds and tests five times:
#   1. normal build, every test, then a short benchmark run (bench/run.sh --smoke),
#      then the programs through a real kernel's USB stack in a QEMU guest
#      (tests/usb/run.sh: the simulator as USB gadgets on dummy_hcd)
#   2. Windows: cross-built with MinGW-w64 into build-win, the zip made
#      (--target package), every Windows test run under Wine in a prefix of
#      its own (build-win/wine-prefix), whose server is ended afterwards
#   3. AddressSanitizer + UndefinedBehaviorSanitizer, every test but the
#      slow part of the fault matrix; compiled -O1 -g1, without the
#      benchmark and the screenshot tool, which no test of it runs
#      (cmake/sanitizers.cmake)
#   4. ThreadSanitizer: the core, the simulator, the command-line loader
#      and their tests (the Qt window is left out), as in 3
#   5. libFuzzer targets (clang, ASan + UBSan): each replays its regression
#      inputs and seed corpus, then fuzzes a scratch copy of the corpus
#      for 30 s (tests/fuzz/run.sh)
# Options:
#   --fuzz MINUTES   fuzz each target this long instead of 30 s
#   --tsan           accepted for older scripts; the TSan build always runs
set -euo pipefail
cd "$(dirname "$0")"

fuzz_seconds=30
while [ $# -gt 0 ]; do
  case "$1" in
    --tsan) ;;
    --fuzz)
      if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
        echo "--fuzz needs a whole number of minutes" >&2
        exit 2
      fi
      fuzz_seconds=$(($2 * 60))
      shift
      ;;
    -h|--help) sed -n '2,20p' "$0" | sed -e 's/^#//' -e 's/^ //'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

stage() { echo "=== $(date +%H:%M:%S) $*"; }

stage "installing missing packages"
scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The fault matrix waits out the loader's tries and time-outs, so its whole
# run costs minutes per build. The normal build runs all of it; the
# sanitizer builds run every other test and the cases that reach the most
# code quickly (duplicates, stale answers of every kind, a lost last batch,
# a restarted device).
sanitized_faults='^faults\.(clean|duplicated|stale_same_command|stale_other_command|last_batch_stale_answer|reflash_stale_version_answer|restart_while_programming)\.'

run_build() {
  local dir=$1 matrix=$2; shift 2
  stage "$dir: configure and build"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  stage "$dir: tests"
  if [ "$matrix" = all ]; then
    ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs"
  else
    ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs" -LE faults
    stage "$dir: fault matrix, the sanitizer subset"
    ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs" -R "$sanitized_faults"
  fi
}

# The Windows programs under Wine. The stage runs right after the normal
# build: its end-to-end tests drive the Windows vexlo-cli against that
# build's vexlo-sim, and a fault that only Windows shows is told before the
# sanitizer builds spend their half hour.
run_windows() {
  local dir=build-win
  local prefix=$PWD/$dir/wine-prefix
  stage "$dir: configure and cross-build (MinGW-w64)"
  # The toolchain file counts only when the folder is new: no warning about
  # it on later runs.
  cmake -S . -B "$dir" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DVEXLO_LINUX_BUILD="$PWD/build" >/dev/null
  cmake --build "$dir" -j "$jobs"
  stage "$dir: the zip and the installer (cmake --build $dir --target package / setup)"
  cmake --build "$dir" --target package >/dev/null
  cmake --build "$dir" --target setup >/dev/null
  stage "$dir: Wine prefix $prefix, its server and an X display"
  # One virtual X display for the stage: the prefix's desktop process,
  # which wineboot starts, takes its display driver from it. Started without
  # a display, no program in the prefix could make a window while it runs
  # ("no driver could be loaded"). The window's tests show theirs on this
  # display too (VEXLO_X_DISPLAY): a display of their own, ending while the
  # desktop process is on it, would leave the prefix's later windows
  # without a desktop.
  rm -f "$dir/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/xvfb.display" >"$dir/xvfb.log" 2>&1 &
  local xvfb=$!
  # Only this prefix's server and this display are ended, also when a step
  # fails or the run is interrupted; other Wine users of the machine keep
  # theirs. The trap holds the prefix's path itself: it runs after this
  # function has ended.
  trap "WINEPREFIX=$(printf %q "$prefix") wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  until [ -s "$dir/xvfb.display" ]; do
    kill -0 $xvfb 2>/dev/null || { echo "Xvfb did not start: $dir/xvfb.log" >&2; exit 1; }
    sleep 0.1
  done
  mkdir -p "$prefix"
  (
    export WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY=:$(cat "$dir/xvfb.display")
    export VEXLO_X_DISPLAY=$DISPLAY
    # A new prefix would offer to download Wine's Mono and Gecko, which no
    # test needs and this machine could not fetch.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # The server first, so that the services wineboot starts belong to it
    # and not to the first test, whose output pipe they would hold open.
    # Its output goes to a file: a server that outlived a failure would
    # otherwise hold the pipe of a `./test.sh | tee` open.
    # A server left running in this prefix (an interrupted run, tests by
    # hand) is ended first: `wineserver -p` starts none while one runs.
    wineserver -k 2>/dev/null || true
    wineserver -w
    wineserver -p >"$dir/wineserver.log" 2>&1
    wineboot -i >/dev/null 2>&1
    stage "$dir: tests under Wine"
    ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs"
  )
  stage "$dir: ending the prefix's Wine server and the display"
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  kill $xvfb 2>/dev/null || true
  trap - EXIT INT TERM
}

run_build build all
stage "build: bench smoke run (bench/run.sh --smoke)"
bench/run.sh build --smoke
stage "build: the USB stage in a QEMU guest (tests/usb/run.sh)"
tests/usb/run.sh build
run_windows
run_build build-asan subset -DVEXLO_SANITIZE=address,undefined
run_build build-tsan subset -DVEXLO_SANITIZE=thread -DVEXLO_BUILD_APP=OFF

stage "build-fuzz: configure and build the fuzz targets (clang)"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVEXLO_FUZZ=ON -DVEXLO_BUILD_APP=OFF -DVEXLO_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --target vexlo_fuzz -j "$jobs"
stage "build-fuzz: replay, then fuzz each target for $fuzz_seconds s"
tests/fuzz/run.sh build-fuzz "$fuzz_seconds"

stage "all tests passed"
