#!/usr/bin/env bash
# Runs a script inside a small QEMU guest whose kernel has a real USB stack:
#
#   tests/usb/guest.sh [--timeout S] BUILD_DIR SCRIPT [ARGS...]
#
# The guest is Debian's own kernel (unpacked from its package, never
# installed), a busybox init, and this machine's root file system shared
# read-only over 9p. Inside, /tmp and /run are fresh tmpfs, configfs is
# mounted, and the USB modules are loaded: dummy_hcd with four device
# controllers (dummy_udc.0 .. dummy_udc.3) on one side, usbhid, hidraw and
# cdc_acm on the other, libcomposite with usb_f_hid and usb_f_acm for the
# gadgets. SCRIPT runs as root in a chroot of the host root, in the same
# working directory; its output passes through and its exit status is this
# script's exit status.
#
# The first run fetches the kernel package and prepares a cache under
# BUILD_DIR/usb-guest (kernel, modules, initramfs); later runs reuse it.
#
# Options:
#   --timeout S   power the guest off after S seconds (default 900), exit 124
# Environment:
#   VEXLO_GUEST_KERNEL_LOG=1  show the guest kernel's messages on the console
#   VEXLO_GUEST_MEM=MiB       guest memory (default 1536)
set -euo pipefail

timeout_s=900
while [ $# -gt 0 ]; do
  case "$1" in
    --timeout)
      [[ "${2:-}" =~ ^[0-9]+$ ]] || { echo "guest.sh: --timeout needs a number of seconds" >&2; exit 2; }
      timeout_s=$2; shift 2 ;;
    -h|--help) sed -n '2,23p' "$0" | sed -e 's/^#//' -e 's/^ //'; exit 0 ;;
    --) shift; break ;;
    -*) echo "guest.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ]; then
  echo "usage: tests/usb/guest.sh [--timeout S] BUILD_DIR SCRIPT [ARGS...]" >&2
  exit 2
fi
build_dir=$(realpath "$1"); shift
here=$(dirname "$(realpath "$0")")
cache=$build_dir/usb-guest

for tool in qemu-system-x86_64 busybox; do
  command -v "$tool" >/dev/null || {
    echo "guest.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

"$here/guest-kernel.sh" "$cache" >&2
version=$(cat "$cache/kernel-version")

# The run's own folder in the build tree: the guest sees it read-only like
# everything else, and it holds the command line the guest's init runs.
cwd=$(pwd -P)
case "$cwd" in
  /tmp|/tmp/*|/run|/run/*)
    echo "guest.sh: the working directory $cwd is hidden in the guest (/tmp and /run are its own there)" >&2
    exit 2 ;;
esac
mkdir -p "$cache/runs"
run_dir=$(mktemp -d "$cache/runs/run.XXXXXX")
trap 'rm -rf "$run_dir"' EXIT
{
  printf 'cd %q || exit 126\n' "$cwd"
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} >"$run_dir/command.sh"

loglevel=1
[ "${VEXLO_GUEST_KERNEL_LOG:-0}" = 1 ] && loglevel=7

# The guest's exit status comes back as one marked line on the console; the
# line is taken out of the output that passes through.
marker="vexlo-guest-exit-$$-$RANDOM"
status_file=$run_dir/status
set +e
timeout -k 10 "$timeout_s" qemu-system-x86_64 \
  -machine pc -m "${VEXLO_GUEST_MEM:-1536}" -smp 2 \
  -display none -monitor none -serial stdio -no-reboot \
  -kernel "$cache/kernel/boot/vmlinuz-$version" \
  -initrd "$cache/initramfs.gz" \
  -append "console=ttyS0 loglevel=$loglevel panic=-1 vexlo.run=$run_dir/command.sh vexlo.marker=$marker" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  </dev/null 2>"$run_dir/qemu.err" |
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    case "$line" in
      *"$marker "*) echo "${line##*"$marker "}" >"$status_file" ;;
      # The kernel's last word at power-off, shown whatever the log level.
      *"] reboot: Power down") ;;
      *) printf '%s\n' "$line" ;;
    esac
  done
qemu_status=${PIPESTATUS[0]}
set -e

if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
  echo "guest.sh: the guest did not finish within $timeout_s s and was stopped" >&2
  exit 124
fi
if [ ! -s "$status_file" ]; then
  echo "guest.sh: the guest ended without the script's exit status (QEMU exit $qemu_status)" >&2
  grep -v '^$' "$run_dir/qemu.err" >&2 || true
  exit 125
fi
exit "$(cat "$status_file")"
