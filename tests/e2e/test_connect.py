import http.server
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
