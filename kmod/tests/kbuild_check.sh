#!/usr/bin/env bash
# fastvo.ko builds with Kbuild from the module's sources against the
# installed kernel headers, with no warning under the kernel's own flags,
# and loads with insmod alone: it depends on no other module.  Skips (77)
# where no kernel headers are installed.
set -euo pipefail
top=$1 out=$2
rm -rf "$out"
KEMA_KMOD_OUT=$out KEMA_KMOD_SKIP=77 "$top/tools/build-kmod"
ko=$out/fastvo.ko
[ -f "$ko" ] || { echo "no $ko"; exit 1; }
deps=$(modinfo -F depends "$ko")
[ -z "$deps" ] || { echo "fastvo.ko depends on: $deps"; exit 1; }
# Every module source is in it, and the tree stays clean of build output.
for f in "$top"/kmod/*.c; do
  n=$(basename "$f" .c)
  [ "$n" = fastvo ] && n=fastvo_main
  [ -f "$out/$n.o" ] || { echo "$n.o not built"; exit 1; }
done
if find "$top/kmod" "$top/platform/kernel6" -name '*.o' -o -name '*.cmd' -o -name '*.ko' | grep -q .; then
  echo "build output in the source tree"; exit 1
fi
echo "fastvo.ko: $(modinfo -F vermagic "$ko")"
