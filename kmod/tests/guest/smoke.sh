#!/usr/bin/env bash
# fastvo.ko in a real kernel, a short run: inside.sh in a guest of the
# unpacked kernel image (tests/kernel/guest: tools/vm/vm with the module not
# loaded and the guest kernel's log checked).  Never loads anything into
# this machine's kernel.  Status 0 pass, 1 fail, 77 when no guest boots
# here or fastvo.ko is not built.
#   kmod/tests/guest/smoke.sh [load-unload rounds]
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
rounds=${1:-5}
out=$top/build/kmod-smoke
mkdir -p "$out"
gcc -std=gnu11 -O1 -Wall -Wextra -Werror -I"$top" -o "$out/vivizaz_tool" "$top/kmod/tests/guest/vivizaz_tool.c"
exec "$top/tests/kernel/guest" 600 "$top/kmod/tests/guest/inside.sh" "$top" "$out/vivizaz_tool" "$rounds"
