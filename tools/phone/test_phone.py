"""phone against a stand-in control socket that answers as the device model."""
import io
import os
import socket
import tempfile
import threading
import unittest
from contextlib import redirect_stderr, redirect_stdout

import phone

LINES = ("ok supply=on | 0 on led=1 lamp=0 polar=0 ring=1 pulse=0"
         " | 5 off led=0 lamp=1 polar=1 ring=0 pulse=1")


class FakeModel:
    """Answers one line per connection; records the requests."""

    def __init__(self, root):
        self.requests = []
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(os.path.join(root, "devmodel.sock"))
        self.sock.listen(4)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            with c:
                line = c.makefile().readline().strip()
                self.requests.append(line)
                reply = LINES if line == "lines" else ("ok" if line.startswith("hook") else "err no")
                c.sendall((reply + "\n").encode())

    def close(self):
        self.sock.close()


class PhoneTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.model = FakeModel(self.dir.name)
        self.board("KEMA8")

    def board(self, typ):
        with open(os.path.join(self.dir.name, "board.conf"), "w") as f:
            f.write("board_type=%s\nwatchdog_ms=0\n" % typ)

    def tearDown(self):
        self.model.close()
        self.dir.cleanup()

    def run_phone(self, *args):
        out = io.StringIO()
        with redirect_stdout(out):
            rc = phone.main(["--root", self.dir.name] + list(args))
        return rc, out.getvalue()

    def test_hook_sends_the_request_and_reports_the_reply(self):
        rc, out = self.run_phone("hook", "5", "off")
        self.assertEqual(rc, 0)
        self.assertEqual(self.model.requests, ["hook 5 off"])
        self.assertEqual(out.strip(), "ok")
        rc, _ = self.run_phone("flash", "5")
        self.assertEqual(rc, 1)  # an "err" reply fails the command

    def test_lines_reply_is_parsed_and_tabled(self):
        supply, slots = phone.parse_lines(LINES)
        self.assertEqual(supply, "on")
        self.assertEqual(slots[5], {"hook": "off", "led": 0, "lamp": 1, "polar": 1, "ring": 0,
                                    "pulse": 1})
        rc, out = self.run_phone("lines")
        self.assertEqual(rc, 0)
        self.assertIn("ring supply: on", out)
        self.assertIn("   5  off     0    1     1    0     1", out)
        with self.assertRaises(ValueError):
            phone.parse_lines("err unknown command lines")

    def test_slots_outside_the_board_are_refused_before_any_request(self):
        cases = [("KEMA8", "9", False), ("KEMA8", "7", True), ("KEMA8", "-1", False),
                 ("KEMA4", "0", False), ("KEMA4", "4", True), ("KEMA32", "31", True),
                 ("KEMA32", "32", False), ("KEMA8", "x", False)]
        for typ, slot, ok in cases:
            with self.subTest(board=typ, slot=slot):
                self.board(typ)
                self.model.requests.clear()
                err = io.StringIO()
                with redirect_stderr(err):
                    rc, out = self.run_phone("hook", slot, "off")
                self.assertEqual(rc, 0 if ok else 2)
                self.assertEqual(self.model.requests, ["hook %s off" % slot] if ok else [])
                if not ok:
                    self.assertIn("slot", err.getvalue())
        # An unknown board type: the device model's own slot list decides.
        self.board("13")
        self.model.requests.clear()
        with redirect_stderr(io.StringIO()):
            self.assertEqual(self.run_phone("hook", "3", "off")[0], 2)
        self.assertEqual(self.model.requests, ["lines"])

    def test_dial_asks_dspsim_for_the_digits_of_the_slot(self):
        got = []
        srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        srv.bind(os.path.join(self.dir.name, "dspsim.ctl"))
        srv.listen(2)

        def serve():
            c, _ = srv.accept()
            with c:
                got.append(c.makefile().readline().strip())
                c.sendall(b'{"ok": true, "channel": 3}\n')
        t = threading.Thread(target=serve, daemon=True)
        t.start()
        rc, out = self.run_phone("dial", "5", "12#")
        t.join(2)
        srv.close()
        self.assertEqual((rc, out.strip(), got), (0, "ok", ["dial 5 12#"]))
        with redirect_stderr(io.StringIO()):
            self.assertEqual(self.run_phone("dial", "8", "1")[0], 2)

    def test_lines_show_the_dsp_tone_and_packets_of_a_slot(self):
        text = phone.format_lines("on", {0: {"hook": "off"}, 1: {"hook": "on", "ring": 1}},
                                  {0: {"tone": "350+440", "rx": 12, "tx": 50}})
        self.assertIn("   0  off     0    0     0    0     0  350+440        12      50", text)
        self.assertIn("   1  on      0    0     0    1     0  -               0       0", text)

    def test_missing_board_is_an_error_not_a_crash(self):
        rc = phone.main(["--root", os.path.join(self.dir.name, "none"), "lines"])
        self.assertEqual(rc, 2)


if __name__ == "__main__":
    unittest.main()
