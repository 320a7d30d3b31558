#!/usr/bin/env bash
# Soak test, run by hand (not in CI): many `vexlo-cli flash` cycles of a
# small image against one long-lived vexlo-sim over UDP on 127.0.0.1, then
# one flash under valgrind.
#
#   bench/soak.sh [BUILD_DIR] [CYCLES]      defaults: build, 1000
#
# Records every run's exit status (histogram), its time and the loader's
# peak RSS (/usr/bin/time), the simulator's RSS (/proc/PID/status) at the
# start and the end, and the total time. Needs the Debian packages time,
# valgrind, binutils and python3. Writes its files to $SOAK_OUT (default: a
# new folder under /tmp) and a summary to stdout.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
cycles=${2:-1000}
cli=$build/cli/vexlo-cli
sim=$build/sim/vexlo-sim
for tool in "$cli" "$sim" /usr/bin/time valgrind objcopy python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "soak: $tool is missing (build vexlo-cli and vexlo-sim; apt-get install time valgrind)" >&2
    exit 2
  fi
done
out=${SOAK_OUT:-$(mktemp -d /tmp/vexlo-soak.XXXXXX)}
mkdir -p "$out"

# A small image: 8 KiB of seeded random bytes at 0x4000, made as the tests make theirs.
python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(5).randbytes(8192))' >"$out/image.bin"
python3 scripts/make-image.py "$out/image.bin" "$out/image.hex" --address 0x4000

# One simulator for the whole soak; its first line is the address it serves.
coproc SIM { exec "$sim" --udp 127.0.0.1:0 2>"$out/sim.err"; }
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
address=""
read -r -t 5 -u "${SIM[0]}" address || true
[ -n "$address" ] || { echo "soak: vexlo-sim did not start: $(cat "$out/sim.err")" >&2; exit 1; }

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
sim_rss_start=$(rss_kb "$sim_pid")

echo "run,exit,seconds,loader_peak_rss_kb" >"$out/runs.csv"
start=$(date +%s.%N)
for run in $(seq "$cycles"); do
  t0=$(date +%s.%N)
  set +e
  /usr/bin/time -f "%M" -o "$out/rss.txt" "$cli" --udp "$address" flash "$out/image.hex" >"$out/last.out" 2>&1
  status=$?
  set -e
  t1=$(date +%s.%N)
  if [ "$status" -ne 0 ]; then
    cp "$out/last.out" "$out/failed-run-$run.out"
  fi
  echo "$run,$status,$(echo "$t1 - $t0" | bc),$(tail -n1 "$out/rss.txt")" >>"$out/runs.csv"
  if [ "$run" -eq 1 ]; then
    sim_rss_after_first=$(rss_kb "$sim_pid")
  fi
done
end=$(date +%s.%N)
sim_rss_end=$(rss_kb "$sim_pid")

echo "== soak: $cycles flash cycles of an 8 KiB image over UDP, $(date -u +%Y-%m-%dT%H:%MZ)"
echo "total time: $(echo "$end - $start" | bc) s"
echo "exit status histogram (status: runs):"
tail -n +2 "$out/runs.csv" | cut -d, -f2 | sort -n | uniq -c | awk '{printf "  %s: %s\n", $2, $1}'
awk -F, 'NR > 1 {n++; s += $3; if ($3 > max) max = $3; if (min == "" || $3 < min) min = $3}
         END {printf "seconds per run: min %.3f, mean %.3f, max %.3f\n", min, s / n, max}' "$out/runs.csv"
awk -F, 'NR == 2 {first = $4} NR > 1 {last = $4; if ($4 > max) max = $4}
         END {printf "loader peak RSS: first run %d kB, last run %d kB, largest %d kB\n", first, last, max}' "$out/runs.csv"
echo "simulator RSS: start ${sim_rss_start} kB, after the first run ${sim_rss_after_first} kB, end ${sim_rss_end} kB"

echo "== valgrind: one flash"
set +e
valgrind --leak-check=full --error-exitcode=99 --log-file="$out/valgrind.log" \
  "$cli" --udp "$address" flash "$out/image.hex" >"$out/valgrind.out" 2>&1
vg_status=$?
set -e
echo "vexlo-cli under valgrind: exit $vg_status ($(tail -n1 "$out/valgrind.out"))"
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable|All heap blocks" "$out/valgrind.log" |
  sed 's/^==[0-9]*== /  /'
echo "files: $out"
