#!/usr/bin/env bash
# Prepares the guest's kernel cache for guest.sh:
#
#   tests/usb/guest-kernel.sh CACHE_DIR
#
# CACHE_DIR/kernel          Debian's kernel package, unpacked (dpkg -x) and
#                           its modules indexed (busybox depmod)
# CACHE_DIR/kernel-version  the kernel's release, e.g. 6.1.0-58-amd64
# CACHE_DIR/initramfs.gz    busybox, guest-init.sh as /init and the modules
#                           the guest loads, in the order it loads them
#
# The package is the one that Debian's linux-image-amd64 depends on, fetched
# with apt-get download; it is never installed: its scripts would make an
# initramfs for a boot of this machine that never happens. A ready cache is
# only rebuilt when guest-init.sh or this script changes.
set -euo pipefail

cache=$1
here=$(dirname "$(realpath "$0")")
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

# The modules the guest loads, with their parameters; each module they need
# is loaded before them.
modules=(
  virtio_pci 9pnet_virtio 9p
  configfs libcomposite usb_f_hid usb_f_acm
  "dummy_hcd num=4"
  usbhid hid-generic cdc-acm
)

stamp=$(cat "$here/guest-init.sh" "$0" | sha256sum | cut -c1-16)
if [ -s "$cache/initramfs.gz" ] && [ "$(cat "$cache/stamp" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi

echo "guest-kernel: preparing the guest's kernel in $cache (first run only)"

# The package the metapackage points at today. A fresh machine has no
# package lists yet: one apt-get update, then ask again.
package_name() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}
if ! ls "$cache"/deb/linux-image-*.deb >/dev/null 2>&1; then
  package=$(package_name)
  if [ -z "$package" ]; then
    apt-get update -qq || true
    package=$(package_name)
  fi
  [ -n "$package" ] || { echo "guest-kernel: apt-cache names no package for linux-image-amd64" >&2; exit 1; }
  rm -rf "$cache/deb.part" && mkdir -p "$cache/deb.part"
  fetched=0
  for try in 1 2 3 4 5; do
    if (cd "$cache/deb.part" && apt-get download -q -o APT::Sandbox::User=root "$package"); then
      fetched=1; break
    fi
    echo "guest-kernel: apt-get download $package failed (try $try of 5), waiting" >&2
    sleep $((try * 5))
  done
  [ $fetched = 1 ] || { echo "guest-kernel: could not download $package" >&2; exit 1; }
  rm -rf "$cache/deb" && mv "$cache/deb.part" "$cache/deb"
fi
deb=$(ls "$cache"/deb/linux-image-*.deb | head -n1)

if [ ! -s "$cache/kernel/modules-ready" ]; then
  rm -rf "$cache/kernel"
  dpkg -x "$deb" "$cache/kernel"
  version=$(ls "$cache/kernel/lib/modules" | head -n1)
  busybox depmod -b "$cache/kernel" "$version"
  echo "$version" >"$cache/kernel/modules-ready"
fi
version=$(cat "$cache/kernel/modules-ready")

# The initramfs: busybox, /init, and the closure of the modules above.
root=$cache/initramfs.d
rm -rf "$root"
mkdir -p "$root"/{bin,proc,sys,dev,lib/modules}
cp "$(command -v busybox)" "$root/bin/busybox"
cp "$here/guest-init.sh" "$root/init"
chmod +x "$root/init"
dep=$cache/kernel/lib/modules/$version/modules.dep
declare -A loaded=()
: >"$root/modules.load"
load() {
  local path=$1 params=${2:-} line deps d i
  [ -n "${loaded[$path]:-}" ] && return 0
  line=$(grep -m1 "^$path:" "$dep")
  read -r -a deps <<<"${line#*:}"
  # modules.dep lists what a module needs last-loaded-first.
  for ((i = ${#deps[@]} - 1; i >= 0; i--)); do load "${deps[$i]}"; done
  loaded[$path]=1
  mkdir -p "$root/lib/modules/$(dirname "$path")"
  cp "$cache/kernel/lib/modules/$version/$path" "$root/lib/modules/$path"
  echo "$path $params" >>"$root/modules.load"
}
for entry in "${modules[@]}"; do
  read -r name params <<<"$entry"
  # Module file names use - or _ freely; match either.
  pattern=$(echo "$name" | sed 's/[-_]/[-_]/g')
  path=$(grep -m1 -E "(^|/)$pattern\.ko:" "$dep" | cut -d: -f1)
  [ -n "$path" ] || { echo "guest-kernel: no module $name in $version" >&2; exit 1; }
  load "$path" "$params"
done
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$cache/initramfs.gz.part"
mv "$cache/initramfs.gz.part" "$cache/initramfs.gz"
rm -rf "$root"
echo "$version" >"$cache/kernel-version"
echo "$stamp" >"$cache/stamp"
echo "guest-kernel: kernel $version ready"
