#!/usr/bin/env python3
"""Loads and unloads fastvo.ko again and again in a kernel guest (run by
tools/vm/vm, as root): while loaded the control device answers and every
/proc/driver file of the module reads; after each unload the device number
and the /proc entries are gone. A ping stream crosses the hooked board
namespace the whole time, so loads and unloads meet packets in flight.
Last, a kprobe on the bridge's hook entry shows that packets of another
namespace never enter the module, and those of its own do.

    load_unload.py [rounds]     (KEMA_KO: the module)
"""

import errno
import fcntl
import os
import re
import signal
import struct
import subprocess
import sys
import time

import guestnet

IF_IOC_VERSION_LEN = 15
NS_B, NS_L = "klu-b", "klu-l"


def sh(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True)


def major():
    """The device number the module registered, or None."""
    with open("/proc/devices") as f:
        chars = f.read().split("Block devices:")[0]
    for line in chars.splitlines():
        p = line.split()
        if len(p) == 2 and p[1] == "vivizaz":
            return int(p[0])
    return None


def loaded():
    with open("/proc/modules") as f:
        return any(line.split()[0] == "fastvo" for line in f)


def proc_driver():
    return set(os.listdir("/proc/driver"))


def make_net():
    guestnet.make_net(sh, NS_B, NS_L)


TRACE = "/sys/kernel/tracing"


def hook_hits():
    """Calls of the bridge's hook entry since the probe was set."""
    with open(TRACE + "/kprobe_profile") as f:
        for line in f:
            w = line.split()
            if w and w[0] == "kema_kbhook":
                return int(w[1])
    raise AssertionError("no kema_kbhook probe")


def trace_write(name, text):
    """One write to a tracefs file (no seek: tracefs refuses one)."""
    fd = os.open(TRACE + "/" + name, os.O_WRONLY | os.O_APPEND)
    try:
        os.write(fd, text.encode())
    finally:
        os.close(fd)


def hooks_only_at_home(ko):
    if not os.path.exists(TRACE + "/kprobe_events"):
        sh("mount", "-t", "tracefs", "tracefs", TRACE)
    sh("ip", "netns", "exec", NS_B, "insmod", ko)
    try:
        trace_write("kprobe_events", "p:kprobes/kema_kbhook fastvo:kb_hook_call\n")
        trace_write("events/kprobes/kema_kbhook/enable", "1")
        # Pings inside the lan namespace only (to its own address).
        sh("ip", "netns", "exec", NS_L, "ping", "-q", "-c", "5", "-i", "0.05", "10.77.0.1")
        other = hook_hits()
        sh("ip", "netns", "exec", NS_L, "ping", "-q", "-c", "5", "-i", "0.05", "10.77.0.2")
        home = hook_hits() - other
    finally:
        if os.path.exists(TRACE + "/events/kprobes/kema_kbhook/enable"):
            trace_write("events/kprobes/kema_kbhook/enable", "0")
            trace_write("kprobe_events", "-:kprobes/kema_kbhook\n")
        sh("rmmod", "fastvo")
    print("load_unload: hook calls: %d for pings in another namespace, %d in the module's" % (other, home))
    assert other == 0, "%d packets of another namespace entered the module's hooks" % other
    assert home >= 10, "only %d hook calls for 5 pings across the module's namespace" % home


def main():
    ko = os.environ["KEMA_KO"]
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    if loaded():
        sh("rmmod", "fastvo")
    make_net()
    sh("modprobe", "-q", "libdes", check=False)  # the engine's DES, as the board loads it
    before = proc_driver()
    assert major() is None, "a vivizaz device is registered before the first load"
    ping = subprocess.Popen(["ip", "netns", "exec", NS_L, "ping", "-q", "-i", "0.01", "10.77.0.2"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    node = "/dev/vivizaz"
    mine = set()
    t0 = time.monotonic()
    try:
        for r in range(1, rounds + 1):
            res = sh("ip", "netns", "exec", NS_B, "insmod", ko, check=False)
            if res.returncode != 0:
                raise SystemExit("round %d: insmod failed: %s" % (r, res.stderr.strip()))
            m = major()
            assert m is not None, "round %d: loaded, but no vivizaz device" % r
            if not os.path.exists(node):
                os.mknod(node, 0o600 | 0o020000, os.makedev(m, 0))
            now = proc_driver()
            mine = now - before
            assert mine, "round %d: the module made no /proc/driver entry" % r
            if r > 1:
                assert mine == first, "round %d: /proc/driver entries %s, first load %s" % (r, sorted(mine), sorted(first))
            else:
                first = mine
            for name in sorted(mine):
                if os.path.isfile("/proc/driver/" + name):
                    with open("/proc/driver/" + name, "rb") as f:
                        f.read()
            fd = os.open(node, os.O_RDWR)
            try:
                buf = bytearray(4)
                fcntl.ioctl(fd, IF_IOC_VERSION_LEN, buf)
                assert struct.unpack("=I", buf)[0] > 0, "round %d: empty version text" % r
            finally:
                os.close(fd)
            res = sh("rmmod", "fastvo", check=False)
            if res.returncode != 0:
                raise SystemExit("round %d: rmmod failed: %s" % (r, res.stderr.strip()))
            assert not loaded(), "round %d: still in /proc/modules after rmmod" % r
            assert major() is None, "round %d: the vivizaz device outlived the unload" % r
            left = proc_driver() - before
            assert not left, "round %d: /proc/driver entries left after unload: %s" % (r, sorted(left))
            try:
                os.close(os.open(node, os.O_RDWR))
                raise SystemExit("round %d: %s opens with no module" % (r, node))
            except OSError as e:
                assert e.errno in (errno.ENXIO, errno.ENODEV), "round %d: open gave %s" % (r, e)
    finally:
        ping.send_signal(signal.SIGINT)
        out = ping.communicate(timeout=10)[0]
    print("load_unload: %d rounds in %.1f s; module entries %s" % (rounds, time.monotonic() - t0, " ".join(sorted(first))))
    got = re.search(r"(\d+) received", out)
    print("load_unload: ping: %s" % " ".join(line for line in out.splitlines() if "transmitted" in line))
    assert got and int(got.group(1)) > 0, "no ping crossed the board namespace:\n" + out
    hooks_only_at_home(ko)


if __name__ == "__main__":
    main()
