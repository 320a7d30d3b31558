#!/usr/bin/env bash
# Installs what is missing, builds, and shows the loader at work against the
# simulated device:
#   ./run.sh          with a display: the window against vexlo-sim over UDP;
#                     without one: vexlo-cli flashes examples/demo.hex to it
#   ./run.sh --cli    the command-line demo even with a display
#   ./run.sh --usb    the plain window, for a real device on USB
set -euo pipefail
cd "$(dirname "$0")"

mode=auto
for arg in "$@"; do
  case "$arg" in
    --cli) mode=cli ;;
    --usb) mode=usb ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

if [ "$mode" = usb ]; then
  exec build/app/vexlo
fi

has_display=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/app/vexlo ]; then
  has_display=1
fi

portfile=$(mktemp)
build/sim/vexlo-sim --udp 127.0.0.1:0 >"$portfile" &
sim=$!
trap 'kill $sim 2>/dev/null || true; rm -f "$portfile"' EXIT
for _ in $(seq 50); do
  [ -s "$portfile" ] && break
  sleep 0.1
done
address=$(head -n 1 "$portfile")
echo "vexlo-sim is listening on $address"

if [ "$mode" = auto ] && [ "$has_display" = 1 ]; then
  echo "Opening the window: Connect, Load Hex File (examples/demo.hex), Erase-Program-Verify."
  build/app/vexlo --udp "$address"
else
  build/cli/vexlo-cli --udp "$address" flash examples/demo.hex
fi
