#!/usr/bin/env bash
# The loader against the wire bound: prints the benchmark table (see
# bench/bench.py and docs/performance.md).
#
#   bench/run.sh [BUILD_DIR] [bench.py options]   full run by hand (about half an hour)
#   bench/run.sh BUILD_DIR --smoke                a short run for ./test.sh
#
# BUILD_DIR (default: build) needs the targets vexlo-sim, vexlo-cli and
# vexlo-bench-link. Needs python3, objcopy and srec_cat (srecord).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
  build=$1
  shift
fi
for tool in "$build/sim/vexlo-sim" "$build/cli/vexlo-cli" "$build/bench/vexlo-bench-link" objcopy srec_cat python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: $tool is missing (build the targets vexlo-sim vexlo-cli vexlo-bench-link)" >&2
    exit 2
  fi
done
if [ "${1:-}" = "--smoke" ]; then
  shift
  # Small images, every link, each paced run held to a loose floor so a
  # broken wire model or a stalled loader shows; the goals are checked by
  # the full run.
  exec python3 bench/bench.py "$build" --sizes 16 --wide "" --links usb,serial115200,udp \
    --extras whole --min-ratio 0.5 "$@"
fi
exec python3 bench/bench.py "$build" "$@"
