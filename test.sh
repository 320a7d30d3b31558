#!/usr/bin/env bash
# Installs what is missing, builds twice (normal, and with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs every test in both builds.
#   ./test.sh          both builds
#   ./test.sh --tsan   also a ThreadSanitizer build of the core, the
#                      simulator, the command-line loader and their tests
set -euo pipefail
cd "$(dirname "$0")"

tsan=0
for arg in "$@"; do
  case "$arg" in
    --tsan) tsan=1 ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_build() {
  local dir=$1; shift
  echo "=== $dir: configure and build"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $dir: tests"
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs"
}

run_build build
run_build build-asan -DVEXLO_SANITIZE=address,undefined
if [ "$tsan" = 1 ]; then
  run_build build-tsan -DVEXLO_SANITIZE=thread -DVEXLO_BUILD_APP=OFF
fi
echo "=== all tests passed"
