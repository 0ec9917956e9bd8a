#!/usr/bin/env python3
"""Idle run of a hosted board: CPU and RSS of its processes over time.

Starts tools/run-board with a board root and namespace prefix of its own,
waits until the board has registered with the call server, then prints
every interval, per process (gwapp, fastvod, dspsim, tavosim), the share
of one core used since the last line and the resident set size. With
--threads it also lists gwapp's busiest threads with their wake-ups per
second. Not part of CI; needs root (network namespaces).

    tests/soak/idle_board.py [--minutes 60] [--interval 60] [--threads]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from boardrun import TOP, end_run  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def cpu_ticks(stat):
    # Fields after the command name, which may hold blanks.
    rest = stat[stat.rfind(b")") + 2:].split()
    return int(rest[11]) + int(rest[12])


def board_processes(root):
    """pid -> name of the board's processes, found by the root they run on."""
    found = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        cmd = read("/proc/%s/cmdline" % d).split(b"\0")
        env = read("/proc/%s/environ" % d).split(b"\0")
        if not cmd or not cmd[0]:
            continue
        joined = b" ".join(cmd)
        mine = ("KEMA_ROOT=" + root).encode() in env or root.encode() in joined
        if not mine:
            continue
        exe = os.path.basename(cmd[0].decode(errors="replace"))
        if exe == "gwapp" or exe == "fastvod":
            found[int(d)] = exe
        elif b"dspsim.py" in joined:
            found[int(d)] = "dspsim"
        elif b"callserver.py" in joined:
            found[int(d)] = "tavosim"
    return found


def thread_sample(pid):
    out = {}
    for t in os.listdir("/proc/%d/task" % pid):
        st = read("/proc/%d/task/%s/stat" % (pid, t))
        status = read("/proc/%d/task/%s/status" % (pid, t)).decode(errors="replace")
        sw = 0
        for line in status.splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                sw += int(line.split()[1])
        name = read("/proc/%d/task/%s/comm" % (pid, t)).decode(errors="replace").strip()
        if st:
            out[int(t)] = (name, cpu_ticks(st), sw)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--interval", type=float, default=60)
    ap.add_argument("--threads", action="store_true")
    a = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("idle_board: needs root (network namespaces)")
    root = tempfile.mkdtemp(prefix="kema-idle-")
    ns = "ki%d" % (os.getpid() % 100000)
    env = dict(os.environ, KEMA_ROOT=root, KEMA_NS=ns)
    out = open(os.path.join(root, "run-board.out"), "w")
    board = subprocess.Popen([os.path.join(TOP, "tools", "run-board")], env=env, stdout=out,
                             stderr=subprocess.STDOUT, start_new_session=True)
    try:
        end = time.monotonic() + 60
        log = os.path.join(root, "tavosim.log")
        while b'"type": 0' not in read(log) and b'"type":0' not in read(log):
            if time.monotonic() > end or board.poll() is not None:
                sys.exit("idle_board: the board did not register; see " + out.name)
            time.sleep(0.5)
        print("idle_board: registered; root %s" % root, flush=True)
        procs = board_processes(root)
        last = {p: cpu_ticks(read("/proc/%d/stat" % p)) for p in procs}
        gw = [p for p, n in procs.items() if n == "gwapp"]
        tlast = thread_sample(gw[0]) if gw and a.threads else {}
        t0 = tprev = time.monotonic()
        print("%8s  %s" % ("minute", "  ".join("%-22s" % ("%s cpu%% rss-MB" % n) for n in procs.values())))
        while time.monotonic() - t0 < a.minutes * 60:
            time.sleep(a.interval)
            now = time.monotonic()
            cells = []
            for p, n in procs.items():
                st = read("/proc/%d/stat" % p)
                if not st:
                    cells.append("%-22s" % "gone")
                    continue
                ticks = cpu_ticks(st)
                rss = int(read("/proc/%d/statm" % p).split()[1]) * PAGE / 1e6
                cpu = 100.0 * (ticks - last[p]) / HZ / (now - tprev)
                last[p] = ticks
                cells.append("%-22s" % ("%6.2f %8.2f" % (cpu, rss)))
            print("%8.1f  %s" % ((now - t0) / 60, "  ".join(cells)), flush=True)
            if gw and a.threads:
                cur = thread_sample(gw[0])
                rows = []
                for t, (name, ticks, sw) in cur.items():
                    if t in tlast:
                        rows.append(((sw - tlast[t][2]) / (now - tprev), 100.0 * (ticks - tlast[t][1]) / HZ / (now - tprev), name, t))
                tlast = cur
                for wk, cpu, name, t in sorted(rows, reverse=True)[:12]:
                    print("          %-18s %7d  %7.1f wake-ups/s  %5.2f %%" % (name, t, wk, cpu))
            tprev = now
    finally:
        end_run(board, 20)
        out.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
