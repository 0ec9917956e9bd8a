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
        self.state_dir = tempfile.mkdtemp(prefix="kema-rb-state-")
        self.addCleanup(self.cleanup)

    def cleanup(self):
        for p in self.procs:
            end_run(p, 20)
            p.out.close()
        for n in namespaces():
            if n.startswith((self.ns + "-", self.ns + "y-")):
                for pid in ns_pids(n):
                    subprocess.run(["kill", "-9", pid])
                subprocess.run(["ip", "netns", "del", n])
        drop_root(self.root)
        for n in os.listdir(self.state_dir):
            os.unlink(os.path.join(self.state_dir, n))
        os.rmdir(self.state_dir)

    def start(self, ns=None, root=None, netns=None, **extra):
        env = dict(os.environ, KEMA_ROOT=root or self.root, KEMA_BUILD=BUILD, KEMA_NS=ns or self.ns,
                   KEMA_TAVO="--poll 1", KEMA_STATE=self.state_dir, **extra)
        out = tempfile.TemporaryFile(mode="w+")
        cmd = (["ip", "netns", "exec", netns] if netns else []) + [RUN_BOARD]
        p = subprocess.Popen(cmd, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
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
        first_macs = self.registration_macs()
        self.assertTrue(first_macs, "the board did not register within 20 s")
        old = set(ns_pids(self.ns + "-b"))
        self.assertTrue(old)
        os.kill(first.pid, signal.SIGKILL)                      # no clean-up runs
        first.wait()
        self.assertTrue(set(ns_pids(self.ns + "-b")) & old)      # gwapp and fastvod live on
        second = self.start()
        self.wait_text(second, "boot 1")
        self.assertIn("ending what an earlier run of %s left" % self.root, self.text(second))
        self.assertFalse(set(ns_pids(self.ns + "-b")) & old, "the earlier run's processes live on")
        end = time.monotonic() + 20
        while not self.registration_macs() and time.monotonic() < end:
            time.sleep(0.2)
        macs = self.registration_macs()                          # this run's log only
        (mac,) = self.conf_mac()
        self.assertTrue(macs, "the second run never registered")
        self.assertEqual(set(first_macs) | set(macs), {mac.replace(":", "")})  # the same board both times
        with open(os.path.join(self.root, "tavosim.log.old")) as f:
            self.assertIn('"type": 31', f.read())               # the first run's log is kept aside
        second.send_signal(signal.SIGTERM)
        second.wait(timeout=20)
        self.assertFalse([x for x in namespaces() if x.startswith(self.ns + "-")])
        self.assertFalse(os.listdir(self.state_dir))

    def test_a_state_the_board_could_write_never_ends_another_namespace(self):
        # The board can write its whole root, the state of a run's own prefix
        # is the only one read, and it may name only that prefix's namespaces.
        victim = "kv%d%d" % (os.getpid() % 10000, _next[0])
        subprocess.run(["ip", "netns", "add", victim], check=True)
        self.addCleanup(subprocess.run, ["ip", "netns", "del", victim])
        sleeper = subprocess.Popen(["ip", "netns", "exec", victim, "sleep", "60"])
        self.addCleanup(lambda: (sleeper.kill(), sleeper.wait()))
        with open(os.path.join(self.root, "run-board.state"), "w") as f:
            f.write("ns %s\n" % victim)
        first = self.start()
        self.wait_text(first, "boot 1")
        os.kill(first.pid, signal.SIGKILL)
        first.wait()
        (state,) = [os.path.join(self.state_dir, n) for n in os.listdir(self.state_dir)]
        with open(state, "a") as f:
            f.write("ns %s\nns %s-x\n" % (victim, self.ns))
        second = self.start()
        self.wait_text(second, "boot 1")
        self.assertIn("the state names %s, not a namespace of its run; left alone" % victim, self.text(second))
        self.assertIn("ending what an earlier run of %s left" % self.root, self.text(second))
        self.assertIsNone(sleeper.poll(), "a process of another namespace was ended")
        self.assertIn(victim, namespaces())

    def test_two_boards_stay_up_after_the_first_call_and_say_where_they_are(self):
        p = self.start(KEMA_BOARDS="2", KEMA_FIRST_CALL="1")
        self.wait_text(p, "first call done", timeout=90)
        self.wait_text(p, "CTRL-C stops the run")
        text = self.text(p)
        for k in (1, 2):
            self.assertIn("board %d: console %s/board%d/console" % (k, self.root, k), text)
            self.assertIn("board %d: maintenance ip netns exec %s-l telnet 10.20.0.%d 5003" % (k, self.ns, k + 1), text)
        self.assertIn("commands into %s/tavosim.cmd" % self.root, text)
        time.sleep(3)
        self.assertIsNone(p.poll(), "the run ended after the first call:\n" + self.text(p))
        p.send_signal(signal.SIGINT)
        p.wait(timeout=20)
        self.assertFalse([x for x in namespaces() if x.startswith(self.ns + "-")])

    def test_bad_spread_settings_are_refused_before_any_namespace(self):
        for extra, says in (({"KEMA_HERE": "0"}, "KEMA_HERE must name boards 1 to 2"),
                            ({"KEMA_HERE": "3"}, "KEMA_HERE must name boards 1 to 2"),
                            ({"KEMA_HERE": "1x"}, "KEMA_HERE must name boards 1 to 2"),
                            ({"KEMA_HERE": " "}, "KEMA_HERE names no board"),
                            ({"KEMA_SERVER": "2"}, "KEMA_SERVER must be 0 or 1"),
                            ({"KEMA_UPLINK": "../eth0"}, "KEMA_UPLINK must name an interface"),
                            ({"KEMA_UPLINK": "kemanone0"}, "no interface kemanone0 here")):
            with self.subTest(**extra):
                p = self.start(KEMA_BOARDS="2", **extra)
                self.assertEqual(p.wait(timeout=10), 2, self.text(p))
                self.assertIn(says, self.text(p))
                self.assertFalse([x for x in namespaces() if x.startswith(self.ns + "-")])

    def test_one_lan_spread_over_two_machines_carries_both_boards(self):
        # Two "machines" (namespaces) joined by a veth link; machine 1 has the
        # call server and board 1, machine 2 board 2 only.
        machines = [self.ns + "-m1", self.ns + "-m2"]
        for m in machines:
            subprocess.run(["ip", "netns", "add", m], check=True)
        subprocess.run(["ip", "-n", machines[0], "link", "add", "lk", "type", "veth", "peer", "name", "lk",
                        "netns", machines[1]], check=True)
        root2 = fresh_root("kema-rb-")
        self.addCleanup(drop_root, root2)
        for r in (self.root, root2):
            for k in (1, 2):
                os.makedirs(os.path.join(r, "board%d" % k), exist_ok=True)
                with open(os.path.join(r, "board%d" % k, "board.conf"), "w") as f:
                    f.write("board_type=KEMA8\n")
        one = self.start(KEMA_BOARDS="2", KEMA_HERE="1", KEMA_UPLINK="lk", netns=machines[0])
        two = self.start(ns=self.ns + "y", root=root2, KEMA_BOARDS="2", KEMA_HERE="2", KEMA_SERVER="0",
                         KEMA_UPLINK="lk", netns=machines[1])
        for p in (one, two):
            self.wait_text(p, "boot 1", timeout=30)
        # Both boards get their system parameters from machine 1's call server.
        end = time.monotonic() + 60
        while time.monotonic() < end:
            try:
                with open(os.path.join(self.root, "tavosim.log")) as f:
                    dsts = {e.get("dst") for e in map(json.loads, filter(str.strip, f))
                            if e["dir"] == "tx" and e["type"] == 7}
            except FileNotFoundError:
                dsts = set()
            if {"10.20.0.2", "10.20.0.3"} <= dsts:
                break
            time.sleep(0.5)
        self.assertLessEqual({"10.20.0.2", "10.20.0.3"}, dsts, self.text(one) + self.text(two))
        self.assertFalse(os.path.exists(os.path.join(root2, "tavosim.log")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "board2", "reboot.log")))
        for p, ns in ((two, self.ns + "y"), (one, self.ns)):
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=30)
            self.assertFalse([x for x in namespaces() if x.startswith(ns + "-") and x not in machines])
        # Each uplink is back on its machine.
        for m in machines:
            links = subprocess.run(["ip", "-n", m, "-br", "link"], capture_output=True, text=True).stdout
            self.assertIn("lk@", links)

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
