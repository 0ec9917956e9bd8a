#!/usr/bin/env python3
"""Deletes the board's namespace while fastvo.ko is loaded in it (run by
tools/vm/vm, as root). The module is loaded in a namespace whose eth0 and
eth1 are veths to a lan namespace; a ping crosses it; the board's
namespace is deleted and must be torn down in full (its veths' peers in the
lan namespace go with it) within a bound; a second round deletes the lan
namespace instead, which takes the board's eth0 and eth1 from under the
module. rmmod completes after each round.

    netns_delete.py [board|lan ...]     (KEMA_KO: the module)
"""

import os
import subprocess
import sys
import time

import guestnet

NS_B, NS_L = "knd-b", "knd-l"
BOUND = 20.0


def sh(*args, check=True, timeout=BOUND):
    """Runs a command; one still running at the deadline (a device that
    never becomes free holds the kernel's lock) fails the test, left
    behind rather than waited for."""
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise SystemExit("%s: not done after %.0f s" % (" ".join(args), timeout))
    if check and p.returncode != 0:
        raise SystemExit("%s failed: %s" % (" ".join(args), err.strip()))
    return subprocess.CompletedProcess(args, p.returncode, out, err)


def loaded():
    with open("/proc/modules") as f:
        return any(line.split()[0] == "fastvo" for line in f)


def links(ns):
    res = sh("ip", "-n", ns, "-o", "link", "show", check=False)
    return [line.split(":")[1].strip().split("@")[0] for line in res.stdout.splitlines() if ":" in line]


def make_net():
    guestnet.make_net(sh, NS_B, NS_L)


def load_and_ping(ko):
    res = sh("ip", "netns", "exec", NS_B, "insmod", ko, check=False)
    if res.returncode != 0:
        raise SystemExit("insmod failed: %s" % res.stderr.strip())
    res = sh("ip", "netns", "exec", NS_L, "ping", "-c", "3", "-i", "0.2", "-W", "2", "10.77.0.2", check=False)
    assert res.returncode == 0, "no ping crossed the board namespace:\n" + res.stdout


def wait_gone(what, test):
    t0 = time.monotonic()
    while not test():
        if time.monotonic() - t0 > BOUND:
            raise SystemExit("%s: not done after %.0f s" % (what, BOUND))
        time.sleep(0.2)
    return time.monotonic() - t0


def still_serves(ns, entries):
    """The module, its devices gone, still reads out its /proc files and
    lets packets by in the namespaces left."""
    for name in sorted(entries):
        if os.path.isfile("/proc/driver/" + name):
            with open("/proc/driver/" + name, "rb") as f:
                f.read()
    res = sh("ip", "netns", "exec", ns, "ping", "-c", "2", "-i", "0.2", "-W", "2", "127.0.0.1", check=False)
    assert res.returncode == 0, "no ping on lo in %s with the module loaded:\n%s" % (ns, res.stdout)


def rmmod():
    sh("rmmod", "fastvo")
    assert not loaded(), "still in /proc/modules after rmmod"


def main():
    ko = os.environ["KEMA_KO"]
    if loaded():
        sh("rmmod", "fastvo")
    sh("modprobe", "-q", "libdes", check=False)

    rounds = sys.argv[1:] or ["board", "lan"]
    before = set(os.listdir("/proc/driver"))
    for r in rounds:
        make_net()
        load_and_ping(ko)
        mine = set(os.listdir("/proc/driver")) - before
        if r == "board":
            # The board's namespace goes: its veths (and so their peers) with it.
            sh("ip", "netns", "del", NS_B)
            took = wait_gone("deleting the board's namespace", lambda: not ({"lanp", "dspp"} & set(links(NS_L))))
            print("netns_delete: the board's namespace torn down in %.1f s" % took)
            still_serves(NS_L, mine)
            rmmod()
            sh("ip", "netns", "del", NS_L)
        else:
            # The lan namespace goes: the board's eth0 and eth1 go under the
            # module, with a ping stream out of eth0 in flight.
            ping = subprocess.Popen(["ip", "netns", "exec", NS_B, "ping", "-q", "-i", "0.01", "10.77.0.1"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            sh("ip", "netns", "del", NS_L)
            took = wait_gone("deleting the lan namespace", lambda: not ({"eth0", "eth1"} & set(links(NS_B))))
            ping.terminate()
            print("netns_delete: the board's eth0 and eth1 gone in %.1f s" % took)
            still_serves(NS_B, mine)
            rmmod()
            sh("ip", "netns", "del", NS_B)
    print("netns_delete: ok")


if __name__ == "__main__":
    sys.exit(main())
