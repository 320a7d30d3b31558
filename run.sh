#!/usr/bin/env bash
# Installs what is missing, builds the three programs and shows the loader at
# work against the simulated device; the usage text below says how.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'TEXT'
Usage: ./run.sh [--cli | --usb]

Installs the Debian packages the build needs (only those missing), builds
vexlo, vexlo-cli and vexlo-sim, and shows the loader at work:

  ./run.sh          with a display: the window against vexlo-sim over UDP;
                    without one: vexlo-cli flashes examples/demo.hex to it
  ./run.sh --cli    the command-line demo even with a display
  ./run.sh --usb    the plain window, for a real device on USB
  ./run.sh --help   this text

The first run builds for a few minutes; later runs rebuild only what changed.
The build folder is ./build, or the one VEXLO_BUILD_DIR names.
TEXT
}

mode=auto
for arg in "$@"; do
  case "$arg" in
    --cli) mode=cli ;;
    --usb) mode=usb ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $arg (./run.sh --help shows the options)" >&2; exit 2 ;;
  esac
done

stage() { echo "=== $(date +%H:%M:%S) $*"; }
build=${VEXLO_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

stage "checking the Debian packages the build needs (apt-get installs those missing)"
scripts/install-deps.sh

stage "configuring the build in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

targets=(vexlo-cli vexlo-sim)
if grep -q '^VEXLO_BUILD_APP:BOOL=ON' "$build/CMakeCache.txt"; then
  targets=(vexlo "${targets[@]}")
fi
stage "building ${targets[*]} with $jobs jobs (the first build takes a few minutes)"
cmake --build "$build" --target "${targets[@]}" -j "$jobs"

if [ "$mode" = usb ]; then
  stage "opening the window for a device on USB"
  exec "$build/app/vexlo"
fi

has_display=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/app/vexlo" ]; then
  has_display=1
fi

demo=cli
if [ "$mode" = auto ] && [ "$has_display" = 1 ]; then
  demo=window
fi
exec scripts/demo.sh "$build" "$demo"
