"""Call-server side of CSLNK for tavosim: registration, status, polls.

Written from the message descriptions alone, apart from the board's code.
A CSLNK message is a 9-byte header (4-byte call ID, header byte 4, the byte
2, the type, a big-endian body length) and a body of elements {code,
length, value}; codes 0x80 and above are one byte.

The server answers a registration request (type 31) with an acknowledgement
naming the board's MAC (01), its port call IDs (03), a nation code (12) and
the server's own address (24), sends the system tones (types 5, 6) and
parameters (type 7 with the date), polls (type 29) on a period that can be
changed or stopped, answers event polls (29 AA ...) and logs every message
it gets.

Library use:

    cs = CallServer("10.20.0.1", log=open("tavosim.log", "a"))
    cs.start()
    board = cs.wait_registered(timeout=30)     # Board record
    cs.set_poll(5.0)                           # or None to stop
    cs.close()
"""

import collections
import json
import socket
import struct
import threading
import time

import calls
import link
import nms

# What a long-running server keeps for its queries (an idle board adds a
# few messages a minute; a test run a few thousand).
MESSAGES_KEPT = 20000

BOARD_CALL_ID = bytes.fromhex("aabbccdd")
REG_CALL_ID = bytes.fromhex("fefefefe")

T_STATUS = 0
T_SYS_CADENCE = 5
T_SYS_FREQUENCY = 6
T_SYS_PARAM = 7
T_POLLING = 29
T_REGISTER = 31

NATIONS = {"82FF": b"\x82\xff", "44FF": b"\x44\xff", "45FF": b"\x45\xff", "46FF": b"\x46\xff"}


def frame(call_id, typ, body=b"", hdr4=0):
    return bytes(call_id) + bytes([hdr4, 2, typ]) + struct.pack(">H", len(body)) + bytes(body)


def ie(code, value=b""):
    value = bytes(value)
    return bytes([code, len(value)]) + value


def parse(payload):
    """(call ID, header byte 4, type, body) or None when the header does not hold."""
    if len(payload) < 9:
        return None
    n = struct.unpack_from(">H", payload, 7)[0]
    if 9 + n > len(payload):
        return None
    return payload[0:4], payload[4], payload[6], payload[9:9 + n]


def elements(body):
    """{code: value} of a body walked by each element's length byte."""
    out = {}
    off = 0
    while off + 2 <= len(body):
        code, n = body[off], body[off + 1]
        if off + 2 + n > len(body):
            break
        out.setdefault(code, body[off + 2:off + 2 + n])
        off += 2 + n
    return out


# System tones sent after a board's status: tone number, unit, {on, off}
# steps, two frequencies (Hz). The board's tone id is the number - 1, the
# type that type 68 names: 1 dial tone, 2 ring-back, 3 busy.
TONES = [(1, 50, [(1, 0)], (0, 0)),
         (2, 50, [(255, 0)], (350, 440)),
         (3, 50, [(20, 40)], (440, 480)),
         (4, 50, [(10, 10)], (480, 620))]

# Ring cadences of type 7 element 05, by nation: three patterns of
# {unit 100 (durations in tens of ticks), repeat, eight durations}.
RING_CADENCES = {
    "82ff": [[10, 20], [10, 40], [4, 2, 4, 2, 8, 40]],
    "44ff": [[4, 2, 4, 20], [10, 20], [4, 2, 4, 2, 8, 40]],
}


def ring_cadence_element(nation):
    out = b""
    for durations in RING_CADENCES.get(nation.hex(), RING_CADENCES["82ff"]):
        out += bytes([100, 1]) + bytes(durations + [0] * (8 - len(durations)))
    return ie(0x05, out)


class Board:
    """What the server knows of one registered board."""

    def __init__(self, ip, mac, ports):
        self.ip = ip
        self.mac = mac
        self.ports = ports
        # Unique per board: the second byte carries the address's last octet.
        last = int(ip.split(".")[-1]) & 0xFF
        self.call_ids = [bytes([0x10 + (i >> 4), last, 0x30 + (i & 0x0F), i]) for i in range(ports)]
        self.registered_at = None
        self.status_at = None
        self.requests = []          # (time, unicast, reset cause) of every request
        self.last_poll_answer = None


class CallServer:
    def __init__(self, local_ip, nation="82FF", poll=10.0, log=None, answer_register=True,
                 hdr4=0x01, tones=True, lk=None, kek=calls.KEK_DEFAULT, security="plain"):
        self.local_ip = local_ip
        self.nation = NATIONS.get(nation.upper(), bytes.fromhex(nation))
        self.poll_period = poll
        self.answer_register = answer_register
        self.hdr4 = hdr4
        self.tones = tones
        self.log = log
        self.boards = {}            # ip -> Board
        # Messages received and sent, as logged: the latest MESSAGES_KEPT.
        self.messages = collections.deque(maxlen=MESSAGES_KEPT)
        self._lock = threading.RLock()
        self._cond = threading.Condition(self._lock)
        self._stop = threading.Event()
        self._poll_wake = threading.Event()
        self.link = lk or link.Link(local_ip, record_events=False, on_message=self._on_message)
        if lk:
            lk.on_message = self._on_message
        self._poller = threading.Thread(target=self._poll_loop, name="tavosim-poll", daemon=True)
        self.calls = calls.CallControl(self, kek=kek, security=security)

    # ---- life cycle ----
    def start(self):
        self.link.start()
        self._poller.start()
        return self

    def close(self):
        self._stop.set()
        self._poll_wake.set()
        self._poller.join(timeout=2)
        self.link.close()

    # ---- operator ----
    def set_poll(self, period):
        """Poll every `period` seconds; None or 0 stops polling."""
        with self._lock:
            self.poll_period = period or None
        self._poll_wake.set()

    def send(self, board_ip, typ, body=b"", call_id=BOARD_CALL_ID):
        msg = frame(call_id, typ, body)
        self._record("tx", board_ip, msg)
        return self.link.send(board_ip, msg)

    def send_status_request(self, board_ip):
        return self.send(board_ip, T_STATUS)

    def register_ack(self, board_ip, mac, ports=8):
        """Sends an acknowledgement whether or not the board asked (tests)."""
        board = self.boards.get(board_ip) or Board(board_ip, bytes(mac), ports)
        body = ie(0x01, board.mac)
        body += ie(0x03, b"".join(bytes([i]) + cid for i, cid in enumerate(board.call_ids)))
        body += ie(0x12, self.nation)
        # The board's private network: its own /24.
        net = socket.inet_aton(board_ip)[:3] + b"\0"
        body += ie(0x04, b"\xff\xff\xff\x00") + ie(0x05, net)
        body += ie(0x24, socket.inet_aton(self.local_ip))
        msg = frame(BOARD_CALL_ID, T_REGISTER, body, self.hdr4)
        self._record("tx", board_ip, msg)
        return self.link.send(board_ip, msg)

    def wait(self, pred, timeout):
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                v = pred()
                if v:
                    return v
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def wait_registered(self, timeout=30.0, ip=None):
        def ready():
            for b in self.boards.values():
                if (ip is None or b.ip == ip) and b.status_at is not None:
                    return b
            return None
        return self.wait(ready, timeout)

    def received(self, typ=None, src=None):
        with self._lock:
            return [m for m in self.messages
                    if m["dir"] == "rx" and (typ is None or m["type"] == typ)
                    and (src is None or m["src"] == src)]

    # ---- internals ----
    def _record(self, direction, peer, payload, mcast=False):
        p = parse(payload)
        entry = {"t": round(time.time(), 3), "dir": direction, "src" if direction == "rx" else "dst": peer,
                 "mcast": mcast, "type": p[2] if p else None, "hex": payload.hex()}
        if p:
            entry["call_id"] = p[0].hex()
            entry["elements"] = {"%02x" % k: v.hex() for k, v in elements(p[3]).items()}
            if direction == "rx" and nms.decode(p[2], p[3]) is not None:
                entry["nms"] = nms.decode(p[2], p[3])
        with self._cond:
            if direction == "rx":
                entry["src"] = peer
            self.messages.append(entry)
            self._cond.notify_all()
        if self.log:
            self.log.write(json.dumps(entry) + "\n")
            self.log.flush()
        return p

    def _on_message(self, m):
        p = self._record("rx", m.src, m.payload, m.mcast)
        if not p:
            return
        call_id, _, typ, body = p
        if typ == T_REGISTER:
            self._on_register(m.src, body, m.mcast)
        elif typ == T_STATUS:
            with self._cond:
                b = self.boards.get(m.src)
                if b:
                    b.status_at = time.monotonic()
                self._cond.notify_all()
            self._poll_wake.set()
            if b and self.tones:
                self._send_tones(b)
        elif typ in (calls.T_OFFHOOK, calls.T_ONHOOK, calls.T_FLASH, calls.T_DIGIT):
            found = self.port_of_call_id(m.src, call_id)
            if found:
                self.calls.on_event(found[0], found[1], typ, body)
        elif typ == T_POLLING:
            with self._lock:
                b = self.boards.get(m.src)
                if b:
                    b.last_poll_answer = time.monotonic()
            if body[:1] == b"\xaa":
                self.send(m.src, T_POLLING, b"\xaa\x01\x01")

    def port_of_call_id(self, src, call_id):
        """(Board, port) of a call ID from a board's address, or None."""
        with self._lock:
            b = self.boards.get(src)
        if b is None or bytes(call_id) not in b.call_ids:
            return None
        return b, b.call_ids.index(bytes(call_id))

    def _on_register(self, src, body, mcast):
        e = elements(body)
        mac = e.get(0x01, b"")
        ports = e.get(0x08, b"\x08")[0]
        if 0x02 in e and len(e[0x02]) == 4:
            src_ip = socket.inet_ntoa(e[0x02])
        else:
            src_ip = src
        cause = e.get(0x32, b"\x00")[0]
        with self._cond:
            b = self.boards.get(src_ip)
            if not b or b.mac != mac:
                b = Board(src_ip, mac, ports)
                self.boards[src_ip] = b
            b.requests.append((time.monotonic(), not mcast, cause))
            b.status_at = None
            self._cond.notify_all()
        if self.answer_register:
            b.registered_at = time.monotonic()
            self.register_ack(src_ip, mac, ports)

    def _send_tones(self, b):
        # Cadences (first part, then an empty last part that counts), the
        # frequencies (which count), then the system parameters.
        recs, freqs = b"", b""
        for number, unit, steps, (f1, f2) in TONES:
            st = b"".join(bytes(x) for x in steps) + bytes(8 - 2 * len(steps))
            recs += bytes([unit, number]) + st
            freqs += struct.pack(">HH", f1, f2)
        self.send(b.ip, T_SYS_CADENCE, ie(0x13, b"\x01" + recs))
        self.send(b.ip, T_SYS_CADENCE, ie(0x13, b"\x81"))
        self.send(b.ip, T_SYS_FREQUENCY, ie(0x16, freqs))
        t = time.localtime()
        date = bytes([t.tm_mday, t.tm_mon, t.tm_year % 100, t.tm_wday, t.tm_hour, t.tm_min,
                      t.tm_sec])
        self.send(b.ip, T_SYS_PARAM, ring_cadence_element(self.nation) + ie(0x1d, date))

    def _poll_loop(self):
        last = {}
        while not self._stop.is_set():
            self._poll_wake.clear()
            with self._lock:
                period = self.poll_period
                boards = [b for b in self.boards.values() if b.status_at is not None]
            wait = None
            if period:
                now = time.monotonic()
                for b in boards:
                    due = last.get(b.ip, 0) + period
                    if now >= due:
                        last[b.ip] = now
                        due = now + period
                        self.send(b.ip, T_POLLING)
                    wait = due - now if wait is None else min(wait, due - now)
            # Sleep until the next poll is due or the period or the boards change.
            self._poll_wake.wait(wait)

def main(argv=None):
    """Command line: runs the call server, driven by lines on standard input.

        callserver.py --local 10.20.0.1 [--poll S] [--nation 82FF] [--log FILE]
                      [--no-register] [--no-tones] [--stay]

    Commands: poll <seconds>|off, status <board-ip>, ack <board-ip> <mac-hex>,
    send <board-ip> <type> <body-hex>, raw <board-ip> <message-hex> (a CSLNK
    message as given, for malformed ones), nms ... (nms.py), boards, security plain|srtp|esp
    (protection of the next calls), codec <payload type>, ptime <ms>, calls
    (ports in a call), conf <ip:port> <ip:port> <ip:port> (a conference of
    three, hosted by the first), page <group> <port> <ip:port> <ip:port>...
    (multicast paging from the first port to the others), endconf, endpage,
    quit. Every message in or out is logged as one JSON line (--log, default
    standard output). The key-encryption key is a setting: --kek-file names a
    file holding its 24 characters (default the board's default key).
    """
    import argparse
    import sys

    ap = argparse.ArgumentParser(prog="callserver")
    ap.add_argument("--local", default="10.20.0.1")
    ap.add_argument("--poll", type=float, default=10.0)
    ap.add_argument("--nation", default="82FF")
    ap.add_argument("--log", default=None)
    ap.add_argument("--no-register", action="store_true")
    ap.add_argument("--no-tones", action="store_true")
    ap.add_argument("--stay", action="store_true", help="keep running after standard input ends")
    ap.add_argument("--security", default="plain", choices=("plain", "srtp", "esp"))
    ap.add_argument("--kek-file", help="file holding the 24-character key-encryption key")
    args = ap.parse_args(argv)
    kek = calls.KEK_DEFAULT
    if args.kek_file:
        with open(args.kek_file) as f:
            kek = f.read().strip()
        if len(kek) != 24:
            ap.error("the key-encryption key must have 24 characters")
    log = open(args.log, "a") if args.log else sys.stdout
    cs = CallServer(args.local, nation=args.nation, poll=args.poll or None, log=log,
                    answer_register=not args.no_register, tones=not args.no_tones, kek=kek,
                    security=args.security)
    cs.start()
    print(json.dumps({"ev": "ready", "local": args.local}), flush=True)
    try:
        for line in sys.stdin:
            w = line.split()
            if not w:
                continue
            try:
                if w[0] == "poll":
                    cs.set_poll(None if w[1] == "off" else float(w[1]))
                elif w[0] == "status":
                    cs.send_status_request(w[1])
                elif w[0] == "ack":
                    cs.register_ack(w[1], bytes.fromhex(w[2]))
                elif w[0] == "send":
                    cs.send(w[1], int(w[2], 0), bytes.fromhex(w[3]) if len(w) > 3 else b"")
                elif w[0] == "raw":
                    payload = bytes.fromhex(w[2])
                    cs._record("tx", w[1], payload)
                    cs.link.send(w[1], payload)
                elif w[0] == "nms":
                    nms.command(cs, w[1:])
                elif w[0] == "boards":
                    with cs._lock:
                        info = {ip: {"mac": b.mac.hex(), "ports": b.ports,
                                     "requests": len(b.requests),
                                     "ready": b.status_at is not None}
                                for ip, b in cs.boards.items()}
                    print(json.dumps({"ev": "boards", "boards": info}), flush=True)
                elif w[0] == "security":
                    if w[1] not in ("plain", "srtp", "esp"):
                        raise ValueError("security is plain, srtp or esp")
                    cs.calls.security = w[1]
                elif w[0] == "codec":
                    cs.calls.codec = int(w[1], 0) & 0x7F
                elif w[0] == "ptime":
                    cs.calls.ptime = max(5, min(60, int(w[1], 0)))
                elif w[0] == "calls":
                    print(json.dumps({"ev": "calls", "ports": cs.calls.status()}), flush=True)
                elif w[0] == "conf":
                    cs.calls.conference(*[cs.calls.parse_port(x) for x in w[1:4]])
                elif w[0] == "endconf":
                    cs.calls.end_conference()
                elif w[0] == "page":
                    cs.calls.paging(w[1], int(w[2], 0), [cs.calls.parse_port(x) for x in w[3:]])
                elif w[0] == "endpage":
                    cs.calls.end_paging()
                elif w[0] == "quit":
                    break
                else:
                    raise ValueError("unknown command %r" % w[0])
            except IndexError:
                print(json.dumps({"ev": "error", "line": line.strip(), "error": "missing argument"}), flush=True)
            except (KeyError, ValueError, OSError) as e:
                print(json.dumps({"ev": "error", "line": line.strip(), "error": str(e)}), flush=True)
        while args.stay:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        cs.close()


if __name__ == "__main__":
    import os
    import sys
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    main()
