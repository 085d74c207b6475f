import http.server
import os
import signal
import time
import socket
import struct
import subprocess
import threading
import unittest

from harness import DEMO_USER, ClientTestCase, port_open, wait_until

SOCKS_PORT = 10808


def gsetting(schema, key):
    return subprocess.run(["gsettings", "get", schema, key], capture_output=True, text=True).stdout.strip()


# A company machine's set-up: an automatic configuration, and an http proxy host beside it.
USERS_PROXY = [
    ("org.gnome.system.proxy", "mode", "'auto'"),
    ("org.gnome.system.proxy", "autoconfig-url", "'http://wpad.example/proxy.pac'"),
    ("org.gnome.system.proxy.http", "host", "'proxy.example'"),
    ("org.gnome.system.proxy.http", "port", "3128"),
]
PROXY_KEYS = [(s, k) for s, k, _ in USERS_PROXY] + [
    ("org.gnome.system.proxy.socks", "host"), ("org.gnome.system.proxy.socks", "port")]


def proxy_setting():
    return {f"{s} {k}": gsetting(s, k) for s, k in PROXY_KEYS}


class Hello(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"hello through the core"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def get_through_socks(port):
    """A plain SOCKS5 CONNECT to 127.0.0.1:port and an HTTP GET over it."""
    with socket.create_connection(("127.0.0.1", SOCKS_PORT), timeout=10) as s:
        s.sendall(b"\x05\x01\x00")
        assert s.recv(2) == b"\x05\x00"
        s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", port))
        reply = s.recv(10)
        assert reply[:2] == b"\x05\x00", reply
        s.sendall(b"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
        data = b""
        while chunk := s.recv(4096):
            data += chunk
        return data.decode()


class ConnectThroughTheCore(ClientTestCase):
    def test_power_button_connects_and_disconnects(self):
        self.assertFalse(port_open(SOCKS_PORT), "port 10808 is taken")
        server = http.server.HTTPServer(("127.0.0.1", 0), Hello)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)

        for schema, key, value in USERS_PROXY:
            subprocess.run(["gsettings", "set", schema, key, value], check=True)
        before = proxy_setting()
        self.assertEqual(before["org.gnome.system.proxy mode"], "'auto'")

        self.log_in_as(*DEMO_USER)
        self.set_preference("defLineId", "13")
        self.start_client()
        self.find("智能代理")
        self.screenshot("home-disconnected")

        self.click("连接")
        self.find("断开", timeout=15)
        wait_until(lambda: port_open(SOCKS_PORT), what="the core's SOCKS listener")
        self.assertIn("hello through the core", get_through_socks(server.server_address[1]))
        wait_until(lambda: gsetting("org.gnome.system.proxy", "mode") == "'manual'", what="GNOME's proxy")
        self.assertEqual(gsetting("org.gnome.system.proxy.socks", "host"), "'127.0.0.1'")
        self.assertEqual(gsetting("org.gnome.system.proxy.socks", "port"), "10808")
        self.assertEqual(gsetting("org.gnome.system.proxy.http", "host"), "''")
        self.absent("查看所有加速节点")  # the location selector goes while connected
        self.screenshot("home-connected")

        # the mode cannot change while connected
        self.click("智能代理")
        self.find("请先关闭加速后切换模式")

        self.click("断开")
        self.find("正在清除缓存...")
        self.find("连接", timeout=15)
        # exactly the user's own set-up again
        wait_until(lambda: proxy_setting() == before, what="the user's proxy setting back")
        wait_until(lambda: "Exit code: 0" in self.client_output(), what="the core to end")
        wait_until(lambda: not port_open(SOCKS_PORT), what="the listener to close")
        out = self.client_output()
        self.assertIn("Sock代理已成功开启", out)
        self.assertIn("kill v2ray flag >>>>>>>>>>>>>>>>>>>>>true", out)

    def core_pids(self):
        marker = "process_ID: "
        return [int(line.split(marker)[1]) for line in self.client_output().splitlines() if marker in line]

    def test_the_killed_core_comes_back_and_six_in_a_row_end_the_connection(self):
        self.assertFalse(port_open(SOCKS_PORT), "port 10808 is taken")
        server = http.server.HTTPServer(("127.0.0.1", 0), Hello)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        self.log_in_as(*DEMO_USER)
        self.set_preference("defLineId", "13")
        self.start_client()
        before = proxy_setting()
        self.click("连接")
        self.find("断开", timeout=15)
        wait_until(lambda: gsetting("org.gnome.system.proxy", "mode") == "'manual'", what="GNOME's proxy")
        connected = proxy_setting()

        # GNOME's proxy never moves while the core comes back: nothing goes around the line
        modes = []
        watching = threading.Event()
        watching.set()

        def watch():
            while watching.is_set():
                modes.append(gsetting("org.gnome.system.proxy", "mode"))
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        first = self.core_pids()[-1]
        os.kill(first, signal.SIGKILL)
        start = time.monotonic()

        def carries():
            try:
                return "hello through the core" in get_through_socks(server.server_address[1])
            except (OSError, AssertionError):
                return False
        wait_until(carries, timeout=3, step=0.05, what="traffic through a restarted core")
        self.assertLess(time.monotonic() - start, 3)
        watching.clear()
        watcher.join()
        self.assertEqual(set(modes), {"'manual'"})
        self.assertEqual(proxy_setting(), connected)
        self.assertNotEqual(self.core_pids()[-1], first)
        self.find("断开")

        # killed again and again: the tries of a minute run out and the connection ends as any failure
        for _ in range(6):
            pids = self.core_pids()
            if len(pids) > 0 and port_open(SOCKS_PORT):
                os.kill(pids[-1], signal.SIGKILL)
            wait_until(lambda: len(self.core_pids()) > len(pids) or "Connection failed" in self.client_output(),
                       timeout=20, what="the next try")
            wait_until(lambda: port_open(SOCKS_PORT) or "Connection failed" in self.client_output(),
                       timeout=10, what="the core to answer")
        self.find("连接", timeout=20)
        self.assertIn("did not come back after 5 tries", self.client_output())
        wait_until(lambda: proxy_setting() == before, what="the user's proxy setting back")
        wait_until(lambda: not port_open(SOCKS_PORT), what="no core left")
        self.screenshot("home-after-tries-ran-out")

    def test_next_connect_uses_the_line_chosen_on_the_panel(self):
        self.log_in_as(*DEMO_USER)
        self.set_preference("defLineId", "11")
        self.start_client()
        self.click("jp-日本 01")
        self.find("已为您切换至【jp】线路")
        self.click("连接")
        self.find("断开", timeout=15)
        self.demo_log.flush()
        with open(self.demo_log.name) as f:
            self.assertIn("GET /ssr/ssr-line/v2rayConfig/13/1 -> 200", f.read())
        self.click("jp-日本 01")
        self.find("请先断开VPN以后再切换节点！")
        self.screenshot("home-connected-panel-refuses")
        self.click("断开")
        self.find("连接", timeout=15)

    def test_global_mode_and_no_line(self):
        self.log_in_as(*DEMO_USER)
        self.start_client()
        self.click("连接")
        self.find("请先选择加速线路！")
        self.click("智能代理")
        self.find("请选择加速类型")
        self.screenshot("home-mode-sheet")
        self.click("全局代理")
        self.find("全局代理", role="push button")


if __name__ == "__main__":
    unittest.main(verbosity=2)
