"""A real headless browser (Debian's Chromium) driven through its DevTools
protocol on a pair of pipes (--remote-debugging-pipe: JSON messages ended by
NUL on descriptors 3 and 4), with nothing but the standard library: opens a
page, collects what its console reports, evaluates expressions in it and
takes a picture of the whole page.

    with Browser() as b:
        page = b.open("file:///.../report.html")
        page.errors          # console errors and uncaught exceptions
        page.evaluate("document.title")
        page.screenshot("report.png", width=1500)
"""
import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

CANDIDATES = ("/usr/bin/chromium", "/usr/bin/chromium-browser")
# The flags that keep Chromium quiet on a machine with no network: no sync,
# no component updates, no background connections.
FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-default-apps", "--hide-scrollbars", "--remote-debugging-pipe"]


def executable():
    """The Chromium program, or None when it is not installed."""
    for path in CANDIDATES:
        if os.access(path, os.X_OK):
            return path
    return shutil.which("chromium")


def _high(fd):
    """The descriptor moved to a number above 9."""
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


class BrowserError(RuntimeError):
    pass


class Browser:
    def __init__(self, timeout=30):
        self.timeout = timeout
        self.proc = None
        self.next_id = 0
        self.buf = b""
        self.events = []

    def __enter__(self):
        path = executable()
        if not path:
            raise BrowserError("chromium is not installed (scripts/install-deps installs it)")
        self.profile = tempfile.mkdtemp(prefix="chromium-")
        # Above 9, so that the redirections onto 3 and 4 cannot meet them.
        to_browser = [_high(fd) for fd in os.pipe()]
        from_browser = [_high(fd) for fd in os.pipe()]
        argv = [path] + FLAGS + ["--user-data-dir=" + self.profile, "about:blank"]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")  # Chromium refuses its sandbox to root
        # The protocol is on descriptors 3 (commands in) and 4 (answers out).
        shell = 'exec "$@" 3<&%d 4>&%d %d<&- %d>&-' % (to_browser[0], from_browser[1], to_browser[0],
                                                       from_browser[1])
        self.proc = subprocess.Popen(["/bin/bash", "-c", shell, "bash"] + argv,
                                     pass_fds=(to_browser[0], from_browser[1]),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(to_browser[0])
        os.close(from_browser[1])
        self.wfd, self.rfd = to_browser[1], from_browser[0]
        return self

    def __exit__(self, *exc):
        if self.proc:
            try:
                self._send("Browser.close")
            except OSError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            os.close(self.wfd)
            os.close(self.rfd)
        shutil.rmtree(self.profile, ignore_errors=True)
        return False

    # -- the protocol ---------------------------------------------------------
    def _send(self, method, params=None, session=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        data = json.dumps(msg).encode() + b"\0"
        while data:
            data = data[os.write(self.wfd, data):]
        return self.next_id

    def _receive(self, deadline):
        """The next message, or None at the deadline."""
        while b"\0" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.rfd], [], [], left)[0]:
                return None
            chunk = os.read(self.rfd, 1 << 16)
            if not chunk:
                raise BrowserError("chromium ended (status %s)" % self.proc.poll())
            self.buf += chunk
        raw, self.buf = self.buf.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, session=None):
        """Sends a command and returns its result; events that arrive
        meanwhile are kept for wait_event."""
        want = self._send(method, params, session)
        deadline = time.monotonic() + self.timeout
        while True:
            msg = self._receive(deadline)
            if msg is None:
                raise BrowserError("no answer to %s" % method)
            if msg.get("id") == want:
                if "error" in msg:
                    raise BrowserError("%s: %s" % (method, msg["error"].get("message")))
                return msg.get("result", {})
            if "method" in msg:
                self.events.append(msg)

    def wait_event(self, method, session, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            for i, ev in enumerate(self.events):
                if ev["method"] == method and ev.get("sessionId") == session:
                    return self.events.pop(i)
            msg = self._receive(deadline)
            if msg is None:
                raise BrowserError("no %s event" % method)
            if "method" in msg:
                self.events.append(msg)

    def open(self, url):
        """A new tab with the page loaded (its load event fired)."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session)
        for domain in ("Page", "Runtime", "Log"):
            self.call(domain + ".enable", session=session)
        self.call("Page.navigate", {"url": url}, session)
        self.wait_event("Page.loadEventFired", session)
        return page


class Page:
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session

    @property
    def errors(self):
        """Console errors, failed loads and uncaught exceptions so far."""
        self.evaluate("0")  # lets the events of the load arrive
        out = []
        for ev in self.browser.events:
            if ev.get("sessionId") != self.session:
                continue
            p = ev.get("params", {})
            if ev["method"] == "Runtime.exceptionThrown":
                d = p.get("exceptionDetails", {})
                out.append("exception: %s" % (d.get("exception", {}).get("description") or d.get("text")))
            elif ev["method"] == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                out.append("console.%s: %s" % (p["type"], " ".join(
                    str(a.get("value", a.get("description", ""))) for a in p.get("args", []))))
            elif ev["method"] == "Log.entryAdded" and p.get("entry", {}).get("level") == "error":
                out.append("log: %s" % p["entry"].get("text"))
        return out

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (JSON values)."""
        res = self.browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                     "awaitPromise": True}, self.session)
        if "exceptionDetails" in res:
            raise BrowserError("%s: %s" % (expression, res["exceptionDetails"].get("text")))
        return res["result"].get("value")

    def screenshot(self, path, width):
        """A PNG of the whole page laid out at the given width."""
        call = lambda m, p=None: self.browser.call(m, p, self.session)  # noqa: E731
        call("Emulation.setDeviceMetricsOverride", {"width": width, "height": 100, "deviceScaleFactor": 1,
                                                   "mobile": False})
        height = int(self.evaluate("Math.ceil(document.documentElement.scrollHeight)"))
        call("Emulation.setDeviceMetricsOverride", {"width": width, "height": height, "deviceScaleFactor": 1,
                                                   "mobile": False})
        shot = call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        return width, height
