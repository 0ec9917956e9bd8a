"""DSP command frames as the DSPE driver carries them, and the stand-in's
datagrams around them.

Written from the wire description only; shares nothing with the library.

Datagram (little-endian): u32 tag; tag 1 = frame: 24-byte address, u32
command count, u32 vector count, then per vector u32 length + bytes;
tag 2 = target registration: 16-byte option value.

Address: u16 family, u16 protocol (network order), u32 interface index,
6-byte destination MAC, 6-byte source MAC, u16 kind, u16 channel.

Command: u8 index, u8 length (host layout: 6-byte header + words), u8 class,
u8 type, u16 function code, u16 word count, words (u16 each).
"""

import struct

TAG_FRAME = 1
TAG_TARGET = 2
ADDR_LEN = 24
VEC_LEN = 1508
MAX_CMDS = 11

_ADDR = struct.Struct("<HHI6s6sHH")
_CMD = struct.Struct("<BBBBHH")


def mac_str(b):
    return ":".join("%02X" % x for x in b)


def mac_bytes(s):
    return bytes(int(x, 16) for x in s.split(":"))


class Addr:
    def __init__(self, family=27, proto=0x9B88, ifindex=0, dst=b"\0" * 6,
                 src=b"\0" * 6, kind=1, channel=0):
        self.family, self.proto, self.ifindex = family, proto, ifindex
        self.dst, self.src, self.kind, self.channel = dst, src, kind, channel

    def pack(self):
        return _ADDR.pack(self.family, self.proto, self.ifindex, self.dst,
                          self.src, self.kind, self.channel)

    @classmethod
    def unpack(cls, b):
        f, p, i, d, s, k, c = _ADDR.unpack(b[:ADDR_LEN])
        return cls(f, p, i, d, s, k, c)

    def to_json(self):
        return {"ifindex": self.ifindex, "dst": mac_str(self.dst),
                "src": mac_str(self.src), "kind": self.kind,
                "channel": self.channel}


class Cmd:
    """One command. `words` are all parameter words (word 0 first)."""

    def __init__(self, index=0, length=None, cls=0, type_=0, fcode=0,
                 words=(), count=None, raw=None):
        self.index, self.cls, self.type, self.fcode = index, cls, type_, fcode
        self.words = list(words)
        self.length = 6 + 2 * len(self.words) if length is None else length
        self.count = len(self.words) if count is None else count
        self.raw = raw  # exact vector bytes, overrides everything

    def pack(self):
        if self.raw is not None:
            return bytes(self.raw)
        body = _CMD.pack(self.index & 0xFF, self.length & 0xFF, self.cls & 0xFF,
                         self.type & 0xFF, self.fcode & 0xFFFF, self.count & 0xFFFF)
        return body + b"".join(struct.pack("<H", w & 0xFFFF) for w in self.words)

    @classmethod
    def unpack(cls, b):
        if len(b) < _CMD.size:
            return None
        idx, ln, c, t, f, n = _CMD.unpack(b[:_CMD.size])
        room = (len(b) - _CMD.size) // 2
        words = list(struct.unpack("<%dH" % min(n, room),
                                   b[_CMD.size:_CMD.size + 2 * min(n, room)]))
        return cls(idx, ln, c, t, f, words, n)

    def word(self, n):
        return self.words[n] if n < len(self.words) else 0

    def to_json(self):
        return {"index": self.index, "length": self.length, "class": self.cls,
                "type": self.type, "fcode": self.fcode, "count": self.count,
                "words": self.words}


def pack_frame(addr, cmds, count=None, pad=False):
    """A frame datagram; `count` overrides the reported command count."""
    vecs = []
    for c in cmds:
        v = c.pack()
        if pad and len(v) < VEC_LEN:
            v += b"\0" * (VEC_LEN - len(v))
        vecs.append(v)
    out = [struct.pack("<I", TAG_FRAME), addr.pack(),
           struct.pack("<II", len(cmds) if count is None else count, len(vecs))]
    for v in vecs:
        out.append(struct.pack("<I", len(v)))
        out.append(v)
    return b"".join(out)


def unpack_datagram(b):
    """(tag, payload): tag 1 -> (Addr, count, [vector bytes]); tag 2 ->
    option bytes. Raises ValueError on a malformed datagram."""
    if len(b) < 4:
        raise ValueError("short datagram")
    tag = struct.unpack_from("<I", b)[0]
    if tag == TAG_TARGET:
        if len(b) != 4 + 16:
            raise ValueError("bad target option")
        return tag, b[4:]
    if tag != TAG_FRAME or len(b) < 4 + ADDR_LEN + 8:
        raise ValueError("bad frame")
    addr = Addr.unpack(b[4:4 + ADDR_LEN])
    count, nvec = struct.unpack_from("<II", b, 4 + ADDR_LEN)
    off = 4 + ADDR_LEN + 8
    vecs = []
    for _ in range(nvec):
        if off + 4 > len(b):
            raise ValueError("truncated vector")
        n = struct.unpack_from("<I", b, off)[0]
        off += 4
        if off + n > len(b):
            raise ValueError("truncated vector")
        vecs.append(b[off:off + n])
        off += n
    return tag, (addr, count, vecs)


def unpack_target(b):
    mac, ifindex, flag = struct.unpack("<6s2xIB3x", b)
    return {"mac": mac_str(mac), "ifindex": ifindex, "flag": flag}


def text_words(text):
    """Packs text (bytes) into little-endian u16 words, zero padded."""
    if len(text) % 2:
        text += b"\0"
    return list(struct.unpack("<%dH" % (len(text) // 2), text))
