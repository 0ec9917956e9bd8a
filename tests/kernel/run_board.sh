#!/usr/bin/env bash
# The board on the kernel's module (in a kernel guest, KEMA_KO set): run-board
# loads fastvo.ko in place of fastvod, the board registers and its first
# call runs, the module's relay counts packets and keeps nothing of the call
# after on-hook; after the stop the module is unloaded and no namespace of
# the run is left.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d /tmp/kema-krb.XXXXXX)
log=$root.log
KEMA_ROOT=$root KEMA_NS=krb KEMA_FIRST_CALL=1 "$top/tools/run-board" >"$log" 2>&1 &
rb=$!
fail() { echo "run_board: $*"; sed 's/^/  | /' "$log" | tail -n 40; kill "$rb" 2>/dev/null; wait "$rb" 2>/dev/null; exit 1; }
for _ in $(seq 300); do
  grep -q "first call done" "$log" && break
  kill -0 "$rb" 2>/dev/null || fail "run-board ended early"
  sleep 1
done
grep -q "first call done" "$log" || fail "no first call within 300 s"
grep -q "media fast path: .*fastvo.ko" "$log" || fail "run-board did not take the module"
[ ! -S "$root/var/run/fastvod.sock" ] || fail "fastvod runs beside the module"
grep -q '^fastvo ' /proc/modules || fail "the module is not loaded"
stat=$(tr -d '\r' </proc/driver/relay_stat)
total=$(sed -n 's/^TOTAL PACKETS: \([0-9]*\).*/\1/p' <<<"$stat")
[ "${total:-0}" -gt 0 ] || fail "the module's relay saw no packet: $stat"
grep -E '^run-board: +[01] +off' "$log" | awk '$10 == 0 || $11 == 0 {bad=1} END {exit bad}' ||
  fail "a port of the first call got no media"
# Both ports are on-hook again: no relay target and no SRTP or ESP session
# is left in the module's tables.
left=
for _ in $(seq 20); do
  left=$(tr -d '\r' </proc/driver/relay_ports | grep ' dst ' || true)
  left+=$(tr -d '\r' </proc/driver/relay_srtp | grep 'INFO(index=' || true)
  left+=$(tr -d '\r' </proc/driver/relay_crypt | grep 'INFO(index=' || true)
  [ -z "$left" ] && break
  sleep 0.5
done
[ -z "$left" ] || fail "left in the module's tables after on-hook: $left"
kill "$rb"
wait "$rb"
! grep -q '^fastvo ' /proc/modules || fail "fastvo.ko still loaded after the stop"
! ip netns list | grep -q '^krb-' || fail "namespaces left: $(ip netns list)"
echo "run_board: first call done on fastvo.ko (relay total $total), module and namespaces gone after the stop"
