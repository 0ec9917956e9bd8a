#!/usr/bin/env python3
"""tavosim's control-datagram peer: firewall-detect answerer and group owner.

    ctrl.py --local 10.20.0.1 [--fwd answer|reject|silent] [--reason N] [--events]

Runs the link layer with the firewall-detect side (fwdetect.py) and the
group owner (group.py) attached, driven by lines on standard input; reports
one JSON object per line on standard output:

    fwd answer|silent|reject [reason]     how requests are handled
    fwdreq <ip> [flags] [noown] [fwdfor <ip>:<port>]   a request to a board
    grp discover <dest|mcast> <group> <to_id> <to_mac|-> <to_ip> <unicast 0|1>
    grp join|leave|op41|op42|op82 <ip> <mac> <group> <unicast 0|1> [from_ip]
    grp respond <ip> <op> <group> <mac> <result> [mcast]
    send <ip> <hex>                       a reliable class 0x21 datagram
    stats | quit

Reports: {"ev": "ready"}, {"ev": "fwd_request", "src", "port", "own",
"dest", "flags", "payload"} for each request seen, "fwd_answered" /
"fwd_rejected" for what was sent back, "fwd_answer" / "fwd_reject" for a
board's answers, "grp_rx" for group responses, "rx" for other messages and
the link's events with --events.  MACs are 12 hex digits.
"""

import argparse
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fwdetect  # noqa: E402
import group  # noqa: E402
import link  # noqa: E402

_out_lock = threading.Lock()
OPS = {"join": group.OP_JOIN, "leave": group.OP_LEAVE, "op41": group.OP_41, "op42": group.OP_42,
       "op82": group.OP_82}


def emit(obj):
    with _out_lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def mac_of(text):
    return bytes(6) if text == "-" else bytes.fromhex(text.replace(":", ""))


def grp_command(g, w):
    sub = w[1]
    if sub == "discover":
        dest = link.MCAST_GROUP if w[2] == "mcast" else w[2]
        g.discover(dest, int(w[3], 0), int(w[4], 0), mac_of(w[5]), w[6], unicast=w[7] == "1")
    elif sub in OPS:
        kw = {"from_ip": w[6]} if len(w) > 6 else {}
        g.addressed(OPS[sub], w[2], mac_of(w[3]), int(w[4], 0), unicast=w[5] == "1", **kw)
    elif sub == "respond":
        g.respond(w[2], int(w[3], 0), int(w[4], 0), mac_of(w[5]), int(w[6], 0),
                  mcast=len(w) > 7 and w[7] == "mcast")
    else:
        raise ValueError("unknown grp command")


def main(argv=None):
    ap = argparse.ArgumentParser(prog="ctrl")
    ap.add_argument("--local", default="10.20.0.1")
    ap.add_argument("--fwd", default="answer", choices=("answer", "reject", "silent"))
    ap.add_argument("--reason", type=int, default=fwdetect.R_BAD)
    ap.add_argument("--events", action="store_true")
    args = ap.parse_args(argv)

    def on_event(kind, kw):
        if kind.startswith(("fwd_", "grp_")) or (args.events and kind != "rx"):
            ev = {"ev": kind, "t": time.monotonic()}
            for k, v in kw.items():
                ev[k] = v.hex() if isinstance(v, bytes) else v
            emit(ev)

    def on_message(m):
        emit({"ev": "rx", "src": m.src, "port": m.port, "seq": m.seq, "cls": m.cls, "flags": m.flags,
              "mcast": m.mcast, "payload": m.payload.hex(), "t": m.time})

    lk = link.Link(args.local, record_events=False, on_message=on_message, on_event=on_event)
    fw = fwdetect.FwDetect(lk, mode=args.fwd, reason=args.reason, on_event=on_event).attach()
    g = group.GroupOwner(lk, on_event=on_event).attach()
    lk.start()
    emit({"ev": "ready", "local": args.local})
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        try:
            if w[0] == "fwd":
                fw.mode = w[1]
                if len(w) > 2:
                    fw.reason = int(w[2], 0)
            elif w[0] == "fwdreq":
                flags = int(w[2], 0) if len(w) > 2 else 0
                ff = None
                if "fwdfor" in w:
                    ip, port = w[w.index("fwdfor") + 1].split(":")
                    ff = (ip, int(port))
                fw.request(w[1], flags=flags, fwd_for=ff, own="noown" not in w)
            elif w[0] == "grp":
                grp_command(g, w)
            elif w[0] == "send":
                lk.send(w[1], bytes.fromhex(w[2]))
            elif w[0] == "stats":
                emit(dict(lk.stats, ev="stats"))
            elif w[0] == "quit":
                break
            else:
                emit({"ev": "error", "line": line.strip()})
        except (IndexError, ValueError, OSError) as e:
            emit({"ev": "error", "line": line.strip(), "error": str(e)})
    emit(dict(lk.stats, ev="stats"))
    lk.close()


if __name__ == "__main__":
    main()
