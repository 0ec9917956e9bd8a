"""tavosim's link layer against itself, inside a private network namespace:
retransmission schedule, give-up, NAK, duplicate removal and stop-and-wait.
Needs root (skipped without it)."""

import ctypes
import os
import subprocess
import threading
import time
import unittest

import link

CLONE_NEWNET = 0x40000000


def sh(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True).returncode


@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "needs root (network namespaces)")
class LinkInNamespace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ns = "ktl%d" % os.getpid()
        assert sh("ip netns add %s" % cls.ns) == 0
        sh("ip -n %s link set lo up" % cls.ns)
        sh("ip -n %s addr add 10.99.0.1/32 dev lo" % cls.ns)
        sh("ip -n %s addr add 10.99.0.2/32 dev lo" % cls.ns)
        # This thread (and the link threads it starts) live in the namespace.
        libc = ctypes.CDLL(None, use_errno=True)
        cls.home = os.open("/proc/self/task/%d/ns/net" % threading.get_native_id(), os.O_RDONLY)
        fd = os.open("/run/netns/%s" % cls.ns, os.O_RDONLY)
        assert libc.setns(fd, CLONE_NEWNET) == 0
        os.close(fd)

    @classmethod
    def tearDownClass(cls):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.setns(cls.home, CLONE_NEWNET)
        os.close(cls.home)
        sh("ip netns del %s" % cls.ns)

    def pair(self, **kw):
        a = link.Link("10.99.0.1", mcast=False).start()
        b = link.Link("10.99.0.2", mcast=False, **kw).start()
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        return a, b

    def times(self, lk, kind):
        return [t for t, k, _ in lk.events if k == kind]

    def test_reliable_payload_is_acked_and_delivered_once(self):
        a, b = self.pair()
        a.send("10.99.0.2", b"hello")
        m = b.recv(2)
        self.assertEqual((m.payload, m.src, m.cls), (b"hello", "10.99.0.1", link.CLASS_TAVO))
        deadline = time.monotonic() + 2
        while not a.idle() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(a.idle())
        self.assertIsNone(b.recv(0.2))

    def test_unacked_datagram_follows_the_schedule_then_is_given_up(self):
        a, b = self.pair()
        b.ack = False
        a.send("10.99.0.2", b"x")
        time.sleep(1.4)
        sends = self.times(a, "sent") + self.times(a, "resent")
        self.assertEqual(len(sends), 5)
        gaps = [round((y - x) * 1000) for x, y in zip(sends, sends[1:])]
        for got, want in zip(gaps, link.RETX_GAPS_MS):
            self.assertAlmostEqual(got, want, delta=30)
        gave = self.times(a, "gave_up")
        self.assertEqual(len(gave), 1)
        self.assertAlmostEqual((gave[0] - sends[0]) * 1000, 1100, delta=50)
        # The receiver removed the four repeats.
        self.assertEqual(b.stats["rx"], 1)
        self.assertEqual(b.stats["duplicate"], 4)

    def test_nak_resends_at_once_and_later_datagrams_wait(self):
        a, b = self.pair()
        b.ack = False
        seq = a.send("10.99.0.2", b"first")
        a.send("10.99.0.2", b"second")
        self.assertEqual(b.recv(1).payload, b"first")
        b.send_raw("10.99.0.1", b.build(link.CLASS_ACK, link.F_NAK, ack_seq=seq, key_ip="10.99.0.2"))
        time.sleep(0.1)
        self.assertEqual(a.stats["resent"], 1)
        self.assertIsNone(b.recv(0.1), "second waits for the first's ack")
        b.ack = True
        self.assertEqual(b.recv(1).payload, b"second")

    def test_invalid_datagram_draws_a_nak(self):
        a, b = self.pair()
        d = bytearray(a.build(link.CLASS_TAVO, link.F_RELIABLE, b"payload"))
        d[12] ^= 1
        a.send_raw("10.99.0.2", bytes(d))
        time.sleep(0.2)
        self.assertEqual(b.stats["invalid"], 1)
        naks = [kw for _, k, kw in a.events if k == "stray_ack" and kw["nak"]]
        self.assertEqual(len(naks), 1)
        self.assertIsNone(b.recv(0.1))


if __name__ == "__main__":
    unittest.main()
