"""Lifting a phone on the hosted board reaches the call server.

The board runs in its namespaces with tavosim (tools/run-board, see
test_board_netns.py); the device model's "hook" and "flash" commands stand
in for the phone on a line, and tavosim's log shows the line events the
board sends for that port: 160 off-hook, 162 flash, 161 on-hook. Needs root.
"""

import unittest

from test_board_netns import Board, setUpModule  # noqa: F401  (skips without root)


class LineEventTest(unittest.TestCase):
    def test_hook_changes_are_reported_with_the_port_call_id(self):
        b = Board("KEMA8")
        self.addCleanup(b.stop)
        b.wait_rx(0, timeout=20)
        ack = [x for x in b.log() if x["dir"] == "tx" and x["type"] == 31][0]
        entries = bytes.fromhex(ack["elements"]["03"])
        ids = {entries[i]: entries[i + 1:i + 5].hex() for i in range(0, len(entries), 5)}
        # The line task starts once the system tones are in; the hook
        # stays off in the model until then.
        self.assertEqual(b.devmodel("hook 2 off"), "ok")
        off = b.wait_rx(160, timeout=20)
        self.assertEqual(off[0]["call_id"], ids[2])
        self.assertEqual(off[0]["hex"][18:], "")                 # empty body
        self.assertTrue(b.devmodel("flash 2 300").startswith("ok"))
        b.wait_rx(162, timeout=10)
        self.assertEqual(b.rx(161), [])                          # a flash is no on-hook
        self.assertEqual(b.devmodel("hook 2 on"), "ok")
        on = b.wait_rx(161, timeout=10)
        self.assertEqual(on[0]["call_id"], ids[2])
        self.assertEqual(len(b.rx(160)), 1)


if __name__ == "__main__":
    unittest.main()
