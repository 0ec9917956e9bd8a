#!/usr/bin/env python3
"""phone: drives the analog lines of a hosted KEMA board.

Talks to the board's device model on <root>/devmodel.sock (root from
--root, else KEMA_ROOT, else ./run/board):

  phone.py hook <slot> off|on     lift or hang up the handset of a port slot
  phone.py flash <slot> [ms]      a hook flash (on-hook for ms, default 300)
  phone.py lines                  hook, LED, lamp and relay bits of every slot
  phone.py watch [seconds]        print the lines whenever they change
  phone.py watchdog               the board watchdog's state
  phone.py raw <request...>       any device-model request, reply printed

Slots are the board's port slots (the four-port board uses 4 to 7). The
bits are shown as the board drives them (1 = bit set).
"""
import argparse
import os
import socket
import sys
import time


def request(root, line, timeout=5.0):
    """One request line on the control socket; returns the reply line."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
        c.settimeout(timeout)
        c.connect(os.path.join(root, "devmodel.sock"))
        c.sendall((line.strip() + "\n").encode())
        return c.makefile().readline().rstrip("\r\n")


def parse_lines(reply):
    """Parses a "lines" reply into (supply, {slot: {field: value}})."""
    if not reply.startswith("ok"):
        raise ValueError(reply)
    parts = [p.strip() for p in reply[2:].split("|")]
    supply = None
    slots = {}
    for w in parts[0].split():
        if w.startswith("supply="):
            supply = w.split("=", 1)[1]
    for p in parts[1:]:
        words = p.split()
        if len(words) < 2:
            continue
        rec = {"hook": words[1]}
        for w in words[2:]:
            k, _, v = w.partition("=")
            rec[k] = int(v)
        slots[int(words[0])] = rec
    return supply, slots


def format_lines(supply, slots):
    out = ["ring supply: %s" % supply,
           "slot  hook  led lamp polar ring pulse"]
    for s in sorted(slots):
        r = slots[s]
        out.append("%4d  %-4s  %3d %4d %5d %4d %5d" % (
            s, "off" if r["hook"] == "off" else "on", r.get("led", 0), r.get("lamp", 0),
            r.get("polar", 0), r.get("ring", 0), r.get("pulse", 0)))
    return "\n".join(out)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Drive a hosted board's analog lines.")
    ap.add_argument("--root", default=os.environ.get("KEMA_ROOT", "./run/board"))
    ap.add_argument("cmd", choices=["hook", "flash", "lines", "watch", "watchdog", "raw"])
    ap.add_argument("args", nargs="*")
    a = ap.parse_args(argv)

    try:
        if a.cmd in ("hook", "flash", "watchdog", "raw"):
            words = a.args if a.cmd == "raw" else [a.cmd] + a.args
            reply = request(a.root, " ".join(words))
            print(reply)
            return 0 if reply.startswith("ok") else 1
        if a.cmd == "lines":
            print(format_lines(*parse_lines(request(a.root, "lines"))))
            return 0
        period = float(a.args[0]) if a.args else 0.2
        last = None
        while True:
            text = format_lines(*parse_lines(request(a.root, "lines")))
            if text != last:
                print(time.strftime("%H:%M:%S"))
                print(text, flush=True)
                last = text
            time.sleep(period)
    except KeyboardInterrupt:
        return 0
    except (OSError, ValueError) as e:
        print("phone: %s" % e, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
