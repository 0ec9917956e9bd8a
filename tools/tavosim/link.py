"""Call-server side of the KEMA link transport (the datagram layer under CSLNK).

Written from the protocol description alone, apart from the board's code:
every datagram is a 14-byte header (version, node type, class, flags,
payload length, sequence, ack sequence, checksum, authentication code; u16
fields big-endian) and a payload.  Reliable datagrams (flag 0x04) are
acknowledged (class 0x12, flag 0x01) or refused (flag 0x02); the sender
resends byte-identical copies 300/170/190/210 ms apart, one at a time per
destination.  The authentication code is the ISO 8731-2 Message
Authenticator Algorithm scaled to 16-bit words, keyed by a pair derived
from the header and an IPv4 address.

Library use:

    link = Link("10.20.0.1")            # binds 10.20.0.1:5588 and 239.20.19.50:6254
    link.start()
    link.send("10.20.0.2", payload)     # reliable, queued per board
    msg = link.recv(timeout=1.0)        # Message(src, port, payload, ...)
    link.close()

Later layers (registration, polls) sit on send()/recv() and never touch
the header.
"""

import collections
import os
import queue
import random
import select
import socket
import struct
import threading
import time

VERSION = 18
NODE_TAVO = 0x21
HDR_LEN = 14
MAX_DATAGRAM = 1020
UNICAST_PORT = 5588
MCAST_PORT = 6254
MCAST_GROUP = "239.20.19.50"

F_ACK = 0x01
F_NAK = 0x02
F_RELIABLE = 0x04
F_MCAST = 0x08
F_ECHO = 0x10
F_ECHO_REPLY = 0x20
F_CTRL = 0x40
F_AUTH_HDR = 0x80

CLASS_ACK = 0x12
CLASS_TAVO = 0x21
CLASS_GW = 0x22

RETX_GAPS_MS = (300, 170, 190, 210)
RETX_GIVEUP_MS = 230
DUP_AGE_S = 3.0


class AuthParams:
    """Constants both ends share: masks, moduli and three fixed key addresses."""

    def __init__(self, or1=0x0801, or2=0x4021, and1=0x7FDF, and2=0xFBFF,
                 mod1=0xFFFF, mod2=0xFFFE,
                 key1="172.31.255.1", key3="172.31.255.3", key4="172.31.255.4"):
        self.or1, self.or2, self.and1, self.and2 = or1, or2, and1, and2
        self.mod1, self.mod2 = mod1, mod2
        self.key1, self.key3, self.key4 = key1, key3, key4

    @classmethod
    def parse(cls, const_text=None, keys_text=None):
        """From the board's setting texts: "or1,or2,and1,and2,mod1,mod2" in
        hexadecimal and "key1,key3,key4" dotted; None keeps the default."""
        p = cls()
        if const_text:
            v = [int(x, 16) for x in const_text.split(",")]
            if len(v) != 6 or any(x > 0xFFFF for x in v) or v[4] < 2 or v[5] < 2:
                raise ValueError("six 16-bit hexadecimal values, moduli of 2 or more")
            p.or1, p.or2, p.and1, p.and2, p.mod1, p.mod2 = v
        if keys_text:
            k = keys_text.split(",")
            if len(k) != 3:
                raise ValueError("three dotted IPv4 addresses")
            for a in k:
                socket.inet_aton(a)
            p.key1, p.key3, p.key4 = k
        return p


class Maa:
    """Message Authenticator Algorithm for a word width of `bits`."""

    def __init__(self, bits, or1, or2, and1, and2, mod1, mod2):
        self.bits = bits
        self.mask = (1 << bits) - 1
        self.or1, self.or2, self.and1, self.and2 = or1, or2, and1, and2
        self.mod1, self.mod2 = mod1, mod2

    def mul1(self, a, b):
        return (a * b) % self.mod1

    def mul2(self, a, b):
        return (a * b) % self.mod2

    def cyc(self, v):
        return ((v << 1) | (v >> (self.bits - 1))) & self.mask

    def byt(self, x, y):
        n = self.bits // 8
        raw = list(x.to_bytes(n, "big") + y.to_bytes(n, "big"))
        p = 0
        for i, b in enumerate(raw):
            p <<= 1
            if b == 0:
                p += 1
                raw[i] = p & 0xFF
            elif b == 255:
                p += 1
                raw[i] = (255 - p) & 0xFF
        return (int.from_bytes(bytes(raw[:n]), "big"), int.from_bytes(bytes(raw[n:]), "big"), p)

    def prelude_from(self, j, k, p):
        q = ((1 + p) * (1 + p)) & self.mask
        out = []
        for mul in (self.mul1, self.mul2):
            j2 = mul(j, j)
            j4 = mul(j2, j2)
            j6 = mul(j2, j4)
            j8 = mul(j2, j6)
            k2 = mul(k, k)
            k4 = mul(k2, k2)
            k5 = mul(k, k4)
            k7 = mul(k2, k5)
            k9 = mul(k2, k7)
            out.append((j4, j6, j8, k5, k7, k9))
        a, b = out
        h4, h6, h8 = a[0] ^ b[0], a[1] ^ b[1], a[2] ^ b[2]
        h0, h7, h9 = a[3] ^ b[3], a[4] ^ b[4], a[5] ^ b[5]
        h5 = self.mul2(h0, q)
        x, y, _ = self.byt(h4, h5)
        v, w, _ = self.byt(h6, h7)
        s, t, _ = self.byt(h8, h9)
        return [x, y, v, w, s, t]

    def prelude(self, j, k):
        j, k, p = self.byt(j, k)
        return self.prelude_from(j, k, p)

    def step(self, st, m):
        x, y, v, w = st[0], st[1], st[2], st[3]
        v = self.cyc(v)
        e = v ^ w
        x ^= m
        y ^= m
        f = (((e + y) & self.mask) | self.or1) & self.and1
        g = (((e + x) & self.mask) | self.or2) & self.and2
        st[0], st[1], st[2] = self.mul1(x, f), self.mul2(y, g), v

    def mac(self, j, k, words):
        st = self.prelude(j, k)
        for m in words:
            self.step(st, m)
        s, t = st[4], st[5]
        self.step(st, s)
        self.step(st, t)
        return st[0] ^ st[1]


ISO_MAA = Maa(32, 0x02040801, 0x00804021, 0xBFEF7FDF, 0x7DFEFBFF, 0xFFFFFFFF, 0xFFFFFFFE)


def checksum(dgram):
    """The header's checksum field value (as a number) of a whole datagram."""
    n = HDR_LEN + struct.unpack_from(">H", dgram, 4)[0]
    total = dgram[n - 1] if n & 1 else 0
    for w in range(n // 2):
        if w not in (5, 6):
            total += (dgram[2 * w] << 8) | dgram[2 * w + 1]
    s = (total >> 16) + (total & 0xFFFF)
    return (~(s + (s >> 16))) & 0xFFFF


def auth_code(dgram, key_ip, params, whole=True):
    """The authentication code (as a number); key_ip is dotted text."""
    ver, node, cls, flags, length, seq, ack, csum = struct.unpack_from(">BBBBHHHH", dgram, 0)
    n = HDR_LEN + length
    if not whole and length >= 10:
        n = HDR_LEN + 9
    k = socket.inet_aton(key_ip)
    j = ((((k[0] ^ k[3]) << 8) | ver | cls) ^ (length & seq) ^ csum) & 0xFFFF
    kk = ((((k[1] ^ k[2]) << 8) | node | flags) ^ (length & ack) ^ csum) & 0xFFFF
    words = []
    if n & 1:
        words.append(dgram[n - 1])
    for w in range(n // 2 - 1, 6, -1):
        words.append((dgram[2 * w] << 8) | dgram[2 * w + 1])
    for w in range(5, -1, -1):
        words.append((dgram[2 * w] << 8) | dgram[2 * w + 1])
    maa = Maa(16, params.or1, params.or2, params.and1, params.and2, params.mod1, params.mod2)
    return maa.mac(j, kk, words)


def tlv_find(buf, typ, want_len=None):
    """Value bytes of the first {type, length, value} element of that type that
    lies wholly inside buf, or None."""
    off = 0
    while off < len(buf):
        if buf[off] == typ:
            if off + 2 > len(buf):
                return None
            ln = buf[off + 1]
            if off + 2 + ln > len(buf) or (want_len is not None and ln != want_len):
                return None
            return bytes(buf[off + 2:off + 2 + ln])
        if len(buf) - off < 3:
            return None
        off += 2 + buf[off + 1]
    return None


def build(cls, flags, seq, payload=b"", ack_seq=0xFFFF, key_ip="0.0.0.0", params=None,
          node=NODE_TAVO, version=VERSION):
    params = params or AuthParams()
    d = bytearray(struct.pack(">BBBBHHHHH", version, node, cls, flags, len(payload), seq, ack_seq, 0, 0))
    d += payload
    struct.pack_into(">H", d, 10, checksum(d))
    struct.pack_into(">H", d, 12, auth_code(d, key_ip, params, whole=not (flags & F_AUTH_HDR)))
    return bytes(d)


def rx_key(d, src_ip, params):
    """Key the sender used: fixed keys for class 3/4 and 0x80 acks, the own-address
    element of a firewall-detect datagram, else the source address."""
    cls, flags = d[2] >> 4, d[3]
    if cls == 3:
        return params.key3
    if cls == 4:
        return params.key4
    if cls == 1 and flags & (F_ACK | F_NAK) and flags & F_AUTH_HDR:
        return params.key1
    pl = d[HDR_LEN:]
    if cls == 5 and flags & F_CTRL and len(pl) > 2 and pl[0] == 1:
        v = tlv_find(pl[2:], 1, 8)
        if v is not None:
            return socket.inet_ntoa(v[4:8])
    return src_ip


def validate(d, src_ip, params):
    """None when valid, else the reason ("length", "checksum", "code")."""
    if len(d) < HDR_LEN or len(d) != HDR_LEN + struct.unpack_from(">H", d, 4)[0]:
        return "length"
    if struct.unpack_from(">H", d, 10)[0] != checksum(d):
        return "checksum"
    code = auth_code(d, rx_key(d, src_ip, params), params, whole=not (d[3] & F_AUTH_HDR))
    if struct.unpack_from(">H", d, 12)[0] != code:
        return "code"
    return None


Message = collections.namedtuple("Message", "src port payload cls flags seq version node mcast time")


class _Pending:
    def __init__(self, dest, port, dgram, seq):
        self.dest, self.port, self.dgram, self.seq = dest, port, dgram, seq
        self.sends = 0
        self.due = 0.0


class Link:
    """The link endpoint of a call server.

    drop_rx / drop_tx: probability of discarding a received / sent datagram
    (a loss simulator). ack: False withholds acknowledgements. Events (sends,
    resends, acks, NAKs, give-ups, drops) are appended to self.events as
    (monotonic time, kind, dict) when record_events is set.
    """

    def __init__(self, local_ip, port=UNICAST_PORT, mcast=True, params=None, drop_rx=0.0,
                 drop_tx=0.0, seed=None, record_events=True, on_message=None, on_event=None):
        self.local_ip = local_ip
        self.port = port
        self.params = params or AuthParams()
        self.drop_rx, self.drop_tx = drop_rx, drop_tx
        self.rand = random.Random(seed)
        self.ack = True
        self.record_events = record_events
        self.on_message = on_message
        self.on_event = on_event
        self.events = []
        self.stats = collections.Counter()
        self.messages = queue.Queue()
        self._seq = 0
        self._lock = threading.RLock()
        self._pending = {}          # dest -> deque of _Pending (head in flight)
        self._dup = {}              # (src, port) -> (seq, checksum, time)
        self._stop = threading.Event()
        self._thread = None
        # Written to wake the receive loop when a timer is armed or the link closes.
        self._wake_r, self._wake_w = os.pipe()
        os.set_blocking(self._wake_r, False)
        os.set_blocking(self._wake_w, False)
        self.uc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.uc.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.uc.bind((local_ip, port))
        self.uc.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(local_ip))
        self.uc.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        self.mc = None
        if mcast:
            self.mc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.mc.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.mc.bind(("0.0.0.0", MCAST_PORT))
            mreq = socket.inet_aton(MCAST_GROUP) + socket.inet_aton(local_ip)
            self.mc.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
            self.mc.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)

    # ---- life cycle ----
    def start(self):
        self._thread = threading.Thread(target=self._run, name="tavosim-link", daemon=True)
        self._thread.start()
        return self

    def close(self):
        self._stop.set()
        self._wake()
        if self._thread:
            self._thread.join()
        self.uc.close()
        if self.mc:
            self.mc.close()
        os.close(self._wake_r)
        os.close(self._wake_w)

    def _wake(self):
        try:
            os.write(self._wake_w, b"w")
        except (BlockingIOError, OSError):
            pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    # ---- sending ----
    def _next_seq(self):
        self._seq = (self._seq + 1) & 0xFFFF
        if self._seq == 0xFFFF:
            self._seq = 0
        return self._seq

    def _event(self, kind, **kw):
        self.stats[kind] += 1
        if self.record_events:
            self.events.append((time.monotonic(), kind, kw))
        if self.on_event:
            self.on_event(kind, kw)

    def _out(self, dgram, dest, port, sock=None):
        if self.drop_tx and self.rand.random() < self.drop_tx:
            self._event("drop_tx", dest=dest, seq=struct.unpack_from(">H", dgram, 6)[0])
            return
        try:
            (sock or self.uc).sendto(dgram, (dest, port))
        except OSError as e:
            self._event("send_error", dest=dest, error=str(e))

    def send(self, dest, payload, reliable=True, cls=CLASS_TAVO, port=UNICAST_PORT, flags=0):
        """Sends a payload to a board; reliable ones wait their turn per board.
        Returns the datagram's sequence."""
        with self._lock:
            seq = self._next_seq()
            f = flags | (F_RELIABLE if reliable else 0)
            d = build(cls, f, seq, payload, key_ip=self.local_ip, params=self.params)
            if not reliable:
                self._out(d, dest, port)
                self._event("sent", dest=dest, seq=seq, reliable=False)
                return seq
            q = self._pending.setdefault(dest, collections.deque())
            q.append(_Pending(dest, port, d, seq))
            if len(q) == 1:
                self._transmit(q[0])
            return seq

    def send_mcast(self, payload, cls=CLASS_TAVO):
        """One multicast datagram to the group (not reliable)."""
        with self._lock:
            seq = self._next_seq()
            d = build(cls, F_MCAST, seq, payload, key_ip=self.local_ip, params=self.params)
            self._out(d, MCAST_GROUP, MCAST_PORT)
            self._event("sent", dest=MCAST_GROUP, seq=seq, reliable=False)
            return seq

    def send_raw(self, dest, dgram, port=UNICAST_PORT):
        """A datagram as given (tests of the board's validation)."""
        self.uc.sendto(dgram, (dest, port))

    def build(self, cls, flags, payload=b"", key_ip=None, **kw):
        with self._lock:
            return build(cls, flags, self._next_seq(), payload, key_ip=key_ip or self.local_ip,
                         params=self.params, **kw)

    def _transmit(self, p):
        p.sends += 1
        gaps = RETX_GAPS_MS + (RETX_GIVEUP_MS,)
        p.due = time.monotonic() + gaps[min(p.sends, len(gaps)) - 1] / 1000.0
        self._out(p.dgram, p.dest, p.port)
        self._event("sent" if p.sends == 1 else "resent", dest=p.dest, seq=p.seq, n=p.sends)
        if threading.current_thread() is not self._thread:
            self._wake()

    def _release(self, dest):
        q = self._pending.get(dest)
        q.popleft()
        if q:
            self._transmit(q[0])

    def _timers(self):
        now = time.monotonic()
        with self._lock:
            for dest, q in list(self._pending.items()):
                if not q or q[0].due > now:
                    continue
                p = q[0]
                if p.sends > len(RETX_GAPS_MS):
                    self._event("gave_up", dest=dest, seq=p.seq, payload=p.dgram[HDR_LEN:])
                    self._release(dest)
                else:
                    self._transmit(p)

    def _next_due(self):
        """Seconds until the earliest resend or give-up is due, or None."""
        with self._lock:
            dues = [q[0].due for q in self._pending.values() if q]
        return max(0.0, min(dues) - time.monotonic()) if dues else None

    def idle(self, dest=None):
        """True when nothing waits for an acknowledgement (to dest)."""
        with self._lock:
            if dest is not None:
                return not self._pending.get(dest)
            return not any(self._pending.values())

    # ---- receiving ----
    def recv(self, timeout=None):
        """Next delivered message, or None after timeout seconds."""
        try:
            return self.messages.get(timeout=timeout)
        except queue.Empty:
            return None

    def _answer(self, d, src, port, sock, valid):
        flags = F_ACK if valid else F_NAK
        key = self.local_ip
        if d[3] & F_AUTH_HDR:
            flags |= F_AUTH_HDR
            key = self.params.key1
        with self._lock:
            a = build(CLASS_ACK, flags, self._next_seq(), b"", ack_seq=struct.unpack_from(">H", d, 6)[0],
                      key_ip=key, params=self.params)
        self._out(a, src, port, sock)

    def _handle(self, d, src, port, sock, mcast):
        now = time.monotonic()
        if self.drop_rx and self.rand.random() < self.drop_rx:
            self._event("drop_rx", src=src, seq=struct.unpack_from(">H", d, 6)[0] if len(d) >= 8 else -1)
            return
        reason = validate(d, src, self.params)
        reliable = len(d) >= 4 and d[3] & F_RELIABLE
        if reason:
            self._event("invalid", src=src, reason=reason)
            if reliable:
                self._answer(d, src, port, sock, False)
            return
        ver, node, cls, flags, length, seq, ack_seq, csum = struct.unpack_from(">BBBBHHHH", d, 0)
        if cls == CLASS_ACK:
            with self._lock:
                q = self._pending.get(src)
                if q and q[0].seq == ack_seq:
                    if flags & F_ACK:
                        self._event("acked", src=src, seq=ack_seq, n=q[0].sends)
                        self._release(src)
                    elif flags & F_NAK:
                        self._event("nak", src=src, seq=ack_seq)
                        if q[0].sends <= len(RETX_GAPS_MS):
                            self._transmit(q[0])
                else:
                    self._event("stray_ack", src=src, seq=ack_seq, nak=bool(flags & F_NAK),
                                flags=flags)
            return
        if reliable:
            if not self.ack:
                self._event("ack_withheld", src=src, seq=seq)
            else:
                self._answer(d, src, port, sock, True)
            rec = self._dup.get((src, port))
            self._dup[(src, port)] = (seq, csum, now)
            if rec and rec[0] == seq and rec[1] == csum and now - rec[2] < DUP_AGE_S:
                self._event("duplicate", src=src, seq=seq)
                return
        msg = Message(src, port, bytes(d[HDR_LEN:]), cls, flags, seq, ver, node, mcast, now)
        self._event("rx", src=src, seq=seq, cls=cls, flags=flags, n=length)
        if self.on_message:
            self.on_message(msg)
        else:
            self.messages.put(msg)

    def _run(self):
        socks = [s for s in (self.uc, self.mc) if s]
        while not self._stop.is_set():
            # Sleep until input, a wake-up or the next timer; nothing polls.
            r, _, _ = select.select(socks + [self._wake_r], [], [], self._next_due())
            if self._wake_r in r:
                try:
                    while os.read(self._wake_r, 64):
                        pass
                except BlockingIOError:
                    pass
                r.remove(self._wake_r)
            for s in r:
                try:
                    d, (src, port) = s.recvfrom(2048)
                except OSError:
                    continue
                if len(d) < HDR_LEN or len(d) > MAX_DATAGRAM:
                    self._event("invalid", src=src, reason="size")
                    continue
                self._handle(d, src, port, s, s is self.mc)
            self._timers()
