"""Voice and T.38 statistics queries and the alert request.

A statistics query is a class-1 command with function code 0 whose type
names it: 0x0E voice, 0x0F T.38. The reply's bytes from 8 on are the
counters. They advance in a known way: the n-th query of a channel (n
counted from 1 since the channel was made or the "statreset" control)
answers, for the voice query, the 32-bit word w (w = 2..44 of the reply)
as n * (w + 1), and for the T.38 query each 32-bit field at byte offset o
as n * o and each 16-bit field as n * o modulo 2^16. So a caller's delta
between two queries of one channel is w + 1 (or o) per query.

The alert request (class 6, function code 0x0409, the alert code in data
word 1) is answered and followed by the DSP's alert indication (type
0x75) carrying that code, as the DSP raises one.

Controls: "statreset [channel]" restarts the counting; "statcount" shows
the queries per channel.

dspsim calls register(handles) once at start-up; CONTROLS adds control
commands.
"""

import struct

VOICE, T38 = 0x0E, 0x0F
ALERT_TYPE = 0x75

# T.38 reply fields: byte offset -> size.
T38_FIELDS = {0x0E: 4, 0x12: 2, 0x14: 2, 0x16: 2, 0x18: 4, 0x1C: 4, 0x24: 4, 0x28: 4,
              0x2C: 4, 0x30: 4, 0x34: 4, 0x38: 4, 0x3C: 4, 0x40: 4, 0x44: 2, 0x46: 2,
              0x48: 2, 0x4A: 2, 0x4C: 2, 0x4E: 4, 0x52: 4, 0x56: 4, 0x5A: 2}
T38_LEN = 92


def voice_words(n):
    """Halfwords of the reply from byte 8 on: 32-bit words 2..44."""
    out = []
    for w in range(2, 45):
        v = (n * (w + 1)) & 0xFFFFFFFF
        out += [v & 0xFFFF, v >> 16]
    return out


def t38_words(n):
    b = bytearray(T38_LEN)
    for off, size in T38_FIELDS.items():
        v = n * off
        if size == 4:
            struct.pack_into("<I", b, off, v & 0xFFFFFFFF)
        else:
            struct.pack_into("<H", b, off, v & 0xFFFF)
    return list(struct.unpack("<%dH" % ((T38_LEN - 8) // 2), bytes(b[8:])))


def _counts(m):
    return m.__dict__.setdefault("stat_queries", {})


def statreset(m, args):
    c = _counts(m)
    if args:
        chan = int(args[0], 0)
        for key in [k for k in c if k[0] == chan]:
            del c[key]
    else:
        c.clear()
    return {"ok": True}


def statcount(m, args):
    return {"ok": True, "queries": {"%d/%s" % (k[0], "voice" if k[1] == VOICE else "t38"): v
                                    for k, v in _counts(m).items()}}


CONTROLS = {"statreset": statreset, "statcount": statcount}


def register(handles):
    @handles(1, 0)
    def statistics(m, cmd, chan):
        if cmd.type not in (VOICE, T38):
            return None, [0] * 16
        key = (chan, cmd.type)
        c = _counts(m)
        n = c.get(key, 0) + 1
        c[key] = n
        return None, voice_words(n) if cmd.type == VOICE else t38_words(n)

    @handles(6, 0x0409)
    def alert_request(m, cmd, chan):
        code = cmd.word(1) & 0xFFFF
        m.__dict__.setdefault("followups", []).append(
            (chan, 6, 0x0100, [0, code], {"type": ALERT_TYPE}))
        return 0, []

