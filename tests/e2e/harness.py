"""Drives the real client in a throw-away desktop session (see run-in-desktop.sh): finds controls
by their accessible names over AT-SPI and clicks them where a person would."""
import configparser
import json
import os
import socket
import urllib.request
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
DEMO_USER = ("demo@vorlune.test", "demo123")
DEMO_ADMIN = ("admin@vorlune.test", "admin123")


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
        # Where Qt draws the window scaled, Qt 6.4 tells AT-SPI its extents in scaled (logical)
        # pixels: this turns them into the screen's pixels.
        self.desktop_scale = 1.0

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
            # any QML warning (a binding to nothing, a type error) fails the test
            with open(self.client_log_path) as f:
                warnings = [l for l in f if "qrc:/" in l or "QML " in l]
            self.assertEqual(warnings, [], "QML warnings in the client's output")

    def _spawn(self, argv, log):
        p = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    # --- state the client finds when it starts -------------------------------------------------
    def demo_call(self, path, body=None, token=None):
        """An envelope from the demo service's API, as the client would get it."""
        req = urllib.request.Request(f"http://127.0.0.1:{DEMO_PORT}/ssr{path}",
                                     data=json.dumps(body).encode() if body is not None else None,
                                     headers={"content-type": "application/json"})
        if token:
            req.add_header("token", token)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=10) as r:
            return json.load(r)

    def log_in_as(self, email, password):
        """Puts a fresh session token of the account into the keyring, where the client keeps it."""
        token = self.demo_call("/ssr-user/login", {"email": email, "passWord": password})["data"]
        subprocess.run(["secret-tool", "store", "--label=VorluneVPN", "xdg:schema", "org.qt.keychain",
                        "user", "userToken", "server", "VorluneVPN", "type", "plaintext"],
                       input=token, text=True, check=True)
        return token

    def stored_token(self):
        r = subprocess.run(["secret-tool", "lookup", "user", "userToken", "server", "VorluneVPN"],
                           capture_output=True, text=True)
        return r.stdout.strip()

    def _preferences_path(self):
        return os.path.join(os.environ["XDG_CONFIG_HOME"], "Vorlune", "VorluneVPN.conf")

    def set_preference(self, key, value):
        path = self._preferences_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a") as f:
            if os.path.getsize(path) == 0:
                f.write("[General]\n")
            f.write(f"{key}={value}\n")

    def preference(self, key):
        parser = configparser.ConfigParser()
        parser.optionxform = str
        parser.read(self._preferences_path())
        return parser.get("General", key, fallback=None)

    def start_client(self, *args):
        self.client_log = open(self.client_log_path, "w")
        self.client = self._spawn([os.path.join(BIN, "vorlune"), *args], self.client_log)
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

    def find(self, name, role=None, timeout=10.0, visible=True, description=None):
        """The first node with this accessible name (and role name, description start, if given)."""
        def look():
            for n in self._nodes(self.app):
                try:
                    if n.name != name or (role and n.getRoleName() != role):
                        continue
                    if description is not None and not n.description.startswith(description):
                        continue
                    if visible and not n.getState().contains(pyatspi.STATE_SHOWING):
                        continue
                    return n
                except Exception:
                    continue
            return None
        what = f"'{name}'" + (f" described '{description}'" if description else "") + " on screen"
        return wait_until(look, timeout, what=what)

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
        self.click_node(self.find(name, role))

    def click_password_field(self, index=0):
        """Qt gives password fields no accessible name over AT-SPI; they are found in order."""
        def fields():
            found = [n for n in self._nodes(self.app)
                     if n.getRoleName() == "password text" and n.getState().contains(pyatspi.STATE_SHOWING)]
            return found if len(found) > index else None
        self.click_node(wait_until(fields, what="a password field")[index])

    def click_node(self, node):
        self.click_at(self.centre(node))

    def extents(self, node):
        """The node's box on the screen, in the screen's pixels."""
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        s = self.desktop_scale
        return round(x * s), round(y * s), round(w * s), round(h * s)

    def centre(self, node):
        x, y, w, h = self.extents(node)
        return x + w // 2, y + h // 2

    def click_at(self, point):
        subprocess.run(["xdotool", "mousemove", "--sync", str(point[0]), str(point[1]), "click", "1"], check=True)
        time.sleep(0.3)

    def type_text(self, text):
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)

    def press(self, key):
        subprocess.run(["xdotool", "key", key], check=True)
        time.sleep(0.2)

    def screenshot(self, name, window=None):
        """The client's window, or another (an X id, or "root" for the whole screen)."""
        path = os.path.join(SHOTS, name + ".png")
        subprocess.run(["import", "-window", window or self.window, path], check=True)
        return path
