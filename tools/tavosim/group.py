"""Peer group protocol, owner side, for tavosim.

An owner gathers boards into a group with control datagrams of kind 2
(class 0x53 requests, class 0x54 responses, flag 0x40): discover (0x11),
join (0x21), leave (0x22) and the operations 0x41, 0x42, 0x82; responses
0x14, 0x24, 0x28, 0x44, 0x48, 0x88.  Payload: kind, operation, elements
49 group id, 50/51/52 addressee identity, MAC, IPv4, 53/54/55 sender
identity, MAC, IPv4 (values big-endian), then one trailing one-byte
element: 17 in requests (non-zero: answer by unicast to the requester),
33 in responses (0 done / free, 1 refused / taken).

Library use:

    g = GroupOwner(lk, mac=bytes(6)).attach()
    g.join("10.20.0.2", board_mac, group_id=7, unicast=True)
    r = g.responses.get(timeout=2)         # dict: op, group, result, src, mcast ...
"""

import queue
import socket
import struct

import link

KIND = 2
OP_DISCOVER, OP_JOIN, OP_LEAVE, OP_41, OP_42, OP_82 = 0x11, 0x21, 0x22, 0x41, 0x42, 0x82
RESPONSES = (0x14, 0x24, 0x28, 0x44, 0x48, 0x88)
REQUESTS = (OP_DISCOVER, OP_JOIN, OP_LEAVE, OP_41, OP_42, OP_82)
T_GROUP, T_TO_ID, T_TO_MAC, T_TO_IP, T_FROM_ID, T_FROM_MAC, T_FROM_IP = range(49, 56)
T_UNICAST, T_RESULT = 17, 33
CLASS_REQ, CLASS_RSP = 0x53, 0x54
GATEWAY_ID = 0x0522          # node type 0x22, class 1, subclass 1
OWNER_ID = 0x0521            # tavosim as owner: node type 0x21


def payload(op, group_id, to_id, to_mac, to_ip, from_id, from_mac, from_ip, trailing):
    """A kind-2 payload; trailing is the value of element 17 (requests) or 33."""
    p = bytes([KIND, op])
    p += bytes([T_GROUP, 2]) + struct.pack(">H", group_id)
    p += bytes([T_TO_ID, 2]) + struct.pack(">H", to_id)
    p += bytes([T_TO_MAC, 6]) + bytes(to_mac)
    p += bytes([T_TO_IP, 4]) + socket.inet_aton(to_ip)
    p += bytes([T_FROM_ID, 2]) + struct.pack(">H", from_id)
    p += bytes([T_FROM_MAC, 6]) + bytes(from_mac)
    p += bytes([T_FROM_IP, 4]) + socket.inet_aton(from_ip)
    p += bytes([T_UNICAST if op in REQUESTS else T_RESULT, 1, trailing])
    return p


def parse(p):
    """dict of a kind-2 payload's elements (missing ones absent)."""
    out = {"op": p[1] if len(p) > 1 else None}
    off = 2
    while off + 2 <= len(p):
        typ, n = p[off], p[off + 1]
        v = p[off + 2:off + 2 + n]
        if len(v) < n:
            break
        if typ in (T_GROUP, T_TO_ID, T_FROM_ID) and n == 2:
            out[{T_GROUP: "group", T_TO_ID: "to_id", T_FROM_ID: "from_id"}[typ]] = struct.unpack(">H", v)[0]
        elif typ in (T_TO_MAC, T_FROM_MAC) and n == 6:
            out["to_mac" if typ == T_TO_MAC else "from_mac"] = v.hex()
        elif typ in (T_TO_IP, T_FROM_IP) and n == 4:
            out["to_ip" if typ == T_TO_IP else "from_ip"] = socket.inet_ntoa(v)
        elif typ in (T_UNICAST, T_RESULT) and n == 1:
            out["unicast" if typ == T_UNICAST else "result"] = v[0]
        off += 2 + n
    return out


def is_group(m):
    return m.cls in (CLASS_REQ, CLASS_RSP) and m.flags & link.F_CTRL and len(m.payload) >= 2 \
        and m.payload[0] == KIND


class GroupOwner:
    """Sends group requests as an owner and collects the boards' responses
    (self.responses: dicts of parse() with src, port, mcast, flags)."""

    def __init__(self, lk, mac=b"\x02\x00\x00\x00\x00\x21", identity=OWNER_ID, on_event=None):
        self.link = lk
        self.mac = bytes(mac)
        self.identity = identity
        self.on_event = on_event
        self.responses = queue.Queue()
        self._next = None

    def attach(self):
        self._next = self.link.on_message

        def on_message(m):
            if is_group(m):
                self.handle(m)
            elif self._next:
                self._next(m)
            else:
                self.link.messages.put(m)
        self.link.on_message = on_message
        return self

    def handle(self, m):
        r = parse(m.payload)
        r.update(src=m.src, port=m.port, mcast=m.mcast, flags=m.flags, cls=m.cls)
        self.responses.put(r)
        if self.on_event:
            self.on_event("grp_rx", r)

    def _send(self, dest, p, cls):
        """Unicast: reliable to port 5588; to the group: once, unreliable."""
        if dest == link.MCAST_GROUP:
            d = self.link.build(cls, link.F_CTRL | link.F_MCAST, p)
            self.link.send_raw(link.MCAST_GROUP, d, port=link.MCAST_PORT)
            return None
        return self.link.send(dest, p, cls=cls, port=link.UNICAST_PORT, flags=link.F_CTRL)

    def request(self, op, dest, group_id, to_id, to_mac, to_ip, unicast=True, from_ip=None,
                from_id=None, from_mac=None):
        """A request as this owner (from_* name another owner)."""
        p = payload(op, group_id, to_id, to_mac, to_ip,
                    self.identity if from_id is None else from_id,
                    self.mac if from_mac is None else from_mac,
                    from_ip or self.link.local_ip, 1 if unicast else 0)
        return self._send(dest, p, CLASS_REQ)

    def discover(self, dest=link.MCAST_GROUP, group_id=0, to_id=0, to_mac=bytes(6), to_ip="0.0.0.0",
                 unicast=False, **kw):
        return self.request(OP_DISCOVER, dest, group_id, to_id, to_mac, to_ip, unicast, **kw)

    def addressed(self, op, board_ip, board_mac, group_id, unicast=True, **kw):
        """join / leave / 0x41 / 0x42 / 0x82 to one board, sent to its address."""
        return self.request(op, board_ip, group_id, GATEWAY_ID, board_mac, board_ip, unicast, **kw)

    def respond(self, board_ip, op, group_id, board_mac, result=0, mcast=False):
        """A response addressed to a board (as if from another board)."""
        p = payload(op, group_id, GATEWAY_ID, board_mac, board_ip, self.identity, self.mac,
                    self.link.local_ip, result)
        return self._send(link.MCAST_GROUP if mcast else board_ip, p, CLASS_RSP)
