#!/usr/bin/env bash
# Runs the fuzz targets of a -DVEXLO_FUZZ=ON build: each replays its
# regression inputs and its seed corpus, then fuzzes for the given time on
# a scratch copy of its corpus (the repository is never written).
#   tests/fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# SECONDS 0 only replays. A finding stops the run with a non-zero exit; the
# crashing input is kept in the scratch folder named in the output.
set -euo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,7p' "$0" >&2
  exit 2
fi
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_engine_receive fuzz_hex_image fuzz_sim_device)
fi

export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/../lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

for target in "${targets[@]}"; do
  binary="$build/tests/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "$binary is missing: build it with --target vexlo_fuzz" >&2
    exit 1
  fi
  for kind in regressions corpus; do
    inputs=("$here/$kind/$target"/*)
    if [ -e "${inputs[0]}" ]; then
      echo "--- $target: replaying ${#inputs[@]} $kind input(s)"
      "$binary" "${inputs[@]}" >/dev/null 2>"$build/$target-replay.log" || {
        cat "$build/$target-replay.log" >&2
        echo "$target failed on its $kind inputs" >&2
        exit 1
      }
    fi
  done
  if [ "$seconds" -gt 0 ]; then
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-fuzz-$target-XXXXXX")
    cp -r "$here/corpus/$target" "$scratch/corpus"
    echo "--- $target: fuzzing for $seconds s in $scratch"
    if ! "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$scratch/" "$scratch/corpus" >"$scratch/fuzz.log" 2>&1; then
      tail -n 60 "$scratch/fuzz.log" >&2
      echo "$target found a fault; the input is in $scratch (see fuzz.log)" >&2
      exit 1
    fi
    # The closing status line and the figures of the run.
    grep -E '^#[0-9]+[[:space:]]+DONE' "$scratch/fuzz.log" || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$scratch/fuzz.log" || true
    echo "    corpus now $(find "$scratch/corpus" -type f | wc -l) inputs"
    rm -rf "$scratch"
  fi
done
echo "--- fuzz targets passed: ${targets[*]}"
