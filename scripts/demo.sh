#!/usr/bin/env bash
# The demo of ./run.sh, on a build that has the programs: a simulated TQX-5
# (vexlo-sim over UDP on 127.0.0.1) that is the board examples/demo.hex is
# made for, and the loader flashing the image to it.
#
#   scripts/demo.sh BUILD_DIR cli       vexlo-cli flashes examples/demo.hex
#   scripts/demo.sh BUILD_DIR window    the window, for the user to click
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: scripts/demo.sh BUILD_DIR cli|window}
demo=${2:?usage: scripts/demo.sh BUILD_DIR cli|window}
image=examples/demo.hex
stage() { echo "=== $(date +%H:%M:%S) $*"; }

# The simulated device's application is for the hardware the image's
# version record names, as a real board the image is made for would be:
# no hardware warning on a newcomer's first screen.
hardware=$("$build/cli/vexlo-cli" --json inspect "$image" |
  python3 -c 'import json, sys; h = json.load(sys.stdin)["hardware"]; print("%d.%d" % (h["major"], h["minor"]))')

stage "starting the simulated device (vexlo-sim, a board for hardware ${hardware/./;})"
portfile=$(mktemp)
"$build/sim/vexlo-sim" --udp 127.0.0.1:0 --hw-version "$hardware" >"$portfile" &
sim=$!
trap 'kill $sim 2>/dev/null || true; rm -f "$portfile"' EXIT
for _ in $(seq 50); do
  [ -s "$portfile" ] && break
  sleep 0.1
done
address=$(head -n 1 "$portfile")
if [ -z "$address" ]; then
  echo "vexlo-sim did not start" >&2
  exit 1
fi
echo "vexlo-sim is listening on $address"

if [ "$demo" = window ]; then
  echo "Opening the window: Connect, Load Hex File ($image), Erase-Program-Verify."
  "$build/app/vexlo" --udp "$address"
else
  stage "flashing $image with vexlo-cli"
  "$build/cli/vexlo-cli" --udp "$address" flash "$image"
fi
