"""Firmware upgrades of a whole hosted board (tools/run-board).

A web upload (curl -F) of a merged image built by tools/upgrade/mkimage.py
is applied: the application slot swap and "/etc/autoload", the web pack,
the kernel in the flash file, a file, device nodes and a tar record; bad
images are refused with nothing written. Then tavosim orders a TFTP
upgrade (type 8) from the tools' CRC TFTP server: the image is applied,
the server gets the upgrade-OK report and the board reboots. Last, an
order forged from the call server's address by another sender on the lan
has the board fetch an image whose tar member is a block device and a
FIFO: the board refuses the image and nothing of this machine is touched.
Needs root (network namespaces).
"""

import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from boardrun import BUILD, TOP, RunBoard, skip_unless_board, wait_web  # noqa: E402

MKIMAGE = os.path.join(TOP, "tools", "upgrade", "mkimage.py")
TFTPD = os.path.join(TOP, "tools", "upgrade", "tftpcrcd.py")
UPGRADE = os.path.join(TOP, "tools", "tavosim", "upgrade.py")
KEMA_CONFIG = os.path.join(BUILD, "gateway", "kema-config")
BOARD = "10.20.0.2"
TAVO = "10.10.10.2"  # the call server's address as the board knows it
PASSWORD = "Upgrade-9"


def data(n, seed):
    return bytes((i * 131 + seed + i // 251) & 0xFF for i in range(n))


class UpgradeBoard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        skip_unless_board()
        cls.work = tempfile.mkdtemp(prefix="kema-upgrade-src-")
        cls.servers = []
        # Also when the set-up fails, which skips tearDownClass.
        cls.addClassCleanup(cls.stop_all)
        cls.board = RunBoard("ku%d" % (os.getpid() % 100000), prefix="kema-upgrade-",
                             conf="board_type=KEMA8\nwatchdog_ms=10000\nboard_issue=5\n"
                                  "flash_size=4194304\n",
                             files={"/etc/autoload": "/home/_main_app1.rom"})
        cls.root, cls.lan, cls.out_path = cls.board.root, cls.board.lan, cls.board.out_path
        cls.wait_up()
        cls.curl_ok(["-d", "NEWPASSWORD=" + PASSWORD, "http://%s/index.htm" % BOARD])
        cls.curl_ok(["-d", ".PASSWORD=" + PASSWORD, "http://%s/index.htm" % BOARD])

    @classmethod
    def stop_all(cls):
        for p in cls.servers:
            if p.poll() is None:
                p.terminate()
                p.wait()
        if getattr(cls, "board", None):
            cls.board.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def curl_ok(cls, args, timeout=20):
        # The login's session cookie is kept for the uploads.
        jar = os.path.join(cls.work, "cookies.txt")
        r = subprocess.run(["ip", "netns", "exec", cls.lan, "curl", "-s", "--max-time",
                            str(timeout), "-b", jar, "-c", jar] + args, capture_output=True,
                           timeout=timeout + 10)
        return r.stdout

    @classmethod
    def wait_up(cls, timeout=40.0):
        wait_web(cls.lan, BOARD, timeout)

    # ---- helpers ----

    def path(self, board_path):
        return os.path.join(self.root, board_path.lstrip("/"))

    def src(self, name, content):
        p = os.path.join(self.work, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content)

    def image(self, records, *flags):
        self.src("records.txt", records.encode())
        out = os.path.join(self.work, "image.rom")
        subprocess.run(["python3", MKIMAGE, "image", self.work, out] + list(flags), check=True)
        return out

    def upload(self, image, name="GS37C_1.rom"):
        body = self.curl_ok(["-F", "f=@%s;filename=%s" % (image, name),
                             "http://%s/up.htm" % BOARD])
        return body.decode(errors="replace")

    def snapshot(self):
        """Files under /etc, /home and /dev with their digests, and the flash."""
        out = {}
        for top in ("etc", "home", "dev"):
            for d, _, files in os.walk(os.path.join(self.root, top)):
                for n in files:
                    p = os.path.join(d, n)
                    rel = os.path.relpath(p, self.root)
                    if rel in ("home/config1", "home/config2") or n.endswith(".sock"):
                        continue
                    try:
                        with open(p, "rb") as f:
                            out[rel] = hashlib.sha256(f.read()).hexdigest()
                    except OSError:
                        out[rel] = "special"
        flash = self.path("/flash.bin")
        if os.path.exists(flash):
            with open(flash, "rb") as f:
                out["flash"] = hashlib.sha256(f.read()).hexdigest()
        return out

    @staticmethod
    def text(path):
        with open(path, errors="replace") as f:
            return f.read()

    def board_out(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def boots(self):
        return len(re.findall(r"run-board: (?:board \d+ )?boot \d+", self.board_out()))

    # ---- tests, in name order ----

    def test_1_web_upload_of_a_full_image(self):
        app, kernel = data(90000, 1), data(150000, 2)
        self.src("app.rom", app)
        self.src("kernel.bin", kernel)
        self.src("hosts", b"upgraded hosts\n")
        self.src("abc.ko", b"a module")
        self.src("web/extra.htm", b"<p>extra page</p>")
        tar_path = os.path.join(self.work, "files.tar")
        with tarfile.open(tar_path, "w") as t:
            member = os.path.join(self.work, "member.txt")
            with open(member, "wb") as f:
                f.write(b"from the tar record")
            t.add(member, arcname="home/member.txt")
        img = self.image("approm app.rom\n"
                         "html pack:web version=0201\n"
                         "kernel kernel.bin\n"
                         "etc hosts name=hosts\n"
                         "home abc.ko name=abc.ko char=254,0 block=8,3\n"
                         "tar files.tar\n", "--revision", "1")
        body = self.upload(img)
        self.assertIn("upsuccess.htm", body)
        with open(self.path("/etc/autoload"), "rb") as f:
            self.assertEqual(f.read(), b"/home/http/_main_app2.rom")
        with open(self.path("/home/http/_main_app2.rom"), "rb") as f:
            self.assertEqual(f.read(), app)
        with open(self.path("/home/http/extra.htm"), "rb") as f:
            self.assertEqual(f.read(), b"<p>extra page</p>")
        # The kernel's bytes in the flash file, from 0x80000.
        r = subprocess.run(["cmp", "-n", str(len(kernel)), "-i", "0:%d" % 0x80000,
                            os.path.join(self.work, "kernel.bin"), self.path("/flash.bin")])
        self.assertEqual(r.returncode, 0)
        st = os.stat(self.path("/etc/hosts"))
        self.assertEqual(st.st_mode & 0o7777, 0o644)
        # Device nodes are the board's: recorded under its /dev, never made.
        for node, text in (("/dev/abcc", b"c 254 0\n"), ("/dev/abcb", b"b 8 3\n")):
            st = os.lstat(self.path(node))
            self.assertTrue(stat.S_ISREG(st.st_mode), node)
            self.assertEqual(st.st_mode & 0o7777, 0o600)
            with open(self.path(node), "rb") as f:
                self.assertEqual(f.read(), text)
        with open(self.path("/home/member.txt"), "rb") as f:
            self.assertEqual(f.read(), b"from the tar record")
        self.assertFalse(os.path.exists(self.path("/home/GS37C_1.rom")))

    def test_2_bad_images_are_refused_with_nothing_written(self):
        self.src("hosts", b"must not land\n")
        # Tar members that are devices or a FIFO refuse the whole image.
        for kind, name in ((tarfile.BLKTYPE, "blk.tar"), (tarfile.CHRTYPE, "chr.tar"),
                           (tarfile.FIFOTYPE, "fifo.tar")):
            with tarfile.open(os.path.join(self.work, name), "w") as t:
                i = tarfile.TarInfo("fault_log.txt")
                i.type, i.mode, i.devmajor, i.devminor = kind, 0o644, 7, 1
                t.addfile(i)
        cases = [("bad crc", "etc hosts name=hosts\n", ["--bad-crc"]),
                 ("length", "etc hosts name=hosts\n", ["--length-delta", "-1"]),
                 ("board issue", "etc hosts name=hosts\n", ["--revision", "0"]),
                 ("unsafe name", "etc hosts name=../../evil\n", []),
                 ("slash", "home hosts name=a/b\n", []),
                 ("block member", "etc hosts name=hosts\ntar blk.tar\n", []),
                 ("char member", "etc hosts name=hosts\ntar chr.tar\n", []),
                 ("fifo member", "etc hosts name=hosts\ntar fifo.tar\n", [])]
        for what, records, flags in cases:
            before = self.snapshot()
            body = self.upload(self.image(records, *flags))
            self.assertIn("upfail.htm", body, what)
            self.assertEqual(self.snapshot(), before, what)
            self.assertEqual(self.special_files(), [], what)
        self.assertFalse(os.path.exists(os.path.join(self.root, "..", "evil")))

    def test_3_tftp_upgrade_ordered_by_the_call_server(self):
        srv = os.path.join(self.work, "tftp")
        os.makedirs(srv, exist_ok=True)
        self.src("hosts", b"by tftp\n")
        self.src("pad.bin", data(3000, 7))
        shutil.copy(self.image("etc hosts name=hosts\nhome pad.bin name=pad.bin\n"),
                    os.path.join(srv, "37C"))
        log, ready = os.path.join(srv, "log"), os.path.join(srv, "ready")
        p = subprocess.Popen(["ip", "netns", "exec", self.lan, "python3", TFTPD, srv, "--log",
                              log, "--ready", ready, "--corrupt", "2"])
        self.servers.append(p)
        for _ in range(200):
            if os.path.exists(ready):
                break
            time.sleep(0.05)
        boots = self.boots()
        cmd = subprocess.run(["python3", UPGRADE, "send", BOARD, "--server", "10.20.0.1",
                              "--method", "tftp", "--mode", "fixed"],
                             capture_output=True, text=True, check=True).stdout
        # The board takes orders once it is registered.
        end = time.time() + 30
        while time.time() < end:
            with open(os.path.join(self.root, "tavosim.cmd"), "w") as f:
                f.write(cmd)
            time.sleep(3)
            if os.path.exists(log) and "RRQ" in self.text(log):
                break
        end = time.time() + 40
        while time.time() < end and self.boots() == boots:
            time.sleep(0.2)
        self.assertGreater(self.boots(), boots)
        with open(self.path("/etc/hosts"), "rb") as f:
            self.assertEqual(f.read(), b"by tftp\n")
        end = time.time() + 10
        while time.time() < end and "END" not in self.text(log):
            time.sleep(0.2)
        text = self.text(log)
        self.assertEqual(text.count(" ACK 2\n"), 1, text)
        self.assertEqual(text.count(" UPGRADE-OK\n"), 5, text)
        with open(self.path("/reboot.log")) as f:
            self.assertIn("upgrade", f.read())
        r = subprocess.run([KEMA_CONFIG, "get", "UPGRADE"], capture_output=True, text=True,
                           env=dict(os.environ, KEMA_ROOT=self.root))
        self.assertEqual(r.stdout.strip(), "NO")
        r = subprocess.run([KEMA_CONFIG, "get", "UPGR_SERV"], capture_output=True, text=True,
                           env=dict(os.environ, KEMA_ROOT=self.root))
        self.assertNotEqual(r.returncode, 0)

    def special_files(self):
        """Everything under the board root that is not a file, folder or link
        (but the run's own command FIFO for the call server)."""
        out = []
        for d, dirs, files in os.walk(self.root):
            for n in dirs + files:
                p = os.path.join(d, n)
                if p == os.path.join(self.root, "tavosim.cmd"):
                    continue
                m = os.lstat(p).st_mode
                if not (stat.S_ISREG(m) or stat.S_ISDIR(m) or stat.S_ISLNK(m) or stat.S_ISSOCK(m)):
                    out.append(os.path.relpath(p, self.root))
        return out

    def test_4_forged_upgrade_order_with_a_device_image_changes_nothing(self):
        self.wait_up()
        srv = os.path.join(self.work, "tftp4")
        os.makedirs(srv, exist_ok=True)
        # A tar whose members are a block device standing in for this
        # machine's disk at the flash file's name, and a FIFO at a page.
        tar_path = os.path.join(self.work, "devices.tar")
        with tarfile.open(tar_path, "w") as t:
            ok = tarfile.TarInfo("home/ok.txt")
            ok.size = 2
            t.addfile(ok, io.BytesIO(b"ok"))
            for name, kind in (("flash.bin", tarfile.BLKTYPE), ("home/http/hang.htm", tarfile.FIFOTYPE)):
                i = tarfile.TarInfo(name)
                i.type, i.mode, i.devmajor, i.devminor = kind, 0o644, 7, 0
                t.addfile(i)
        self.src("kernel.bin", data(70000, 4))
        shutil.copy(self.image("kernel kernel.bin\ntar devices.tar\n"), os.path.join(srv, "37C"))
        log, ready = os.path.join(srv, "log"), os.path.join(srv, "ready")
        p = subprocess.Popen(["ip", "netns", "exec", self.lan, "python3", TFTPD, srv, "--log",
                              log, "--ready", ready])
        self.servers.append(p)
        for _ in range(200):
            if os.path.exists(ready):
                break
            time.sleep(0.05)
        before, boots = self.snapshot(), self.boots()
        # The forger is not the call server's program: a raw socket on the
        # lan writes the call server's address as the source.
        forge = FORGE % {"tools": os.path.join(TOP, "tools", "tavosim"), "board": BOARD,
                         "tavo": TAVO, "server": "10.20.0.1"}
        end = time.time() + 30
        while time.time() < end and not (os.path.exists(log) and "RRQ" in self.text(log)):
            subprocess.run(["ip", "netns", "exec", self.lan, "python3", "-c", forge], check=True,
                           timeout=20)
            time.sleep(2)
        tav = os.path.join(self.root, "tavosim.log")
        self.assertIn("RRQ 37C", self.text(log),
                      self.board_out()[-3000:] + (self.text(tav)[-3000:] if os.path.exists(tav) else ""))
        end = time.time() + 20
        while time.time() < end and "END" not in self.text(log):
            time.sleep(0.2)
        time.sleep(2)
        # Refused: no report, no reboot, nothing written, no node made.
        self.assertNotIn("UPGRADE-OK", self.text(log))
        self.assertEqual(self.boots(), boots)
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(self.special_files(), [])
        self.assertFalse(os.path.exists(self.path("/home/ok.txt")))
        # The web server goes on answering.
        self.assertIn(b"<", self.curl_ok(["http://%s/index.htm" % BOARD], timeout=5))


# Sends one reliable type-8 order framed and keyed as the call server does,
# from a raw socket carrying the call server's address as its source.
FORGE = """
import random, socket, struct, sys
sys.path.insert(0, "%(tools)s")
import callserver, link, upgrade
msg = callserver.frame(callserver.BOARD_CALL_ID, 8,
                       upgrade.body(server="%(server)s", method="tftp", mode="fixed"))
d = link.build(link.CLASS_TAVO, link.F_RELIABLE, random.randrange(1, 0xFFFF), msg, key_ip="%(tavo)s")
udp = struct.pack(">HHHH", 5588, 5588, 8 + len(d), 0) + d
ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), random.randrange(0x10000), 0, 64, 17, 0,
                 socket.inet_aton("%(tavo)s"), socket.inet_aton("%(board)s"))
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
s.sendto(ip + udp, ("%(board)s", 0))
"""

if __name__ == "__main__":
    unittest.main()
