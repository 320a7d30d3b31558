#!/usr/bin/env bash
# The loader against the wire bound: prints the benchmark table (see
# bench/bench.py and docs/performance.md).
#
#   bench/run.sh [BUILD_DIR...] [bench.py options]   full run by hand (about half an hour per build)
#   bench/run.sh BUILD_DIR --smoke                   a short run for ./test.sh
#
# Each BUILD_DIR (default: build) needs the targets vexlo-sim, vexlo-cli and
# vexlo-bench-link. With several (say a build of an older commit and one of
# now, --names before,after), every row runs on each in turn, so that they
# meet the same load. Needs python3, objcopy, srec_cat (srecord) and
# /usr/bin/time (Debian package time).
set -euo pipefail
cd "$(dirname "$0")/.."
builds=()
while [ $# -gt 0 ] && [[ "$1" != -* ]]; do
  builds+=("$1")
  shift
done
[ ${#builds[@]} -gt 0 ] || builds=(build)
smoke=0
[ "${1:-}" = "--smoke" ] && smoke=1
tools=(objcopy srec_cat python3 /usr/bin/time)  # time: the peak RSS of vexlo-cli
for build in "${builds[@]}"; do
  for tool in "$build/sim/vexlo-sim" "$build/cli/vexlo-cli" "$build/bench/vexlo-bench-link" "${tools[@]}"; do
    if ! command -v "$tool" >/dev/null; then
      echo "bench: $tool is missing (build the targets vexlo-sim vexlo-cli vexlo-bench-link)" >&2
      exit 2
    fi
  done
done
if [ $smoke = 1 ]; then
  shift
  # Small images, every link, each paced run held to a loose floor so that
  # a broken wire model or a stalled loader shows; vexlo-cli's peak RSS for
  # two image sizes, which must stay within 1 MB of each other. The other
  # goals are checked by the full run.
  exec python3 bench/bench.py "${builds[@]}" --sizes 16 --wide "" --links usb,serial115200,udp \
    --extras whole,rss --rss-sizes 256,2048 --min-ratio 0.5 "$@"
fi
exec python3 bench/bench.py "${builds[@]}" "$@"
