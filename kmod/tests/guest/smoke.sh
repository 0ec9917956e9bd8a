#!/usr/bin/env bash
# fastvo.ko in a real kernel, a short run: boots the kernel image that
# ./kema deps unpacked (build/kernel/<version>) under qemu (TCG) with this
# machine's tree over 9p, and runs inside.sh there.  Never loads anything
# into this machine's kernel.  Status 0 pass, 1 fail, 77 when qemu, the
# image or fastvo.ko is missing.
#   kmod/tests/guest/smoke.sh [load-unload rounds]
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
rounds=${1:-5}
ver=""
for d in "$top"/build/kernel/*/boot/vmlinuz-*; do
  [ -f "$d" ] && ver=${d##*/vmlinuz-}
done
if [ -z "$ver" ] || ! command -v qemu-system-x86_64 >/dev/null || [ ! -f /bin/busybox ] ||
   [ ! -f "$top/build/kmod/fastvo.ko" ]; then
  echo "smoke: needs qemu-system-x86, busybox-static, build/kernel/<version> and build/kmod/fastvo.ko (./kema deps; ./kema build)"
  exit 77
fi
out=$top/build/kmod-smoke
k=$top/build/kernel/$ver/lib/modules/$ver/kernel
rm -rf "$out"
mkdir -p "$out/root/bin" "$out/root/mod" "$out/root/proc" "$out/root/host"
gcc -std=gnu11 -O1 -Wall -Wextra -Werror -I"$top" -o "$out/vivizaz_tool" "$top/kmod/tests/guest/vivizaz_tool.c"
cp /bin/busybox "$out/root/bin/"
for c in sh mount insmod chroot poweroff; do ln -s busybox "$out/root/bin/$c"; done
mods="drivers/virtio/virtio_ring drivers/virtio/virtio drivers/virtio/virtio_pci_modern_dev
  drivers/virtio/virtio_pci_legacy_dev drivers/virtio/virtio_pci net/9p/9pnet net/9p/9pnet_virtio
  fs/netfs/netfs fs/fscache/fscache fs/9p/9p"
names=""
for m in $mods; do
  cp "$k/$m.ko" "$out/root/mod/"
  names="$names ${m##*/}"
done
cat >"$out/root/init" <<INIT
#!/bin/sh
mount -t proc proc /proc
for m in $names; do insmod /mod/\$m.ko; done
mount -t 9p -o trans=virtio,version=9p2000.L,ro host /host && \
  chroot /host $top/kmod/tests/guest/inside.sh $top $ver $rounds
poweroff -f
INIT
chmod +x "$out/root/init"
(cd "$out/root" && find . | cpio -o -H newc 2>/dev/null | gzip -1 >"$out/initrd.gz")
timeout 600 qemu-system-x86_64 -accel tcg -smp 2 -m 1024 -nographic -no-reboot \
  -kernel "$top/build/kernel/$ver/boot/vmlinuz-$ver" -initrd "$out/initrd.gz" \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init" -nic none \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  >"$out/console.log" 2>&1 || true
grep -aE "^(==|FAILED|GUEST|cipher|hmac|ctr|version|relay set|plain|esp|srtp)" "$out/console.log" || true
grep -aq "GUEST PASS" "$out/console.log"
