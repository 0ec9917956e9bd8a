"""dspsim's conference rooms, caller-ID follow-up event and header state."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_dspsim import SimCase  # noqa: E402


class Conferences(SimCase):
    def reply(self, cls, fcode, words, channel=0xFFFF):
        self.send([self.cmd(cls, fcode, words)], channel=channel)
        return self.recv()[2][0]

    def test_room_lifecycle_and_refusals(self):
        idx = self.reply(6, 0x9310, [0, 1]).word(2)
        self.assertLess(idx, 64)
        part = self.reply(6, 0x9312, [0, 1, 0, idx])
        self.assertEqual(part.word(1), 0)
        pid = part.word(2)
        self.assertEqual(self.reply(6, 0x9314, [0, pid, idx, 1]).word(1), 0)
        state = self.ctl("state")["state"]
        self.assertEqual(state["conferences"][str(idx)]["parts"], [pid])
        self.assertEqual(state["channels"][str(pid)]["mute"], 1)
        # Removal echoes the id; a second removal and an unknown room are refused.
        self.assertEqual(self.reply(6, 0x9313, [0, pid, idx]).word(2), pid)
        self.assertEqual(self.reply(6, 0x9313, [0, pid, idx]).word(1), 0x22)
        self.assertEqual(self.reply(6, 0x9312, [0, 0, 0, 63 if idx != 63 else 62]).word(1), 0x22)
        self.assertEqual(self.reply(6, 0x9311, [0, idx]).word(1), 0)
        self.assertEqual(self.reply(6, 0x9311, [0, idx]).word(1), 0x22)

    def test_caller_id_message_is_followed_by_its_event_unless_held(self):
        cid = self.reply(6, 0x0010, [0, 2, 1]).word(2)
        self.send([self.cmd(2, 0x803B, [0, 0x4241])], channel=cid)
        self.assertEqual(self.recv()[2][0].fcode, 0x803B)
        ev = self.recv()[2][0]
        self.assertEqual((ev.cls, ev.type, ev.fcode), (2, 3, 0x803D))
        self.assertTrue(self.ctl("cidevent off")["ok"])
        self.send([self.cmd(2, 0x8039, [0, 0x4100])], channel=cid)
        self.recv()
        self.assertTrue(self.no_reply())


if __name__ == "__main__":
    unittest.main()
