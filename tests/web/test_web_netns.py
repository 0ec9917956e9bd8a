"""The board's web pages on port 80, from the lan namespace (tools/run-board).

One board is started for the whole class; the tests run in name order, as a
user would meet the board: the pages before any password is set (curl),
the browser walk (headless Chromium: set the password, log in, the
settings page, a posted change, the log view, log out), then curl with the
password set: two source addresses, slowed failed logins, posts, uploads
in pieces, refusals, the slot limit and a reset. Settings are read back
from the board's configuration files by a reader of their own here.
Needs root (network namespaces).
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from boardrun import BUILD, TOP, RunBoard, skip_unless_board, wait_web  # noqa: E402

PAGES = os.path.join(TOP, "tools", "webpack", "pages")
BROWSER = os.path.join(os.path.dirname(__file__), "browser.py")
SHOTS = os.path.join(BUILD, "web-screenshots")
BOARD = "10.20.0.2"
ADDR_A = "10.20.0.1"        # the lan namespace's two addresses
ADDR_B = "10.10.10.2"
PASSWORD = "Kema-web-7"

def read_config(root):
    """Keys of the newer valid configuration file (CRC-16/KERMIT over
    bytes 2..8191, generation at 2, records of name length, value length,
    two zeros, name and value with their NULs)."""
    def crc16(data):
        crc = 0
        for b in data:
            crc ^= b
            for _ in range(8):
                crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
        return crc

    best = None
    for name in ("config1", "config2"):
        try:
            with open(os.path.join(root, "home", name), "rb") as f:
                img = f.read()
        except OSError:
            continue
        if len(img) != 8192 or struct.unpack_from("<H", img, 0)[0] != crc16(img[2:]):
            continue
        gen = struct.unpack_from("<H", img, 2)[0]
        keys, off = {}, 4
        while off + 4 <= len(img) and img[off] != 0:
            nl, vl = img[off], img[off + 1]
            rec = img[off + 4:off + 4 + nl + vl]
            keys[rec[:nl - 1].decode()] = rec[nl:nl + vl - 1].decode() if vl else ""
            off += 4 + nl + vl
        if best is None or gen > best[0]:
            best = (gen, keys)
    return best[1] if best else {}


class WebBoard(unittest.TestCase):
    ORDERED = True      # one board; each step builds on the one before

    @classmethod
    def setUpClass(cls):
        skip_unless_board()
        cls.board = RunBoard("kw%d" % (os.getpid() % 100000), prefix="kema-web-")
        # Also when the set-up fails, which skips tearDownClass.
        cls.addClassCleanup(cls.board.stop)
        cls.root, cls.lan, cls.out_path = cls.board.root, cls.board.lan, cls.board.out_path
        cls.wait_up()

    @classmethod
    def wait_up(cls, timeout=30.0):
        wait_web(cls.lan, BOARD, timeout)

    # ---- helpers ----

    def curl(self, *args, src=None, timeout=15):
        """(status line and headers as text, body bytes, curl's exit code).
        Each source address keeps its own cookies, as a browser on that
        host would."""
        jar = os.path.join(self.root, "cookies-%s.txt" % (src or "any"))
        cmd = ["ip", "netns", "exec", self.lan, "curl", "-s", "-D", "-", "--max-time",
               str(timeout), "-b", jar, "-c", jar]
        if src:
            cmd += ["--interface", src]
        r = subprocess.run(cmd + list(args), capture_output=True, timeout=timeout + 10)
        head, _, body = r.stdout.partition(b"\r\n\r\n")
        return head.decode(errors="replace"), body, r.returncode

    def page(self, name, src=None):
        """The body of a page without its CR filler."""
        return self.curl("http://%s/%s" % (BOARD, name), src=src)[1].rstrip(b"\r").decode()

    def post(self, *fields, src=None):
        """Posts -d fields; the redirect target, or the body when none."""
        args = []
        for f in fields:
            args += ["--data-raw", f]
        body = self.curl("http://%s/index.htm" % BOARD, *args, src=src)[1].decode(errors="replace")
        m = re.search(r'content="0; URL=([^"]*)"', body)
        return m.group(1) if m else body

    def login(self, src, password=PASSWORD):
        return self.post(".PASSWORD=" + password, ".REDIRECT=net.htm", src=src)

    def is_login_page(self, text):
        return "<H2>Log in</H2>" in text and "Network settings</H1>" not in text

    def stdout_lines(self, pattern):
        with open(self.out_path, errors="replace") as f:
            return re.findall(pattern, f.read())

    # ---- before any password ----

    def test_1_pages_ask_for_a_password_first(self):
        with open(os.path.join(PAGES, "password.htm"), "rb") as f:
            raw = f.read()
        for name in ("", "index.htm", "net.htm", "log.htm"):
            head, body, _ = self.curl("http://%s/%s" % (BOARD, name))
            announced = int(re.search(r"Content-length: (\d+)", head).group(1))
            self.assertEqual(announced, len(raw) + 512, name)
            self.assertEqual(len(body), announced, name)
            text = raw.replace(b"$$.PASSWORD$$", b"")
            self.assertEqual(body[:len(text)], text, name)
            self.assertEqual(body[len(text):], b"\r" * (announced - len(text)), name)
        # Images and style sheets are served to everybody as they are.
        head, body, _ = self.curl("http://%s/style.css" % BOARD)
        with open(os.path.join(PAGES, "style.css"), "rb") as f:
            self.assertEqual(body, f.read())
        self.assertIn("Content-type: text/css", head)

    def test_2_no_write_before_a_password(self):
        before = read_config(self.root)
        self.assertEqual(self.post("TAVPIPADDRESS=10.10.10.66"), "/")
        self.assertEqual(self.post("RESET=1"), "/")
        self.assertEqual(read_config(self.root).get("TAVPIPADDRESS"), before.get("TAVPIPADDRESS"))
        # The redirect takes a plain page name, and is never substituted.
        for value in ("$$$PWVAL$$", "%24%24%24PWVAL%24%24", "../etc/passwd", "a/b.htm"):
            self.assertEqual(self.post(".REDIRECT=" + value), "index.htm", value)
        self.assertEqual(self.post(".REDIRECT=net.htm"), "net.htm")

    # ---- the browser walk ----

    def test_3_browser_walk(self):
        shutil.rmtree(SHOTS, ignore_errors=True)
        r = subprocess.run(["ip", "netns", "exec", self.lan, "python3", BROWSER, BOARD, SHOTS,
                            PASSWORD, "10.10.10.9"], capture_output=True, text=True, timeout=240)
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        steps = {s["step"]: s for s in json.loads(r.stdout)}
        self.assertIn("Set the web password", steps["set-password"]["text"])
        self.assertNotIn("Log in", steps["set-password"]["text"])
        self.assertIn("Log in", steps["login"]["text"])
        self.assertNotIn("Set the web password", steps["login"]["text"])
        index = steps["index"]["text"]
        self.assertIn("KEMA gateway KEMA8", index)
        self.assertIn("4.0Ja - 27 OCT 2009", index)
        self.assertNotIn("$$", index)
        self.assertIn("Upgrade the firmware", index)
        self.assertIn("The file was not taken.", steps["upload-refused"]["text"])
        self.assertTrue(steps["upload-refused"]["url"].endswith("/upfail.htm"), steps["upload-refused"]["url"])
        self.assertEqual(steps["settings"]["fields"],
                         {"ip": BOARD, "mask": "255.255.255.0", "gw": ADDR_A,
                          "tavp": "10.10.10.2", "mode": "LOCAL"})
        self.assertEqual(steps["settings-saved"]["fields"]["tavp"], "10.10.10.9")
        self.assertIn("Reports in the fault log: 0", steps["log"]["text"])
        self.assertIs(steps["log-last"]["fields"]["l"], True)
        self.assertIn("Log in", steps["logout"]["text"])
        self.assertIn("Log in", steps["after-logout"]["text"])
        self.assertNotIn("Network settings", steps["after-logout"]["text"])
        for s in steps:
            self.assertTrue(any(f.endswith(s + ".png") for f in os.listdir(SHOTS)), s)
        keys = read_config(self.root)
        self.assertEqual(keys["TAVPIPADDRESS"], "10.10.10.9")
        self.assertEqual(keys["$PWVAL"], "PBKDF2")
        self.assertNotIn(PASSWORD, json.dumps(keys))

    # ---- with the password set ----

    def test_4_login_window_belongs_to_one_address(self):
        self.assertTrue(self.is_login_page(self.page("net.htm", src=ADDR_A)))
        self.assertEqual(self.login(ADDR_A), "net.htm")
        self.assertIn("Network settings</H1>", self.page("net.htm", src=ADDR_A))
        self.assertTrue(self.is_login_page(self.page("net.htm", src=ADDR_B)))
        self.assertEqual(self.login(ADDR_B), "net.htm")
        self.assertIn("Network settings</H1>", self.page("net.htm", src=ADDR_B))
        self.assertTrue(self.is_login_page(self.page("net.htm", src=ADDR_A)))
        self.page("logout.htm", src=ADDR_B)
        self.assertTrue(self.is_login_page(self.page("net.htm", src=ADDR_B)))
        # The login is bound to its session cookie as well: the same
        # address without it (another host that took the address over) is
        # not logged in.
        self.assertEqual(self.login(ADDR_A), "net.htm")
        head = self.curl("http://%s/net.htm" % BOARD, src=ADDR_A)[0]
        self.assertNotIn("Set-Cookie", head)
        bare = subprocess.run(["ip", "netns", "exec", self.lan, "curl", "-s", "--max-time", "15",
                               "--interface", ADDR_A, "http://%s/net.htm" % BOARD],
                              capture_output=True, timeout=25).stdout.decode(errors="replace")
        self.assertTrue(self.is_login_page(bare.rstrip("\r")))
        self.assertIn("Network settings</H1>", self.page("net.htm", src=ADDR_A))
        with open(os.path.join(self.root, "cookies-%s.txt" % ADDR_A)) as f:
            self.assertRegex(f.read(), r"#HttpOnly_%s\t.*\tKEMASESSION\t[0-9a-f]{32}" % BOARD)

    def test_5_failed_logins_are_slowed_per_address(self):
        self.login(ADDR_B, "wrong")
        self.login(ADDR_B)          # right, but too soon after the failure
        self.assertTrue(self.is_login_page(self.page("net.htm", src=ADDR_B)))
        self.login(ADDR_A)          # the other address is not held back
        self.assertIn("Network settings</H1>", self.page("net.htm", src=ADDR_A))
        time.sleep(2.1)            # the first delay is one whole second
        self.login(ADDR_B)
        self.assertIn("Network settings</H1>", self.page("net.htm", src=ADDR_B))

    def test_6_posted_settings_and_boot_addresses(self):
        self.login(ADDR_A)
        self.assertEqual(self.post("IPMODE=LOCAL", "IF0IPGATEWAY=10.20.0.1;reboot",
                                   "REDIRECT=net.htm", src=ADDR_A), "net.htm")
        self.assertEqual(self.post("TAVPIPADDRESS=10.10.10.2", src=ADDR_A), "index.htm")
        keys = read_config(self.root)
        self.assertEqual(keys["TAVPIPADDRESS"], "10.10.10.2")
        self.assertEqual(keys.get("IF0IPGATEWAY", ""), "10.20.0.1")
        with open(os.path.join(self.root, "bootenv.txt")) as f:
            self.assertNotIn("reboot", f.read())
        # Not logged in (B), nothing is stored.
        self.assertEqual(self.post("TAVPIPADDRESS=10.10.10.77", src=ADDR_B), "/")
        self.assertEqual(read_config(self.root)["TAVPIPADDRESS"], "10.10.10.2")
        # A marker in a posted redirect is never replaced, logged in or not.
        self.assertEqual(self.post(".REDIRECT=$$$PWVAL$$", src=ADDR_A), "index.htm")

    def test_7_uploads_in_pieces(self):
        self.login(ADDR_A)
        data = bytes((i * 7 + 3) & 0xFF for i in range(3000))
        path = os.path.join(self.root, "upload.bin")
        with open(path, "wb") as f:
            f.write(data)
        before = len(self.stdout_lines(r"Http upload piece of (\d+) bytes, flags (\d+)"))
        # Not logged in: no piece reaches the upload callback.
        body = self.curl("http://%s/up.htm" % BOARD, "-F", "f=@%s" % path, src=ADDR_B)[1]
        self.assertIn(b'URL=/"', body)
        self.assertEqual(len(self.stdout_lines(r"Http upload piece of (\d+) bytes")), before)
        # Logged in: pieces of 1024 bytes, the first flagged 1, the last 2.
        body = self.curl("http://%s/up.htm" % BOARD, "-F", "f=@%s;filename=notes.bin" % path,
                         src=ADDR_A)[1]
        # notes.bin is no image: the download front-end stores it, removes
        # it and reports a failure.
        self.assertIn(b'URL=upfail.htm"', body)
        pieces = self.stdout_lines(r"Http upload piece of (\d+) bytes, flags (\d+)")[before:]
        self.assertTrue(pieces, "no upload piece")
        self.assertEqual([(int(n), int(f)) for n, f in pieces],
                         [(1024, 1), (1024, 0), (952, 2)])

    def test_8_broken_off_upload_is_aborted(self):
        self.login(ADDR_A)
        path = os.path.join(self.root, "big.bin")
        with open(path, "wb") as f:
            f.write(b"z" * 300000)
        before = len(self.stdout_lines(r"Http upload piece of \d+ bytes, flags \d+"))
        _, _, rc = self.curl("http://%s/up.htm" % BOARD, "-F", "f=@%s;filename=big.bin" % path,
                             "--limit-rate", "20k", src=ADDR_A, timeout=2)
        self.assertNotEqual(rc, 0)      # curl gave up before the end
        time.sleep(1.0)
        pieces = self.stdout_lines(r"Http upload piece of (\d+) bytes, flags (\d+)")[before:]
        self.assertTrue(pieces)
        # The broken-off upload ends with an abort, so the download claim
        # is given back: the next upload is taken whole.
        self.assertGreater(len(pieces), 2)
        self.assertEqual(pieces[-1], ("0", "6"))
        again = len(self.stdout_lines(r"Http upload piece of \d+ bytes, flags \d+"))
        self.curl("http://%s/up.htm" % BOARD, "-F",
                  "f=@%s;filename=notes.bin" % os.path.join(self.root, "upload.bin"),
                  src=ADDR_A)
        pieces = self.stdout_lines(r"Http upload piece of (\d+) bytes, flags (\d+)")[again:]
        self.assertEqual([f for _, f in pieces], ["1", "0", "2"])

    def test_8b_concurrent_uploads_are_told_apart(self):
        self.login(ADDR_A)
        slow = os.path.join(self.root, "slow.bin")
        with open(slow, "wb") as f:
            f.write(b"s" * 40000)
        small = os.path.join(self.root, "upload.bin")
        piece = r"Http upload piece of (\d+) bytes, flags (\d+), socket (\d+)"
        before = len(self.stdout_lines(piece))
        jar = os.path.join(self.root, "cookies-%s.txt" % ADDR_A)
        first = subprocess.Popen(
            ["ip", "netns", "exec", self.lan, "curl", "-s", "--max-time", "20", "--limit-rate",
             "30k", "--interface", ADDR_A, "-b", jar, "-F", "f=@%s;filename=slow.bin" % slow,
             "http://%s/up.htm" % BOARD],
            stdout=subprocess.PIPE)
        time.sleep(0.6)
        second = self.curl("http://%s/up.htm" % BOARD, "-F", "f=@%s;filename=b.bin" % small,
                           src=ADDR_A)[1]
        first.communicate(timeout=30)
        self.assertIn(b"upfail.htm", second)
        by_socket = {}
        for n, flags, sock in self.stdout_lines(piece)[before:]:
            by_socket.setdefault(sock, []).append((int(n), int(flags)))
        runs = sorted(by_socket.values(), key=len)
        self.assertEqual(len(runs), 2, by_socket)
        # The second upload's first piece was refused: nothing more of it
        # was passed on.
        self.assertEqual(runs[0], [(1024, 1)])
        self.assertEqual(sum(n for n, _ in runs[1]), 40000)
        self.assertEqual(runs[1][0][1], 1)
        self.assertEqual(runs[1][-1][1], 2)

    def test_9_slot_limit_and_reset(self):
        # Three silent clients take every slot; a fourth waits until they
        # time out 5 s after their accept.
        hold = subprocess.Popen(
            ["ip", "netns", "exec", self.lan, "python3", "-c",
             "import socket,time\n"
             "s=[socket.create_connection(('%s',80)) for _ in range(3)]\n"
             "time.sleep(9)" % BOARD])
        try:
            time.sleep(0.5)
            t0 = time.time()
            head, body, rc = self.curl("http://%s/style.css" % BOARD, timeout=12)
            waited = time.time() - t0
        finally:
            hold.wait(timeout=15)
        self.assertEqual(rc, 0)
        self.assertIn("200 OK", head)
        self.assertGreaterEqual(waited, 3.5)
        # A reset needs a login; logged in, the board reboots (the run
        # script starts it again) without answering.
        self.assertEqual(self.post("RESET=1", src=ADDR_B), "/")
        self.login(ADDR_A)
        self.curl("http://%s/index.htm" % BOARD, "-d", "RESET=1", src=ADDR_A, timeout=5)
        end = time.time() + 20
        while time.time() < end and not os.path.exists(os.path.join(self.root, "reboot.log")):
            time.sleep(0.2)
        with open(os.path.join(self.root, "reboot.log")) as f:
            self.assertIn("web reset", f.read())
        self.wait_up()


if __name__ == "__main__":
    unittest.main()
