"""Recording of the caller-ID commands as they arrive: the tone command
(0x8009, alerting signal or DTMF digit), the FSK parameters (0x803A), the
FSK message (0x8039) and the stop (0x803C), each with its channel, its
words, the bytes from offset 6 on and its arrival time. The "cidlog"
control lists them with "ms" and "tick" (10 ms) counted from the first
one; "cidclear" empties the record.

The commands keep their own handlers: wrap(HANDLERS) is called once after
every command module has registered, and puts a recorder in front.
"""

import struct
import time

FCODES = (0x8009, 0x803A, 0x8039, 0x803C)
TICK_MS = 10.0


# Handlers and controls both run under the simulator's lock.
def _record(m):
    return m.__dict__.setdefault("cid_record", [])


def _note(m, cmd, chan):
    _record(m).append({"t": time.monotonic(), "channel": chan, "fcode": cmd.fcode,
                       "length": cmd.length, "words": list(cmd.words),
                       "hex": b"".join(struct.pack("<H", w & 0xFFFF) for w in cmd.words).hex()})


def cidlog(m, args):
    rec = list(_record(m))
    t0 = rec[0]["t"] if rec else 0.0
    out = []
    for e in rec:
        ms = (e["t"] - t0) * 1000.0
        out.append(dict({k: v for k, v in e.items() if k != "t"}, ms=round(ms, 1),
                        tick=int(round(ms / TICK_MS))))
    return {"ok": True, "cid": out}


def cidclear(m, args):
    _record(m).clear()
    return {"ok": True}


CONTROLS = {"cidlog": cidlog, "cidclear": cidclear}


def wrap(handlers):
    for f in FCODES:
        inner = handlers.get((2, f))

        def recorder(m, cmd, chan, inner=inner):
            _note(m, cmd, chan)
            return inner(m, cmd, chan) if inner else (0, [])
        handlers[(2, f)] = recorder
