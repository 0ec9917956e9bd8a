#!/usr/bin/env python3
"""tavosim: a call-server simulator for the KEMA gateway board.

    tavosim.py link --local 10.20.0.1 [--drop-rx P] [--drop-tx P] [--no-ack] [--seed N]
                    [--auth-const or1,or2,and1,and2,mod1,mod2] [--auth-keys k1,k3,k4]

The link command runs the link layer (link.py) and is driven by lines on
standard input; it reports on standard output, one JSON object per line:

    send <ip> <hex> [unreliable]    reliable (default) datagram of class 0x21
    mcast <hex>                     multicast datagram to 239.20.19.50:6254
    sendx <ip> <fault> <hex>        reliable datagram with a fault: checksum,
                                    code, length, node (node type 0x22) or
                                    dup (the same datagram twice)
    nak <ip> <seq>                  a negative acknowledgement of seq
    raw <ip> <hex>                  a datagram as given
    soak <ip> <count> <size>        count reliable payloads "<8-digit index>..."
    ack on|off                      answer or withhold acknowledgements
    drop <rx> <tx>                  loss probabilities
    stats                           counters so far
    wait-idle [seconds]             until nothing waits for an acknowledgement
    quit

Reports: {"ev": "ready"}, {"ev": "rx", "src", "seq", "cls", "flags", "mcast",
"payload" (hex), "t"} for each delivered message, the link's events
({"ev": "acked" | "resent" | "nak" | "gave_up" | "invalid" | "duplicate" ...})
with --events, {"ev": "stats", ...} and {"ev": "idle"}.
"""

import argparse
import json
import sys
import threading
import time

sys.path.insert(0, __import__("os").path.dirname(__import__("os").path.abspath(__file__)))

import link  # noqa: E402

_out_lock = threading.Lock()


def emit(obj):
    with _out_lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def faulty(lk, fault, payload):
    flags = link.F_RELIABLE
    if fault == "node":
        return lk.build(link.CLASS_TAVO, flags, payload, node=0x22)
    d = bytearray(lk.build(link.CLASS_TAVO, flags, payload))
    if fault == "checksum":
        d[10] ^= 0x01
    elif fault == "code":
        d[12] ^= 0x01
    elif fault == "length":
        d += b"\0"
    elif fault == "dup":
        return bytes(d) * 2
    return bytes(d)


def run_link(args):
    def on_message(m):
        emit({"ev": "rx", "src": m.src, "port": m.port, "seq": m.seq, "cls": m.cls,
              "flags": m.flags, "mcast": m.mcast, "payload": m.payload.hex(), "t": m.time})

    def on_event(kind, kw):
        if args.events and kind != "rx":
            ev = {"ev": kind, "t": time.monotonic()}
            for k, v in kw.items():
                ev[k] = v.hex() if isinstance(v, bytes) else v
            emit(ev)

    params = link.AuthParams.parse(args.auth_const, args.auth_keys)
    lk = link.Link(args.local, params=params, drop_rx=args.drop_rx, drop_tx=args.drop_tx, seed=args.seed,
                   record_events=False, on_message=on_message, on_event=on_event)
    lk.ack = not args.no_ack
    lk.start()
    emit({"ev": "ready", "local": args.local})
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        cmd = w[0]
        try:
            if cmd == "send":
                seq = lk.send(w[1], bytes.fromhex(w[2]), reliable=not (len(w) > 3 and w[3] == "unreliable"))
                emit({"ev": "queued", "seq": seq})
            elif cmd == "mcast":
                emit({"ev": "queued", "seq": lk.send_mcast(bytes.fromhex(w[1]))})
            elif cmd == "sendx":
                d = faulty(lk, w[2], bytes.fromhex(w[3]))
                if w[2] == "dup":
                    half = len(d) // 2
                    lk.send_raw(w[1], d[:half])
                    lk.send_raw(w[1], d[half:])
                else:
                    lk.send_raw(w[1], d)
            elif cmd == "nak":
                lk.send_raw(w[1], lk.build(link.CLASS_ACK, link.F_NAK, b"", ack_seq=int(w[2], 0)))
            elif cmd == "raw":
                lk.send_raw(w[1], bytes.fromhex(w[2]))
            elif cmd == "soak":
                count, size = int(w[2]), int(w[3])
                for i in range(count):
                    body = ("%08d" % i).encode()
                    lk.send(w[1], body + bytes(max(0, size - len(body))))
                emit({"ev": "queued", "count": count})
            elif cmd == "ack":
                lk.ack = w[1] == "on"
            elif cmd == "drop":
                lk.drop_rx, lk.drop_tx = float(w[1]), float(w[2])
            elif cmd == "stats":
                emit(dict(lk.stats, ev="stats"))
            elif cmd == "wait-idle":
                end = time.monotonic() + (float(w[1]) if len(w) > 1 else 600)
                while not lk.idle() and time.monotonic() < end:
                    time.sleep(0.01)
                emit({"ev": "idle", "idle": lk.idle()})
            elif cmd == "quit":
                break
            else:
                emit({"ev": "error", "line": line.strip()})
        except (IndexError, ValueError, OSError) as e:
            emit({"ev": "error", "line": line.strip(), "error": str(e)})
    emit(dict(lk.stats, ev="stats"))
    lk.close()


def main(argv=None):
    ap = argparse.ArgumentParser(prog="tavosim")
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("link", help="run the link layer, driven from standard input")
    p.add_argument("--local", default="10.20.0.1", help="the call server's address")
    p.add_argument("--drop-rx", type=float, default=0.0)
    p.add_argument("--drop-tx", type=float, default=0.0)
    p.add_argument("--no-ack", action="store_true")
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--events", action="store_true", help="report the link's events too")
    p.add_argument("--auth-const", help="the board's LINKAUTHCONST setting, when not the default")
    p.add_argument("--auth-keys", help="the board's LINKAUTHKEYS setting, when not the default")
    args = ap.parse_args(argv)
    if args.cmd == "link":
        run_link(args)


if __name__ == "__main__":
    main()
