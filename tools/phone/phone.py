#!/usr/bin/env python3
"""phone: drives the analog lines of a hosted KEMA board.

Talks to the board's device model on <root>/devmodel.sock (root from
--root, else KEMA_ROOT, else ./run/board):

  phone.py hook <slot> off|on     lift or hang up the handset of a port slot
  phone.py flash <slot> [ms]      a hook flash (on-hook for ms, default 300)
  phone.py dial <slot> <digits>   DTMF digits (0-9 * # A-D) heard on the slot's
                                  DSP channel (through dspsim's detection events)
  phone.py lines                  hook, LED, lamp and relay bits of every slot,
                                  with the tone and the call's packets from dspsim
  phone.py watch [seconds]        print the lines whenever they change
  phone.py media                  dspsim's figures of every channel: packets
                                  sent and received, gaps, sources, and the
                                  board and port that sent what arrived
  phone.py watchdog               the board watchdog's state
  phone.py raw <request...>       any device-model request, reply printed

Slots are the board's port slots (the four-port board uses 4 to 7, the
eight-port board 0 to 7, the 32-port board 0 to 31, as its board.conf
says); other slots are refused. The bits are shown as the board drives
them (1 = bit set); "ring" is the ring relay, so a ringing line shows the
cadence. The tone column is the tone the DSP plays on the slot (its first
frequencies), the rx/tx columns the RTP packets of the slot's channel.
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


SLOTS = {"KEMA4": range(4, 8), "KEMA8": range(0, 8), "KEMA32": range(0, 32)}


def board_slots(root):
    """The slots of the board type in <root>/board.conf, or None when unknown."""
    try:
        with open(os.path.join(root, "board.conf")) as f:
            for line in f:
                k, _, v = line.strip().partition("=")
                if k == "board_type":
                    return SLOTS.get(v.strip())
    except OSError:
        pass
    return None


def check_slot(root, text):
    """The slot as a number; ValueError for one outside the board."""
    try:
        slot = int(text, 10)
    except ValueError:
        raise ValueError("slot %r is not a number" % text)
    slots = board_slots(root)
    if slots is None:
        _, known = parse_lines(request(root, "lines"))
        slots = sorted(known)
    if slot not in slots:
        raise ValueError("slot %d is not a port of this board (slots %d to %d)" % (slot, min(slots), max(slots)))
    return slot


def dsp_request(root, line, timeout=30.0):
    """One control line to the board's dspsim; its JSON reply."""
    import json
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
        c.settimeout(timeout)
        c.connect(os.path.join(root, "dspsim.ctl"))
        c.sendall((line.strip() + "\n").encode())
        return json.loads(c.makefile().readline())


def dsp_view(root):
    """{slot: {"tone": text, "rx": n, "tx": n}} from dspsim, {} without it."""
    try:
        state = dsp_request(root, "state", 2.0).get("state", {})
        media = dsp_request(root, "media", 2.0).get("media", {})
    except (OSError, ValueError):
        return {}
    out = {}
    for cid, ch in state.get("channels", {}).items():
        slot = ch.get("timeslot")
        if slot is None or ch.get("conf") is not None:
            continue
        v = out.setdefault(slot, {"tone": "-", "rx": 0, "tx": 0})
        tone = ch.get("tone")
        if tone and tone.get("steps"):
            f = tone["steps"][0]
            v["tone"] = "%d+%d" % (f[0], f[2]) if len(f) > 2 else str(f[0])
        elif tone:
            v["tone"] = "on"
        m = media.get(str(cid), {})
        v["rx"] += m.get("rx", 0)
        v["tx"] += m.get("sent", 0)
    return out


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


def format_lines(supply, slots, dsp=None):
    out = ["ring supply: %s" % supply,
           "slot  hook  led lamp polar ring pulse" + ("  tone         rx      tx" if dsp is not None else "")]
    for s in sorted(slots):
        r = slots[s]
        line = "%4d  %-4s  %3d %4d %5d %4d %5d" % (
            s, "off" if r["hook"] == "off" else "on", r.get("led", 0), r.get("lamp", 0),
            r.get("polar", 0), r.get("ring", 0), r.get("pulse", 0))
        if dsp is not None:
            d = dsp.get(s, {"tone": "-", "rx": 0, "tx": 0})
            line += "  %-9s %7d %7d" % (d["tone"], d["rx"], d["tx"])
        out.append(line)
    return "\n".join(out)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Drive a hosted board's analog lines.")
    ap.add_argument("--root", default=os.environ.get("KEMA_ROOT", "./run/board"))
    ap.add_argument("cmd", choices=["hook", "flash", "dial", "media", "lines", "watch", "watchdog", "raw"])
    ap.add_argument("args", nargs="*")
    a = ap.parse_args(argv)

    try:
        if a.cmd in ("hook", "flash", "dial"):
            if not a.args:
                raise ValueError("%s needs a slot" % a.cmd)
            check_slot(a.root, a.args[0])
        if a.cmd == "dial":
            if len(a.args) != 2:
                raise ValueError("dial <slot> <digits>")
            r = dsp_request(a.root, "dial %s %s" % (a.args[0], a.args[1]))
            print("ok" if r.get("ok") else "err %s" % r.get("error"))
            return 0 if r.get("ok") else 1
        if a.cmd == "media":
            import json
            for cid, m in sorted(dsp_request(a.root, "media").get("media", {}).items(), key=lambda x: int(x[0])):
                m = {k: v for k, v in m.items() if k not in ("first", "last")}
                print("channel %s: %s" % (cid, json.dumps(m, sort_keys=True)))
            return 0
        if a.cmd in ("hook", "flash", "watchdog", "raw"):
            words = a.args if a.cmd == "raw" else [a.cmd] + a.args
            reply = request(a.root, " ".join(words))
            print(reply)
            return 0 if reply.startswith("ok") else 1
        dsp = (lambda: dsp_view(a.root)) if os.path.exists(os.path.join(a.root, "dspsim.ctl")) else (lambda: None)
        if a.cmd == "lines":
            print(format_lines(*parse_lines(request(a.root, "lines")), dsp()))
            return 0
        period = float(a.args[0]) if a.args else 0.2
        last = None
        while True:
            text = format_lines(*parse_lines(request(a.root, "lines")), dsp())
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
