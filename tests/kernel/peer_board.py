"""Boards in two kernel guests joined by a link (tools/vm/vm --link): each
guest's kernel has its own fastvo.ko, as each board has its own kernel.

    guest a: the test, the call server, board 1     guest b: board 2
    lan0 bridge --- kemalan ====== link ====== kemalan --- lan0 bridge
    10.99.0.1 kemactl ========= control ========= kemactl 10.99.0.2

    peer_board.py serve          (guest b) answers guest a's requests on
                                 the control link until "bye"
    peer_board.py run -- cmd...  (guest a) waits for the peer, runs cmd with
                                 KEMA_PEER set, then says "bye"; cmd's status

A request is one JSON line on its own connection, answered by one JSON line:
  start {ns, boards, here, conf}  tools/run-board for the boards `here`
                                  (no call server; the lan is guest a's)
  unix {board, name}              the connection goes on to that board's
                                  devmodel.sock or dspsim.ctl
  proc {name}                     a /proc/driver file of this guest's module
  hello                           answers ok
  stop                            ends the run: what it left (the module,
                                  namespaces) comes back in "left"
  bye                             stop, and serve ends
Only these; a socket or file name is one of a fixed few.
"""

import json
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from boardrun import BUILD, RUN_BOARD, end_run, fresh_root, drop_root  # noqa: E402

PORT = 7047
SERVE_AT = "10.99.0.2"
UNIX_NAMES = ("devmodel.sock", "dspsim.ctl")
PROC_NAME = re.compile(r"^relay_[a-z]{1,16}$")


def splice(a, b):
    """Copies both ways between two sockets until both ends are done."""
    def one(src, dst):
        try:
            while True:
                d = src.recv(65536)
                if not d:
                    break
                dst.sendall(d)
        except OSError:
            pass
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass
    t = threading.Thread(target=one, args=(b, a), daemon=True)
    t.start()
    one(a, b)
    t.join(60)


class Served:
    """The one run of tools/run-board guest b holds at a time."""

    def __init__(self):
        self.lock = threading.Lock()
        self.proc = self.root = self.ns = self.out = None
        self.roots = {}

    def start(self, req):
        ns, boards, here = str(req["ns"]), int(req["boards"]), [int(k) for k in req["here"]]
        if not re.match(r"^[A-Za-z0-9_]{1,20}$", ns) or not 1 < boards <= 8 or not here or \
                any(not 1 <= k <= boards for k in here):
            return {"ok": False, "error": "bad start"}
        with self.lock:
            if self.proc:
                return {"ok": False, "error": "a run is up"}
            self.root = fresh_root("kema-peer-")
            self.ns = ns
            self.roots = {k: os.path.join(self.root, "board%d" % k) for k in here}
            for r in self.roots.values():
                os.makedirs(r)
                with open(os.path.join(r, "board.conf"), "w") as f:
                    f.write(str(req.get("conf", "")))
            env = dict(os.environ, KEMA_ROOT=self.root, KEMA_BUILD=BUILD, KEMA_NS=ns, KEMA_BOARDS=str(boards),
                       KEMA_HERE=" ".join(map(str, here)), KEMA_SERVER="0", KEMA_UPLINK="kemalan")
            self.out = open(self.root + ".out", "w")
            self.proc = subprocess.Popen([RUN_BOARD], env=env, stdout=self.out, stderr=subprocess.STDOUT,
                                         start_new_session=True)
        # Up once each board's peers answer.
        end = time.monotonic() + 60
        while time.monotonic() < end and self.proc.poll() is None:
            if all(os.path.exists(os.path.join(r, n)) for r in self.roots.values() for n in UNIX_NAMES):
                return {"ok": True}
            time.sleep(0.2)
        return {"ok": False, "error": "the boards did not come up", "output": self.output()}

    def output(self):
        try:
            with open(self.root + ".out", errors="replace") as f:
                return f.read()[-3000:]
        except (OSError, TypeError):
            return ""

    def stop(self):
        with self.lock:
            if not self.proc:
                return {"ok": True, "left": []}
            end_run(self.proc, 20)
            self.out.close()
            left = []
            with open("/proc/modules") as f:
                if any(line.startswith("fastvo ") for line in f):
                    left.append("fastvo.ko still loaded")
            nss = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split()
            left += ["namespace " + n for n in nss if n.startswith(self.ns + "-")]
            out = self.output()
            drop_root(self.root)
            os.unlink(self.root + ".out")
            self.proc = None
            return {"ok": True, "left": left, "output": out}


def serve(timeout):
    served = Served()
    done = threading.Event()
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind((SERVE_AT, PORT))
    lsock.listen(16)
    lsock.settimeout(1.0)

    def handle(c):
        with c:
            try:
                c.settimeout(120)
                line = c.makefile("rb").readline(4096)
                req = json.loads(line)
                op = req.get("op")
                if op == "start":
                    ans = served.start(req)
                elif op == "unix":
                    r = served.roots.get(int(req.get("board", 0)))
                    name = req.get("name")
                    if not r or name not in UNIX_NAMES:
                        ans = {"ok": False, "error": "no such socket"}
                    else:
                        u = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                        u.settimeout(30)
                        try:
                            u.connect(os.path.join(r, name))
                        except OSError as e:
                            u.close()
                            ans = {"ok": False, "error": str(e)}
                        else:
                            c.sendall(b'{"ok": true}\n')
                            c.settimeout(None)
                            with u:
                                splice(c, u)
                            return
                elif op == "proc":
                    name = str(req.get("name"))
                    if not PROC_NAME.match(name):
                        ans = {"ok": False, "error": "no such file"}
                    else:
                        with open("/proc/driver/" + name, errors="replace") as f:
                            ans = {"ok": True, "text": f.read()}
                elif op == "hello":
                    ans = {"ok": True}
                elif op in ("stop", "bye"):
                    ans = served.stop()
                    if op == "bye":
                        done.set()
                else:
                    ans = {"ok": False, "error": "unknown request"}
            except (OSError, ValueError, KeyError, TypeError) as e:
                ans = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
            try:
                c.sendall((json.dumps(ans) + "\n").encode())
            except OSError:
                pass

    end = time.monotonic() + timeout
    while not done.is_set() and time.monotonic() < end:
        try:
            c, _ = lsock.accept()
        except socket.timeout:
            continue
        threading.Thread(target=handle, args=(c,), daemon=True).start()
    lsock.close()
    if not done.is_set():
        served.stop()
        print("peer_board: no bye within %d s" % timeout)
        return 1
    return 0


class Peer:
    """Guest b seen from guest a (KEMA_PEER = host:port)."""

    def __init__(self, addr=None):
        host, port = (addr or os.environ["KEMA_PEER"]).rsplit(":", 1)
        self.addr = (host, int(port))

    def connect(self, req, timeout=90):
        c = socket.create_connection(self.addr, timeout=10)
        c.settimeout(timeout)
        c.sendall((json.dumps(req) + "\n").encode())
        return c

    @staticmethod
    def answer(c):
        line = b""
        while not line.endswith(b"\n"):
            d = c.recv(1)
            if not d:
                raise ConnectionError("the peer closed the connection")
            line += d
        return json.loads(line)

    def ask(self, req, timeout=90):
        with self.connect(req, timeout) as c:
            return self.answer(c)

    def start(self, ns, boards, here, conf):
        ans = self.ask({"op": "start", "ns": ns, "boards": boards, "here": here, "conf": conf})
        if not ans.get("ok"):
            raise AssertionError("the peer guest's boards did not start: %s\n%s"
                                 % (ans.get("error"), ans.get("output", "")))

    def proc(self, name):
        ans = self.ask({"op": "proc", "name": name}, 20)
        if not ans.get("ok"):
            raise AssertionError("the peer guest's /proc/driver/%s: %s" % (name, ans.get("error")))
        return ans["text"]

    def stop(self):
        return self.ask({"op": "stop"}, 60)

    def mirror(self, board, root):
        """Unix sockets devmodel.sock and dspsim.ctl in `root` that reach the
        peer's board `board`; returns a function that closes them."""
        socks = []
        for name in UNIX_NAMES:
            path = os.path.join(root, name)
            if os.path.exists(path):
                os.unlink(path)
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(path)
            s.listen(8)
            socks.append(s)

            def accept(s=s, name=name):
                while True:
                    try:
                        c, _ = s.accept()
                    except OSError:
                        return
                    threading.Thread(target=self._forward, args=(c, board, name), daemon=True).start()
            threading.Thread(target=accept, daemon=True).start()

        def close():
            for s in socks:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
        return close

    def _forward(self, c, board, name):
        with c:
            try:
                r = self.connect({"op": "unix", "board": board, "name": name}, 60)
            except OSError:
                return
            with r:
                try:
                    if not self.answer(r).get("ok"):
                        return
                except (OSError, ValueError):
                    return
                r.settimeout(None)
                splice(c, r)


def run(cmd, timeout=240):
    peer = Peer("%s:%d" % (SERVE_AT, PORT))
    end = time.monotonic() + timeout
    while True:
        try:
            if peer.ask({"op": "hello"}, 20).get("ok"):
                break
        except (OSError, ValueError):
            if time.monotonic() > end:
                print("peer_board: the peer guest did not answer in %d s" % timeout)
                return 1
            time.sleep(0.5)
    rc = subprocess.call(cmd, env=dict(os.environ, KEMA_PEER="%s:%d" % (SERVE_AT, PORT)))
    try:
        ans = peer.ask({"op": "bye"}, 60)
        if ans.get("left"):
            print("peer_board: left in the peer guest: %s" % ans["left"])
            rc = rc or 1
    except (OSError, ValueError) as e:
        print("peer_board: the peer guest did not say goodbye: %s" % e)
        rc = rc or 1
    return rc


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "serve":
        sys.exit(serve(int(sys.argv[2]) if len(sys.argv) > 2 else 1200))
    if len(sys.argv) >= 3 and sys.argv[1] == "run" and sys.argv[2] == "--":
        sys.exit(run(sys.argv[3:]))
    print("usage: peer_board.py serve [timeout s] | run -- command...")
    sys.exit(2)
