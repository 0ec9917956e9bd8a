"""dspsim's channel state for the engine's and connections' commands."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_dspsim import SimCase  # noqa: E402


class ChannelState(SimCase):
    def channel(self, cid):
        return self.ctl("state")["state"]["channels"][str(cid)]

    def test_commands_leave_their_settings_on_the_channel(self):
        self.send([self.cmd(6, 0x0010, [0, 2, 5])])
        cid = self.recv()[2][0].word(2)
        # Voice on with V=2, PT=18, SSRC 0xDEADBEEF (big-endian halves).
        words = [0, 1, 0x1280, 0, 0, 0, 0xADDE, 0xEFBE]
        self.send([self.cmd(2, 0x8000, words), self.cmd(2, 0x8001, [0, 0x1408]),
                   self.cmd(2, 0x8012, [0, 5, 9]), self.cmd(2, 0x8026, [0, 10])],
                  channel=cid)
        _, count, cmds = self.recv()
        self.assertEqual(count, 4)
        self.assertTrue(all(c.word(1) == 0 and c.type == 2 for c in cmds))
        ch = self.channel(cid)
        self.assertEqual(ch["voice"], 1)
        self.assertEqual(ch["rtp"], {"version": 2, "cc": 0, "pt": 18, "ssrc": 0xDEADBEEF})
        self.assertTrue(ch["held"])
        self.assertEqual(ch["loopback"], [5, 9])
        self.assertEqual(ch["faxlevel"], 10)
        self.send([self.cmd(2, 0x8000, [0, 0])], channel=cid)
        self.recv()
        self.assertEqual(self.channel(cid)["voice"], 0)

    def test_unknown_channel_is_answered_and_keeps_nothing(self):
        self.send([self.cmd(2, 0x8000, [0, 0])], channel=77)
        self.assertEqual(self.recv()[2][0].word(1), 0)
        self.assertNotIn("77", self.ctl("state")["state"]["channels"])


if __name__ == "__main__":
    unittest.main()
