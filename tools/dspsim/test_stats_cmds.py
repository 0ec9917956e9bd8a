"""dspsim's statistics queries, alert request and caller-ID record."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_dspsim import SimCase  # noqa: E402


class Stats(SimCase):
    def query(self, typ, channel):
        c = self.cmd(1, 0, [0])
        c.type = typ
        c.length = 8
        self.send([c], channel=channel)
        return self.recv()[2][0]

    def test_voice_and_t38_counters_advance_by_a_known_step(self):
        for n in (1, 2, 3):
            r = self.query(0x0E, 4)
            self.assertEqual((r.cls, r.type, r.length), (1, 0x0E, 180))
            raw = struct.pack("<%dH" % len(r.words), *r.words)
            # Byte 6 is the reserved word; the 32-bit word w sits at 4 * w.
            words = struct.unpack("<43I", raw[2:])
            self.assertEqual(words[14 - 2], n * 15)
            self.assertEqual(words[44 - 2], n * 45)
        # Each channel counts its own queries.
        r = self.query(0x0F, 5)
        self.assertEqual(r.length, 92)
        raw = b"\0" * 6 + struct.pack("<%dH" % len(r.words), *r.words)
        self.assertEqual(struct.unpack_from("<I", raw, 0x24)[0], 0x24)
        self.assertEqual(struct.unpack_from("<H", raw, 0x16)[0], 0x16)
        r = self.query(0x0F, 5)
        raw = b"\0" * 6 + struct.pack("<%dH" % len(r.words), *r.words)
        self.assertEqual(struct.unpack_from("<I", raw, 0x4E)[0], 2 * 0x4E)
        self.assertEqual(self.ctl("statcount")["queries"], {"4/voice": 3, "5/t38": 2})
        self.ctl("statreset 4")
        r = self.query(0x0E, 4)
        self.assertEqual(r.words[1 + 2 * (14 - 2)], 15)

    def test_alert_request_is_followed_by_an_alert_indication(self):
        self.send([self.cmd(6, 0x0409, [0, 0x0005])])
        reply = self.recv()[2][0]
        self.assertEqual((reply.cls, reply.fcode, reply.word(1)), (6, 0x0409, 0))
        ind = self.recv()[2][0]
        self.assertEqual(ind.type, 0x75)
        self.assertEqual(ind.word(1), 5)

    def test_caller_id_commands_are_recorded_in_order(self):
        self.send([self.cmd(2, 0x8009, [0] * 17)], channel=3)
        self.recv()
        self.send([self.cmd(2, 0x8039, [0, 0x8001, 0x0801])], channel=3)
        self.recv()
        log = self.ctl("cidlog")["cid"]
        self.assertEqual([e["fcode"] for e in log], [0x8009, 0x8039])
        self.assertEqual(log[0]["tick"], 0)
        self.assertEqual(log[1]["hex"][4:12], "01800108")
        self.assertEqual(self.ctl("state")["state"]["channels"], {})
        self.ctl("cidclear")
        self.assertEqual(self.ctl("cidlog")["cid"], [])


if __name__ == "__main__":
    unittest.main()
