#!/usr/bin/env bash
# Builds the last commit twice, from two fresh clones in different folders
# at different times (and time zones), and compares every output byte for
# byte: the Linux programs and .deb packages, the Windows programs, the zip
# and the installer. On a difference, diffoscope says where.
#
#   scripts/check-reproducible.sh [--work DIR] [--keep]
#     --work DIR  build under DIR (default: a new folder in /tmp)
#     --keep      keep the clones and builds afterwards
#
# Run by hand: it doubles a build's time (no compiler cache: a cache would
# hide a compiler that does not give the same object twice). Uncommitted
# changes are not in the clones. The result belongs in docs/release.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

work=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work=${2:?--work needs a folder}; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,14p' "$0" | sed -e 's/^#//' -e 's/^ //'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

stage() { echo "=== $(date +%H:%M:%S) $*"; }

scripts/install-deps.sh
if ! command -v diffoscope >/dev/null; then
  # Only this script needs it, and it pulls in many packages: installed
  # here rather than by install-deps.sh for every run of the tests.
  stage "installing diffoscope"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -q --no-install-recommends diffoscope-minimal >/dev/null \
    || echo "diffoscope could not be installed: differences are told without it" >&2
fi

commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes are not built; the check is of commit $commit" >&2
fi
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/vexlo-reproducible.XXXXXX)
else
  mkdir -p "$work"
  if [ -n "$(ls -A "$work")" ]; then
    echo "$work is not empty: the clones are made fresh" >&2
    exit 2
  fi
fi
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
echo "Commit $commit, built under $work"

export CCACHE_DISABLE=1
jobs=$(nproc 2>/dev/null || echo 2)
# Different depths and names, so that a folder's name or length that
# reaches an output shows.
clones=("$work/first/vexlo" "$work/second-build/elsewhere/vx")
zones=(UTC Pacific/Kiritimati)

build_one() {
  local clone=$1 zone=$2
  git clone -q --no-local "$source_dir" "$clone"
  git -C "$clone" checkout -q "$commit"
  (
    cd "$clone"
    export TZ=$zone
    stage "$clone: Linux build"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_BUILD_TESTS=OFF >/dev/null
    cmake --build build -j "$jobs" >/dev/null
    (cd build && cpack >/dev/null)
    stage "$clone: Windows build"
    cmake -S . -B build-win --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_BUILD_TESTS=OFF >/dev/null
    cmake --build build-win -j "$jobs" >/dev/null
    cmake --build build-win --target package >/dev/null
    cmake --build build-win --target setup >/dev/null
  )
}

# The outputs, relative to a clone.
outputs() {
  local clone=$1
  (
    cd "$clone"
    for p in build/app/vexlo build/cli/vexlo-cli build/sim/vexlo-sim \
             build-win/app/win32/vexlo.exe build-win/cli/vexlo-cli.exe build-win/sim/vexlo-sim.exe; do
      [ -f "$p" ] && echo "$p"
    done
    ls build/*.deb build-win/*.zip build-win/*-setup.exe build-win/packaging/windows/release/*/* 2>/dev/null
  ) | sort
}

build_one "${clones[0]}" "${zones[0]}"
# A later start, in another second at least, for the second build.
sleep 2
build_one "${clones[1]}" "${zones[1]}"

stage "comparing"
mapfile -t first < <(outputs "${clones[0]}")
mapfile -t second < <(outputs "${clones[1]}")
if [ "${first[*]}" != "${second[*]}" ]; then
  echo "The two builds made different files:" >&2
  diff <(printf '%s\n' "${first[@]}") <(printf '%s\n' "${second[@]}") >&2 || true
  exit 1
fi
if [ ${#first[@]} -lt 12 ]; then
  echo "Only ${#first[@]} outputs were made: a build step failed quietly" >&2
  printf '%s\n' "${first[@]}" >&2
  exit 1
fi

differ=0
for output in "${first[@]}"; do
  a=${clones[0]}/$output b=${clones[1]}/$output
  if cmp -s "$a" "$b"; then
    printf 'identical  %s  %s\n' "$(sha256sum "$a" | cut -c1-16)" "$output"
  else
    printf 'DIFFERENT  %s\n' "$output"
    differ=1
    if command -v diffoscope >/dev/null; then
      diffoscope --text - "$a" "$b" | head -n 200 || true
    fi
  fi
done
if [ "$differ" = 1 ]; then
  echo "Not reproducible: commit $commit"
  exit 1
fi
echo "Reproducible: all ${#first[@]} outputs of commit $commit identical ($(date -u +%Y-%m-%d))"
