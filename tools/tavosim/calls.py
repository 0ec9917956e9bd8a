"""Call control of the call server: dial tone, digits, ringing, connect and
release of voice between analog ports of the registered boards.

Written from the message descriptions alone, apart from the board's code.

Numbers: a port is dialled as its board number and its port as two digits;
board number n is the board whose IPv4 address ends in n + 1 (10.20.0.2 is
board 1, so "101" is port 1 of board 1).

The road of a call:
- off-hook (type 160) of an idle port: dial tone (type 68, tone type 1 on);
- digits (type 163, one byte: 1-9, 10 for 0, 11 *, 12 #): the first stops
  the dial tone; after three digits the callee is looked up; a free port
  rings (type 68, ring type 22 = pattern 0, whose cadence the nation's
  system parameters gave) and the caller hears ring-back (tone type 2);
  an unknown or busy number gives busy tone (tone type 3);
- off-hook of the ringing port: the ringing and the ring-back stop, and
  each port gets two connect-voice messages (type 66; receive, then
  transmit, leg 1) naming the other port's address and DSP RTP port (8002 +
  4 x port); both ports on one board make a local call (the peer address
  is the board's own);
- on-hook (type 161) of a connected port: both ports get disconnect-voice
  (type 67, both directions of leg 1) and close (type 65); the other port
  hears busy tone until it hangs up too; an on-hook while dialling or
  ringing ends the attempt (tones and ringing stop).

Protection (`security`: "plain", "srtp" or "esp"), for each new call:
- srtp: IPSEC_PARA 0x10, an SPI element, and SHARED_KEY = 24 random bytes
  enciphered with triple DES in CBC mode under the key-encryption key, IV
  its first 8 bytes; the board takes bytes 0-15 as master key and 8-21 as
  master salt. Each stream (A to B, B to A) has its own key.
- esp: IPSEC_PARA 0x01, SPI, ENCRYPTION_MODE 2 (triple DES) and
  SHARED_KEY = a 24-byte ESP key enciphered the same way; each stream has
  its own SPI and key, the sender's transmit SA and the receiver's
  receive SA share them; the SPI's low half is the receiver's DSP RTP port
  (the board finds a receive SA by it), the high half random.

Elements of type 66 (all big-endian): 02 IP_ADDR, 17 RTP_PORT, 19 GAIN,
1a RTP_PORT_IDX {leg, direction 1 receive / 2 transmit}, 1b RTP_CODEC_TYPE,
2c PACKETIZATION, 52 SSRC (receive: the peer's sending SSRC; transmit: the
port's own), 56 IPSEC_PARA, 53 SPI, 54 ENCRYPTION_MODE, 55 SHARED_KEY,
6e PIRA_ROOM_NUM, 01 MAC_ADDR. A port's sending SSRC is its call ID + 1.
"""

import os
import socket
import struct
import threading

T_CREATE = 64
T_CLOSE = 65
T_CONNECT = 66
T_DISCONNECT = 67
T_TONE_RING = 68
T_OFFHOOK = 160
T_ONHOOK = 161
T_FLASH = 162
T_DIGIT = 163

TONE_OFF = 0
TONE_DIAL = 1
TONE_RINGBACK = 2
TONE_BUSY = 3
RING_PATTERN0 = 22

RX, TX = 1, 2
DIGITS = {1: "1", 2: "2", 3: "3", 4: "4", 5: "5", 6: "6", 7: "7", 8: "8", 9: "9", 10: "0", 11: "*", 12: "#"}
KEK_DEFAULT = "QX-BOLMANTH-RIVEWAP-ZUN7"


def ie(code, value=b""):
    value = bytes(value)
    return bytes([code, len(value)]) + value


def dsp_port(port, leg=1):
    return 8002 + 4 * port + 2 * (leg - 1)


def wrap_key(kek, plain):
    """Triple DES CBC under the key-encryption key, IV its first 8 bytes."""
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
    except ImportError:                      # older releases
        from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
    if len(kek) != 24 or len(plain) % 8:
        raise ValueError("triple DES needs a 24-byte key and whole 8-byte blocks")
    enc = Cipher(TripleDES(kek), modes.CBC(kek[:8])).encryptor()
    return enc.update(plain) + enc.finalize()


class Port:
    def __init__(self, board, port):
        self.board, self.port = board, port
        self.state = "idle"        # idle, dialing, ringback, ringing, connected, busy
        self.digits = ""
        self.peer = None           # the other Port of the call
        self.call = None

    @property
    def key(self):
        return (self.board.ip, self.port)

    def __repr__(self):
        return "%s:%d" % (self.board.ip, self.port)


class Call:
    def __init__(self, caller, callee, security):
        self.caller, self.callee, self.security = caller, callee, security
        self.streams = {}          # (from Port key) -> {"spi", "key"} of the stream it sends


class CallControl:
    def __init__(self, cs, kek=KEK_DEFAULT, security="plain", codec=0, ptime=20, rand=os.urandom):
        self.cs = cs
        self.kek = kek.encode() if isinstance(kek, str) else bytes(kek)
        self.security = security
        self.codec = codec
        self.ptime = ptime
        self.rand = rand
        self.ports = {}
        self.calls = []
        self.lock = threading.RLock()

    # ---- lookup ----
    def port(self, board, p):
        with self.lock:
            k = (board.ip, p)
            if k not in self.ports:
                self.ports[k] = Port(board, p)
            return self.ports[k]

    def board_number(self, board):
        return int(board.ip.split(".")[-1]) - 1

    def find_number(self, number):
        """The Port dialled by a three-digit number, or None."""
        if len(number) != 3 or not number.isdigit():
            return None
        n, p = int(number[0]), int(number[1:])
        for b in list(self.cs.boards.values()):
            if self.board_number(b) == n and p < b.ports and b.status_at is not None:
                return self.port(b, p)
        return None

    def port_of(self, board, port_no):
        return self.port(board, port_no) if port_no < board.ports else None

    # ---- sending ----
    def send(self, prt, typ, body=b""):
        self.cs.send(prt.board.ip, typ, body, call_id=prt.board.call_ids[prt.port])

    def tone(self, prt, typ, on=True):
        self.send(prt, T_TONE_RING, ie(0x1C, bytes([typ, 1 if on else 0])))

    def ring(self, prt, on=True):
        self.send(prt, T_TONE_RING, ie(0x1C, bytes([RING_PATTERN0, 1 if on else 0])))

    def ssrc(self, prt):
        return (int.from_bytes(prt.board.call_ids[prt.port], "big") + 1) & 0xFFFFFFFF

    def connect_body(self, me, peer, direction, call, leg=1, room=None, peer_ip=None, peer_rtp=None):
        """Type 66 body for one direction of `me`'s leg towards `peer`."""
        ip = peer_ip or peer.board.ip
        body = ie(0x02, socket.inet_aton(ip))
        body += ie(0x17, struct.pack(">H", peer_rtp if peer_rtp is not None else dsp_port(peer.port)))
        body += ie(0x19, b"\x00")
        body += ie(0x1A, bytes([leg, direction]))
        body += ie(0x1B, bytes([self.codec]))
        body += ie(0x2C, bytes([self.ptime]))
        sender = me if direction == TX else peer
        body += ie(0x52, struct.pack(">I", self.ssrc(sender) if sender else 0xFFFFFFFF))
        if room is not None:
            body += ie(0x6E, room)
        if call and call.security != "plain" and ip != me.board.ip and sender and sender.key in call.streams:
            st = call.streams[sender.key]
            if call.security == "srtp":
                body += ie(0x56, b"\x10") + ie(0x53, struct.pack(">I", st["spi"]))
                body += ie(0x55, wrap_key(self.kek, st["key"]))
            else:
                body += ie(0x56, b"\x01") + ie(0x53, struct.pack(">I", st["spi"]))
                body += ie(0x54, b"\x02") + ie(0x55, wrap_key(self.kek, st["key"]))
        return body

    def connect(self, me, peer, call):
        for d in (RX, TX):
            self.send(me, T_CONNECT, self.connect_body(me, peer, d, call))

    def disconnect(self, prt, leg=1, room=None):
        for d in (RX, TX):
            body = ie(0x1A, bytes([leg, d]))
            if room is not None:
                body += ie(0x6E, room)
            self.send(prt, T_DISCONNECT, body)

    # ---- events from the boards ----
    def on_event(self, board, port_no, typ, body):
        prt = self.port_of(board, port_no)
        if prt is None:
            return
        with self.lock:
            if typ == T_OFFHOOK:
                self.off_hook(prt)
            elif typ == T_ONHOOK:
                self.on_hook(prt)
            elif typ == T_DIGIT and body:
                self.digit(prt, DIGITS.get(body[0], "?"))

    def off_hook(self, prt):
        if prt.state == "idle":
            prt.state, prt.digits = "dialing", ""
            self.tone(prt, TONE_DIAL)
        elif prt.state == "ringing":
            self.answer(prt)

    def digit(self, prt, d):
        if prt.state != "dialing":
            return
        if not prt.digits:
            self.tone(prt, TONE_DIAL, False)
        prt.digits += d
        if len(prt.digits) < 3:
            return
        callee = self.find_number(prt.digits)
        if callee is None or callee is prt or callee.state != "idle":
            prt.state = "busy"
            self.tone(prt, TONE_BUSY)
            return
        call = Call(prt, callee, self.security)
        for s, r in ((prt, callee), (callee, prt)):
            # A stream's key: 24 bytes (SRTP: key 0-15, salt 8-21; ESP: the triple DES key).
            # The board finds a receive SA by the SPI's low half as the receiving
            # RTP port, so the high half is random and the low half that port.
            high = int.from_bytes(self.rand(2), "big") | 0x0100
            call.streams[s.key] = {"spi": (high << 16) | dsp_port(r.port), "key": self.rand(24)}
        prt.state, callee.state = "ringback", "ringing"
        prt.peer, callee.peer = callee, prt
        prt.call = callee.call = call
        self.calls.append(call)
        self.ring(callee)
        self.tone(prt, TONE_RINGBACK)

    def answer(self, callee):
        caller = callee.peer
        self.ring(callee, False)
        self.tone(caller, TONE_RINGBACK, False)
        caller.state = callee.state = "connected"
        self.connect(caller, callee, callee.call)
        self.connect(callee, caller, callee.call)

    def on_hook(self, prt):
        peer, st = prt.peer, prt.state
        if st == "connected":
            self.disconnect(prt)
            self.send(prt, T_CLOSE)
            self.disconnect(peer)
            self.send(peer, T_CLOSE)
            peer.state = "busy"
            peer.peer = None
            self.tone(peer, TONE_BUSY)
        elif st == "ringback":
            self.tone(prt, TONE_RINGBACK, False)
            self.ring(peer, False)
            self.reset(peer)
        elif st == "ringing":
            self.ring(prt, False)
            self.tone(peer, TONE_RINGBACK, False)
            peer.state = "busy"
            self.tone(peer, TONE_BUSY)
        elif st == "dialing":
            self.tone(prt, TONE_DIAL, False)
        elif st == "busy":
            self.tone(prt, TONE_BUSY, False)
        if prt.call in self.calls and (peer is None or peer.state != "connected"):
            self.calls.remove(prt.call)
        self.reset(prt)

    @staticmethod
    def reset(prt):
        prt.state, prt.digits, prt.peer, prt.call = "idle", "", None, None

    # ---- operator ----
    def status(self):
        with self.lock:
            return {repr(p): {"state": p.state, "digits": p.digits, "peer": repr(p.peer) if p.peer else None}
                    for p in self.ports.values() if p.state != "idle"}

    def parse_port(self, text):
        """The Port of "<board ip>:<port>" of a registered board."""
        ip, _, p = text.partition(":")
        b = self.cs.boards.get(ip)
        if b is None or not p.isdigit() or int(p) >= b.ports:
            raise ValueError("no port %s" % text)
        return self.port(b, int(p))

    # ---- conference and paging, on the operator's order ----
    def conference(self, host, m1, m2):
        """A conference room hosted by `host` (room id = its call ID): leg 1
        joins m1, leg 2 joins m2; a member on another board gets an ordinary
        call to the host leg's DSP port, one on the host's board is added by
        the host's transmit connect to the own address."""
        with self.lock:
            room = host.board.call_ids[host.port]
            call = Call(host, m1, "plain")
            self.conf = (host, [m1, m2], room)
            for leg, m in ((1, m1), (2, m2)):
                local = m.board.ip == host.board.ip
                for d in ((TX,) if local else (RX, TX)):
                    self.send(host, T_CONNECT, self.connect_body(host, m, d, call, leg=leg, room=room))
                if not local:
                    for d in (RX, TX):
                        self.send(m, T_CONNECT, self.connect_body(m, host, d, call, peer_ip=host.board.ip,
                                                                  peer_rtp=dsp_port(host.port, leg)))
                m.state = host.state = "connected"

    def end_conference(self):
        with self.lock:
            host, members, room = getattr(self, "conf", (None, [], None))
            if host is None:
                return
            for leg, m in ((1, members[0]), (2, members[1])):
                self.disconnect(host, leg=leg, room=room)
                if m.board.ip != host.board.ip:
                    self.disconnect(m)
                    self.send(m, T_CLOSE)
                self.reset(m)
            self.send(host, T_CLOSE)
            self.reset(host)
            self.conf = None

    def paging(self, group, gport, ports):
        """Multicast paging: the first port sends to the group, the others receive."""
        socket.inet_aton(group)
        if not ports or not 0 < gport < 65536:
            raise ValueError("page <group> <port> <pager> <listener>...")
        with self.lock:
            self.page = (group, ports)
            for i, prt in enumerate(ports):
                d = TX if i == 0 else RX
                self.send(prt, T_CONNECT, self.connect_body(prt, None, d, None, peer_ip=group, peer_rtp=gport))
                prt.state = "connected"

    def end_paging(self):
        with self.lock:
            group, ports = getattr(self, "page", (None, []))
            for prt in ports:
                self.disconnect(prt)
                self.send(prt, T_CLOSE)
                self.reset(prt)
            self.page = None
