"""Calls end to end on hosted boards, as a user places them with `phone`.

    board A (kc..-b1)        lan (kc..-l), bridge lan0         board B (kc..-b2)
    eth0 10.20.0.2 <-veth-> lanp1 [tavosim 10.10.10.2] lanp2 <-veth-> eth0 10.20.0.3
    eth1 <-> dspp1 (dspsim A)                         (dspsim B) dspp2 <-> eth1

tools/run-board (KEMA_BOARDS=2) starts both boards with one call server
(tools/tavosim, whose call control plays the tones, rings and connects);
dspsim plays RTP on every active channel and records what each receives.
What crosses the lan is captured with tshark on board A's bridge port and
read by judges in their own processes: libsrtp (kmod's srtp_judge) with a
key and salt deciphered from the call server's message by openssl, and
tshark's ESP dissector with the keys deciphered the same way. Needs root.
In a kernel guest the boards run on fastvo.ko (tests/boardrun.py: with a
linked guest, board B runs there, on that kernel's module).
KEMA_KEEP_ROOT=1 keeps each run's root (logs, board files) for a look.
"""

import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from boardrun import BUILD, GWAPP, RunBoard, devmodel, dspsim, phone  # noqa: E402

JUDGE = os.path.join(BUILD, "kmod", "srtp_judge")
KEK = b"QX-BOLMANTH-RIVEWAP-ZUN7"
A_IP, B_IP = "10.20.0.2", "10.20.0.3"
_next = [0]


def setUpModule():
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root (network namespaces)")
    for f in (GWAPP, JUDGE, shutil.which("tshark"), shutil.which("openssl")):
        if not f or not os.path.exists(f):
            raise unittest.SkipTest("missing %s" % f)


def unwrap(hexkey):
    """SHARED_KEY deciphered by openssl: triple DES CBC, IV = the KEK's first 8 bytes."""
    out = subprocess.run(["openssl", "enc", "-d", "-des-ede3-cbc", "-nopad", "-K", KEK.hex(),
                          "-iv", KEK[:8].hex()], input=bytes.fromhex(hexkey), capture_output=True,
                         check=True)
    return out.stdout


def kdsp(payload):
    """(tag, slot) of a dspsim payload (after the 12-byte RTP header), or None."""
    if len(payload) < 32 or payload[12:16] != b"KDSP":
        return None
    return payload[16], payload[17]


class Boards(RunBoard):
    """One run of tools/run-board with n boards."""

    def __init__(self, n=2, board_type="KEMA8", tavo="--poll 2"):
        _next[0] += 1
        super().__init__("kc%d%d" % (os.getpid() % 10000, _next[0]), conf="board_type=%s\n" % board_type,
                         prefix="kema-calls-", boards=n, tavo=tavo, stop_timeout=20,
                         keep_root=bool(os.environ.get("KEMA_KEEP_ROOT")))

    def bns(self, k):
        return self.ns + "-b" if self.n == 1 else "%s-b%d" % (self.ns, k)

    # ---- the call server ----
    def wait_registered(self, timeout=60.0):
        for k in range(1, self.n + 1):
            ip = "10.20.0.%d" % (k + 1)
            self.wait_log(lambda e, ip=ip: e["dir"] == "tx" and e["type"] == 7 and e.get("dst") == ip,
                          timeout=timeout, what="system parameters to %s" % ip)
        time.sleep(1.0)

    def call_id(self, k, port):
        ack = [e for e in self.log() if e["dir"] == "tx" and e["type"] == 31
               and e.get("dst") == "10.20.0.%d" % (k + 1)][-1]
        ids = bytes.fromhex(ack["elements"]["03"])
        return ids[5 * port + 1:5 * port + 5].hex()

    # ---- the boards' peers ----
    def phone(self, k, *args):
        return phone(self.roots[k - 1], *args)

    def devmodel(self, k, line):
        return devmodel(self.roots[k - 1], line)

    def dsp(self, k, line):
        return dspsim(self.roots[k - 1], line, timeout=10)

    def channels(self, k, slot=None):
        ch = self.dsp(k, "state")["state"]["channels"]
        return {int(c): v for c, v in ch.items() if slot is None or v.get("timeslot") == slot}

    def media(self, k):
        return {int(c): v for c, v in self.dsp(k, "media")["media"].items()}

    def capture(self, seconds, iface="lanp1"):
        """A pcap of what crossed board A's bridge port for `seconds`."""
        path = os.path.join(self.root, "cap%d.pcap" % int(time.monotonic() * 1000))
        subprocess.run(["ip", "netns", "exec", self.lan, "tshark", "-q", "-i", iface, "-a",
                        "duration:%d" % seconds, "-w", path], capture_output=True, timeout=seconds + 30)
        os.chmod(path, 0o644)
        return path


def until(fn, timeout=10.0, step=0.1):
    end = time.monotonic() + timeout
    while True:
        v = fn()
        if v or time.monotonic() > end:
            return v
        time.sleep(step)


def tshark_fields(pcap, fields, flt, opts=()):
    r = subprocess.run(["tshark", "-r", pcap, "-Y", flt, "-T", "fields"] + list(opts) +
                       sum([["-e", f] for f in fields], []), capture_output=True, text=True, timeout=60)
    return [line.split("\t") for line in r.stdout.splitlines() if line.strip()]


class CallTest(unittest.TestCase):
    def boards(self, *a, **kw):
        b = Boards(*a, **kw)
        self.addCleanup(b.stop)
        b.wait_registered()
        return b

    @staticmethod
    def runs(sample, seconds):
        """(value, seconds) of each finished run of what sample() returns,
        sampled every 20 ms for `seconds`."""
        runs, last, since = [], None, time.monotonic()
        end = since + seconds
        while time.monotonic() < end:
            bit = sample()
            now = time.monotonic()
            if bit != last:
                if last is not None:
                    runs.append((last, now - since))
                last, since = bit, now
            time.sleep(0.02)
        return runs

    def ring_cadence(self, b, k, slot, seconds=4.5):
        """On and off times (s) of the ring relay of a slot, sampled every 20 ms."""
        def ring():
            for part in b.devmodel(k, "lines").split("|")[1:]:
                w = part.split()
                if w and int(w[0]) == slot:
                    return [x for x in w if x.startswith("ring=")][0][5:]
            return None
        return self.runs(ring, seconds)

    def place_call(self, b, security, caller=(1, 0), callee=(2, 1)):
        """Caller lifts, dials, the callee rings and answers; returns the 66 messages."""
        b.command("security %s" % security)
        time.sleep(0.3)
        (ka, pa), (kb, pb) = caller, callee
        n66 = len([e for e in b.log() if e["dir"] == "tx" and e["type"] == 66])
        n163 = len([e for e in b.log() if e["dir"] == "rx" and e["type"] == 163])
        self.assertEqual(b.phone(ka, "hook", pa, "off")[0], 0)
        # Dial tone: the DSP plays the call server's tone 1 (350 + 440 Hz) on the caller's channel.
        tone = until(lambda: [c for c in b.channels(ka, pa).values() if c.get("tone")], 5)
        self.assertTrue(tone, "no dial tone in dspsim")
        self.assertEqual([tone[0]["tone"]["steps"][0][i] for i in (0, 2)], [350, 440])
        number = "%d%02d" % (kb, pb)
        rc, out = b.phone(ka, "dial", pa, number)
        self.assertEqual(rc, 0, out)
        codes = {"0": 10}
        digits = b.wait_log(lambda e: e["dir"] == "rx" and e["type"] == 163, n163 + 3, what="digit reports")
        self.assertEqual([int(e["hex"][18:], 16) for e in digits[n163:]],
                         [codes.get(d, int(d) if d.isdigit() else 0) for d in number])
        self.assertEqual({e["call_id"] for e in digits[n163:]}, {b.call_id(ka, pa)})
        return n66

    def answer(self, b, n66, callee=(2, 1)):
        kb, pb = callee
        self.assertEqual(b.phone(kb, "hook", pb, "off")[0], 0)
        return b.wait_log(lambda e: e["dir"] == "tx" and e["type"] == 66, n66 + 4, what="connect messages")[n66:]

    def hang_up(self, b, caller=(1, 0), callee=(2, 1)):
        n67 = len([e for e in b.log() if e["dir"] == "tx" and e["type"] == 67])
        b.phone(caller[0], "hook", caller[1], "on")
        b.wait_log(lambda e: e["dir"] == "tx" and e["type"] == 67, n67 + 4, what="disconnect messages")
        b.phone(callee[0], "hook", callee[1], "on")

    def released(self, b, boards=(1, 2)):
        """Nothing of a call is left: no DSP channel, no relay node, SA or SRTP session."""
        def clean():
            for k in boards:
                if b.channels(k):
                    return False
            return True
        self.assertTrue(until(clean, 8), "DSP channels left: %s" % [b.channels(k) for k in boards])
        for k in boards:
            crypt, srtp, ports = (b.proc_file(k, f) for f in ("relay_crypt", "relay_srtp", "relay_ports"))
            self.assertNotIn("INFO(index=", crypt, "an ESP SA is left")
            self.assertNotIn("INFO(index=", srtp, "an SRTP session is left")
            # Heads stay: those of the port plan are made once at start-up, and
            # the module keeps an emptied group head listed for reuse; none may
            # keep a node.
            self.assertNotIn("out_dev:", ports, "a relay node is left")

    def test_two_boards_plain_srtp_and_esp_calls_carry_the_ports_media(self):
        b = self.boards()
        for security in ("plain", "srtp", "esp"):
            with self.subTest(security=security):
                n66 = self.place_call(b, security)
                if security == "plain":
                    # B:1 rings with the nation's pattern 0: 100 ticks on (98 run), 200 off (196).
                    runs = self.ring_cadence(b, 2, 1)
                    ons = [t for bit, t in runs if bit == "1"]
                    offs = [t for bit, t in runs if bit == "0"]
                    self.assertTrue(ons and offs, runs)
                    self.assertAlmostEqual(max(ons), 0.98, delta=0.15)
                    self.assertAlmostEqual(max(offs), 1.96, delta=0.2)
                else:
                    self.assertTrue(until(lambda: self.lines(b, 2)[1]["ring"] == "1", 5, 0.02), "B:1 does not ring")
                msgs = self.answer(b, n66)
                # Both directions of leg 1 to each port, naming the other's address and DSP port.
                by = {(m["dst"], m["elements"]["1a"]): m for m in msgs}
                self.assertEqual(set(by), {(A_IP, "0101"), (A_IP, "0102"), (B_IP, "0101"), (B_IP, "0102")})
                self.assertEqual(by[(A_IP, "0102")]["elements"]["02"], socket.inet_aton(B_IP).hex())
                self.assertEqual(by[(A_IP, "0102")]["elements"]["17"], "%04x" % (8002 + 4))
                self.assertEqual(by[(B_IP, "0102")]["elements"]["17"], "%04x" % 8002)
                # Media: dspsim A port 0 -> dspsim B port 1 with the same payload, and back.
                time.sleep(1.0)
                pcap = b.capture(2)
                ma, mb = b.media(1), b.media(2)
                ca = [c for c, v in b.channels(1, 0).items()]
                cb = [c for c, v in b.channels(2, 1).items()]
                self.assertTrue(ca and cb)
                ra, rb = ma[ca[-1]], mb[cb[-1]]
                self.assertEqual(rb["from"], [1, 0], rb)
                self.assertEqual(ra["from"], [2, 1], ra)
                self.assertGreater(rb["rx"], 40)
                self.assertGreater(ra["rx"], 40)
                self.assertEqual((ra["bad"], rb["bad"], ra["lost"], rb["lost"]), (0, 0, 0, 0))
                # The relays of both boards carry the call (the /proc files of
                # fastvod, or of the kernel's module: then no fastvod runs).
                if os.environ.get("KEMA_KO"):
                    self.assertFalse(os.path.exists(os.path.join(b.roots[0], "var", "run", "fastvod.sock")))
                for k, own, peer, port, peer_port in ((1, A_IP, B_IP, 8002, 8006), (2, B_IP, A_IP, 8006, 8002)):
                    ports = b.proc_file(k, "relay_ports")
                    self.assertIn("dst %s:%d" % (peer, peer_port), ports)      # DSP -> network
                    self.assertIn("dst %s:%d" % (own, port), ports)            # network -> DSP
                    crypt, srtp = b.proc_file(k, "relay_crypt"), b.proc_file(k, "relay_srtp")
                    self.assertEqual(("INFO(index=" in srtp, "INFO(index=" in crypt),
                                     (security == "srtp", security == "esp"), (srtp, crypt))
                # On the lan, judged by independent decoders.
                self.judge_wire(pcap, security, by)
                self.hang_up(b)
                self.released(b)

    def judge_wire(self, pcap, security, by):
        a_to_b = by[(A_IP, "0102")]["elements"]
        if security == "plain":
            rows = tshark_fields(pcap, ["udp.payload"], "ip.src==%s && ip.dst==%s && udp.dstport==%d"
                                 % (A_IP, B_IP, 8006))
            self.assertGreater(len(rows), 20)
            self.assertTrue(all(kdsp(bytes.fromhex(r[0])) == (1, 0) for r in rows))
        elif security == "srtp":
            rows = tshark_fields(pcap, ["udp.payload"], "ip.src==%s && ip.dst==%s && udp.dstport==%d"
                                 % (A_IP, B_IP, 8006))
            self.assertGreater(len(rows), 20)
            self.assertFalse([r for r in rows if b"KDSP" in bytes.fromhex(r[0])], "media in clear")
            plain = unwrap(a_to_b["55"])
            key, salt = plain[:16], plain[8:22]
            j = subprocess.run([JUDGE, key.hex(), salt.hex()], input="".join("U %s\n" % r[0] for r in rows),
                               capture_output=True, text=True, timeout=30)
            out = j.stdout.split("\n")
            oks = [bytes.fromhex(x.split()[1]) for x in out if x.startswith("OK ")]
            self.assertEqual(len(oks), len(rows), j.stdout[:500])
            self.assertTrue(all(kdsp(p) == (1, 0) for p in oks))
        else:
            spi = a_to_b["53"]
            key = unwrap(a_to_b["55"])
            sa = '"IPv4","%s","%s","0x%s","TripleDES-CBC [RFC2451]","0x%s","NULL",""' % (A_IP, B_IP, spi, key.hex())
            raw = tshark_fields(pcap, ["esp.spi"], "esp && ip.src==%s" % A_IP)
            self.assertGreater(len(raw), 20)
            self.assertFalse(tshark_fields(pcap, ["udp.payload"], "udp && ip.src==%s && ip.dst==%s" % (A_IP, B_IP)
                                           + " && udp.dstport==8006"), "media in clear")
            rows = tshark_fields(pcap, ["udp.payload"], "esp && udp && ip.src==%s" % A_IP,
                                 ["-o", "esp.enable_encryption_decode:TRUE", "-o", "uat:esp_sa:" + sa])
            self.assertGreater(len(rows), 20, "tshark could not decipher the ESP")
            self.assertTrue(all(kdsp(bytes.fromhex(r[0])) == (1, 0) for r in rows))

    def test_local_call_between_two_ports_of_one_board_uses_the_dsp_loopback(self):
        b = self.boards(n=1)
        n66 = self.place_call(b, "srtp", caller=(1, 0), callee=(1, 2))
        msgs = self.answer(b, n66, callee=(1, 2))
        self.assertEqual({m["elements"]["02"] for m in msgs}, {socket.inet_aton(A_IP).hex()})
        self.assertFalse([m for m in msgs if "55" in m["elements"]], "keys for a local call")

        def looped():
            c0, c2 = b.channels(1, 0), b.channels(1, 2)
            return c0 and c2 and [c for c in c0.values() if (c.get("loopback") or [0])[0] == 5]
        self.assertTrue(until(looped, 5), b.channels(1))
        # Once the loopback is set, the two channels hear each other inside the DSP.
        b.dsp(1, "media reset")
        time.sleep(1.0)
        m = b.media(1)
        (c0,), (c2,) = list(b.channels(1, 0)), list(b.channels(1, 2))
        self.assertEqual((m[c0]["from"], m[c2]["from"]), ([1, 2], [1, 0]))
        self.assertGreater(m[c0]["rx"], 20)
        self.assertTrue(all(s.startswith("loop:") for s in m[c0]["srcs"] + m[c2]["srcs"]), m)
        self.hang_up(b, caller=(1, 0), callee=(1, 2))
        self.released(b, boards=(1,))

    def test_conference_of_three_ports_on_two_boards(self):
        b = self.boards()
        # The three are off-hook (as in calls of their own), so each has a DSP channel.
        for k, slot in ((1, 0), (2, 1), (1, 2)):
            self.assertEqual(b.phone(k, "hook", slot, "off")[0], 0)
        until(lambda: b.channels(1, 0) and b.channels(1, 2) and b.channels(2, 1), 5)
        b.command("conf %s:0 %s:1 %s:2" % (A_IP, B_IP, A_IP))
        def room():
            confs = b.dsp(1, "state")["state"]["conferences"]
            return confs and [c for c in confs.values() if len(c["parts"]) >= 3] and confs
        confs = until(room, 8)
        self.assertTrue(confs, b.dsp(1, "state")["state"])
        parts = list(confs.values())[0]["parts"]
        chans = b.channels(1)
        kinds = sorted((chans[p].get("kind"), chans[p].get("timeslot")) for p in parts)
        self.assertEqual([k for k, _ in kinds].count(0), 2)      # host and the local member: TDM side
        self.assertEqual([k for k, _ in kinds].count(1), 1)      # the remote member: IP side
        self.assertIn((0, 2), kinds)
        time.sleep(1.5)
        mb = b.media(2)
        (cb,) = list(b.channels(2, 1))
        self.assertEqual(mb[cb]["from"][0], 1, mb)               # B:1 hears the room of board A
        ip_part = [p for p in parts if chans[p].get("kind") == 1][0]
        self.assertEqual(b.media(1)[ip_part]["from"], [2, 1])
        b.command("endconf")
        self.assertTrue(until(lambda: not b.dsp(1, "state")["state"]["conferences"], 8))
        for k, slot in ((1, 0), (2, 1), (1, 2)):
            b.phone(k, "hook", slot, "on")
        self.released(b)

    def test_multicast_paging_group(self):
        b = self.boards()
        group = "239.130.1.2"
        b.command("page %s 6000 %s:0 %s:1 %s:2" % (group, A_IP, B_IP, B_IP))
        joined = until(lambda: group in subprocess.run(["ip", "-n", b.bns(2), "maddr", "show", "dev", "eth0"],
                                                       capture_output=True, text=True).stdout, 8)
        self.assertTrue(joined, "no group join in board B's namespace")
        log = b.dsp(2, "log")["log"]
        mac_cmds = [c["words"] for e in log if e["dir"] == "rx" for c in e["cmds"] if c
                    and c["class"] == 6 and c["fcode"] == 0x0111]
        # Command 23: the last four bytes of 01:00:5E:02:01:02, two little-endian words.
        self.assertIn([0x025E, 0x0201], [w[3:5] for w in mac_cmds])
        time.sleep(1.5)
        mb = b.media(2)
        for slot in (1, 2):
            (c,) = list(b.channels(2, slot))
            self.assertEqual(mb[c]["from"], [1, 0], mb)
            self.assertGreater(mb[c]["rx"], 20)
        b.command("endpage")
        self.released(b)

    def lines(self, b, k):
        """{slot: {"ring": bit, "lamp": bit, ...}} from the device model."""
        out = {}
        for part in b.devmodel(k, "lines").split("|")[1:]:
            w = part.split()
            out[int(w[0])] = dict(x.split("=") for x in w[2:])
        return out

    def test_flash_ring_limit_and_lamp_order_on_a_kema8(self):
        b = self.boards(n=1)
        # Flash in a call: a 300 ms break is a flash (162), a 1.5 s one an on-hook (161).
        n66 = self.place_call(b, "plain", caller=(1, 0), callee=(1, 1))
        self.answer(b, n66, callee=(1, 1))
        count = lambda t: len([e for e in b.log() if e["dir"] == "rx" and e["type"] == t])
        flashes, onhooks = count(162), count(161)
        self.assertEqual(b.phone(1, "flash", 0, 300)[0], 0)
        b.wait_log(lambda e: e["dir"] == "rx" and e["type"] == 162, flashes + 1, what="flash")
        time.sleep(0.5)
        self.assertEqual(count(161), onhooks)
        self.assertEqual(b.phone(1, "flash", 0, 1500)[0], 0)
        b.wait_log(lambda e: e["dir"] == "rx" and e["type"] == 161, onhooks + 1, what="on-hook")
        b.phone(1, "hook", 1, "on")
        b.phone(1, "hook", 0, "on")
        time.sleep(1.0)
        # Ring orders for five ports: at most four ring at once (KEMA8); the fifth
        # starts in the others' pause.
        ring = lambda slot, on: b.command("raw %s %s0002440004%s" % (A_IP, b.call_id(1, slot),
                                                                     "1c0216" + ("01" if on else "00")))
        for slot in range(1, 6):
            ring(slot, True)
        states, end = [], time.monotonic() + 4.2
        while time.monotonic() < end:
            ln = self.lines(b, 1)
            bits = "".join(ln[s]["ring"] for s in range(1, 6))
            now = time.monotonic()
            if not states or states[-1][0] != bits:
                states.append([bits, now, now])
            states[-1][2] = now
            time.sleep(0.005)
        # The fifth starts in the tick the four pause and runs its cadence one
        # tick ahead of theirs, so five may show together for a tick, never longer.
        long_five = [x for x in states if x[0].count("1") > 4 and x[2] - x[1] > 0.03]
        self.assertFalse(long_five, states)
        first_on = [x for x in states if x[0] == "11110"]
        self.assertTrue(first_on and "1" not in "".join(x[0][4] for x in states[:states.index(first_on[0]) + 1]),
                        states)
        self.assertTrue([x for x in states if x[0] == "00001"], "the deferred fifth ring never started")
        for slot in range(1, 6):
            ring(slot, False)
        # Message-waiting lamp (type 160 in, on): 300 ticks on, 101 off.
        b.command("raw %s %s0002a00002%s" % (A_IP, b.call_id(1, 7), "0100"))
        runs = self.runs(lambda: self.lines(b, 1)[7]["lamp"], 5.5)
        ons = [t for v, t in runs if v == "1"]
        offs = [t for v, t in runs if v == "0"]
        self.assertTrue(ons and offs, runs)
        self.assertAlmostEqual(max(ons), 3.0, delta=0.25)
        self.assertAlmostEqual(max(offs), 1.01, delta=0.2)


if __name__ == "__main__":
    unittest.main()
