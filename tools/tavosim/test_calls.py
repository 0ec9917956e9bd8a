"""The call server's call control against two boards made of records: what
it sends for each event of a call, and keys an independent openssl reads."""

import os
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import callserver  # noqa: E402
import calls  # noqa: E402

KEK = b"QX-BOLMANTH-RIVEWAP-ZUN7"


class FakeLink:
    def __init__(self):
        self.sent = []
        self.on_message = None

    def send(self, dest, payload, **kw):
        self.sent.append((dest, payload))
        return 1

    def start(self):
        pass

    def close(self):
        pass


def parse(msg):
    cid, _, typ, body = callserver.parse(msg)
    return cid, typ, callserver.elements(body), body


class CallControlTest(unittest.TestCase):
    def setUp(self):
        self.lk = FakeLink()
        self.cs = callserver.CallServer("10.10.10.2", lk=self.lk, tones=False)
        for ip in ("10.20.0.2", "10.20.0.3"):
            b = callserver.Board(ip, b"\x02\0\0\0\0\x01", 8)
            b.status_at = 1.0
            self.cs.boards[ip] = b
        self.a, self.b = self.cs.boards["10.20.0.2"], self.cs.boards["10.20.0.3"]
        self.cc = self.cs.calls

    def event(self, board, port, typ, body=b""):
        self.cc.on_event(board, port, typ, body)

    def take(self):
        out = [(dst,) + parse(m) for dst, m in self.lk.sent]
        self.lk.sent.clear()
        return out

    def tones(self, msgs):
        return [(d, c.hex(), e[0x1c].hex()) for d, c, t, e, _ in msgs if t == calls.T_TONE_RING]

    def call(self, security="plain", callee=(1, 1)):
        """A:0 dials the callee and it answers; the 66 messages."""
        self.cc.security = security
        self.event(self.a, 0, calls.T_OFFHOOK)
        self.assertEqual(self.tones(self.take()), [("10.20.0.2", self.a.call_ids[0].hex(), "0101")])
        board = self.b if callee[0] == 1 else self.a
        number = "%d%02d" % (int(board.ip.split(".")[-1]) - 1, callee[1])
        codes = [10 if d == "0" else int(d) for d in number]
        for c in codes:
            self.event(self.a, 0, calls.T_DIGIT, bytes([c]))
        t = self.tones(self.take())
        self.assertEqual(t, [("10.20.0.2", self.a.call_ids[0].hex(), "0100"),
                             (board.ip, board.call_ids[callee[1]].hex(), "1601"),
                             ("10.20.0.2", self.a.call_ids[0].hex(), "0201")])
        self.event(board, callee[1], calls.T_OFFHOOK)
        msgs = self.take()
        self.assertEqual(self.tones(msgs), [(board.ip, board.call_ids[callee[1]].hex(), "1600"),
                                            ("10.20.0.2", self.a.call_ids[0].hex(), "0200")])
        return [m for m in msgs if m[2] == calls.T_CONNECT]

    def test_plain_call_connects_both_directions_of_both_ports(self):
        c = self.call()
        self.assertEqual([(d, e[0x1a].hex()) for d, _, _, e, _ in c],
                         [("10.20.0.2", "0101"), ("10.20.0.2", "0102"), ("10.20.0.3", "0101"), ("10.20.0.3", "0102")])
        a_rx, a_tx, b_rx, b_tx = [m[3] for m in c]
        self.assertEqual(a_tx[0x02], socket.inet_aton("10.20.0.3"))
        self.assertEqual(a_tx[0x17], struct.pack(">H", 8006))      # B port 1's DSP RTP port
        self.assertEqual(b_tx[0x17], struct.pack(">H", 8002))
        ssrc_a = int.from_bytes(self.a.call_ids[0], "big") + 1
        self.assertEqual(a_tx[0x52], struct.pack(">I", ssrc_a))   # transmit: own SSRC
        self.assertEqual(b_rx[0x52], struct.pack(">I", ssrc_a))   # receive: the peer's
        self.assertNotIn(0x56, a_tx)
        # A hangs up: both ports released, B hears busy until it hangs up too.
        self.event(self.a, 0, calls.T_ONHOOK)
        msgs = self.take()
        self.assertEqual([(d, t) for d, _, t, _, _ in msgs],
                         [("10.20.0.2", 67), ("10.20.0.2", 67), ("10.20.0.2", 65),
                          ("10.20.0.3", 67), ("10.20.0.3", 67), ("10.20.0.3", 65), ("10.20.0.3", 68)])
        self.assertEqual(msgs[-1][3][0x1c], b"\x03\x01")
        self.event(self.b, 1, calls.T_ONHOOK)
        self.assertEqual(self.tones(self.take()), [("10.20.0.3", self.b.call_ids[1].hex(), "0300")])
        self.assertEqual(self.cc.status(), {})

    def test_protected_calls_carry_keys_that_openssl_deciphers(self):
        for security in ("srtp", "esp"):
            with self.subTest(security=security):
                c = self.call(security)
                a_tx, b_rx = c[1][3], c[2][3]
                self.assertEqual(a_tx[0x56], b"\x10" if security == "srtp" else b"\x01")
                self.assertEqual(a_tx[0x53], b_rx[0x53])            # the stream's SPI on both ends
                self.assertEqual(a_tx[0x53][2:], struct.pack(">H", 8006))   # low half: B:1's RTP port
                self.assertEqual(c[0][3][0x53][2:], struct.pack(">H", 8002))
                self.assertEqual(a_tx[0x55], b_rx[0x55])
                self.assertNotEqual(a_tx[0x55], c[0][3][0x55])      # each stream its own key
                if security == "esp":
                    self.assertEqual(a_tx[0x54], b"\x02")
                plain = subprocess.run(["openssl", "enc", "-d", "-des-ede3-cbc", "-nopad", "-K", KEK.hex(),
                                        "-iv", KEK[:8].hex()], input=a_tx[0x55], capture_output=True,
                                       check=True).stdout
                sender = [s for s in self.cc.calls[-1].streams.values()]
                self.assertIn(plain, [s["key"] for s in sender])
                self.assertEqual(len(plain), 24)
                self.event(self.a, 0, calls.T_ONHOOK)
                self.event(self.b, 1, calls.T_ONHOOK)
                self.take()

    def test_local_call_names_the_own_board_and_carries_no_keys(self):
        c = self.call("srtp", callee=(0, 3))
        a_tx = [m[3] for m in c if m[0] == "10.20.0.2" and m[3][0x1a] == b"\x01\x02"]
        self.assertEqual(len(a_tx), 2)
        self.assertEqual({m[0x02] for m in a_tx}, {socket.inet_aton("10.20.0.2")})
        self.assertEqual({m[0x17] for m in a_tx}, {struct.pack(">H", 8014), struct.pack(">H", 8002)})
        self.assertFalse([m for m in c if 0x55 in m[3]])

    def test_wrong_numbers_busy_ports_and_early_hang_ups(self):
        cases = [("999", "unknown board"), ("108", "port past the board"), ("100", "the caller itself")]
        for number, why in cases:
            with self.subTest(why=why):
                self.event(self.a, 0, calls.T_OFFHOOK)
                for d in number:
                    self.event(self.a, 0, calls.T_DIGIT, bytes([10 if d == "0" else int(d)]))
                self.assertEqual(self.tones(self.take())[-1][2], "0301")      # busy
                self.event(self.a, 0, calls.T_ONHOOK)
                self.assertEqual(self.tones(self.take()), [("10.20.0.2", self.a.call_ids[0].hex(), "0300")])
        # The caller gives up while B:1 rings: ringing and ring-back stop.
        self.event(self.a, 0, calls.T_OFFHOOK)
        for d in (2, 10, 1):
            self.event(self.a, 0, calls.T_DIGIT, bytes([d]))
        self.take()
        self.event(self.a, 0, calls.T_ONHOOK)
        self.assertEqual([t[2] for t in self.tones(self.take())], ["0200", "1600"])
        self.assertEqual(self.cc.status(), {})
        # Unknown call IDs and ports beyond the board change nothing.
        self.event(self.a, 12, calls.T_OFFHOOK)
        self.assertEqual(self.take(), [])

    def test_paging_and_conference_orders(self):
        pager, l1 = self.cc.parse_port("10.20.0.2:0"), self.cc.parse_port("10.20.0.3:1")
        self.cc.paging("239.130.1.2", 6000, [pager, l1])
        m = self.take()
        self.assertEqual([(d, e[0x1a].hex(), e[0x02]) for d, _, _, e, _ in m],
                         [("10.20.0.2", "0102", socket.inet_aton("239.130.1.2")),
                          ("10.20.0.3", "0101", socket.inet_aton("239.130.1.2"))])
        self.cc.end_paging()
        self.assertEqual([t for _, _, t, _, _ in self.take()], [67, 67, 65, 67, 67, 65])
        host, remote, local = (self.cc.parse_port(x) for x in ("10.20.0.2:0", "10.20.0.3:1", "10.20.0.2:2"))
        self.cc.conference(host, remote, local)
        m = self.take()
        room = self.a.call_ids[0]
        hosts = [e for d, c, _, e, _ in m if c == room]
        self.assertEqual([(e[0x1a].hex(), e[0x17]) for e in hosts],
                         [("0101", struct.pack(">H", 8006)), ("0102", struct.pack(">H", 8006)),
                          ("0202", struct.pack(">H", 8010))])
        self.assertTrue(all(e[0x6e] == room for e in hosts))
        member = [e for d, c, _, e, _ in m if d == "10.20.0.3"]
        self.assertEqual([e[0x17] for e in member], [struct.pack(">H", 8002)] * 2)
        with self.assertRaises(ValueError):
            self.cc.parse_port("10.20.0.9:1")


if __name__ == "__main__":
    unittest.main()
