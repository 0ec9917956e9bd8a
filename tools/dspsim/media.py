"""The DSP's media: RTP played by every active channel and what each
channel receives, on the DSP's Ethernet link to the board (eth1).

A channel plays while its voice operation is on (0x8000 mode 1), it has
an IP/UDP header (0x9000) and its transmission is not held (0x8001 word 1
bit 3). Every packet time (0x8001 word 1 bits 8-15, 20 ms when unset) it
sends one RTP packet from the header's source to its destination: version
2, the payload type and SSRC of 0x8000, a sequence number from 1000 x
timeslot + 1 on, a time stamp advancing 8 units per ms, and a payload of
8 bytes per ms (at least 24):

  "KDSP", u8 board tag, u8 timeslot (the port), u16 0, u64 send time (ns,
  CLOCK_MONOTONIC), u32 packet count, then bytes (tag x 31 + timeslot x 7
  + i) & 0xFF for the i-th byte after these 20

so a receiver can tell which board and port sent it, and how long it was
on its way. Two channels joined by a loopback (0x8012 type 5) hand their
packets to each other inside the DSP instead of the wire.

Frames go to the board's eth1 MAC (the board's Ethernet link delivers
every DSP frame; a hosted veth needs its real address). Received IPv4/UDP
frames whose destination is a channel's source endpoint are counted on
that channel: packets, sequence gaps (lost), sources, the first and last
payload and the delay of each KDSP payload.

The "media" control: "media" lists every channel's figures, "media reset"
clears them, "media hold" stops every channel's playing (the figures then
stand still once the packets on their way have arrived) and "media play"
starts it again.
"""

import functools
import os
import select
import socket
import struct
import threading
import time

ETH_P_IP = 0x0800
MAGIC = b"KDSP"
HEAD = struct.Struct(">4sBBHQI")
PACKET_OUTGOING = 4


@functools.lru_cache(maxsize=512)
def fill(tag, slot, n):
    return bytes(((tag * 31) + (slot * 7) + i) & 0xFF for i in range(max(0, n)))


def payload(tag, slot, count, sent_ns, size):
    head = HEAD.pack(MAGIC, tag & 0xFF, slot & 0xFF, 0, sent_ns, count)
    return head + fill(tag & 0xFF, slot & 0xFF, size - HEAD.size)


def parse_payload(p):
    """(tag, slot, sent_ns, count, fill ok) of a KDSP payload, or None."""
    if len(p) < HEAD.size or p[:4] != MAGIC:
        return None
    _, tag, slot, _, sent_ns, count = HEAD.unpack_from(p)
    ok = p[HEAD.size:] == fill(tag, slot, len(p) - HEAD.size)
    return tag, slot, sent_ns, count, ok


def csum(data):
    if len(data) & 1:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def udp_frame(dst_mac, src_mac, src_ip, dst_ip, sport, dport, body, tos=0, ttl=128, ident=0):
    ulen = 8 + len(body)
    pseudo = src_ip + dst_ip + struct.pack("!BBH", 0, 17, ulen)
    uh = struct.pack("!HHHH", sport, dport, ulen, 0)
    uc = csum(pseudo + uh + body) or 0xFFFF
    uh = struct.pack("!HHHH", sport, dport, ulen, uc)
    ih = struct.pack("!BBHHHBBH4s4s", 0x45, tos, 20 + ulen, ident & 0xFFFF, 0x4000, ttl or 128, 17, 0,
                     src_ip, dst_ip)
    ih = ih[:10] + struct.pack("!H", csum(ih)) + ih[12:]
    return dst_mac + src_mac + struct.pack("!H", ETH_P_IP) + ih + uh + body


def endpoints(ch):
    """(src ip bytes, dst ip bytes, sport, dport, tos, ttl) from the channel's
    IP/UDP header bytes (command bytes 8 on: u16, then IPv4 and UDP)."""
    h = ch.get("iphdr")
    if not h:
        return None
    b = bytes.fromhex(h)
    if len(b) < 30:
        return None
    ip, udp = b[2:22], b[22:30]
    sport, dport = struct.unpack("!HH", udp[:4])
    return ip[12:16], ip[16:20], sport, dport, ip[1], ip[8]


class Media:
    def __init__(self, sim, ifname=None, board_mac=None, tag=0):
        self.sim = sim
        self.ifname = ifname
        self.tag = tag
        self.board_mac = bytes.fromhex(board_mac.replace(":", "")) if board_mac else b"\xff" * 6
        self.sock = None
        self.own_mac = b"\x02\x00\x00\x00\x00\x40"
        if ifname:
            self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
            self.sock.bind((ifname, ETH_P_IP))
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            self.sock.setblocking(False)
            try:
                with open("/sys/class/net/%s/address" % ifname) as f:
                    self.own_mac = bytes.fromhex(f.read().strip().replace(":", ""))
            except OSError:
                pass
        self.stats = {}         # channel id -> figures
        self.play = {}          # channel id -> {"due", "seq", "ts", "count"}
        self.ident = 0
        self.hold = False       # "media hold": nothing is played
        self.resumed = False    # "media play" after a hold, not yet seen by send_due
        self.wake_r, self.wake_w = os.pipe()
        os.set_blocking(self.wake_r, False)
        os.set_blocking(self.wake_w, False)
        self.thread = threading.Thread(target=self.run, name="dspsim-media", daemon=True)

    def start(self):
        self.thread.start()

    def wake(self):
        try:
            os.write(self.wake_w, b"w")
        except OSError:
            pass

    # ---- figures ----
    def _st(self, cid):
        return self.stats.setdefault(cid, {"sent": 0, "rx": 0, "lost": 0, "dup": 0, "bad": 0,
                                           "srcs": [], "first": None, "last": None, "from": None,
                                           "last_seq": None, "delays": []})

    def figures(self):
        out = {}
        with self.sim.lock:
            for cid, s in self.stats.items():
                d = sorted(s["delays"])
                ch = self.sim.model.channels.get(cid, {})
                out[str(cid)] = {k: v for k, v in s.items() if k not in ("delays", "last_seq")}
                out[str(cid)].update({
                    "timeslot": ch.get("timeslot"), "open": cid in self.sim.model.channels,
                    "delay_med_us": d[len(d) // 2] / 1000.0 if d else None,
                    "delay_p99_us": d[min(len(d) - 1, (len(d) * 99) // 100)] / 1000.0 if d else None,
                    "delay_max_us": d[-1] / 1000.0 if d else None})
        return out

    def reset(self):
        with self.sim.lock:
            self.stats.clear()

    # ---- receiving ----
    def deliver(self, cid, src, rtp):
        """Counts one received RTP packet on channel cid (lock held)."""
        s = self._st(cid)
        s["rx"] += 1
        if src not in s["srcs"] and len(s["srcs"]) < 8:
            s["srcs"].append(src)
        if len(rtp) < 12:
            s["bad"] += 1
            return
        seq = struct.unpack_from("!H", rtp, 2)[0]
        gap = 1 if s["last_seq"] is None else (seq - s["last_seq"]) & 0xFFFF
        if gap == 0 or gap > 0x8000:
            s["dup"] += 1                 # a repeat or a late one: the count already holds it
        else:
            s["lost"] += gap - 1
            s["last_seq"] = seq
        body = rtp[12:]
        if s["first"] is None:
            s["first"] = rtp.hex()
        s["last"] = rtp.hex()
        p = parse_payload(body)
        if p:
            tag, slot, sent_ns, count, ok = p
            s["from"] = [tag, slot]
            if not ok:
                s["bad"] += 1
            if len(s["delays"]) < 200000:
                s["delays"].append(time.monotonic_ns() - sent_ns)

    def on_frame(self, f):
        if len(f) < 42 or f[12:14] != b"\x08\x00" or f[23] != 17:
            return
        ihl = (f[14] & 15) * 4
        ip = f[14:]
        if ip[6] & 0x3F or ip[7]:        # a fragment: the DSP does not reassemble
            return
        dst, src = ip[16:20], ip[12:16]
        udp = ip[ihl:]
        if len(udp) < 8:
            return
        sport, dport, ulen = struct.unpack_from("!HHH", udp)
        rtp = udp[8:ulen]
        with self.sim.lock:
            for cid, ch in self.sim.model.channels.items():
                ep = endpoints(ch)
                if ep and ep[0] == dst and ep[2] == dport:
                    self.deliver(cid, "%s:%d" % (socket.inet_ntoa(src), sport), rtp)
                    return

    # ---- playing ----
    def active(self):
        """{channel id: (channel, endpoints)} of the channels that play now."""
        out = {}
        for cid, ch in self.sim.model.channels.items():
            if ch.get("voice") != 1 or ch.get("held"):
                continue
            ep = endpoints(ch)
            if ep and ep[1] != b"\0\0\0\0" and ep[3]:
                out[cid] = (ch, ep)
        return out

    def send_due(self, now):
        """Sends what is due; returns seconds until the next packet, or None."""
        frames = []
        nxt = None
        with self.sim.lock:
            if self.hold:
                return None
            if self.resumed:                     # after a hold: go on from now, no burst
                self.resumed = False
                for st in self.play.values():
                    st["start"], st["n"], st["due"] = now, 0, now
            act = self.active()
            for cid in list(self.play):
                if cid not in act:
                    del self.play[cid]
            for cid, (ch, ep) in act.items():
                ptime = (ch.get("vceopt", 0x1400) >> 8) or 20
                slot = ch.get("timeslot", 0) & 0xFF
                st = self.play.get(cid)
                if st is None:
                    st = self.play[cid] = {"start": now, "n": 0, "due": now,
                                           "seq": (1000 * slot + 1) & 0xFFFF, "ts": 0, "count": 0}
                while st["due"] <= now:
                    rtp_info = ch.get("rtp", {})
                    st["count"] += 1
                    body = payload(self.tag, slot, st["count"], time.monotonic_ns(), max(24, 8 * ptime))
                    rtp = struct.pack("!BBHII", 0x80, rtp_info.get("pt", 0) & 0x7F, st["seq"], st["ts"],
                                      rtp_info.get("ssrc", 0)) + body
                    st["seq"] = (st["seq"] + 1) & 0xFFFF
                    st["ts"] = (st["ts"] + 8 * ptime) & 0xFFFFFFFF
                    st["n"] += 1
                    st["due"] = st["start"] + st["n"] * ptime / 1000.0
                    if st["due"] < now - 1.0:            # far behind: start again, do not burst
                        st["start"], st["n"], st["due"] = now, 0, now + ptime / 1000.0
                    self._st(cid)["sent"] += 1
                    loop = ch.get("loopback")
                    if loop and loop[0] in (5, 6) and loop[1] in self.sim.model.channels:
                        self.deliver(loop[1], "loop:%d" % cid, rtp)
                    elif self.sock:
                        self.ident += 1
                        frames.append(udp_frame(self.board_mac, self.own_mac, ep[0], ep[1], ep[2], ep[3],
                                                rtp, ep[4], ep[5], self.ident))
                nxt = st["due"] if nxt is None else min(nxt, st["due"])
        for fr in frames:
            try:
                self.sock.send(fr)
            except OSError:
                pass
        return None if nxt is None else max(0.0, nxt - time.monotonic())

    def run(self):
        rd = [self.wake_r] + ([self.sock] if self.sock else [])
        while not self.sim.stop.is_set():
            wait = self.send_due(time.monotonic())
            # With no channel playing this sleeps until a frame or a command comes.
            r, _, _ = select.select(rd, [], [], wait)
            if self.wake_r in r:
                try:
                    while os.read(self.wake_r, 64):
                        pass
                except BlockingIOError:
                    pass
            if self.sock in r:
                for _ in range(256):
                    try:
                        f, addr = self.sock.recvfrom(4096)
                    except BlockingIOError:
                        break
                    if addr[2] != PACKET_OUTGOING:
                        self.on_frame(f)


def control(media, args):
    if args and args[0] == "reset":
        media.reset()
        return {"ok": True}
    if args and args[0] in ("hold", "play"):
        with media.sim.lock:
            media.resumed = media.hold and args[0] == "play"
            media.hold = args[0] == "hold"
        media.wake()
        return {"ok": True}
    return {"ok": True, "media": media.figures()}
