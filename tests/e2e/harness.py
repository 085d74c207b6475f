"""Drives the real client in a throw-away desktop session (see run-in-desktop.sh): finds controls
by their accessible names over AT-SPI and clicks them where a person would."""
import os
import socket
import subprocess
import time
import unittest
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
import pyatspi  # noqa: E402

BUILD = os.environ.get("VORLUNE_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
BIN = os.path.join(BUILD, "bin")
SHOTS = os.path.join(BUILD, "e2e-shots")
DEMO_PORT = 18199


def wait_until(predicate, timeout=15.0, step=0.1, what="condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


class ClientTestCase(unittest.TestCase):
    """Starts the demo service and the client for each test; stops both afterwards."""

    demo_args = []

    def setUp(self):
        os.makedirs(SHOTS, exist_ok=True)
        self.procs = []
        self.assertFalse(port_open(DEMO_PORT), "port 18199 is taken; stop the other demo service")
        self.demo_log = open(os.path.join(SHOTS, f"{self.id()}.demo.log"), "w")
        self.demo = self._spawn([os.path.join(BIN, "vorlune-demo-service"), "--port", str(DEMO_PORT)]
                                + self.demo_args, self.demo_log)
        wait_until(lambda: port_open(DEMO_PORT), what="the demo service")
        self.client_log_path = os.path.join(SHOTS, f"{self.id()}.client.log")
        self.client = None

    def tearDown(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        self.demo_log.close()
        if self.client:
            self.client_log.close()

    def _spawn(self, argv, log):
        p = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    def start_client(self):
        self.client_log = open(self.client_log_path, "w")
        self.client = self._spawn([os.path.join(BIN, "vorlune")], self.client_log)
        self.window = wait_until(self.window_id, what="the client's window")
        self.app = wait_until(self._atspi_app, what="the client on the accessibility bus")
        return self.client

    def client_output(self):
        self.client_log.flush()
        with open(self.client_log_path) as f:
            return f.read()

    def window_id(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^VorluneVPN_"],
                             capture_output=True, text=True).stdout.split()
        return out[0] if out else None

    def xprop(self, *props):
        return subprocess.run(["xprop", "-id", self.window, *props], capture_output=True, text=True,
                              check=True).stdout

    def _atspi_app(self):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "VorluneVPN":
                return app
        return None

    def _nodes(self, node):
        try:
            children = list(node)
        except Exception:
            return
        for c in children:
            if c is None:
                continue
            yield c
            yield from self._nodes(c)

    def find(self, name, role=None, timeout=10.0, visible=True):
        """The first showing node with this accessible name (and role name, if given)."""
        def look():
            for n in self._nodes(self.app):
                try:
                    if n.name != name or (role and n.getRoleName() != role):
                        continue
                    if visible and not n.getState().contains(pyatspi.STATE_SHOWING):
                        continue
                    return n
                except Exception:
                    continue
            return None
        return wait_until(look, timeout, what=f"'{name}' on screen")

    def absent(self, name, timeout=5.0):
        def gone():
            for n in self._nodes(self.app):
                try:
                    if n.name == name and n.getState().contains(pyatspi.STATE_SHOWING):
                        return False
                except Exception:
                    continue
            return True
        wait_until(gone, timeout, what=f"'{name}' to go away")

    def click(self, name, role=None):
        node = self.find(name, role)
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1"],
                       check=True)
        time.sleep(0.3)

    def type_text(self, text):
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)

    def screenshot(self, name):
        path = os.path.join(SHOTS, name + ".png")
        subprocess.run(["import", "-window", self.window, path], check=True)
        return path
