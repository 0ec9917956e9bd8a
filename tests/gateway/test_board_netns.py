"""The hosted board registers with the call server (tools/run-board, tavosim).

    board namespace (kt..-b)             lan namespace (kt..-l)
  +--------------------------+        +--------------------------------+
  | eth0 10.20.0.2/24  gwapp |<-veth->| lan0 10.20.0.1/24               |
  |   default via 10.20.0.1  |        |      10.10.10.2/24 tavosim      |
  | eth1 10.40.0.2/24        |<-veth->| dspp 10.40.0.1/24               |
  +--------------------------+        +--------------------------------+

Each test starts tools/run-board with its own board root and namespace
prefix and stops it again (its EXIT trap removes the namespaces). The call
server's JSON log shows every datagram's message. Needs root.

KEMA_LONG=0 skips the three tests that wait for the board's own timers
(the 70 s multicast retry and the 140 s poll loss, idle and in a call).
"""

import json
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from boardrun import GWAPP, ROOT_CLAIM_KEY, TOP, RunBoard, devmodel, drop_root, fresh_root, key_base, phone, queue_rows  # noqa: E402,F401  (TOP: for the folder's tests)

CALLSERVER = os.path.join(TOP, "tools", "tavosim", "callserver.py")
BOARD_IP = "10.20.0.2"
LONG = os.environ.get("KEMA_LONG", "1") != "0"

_next = [0]


def setUpModule():
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root (network namespaces)")
    # A missing program is a broken build, not a reason to skip.
    if not os.path.exists(GWAPP):
        raise AssertionError("no gwapp at " + GWAPP)


class Board(RunBoard):
    """One run of tools/run-board."""

    def __init__(self, board_type="KEMA8", tavo="--poll 1", extra_env=None, netns=True, root=None):
        _next[0] += 1
        env = {} if netns else {"KEMA_NO_NETNS": "1"}
        env.update(extra_env or {})
        super().__init__("kt%d%d" % (os.getpid() % 100000, _next[0]), conf="board_type=%s\n" % board_type,
                         root=root, tavo=tavo, env=env)

    def rx(self, typ=None):
        return [e for e in self.log() if e["dir"] == "rx" and (typ is None or e["type"] == typ)]

    def wait_rx(self, typ, n=1, timeout=30.0, pred=None):
        return self.wait_log(lambda e: e["dir"] == "rx" and (typ is None or e["type"] == typ)
                             and (pred is None or pred(e)), n=n, timeout=timeout, step=0.2,
                             what="message(s) of type %s from the board" % typ)

    def reboots(self):
        try:
            with open(os.path.join(self.root, "reboot.log")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def gwapp_pids(self):
        """The gwapp processes running on this board root."""
        pids = []
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            try:
                if not os.readlink("/proc/%s/exe" % d).endswith("/gwapp"):
                    continue
                with open("/proc/%s/environ" % d, "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if ("KEMA_ROOT=" + self.root).encode() in env:
                pids.append(int(d))
        return pids

    def phone(self, *args):
        return phone(self.root, *args)

    def devmodel(self, line):
        """One request on the board's device-model control socket."""
        return devmodel(self.root, line)

    def bootenv(self, name):
        with open(os.path.join(self.root, "bootenv.txt")) as f:
            for line in f:
                if line.startswith(name + "="):
                    return line.strip().split("=", 1)[1]
        return None


def board_queues(root, pids):
    """System V queues of a board root (keyed from its key base), or last
    used by one of the given processes."""
    base = key_base(root)
    found = []
    for row in queue_rows():
        key, lspid, lrpid = row[0], row[5], row[6]
        if key == base + ROOT_CLAIM_KEY:
            continue  # the test's own claim on the root, not the board's
        if base <= key < base + 0x10000 or lspid in pids or lrpid in pids:
            found.append(" ".join(str(c) for c in row))
    return found


class BoardTest(unittest.TestCase):
    def board(self, *a, **kw):
        b = Board(*a, **kw)
        self.addCleanup(b.stop)
        return b

    def test_each_board_type_registers_sends_status_and_answers_polls(self):
        for typ, ports in (("KEMA8", 8), ("KEMA4", 4), ("KEMA32", 32)):
            with self.subTest(board=typ):
                b = self.board(typ)
                req = b.wait_rx(31, timeout=20)[0]
                self.assertFalse(req["mcast"])                  # the first try is unicast
                e = req["elements"]
                self.assertEqual(e["08"], "%02x" % ports)
                self.assertEqual(e["06"], "78" if typ == "KEMA32" else "77")
                self.assertEqual(e["02"], socket.inet_aton(BOARD_IP).hex())
                self.assertEqual(e["01"], b.bootenv("ethaddr").replace(":", ""))
                self.assertEqual(e["32"], "00")
                status = b.wait_rx(0, timeout=10)[0]
                self.assertEqual(len(bytes.fromhex(status["elements"]["17"])), 5 * ports)
                # Polls are answered with the call ID of port 0 from the ack.
                ans = b.wait_rx(29, n=2, timeout=10)
                ack = [x for x in b.log() if x["dir"] == "tx" and x["type"] == 31][0]
                first_id = ack["elements"]["03"][2:10]
                self.assertEqual(ans[0]["call_id"], first_id)
                self.assertEqual(ans[0]["hex"][18:], "")          # empty body
                b.stop()

    def test_stop_kill_and_restart_leave_no_queue_of_the_board(self):
        root = fresh_root("kema-board-")
        self.addCleanup(drop_root, root)
        pids = set()
        # A killed gwapp leaves its queues; the next start on the root
        # removes them, and a stop removes its own.
        b = self.board(root=root)
        b.wait_rx(0, timeout=20)
        pids.update(b.gwapp_pids())
        self.assertTrue(pids)
        self.assertTrue(board_queues(root, pids), "the running board has queues")
        for p in pids:
            os.kill(p, signal.SIGKILL)
        b.proc.wait(timeout=15)
        b.stop()
        os.remove(os.path.join(root, "tavosim.log"))
        b = self.board(root=root)
        b.wait_rx(0, timeout=20)
        new = set(b.gwapp_pids())
        pids.update(new)
        live = board_queues(root, pids)
        self.assertTrue(live)
        self.assertTrue(all(int(q.split()[5]) in new or int(q.split()[5]) == 0 for q in live), (new, live))
        b.stop()
        for p in new:
            self.assertFalse(os.path.exists("/proc/%d" % p), "gwapp ended")
        self.assertEqual(board_queues(root, pids), [])

    def test_gwapp_ends_cleanly_on_sigterm(self):
        b = self.board()
        b.wait_rx(0, timeout=20)
        pids = b.gwapp_pids()
        self.assertEqual(len(pids), 1)
        os.kill(pids[0], signal.SIGTERM)
        b.proc.wait(timeout=10)
        self.assertIn("gwapp ended with status 0", b.output())
        self.assertEqual(board_queues(b.root, set(pids)), [])

    def test_remote_mode_registers_after_the_firewall_handshake(self):
        b = self.board(extra_env={"KEMA_CONFIG": "IPMODE=REMOTE"})
        req = b.wait_rx(31, timeout=30)[0]
        self.assertFalse(req["mcast"])
        e = req["elements"]
        self.assertEqual(e.get("3f"), "02")
        self.assertNotIn("0e", e)
        b.wait_rx(0, timeout=10)
        b.wait_rx(29, timeout=10)

    def test_malformed_messages_are_dropped_and_the_board_goes_on(self):
        b = self.board()
        b.wait_rx(0, timeout=20)
        b.command("poll off")
        time.sleep(1.5)
        for raw in ("aabbccdd0002",                              # shorter than a header
                    "aabbccdd00021f00ff0106",                    # body length past the message
                    "aabbccdd00021f0004010900",                  # element length past the body
                    "aabbccdd0002070003ff",                      # type 7, cut element
                    "aabbccdd00021f0000"):                       # empty acknowledgement
            b.command("raw %s %s" % (BOARD_IP, raw))
        time.sleep(2)
        n = len(b.rx(29))
        b.command("send %s 29" % BOARD_IP)
        b.wait_rx(29, n=n + 1, timeout=10)
        self.assertIsNone(b.proc.poll())
        self.assertEqual(b.reboots(), [])

    def test_ack_from_another_address_is_ignored(self):
        b = self.board(tavo="--poll 1 --no-register")
        req = b.wait_rx(31, timeout=20)[0]
        mac = req["elements"]["01"]
        lns = b.ns + "-l"
        subprocess.run(["ip", "-n", lns, "addr", "add", "10.20.0.50/24", "dev", "lan0"], check=True)
        rogue = subprocess.Popen(["ip", "netns", "exec", lns, "python3", CALLSERVER, "--local",
                                  "10.20.0.50", "--no-register", "--log",
                                  os.path.join(b.root, "rogue.log")],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        self.addCleanup(rogue.stdin.close)
        self.addCleanup(rogue.kill)
        time.sleep(1)
        rogue.stdin.write("ack %s %s\n" % (BOARD_IP, mac))
        rogue.stdin.flush()
        time.sleep(4)
        self.assertEqual(b.rx(0), [])                            # no status: not registered
        with open(os.path.join(b.root, "rogue.log")) as f:
            rlog = [json.loads(l) for l in f]
        self.assertTrue([e for e in rlog if e["dir"] == "tx" and e["type"] == 31])
        self.assertFalse([e for e in rlog if e["dir"] == "rx" and e["type"] == 0])
        rogue.stdin.write("quit\n")
        rogue.stdin.flush()
        b.command("ack %s %s" % (BOARD_IP, mac))                 # the call server itself
        b.wait_rx(0, timeout=10)

    def test_invalid_board_type_ends_the_program_at_once(self):
        b = self.board("13")
        start = time.monotonic()
        rc = b.proc.wait(timeout=20)
        self.assertEqual(rc, 0)
        self.assertLess(time.monotonic() - start, 10)
        self.assertIn("**** Invalid h/w platform, id -> 13 ****", b.output())
        self.assertEqual(b.reboots(), [])

    @unittest.skipUnless(LONG, "KEMA_LONG=0")
    def test_unanswered_requests_go_unicast_then_multicast(self):
        b = self.board(tavo="--no-register")
        first = b.wait_rx(31, timeout=20)[0]
        second = b.wait_rx(31, n=2, timeout=80)[1]
        self.assertFalse(first["mcast"])
        self.assertTrue(second["mcast"])
        self.assertAlmostEqual(second["t"] - first["t"], 70.0, delta=3.0)

    @unittest.skipUnless(LONG, "KEMA_LONG=0")
    def test_silent_call_server_reboots_the_idle_board_with_cause_33(self):
        b = self.board()
        # The system tones' end restarts the poll watch, which runs again
        # from the next poll: the silence counts from a poll after them.
        b.wait_rx(29, n=2, timeout=20)
        b.command("poll off")
        stopped = time.monotonic()
        end = stopped + 170
        while not b.reboots() and time.monotonic() < end:
            time.sleep(0.5)
        self.assertTrue(b.reboots(), "no reboot within 170 s of the last poll")
        self.assertAlmostEqual(time.monotonic() - stopped, 140 + 1.4, delta=8)
        # The next boot reports the first digit of RESETCAUSE "33".
        again = b.wait_rx(31, n=2, timeout=30)[-1]
        self.assertEqual(again["elements"]["32"], "03")


    @unittest.skipUnless(LONG, "KEMA_LONG=0")
    def test_connected_call_re_registers_instead_of_rebooting(self):
        b = self.board()
        b.wait_rx(29, timeout=20)
        # A local call: port 2 dials port 3 of this board (board 1), which answers.
        self.assertEqual(b.phone("hook", 2, "off")[0], 0)
        end = time.monotonic() + 10
        rc, out = b.phone("dial", 2, "103")
        while rc != 0 and time.monotonic() < end:    # until the dial tone's channel is made
            time.sleep(0.2)
            rc, out = b.phone("dial", 2, "103")
        self.assertEqual(rc, 0, out)
        b.wait_rx(163, n=3, timeout=10)
        self.assertEqual(b.phone("hook", 3, "off")[0], 0)
        end = time.monotonic() + 10
        while len([e for e in b.log() if e["dir"] == "tx" and e["type"] == 66]) < 4:
            self.assertLess(time.monotonic(), end, "the call server never connected the call")
            time.sleep(0.2)
        b.command("poll off")
        again = b.wait_rx(31, n=2, timeout=170)[1]
        self.assertFalse(again["mcast"])
        self.assertEqual(again["elements"]["32"], "03")
        time.sleep(3)
        self.assertEqual(b.reboots(), [])
        self.assertIsNone(b.proc.poll())


if __name__ == "__main__":
    unittest.main()
