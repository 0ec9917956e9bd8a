"""tavosim's network-management messages and the caller-ID FSK decoder."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nms  # noqa: E402


class Requests(unittest.TestCase):
    def test_statistics_requests_carry_their_elements(self):
        b = nms.stat_start(0x01020304, nms.ITEM_VOICE, 3, 258, ports=[1, 3])
        self.assertEqual(b.hex(), "010401020304" "020101" "030102" "040103" "05020102"
                                  "300102" "31020103")
        self.assertEqual(nms.stat_start(9, 1, 1, 1).hex(), "010400000009020101030101040101050200" "01")
        self.assertEqual(nms.stat_stop(9).hex(), "010400000009020100")
        self.assertEqual(nms.line_ctrl(6, [2]).hex(), "0101060201" "02")
        self.assertEqual(nms.caller_info("123", "AB", [12, 25, 23, 59]).hex(),
                         "2003313233" "21024142" "22040c19173b")


class Answers(unittest.TestCase):
    def report(self, item, data, number=2):
        return (nms.ie(1, b"\0\0\0\x07") + nms.ie(3, bytes([item])) + nms.ie(4, b"\x01")
                + nms.ie(5, struct.pack(">H", number)) + nms.ie(6, data))

    def test_reports_are_decoded_by_their_field_tables(self):
        data = b"".join(struct.pack(">I", 100 + i) for i in range(8))
        r = nms.decode(nms.T_STAT, self.report(nms.ITEM_VOICE, data))
        self.assertEqual((r["msid"], r["item"], r["number"]), (7, 2, 2))
        self.assertEqual(r["fields"]["tx_voice"], 100)
        self.assertEqual(r["fields"]["discarded"], 107)
        pkt = struct.pack(">QQ6IQQ6I", 5, 6, *range(6), 7, 8, *range(6))
        r = nms.decode(nms.T_STAT, self.report(nms.ITEM_PACKET, pkt))
        self.assertEqual((r["fields"]["rx_packets"], r["fields"]["tx_bytes"]), (5, 8))
        self.assertEqual(len(self.report(nms.ITEM_PACKET, pkt)), 98)
        fax = b"".join(struct.pack(">I", i) for i in range(12))
        r = nms.decode(nms.T_STAT, self.report(nms.ITEM_FAX, fax))
        self.assertEqual(r["fields"]["loss_concealment"], 11)
        # Data of the wrong size for its item is reported, not guessed.
        self.assertIn("error", nms.decode(nms.T_STAT, self.report(nms.ITEM_FAX, data)))

    def test_status_and_alert(self):
        body = bytes.fromhex("01010102" "04ffffffff" "030101" "0420") + bytes([1, 0, 0, 2]) + bytes(28)
        self.assertEqual(nms.decode(nms.T_LINE_CTRL, body)["channels"][:4], [1, 0, 0, 2])
        self.assertNotIn("error", nms.decode(nms.T_LINE_CTRL, body))
        self.assertIn("error", nms.decode(nms.T_LINE_CTRL, body[:-1]))
        self.assertEqual(nms.decode(nms.T_ALERT, bytes.fromhex("0101030201ff03021234")),
                         {"kind": 3, "channel": 255, "code": 0x1234})
        self.assertIn("error", nms.decode(nms.T_ALERT, bytes.fromhex("0101030201ff0302")))
        self.assertIsNone(nms.decode(160, b""))


class Fsk(unittest.TestCase):
    def test_mdmf_parameters(self):
        msg = bytes.fromhex("0108") + b"12252359" + bytes([2, 3]) + b"555" + bytes([7, 3]) + b"BOB"
        self.assertEqual(nms.decode_fsk(msg), [(1, "date_time", "12252359"), (2, "number", "555"),
                                               (7, "name", "BOB")])
        self.assertEqual(nms.decode_fsk(bytes.fromhex("0108") + b"01010000" + b"\x02\x00"),
                         [(1, "date_time", "01010000"), (2, "number", "")])

    def test_malformed_messages_are_refused(self):
        for bad in (bytes.fromhex("0108") + b"1225", bytes.fromhex("0102") + b"12",
                    bytes.fromhex("0108") + b"1225235x", b"\x02"):
            with self.assertRaises(ValueError, msg=bad.hex()):
                nms.decode_fsk(bad)


if __name__ == "__main__":
    unittest.main()
