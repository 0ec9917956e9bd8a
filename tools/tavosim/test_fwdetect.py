"""tavosim's firewall-detect side and group owner against scripted peers on
loopback, inside a network namespace of the test's own (needs root)."""

import ctypes
import os
import subprocess
import time
import unittest

import fwdetect as fw
import group
import link

SERVER, PEER = "127.0.0.1", "127.0.0.2"


def setUpModule():
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root (network namespace)")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x40000000) != 0:          # CLONE_NEWNET
        raise unittest.SkipTest("no network namespace: errno %d" % ctypes.get_errno())
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


class Payloads(unittest.TestCase):
    def test_request_layout_and_ports_big_endian(self):
        p = fw.request(("10.20.0.2", 5588), ("10.20.0.1", 5588), flags=2)
        self.assertEqual(p.hex(), "0101" "0108000115d40a140002" "0208000115d40a140001" "42020002")
        el = fw.elements(p)
        self.assertEqual(fw.addr_of(el[fw.T_OWN]), ("10.20.0.2", 5588))
        self.assertEqual(fw.u16_of(el[fw.T_FLAGS]), 2)

    def test_reject_reasons(self):
        own, dest = ("10.0.0.5", 5588), (SERVER, 5588)
        cases = [
            ("plain", fw.request(own, dest), 0),
            ("no element 1", fw.request(None, dest), fw.R_NO_OWN),
            ("flags 4", fw.request(own, dest, flags=4), fw.R_BAD),
            ("forwarding asked", fw.request(own, dest, flags=1), fw.R_NO_SERVER),
            ("forwarded for the server itself", fw.request(own, dest, fwd_for=(SERVER, 1)), fw.R_BAD),
            ("no element 1 and flags 4", fw.request(None, dest, flags=4), fw.R_NO_OWN | fw.R_BAD),
        ]
        for name, p, want in cases:
            with self.subTest(name):
                self.assertEqual(fw.reasons(p, "10.0.0.5", SERVER), want)

    def test_elements_ignore_what_runs_past_the_payload(self):
        p = fw.request(("10.0.0.5", 5588), (SERVER, 5588))[:-3]
        el = fw.elements(p)
        self.assertIn(fw.T_OWN, el)
        self.assertNotIn(fw.T_DEST, el)

    def test_group_payload_round_trip(self):
        p = group.payload(0x21, 7, group.GATEWAY_ID, bytes.fromhex("021122334455"), "10.20.0.2",
                          group.OWNER_ID, bytes(6), SERVER, 1)
        self.assertEqual(len(p), 45)
        r = group.parse(p)
        self.assertEqual((r["op"], r["group"], r["to_id"], r["to_ip"], r["unicast"]),
                         (0x21, 7, 0x0522, "10.20.0.2", 1))
        self.assertEqual(group.parse(p[:30]).get("to_ip"), "10.20.0.2")
        self.assertNotIn("from_ip", group.parse(p[:30]))


class Exchange(unittest.TestCase):
    """A tavosim link with FwDetect attached answers a second link's requests."""

    def setUp(self):
        self.server = link.Link(SERVER, record_events=False)
        self.sfw = fw.FwDetect(self.server).attach()
        self.server.start()
        self.peer = link.Link(PEER, mcast=False, record_events=False)
        self.pfw = fw.FwDetect(self.peer).attach()
        self.peer.start()

    def tearDown(self):
        self.peer.close()
        self.server.close()

    def ask(self, **kw):
        self.pfw.request(SERVER, **kw)
        return self.pfw.results.get(timeout=2)

    def test_answer_names_the_source_it_saw(self):
        r = self.ask()
        self.assertEqual(r["op"], "answer")
        self.assertEqual(r["mapped"], "%s:5588" % PEER)
        self.assertEqual(r["dest"], "%s:5588" % PEER)
        self.assertEqual(r["own"], "%s:5588" % SERVER)
        self.assertEqual(r["alternate"], "0.0.0.0:6254")
        self.assertEqual(r["port"], 5588)
        deadline = time.monotonic() + 2
        while not (self.server.idle() and self.peer.idle()) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(self.server.idle(), "the answer was acknowledged")
        self.assertEqual(self.server.stats["invalid"] + self.peer.stats["invalid"], 0)

    def test_other_port_reject_and_silence(self):
        r = self.ask(flags=2)
        self.assertEqual((r["op"], r["port"]), ("answer", link.MCAST_PORT))
        r = self.ask(flags=1)
        self.assertEqual((r["op"], r["reason"]), ("reject", fw.R_NO_SERVER))
        self.sfw.mode, self.sfw.reason = "reject", fw.R_BAD
        self.assertEqual(self.ask()["reason"], fw.R_BAD)
        self.sfw.mode = "silent"
        self.pfw.request(SERVER)
        with self.assertRaises(Exception):
            self.pfw.results.get(timeout=0.5)
        self.assertEqual(len(self.sfw.seen), 4)

    def test_other_messages_pass_to_the_previous_handler(self):
        self.peer.send(SERVER, b"plain message")
        m = self.server.recv(timeout=2)
        self.assertEqual(m.payload, b"plain message")


if __name__ == "__main__":
    unittest.main()
