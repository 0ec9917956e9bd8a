"""dspsim's record/play and boot-loader answers."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_cmds  # noqa: E402
from test_dspsim import SimCase  # noqa: E402


def frame_bytes(cmds):
    """Frame data carried by SYNCDAT/SYNCEOF commands (first from byte 12)."""
    out = b""
    for k, c in enumerate(cmds):
        raw = struct.pack("<%dH" % len(c.words), *c.words)
        out += raw[6 if k == 0 else 2:c.length - 6]
    return out


class RecordPlay(SimCase):
    def open_channel(self):
        self.send([self.cmd(6, 0x0010, [0, 2, 5])])
        return self.recv()[2][0].word(2)

    def test_recording_sends_the_frames_in_pieces_after_its_reply(self):
        cid = self.open_channel()
        self.assertTrue(self.ctl("recframes 1 500")["ok"])
        self.send([self.cmd(2, 0x9400, [0, 1, 2])], channel=cid)
        _, _, cmds = self.recv()
        self.assertEqual((cmds[0].fcode, cmds[0].type, cmds[0].word(1)), (0x9400, 2, 0))
        pieces = [self.recv()[2][0] for _ in range(3)]
        self.assertEqual([p.fcode for p in pieces], [0x9402, 0x9402, 0x9403])
        self.assertEqual([p.length for p in pieces], [252, 252, 6 + 2 + 24])
        self.assertEqual(frame_bytes(pieces), media_cmds.make_frame(0, 500))

    def test_played_frames_are_kept_and_echoed_on_request(self):
        cid = self.open_channel()
        self.ctl("speechecho on")
        self.send([self.cmd(2, 0x9400, [0, 2, 0])], channel=cid)
        self.recv()
        frame = media_cmds.make_frame(3, 300)
        for fcode, words in media_cmds.frame_events(frame):
            self.send([self.cmd(2, fcode, words)], channel=cid)
            self.assertEqual(self.recv()[2][0].type, 2)
        echoed = [self.recv()[2][0] for _ in range(2)]
        self.assertEqual(frame_bytes(echoed), frame)
        played = self.ctl("state")["state"]["channels"][str(cid)]["played"]
        self.assertEqual(played, [frame.hex()])


class BootLoader(SimCase):
    def boot(self, type_, words, index=9):
        self.send([self.cmd(4, 0, words, type_=type_, index=index)], channel=0)
        return self.recv()[2][0]

    def test_steps_are_accepted_and_memory_reads_return_memory(self):
        r = self.boot(0x0C, [0x1400])
        self.assertEqual((r.cls, r.type, r.index, r.words), (4, 0x14, 9, [0, 1]))
        r = self.boot(0x05, [0x10, 0, 4, 0x0102, 0x0304])   # a download is answered too
        self.assertEqual(r.words, [0, 1])
        self.assertEqual(self.ctl("state")["state"]["device"]["boot"]["downloads"],
                         [[0x100000, 4, "01020304"]])
        r = self.boot(0x04, [0x0900, 0x0010, 5])
        data = b"".join(w.to_bytes(2, "big") for w in r.words)[:5]
        addr = 0x09000010
        self.assertEqual(list(data), [(a ^ (a >> 8) ^ (a >> 16)) & 0xFF for a in range(addr, addr + 5)])

    def test_program_start_is_followed_by_supervisor_ready(self):
        self.boot(0x06, [0x10, 0x40], index=255)
        _, _, cmds = self.recv()
        c = cmds[0]
        self.assertEqual((c.cls, c.type, c.fcode, c.index, c.word(1)), (3, 0xD4, 0, 1, 0xFFFF))
        self.ctl("supready off")
        self.boot(0x06, [0x10, 0x40])
        self.assertTrue(self.no_reply())
        self.ctl("bootverdict 0")
        self.assertEqual(self.boot(0x10, [0, 0]).words, [0, 0])


if __name__ == "__main__":
    unittest.main()
