"""Call-server messages of tavosim against a scripted board on loopback.

The test moves itself into a network namespace of its own first (needs
root; skipped without), so it never touches this machine's interfaces."""

import ctypes
import json
import os
import socket
import subprocess
import struct
import time
import unittest

import callserver as cs
import link

BOARD_IP = "127.0.0.2"
TAVO_IP = "127.0.0.1"
MAC = bytes.fromhex("02000a140002")


def setUpModule():
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root (network namespace)")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x40000000) != 0:          # CLONE_NEWNET
        raise unittest.SkipTest("no network namespace: errno %d" % ctypes.get_errno())
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def board_request(ports=8, cause=0):
    body = cs.ie(0x01, MAC) + cs.ie(0x02, socket.inet_aton(BOARD_IP)) + cs.ie(0x06, b"\x77")
    body += cs.ie(0x07, b"\x15\xd4") + cs.ie(0x08, bytes([ports])) + cs.ie(0x32, bytes([cause]))
    return cs.frame(cs.REG_CALL_ID, cs.T_REGISTER, body)


class CallServerTest(unittest.TestCase):
    def setUp(self):
        self.got = []
        self.board = link.Link(BOARD_IP, mcast=False, record_events=False,
                               on_message=lambda m: self.got.append(m))
        self.board.start()
        self.server = cs.CallServer(TAVO_IP, nation="44FF", poll=0.3,
                                    lk=link.Link(TAVO_IP, mcast=False, record_events=False))
        self.server.start()

    def tearDown(self):
        self.server.close()
        self.board.close()

    def wait_type(self, typ, n=1, timeout=3.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            msgs = [cs.parse(m.payload) for m in self.got]
            hits = [p for p in msgs if p and p[2] == typ]
            if len(hits) >= n:
                return hits
            time.sleep(0.02)
        self.fail("no type %d from the server (got %s)" % (typ, [m.payload.hex() for m in self.got]))

    def test_registration_is_answered_then_tones_and_polls_follow_the_status(self):
        self.board.send(TAVO_IP, board_request(ports=4))
        ack = self.wait_type(cs.T_REGISTER)[0]
        e = cs.elements(ack[3])
        self.assertEqual(e[0x01], MAC)
        self.assertEqual(len(e[0x03]), 4 * 5)
        self.assertEqual(e[0x12], b"\x44\xff")
        self.assertEqual(e[0x24], socket.inet_aton(TAVO_IP))
        ids = [e[0x03][5 * i + 1:5 * i + 5] for i in range(4)]
        self.assertEqual(len(set(ids)), 4)
        # No polls before the board's status.
        time.sleep(0.5)
        self.assertFalse([m for m in self.got if cs.parse(m.payload)[2] == cs.T_POLLING])
        self.board.send(TAVO_IP, cs.frame(ids[0], cs.T_STATUS, cs.ie(0x06, b"\x77")))
        self.wait_type(cs.T_SYS_CADENCE)
        self.wait_type(cs.T_SYS_FREQUENCY)
        date = cs.elements(self.wait_type(cs.T_SYS_PARAM)[0][3])[0x1d]
        self.assertEqual(len(date), 7)
        self.assertEqual(self.server.wait_registered(1.0).ip, BOARD_IP)
        self.wait_type(cs.T_POLLING, n=2)
        self.server.set_poll(None)
        time.sleep(0.4)
        n = len(self.got)
        time.sleep(0.7)
        self.assertEqual(len(self.got), n)            # polls stopped

    def test_event_poll_is_answered_and_every_message_logged(self):
        self.board.send(TAVO_IP, cs.frame(bytes.fromhex("aabbccdd"), cs.T_POLLING, b"\xaa\x01\x01"))
        ans = self.wait_type(cs.T_POLLING)[0]
        self.assertEqual(ans[3][:1], b"\xaa")
        self.board.send(TAVO_IP, b"\x01\x02")          # not even a header: still logged
        end = time.monotonic() + 2
        while len(self.server.received()) < 2 and time.monotonic() < end:
            time.sleep(0.02)
        rx = self.server.received()
        self.assertEqual(rx[0]["type"], cs.T_POLLING)
        self.assertIsNone(rx[1]["type"])

    def test_a_long_run_keeps_only_the_latest_messages(self):
        self.server.messages.clear()
        for i in range(cs.MESSAGES_KEPT + 10):
            self.server._record("rx", BOARD_IP, cs.frame(bytes.fromhex("aabbccdd"), cs.T_POLLING,
                                                         i.to_bytes(4, "big")))
        rx = self.server.received(cs.T_POLLING)
        self.assertEqual(len(rx), cs.MESSAGES_KEPT)
        self.assertTrue(rx[-1]["hex"].endswith((cs.MESSAGES_KEPT + 9).to_bytes(4, "big").hex()))
        self.assertTrue(rx[0]["hex"].endswith((10).to_bytes(4, "big").hex()))

    def test_parse_refuses_a_body_longer_than_the_message(self):
        self.assertIsNone(cs.parse(b"\xaa\xbb\xcc\xdd\x00\x02\x1f\x00\x05\x01"))
        self.assertEqual(cs.elements(b"\x01\x02\xaa\xbb\x03\x09\x00"), {0x01: b"\xaa\xbb"})


class CommandLineTest(unittest.TestCase):
    """The command FIFO of a running call server: every line gets an answer."""

    def test_unknown_and_malformed_commands_are_answered_with_an_error(self):
        here = os.path.dirname(os.path.abspath(__file__))
        cmds = "bogus 1\nsecurity foo\nsecurity srtp\nboards\npoll\nquit\n"
        out = subprocess.run(["python3", os.path.join(here, "callserver.py"), "--local", "127.0.0.3",
                              "--no-register"], input=cmds, capture_output=True, text=True, timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        events = [json.loads(x) for x in out.stdout.splitlines() if x.startswith("{")]
        errors = {e["line"]: e["error"] for e in events if e.get("ev") == "error"}
        self.assertEqual(errors, {"bogus 1": "unknown command 'bogus'",
                                  "security foo": "security is plain, srtp or esp",
                                  "poll": "missing argument"})
        self.assertEqual([e["boards"] for e in events if e.get("ev") == "boards"], [{}])


if __name__ == "__main__":
    unittest.main()
