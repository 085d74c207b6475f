"""UI figures of the real client, driven like the end-to-end tests (run inside
tests/e2e/run-in-desktop.sh): what a user waits for from the click on the power button, the
longest UI stall over a connect and a disconnect, and the time the line list page takes to show
10 000 lines. Appends one JSON line per run to $BENCH_OUT. Not a test: it asserts nothing about
the figures."""
import ctypes
import http.server
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../tests/e2e"))
from harness import BIN, DEMO_USER, ClientTestCase, port_open, wait_until  # noqa: E402

from gi.repository import Gio  # noqa: E402

LINES = 10000
SOCKS_PORT = 10808
# A company machine's set-up: an automatic configuration with an http proxy host beside it, which
# the connect saves, blanks and puts back.
USERS_PROXY = [
    ("org.gnome.system.proxy", "mode", "'auto'"),
    ("org.gnome.system.proxy", "autoconfig-url", "'http://wpad.example/proxy.pac'"),
    ("org.gnome.system.proxy.http", "host", "'proxy.example'"),
    ("org.gnome.system.proxy.http", "port", "3128"),
]


def record(**figures):
    with open(os.environ["BENCH_OUT"], "a") as f:
        f.write(json.dumps(figures) + "\n")


class Screen:
    """The X server itself, through Xlib: a click or a pixel read costs the client nothing, where
    an accessibility query runs on its UI thread and a helper process takes milliseconds to start."""

    def __init__(self):
        x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XGetPixel.restype = ctypes.c_ulong
        x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11 = x11
        self.dpy = x11.XOpenDisplay(None)
        self.root = x11.XDefaultRootWindow(self.dpy)

    def move(self, point):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, point[0], point[1], 0)
        self.x11.XSync(self.dpy, 0)

    def click(self):
        """Press and release where the pointer is; the time just before the press."""
        at = time.monotonic()
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x11.XFlush(self.dpy)
        return at

    def pixel(self, point):
        image = self.x11.XGetImage(self.dpy, self.root, point[0], point[1], 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        value = self.x11.XGetPixel(image, 0, 0)
        self.x11.XDestroyImage(image)
        return value & 0xFFFFFF


class Carried(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "7")
        self.end_headers()
        self.wfile.write(b"carried")

    def log_message(self, *args):
        pass


def carried(socks, target):
    """One SOCKS5 CONNECT through socks (host, port) to 127.0.0.1:target and a GET over it."""
    try:
        with socket.create_connection(socks, timeout=1) as s:
            s.sendall(b"\x05\x01\x00")
            if s.recv(2) != b"\x05\x00":
                return False
            s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", target))
            if s.recv(10)[:2] != b"\x05\x00":
                return False
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            # Not until the end of the stream: the core keeps a side open a second after the
            # other closed.
            data = b""
            while not data.endswith(b"carried") and (chunk := s.recv(4096)):
                data += chunk
            return data.endswith(b"carried")
    except OSError:
        return False


class SystemProxy:
    """Where GNOME's settings send an application, read as GIO reads them (in this process: no
    helper is started while the clock runs)."""

    def __init__(self):
        self.proxy = Gio.Settings.new("org.gnome.system.proxy")
        self.socks = Gio.Settings.new("org.gnome.system.proxy.socks")

    def socks_proxy(self):
        if self.proxy.get_string("mode") != "manual":
            return None
        host, port = self.socks.get_string("host"), self.socks.get_int("port")
        return (host, port) if host and port else None


class Connect(ClientTestCase):
    """From the click on the power button to the first request an application that follows the
    system proxy gets through the core, and to the connected look drawn; the longest UI stall from
    that click to 3 s after the click that disconnects; against the same core copied with cp and
    started by hand until it carries a request. Nothing asks the accessibility tree meanwhile."""

    def wait_for_output(self, text, since):
        wait_until(lambda: text in self.client_output()[since:], timeout=15, step=0.05, what=text)

    def test_connect_and_disconnect(self):
        os.environ["VORLUNE_STALL_PROBE"] = "1"
        self.assertFalse(port_open(SOCKS_PORT), "port 10808 is taken")
        server = http.server.HTTPServer(("127.0.0.1", 0), Carried)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        target = server.server_address[1]
        for schema, key, value in USERS_PROXY:
            subprocess.run(["gsettings", "set", schema, key, value], check=True)
        system = SystemProxy()

        self.log_in_as(*DEMO_USER)
        self.set_preference("defLineId", "13")
        client = self.start_client()
        x, y = self.centre(self.find("连接"))
        screen = Screen()
        ring = (x, y - 50)  # the ring around the disc: dark grey off, light on
        screen.move((x, y))
        time.sleep(2)  # the panels' first answers are in, the start-up is over
        off = screen.pixel(ring)

        start = len(self.client_output())
        clicked = screen.click()
        look = request = None
        while (look is None or request is None) and time.monotonic() - clicked < 15:
            if look is None and screen.pixel(ring) != off:
                look = time.monotonic()
            if request is None and (socks := system.socks_proxy()) and carried(socks, target):
                request = time.monotonic()
            time.sleep(0.001)
        self.assertIsNotNone(request, "no request got through the system proxy")
        self.wait_for_output("Connected:", start)
        time.sleep(1)
        disconnected = screen.click()
        wait_until(lambda: not port_open(SOCKS_PORT), what="the core to end")
        time.sleep(max(0.0, disconnected + 3 - time.monotonic()))
        window = self.client_output()[start:]
        client.terminate()
        client.wait(15)
        stalls = [int(ms) for ms in re.findall(r"UI stall: (\d+) ms", window)]
        config = os.path.join(os.environ["XDG_RUNTIME_DIR"], "vorlune", "config.json")
        record(request_ms=round((request - clicked) * 1000),
               look_ms=round((look - clicked) * 1000) if look else None,
               floor_ms=self.by_hand(config, target),
               stall_ms=max(stalls, default=0), stalls=stalls)

    def by_hand(self, config, target):
        """The same core and configuration, copied with cp and started, until it carries."""
        assets = os.path.join(BIN, "assets")
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(config, tmp)
            began = time.monotonic()
            subprocess.run(["cp", os.path.join(assets, "v2ray-linux-64", "v2ray"),
                            os.path.join(assets, "v2ray-macos-arm64-v8a", "geosite.dat"), tmp], check=True)
            process = subprocess.Popen([os.path.join(tmp, "v2ray"), "run"], cwd=tmp, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                while not carried(("127.0.0.1", SOCKS_PORT), target):
                    if time.monotonic() - began > 10:
                        return None
                    time.sleep(0.001)
                return round((time.monotonic() - began) * 1000)
            finally:
                process.terminate()
                process.wait()


class LongList(ClientTestCase):
    demo_args = ["--extra-lines", str(LINES - 9)]

    def test_line_list_page(self):
        self.log_in_as(*DEMO_USER)
        self.start_client()
        self.find("查看所有加速节点")
        time.sleep(1)
        start = time.monotonic()
        self.click("查看所有加速节点")
        self.find("选择", timeout=60)
        record(list_ms=round((time.monotonic() - start) * 1000))


if __name__ == "__main__":
    unittest.main(verbosity=0)
