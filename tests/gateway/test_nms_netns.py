"""The call server's network management on the hosted board: statistics
requests and reports, line control and DSP alerts, end to end.

    board namespace (kt..-b)             lan namespace (kt..-l)
  +--------------------------+        +--------------------------------+
  | eth0 10.20.0.2/24  gwapp |<-veth->| lan0 10.20.0.1/24               |
  |                          |        |      10.10.10.2/24 tavosim      |
  | eth1 10.40.0.2/24        |<-veth->| dspp 10.40.0.1/24    (dspsim)   |
  +--------------------------+        +--------------------------------+

tavosim (tools/run-board) sends the requests from its command FIFO and
logs every answer decoded by its own field tables (tools/tavosim/nms.py);
dspsim's counters and alerts are driven through its control socket. The
packet counters are compared with `ip -s -j link show eth0` in the board
namespace. Needs root.
"""

import json
import os
import subprocess
import sys
import time
import unittest

from test_board_netns import BOARD_IP, TOP, Board, setUpModule  # noqa: F401

sys.path.insert(0, os.path.join(TOP, "tools", "tavosim"))
import boardrun  # noqa: E402  (test_board_netns puts it on the path)
import nms  # noqa: E402


def dspsim(b, line):
    return boardrun.dspsim(b.root, line)


def eth0(b):
    out = subprocess.run(["ip", "-n", b.ns + "-b", "-s", "-j", "link", "show", "eth0"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)[0]["stats64"]


def reports(b, msid):
    return [e["nms"] for e in b.rx(nms.T_STAT) if e.get("nms", {}).get("msid") == msid]


class NmsTest(unittest.TestCase):
    def setUp(self):
        self.b = Board("KEMA8")
        self.addCleanup(self.b.stop)
        self.b.wait_rx(0, timeout=20)
        self.b.wait_rx(29, timeout=10)
        self.b.command("poll off")

    def wait_reports(self, msid, n, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            r = reports(self.b, msid)
            if len(r) >= n:
                return r
            time.sleep(0.1)
        self.fail("%d report(s) of %d in %.0f s: %s" % (n, msid, timeout, reports(self.b, msid)))

    def test_packet_report_matches_the_board_namespaces_eth0_counters(self):
        lns = self.b.ns + "-l"
        subprocess.run(["ip", "netns", "exec", lns, "ping", "-q", "-c", "20", "-i", "0.01",
                        "-s", "200", BOARD_IP], check=True, capture_output=True)
        time.sleep(1)
        before = eth0(self.b)
        self.b.command("nms stat %s start 0x51 1 1 2" % BOARD_IP)
        first = self.wait_reports(0x51, 1)[0]
        time.sleep(1)
        after = eth0(self.b)
        f = first["fields"]
        self.assertEqual((first["item"], first["period"], first["number"]), (1, 1, 0))
        for mine, theirs in (("rx_packets", ("rx", "packets")), ("rx_bytes", ("rx", "bytes")),
                             ("tx_packets", ("tx", "packets")), ("tx_bytes", ("tx", "bytes"))):
            lo, hi = before[theirs[0]][theirs[1]], after[theirs[0]][theirs[1]]
            self.assertTrue(lo <= f[mine] <= hi, "%s %d not in [%d, %d]" % (mine, f[mine], lo, hi))
        self.assertGreater(f["rx_packets"], 20)
        for mine, theirs in (("rx_errs", ("rx", "errors")), ("rx_drop", ("rx", "dropped")),
                             ("tx_errs", ("tx", "errors")), ("tx_drop", ("tx", "dropped"))):
            self.assertEqual(f[mine], after[theirs[0]][theirs[1]], mine)
        # Count 2: one periodic report 10 s later, then the slot is free.
        r = self.wait_reports(0x51, 2, timeout=15)
        self.assertEqual(r[1]["number"], 1)
        time.sleep(11)
        self.assertEqual(len(reports(self.b, 0x51)), 2)

    def test_voice_counters_are_dspsims_deltas_with_the_closing_sample(self):
        b = self.b
        dspsim(b, "statreset")
        self.assertEqual(b.devmodel("hook 1 off"), "ok")       # the off-hook makes port 1's channel
        b.wait_rx(160, timeout=20)
        time.sleep(0.5)
        b.command("nms stat %s start 0x52 2 1 100 1" % BOARD_IP)
        first = self.wait_reports(0x52, 1)[0]
        self.assertEqual(first["fields"]["tx_voice"], 15)       # first sample whole: 1 x (14 + 1)
        self.assertEqual(first["fields"]["rx_voice"], 20)
        self.assertEqual(b.devmodel("hook 1 on"), "ok")        # the on-hook tears it down
        b.wait_rx(161, timeout=10)
        time.sleep(0.5)
        b.command("nms stat %s stop 0x52" % BOARD_IP)
        last = self.wait_reports(0x52, 2)[1]
        self.assertEqual(last["number"], 1)
        queries = sum(v for k, v in dspsim(b, "statcount")["queries"].items() if k.endswith("voice"))
        self.assertEqual(queries, 2)                            # start, closing sample
        f = last["fields"]
        self.assertEqual(f["tx_voice"], 15 * queries)
        self.assertEqual(f["comfort_noise"], (17 + 22) * queries)
        self.assertEqual(f["discarded"], sum(range(40, 46)) * queries)

    def test_line_control_blocks_ports_and_answers_status(self):
        b = self.b
        b.command("nms line %s 3 3" % BOARD_IP)
        b.command("nms line %s 1" % BOARD_IP)
        b.wait_rx(nms.T_LINE_CTRL, timeout=10)
        st = b.rx(nms.T_LINE_CTRL)[-1]
        self.assertEqual(st["hex"][18:], "01010102" "04ffffffff" "030101" "0420"
                         + "00000002" + "00" * 28)
        self.assertNotIn("error", st["nms"])
        # A blocked port reports no line events; unblocked, they flow again.
        self.assertEqual(b.devmodel("hook 3 off"), "ok")
        time.sleep(1.5)
        self.assertEqual(b.rx(160), [])
        self.assertEqual(b.devmodel("hook 3 on"), "ok")
        time.sleep(1.5)
        b.command("nms line %s 2 3" % BOARD_IP)
        time.sleep(0.5)
        self.assertEqual(b.devmodel("hook 3 off"), "ok")
        b.wait_rx(160, timeout=10)

    def test_dsp_alert_reaches_the_call_server_within_a_second(self):
        b = self.b
        t0 = time.monotonic()
        self.assertTrue(dspsim(b, "event 0xffff 6 0x0100 0x0042 type=0x75")["ok"])
        got = b.wait_rx(nms.T_ALERT, timeout=3)
        self.assertLess(time.monotonic() - t0, 1.0 + 0.3)      # the flush runs once a second
        self.assertEqual(got[0]["nms"], {"kind": 3, "channel": 255, "code": 0x42})



class CallerIdTest(unittest.TestCase):
    """Caller information before the ring order, by nation code; dspsim
    records the caller-ID commands with their arrival time and tavosim's
    decoder reads the FSK message."""

    def board(self, nation):
        b = Board("KEMA8", tavo="--poll 1 --nation %s" % nation)
        self.addCleanup(b.stop)
        b.wait_rx(0, timeout=20)
        b.wait_rx(29, timeout=10)
        dspsim(b, "cidclear")
        return b

    def cid_log(self, b, n, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            log = dspsim(b, "cidlog")["cid"]
            if len(log) >= n:
                return log
            time.sleep(0.1)
        self.fail("caller-ID commands: %s" % dspsim(b, "cidlog")["cid"])

    @staticmethod
    def fsk(entry, head):
        # The recorded bytes start at offset 6 of the command; the message
        # starts at 10 and ends at the command's length byte.
        raw = bytes.fromhex(entry["hex"])
        assert raw[2:4] == head, raw[:4].hex()
        return nms.decode_fsk(raw[4:entry["length"] - 6])

    def ringing(self, b, slot):
        for part in b.devmodel("lines").split("|")[1:]:
            w = part.split()
            if w and w[0] == str(slot):
                return "ring=1" in w
        return False

    def test_default_nation_sends_fsk_in_the_first_pause(self):
        b = self.board("82FF")
        b.command("nms cid %s 2 5551234 ALICE" % BOARD_IP)
        time.sleep(0.5)
        b.command("nms ring %s 2 23 on" % BOARD_IP)
        log = self.cid_log(b, 2, timeout=10)
        self.assertEqual([e["fcode"] for e in log[:2]], [0x803A, 0x8039])
        params = self.fsk(log[1], b"\x00\x80")
        self.assertEqual([(c, v) for c, _, v in params][1:], [(2, "5551234"), (7, "ALICE")])
        self.assertEqual(params[0][0], 1)
        t = time.localtime()
        self.assertEqual(params[0][2][:4], "%02d%02d" % (t.tm_mon, t.tm_mday))

    def test_44ff_reverses_polarity_alerts_then_sends_fsk_and_rings(self):
        b = self.board("44FF")
        b.command("nms cid %s 1 0123456789 BOB" % BOARD_IP)
        time.sleep(0.5)
        b.command("nms ring %s 1 22 on" % BOARD_IP)
        log = self.cid_log(b, 3)
        self.assertEqual([e["fcode"] for e in log[:3]], [0x8009, 0x803A, 0x8039])
        self.assertEqual(log[0]["words"][9], 2130)                 # alerting signal, word 12
        self.assertAlmostEqual(log[1]["tick"] - log[0]["tick"], 18, delta=3)
        params = self.fsk(log[2], b"\x01\x80")
        self.assertEqual([(c, v) for c, _, v in params][1:], [(2, "0123456789"), (7, "BOB")])
        # Ringing follows 117 ticks after the FSK message.
        end = time.monotonic() + 5
        while not self.ringing(b, 1) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertTrue(self.ringing(b, 1), b.devmodel("lines"))

    def test_45ff_sends_the_number_as_dtmf_then_rings(self):
        b = self.board("45FF")
        b.command("nms cid %s 3 123" % BOARD_IP)
        time.sleep(0.5)
        b.command("nms ring %s 3 22 on" % BOARD_IP)
        log = self.cid_log(b, 5)
        digits = {(697, 1633): "A", (697, 1209): "1", (697, 1336): "2", (697, 1477): "3",
                  (941, 1477): "#"}
        self.assertEqual("".join(digits.get((e["words"][9], e["words"][11]), "?") for e in log),
                         "A123#")
        gaps = [b_["tick"] - a["tick"] for a, b_ in zip(log, log[1:])]
        for got, want in zip(gaps, [15, 15, 15, 16]):
            self.assertAlmostEqual(got, want, delta=3)
        end = time.monotonic() + 3
        while not self.ringing(b, 3) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertTrue(self.ringing(b, 3), b.devmodel("lines"))


if __name__ == "__main__":
    unittest.main()
