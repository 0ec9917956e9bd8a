"""Network management of the call server for tavosim: caller information
(type 161), statistics requests and reports (type 144), line control and
its status reply (type 145) and alerts (type 146), and a decoder of the
on-hook caller-ID FSK message.

Written from the message descriptions alone, apart from the board's code.
Every field of a report is decoded by the tables here.

Library use:

    body = nms.stat_start(msid=7, item=nms.ITEM_VOICE, period=1, count=3, ports=[0, 1])
    cs.send(board_ip, nms.T_STAT, body)
    nms.decode(nms.T_STAT, report_body)      # {"msid": ..., "fields": {...}}
    nms.decode_fsk(message_bytes)            # [(code, name, value), ...]
"""

import struct

T_STAT = 144
T_LINE_CTRL = 145
T_ALERT = 146
T_CALLER_INFO = 161
T_TONE_RING = 68

ITEM_PACKET, ITEM_VOICE, ITEM_FAX = 1, 2, 3

# Report data (element 06) per item: (name, size in bytes), big-endian.
PACKET_FIELDS = [("rx_packets", 8), ("rx_bytes", 8), ("rx_errs", 4), ("rx_drop", 4),
                 ("rx_fifo", 4), ("rx_frame", 4), ("rx_compressed", 4), ("rx_multicast", 4),
                 ("tx_packets", 8), ("tx_bytes", 8), ("tx_errs", 4), ("tx_drop", 4),
                 ("tx_fifo", 4), ("tx_colls", 4), ("tx_carrier", 4), ("tx_compressed", 4)]
VOICE_FIELDS = [("tx_voice", 4), ("rx_voice", 4), ("comfort_noise", 4), ("out_of_sequence", 4),
                ("bad_headers", 4), ("late", 4), ("lost", 4), ("discarded", 4)]
FAX_FIELDS = [("tx_packets", 4), ("tx_duration", 4), ("rx_packets", 4), ("rx_duration", 4),
              ("tx_pages", 4), ("rx_pages", 4), ("out_of_sequence", 4), ("bad_headers", 4),
              ("max_playout_delay", 4), ("overflow_from_ip", 4), ("overflow_to_pcm", 4),
              ("loss_concealment", 4)]
FIELDS = {ITEM_PACKET: PACKET_FIELDS, ITEM_VOICE: VOICE_FIELDS, ITEM_FAX: FAX_FIELDS}

# On-hook caller ID, multiple data message parameter types (ETSI EN 300 659-3).
MDMF_PARAMS = {0x01: "date_time", 0x02: "number", 0x03: "dialable_number",
               0x04: "number_absent", 0x07: "name", 0x08: "name_absent"}


def ie(code, value=b""):
    value = bytes(value)
    if len(value) > 255:
        raise ValueError("element too long")
    return bytes([code, len(value)]) + value


def elements(body):
    """[(code, value)] of a body, stopping at an element that does not fit."""
    out, off = [], 0
    while off + 2 <= len(body):
        code, n = body[off], body[off + 1]
        if off + 2 + n > len(body):
            break
        out.append((code, bytes(body[off + 2:off + 2 + n])))
        off += 2 + n
    return out


# ---- requests ----

def caller_info(number="", name="", when=None):
    """Type-161 body: number (0x20), name (0x21), month, day, hour, minute (0x22)."""
    body = ie(0x20, number.encode())
    if name:
        body += ie(0x21, name.encode())
    if when is not None:
        body += ie(0x22, bytes(when))
    return body


def stat_start(msid, item, period, count, target=None, ports=None):
    body = ie(0x01, struct.pack(">I", msid)) + ie(0x02, b"\x01") + ie(0x03, bytes([item]))
    body += ie(0x04, bytes([period])) + ie(0x05, struct.pack(">H", count))
    if target is None and ports is not None:
        target = 2
    if target is not None:
        body += ie(0x30, bytes([target]))
    if ports is not None:
        body += ie(0x31, bytes(ports))
    return body


def stat_stop(msid):
    return ie(0x01, struct.pack(">I", msid)) + ie(0x02, b"\x00")


def line_ctrl(item, ports=None):
    body = ie(0x01, bytes([item]))
    if ports is not None:
        body += ie(0x02, bytes(ports))
    return body


# ---- answers ----

def decode_report(body):
    e = dict(elements(body))
    item = e.get(0x03, b"\0")[0]
    data = e.get(0x06, b"")
    table = FIELDS.get(item)
    out = {"msid": struct.unpack(">I", e[0x01])[0] if len(e.get(0x01, b"")) == 4 else None,
           "item": item, "period": e.get(0x04, b"\0")[0],
           "number": struct.unpack(">H", e[0x05])[0] if len(e.get(0x05, b"")) == 2 else None}
    if table is None or len(data) != sum(s for _, s in table):
        out["error"] = "data of %d bytes for item %d" % (len(data), item)
        return out
    fields, off = {}, 0
    for name, size in table:
        fields[name] = int.from_bytes(data[off:off + size], "big")
        off += size
    out["fields"] = fields
    return out


def decode_status(body):
    e = dict(elements(body))
    ok = (e.get(0x01) == b"\x01" and e.get(0x02) == b"\xff" * 4 and e.get(0x03) == b"\x01"
          and len(e.get(0x04, b"")) == 32 and len(body) == 46)
    out = {"channels": list(e.get(0x04, b""))}
    if not ok:
        out["error"] = "unexpected status reply %s" % bytes(body).hex()
    return out


def decode_alert(body):
    e = dict(elements(body))
    if len(body) != 10 or len(e.get(0x03, b"")) != 2:
        return {"error": "unexpected alert %s" % bytes(body).hex()}
    return {"kind": e[0x01][0], "channel": e[0x02][0], "code": struct.unpack(">H", e[0x03])[0]}


def decode(typ, body):
    """The decoded answer of a type 144, 145 or 146 body; None for others."""
    if typ == T_STAT:
        return decode_report(body)
    if typ == T_LINE_CTRL:
        return decode_status(body)
    if typ == T_ALERT:
        return decode_alert(body)
    return None


def decode_fsk(msg):
    """Parameters of an MDMF caller-ID message body (no type, length or
    checksum bytes around it): [(code, name, value text)]. Raises
    ValueError for a parameter that runs past the message or a date that is
    not eight digits."""
    out, off = [], 0
    msg = bytes(msg)
    while off < len(msg):
        if off + 2 > len(msg):
            raise ValueError("parameter header cut at %d" % off)
        code, n = msg[off], msg[off + 1]
        if off + 2 + n > len(msg):
            raise ValueError("parameter %d runs past the message" % code)
        value = msg[off + 2:off + 2 + n]
        if code == 0x01 and (n != 8 or not value.isdigit()):
            raise ValueError("date and time is not MMDDhhmm")
        out.append((code, MDMF_PARAMS.get(code, "unknown"), value.decode("latin-1")))
        off += 2 + n
    return out


def command(cs, w):
    """Operator line "nms ..." of the call server; returns what was sent.

        nms cid <ip> <port> <number> [name]        caller information for a port
        nms stat <ip> start <msid> <item> <period> <count> [all | <port>...]
        nms stat <ip> stop <msid>
        nms line <ip> <item> [<port>...]
        nms ring <ip> <port> <ring type 22|23|26> on|off   the ring order after a cid
    """
    kind, ip = w[0], w[1]
    if kind == "cid":
        port = int(w[2])
        t = __import__("time").localtime()
        body = caller_info(w[3], " ".join(w[4:]), [t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min])
        return cs.send(ip, T_CALLER_INFO, body, call_id=cs.boards[ip].call_ids[port])
    if kind == "stat" and w[2] == "start":
        msid, item, period, count = (int(x, 0) for x in w[3:7])
        rest = w[7:]
        if rest == ["all"]:
            body = stat_start(msid, item, period, count, target=1)
        elif rest:
            body = stat_start(msid, item, period, count, ports=[int(x) for x in rest])
        else:
            body = stat_start(msid, item, period, count)
        return cs.send(ip, T_STAT, body)
    if kind == "stat" and w[2] == "stop":
        return cs.send(ip, T_STAT, stat_stop(int(w[3], 0)))
    if kind == "line":
        ports = [int(x) for x in w[3:]] or None
        return cs.send(ip, T_LINE_CTRL, line_ctrl(int(w[2]), ports))
    if kind == "ring":
        port = int(w[2])
        body = ie(0x1c, bytes([int(w[3]), 1 if w[4] == "on" else 0]))
        return cs.send(ip, T_TONE_RING, body, call_id=cs.boards[ip].call_ids[port])
    raise ValueError("nms cid|stat|line|ring ...")
