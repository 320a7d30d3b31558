#!/bin/busybox sh
# The guest's /init (busybox, in the initramfs that guest-kernel.sh makes):
# loads the modules, mounts the host's root read-only, gives it writable
# /tmp and /run, runs the command that guest.sh left for this boot in a
# chroot there, prints its exit status on a marked line and powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

arg() { tr ' ' '\n' </proc/cmdline | sed -n "s/^$1=//p"; }
run=$(arg vexlo.run)
marker=$(arg vexlo.marker)

finish() {
  echo "$marker $1"
  sync
  poweroff -f
}

# One module a line, each after those it needs: "path [parameters]".
while read -r path params; do
  insmod "/lib/modules/$path" $params 2>/dev/null || {
    # Built into the kernel or already there: only a real failure counts.
    name=$(basename "$path" .ko | tr - _)
    [ -d "/sys/module/$name" ] || { echo "guest: could not load $path" >&2; finish 125; }
  }
done </modules.load

mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /host ||
  finish 125
mount -o bind /proc /host/proc
mount -o bind /sys /host/sys
mount -o bind /dev /host/dev
mount -t configfs none /host/sys/kernel/config
mkdir -p /host/dev/pts /host/dev/shm
mount -t devpts -o ptmxmode=0666 devpts /host/dev/pts
mount -t tmpfs -o mode=1777 shm /host/dev/shm
mount -t tmpfs -o mode=1777 tmp /host/tmp
mount -t tmpfs -o mode=755 run /host/run
ip link set lo up

# The UDCs come up as the module loads; a script may start at once.
n=0
while [ "$(ls /sys/class/udc 2>/dev/null | wc -l)" -lt 4 ] && [ $n -lt 50 ]; do
  sleep 0.1; n=$((n + 1))
done

mkdir -p /host/tmp/home
chroot /host /usr/bin/env -i \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/tmp/home LANG=C.UTF-8 TERM=dumb \
  /bin/sh "$run"
finish $?
