"""tools/run-board's ownership of a board root: one run per root, the clean-up
of a run killed with SIGKILL, foreign namespaces left alone, and a board MAC
that stays the same from start to start. Needs root."""

import json
import os
import signal
import subprocess
import tempfile
import time
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from boardrun import BUILD, RUN_BOARD, drop_root, end_run, fresh_root  # noqa: E402
_next = [0]


def setUpModule():
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root (network namespaces)")
    if not os.path.exists(os.path.join(BUILD, "gateway", "gwapp")):
        raise unittest.SkipTest("no gwapp in " + BUILD)


def namespaces():
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    return {line.split()[0] for line in out.splitlines() if line.strip()}


def ns_pids(ns):
    return subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout.split()


class RunBoardTest(unittest.TestCase):
    def setUp(self):
        _next[0] += 1
        self.ns = "kr%d%d" % (os.getpid() % 10000, _next[0])
        self.root = fresh_root("kema-rb-")
        with open(os.path.join(self.root, "board.conf"), "w") as f:
            f.write("board_type=KEMA8\n")
        self.procs = []
        self.addCleanup(self.cleanup)

    def cleanup(self):
        for p in self.procs:
            end_run(p, 20)
            p.out.close()
        for n in namespaces():
            if n.startswith(self.ns + "-"):
                for pid in ns_pids(n):
                    subprocess.run(["kill", "-9", pid])
                subprocess.run(["ip", "netns", "del", n])
        drop_root(self.root)

    def start(self, ns=None, root=None):
        env = dict(os.environ, KEMA_ROOT=root or self.root, KEMA_BUILD=BUILD, KEMA_NS=ns or self.ns,
                   KEMA_TAVO="--poll 1")
        out = tempfile.TemporaryFile(mode="w+")
        p = subprocess.Popen([RUN_BOARD], env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        p.out = out
        self.procs.append(p)
        return p

    @staticmethod
    def text(p):
        p.out.seek(0)
        return p.out.read()

    def wait_text(self, p, needle, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if needle in self.text(p):
                return
            time.sleep(0.1)
        self.fail("no %r in:\n%s" % (needle, self.text(p)))

    def registration_macs(self):
        try:
            with open(os.path.join(self.root, "tavosim.log")) as f:
                log = [json.loads(x) for x in f if x.strip()]
        except FileNotFoundError:
            return []
        return [e["elements"].get("01") for e in log if e["dir"] == "rx" and e["type"] == 31]

    def conf_mac(self):
        with open(os.path.join(self.root, "board.conf")) as f:
            return [x.split("=", 1)[1].strip() for x in f if x.startswith("eth0_mac=")]

    def test_second_run_on_the_same_root_is_refused(self):
        first = self.start()
        self.wait_text(first, "boot 1")
        second = self.start(ns=self.ns + "x")
        self.assertEqual(second.wait(timeout=10), 1)
        self.assertIn("is in use by another run (pid %d)" % first.pid, self.text(second))
        self.assertIsNone(first.poll())
        self.assertFalse([n for n in namespaces() if n.startswith(self.ns + "x-")])

    def test_a_killed_run_is_ended_by_the_next_start_and_the_mac_stays(self):
        first = self.start()
        self.wait_text(first, "boot 1")
        end = time.monotonic() + 20
        while not self.registration_macs() and time.monotonic() < end:
            time.sleep(0.2)
        self.assertTrue(self.registration_macs(), "the board did not register within 20 s")
        old = set(ns_pids(self.ns + "-b"))
        self.assertTrue(old)
        os.kill(first.pid, signal.SIGKILL)                      # no clean-up runs
        first.wait()
        self.assertTrue(set(ns_pids(self.ns + "-b")) & old)      # gwapp and fastvod live on
        second = self.start()
        self.wait_text(second, "boot 1")
        self.assertIn("ending what an earlier run of %s left" % self.root, self.text(second))
        self.assertFalse(set(ns_pids(self.ns + "-b")) & old, "the earlier run's processes live on")
        n = len(self.registration_macs())
        end = time.monotonic() + 20
        while len(self.registration_macs()) <= n and time.monotonic() < end:
            time.sleep(0.2)
        macs = self.registration_macs()
        (mac,) = self.conf_mac()
        self.assertGreaterEqual(len(macs), 2)
        self.assertEqual(set(macs), {mac.replace(":", "")})      # the same board both times
        second.send_signal(signal.SIGTERM)
        second.wait(timeout=20)
        self.assertFalse([x for x in namespaces() if x.startswith(self.ns + "-")])
        self.assertFalse(os.path.exists(os.path.join(self.root, "run-board.state")))

    def test_a_namespace_of_another_run_is_never_deleted(self):
        foreign = self.ns + "-l"
        subprocess.run(["ip", "netns", "add", foreign], check=True)
        p = self.start()
        self.assertEqual(p.wait(timeout=15), 1)
        self.assertIn("namespace %s exists and belongs to another run" % foreign, self.text(p))
        self.assertIn(foreign, namespaces())
        self.assertNotIn(self.ns + "-b", namespaces())


if __name__ == "__main__":
    unittest.main()
