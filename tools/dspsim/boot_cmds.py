"""The DSP's boot loader (class 4): every boot-loader command carries function
code 0 and its command in the type byte; replies have type 0x14 and words
{0, 1} (step accepted; word 1 is also the checksum verdict, which the
"bootverdict" control sets). Words here are the command's parameters from
header word 3 on.

Memory reads (type 0x04: address high, low, byte count) return memory
bytes memory_byte(address), each 16-bit word most significant byte first
as the loader sends them. A program start (0x06) is followed by the
supervisor-ready message (channel 0xFFFF, class 3, type 0xD4, word 1
0xFFFF) carrying the sequence index the board expects next; the
"supready" control holds it back or spoils its word. Downloads (0x05) are
kept on the device: load address, byte count, data (hex).

dspsim calls register(handles) once at start-up; CONTROLS adds control
commands.
"""

import struct

MEMREAD, DOWNLOAD, PROGSTART, CHECKSUM = 0x04, 0x05, 0x06, 0x10
SUPERVISOR = 0xFFFF


def memory_byte(addr):
    return (addr ^ (addr >> 8) ^ (addr >> 16)) & 0xFF


def next_index(i):
    i = (i + 1) & 0xFF
    return i or 1


def supready(m, args):
    if not args or args[0] not in ("on", "off", "bad"):
        return {"ok": False, "error": "supready on|off|bad"}
    m.device["supready"] = args[0]
    return {"ok": True}


def bootverdict(m, args):
    try:
        m.device["bootverdict"] = int(args[0], 0) & 0xFFFF
    except (IndexError, ValueError):
        return {"ok": False, "error": "bootverdict <word>"}
    return {"ok": True}


CONTROLS = {"supready": supready, "bootverdict": bootverdict}


def register(handles):
    @handles(4, 0)
    def boot_loader(m, cmd, chan):
        boot = m.device.setdefault("boot", {"types": [], "downloads": []})
        boot["types"].append(cmd.type)
        if cmd.type == MEMREAD:
            addr, n = cmd.word(0) << 16 | cmd.word(1), cmd.word(2)
            data = bytes(memory_byte(addr + k) for k in range(n))
            if len(data) % 2:
                data += b"\0"
            return None, [int.from_bytes(data[k:k + 2], "big") for k in range(0, len(data), 2)]
        if cmd.type == DOWNLOAD:
            n = cmd.word(2)
            raw = b"".join(w.to_bytes(2, "big") for w in cmd.words[3:])[:n]
            boot["downloads"].append([cmd.word(0) << 16 | cmd.word(1), n, raw.hex()])
        if cmd.type == CHECKSUM:
            return None, [0, m.device.get("bootverdict", 1)]
        if cmd.type == PROGSTART and m.device.get("supready", "on") != "off":
            word = 0x1234 if m.device.get("supready") == "bad" else 0xFFFF
            m.__dict__.setdefault("followups", []).append(
                (SUPERVISOR, 3, 0, [0, word], {"type": 0xD4, "index": next_index(cmd.index)}))
        return 0, []
