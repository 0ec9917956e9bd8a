"""Record and play commands (class 2, 0x9400-0x9404) on a connection.

0x9400 word 1 low byte is the mode: 1 starts recording, after which the
DSP sends the recorded frames as SYNCDAT/SYNCEOF events (the "recframes"
control sets how many and their payload length; default 3 frames of 20
bytes); 2 starts playing, whose SYNCDAT/SYNCEOF commands are gathered into
frames kept on the channel ("played"), and with "speechecho on" each
finished frame is sent back as events (a conversion that changes nothing);
0 stops. Frame data travels from command byte 12 in the first piece of a
frame and from byte 8 in later ones; a frame is its 8-byte header (u16 at
byte 6: payload length) and the payload.

dspsim calls register(handles) once at start-up; CONTROLS adds control
commands.
"""

import struct

SYNCDAT, SYNCEOF = 0x9402, 0x9403
FIRST_PIECE, PIECE = 240, 244


def make_frame(n, payload_len):
    """Frame n of a recording: header (u16 at 6 = payload length), payload."""
    payload = bytes((n * 31 + k) & 0xFF for k in range(payload_len))
    return struct.pack("<HHHH", n, 0, 0, payload_len) + payload


def frame_events(frame):
    """(fcode, words) of the events that carry one frame."""
    out, pos, first = [], 0, True
    while True:
        cap = FIRST_PIECE if first else PIECE
        piece = frame[pos:pos + cap]
        pos += len(piece)
        last = pos >= len(frame)
        head = b"\0" * (6 if first else 2)     # word 0 (and words 1, 2 first)
        data = head + piece
        if len(data) % 2:
            data += b"\0"
        words = list(struct.unpack("<%dH" % (len(data) // 2), data))
        out.append((SYNCEOF if last else SYNCDAT, words))
        if last:
            return out
        first = False


def recframes(m, args):
    try:
        n, length = int(args[0], 0), int(args[1], 0)
    except (IndexError, ValueError):
        return {"ok": False, "error": "recframes <count> <payload length>"}
    m.device["recframes"] = (n, length)
    return {"ok": True}


def speechecho(m, args):
    if not args or args[0] not in ("on", "off"):
        return {"ok": False, "error": "speechecho on|off"}
    m.device["speechecho"] = args[0] == "on"
    return {"ok": True}


CONTROLS = {"recframes": recframes, "speechecho": speechecho}


def _follow(m, chan, events):
    for fcode, words in events:
        m.__dict__.setdefault("followups", []).append((chan, 2, fcode, words))


def register(handles):
    @handles(2, 0x9404)
    def record_setup(m, cmd, chan):
        ch = m.channels.get(chan)
        if ch is not None:
            ch["rec_setup"] = cmd.words[1:3]
        return 0, []

    @handles(2, 0x9400)
    def rec_play_control(m, cmd, chan):
        ch = m.channels.get(chan)
        if ch is None:
            return 0, []
        mode = cmd.word(1) & 0xFF
        ch.setdefault("recplay", []).append(cmd.words[1:3])
        ch["mode"] = mode
        if mode == 1:
            n, length = m.device.get("recframes", (3, 20))
            for k in range(n):
                _follow(m, chan, frame_events(make_frame(k, length)))
        elif mode == 2:
            ch["played"], ch["partial"] = [], ""   # hex: the state is read as JSON
        return 0, []

    @handles(2, SYNCDAT, SYNCEOF)
    def speech(m, cmd, chan):
        ch = m.channels.get(chan)
        if ch is None or ch.get("mode") != 2:
            return 0, []
        raw = struct.pack("<%dH" % len(cmd.words), *cmd.words)
        first = not ch["partial"]
        data = raw[6 if first else 2:cmd.length - 6]
        ch["partial"] += data.hex()
        if cmd.fcode == SYNCEOF:
            frame = bytes.fromhex(ch["partial"])
            ch["partial"] = ""
            ch["played"].append(frame.hex())
            if m.device.get("speechecho"):
                _follow(m, chan, frame_events(frame))
        return 0, []
