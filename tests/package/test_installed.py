"""The installed packages as an ordinary user gets them: the client started from its desktop entry
(as the application menu does) against the installed demo service, in a throw-away desktop session
(run-in-desktop.sh); a connect carries traffic through the core. install-and-run.sh runs this."""
import filecmp
import http.server
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import DEMO_USER, ClientTestCase, port_open, wait_until  # noqa: E402
from test_connect import SOCKS_PORT, Hello, get_through_socks, gsetting  # noqa: E402

APP_ID = "com.vorlune.VorluneVPN"
DESKTOP_ENTRY = f"/usr/share/applications/{APP_ID}.desktop"
harness.BIN = "/usr/bin"
harness.SHOTS = os.environ.get("VORLUNE_SHOTS_DIR") or tempfile.mkdtemp(prefix="vorlune-shots-")


class InstalledClient(ClientTestCase):
    def start_client(self):
        self.client_log = open(self.client_log_path, "w")
        subprocess.run(["gio", "launch", DESKTOP_ENTRY], stdout=self.client_log, stderr=subprocess.STDOUT,
                       check=True)
        self.window = wait_until(self.window_id, what="the client's window")
        self.app = wait_until(self._atspi_app, what="the client on the accessibility bus")
        self.client = int(re.search(r"= (\d+)", self.xprop("_NET_WM_PID")).group(1))

    def tearDown(self):
        # The launcher's child is not ours to wait for: end it and watch it go.
        if self.client:
            os.kill(self.client, signal.SIGTERM)
            wait_until(lambda: not os.path.exists(f"/proc/{self.client}"), what="the client to end")
        super().tearDown()

    def test_menu_start_connects_through_the_core(self):
        self.assertNotEqual(os.geteuid(), 0, "the client must run as an ordinary user")
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "vorlune"], capture_output=True,
                                 text=True, check=True).stdout
        self.assertFalse(port_open(SOCKS_PORT), "port 10808 is taken")
        server = http.server.HTTPServer(("127.0.0.1", 0), Hello)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)

        self.log_in_as(*DEMO_USER)  # the session token in the user's keyring
        self.set_preference("defLineId", "13")
        self.start_client()
        self.assertIn(f'"VorluneVPN_{version}"', self.xprop("WM_NAME"))
        # The tray's 64 px icon (the desktop entry's stands for the client in docks and switchers).
        self.assertIn("= 64 x 64", self.xprop("-f", "_NET_WM_ICON", "32c", " = $0 x $1\\n", "_NET_WM_ICON"))
        self.find("智能代理")
        self.screenshot("installed-home")

        self.click("连接")
        self.find("断开", timeout=15)
        wait_until(lambda: port_open(SOCKS_PORT), what="the core's SOCKS listener")
        self.assertIn("hello through the core", get_through_socks(server.server_address[1]))
        self.assertEqual(gsetting("org.gnome.system.proxy", "mode"), "'manual'")
        # The core ran from the user's own temporary directory, copied from Debian's v2ray.
        core = re.search(r"temp dir>+(\S+)", self.client_output()).group(1)
        self.assertTrue(filecmp.cmp(core, "/usr/bin/v2ray", shallow=False))
        self.assertEqual(os.stat(os.path.dirname(core)).st_uid, os.getuid())
        record = os.path.join(os.environ["XDG_DATA_HOME"], "Vorlune", "VorluneVPN", "connection.json")
        self.assertTrue(os.path.isfile(record), "the connection record in the user's data directory")
        self.screenshot("installed-connected")

        self.click("断开")
        self.find("连接", timeout=15)
        wait_until(lambda: gsetting("org.gnome.system.proxy", "mode") == "'none'", what="the proxy switched off")

    def test_wayland_window_names_its_desktop_entry(self):
        """Natively on Wayland (Debian's qt6-wayland), the window carries the desktop entry's name."""
        display = "vorlune-wayland"
        self._spawn(["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={display}",
                     "--idle-time=0"], subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(os.path.join(os.environ["XDG_RUNTIME_DIR"], display)), what="weston")
        # Headless Weston offers no seat, and Qt 6.4's Wayland input context then dereferences the
        # missing seat when a text item asks for the input direction (a crash at start-up); a
        # desktop always has one. No input context here: the window is what this test is about.
        env = dict(os.environ, QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY=display, WAYLAND_DEBUG="client",
                   QT_IM_MODULE="none")
        env.pop("DISPLAY", None)
        log_path = os.path.join(harness.SHOTS, "wayland-client.log")
        with open(log_path, "w") as log:
            self.procs.append(subprocess.Popen(["/usr/bin/vorlune"], stdout=log, stderr=subprocess.STDOUT, env=env))

        def protocol():
            with open(log_path) as f:
                return f.read()
        wait_until(lambda: 'set_title("VorluneVPN_' in protocol(), what="a Wayland window")
        self.assertIn(f'set_app_id("{APP_ID}")', protocol())


if __name__ == "__main__":
    unittest.main(verbosity=2)
