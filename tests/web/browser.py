"""Headless Chromium through chromedriver (W3C WebDriver), standard library only.

Run inside the lan namespace (ip netns exec ... python3 browser.py BOARD OUTDIR):
it walks the board's web pages as a user would, saves a screenshot of each
step in OUTDIR and prints one JSON object: each step's URL, title, visible
text and the values of a few form fields.
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

CHROMIUM = next((p for p in ("/usr/lib/chromium/chromium", "/usr/bin/chromium")
                 if os.path.exists(p)), "chromium")
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/lib/chromium/chromedriver"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="kema-chromium-")
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        self.log = open(os.path.join(self.profile, "chromedriver.log"), "w")
        self.driver = subprocess.Popen([CHROMEDRIVER, "--port=%d" % self.port],
                                       stdout=self.log, stderr=subprocess.STDOUT)
        self.base = "http://127.0.0.1:%d" % self.port
        for _ in range(100):
            try:
                self._call("GET", "/status")
                break
            except (OSError, WebDriverError):
                time.sleep(0.1)
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + os.path.join(self.profile, "user"),
                "--window-size=1000,800"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": CHROMIUM, "args": args}}}}
        self.session = self._call("POST", "/session", caps)["sessionId"]

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                out = json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None
        return out.get("value")

    def cmd(self, method, path, body=None):
        return self._call(method, "/session/%s%s" % (self.session, path), body)

    def go(self, url):
        self.cmd("POST", "/url", {"url": url})

    def find(self, css):
        return self.cmd("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def type(self, css, text, clear=True):
        e = self.find(css)
        if clear:
            self.cmd("POST", "/element/%s/clear" % e, {})
        self.cmd("POST", "/element/%s/value" % e, {"text": text})

    def click(self, css):
        self.cmd("POST", "/element/%s/click" % self.find(css), {})

    def js(self, script):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": []})

    def wait(self, pred, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            try:
                if self.js("return document.readyState") == "complete" and pred():
                    return True
            except WebDriverError:
                pass
            time.sleep(0.2)
        return False

    def text(self):
        return self.js("return document.body ? document.body.innerText : ''")

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.cmd("GET", "/screenshot")))

    def close(self):
        try:
            self.cmd("DELETE", "")
        except (OSError, WebDriverError):
            pass
        self.driver.terminate()
        try:
            self.driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


def scenario(board, outdir, password, tavp):
    url = "http://%s/" % board
    steps = []
    b = Browser()

    def step(name, fields=()):
        b.screenshot(os.path.join(outdir, "%02d-%s.png" % (len(steps) + 1, name)))
        values = {}
        for f in fields:
            values[f] = b.js("var e=document.getElementById(%s);return e?e.value:null"
                             % json.dumps(f))
        steps.append({"step": name, "url": b.js("return location.href"),
                      "title": b.js("return document.title"), "text": b.text(),
                      "fields": values})

    def shows(s):
        return lambda: s in b.text()

    def submit(css, pred):
        # A mark on the old page tells the new page from it.
        b.js("window.kemaOld = 1")
        b.click(css)
        return b.wait(lambda: not b.js("return window.kemaOld === 1") and pred())

    try:
        b.go(url)
        b.wait(shows("Set the web password"))
        step("set-password")
        b.type("#np1", password)
        b.type("#np2", password)
        submit("#setpw-submit", shows("Log in"))
        step("login")
        b.type("#pw", password)
        submit("#login-submit", shows("Board issue"))
        step("index")
        # The board's upload form: a file that is no image is refused.
        notes = os.path.join(outdir, "notes.txt")
        with open(notes, "w") as f:
            f.write("not a firmware image\n")
        b.type("#img", notes, clear=False)
        submit("#upload-submit", shows("Upload failed"))
        step("upload-refused")
        b.go(url + "net.htm")
        b.wait(shows("Network settings"))
        step("settings", ["ip", "mask", "gw", "tavp", "mode"])
        b.type("#tavp", tavp)
        submit("#save", shows("Network settings"))
        step("settings-saved", ["tavp"])
        b.go(url + "log.htm")
        b.wait(shows("Fault log"))
        step("log")
        b.click("#l")
        submit("#show", shows("Fault log"))
        step("log-last")
        steps[-1]["fields"]["l"] = b.js("return document.getElementById('l').checked")
        b.go(url + "logout.htm")
        b.wait(shows("Log in"))
        step("logout")
        b.go(url + "net.htm")
        b.wait(shows("Log in"))
        step("after-logout")
    finally:
        b.close()
    return steps


if __name__ == "__main__":
    board, outdir, password, tavp = sys.argv[1:5]
    os.makedirs(outdir, exist_ok=True)
    print(json.dumps(scenario(board, outdir, password, tavp)))
