"""Network and media parameter commands: the DSP keeps the Ethernet and
IP/UDP header bytes it was given (device and per channel), its IP
service word and address list, payload type maps, named events and
echo-canceller resets, so tests can read them back with "state".

Header bytes are kept as hex text of command bytes 8 on (the words after
word 0, little-endian), exactly as the board sent them.

dspsim calls register(handles) once at start-up.
"""

import struct


def _bytes(cmd, start=1):
    """Command bytes from word `start` on (word 1 = byte 8)."""
    raw = b"".join(struct.pack("<H", w & 0xFFFF) for w in cmd.words[start:])
    return raw[:max(0, cmd.length - 6 - 2 * start)]


def _chan(m, chan):
    return m.channels.get(chan)


def register(handles):
    @handles(6, 0x0100)
    def device_eth(m, cmd, chan):
        m.device["eth"] = _bytes(cmd).hex()
        return 0, []

    @handles(2, 0x9010)
    def channel_eth(m, cmd, chan):
        ch = _chan(m, chan)
        if ch is not None:
            ch["eth"] = _bytes(cmd).hex()
        return 0, []

    @handles(2, 0x9000)
    def channel_ip(m, cmd, chan):
        ch = _chan(m, chan)
        if ch is not None:
            ch["iphdr"] = _bytes(cmd).hex()
        return 0, []

    @handles(6, 0x0302)
    def ip_service(m, cmd, chan):
        m.device["ipservice"] = cmd.word(1)
        return 0, []

    @handles(6, 0x010F)
    def ip_list(m, cmd, chan):
        raw = _bytes(cmd)
        m.device["iplist"] = [list(raw[i:i + 4]) for i in range(0, len(raw) - 3, 4)]
        return 0, []

    @handles(6, 0x0105, 0x0304)
    def ip_protocols(m, cmd, chan):
        m.device["arp" if cmd.fcode == 0x0105 else "icmp"] = cmd.word(1)
        return 0, []

    @handles(2, 0x802B, 0x802D)
    def payload_type(m, cmd, chan):
        ch = _chan(m, chan)
        if ch is not None:
            key = "pt_tx" if cmd.fcode == 0x802B else "pt_rx"
            ch.setdefault(key, {})[str(cmd.word(1) >> 8)] = cmd.word(1) & 0xFF
        return 0, []

    @handles(2, 0x801E)
    def named_event(m, cmd, chan):
        ch = _chan(m, chan)
        if ch is not None:
            ch.setdefault("nte", []).append(cmd.words[1:])
        return 0, []

    @handles(2, 0x8006)
    def echo_cancel(m, cmd, chan):
        ch = _chan(m, chan)
        if ch is not None:
            ch["ec_resets"] = ch.get("ec_resets", 0) + 1
        return 0, []
