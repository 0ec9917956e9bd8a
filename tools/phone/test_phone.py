"""phone against a stand-in control socket that answers as the device model."""
import io
import os
import socket
import tempfile
import threading
import unittest
from contextlib import redirect_stdout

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

    def test_missing_board_is_an_error_not_a_crash(self):
        rc = phone.main(["--root", os.path.join(self.dir.name, "none"), "lines"])
        self.assertEqual(rc, 2)


if __name__ == "__main__":
    unittest.main()
