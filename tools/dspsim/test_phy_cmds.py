"""dspsim's PHY register write as the gateway's synchronous commands send it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_dspsim import SimCase  # noqa: E402


class PhyWrite(SimCase):
    def test_a_written_register_reads_back_per_phy(self):
        # Header zero word, then data words {0, phy 2, register 4, value, 0}.
        self.send([self.cmd(6, 0x0040, [0, 0, 2, 4, 0x01E1, 0])])
        r = self.recv()[2][0]
        self.assertEqual((r.type, r.word(1)), (2, 0))
        self.send([self.cmd(6, 0x9331, [0, 0, 2, 4, 0])])
        self.assertEqual(self.recv()[2][0].word(5), 0x01E1)
        self.send([self.cmd(6, 0x9331, [0, 0, 1, 4, 0])])   # the other PHY keeps its own
        self.assertEqual(self.recv()[2][0].word(5), 0)


if __name__ == "__main__":
    unittest.main()
