#!/bin/bash
# The guest's side of smoke.sh (run by tools/vm/vm, fastvo.ko not loaded):
#
#   lan namespace                          board namespace (fastvo.ko)
#   peer 10.20.0.1:4000  lan0 <--veth--> eth0 10.20.0.2 (relay 8002)
#   DSP  10.40.0.1:5004  dspp <--veth--> eth1 10.40.0.2 (relay 16.0.0.1:50000)
#
# Loads and unloads the module a few times (its files and device gone
# after each, later rounds under a flood of packets), runs the ciphers and
# plain, ESP and SRTP media (SRTP judged by libsrtp when build/normal has
# its judge), and fails on any kernel complaint.  Prints "GUEST PASS" or
# "GUEST FAIL" and ends with status 0 or 1.
#   inside.sh <tree> <vivizaz_tool> [rounds]
top=$1 tool=$2 loops=${3:-5}
g=$top/kmod/tests/guest
judge=$top/build/normal/kmod/srtp_judge
fail=0
if grep -qw '^fastvo' /proc/modules; then echo "GUEST FAIL: fastvo.ko is loaded already"; exit 1; fi
modprobe veth
modprobe libdes
ip netns add board; ip netns add lan
ip link add eth0 netns board type veth peer name lan0 netns lan
ip link add eth1 netns board type veth peer name dspp netns lan
ip -n board addr add 10.20.0.2/24 dev eth0; ip -n board addr add 10.40.0.2/24 dev eth1
ip -n lan addr add 10.20.0.1/24 dev lan0; ip -n lan addr add 10.40.0.1/24 dev dspp
for l in eth0 eth1 lo; do ip -n board link set "$l" up; done
for l in lan0 dspp lo; do ip -n lan link set "$l" up; done
ip netns exec lan sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.dspp.rp_filter=0 \
  net.ipv4.conf.lan0.rp_filter=0
ip -n lan route add 16.0.0.0/8 via 10.40.0.2 dev dspp
[ -e /dev/vivizaz ] || mknod /dev/vivizaz c 238 0
mac() { ip netns exec "$1" cat "/sys/class/net/$2/address"; }
macs="$(mac board eth0) $(mac board eth1) $(mac lan lan0) $(mac lan dspp)"
step() { echo "== $*"; "$@" || { echo "FAILED: $*"; fail=1; }; }
# After the first round, packets keep arriving while the module comes and
# goes, so unload meets hooks at work.
flood() {
  ip netns exec lan timeout 120 python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
end = time.time() + 100
while time.time() < end:
    for port in (8002, 8003, 9999):
        s.sendto(b"\x80" + bytes(171), ("10.20.0.2", port))
' &
  flooder=$!
}
for i in $(seq 1 "$loops"); do
  [ "$i" = 2 ] && flood
  step ip netns exec board insmod "${KEMA_KO:-$top/build/kmod/fastvo.ko}"
  if [ "$i" = 1 ]; then
    step ip netns exec board "$tool" ciphers
    ip netns exec board "$tool" relay $macs 60 & holder=$!
    sleep 1
    # the /proc files read on another processor while packets pass
    (for n in $(seq 1 300); do
       cat /proc/driver/relay_stat /proc/driver/relay_ports /proc/driver/relay_crypt >/dev/null
     done) & reader=$!
    step ip netns exec lan timeout 60 python3 "$g/media.py" plain
    wait $reader
    kill $holder; wait $holder
    ESP=1 ip netns exec board "$tool" relay $macs 60 & holder=$!
    sleep 1
    step ip netns exec lan timeout 60 python3 "$g/media.py" esp
    kill $holder; wait $holder
    if [ -x "$judge" ]; then
      SRTP=1 ip netns exec board "$tool" relay $macs 60 & holder=$!
      sleep 1
      step ip netns exec lan timeout 60 python3 "$g/media.py" srtp "$judge"
      kill $holder; wait $holder
    else
      echo "== srtp skipped: no $judge"
    fi
  fi
  step ip netns exec board rmmod fastvo
  if ls /proc/driver | grep -qE '^(relay|proxy)_' || grep -qw vivizaz /proc/devices; then
    echo "FAILED: files or device left after unload $i"; fail=1
  fi
done
[ -n "${flooder:-}" ] && { kill "$flooder"; wait "$flooder"; }
if dmesg | grep -E "WARNING|BUG|Oops|scheduling while atomic|Call Trace"; then
  echo "FAILED: the kernel complained"; fail=1
fi
[ $fail = 0 ] && echo "GUEST PASS" || echo "GUEST FAIL"
exit $fail
