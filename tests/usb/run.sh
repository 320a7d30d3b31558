#!/usr/bin/env bash
# The stage through a real USB stack: one guest boot (guest.sh) runs every
# case of cases.py against the build's programs, and this stage fails when
# any case fails.
#
#   tests/usb/run.sh BUILD_DIR [CASE...]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "$1"); shift
cd "$here/../.."
# The window's test program is built only for this stage.
if ! log=$(cmake --build "$build" --target usb_window_test -j "$(nproc)" 2>&1); then
  printf '%s\n' "$log" >&2
  exit 1
fi
# The whole stage, the guest's boot included, stays within 10 minutes on a
# busy 2-core machine without KVM; a case that hangs is ended by cases.py's
# own bound first.
exec "$here/guest.sh" --timeout 600 "$build" python3 "$here/cases.py" "$build" "$@"
