"""dspsim's media: what an active channel plays, what a channel records, and
the frames it builds (checked by an independent sum, RFC 1071)."""

import os
import socket
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dspsim  # noqa: E402
import media  # noqa: E402


def ones_sum(b):
    if len(b) % 2:
        b += b"\0"
    s = 0
    for i in range(0, len(b), 2):
        s += (b[i] << 8) | b[i + 1]
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return s


def iphdr(src, sport, dst, dport):
    ip = bytes([0x45, 0xB8]) + bytes(6) + bytes([128, 17]) + bytes(2) + socket.inet_aton(src) + socket.inet_aton(dst)
    return (b"\x01\x00" + ip + struct.pack("!HHHH", sport, dport, 0, 0)).hex()


class MediaTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.sim = dspsim.Sim(self.dir.name, tag=3)
        self.m = self.sim.media
        ch = self.sim.model.channels
        ch[4] = {"timeslot": 1, "voice": 1, "vceopt": 0x1430, "rtp": {"pt": 8, "ssrc": 0x11223344},
                 "iphdr": iphdr("10.20.0.2", 8006, "16.0.0.1", 50004)}
        ch[5] = {"timeslot": 2, "voice": 1, "vceopt": 0x0A30, "rtp": {"pt": 0, "ssrc": 7},
                 "iphdr": iphdr("10.20.0.2", 8010, "16.0.0.1", 50008)}

    def tearDown(self):
        self.dir.cleanup()

    def test_looped_channels_hear_each_other_at_their_packet_times(self):
        ch = self.sim.model.channels
        ch[4]["loopback"], ch[5]["loopback"] = [5, 5], [5, 4]
        t0 = 100.0
        for i in range(10):                      # 200 ms in 20 ms steps
            self.m.send_due(t0 + 0.02 * i + 1e-6)
        f = self.m.figures()
        self.assertEqual((f["4"]["sent"], f["5"]["sent"]), (10, 19))   # 20 ms and 10 ms packets
        self.assertEqual((f["5"]["rx"], f["4"]["rx"]), (10, 19))
        self.assertEqual((f["5"]["from"], f["4"]["from"]), ([3, 1], [3, 2]))
        self.assertEqual((f["4"]["lost"], f["4"]["bad"], f["4"]["dup"]), (0, 0, 0))
        rtp = bytes.fromhex(f["5"]["first"])
        v, pt, seq, ts, ssrc = struct.unpack_from("!BBHII", rtp)
        self.assertEqual((v, pt, seq, ts, ssrc), (0x80, 8, 1001, 0, 0x11223344))
        self.assertEqual(len(rtp), 12 + 160)
        last = bytes.fromhex(f["5"]["last"])
        self.assertEqual(struct.unpack_from("!HI", last, 2), (1010, 9 * 160))
        # A held channel (transmission off) stops; a destroyed one too.
        ch[4]["held"] = True
        del ch[5]
        self.assertIsNone(self.m.send_due(t0 + 1))

    def test_hold_stops_every_channel_and_play_goes_on_without_a_burst(self):
        ch = self.sim.model.channels
        ch[4]["loopback"], ch[5]["loopback"] = [5, 5], [5, 4]
        t0 = 100.0
        for i in range(5):
            self.m.send_due(t0 + 0.02 * i + 1e-6)
        self.assertEqual(media.control(self.m, ["hold"]), {"ok": True})
        before = self.m.figures()
        self.assertIsNone(self.m.send_due(t0 + 0.5))            # nothing is due while held
        self.assertEqual(self.m.figures(), before)
        self.assertEqual(before["4"]["sent"], before["5"]["rx"])
        media.control(self.m, ["play"])
        self.m.send_due(t0 + 0.5 + 1e-6)
        after = self.m.figures()
        self.assertEqual(after["4"]["sent"], before["4"]["sent"] + 1)   # picks up, no catch-up burst

    def test_received_packets_count_gaps_duplicates_and_foreign_payloads(self):
        body = media.payload(2, 7, 1, 0, 160)
        seqs = [10, 11, 13, 13, 16, 9]
        for s in seqs:
            self.m.deliver(4, "10.20.0.3:8002", struct.pack("!BBHII", 0x80, 0, s, 0, 1) + body)
        self.m.deliver(4, "10.20.0.3:8002", struct.pack("!BBHII", 0x80, 0, 17, 0, 1) + b"KDSP" + bytes(40))
        self.m.deliver(4, "x", b"\x80\x00")
        f = self.m.figures()["4"]
        self.assertEqual((f["rx"], f["lost"], f["dup"], f["bad"]), (8, 3, 2, 2))
        self.assertEqual(f["from"], [0, 0])
        self.assertEqual(f["srcs"], ["10.20.0.3:8002", "x"])

    def test_frames_carry_valid_ip_and_udp_sums_and_reach_the_channel(self):
        fr = media.udp_frame(b"\x02" * 6, b"\x04" * 6, socket.inet_aton("16.0.0.1"),
                             socket.inet_aton("10.20.0.2"), 50004, 8006, b"abc", tos=0xB8, ident=5)
        ip, udp = fr[14:34], fr[34:]
        self.assertEqual(ones_sum(ip), 0xFFFF)
        pseudo = ip[12:20] + struct.pack("!BBH", 0, 17, len(udp))
        self.assertEqual(ones_sum(pseudo + udp), 0xFFFF)
        self.assertEqual((ip[1], ip[8], struct.unpack("!H", ip[6:8])[0]), (0xB8, 128, 0x4000))
        self.m.on_frame(fr)                       # to channel 4's endpoint 10.20.0.2:8006
        self.assertEqual(self.m.figures()["4"]["srcs"], ["16.0.0.1:50004"])
        frag = bytearray(fr)
        frag[20] |= 0x20                          # more fragments: not taken
        self.m.on_frame(bytes(frag))
        self.assertEqual(self.m.figures()["4"]["rx"], 1)


if __name__ == "__main__":
    unittest.main()
