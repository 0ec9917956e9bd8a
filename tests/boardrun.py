"""A hosted board for the tests: one run of tools/run-board with its own
board root (KEMA_ROOT) and namespace prefix (KEMA_NS), its output, the call
server's command file and log, its peers' sockets, and a stop that ends
the run (its EXIT trap removes the namespaces).

The test folders below tests/ put this folder on sys.path to import it.
"""

import ctypes
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.environ.get("KEMA_BUILD", os.path.join(TOP, "build", "normal"))
GWAPP = os.path.join(BUILD, "gateway", "gwapp")
RUN_BOARD = os.path.join(TOP, "tools", "run-board")
PHONE = os.path.join(TOP, "tools", "phone", "phone.py")


def key_base(root):
    """The System V key base of a board root: FNV-1a of its real path with
    a final mix, as the platform makes it; its queues are keyed in the
    64 Ki keys from there."""
    h = 2166136261
    for c in os.path.realpath(root).encode():
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    h ^= h >> 16
    h = (h * 0x85EBCA6B) & 0xFFFFFFFF
    h ^= h >> 13
    h = (h * 0xC2B2AE35) & 0xFFFFFFFF
    h ^= h >> 16
    return (h & 0x7FFF0000) | 0x01000000


def queue_rows():
    """The System V queues on this machine: the columns of
    /proc/sysvipc/msg (key, msqid, perms, cbytes, qnum, lspid, lrpid, ...)
    as numbers."""
    with open("/proc/sysvipc/msg") as f:
        next(f)
        return [[int(c) for c in line.split()] for line in f if line.strip()]


def queue_keys():
    """Keys of the System V queues on this machine."""
    return [row[0] for row in queue_rows()]


# A test root claims its key range with a queue at its last key, made only
# if no other root holds it (as platform/testing/board_root.cpp does).
ROOT_CLAIM_KEY = 0xFFFF
_IPC_CREAT, _IPC_EXCL, _IPC_RMID = 0o1000, 0o2000, 0
_libc = ctypes.CDLL(None, use_errno=True)


def claim_root(root):
    """Claims a root's key range; False when another root holds it."""
    return _libc.msgget(ctypes.c_int(key_base(root) + ROOT_CLAIM_KEY), _IPC_CREAT | _IPC_EXCL | 0o600) >= 0


def release_root(root):
    """Gives up the claim on a root's key range."""
    qid = _libc.msgget(ctypes.c_int(key_base(root) + ROOT_CLAIM_KEY), 0)
    if qid >= 0:
        _libc.msgctl(qid, _IPC_RMID, None)


def fresh_root(prefix):
    """A new directory for a board root that claims its key base, so boards
    and test programs run side by side never share or remove each other's
    queues. drop_root() removes it with its claim."""
    for _ in range(32):
        root = tempfile.mkdtemp(prefix=prefix)
        base = key_base(root)
        if not any(base <= k < base + 0x10000 for k in queue_keys()) and claim_root(root):
            return root
        os.rmdir(root)
    return tempfile.mkdtemp(prefix=prefix)


def drop_root(root):
    """Removes a board root made by fresh_root, and its claim."""
    shutil.rmtree(root, ignore_errors=True)
    release_root(root)


def end_run(proc, timeout):
    """Ends a run of tools/run-board started in a session of its own:
    SIGTERM (its EXIT trap removes what it made), then SIGKILL to its whole
    group after `timeout` seconds."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def skip_unless_board():
    """Skips a test that starts a board without root or without gwapp."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root (network namespaces)")
    if not os.path.exists(GWAPP):
        raise unittest.SkipTest("no gwapp at " + GWAPP)


class RunBoard:
    """tools/run-board started on a board root.

    ns: the namespace prefix; conf: the text of each board's board.conf;
    root: a root of the caller's, kept at the stop (else a new one under
    `prefix`, removed at the stop unless keep_root); boards: how many boards
    (more than one: one root board<k> each below the root); tavo: the call
    server's options; env: more environment; files: board paths written
    into the root before the start.

    In a kernel guest linked to another (KEMA_PEER, tests/kernel/pair) the
    last of several boards runs in the other guest, on that kernel's own
    module; its root here holds sockets that reach its peers there, and
    proc_file() reads either guest's module.
    """

    def __init__(self, ns, conf="board_type=KEMA8\n", root=None, prefix="kema-board-", boards=1,
                 tavo="--poll 1", env=None, files=None, stop_timeout=15, keep_root=False):
        self.ns = ns
        self.n = boards
        self.own_root = root is None
        self.root = root or fresh_root(prefix)
        self.roots = ([self.root] if boards == 1 else
                      [os.path.join(self.root, "board%d" % k) for k in range(1, boards + 1)])
        # Each board's own root claims its key range too (while it runs).
        self.claimed = [r for r in self.roots if r != self.root and claim_root(r)]
        self.stop_timeout = stop_timeout
        self.keep_root = keep_root
        for r in self.roots:
            os.makedirs(r, exist_ok=True)
            with open(os.path.join(r, "board.conf"), "w") as f:
                f.write(conf)
        for path, text in (files or {}).items():
            p = os.path.join(self.root, path.lstrip("/"))
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w") as f:
                f.write(text)
        run_env = dict(os.environ, KEMA_ROOT=self.root, KEMA_BUILD=BUILD, KEMA_NS=ns, KEMA_TAVO=tavo)
        if boards != 1:
            run_env["KEMA_BOARDS"] = str(boards)
        self.peer = None
        self.remote = set()
        self.unmirror = []
        if boards > 1 and os.environ.get("KEMA_PEER"):
            from kernel.peer_board import Peer
            self.peer = Peer()
            self.remote = {boards}
            run_env["KEMA_HERE"] = " ".join(str(k) for k in range(1, boards))
            run_env["KEMA_UPLINK"] = "kemalan"
        run_env.update(env or {})
        self.out_path = os.path.join(self.root, "run-board.out")
        self.out = open(self.out_path, "w")
        self.proc = subprocess.Popen([RUN_BOARD], env=run_env, stdout=self.out,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        if self.peer:
            try:
                self.peer.start(ns, boards, sorted(self.remote), conf)
                for k in self.remote:
                    self.unmirror.append(self.peer.mirror(k, self.roots[k - 1]))
            except BaseException:
                self.stop()
                raise

    @property
    def lan(self):
        """The lan namespace, where the call server and the peers run."""
        return self.ns + "-l"

    def stop(self):
        """Ends the run (end_run) and removes its root if it made it.
        Stopping twice is harmless. A board of the other guest that leaves
        its module loaded or a namespace behind fails the stop."""
        end_run(self.proc, self.stop_timeout)
        self.out.close()
        left = []
        if self.peer:
            for close in self.unmirror:
                close()
            self.unmirror = []
            ans = self.peer.stop()
            self.peer = None
            left = ans.get("left") or ([ans.get("error")] if not ans.get("ok") else [])
        for r in self.claimed:
            release_root(r)
        self.claimed = []
        if self.own_root and not self.keep_root:
            drop_root(self.root)
        elif self.own_root:
            release_root(self.root)
        if left:
            raise AssertionError("left by the board in the other guest: %s" % left)

    def proc_file(self, k, name):
        """A /proc/driver file of the module board k runs on: this kernel's
        (KEMA_KO: the first board run here), the other guest's, or its
        fastvod's."""
        if k in self.remote:
            return self.peer.proc(name)
        if k == 1 and os.environ.get("KEMA_KO"):
            with open("/proc/driver/" + name, errors="replace") as f:
                return f.read()
        path = ("driver/" + name).encode()     # fastvod names the files under /proc
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
            c.settimeout(5)
            c.connect(os.path.join(self.roots[k - 1], "var", "run", "fastvod.sock"))
            c.sendall(struct.pack("<III", 2, 0, len(path)) + path)
            f = c.makefile("rb")
            res, err, n = struct.unpack("<iiI", f.read(12))
            return f.read(n).decode(errors="replace")

    def output(self):
        """What run-board and the board printed so far."""
        if not self.out.closed:
            self.out.flush()
        with open(self.out_path, errors="replace") as f:
            return f.read()

    # ---- the call server (tavosim) ----

    def command(self, line):
        """One line for the call server's command file."""
        with open(os.path.join(self.root, "tavosim.cmd"), "w") as f:
            f.write(line + "\n")

    def log(self):
        """The call server's log: one record a datagram."""
        try:
            with open(os.path.join(self.root, "tavosim.log")) as f:
                return [json.loads(x) for x in f if x.strip()]
        except FileNotFoundError:
            return []

    def wait_log(self, pred, n=1, timeout=20.0, what="message", step=0.1):
        """The first n or more log records for which pred holds; fails with
        the end of run-board's output once timeout passes or the run ends."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            got = [e for e in self.log() if pred(e)]
            if len(got) >= n:
                return got
            if self.proc.poll() is not None:
                break
            time.sleep(step)
        raise AssertionError("no %d %s in %.0f s; run-board said:\n%s"
                             % (n, what, timeout, self.output()[-3000:]))


def phone(root, *args):
    """tools/phone on a board root: (exit code, what it printed)."""
    r = subprocess.run(["python3", PHONE, "--root", root] + [str(a) for a in args],
                       capture_output=True, text=True, timeout=30)
    return r.returncode, r.stdout + r.stderr


def devmodel(root, line):
    """One request on a board root's device-model control socket."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
        c.settimeout(5)
        c.connect(os.path.join(root, "devmodel.sock"))
        c.sendall((line + "\n").encode())
        return c.makefile().readline().strip()


def dspsim(root, line, timeout=5):
    """One request on a board root's dspsim control socket: its JSON answer."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
        c.settimeout(timeout)
        c.connect(os.path.join(root, "dspsim.ctl"))
        c.sendall((line + "\n").encode())
        return json.loads(c.makefile().readline())


def wait_web(lan, board_ip, timeout):
    """Waits until the board's web server answers from the lan namespace."""
    end = time.time() + timeout
    while time.time() < end:
        r = subprocess.run(["ip", "netns", "exec", lan, "curl", "-s", "-o", "/dev/null",
                            "--max-time", "2", "http://%s/style.css" % board_ip],
                           capture_output=True)
        if r.returncode == 0:
            return
        time.sleep(0.3)
    raise AssertionError("the board's web server did not come up")
