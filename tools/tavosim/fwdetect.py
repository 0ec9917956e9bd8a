"""Firewall-detect handshake, call-server side, for tavosim.

A board behind an address-translating firewall sends a request (control
datagram of kind 1, class 0x53, flags 0x44) naming its own address and
port (element 1) and the address it sent to (element 2).  The server
answers (class 0x54, operation 2) with the address and port it saw the
request come from (element 129), so the board learns its mapped address,
or rejects (operation 3) with reason bits (element 132).  Address elements
are {type, 8, 0, 1, port, IPv4}, big-endian.

Library use:

    fw = FwDetect(lk)           # lk: a link.Link; answers by default
    fw.attach()                 # handles kind-1 control datagrams of lk
    fw.mode = "reject"; fw.reason = 4      # or "silent" (acknowledge only)
    fw.request("10.20.0.2", flags=2)       # ask a board; fw.results gets its answer
"""

import queue
import socket
import struct

import link

KIND = 1
OP_REQUEST, OP_ANSWER, OP_REJECT = 1, 2, 3
T_OWN, T_DEST, T_FWD_FOR, T_FLAGS = 1, 2, 65, 66
T_MAPPED, T_ALTERNATE, T_REQUESTER, T_REASON = 129, 130, 131, 132
R_NO_OWN, R_BAD, R_NO_SERVER = 2, 4, 8
CLASS_REQ, CLASS_RSP = 0x53, 0x54


def addr_el(typ, ip, port):
    return bytes([typ, 8, 0, 1]) + struct.pack(">H", port) + socket.inet_aton(ip)


def u16_el(typ, v):
    return bytes([typ, 2]) + struct.pack(">H", v)


def elements(payload):
    """{type: value} of a kind-1 payload (after its two leading bytes); only
    elements that lie wholly inside the payload, the first of each type."""
    out = {}
    body = payload[2:]
    off = 0
    while off + 2 <= len(body):
        typ, n = body[off], body[off + 1]
        if off + 2 + n > len(body):
            break
        out.setdefault(typ, bytes(body[off + 2:off + 2 + n]))
        off += 2 + n
    return out


def addr_of(value):
    """(ip, port) of an address element's value, or None."""
    if value is None or len(value) != 8:
        return None
    return socket.inet_ntoa(value[4:8]), struct.unpack(">H", value[2:4])[0]


def u16_of(value):
    if value is None or len(value) != 2:
        return None
    return struct.unpack(">H", value)[0]


def request(own, dest, flags=0, fwd_for=None):
    """Request payload; own/dest/fwd_for are (ip, port); own None leaves out element 1."""
    p = bytes([KIND, OP_REQUEST])
    if own:
        p += addr_el(T_OWN, *own)
    p += addr_el(T_DEST, *dest)
    if fwd_for:
        p += addr_el(T_FWD_FOR, *fwd_for)
    if flags:
        p += u16_el(T_FLAGS, flags)
    return p


def answer(own, dest, seen, alternate=("0.0.0.0", link.MCAST_PORT), requester=None):
    p = bytes([KIND, OP_ANSWER]) + addr_el(T_OWN, *own) + addr_el(T_DEST, *dest)
    p += addr_el(T_MAPPED, *seen) + addr_el(T_ALTERNATE, *alternate)
    if requester:
        p += addr_el(T_REQUESTER, *requester)
    return p


def reject(own, dest, reason):
    return bytes([KIND, OP_REJECT]) + addr_el(T_OWN, *own) + addr_el(T_DEST, *dest) + u16_el(T_REASON, reason)


def reasons(payload, src, local_ip):
    """Reject reason bits of a request from src (0: answer it).  tavosim
    knows no forwarding server, so forwarding asked is always reason 8."""
    el = elements(payload)
    r = 0
    if addr_of(el.get(T_OWN)) is None:
        r |= R_NO_OWN
    ff = addr_of(el.get(T_FWD_FOR))
    if ff and ff[0] != "0.0.0.0" and (ff[0] == local_ip or src == local_ip):
        r |= R_BAD
    flags = u16_of(el.get(T_FLAGS))
    if flags is not None:
        if flags >= 4:
            r |= R_BAD
        elif flags & 1:
            r |= R_NO_SERVER
    return r


def is_fwd(m):
    return m.cls in (CLASS_REQ, CLASS_RSP) and m.flags & link.F_CTRL and len(m.payload) >= 2 \
        and m.payload[0] == KIND


class FwDetect:
    """Answers a Link's firewall-detect requests and asks boards.

    mode: "answer" (default), "reject" (with self.reason) or "silent".
    Each request handled is reported to on_event("fwd_request", dict) and
    appended to self.seen; answers and rejects that boards send back land
    in self.results (a queue of dicts)."""

    def __init__(self, lk, mode="answer", reason=R_BAD, on_event=None):
        self.link = lk
        self.mode = mode
        self.reason = reason
        self.on_event = on_event
        self.seen = []
        self.results = queue.Queue()
        self._next = None

    def attach(self):
        """Takes kind-1 control datagrams off the link; everything else goes
        on to the link's previous handler (or its message queue)."""
        self._next = self.link.on_message

        def on_message(m):
            if is_fwd(m):
                self.handle(m)
            elif self._next:
                self._next(m)
            else:
                self.link.messages.put(m)
        self.link.on_message = on_message
        return self

    def _event(self, kind, **kw):
        if self.on_event:
            self.on_event(kind, kw)

    def own(self):
        return self.link.local_ip, self.link.port

    def handle(self, m):
        op = m.payload[1]
        el = elements(m.payload)
        if op == OP_REQUEST:
            self._on_request(m, el)
        elif op in (OP_ANSWER, OP_REJECT):
            res = {"op": "answer" if op == OP_ANSWER else "reject", "src": m.src, "port": m.port,
                   "mcast": m.mcast}
            for key, typ in (("own", T_OWN), ("dest", T_DEST), ("mapped", T_MAPPED),
                             ("alternate", T_ALTERNATE), ("requester", T_REQUESTER)):
                a = addr_of(el.get(typ))
                if a:
                    res[key] = "%s:%d" % a
            if T_REASON in el:
                res["reason"] = u16_of(el[T_REASON])
            res["types"] = sorted(el)
            self.results.put(res)
            self._event("fwd_" + res["op"], **res)

    def _on_request(self, m, el):
        own = addr_of(el.get(T_OWN))
        flags = u16_of(el.get(T_FLAGS)) or 0
        info = {"src": m.src, "port": m.port, "own": "%s:%d" % own if own else None,
                "dest": "%s:%d" % addr_of(el.get(T_DEST)) if addr_of(el.get(T_DEST)) else None,
                "flags": flags, "payload": m.payload.hex()}
        self.seen.append(info)
        self._event("fwd_request", **info)
        if self.mode == "silent":
            return
        r = reasons(m.payload, m.src, self.link.local_ip)
        if self.mode == "reject":
            r = r or self.reason
        if r:
            self.link.send(m.src, reject(self.own(), (m.src, m.port), r), cls=CLASS_RSP, port=m.port,
                           flags=link.F_CTRL)
            self._event("fwd_rejected", src=m.src, port=m.port, reason=r)
            return
        p = answer(self.own(), (m.src, m.port), (m.src, m.port))
        if flags & 2 and self.link.mc:
            # Answer from the other port: one send from the group socket.
            d = self.link.build(CLASS_RSP, link.F_CTRL | link.F_RELIABLE, p)
            self.link.mc.sendto(d, (m.src, m.port))
        else:
            self.link.send(m.src, p, cls=CLASS_RSP, port=m.port, flags=link.F_CTRL)
        self._event("fwd_answered", src=m.src, port=m.port, mapped="%s:%d" % (m.src, m.port),
                    other_port=bool(flags & 2))

    def request(self, board, port=link.UNICAST_PORT, flags=0, fwd_for=None, own=True):
        """Sends a request to a board (reliable); its answer comes to results."""
        p = request(self.own() if own else None, (board, port), flags, fwd_for)
        return self.link.send(board, p, cls=CLASS_REQ, port=port, flags=link.F_CTRL)
