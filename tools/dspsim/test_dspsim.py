"""dspsim against a hand-written board side: reply rules, the model,
faults, events and the control interface."""

import json
import os
import socket
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dspsim  # noqa: E402
import dspwire as W  # noqa: E402

DEV = W.mac_bytes("00:1A:1B:1C:1D:1E")
HOST = W.mac_bytes("02:00:00:00:00:01")


class SimCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.sim = dspsim.Sim(self.dir.name)
        self.thread = threading.Thread(target=self.sim.run, daemon=True)
        self.thread.start()
        deadline = time.time() + 5
        while not os.path.exists(self.sim.ctl_path) and time.time() < deadline:
            time.sleep(0.01)
        time.sleep(0.05)
        self.data = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.data.connect(self.sim.data_path)
        self.data.settimeout(2)
        self.ctl_sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.ctl_sock.connect(self.sim.ctl_path)
        self.ctl_file = self.ctl_sock.makefile("rwb")

    def tearDown(self):
        self.ctl("quit")
        self.thread.join(2)
        self.data.close()
        self.ctl_sock.close()
        self.dir.cleanup()

    def ctl(self, line):
        self.ctl_file.write((line + "\n").encode())
        self.ctl_file.flush()
        return json.loads(self.ctl_file.readline())

    def send(self, cmds, channel=0xFFFF, dst=DEV, count=None):
        addr = W.Addr(dst=dst, src=HOST, kind=1, channel=channel)
        self.data.send(W.pack_frame(addr, cmds, count, pad=True))

    def recv(self):
        tag, (addr, count, vecs) = W.unpack_datagram(self.data.recv(1 << 17))
        self.assertEqual(tag, W.TAG_FRAME)
        return addr, count, [W.Cmd.unpack(v) for v in vecs]

    def no_reply(self, wait=0.3):
        self.data.settimeout(wait)
        try:
            self.data.recv(1 << 17)
        except socket.timeout:
            return True
        finally:
            self.data.settimeout(2)
        return False

    def cmd(self, cls, fcode, words=(0,), type_=0, index=1):
        return W.Cmd(index, None, cls, type_, fcode, list(words))


class ReplyRules(SimCase):
    def test_reply_type_class_and_index_per_rule(self):
        cases = [  # class, type, reply type
            (6, 0, 2), (2, 0, 2), (6, 1, 4), (2, 1, 4), (1, 0x0E, 0x0E),
            (5, 0x0F, 0x0F), (0xC2, 0x74, 2),
        ]
        for i, (cls, typ, want) in enumerate(cases):
            self.send([self.cmd(cls, 0x0100 + i, type_=typ, index=i)], channel=3)
            addr, count, cmds = self.recv()
            self.assertEqual((cmds[0].cls, cmds[0].type, cmds[0].index), (cls, want, i))
            self.assertEqual(cmds[0].fcode, 0x0100 + i)
            self.assertEqual(addr.channel, 3)
            self.assertEqual(addr.src, DEV)
            self.assertEqual(addr.dst, HOST)
            self.assertEqual(addr.kind, 1)
            if cls in (2, 6, 0xC2):
                self.assertEqual(cmds[0].word(1), 0)
                self.assertGreaterEqual(cmds[0].length, 10)

    def test_type5_never_answered_and_multi_command_in_order(self):
        self.send([self.cmd(2, 0x9402, type_=5)])
        self.assertTrue(self.no_reply())
        self.send([self.cmd(6, 0x0302, index=0), self.cmd(6, 0x9311, type_=5),
                   self.cmd(6, 0x0100, index=9)])
        _, count, cmds = self.recv()
        self.assertEqual(count, 2)
        self.assertEqual([(c.fcode, c.index) for c in cmds], [(0x0302, 0), (0x0100, 9)])

    def test_model_channels_conferences_and_version(self):
        ids = []
        for ts in range(3):
            self.send([self.cmd(6, 0x0010, [0, 2, ts])])
            ids.append(self.recv()[2][0].word(2))
        self.assertEqual(len(set(ids)), 3)
        self.assertTrue(all(i < 128 for i in ids))
        self.send([self.cmd(6, 0x9310, [0, 1])])
        conf = self.recv()[2][0].word(2)
        self.assertLess(conf, 64)
        self.send([self.cmd(6, 0x9312, [0, 0, 5, conf])])
        part = self.recv()[2][0].word(2)
        self.send([self.cmd(6, 0x9313, [0, part, conf])])
        self.assertEqual(self.recv()[2][0].word(2), part)
        self.send([self.cmd(6, 0x0011, [0, ids[0]])])
        self.recv()
        state = self.ctl("state")["state"]
        self.assertEqual(sorted(int(k) for k in state["channels"]), sorted(ids[1:]))
        self.send([self.cmd(6, 0x0022, type_=1)])
        r = self.recv()[2][0]
        self.assertEqual(r.type, 4)
        text = struct.pack("<%dH" % (len(r.words) - 1), *r.words[1:]).split(b"\0")[0]
        self.assertEqual(text.count(b"_"), 3)

    def test_gateway_queries(self):
        self.ctl("phy 3 2 0x1234")
        self.send([self.cmd(6, 0x9331, [0, 0, 3, 2, 0])])
        r = self.recv()[2][0]
        self.assertEqual((r.word(1), r.word(5)), (0, 0x1234))
        self.send([self.cmd(6, 0x9331, [0, 0, 3, 1, 0])])
        self.assertEqual(self.recv()[2][0].word(5), 0x786D)
        self.ctl("ethstat 77")
        self.send([self.cmd(6, 0x0410)])
        self.assertEqual(self.recv()[2][0].word(1), 77)
        self.send([self.cmd(6, 0x0025, type_=1)])
        r = self.recv()[2][0]
        text = struct.pack("<%dH" % (len(r.words) - 1), *r.words[1:]).split(b"\0")[0]
        self.assertEqual(text.split(b"\r")[1], b"APP 4.2.7")
        self.send([self.cmd(1, 0, type_=0x0E)])
        r = self.recv()[2][0]
        self.assertEqual((r.cls, r.type, len(r.words)), (1, 0x0E, 1 + 2 * 43))   # words 2..44

    def test_target_registration_and_log(self):
        opt = DEV + b"\0\0" + struct.pack("<I", 7) + b"\0\0\0\0"
        self.data.send(struct.pack("<I", W.TAG_TARGET) + opt)
        self.send([self.cmd(6, 0x0100)])
        self.recv()
        self.assertEqual(self.ctl("targets")["targets"],
                         [{"mac": "00:1A:1B:1C:1D:1E", "ifindex": 7, "flag": 0}])
        log = self.ctl("log")["log"]
        self.assertEqual([e["dir"] for e in log], ["rx", "tx"])
        self.assertEqual(log[0]["vectors"], [W.VEC_LEN])

    def test_malformed_datagrams_do_not_stop_the_sim(self):
        for junk in (b"", b"\x01", struct.pack("<I", 1) + b"\0" * 10,
                     struct.pack("<I", 9) + b"\0" * 40):
            if junk:
                self.data.send(junk)
        self.send([self.cmd(6, 0x0100)])
        self.assertEqual(self.recv()[2][0].fcode, 0x0100)


class Faults(SimCase):
    def test_each_fault_changes_the_next_reply_only(self):
        cases = [
            ("fault status 0x23", lambda a, c: c[0].word(1) == 0x23),
            ("fault stale", lambda a, c: c[0].index == 4),
            ("fault zeroindex", lambda a, c: c[0].index == 0),
            ("fault wrongclass", lambda a, c: c[0].cls == 2),
            ("fault wrongfcode", lambda a, c: c[0].fcode == 0x0101),
            ("fault unknownchan", lambda a, c: a.channel == 0x7FF0),
            ("fault foreignmac", lambda a, c: a.src != DEV),
            ("fault kind 2", lambda a, c: a.kind == 2),
            ("fault count 7", lambda a, c: True),
            ("fault badlen", lambda a, c: c[0].length == 2),
            ("fault overcount", lambda a, c: c[0].count == 0xFFFF),
        ]
        for line, check in cases:
            self.assertTrue(self.ctl(line)["ok"], line)
            self.send([self.cmd(6, 0x0100, index=5)])
            addr, count, cmds = self.recv()
            self.assertTrue(check(addr, cmds), line)
            if line == "fault count 7":
                self.assertEqual(count, 7)
            self.send([self.cmd(6, 0x0100, index=5)])
            addr, count, cmds = self.recv()
            self.assertEqual((addr.kind, cmds[0].index, cmds[0].word(1)), (1, 5, 0), line)

    def test_noreply_short_delay_and_filters(self):
        self.ctl("fault noreply fcode=0x0010")
        self.send([self.cmd(6, 0x0100)])
        self.assertEqual(self.recv()[2][0].fcode, 0x0100)
        self.send([self.cmd(6, 0x0010, [0, 2, 1])])
        self.assertTrue(self.no_reply())
        self.ctl("fault short")
        self.send([self.cmd(6, 0x0100)])
        _, _, vecs = W.unpack_datagram(self.data.recv(1 << 17))[1]
        self.assertEqual(len(vecs[0]), 4)
        self.ctl("fault delay 300")
        t0 = time.time()
        self.send([self.cmd(6, 0x0100)])
        self.recv()
        self.assertGreaterEqual(time.time() - t0, 0.28)
        self.assertFalse(self.ctl("fault bogus")["ok"])
        self.assertFalse(self.ctl("fault status")["ok"])


class Events(SimCase):
    def test_event_and_raw_frames(self):
        self.send([self.cmd(6, 0x0100)])
        self.recv()
        self.assertTrue(self.ctl("event 5 2 0x800D 3 100 0")["ok"])
        addr, count, cmds = self.recv()
        self.assertEqual((addr.channel, cmds[0].type, cmds[0].cls, cmds[0].fcode),
                         (5, 3, 2, 0x800D))
        self.assertEqual(cmds[0].words, [0, 3, 100, 0])
        self.assertEqual(addr.dst, HOST)
        self.ctl("event 65535 0xC1 0 7 type=0x75")
        _, _, cmds = self.recv()
        self.assertEqual((cmds[0].type, cmds[0].cls), (0x75, 0xC1))
        r = self.ctl('raw {"kind": 3, "count": 9, "cmds": [{"hex": "0102"}]}')
        self.assertTrue(r["ok"])
        tag, (addr, count, vecs) = W.unpack_datagram(self.data.recv(1 << 17))
        self.assertEqual((addr.kind, count, vecs), (3, 9, [b"\x01\x02"]))
        self.assertFalse(self.ctl("raw {nonsense")["ok"])

    def test_pause_holds_replies_until_resume(self):
        self.ctl("pause")
        self.send([self.cmd(6, 0x0100)])
        self.assertTrue(self.no_reply(0.2))
        self.ctl("resume")
        self.assertEqual(self.recv()[2][0].fcode, 0x0100)


if __name__ == "__main__":
    unittest.main()
