#!/usr/bin/env python3
"""dspsim: the voice DSP behind the hosted board's DSPE socket.

Listens on <root>/dspsim.sock (SOCK_SEQPACKET, the stand-in's datagrams,
see dspwire.py) and answers every command frame by the DSP's reply rules;
keeps targets, devices, channels and conferences; raises events and sends
raw frames on request; injects faults. Control: <root>/dspsim.ctl, one
command line in, one JSON line out:

  ping | log | clear | targets | state | reset | quit
  fault <kind> [value] [n=<times>] [fcode=<code>]     faults for next replies
      kinds: status <v>, noreply, stale, zeroindex, wrongclass, wrongfcode,
             unknownchan, short, badlen, overcount, foreignmac, kind <2|3|n>,
             count <n>, delay <ms>
  clearfaults
  event <channel> <class> <fcode> [word1 word2 ...] [type=<t>] [src=<mac>]
  raw <json>   {"kind","channel","src","dst","count","pad",
                "cmds":[{"index","length","class","type","fcode","words",
                         "count"} | {"hex": "..."}]}
  pause | resume   hold replies (they go out on resume)
  phy <phy> <reg> <value>   PHY register read by 0x9331 (word 5 of the reply)
  ethstat <value>           value of 0x0410 (bytes 8-9 of the reply)
  version <text>            text of 0x0021/0x0022 (default VSP_4_2_7)
  cidevent on|off           send or hold back the caller-ID complete event
  recframes <n> <len>       frames a recording sends (default 3 of 20 payload bytes)
  speechecho on|off         send played frames back as frame events (conversion)
  supready on|off|bad       supervisor-ready after a program start: sent, held, bad word
  bootverdict <word>        word 1 of the boot loader's checksum reply (default 1)
  statreset [chan] | statcount   statistics query counting (stats_cmds.py)
  cidlog | cidclear         caller-ID commands as they arrived (cid_record.py)
  media [reset]             what each channel played and received (media.py)
  dial <slot> <digits> [on_ms] [gap_ms]
                            DTMF detected on the channel of that timeslot (the
                            port): per digit a tone-detect event 0x800D with the
                            digit's tone id, then its end (tone 0xFF) on_ms
                            later (default 100); time stamps count 8 per ms

Options: --media-if <interface> plays and records media there (the board's
eth1 link), --board-mac <eth1 MAC> is the frames' destination, --tag <n>
names the board in the payloads.

Numbers may be decimal or 0x-hex. Reply handlers are a table keyed by
(class, function code) so later commands are one function each.
"""

import argparse
import collections
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dspwire as W  # noqa: E402
import media  # noqa: E402

DEV0_MAC = "00:1A:1B:1C:1D:1E"
SUPERVISOR = 0xFFFF


def num(s):
    return int(s, 0)


class Model:
    """Devices, channels and conferences the DSP keeps."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.targets = []          # registered target options
        self.channels = {}         # dsp channel id -> {"type", "timeslot", "conf"}
        self.confs = {}            # conference index -> {"flags", "parts": [ids]}
        self.device = {"ip": None, "enabled": {}}
        self.next_chan = 0
        self.version = "VSP_4_2_7"
        self.lines = ["VSP", "APP 4.2.7", "BOOT 1.0.3", "DATA 2.0.1"]
        # PHY registers by (phy, register); register 1 reads "link up".
        self.phy = {}
        self.eth_stat = 0

    def new_channel(self, info):
        for i in range(400):
            c = (self.next_chan + i) % 128 if i < 128 else i
            if c not in self.channels:
                self.channels[c] = info
                self.next_chan = (c + 1) % 128
                return c
        return None

    def to_json(self):
        return {"targets": self.targets,
                "channels": {str(k): v for k, v in self.channels.items()},
                "conferences": {str(k): v for k, v in self.confs.items()},
                "device": self.device}


# ---- reply handlers: (model, cmd, channel) -> (status, extra words) ----
# Extra words follow word 0 (reserved) and word 1 (status).

HANDLERS = {}


def handles(cls, *fcodes):
    def reg(fn):
        for f in fcodes:
            HANDLERS[(cls, f)] = fn
        return fn
    return reg


@handles(6, 0x0010)
def create_channel(m, cmd, chan):
    cid = m.new_channel({"type": cmd.word(1), "timeslot": cmd.word(2), "conf": None})
    return (0, [cid]) if cid is not None else (0x20, [0])


@handles(6, 0x0011)
def destroy_channel(m, cmd, chan):
    m.channels.pop(cmd.word(1), None)
    return 0, []


@handles(6, 0x0303)
def device_ip(m, cmd, chan):
    m.device["ip"] = [cmd.word(1) & 0xFF, cmd.word(1) >> 8, cmd.word(2) & 0xFF, cmd.word(2) >> 8]
    return 0, []


@handles(6, 0x0021, 0x0022)
def version(m, cmd, chan):
    # Text from byte 8 on: replaces the status word and what follows.
    return None, W.text_words(m.version.encode() + b"\0")


@handles(6, 0x0025)
def version_lines(m, cmd, chan):
    return None, W.text_words("\r".join(m.lines).encode() + b"\0")


@handles(6, 0x9331)
def phy_read(m, cmd, chan):
    # After the command's zero word, the data words {0, phy, register, 0};
    # the value comes back in word 5.
    phy, reg = cmd.word(2) & 31, cmd.word(3) & 31
    value = m.phy.get((phy, reg), 0x786D if reg == 1 else 0)
    return 0, [phy, reg, 0, value]


@handles(6, 0x0410)
def eth_stat(m, cmd, chan):
    # The statistic is the word at bytes 8-9 (where a status would be).
    return None, [m.eth_stat & 0xFFFF]


def statistics(m, cmd, chan):
    # Class 1 and 5 statistics: u32 counters from byte 8 on.
    return None, [0] * 16


for _t in (1, 5):
    HANDLERS[(_t, None)] = statistics

# Command families kept in their own modules.
import engine_cmds  # noqa: E402
engine_cmds.register(handles)
import netparam_cmds  # noqa: E402
import tone_cmds  # noqa: E402
import conf_cmds  # noqa: E402
import media_cmds  # noqa: E402
import boot_cmds  # noqa: E402
import phy_cmds  # noqa: E402
import stats_cmds  # noqa: E402
import cid_record  # noqa: E402
CONTROLS = {}   # control commands added by command modules: name -> fn(model, args)
for _mod in (netparam_cmds, tone_cmds, conf_cmds, media_cmds, boot_cmds, phy_cmds, stats_cmds):
    _mod.register(handles)
    CONTROLS.update(getattr(_mod, "CONTROLS", {}))
cid_record.wrap(HANDLERS)
CONTROLS.update(cid_record.CONTROLS)


@handles(0xC2, None)
def diagnostics(m, cmd, chan):
    return 0, []


def default_reply(m, cmd, chan):
    return 0, []


def reply_type(cmd):
    """Reply type for a command, or None when it gets no reply."""
    if cmd.cls == 4:
        return 0x14             # boot loader: its type byte is the command (5: download)
    if cmd.type == 5:
        return None
    if cmd.cls in (2, 6):
        return 2 if cmd.type == 0 else 4
    if cmd.cls in (1, 5):
        return cmd.type
    if cmd.cls == 0xC2:
        return 2
    if cmd.cls == 4:
        return 0x14
    return 2


class Fault:
    def __init__(self, kind, value=None, times=1, fcode=None):
        self.kind, self.value, self.times, self.fcode = kind, value, times, fcode

    def matches(self, cmd):
        return self.fcode is None or cmd.fcode == self.fcode


class Sim:
    def __init__(self, root, media_if=None, board_mac=None, tag=0):
        self.root = root
        self.data_path = os.path.join(root, "dspsim.sock")
        self.ctl_path = os.path.join(root, "dspsim.ctl")
        self.lock = threading.RLock()     # model, log, faults, clients
        self.model = Model()
        self.log = collections.deque(maxlen=20000)
        self.faults = []
        self.clients = []                 # [socket, send lock, last host MAC]
        self.paused = False
        self.held = []
        self.stop = threading.Event()
        self.media = media.Media(self, media_if, board_mac, tag)

    # ---- sending ----

    def send(self, client, data):
        sock, slock = client[0], client[1]
        with slock:
            try:
                sock.send(data)
            except OSError:
                pass

    def emit(self, client, addr, cmds, count=None, pad=False, delay=0):
        data = W.pack_frame(addr, cmds, count, pad)
        with self.lock:
            self.log.append({"dir": "tx", "time": time.time(), **addr.to_json(),
                             "count": len(cmds) if count is None else count,
                             "cmds": [c.to_json() for c in cmds]})
            if self.paused:
                self.held.append((client, data))
                return
        if delay > 0:
            threading.Timer(delay / 1000.0, self.send, (client, data)).start()
        else:
            self.send(client, data)

    # ---- command frames ----

    def take_fault(self, cmd):
        for f in self.faults:
            if f.matches(cmd):
                f.times -= 1
                if f.times <= 0:
                    self.faults.remove(f)
                return f
        return None

    def on_frame(self, client, addr, count, vecs):
        cmds = [W.Cmd.unpack(v) for v in vecs[:max(0, min(count, len(vecs)))]]
        with self.lock:
            client[2] = addr.src
            self.log.append({"dir": "rx", "time": time.time(), **addr.to_json(),
                             "count": count, "vectors": [len(v) for v in vecs],
                             "cmds": [c.to_json() if c else None for c in cmds]})
            replies = []
            faults = []
            for c in cmds:
                if c is None:
                    continue
                rtype = reply_type(c)
                if rtype is None:
                    continue
                f = self.take_fault(c)
                if f and f.kind == "noreply":
                    continue
                r = self.build_reply(c, rtype, addr.channel)
                if f:
                    faults.append(f)
                    self.apply_cmd_fault(f, r)
                replies.append(r)
            # Events a handler asked for after its reply: (channel, class, fcode, words[, opts]).
            follow = self.model.__dict__.pop("followups", [])
        self.media.wake()
        if not replies:
            return
        # A broadcast (Mass Assign) is answered from the device's own MAC.
        src = addr.dst if addr.dst != b"\xff" * 6 else self.default_src()
        out = W.Addr(addr.family, addr.proto, addr.ifindex, addr.src, src, 1, addr.channel)
        count_override, pad, delay = None, False, 0
        for f in faults:
            if f.kind == "unknownchan":
                out.channel = 0x7FF0
            elif f.kind == "foreignmac":
                out.src = W.mac_bytes("02:00:00:00:00:99")
            elif f.kind == "kind":
                out.kind = f.value
            elif f.kind == "count":
                count_override = f.value
            elif f.kind == "delay":
                delay = f.value
        self.emit(client, out, replies, count_override, pad, delay)
        for chan, cls, fcode, words, *opt in follow:
            o = opt[0] if opt else {}   # optional "index" and "type" (default 3, an event)
            ev = W.Addr(addr.family, addr.proto, addr.ifindex, addr.src, src, 1, chan)
            self.emit(client, ev, [W.Cmd(o.get("index", 0), None, cls, o.get("type", 3), fcode,
                                         words)])

    def build_reply(self, c, rtype, chan):
        fn = HANDLERS.get((c.cls, c.fcode)) or HANDLERS.get((c.cls, None)) or default_reply
        status, extra = fn(self.model, c, chan)
        if c.cls == 4:
            # Checksum verdict / step accepted, unless the handler gives the words.
            words = [0, 1] if status is not None else list(extra)
            return W.Cmd(c.index, None, 4, 0x14, 0, words)
        words = [0] + ([] if status is None else [status & 0xFFFF]) + list(extra)
        return W.Cmd(c.index, None, c.cls, rtype, c.fcode, words)

    @staticmethod
    def apply_cmd_fault(f, r):
        if f.kind == "status":
            r.words[1:2] = [f.value & 0xFFFF]
        elif f.kind == "stale":
            r.index = (r.index - 1) & 0xFF or 0xFF
        elif f.kind == "zeroindex":
            r.index = 0
        elif f.kind == "wrongclass":
            r.cls = 6 if r.cls == 2 else 2
        elif f.kind == "wrongfcode":
            r.fcode = (r.fcode + 1) & 0xFFFF
        elif f.kind == "short":
            r.raw = r.pack()[:4]
        elif f.kind == "badlen":
            r.length = 2
        elif f.kind == "overcount":
            r.count = 0xFFFF

    # ---- raw frames and events ----

    def target_client(self):
        # The latest connection whose host MAC is known (it has sent a
        # frame), else the latest one.
        with self.lock:
            for c in reversed(self.clients):
                if c[2]:
                    return c
            return self.clients[-1] if self.clients else None

    def default_src(self):
        with self.lock:
            if self.model.targets:
                return W.mac_bytes(self.model.targets[0]["mac"])
        return W.mac_bytes(DEV0_MAC)

    def host_mac(self, client):
        return client[2] if client[2] else b"\0" * 6

    def raw(self, spec):
        client = self.target_client()
        if not client:
            return {"ok": False, "error": "no board connected"}
        src = W.mac_bytes(spec["src"]) if "src" in spec else self.default_src()
        dst = W.mac_bytes(spec["dst"]) if "dst" in spec else self.host_mac(client)
        addr = W.Addr(dst=dst, src=src, kind=spec.get("kind", 1),
                      channel=spec.get("channel", SUPERVISOR))
        cmds = []
        for c in spec.get("cmds", []):
            if "hex" in c:
                cmds.append(W.Cmd(raw=bytes.fromhex(c["hex"])))
            else:
                cmds.append(W.Cmd(c.get("index", 0), c.get("length"), c.get("class", 2),
                                  c.get("type", 3), c.get("fcode", 0), c.get("words", []),
                                  c.get("count")))
        self.emit(client, addr, cmds, spec.get("count"), spec.get("pad", False))
        return {"ok": True}

    def event(self, args):
        kw = dict(a.split("=", 1) for a in args if "=" in a)
        pos = [a for a in args if "=" not in a]
        if len(pos) < 3:
            return {"ok": False, "error": "event <channel> <class> <fcode> [words]"}
        spec = {"channel": num(pos[0]), "kind": 1,
                "cmds": [{"index": 0, "class": num(pos[1]), "type": num(kw.get("type", "3")),
                          "fcode": num(pos[2]), "words": [0] + [num(w) for w in pos[3:]]}]}
        if "src" in kw:
            spec["src"] = kw["src"]
        return self.raw(spec)

    DTMF_TONES = {**{str(d): d for d in range(10)}, "*": 10, "#": 11, "A": 12, "B": 13, "C": 14, "D": 15}

    def dial(self, args):
        """DTMF detection events on the channel of a timeslot, digit by digit."""
        try:
            slot, digits = num(args[0]), args[1].upper()
            on_ms = num(args[2]) if len(args) > 2 else 100
            gap_ms = num(args[3]) if len(args) > 3 else 100
        except (IndexError, ValueError):
            return {"ok": False, "error": "dial <slot> <digits> [on_ms] [gap_ms]"}
        if any(d not in self.DTMF_TONES for d in digits) or not 0 < on_ms <= 5000 or not 0 <= gap_ms <= 5000:
            return {"ok": False, "error": "digits 0-9 * # A-D, on_ms 1..5000, gap_ms 0..5000"}
        with self.lock:
            chans = [c for c, ch in self.model.channels.items()
                     if ch.get("timeslot") == slot and ch.get("conf") is None]
        if not chans:
            return {"ok": False, "error": "no channel on timeslot %d" % slot}
        chan = chans[-1]
        for d in digits:
            ts = (time.monotonic_ns() // 125000) & 0xFFFFFFFF
            r = self.event([str(chan), "2", "0x800D", str(self.DTMF_TONES[d]), str(ts & 0xFFFF),
                            str(ts >> 16), "0"])
            if not r.get("ok"):
                return r
            time.sleep(on_ms / 1000.0)
            ts = (ts + 8 * on_ms) & 0xFFFFFFFF
            self.event([str(chan), "2", "0x800D", "0xFF", str(ts & 0xFFFF), str(ts >> 16), "0"])
            time.sleep(gap_ms / 1000.0)
        return {"ok": True, "channel": chan}

    # ---- control ----

    def control(self, line):
        parts = line.split()
        if not parts:
            return {"ok": False, "error": "empty"}
        cmd, args = parts[0], parts[1:]
        with self.lock:
            if cmd == "ping":
                return {"ok": True, "boards": len(self.clients)}
            if cmd == "log":
                return {"ok": True, "log": list(self.log)}
            if cmd == "clear":
                self.log.clear()
                return {"ok": True}
            if cmd == "targets":
                return {"ok": True, "targets": self.model.targets}
            if cmd == "state":
                return {"ok": True, "state": self.model.to_json()}
            if cmd == "reset":
                targets = self.model.targets
                self.model.reset()
                self.model.targets = targets
                self.faults.clear()
                self.log.clear()
                return {"ok": True}
            if cmd == "clearfaults":
                self.faults.clear()
                return {"ok": True}
            if cmd == "fault":
                return self.add_fault(args)
            if cmd == "phy" and len(args) == 3:
                self.model.phy[(num(args[0]) & 31, num(args[1]) & 31)] = num(args[2]) & 0xFFFF
                return {"ok": True}
            if cmd == "ethstat" and len(args) == 1:
                self.model.eth_stat = num(args[0])
                return {"ok": True}
            if cmd == "version" and args:
                self.model.version = " ".join(args)
                return {"ok": True}
            if cmd == "pause":
                self.paused = True
                return {"ok": True}
            if cmd == "resume":
                self.paused = False
                held, self.held = self.held, []
            elif cmd == "quit":
                self.stop.set()
                return {"ok": True}
            elif cmd in CONTROLS:
                return CONTROLS[cmd](self.model, args)
            elif cmd not in ("event", "raw", "media", "dial"):
                return {"ok": False, "error": "unknown command " + cmd}
        if cmd == "resume":
            for client, data in held:
                self.send(client, data)
            return {"ok": True}
        if cmd == "event":
            return self.event(args)
        if cmd == "media":
            return media.control(self.media, args)
        if cmd == "dial":
            return self.dial(args)
        try:
            return self.raw(json.loads(line[len("raw"):]))
        except (ValueError, KeyError, TypeError) as e:
            return {"ok": False, "error": str(e)}

    def add_fault(self, args):
        if not args:
            return {"ok": False, "error": "fault <kind> [value]"}
        kind = args[0]
        kw = dict(a.split("=", 1) for a in args[1:] if "=" in a)
        pos = [a for a in args[1:] if "=" not in a]
        needs_value = ("status", "kind", "count", "delay")
        known = needs_value + ("noreply", "stale", "zeroindex", "wrongclass", "wrongfcode",
                               "unknownchan", "short", "badlen", "overcount", "foreignmac")
        if kind not in known:
            return {"ok": False, "error": "unknown fault " + kind}
        value = num(pos[0]) if pos else None
        if kind in needs_value and value is None:
            return {"ok": False, "error": kind + " needs a value"}
        fcode = num(kw["fcode"]) if "fcode" in kw else None
        self.faults.append(Fault(kind, value, num(kw.get("n", "1")), fcode))
        return {"ok": True}

    # ---- servers ----

    def serve_client(self, sock):
        client = [sock, threading.Lock(), None]
        with self.lock:
            self.clients.append(client)
        try:
            while not self.stop.is_set():
                try:
                    data = sock.recv(1 << 17)
                except OSError:
                    break
                if not data:
                    break
                try:
                    tag, payload = W.unpack_datagram(data)
                except ValueError as e:
                    with self.lock:
                        self.log.append({"dir": "rx", "error": str(e)})
                    continue
                if tag == W.TAG_TARGET:
                    with self.lock:
                        self.model.targets.append(W.unpack_target(payload))
                else:
                    self.on_frame(client, *payload)
        finally:
            with self.lock:
                if client in self.clients:
                    self.clients.remove(client)
            sock.close()

    def serve_ctl(self, conn):
        f = conn.makefile("rwb")
        try:
            for raw in f:
                line = raw.decode(errors="replace").strip()
                try:
                    reply = self.control(line)
                except Exception as e:  # a bad control line never ends the sim
                    reply = {"ok": False, "error": repr(e)}
                f.write((json.dumps(reply) + "\n").encode())
                f.flush()
                if self.stop.is_set():
                    break
        except OSError:
            pass
        finally:
            conn.close()

    def listen(self, path, kind):
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        s = socket.socket(socket.AF_UNIX, kind)
        s.bind(path)
        s.listen(64)        # a load run dials all 32 ports of a board at once
        return s

    def accept_loop(self, srv, fn):
        # Blocks until a client comes; run() shuts the socket down to end it.
        while not self.stop.is_set():
            try:
                conn, _ = srv.accept()
            except OSError:
                break
            conn.settimeout(None)
            threading.Thread(target=fn, args=(conn,), daemon=True).start()

    def run(self):
        os.makedirs(self.root, exist_ok=True)
        data = self.listen(self.data_path, socket.SOCK_SEQPACKET)
        ctl = self.listen(self.ctl_path, socket.SOCK_STREAM)
        threading.Thread(target=self.accept_loop, args=(data, self.serve_client),
                         daemon=True).start()
        threading.Thread(target=self.accept_loop, args=(ctl, self.serve_ctl),
                         daemon=True).start()
        self.media.start()
        print("dspsim: listening on %s" % self.data_path, file=sys.stderr, flush=True)
        self.stop.wait()
        self.media.wake()
        for s in (data, ctl):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        for p in (self.data_path, self.ctl_path):
            try:
                os.unlink(p)
            except OSError:
                pass


def main():
    ap = argparse.ArgumentParser(description="voice DSP simulator")
    ap.add_argument("--root", default=os.environ.get("KEMA_ROOT", "./run/board"),
                    help="board root (sockets go here)")
    ap.add_argument("--media-if", help="interface of the DSP's media link (the board's eth1 peer)")
    ap.add_argument("--board-mac", help="MAC of the board's eth1, the destination of media frames")
    ap.add_argument("--tag", type=int, default=0, help="board number written into the payloads")
    a = ap.parse_args()
    sim = Sim(os.path.abspath(a.root), a.media_if, a.board_mac, a.tag)
    import signal
    signal.signal(signal.SIGTERM, lambda *_: sim.stop.set())
    sim.run()


if __name__ == "__main__":
    main()
