"""However the client ends or is ended, the desktop is left as it was: the system proxy off, no
core running, the user's own proxy values back."""
import glob
import http.server
import json
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from harness import DEMO_USER, ClientTestCase, port_open, wait_until
from test_connect import SOCKS_PORT, Hello, get_through_socks, gsetting


def gset(schema, key, value):
    subprocess.run(["gsettings", "set", schema, key, value], check=True)


def our_cores():
    """PIDs of the client's copied cores (<runtime>/vorlune/v2ray-core, else <cache>/core/v2ray-core)."""
    found = []
    for exe in glob.glob("/proc/[0-9]*/exe"):
        try:
            target = os.readlink(exe)
        except OSError:
            continue
        target = target.replace(" (deleted)", "")
        # This desktop's only: tests and benchmarks beside it run cores of their own.
        mine = target.startswith((os.environ["XDG_RUNTIME_DIR"] + "/", os.environ["HOME"] + "/"))
        if mine and target.endswith(("/vorlune/v2ray-core", "/VorluneVPN/core/v2ray-core")):
            found.append(int(exe.split("/")[2]))
    return found


def ready_to_connect(case):
    """A free SOCKS port, a loopback server to reach through the core (case.server), the proxy
    off and a logged-in account."""
    case.assertFalse(port_open(SOCKS_PORT), "port 10808 is taken")
    case.server = http.server.HTTPServer(("127.0.0.1", 0), Hello)
    threading.Thread(target=case.server.serve_forever, daemon=True).start()
    case.addCleanup(case.server.server_close)
    case.addCleanup(case.server.shutdown)
    gset("org.gnome.system.proxy", "mode", "'none'")
    case.log_in_as(*DEMO_USER)


def hold_the_port(case):
    """Another program (a V2Ray core of its own) listening on the SOCKS port."""
    work = tempfile.mkdtemp()
    with open(os.path.join(work, "config.json"), "w") as f:
        json.dump({"inbounds": [{"listen": "127.0.0.1", "port": SOCKS_PORT, "protocol": "socks"}],
                   "outbounds": [{"protocol": "freedom"}]}, f)
    other = subprocess.Popen(["/usr/bin/v2ray"], cwd=work, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    case.addCleanup(other.wait, 10)
    case.addCleanup(other.terminate)
    wait_until(lambda: port_open(SOCKS_PORT), what="the other core")
    return other


class EndingsLeaveNothingOn(ClientTestCase):
    def setUp(self):
        super().setUp()
        ready_to_connect(self)
        self.set_preference("defLineId", "13")

    def connect(self):
        self.click("连接")
        self.find("断开", timeout=15)
        wait_until(lambda: port_open(SOCKS_PORT), what="the core's SOCKS listener")
        wait_until(lambda: gsetting("org.gnome.system.proxy", "mode") == "'manual'", what="GNOME's proxy")
        self.assertIn("hello through the core", get_through_socks(self.server.server_address[1]))
        self.assertNotEqual(our_cores(), [], "the running core is not where our_cores() looks")

    def disconnect(self):
        self.click("断开")
        self.find("连接", timeout=15)
        self.assert_nothing_on()

    def assert_nothing_on(self):
        wait_until(lambda: gsetting("org.gnome.system.proxy", "mode") == "'none'", what="the proxy switched off")
        wait_until(lambda: not port_open(SOCKS_PORT), what="the listener to close")
        wait_until(lambda: our_cores() == [], what="no core of ours left")

    def restart_client(self):
        self.client_log.close()
        self.client_log_path = self.client_log_path.replace(".client.log", ".again.client.log")
        return self.start_client()

    def test_kill_9_then_start_again(self):
        client = self.start_client()
        self.connect()
        client.send_signal(signal.SIGKILL)
        client.wait(10)
        # the core ends with the client; the proxy setting is all that is left ...
        wait_until(lambda: our_cores() == [], what="the orphaned core to end")
        self.assertEqual(gsetting("org.gnome.system.proxy", "mode"), "'manual'")
        # ... and the next start undoes it before anything else
        self.restart_client()
        wait_until(lambda: gsetting("org.gnome.system.proxy", "mode") == "'none'", what="the repair")
        self.assertIn("The last run did not end cleanly", self.client_output())
        self.connect()
        self.screenshot("endings-connected-after-kill")
        self.disconnect()

    def test_logout_and_login_while_connected(self):
        self.start_client()
        self.connect()
        self.click("退出")
        self.find("确认退出登录账号吗？")
        self.click("确定")
        self.find("Vorlune加速器")
        self.click("用户名")
        self.type_text(DEMO_USER[0])
        self.click_password_field(0)
        self.type_text(DEMO_USER[1])
        self.press("Return")
        # the new home screen shows the connection as it is, and can end it
        self.find("断开", timeout=15)
        self.screenshot("endings-relogin-still-connected")
        self.assertIn("hello through the core", get_through_socks(self.server.server_address[1]))
        self.disconnect()

    def test_logout_then_close_from_the_login_screen(self):
        client = self.start_client()
        self.connect()
        self.click("退出")
        self.find("确认退出登录账号吗？")
        self.click("确定")
        self.find("Vorlune加速器")
        self.click("关闭")
        self.find("确认退出吗？")
        self.click("确定")
        self.assertEqual(client.wait(15), 0)
        self.assert_nothing_on()

    def test_sigterm_while_connected(self):
        client = self.start_client()
        self.connect()
        client.terminate()
        self.assertEqual(client.wait(15), 0)
        self.assert_nothing_on()
        self.assertIn("ending the run", self.client_output())

    def test_display_goes_away_while_connected(self):
        # The toolkit ends the process itself when its display dies (exit(1), no event loop).
        number = 150 + os.getpid() % 100
        display = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(display.wait, 10)
        self.addCleanup(display.kill)
        wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}"), what="a display of the test's own")
        self.addCleanup(os.environ.__setitem__, "DISPLAY", os.environ["DISPLAY"])
        os.environ["DISPLAY"] = f":{number}"
        client = self.start_client()
        self.connect()
        display.kill()
        self.assertEqual(client.wait(15), 1)
        self.assert_nothing_on()
        self.assertIn("The run ends without its event loop: cleaning up at once", self.client_output())
        record = os.path.join(os.environ["XDG_DATA_HOME"], "Vorlune", "VorluneVPN", "connection.json")
        self.assertFalse(os.path.exists(record))

    def test_users_own_http_proxy_is_blanked_and_put_back(self):
        gset("org.gnome.system.proxy.http", "host", "'proxy.example'")
        gset("org.gnome.system.proxy.http", "port", "3128")
        self.addCleanup(gset, "org.gnome.system.proxy.http", "host", "''")
        self.start_client()
        self.connect()
        # GNOME would send web traffic to the old host rather than to the core
        self.assertEqual(gsetting("org.gnome.system.proxy.http", "host"), "''")
        self.disconnect()
        self.assertEqual(gsetting("org.gnome.system.proxy.http", "host"), "'proxy.example'")
        self.assertEqual(gsetting("org.gnome.system.proxy.http", "port"), "3128")

    def test_port_held_by_another_core(self):
        other = hold_the_port(self)
        self.start_client()
        self.click("连接")
        self.find(f"端口 {SOCKS_PORT} 已被 v2ray（PID {other.pid}）占用")
        self.screenshot("endings-port-taken")
        self.find("连接")
        wait_until(lambda: gsetting("org.gnome.system.proxy", "mode") == "'none'", what="the proxy switched off")
        wait_until(lambda: our_cores() == [], what="no core of ours left")
        self.assertIsNone(other.poll())  # never another program

    def test_second_start_raises_the_first(self):
        first = self.start_client()
        second = subprocess.run([os.path.join(os.path.dirname(first.args[0]), "vorlune")],
                                capture_output=True, timeout=15)
        self.assertEqual(second.returncode, 0)
        time.sleep(0.5)
        self.assertIsNone(first.poll())
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^VorluneVPN_"],
                             capture_output=True, text=True).stdout.split()
        self.assertEqual(len(out), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
