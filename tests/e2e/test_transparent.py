"""The transparent mode end to end, in networks of the test's own: a "remote" namespace holds a
web server and UDP echoes (IPv4 and IPv6), a resolver (each logging who asked) and a second V2Ray
core acting as the line's server, each on an address that looks public; the client's namespace
reaches it over a veth pair. With the mode on, plain programs with no proxy settings go through
the line, TCP and UDP (QUIC's port too) over IPv4 and IPv6, as the launcher's capability lets the
core take them through TPROXY; the core's own connections do not loop back into it; while the
core is away nothing goes around the line; every ending leaves no table behind, but for
"断线保护", which leaves it closed."""
import errno
import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from harness import BIN, DEMO_USER, SHOTS, ClientTestCase, port_open, wait_until

CLIENT_ADDR, REMOTE_ADDR = "10.200.0.1", "10.200.0.2"
WEB, LINE, RESOLVER = "203.0.113.80", "198.51.100.10", "198.51.100.53"
CLIENT6, REMOTE6, WEB6 = "2001:db8:200::1", "2001:db8:200::2", "2001:db8:113::80"
LINE_PORT = 1080
TABLE = ["inet", f"vorlune_transparent_{os.getuid()}"]


def table_present():
    return subprocess.run(["nft", "list", "table", *TABLE], capture_output=True).returncode == 0


def sh(*argv, **kw):
    return subprocess.run(list(argv), check=True, capture_output=True, text=True, **kw)


WEB_SERVER = r"""
import http.server, socket, sys
class Server(http.server.HTTPServer):
    address_family = socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[2], "a") as f:
            f.write(self.client_address[0] + "\n")
        body = b"hello from the far side"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
Server((sys.argv[1], 80), H).serve_forever()
"""

# Echoes every datagram on a port; notes who sent it.
UDP_SERVER = r"""
import socket, sys
s = socket.socket(socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[3])))
while True:
    q, peer = s.recvfrom(512)
    with open(sys.argv[2], "a") as f:
        f.write(peer[0] + "\n")
    s.sendto(b"echo", peer)
"""

# Answers every A query with the web server's address; notes who asked.
RESOLVER_SERVER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 53))
while True:
    q, peer = s.recvfrom(512)
    with open(sys.argv[3], "a") as f:
        f.write(peer[0] + "\n")
    answer = bytes([192, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4]) + socket.inet_aton(sys.argv[2])
    question = q[12:q.index(b"\x00", 12) + 5]  # the name and its type and class; no EDNS
    s.sendto(q[:2] + b"\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00" + question + answer, peer)
"""


# Another local user on the core's transparent port, TCP and UDP on IPv4 loopback: says "ready",
# then a line for every connection or datagram it gets.
STRANGER = r"""
import socket, sys, threading
tcp = socket.socket()
tcp.bind(("127.0.0.1", 10809))
tcp.listen(8)
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 10809))
def datagrams():
    while True:
        udp.recvfrom(512)
        print("datagram", flush=True)
threading.Thread(target=datagrams, daemon=True).start()
print("ready", flush=True)
while True:
    tcp.accept()
    print("connection", flush=True)
"""


@unittest.skipUnless(os.environ.get("VORLUNE_IN_CORE_GROUP") and os.environ.get("VORLUNE_IN_NETNS"),
                     "needs the namespaces of with-core-group.sh and run-in-desktop.sh")
class TransparentMode(ClientTestCase):
    demo_args = ["--line-server", f"{LINE}:{LINE_PORT}"]

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vorlune-remote.")
        self.remote = subprocess.Popen(["unshare", "--net", "sleep", "3600"])
        self.addCleanup(self.remote.wait)
        self.addCleanup(self.remote.kill)
        netns = f"/proc/{self.remote.pid}/ns/net"
        wait_until(lambda: os.readlink(netns) != os.readlink("/proc/self/ns/net"), what="the remote network")
        self.inside = ["nsenter", f"--net={netns}", "--"]
        sh("ip", "link", "add", "vt0", "type", "veth", "peer", "name", "vt1", "netns", str(self.remote.pid))
        self.addCleanup(lambda: subprocess.run(["ip", "link", "del", "vt0"], capture_output=True))
        sh("ip", "addr", "add", f"{CLIENT_ADDR}/24", "dev", "vt0")
        sh("ip", "link", "set", "vt0", "up")
        sh("ip", "route", "add", "default", "via", REMOTE_ADDR)
        for cmd in (["ip", "link", "set", "lo", "up"], ["ip", "addr", "add", f"{REMOTE_ADDR}/24", "dev", "vt1"],
                    ["ip", "link", "set", "vt1", "up"], ["ip", "addr", "add", f"{WEB}/32", "dev", "lo"],
                    ["ip", "addr", "add", f"{LINE}/32", "dev", "lo"], ["ip", "addr", "add", f"{RESOLVER}/32", "dev", "lo"],
                    ["ip", "-6", "addr", "add", f"{REMOTE6}/64", "dev", "vt1", "nodad"],
                    ["ip", "-6", "addr", "add", f"{WEB6}/128", "dev", "lo"]):
            sh(*self.inside, *cmd)
        sh("ip", "-6", "addr", "add", f"{CLIENT6}/64", "dev", "vt0", "nodad")
        sh("ip", "-6", "route", "add", "default", "via", REMOTE6)

        super().setUp()
        self.web_log = os.path.join(self.work, "web.log")
        self.resolver_log = os.path.join(self.work, "resolver.log")
        self.udp_log = os.path.join(self.work, "udp.log")
        self.web6_log = os.path.join(self.work, "web6.log")
        self.udp6_log = os.path.join(self.work, "udp6.log")
        self.line_log = os.path.join(self.work, "line-access.log")
        self.line_config = os.path.join(self.work, "line.json")
        with open(self.line_config, "w") as f:
            f.write(f"""{{"log": {{"access": "{self.line_log}", "loglevel": "warning"}},
              "inbounds": [{{"listen": "{LINE}", "port": {LINE_PORT}, "protocol": "socks",
                            "settings": {{"auth": "noauth", "udp": true, "ip": "{LINE}"}}}}],
              "outbounds": [{{"protocol": "freedom"}}]}}""")
        remote_log = open(os.path.join(SHOTS, f"{self.id()}.remote.log"), "w")
        self.addCleanup(remote_log.close)
        self._spawn([*self.inside, "python3", "-c", WEB_SERVER, WEB, self.web_log], remote_log)
        self._spawn([*self.inside, "python3", "-c", RESOLVER_SERVER, RESOLVER, WEB, self.resolver_log], remote_log)
        self._spawn([*self.inside, "python3", "-c", WEB_SERVER, WEB6, self.web6_log], remote_log)
        for port in (5000, 443):  # any UDP, and QUIC's port
            self._spawn([*self.inside, "python3", "-c", UDP_SERVER, WEB, self.udp_log, str(port)], remote_log)
            self._spawn([*self.inside, "python3", "-c", UDP_SERVER, WEB6, self.udp6_log, str(port)], remote_log)
        self._spawn([*self.inside, "/usr/bin/v2ray", "-config", self.line_config], remote_log)
        wait_until(lambda: self.reachable(WEB, 80) and self.reachable(WEB6, 80) and self.reachable(LINE, LINE_PORT),
                   what="the remote servers")

        calls = os.path.join(os.environ["VORLUNE_PARTS_DIR"], "pkexec.calls")
        if os.path.exists(calls):
            os.remove(calls)
        if os.path.exists(self._preferences_path()):  # the desktop session is shared by the tests
            os.remove(self._preferences_path())
        self.set_preference("transparentProxy", "true")
        self.set_preference("transparentDns", RESOLVER)
        self.log_in_as(*DEMO_USER)
        self.set_preference("defLineId", "13")

    def reachable(self, host, port):
        with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET) as s:
            s.settimeout(0.3)
            return s.connect_ex((host, port)) == 0

    def lines(self, path):
        try:
            with open(path) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def accepted(self):
        """The line server's connections, as (from, to): "<date> <time> <from> accepted <to>"."""
        try:
            with open(self.line_log) as f:
                return [(l.split()[2], l.split()[4]) for l in f if " accepted " in l]
        except FileNotFoundError:
            return []

    def curl(self, host=WEB):
        # No proxy anywhere: what a terminal tool does.
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        url = f"http://[{host}]/" if ":" in host else f"http://{host}/"
        return subprocess.run(["curl", "-s", "--max-time", "5", url], capture_output=True,
                              text=True, env=env).stdout

    def udp(self, host=WEB, port=5000):
        with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(3)
            try:
                s.connect((host, port))
                s.send(b"probe")
                return s.recv(16).decode()
            except OSError as e:
                return errno.errorcode.get(e.errno, "timeout") if e.errno else "timeout"

    def dig(self):
        return subprocess.run(["dig", "+short", "+tries=1", "+time=3", "@192.0.2.53", "web.example"],
                              capture_output=True, text=True).stdout

    def core_pids(self):
        marker = "process_ID: "
        return [int(line.split(marker)[1]) for line in self.client_output().splitlines() if marker in line]

    def assert_held_closed(self):
        """A plain program's TCP, DNS and UDP are refused at once, and none of it reaches the far
        side around the line."""
        seen = {path: len(self.lines(path))
                for path in (self.web_log, self.resolver_log, self.udp_log, self.web6_log, self.udp6_log)}
        self.assertEqual(self.curl(), "")
        self.assertEqual(self.curl(WEB6), "")
        for host in (WEB, WEB6):
            self.assertEqual(self.udp(host), "EPERM")
        self.assertNotIn(WEB, self.dig())
        for path, count in seen.items():
            self.assertEqual(self.lines(path)[count:], [], f"went around the line: {path}")

    def launcher_away(self):
        """The core cannot be started again while this lasts: each try fails, and is tried again."""
        launcher = os.environ["VORLUNE_CORE_GROUP_LAUNCHER"]
        os.rename(launcher, launcher + ".away")
        back = lambda: os.path.exists(launcher + ".away") and os.rename(launcher + ".away", launcher)
        self.addCleanup(back)
        return back

    def connect(self):
        self.start_client()
        self.click("连接")
        self.find("断开", timeout=20)
        wait_until(lambda: f"Transparent mode: the table inet vorlune_transparent_{os.getuid()} is in force" in self.client_output(),
                   what="the table")

    def assert_no_table_and_direct(self):
        wait_until(lambda: not table_present(), timeout=3, what="the table to go")
        before = len(self.lines(self.web_log))
        self.assertEqual(self.curl(), "hello from the far side")
        self.assertEqual(self.lines(self.web_log)[before:], [CLIENT_ADDR], "a direct request after the mode")

    def test_plain_programs_go_through_the_line_and_the_core_does_not_loop(self):
        self.assertFalse(table_present())
        self.assertEqual(self.curl(), "hello from the far side")
        self.assertEqual(self.lines(self.web_log), [CLIENT_ADDR])  # direct before connecting
        self.assertEqual(self.curl(WEB6), "hello from the far side")
        self.assertEqual(self.lines(self.web6_log), [CLIENT6])

        self.connect()
        self.assertTrue(table_present())
        for _ in range(2):
            self.assertEqual(self.curl(), "hello from the far side")
        # The web server saw the line server, never the client itself...
        self.assertEqual(len(self.lines(self.web_log)), 3)
        self.assertNotIn(CLIENT_ADDR, self.lines(self.web_log)[1:])
        # ...over IPv6 as well, and UDP (QUIC's port too) went the same way.
        self.assertEqual(self.curl(WEB6), "hello from the far side")
        for host, port in ((WEB, 5000), (WEB, 443), (WEB6, 5000), (WEB6, 443)):
            self.assertEqual(self.udp(host, port), "echo", (host, port))
        self.assertEqual(len(self.lines(self.web6_log)), 2)
        self.assertEqual(len(self.lines(self.udp_log)) + len(self.lines(self.udp6_log)), 4)
        for lines in (self.lines(self.web6_log)[1:], self.lines(self.udp_log), self.lines(self.udp6_log)):
            self.assertFalse({CLIENT_ADDR, CLIENT6} & set(lines), f"went around the line: {lines}")
        # ...and the line server exactly one connection per request, from the client's core.
        web = [a for a in self.accepted() if a[1].endswith(f"{WEB}:80")]
        self.assertEqual(len(web), 2, self.accepted())
        self.assertTrue(all(frm.startswith(f"tcp:{CLIENT_ADDR}:") for frm, _ in web), web)

        # A plain resolver's query to any address is answered through the line.
        answer = subprocess.run(["dig", "+short", "+tries=1", "+time=5", "@192.0.2.53", "web.example"],
                                capture_output=True, text=True).stdout.split()
        self.assertEqual(answer, [WEB])
        self.assertTrue(self.lines(self.resolver_log))
        self.assertNotIn(CLIENT_ADDR, self.lines(self.resolver_log))
        self.screenshot("transparent-connected")

        # The option waits for the disconnect, as the proxy mode does.
        self.click("设置")
        self.click("透明代理（全部应用）")
        self.find("请先关闭加速后切换透明代理")
        self.screenshot("transparent-settings-connected")
        self.assertEqual(self.preference("transparentProxy"), "true")
        self.click("完成")

        self.click("断开")
        self.find("连接", timeout=15)
        self.assert_no_table_and_direct()

        # The next connect of the run asks the same helper again: no second password.
        self.click("连接")
        self.find("断开", timeout=20)
        wait_until(lambda: self.client_output().count(f"the table inet vorlune_transparent_{os.getuid()} is in force") == 2,
                   what="the table again")
        self.assertEqual(self.curl(), "hello from the far side")
        self.assertNotIn(CLIENT_ADDR, self.lines(self.web_log)[-1:])
        self.assertEqual(len(self.pkexec_calls()), 1, self.pkexec_calls())
        self.click("断开")
        self.find("连接", timeout=15)
        self.assert_no_table_and_direct()

    def pkexec_calls(self):
        with open(os.path.join(os.environ["VORLUNE_PARTS_DIR"], "pkexec.calls")) as f:
            return f.read().splitlines()

    def test_every_way_out_removes_the_table(self):
        # The client killed outright: the helper sees its input close.
        self.connect()
        client = self.client
        client.kill()
        start = time.monotonic()
        wait_until(lambda: not table_present(), timeout=1.0, step=0.05, what="the table within a second")
        self.assertLess(time.monotonic() - start, 1.0)
        client.wait(5)
        self.client_log.close()

        # A new start repairs what is left (nothing here) and a SIGTERM ends like the quit.
        self.connect()
        self.assertIn("The last run's redirect table may be left: removing it", self.client_output())
        self.client.send_signal(signal.SIGTERM)
        self.assertEqual(self.client.wait(15), 0)
        self.client_log.close()
        self.assert_no_table_and_direct()

        # Logged out (the connection stays), then closed from the login screen.
        self.connect()
        self.click("退出")
        self.find("确认退出登录账号吗？")
        self.click("确定")
        self.find("Vorlune加速器")
        self.assertTrue(table_present())
        self.click("关闭")
        self.find("确认退出吗？")
        self.click("确定")
        self.assertEqual(self.client.wait(15), 0)
        self.assert_no_table_and_direct()

    def test_a_dismissed_prompt_connects_without_the_mode(self):
        dismiss = os.path.join(os.environ["VORLUNE_PARTS_DIR"], "dismiss")
        open(dismiss, "w").close()
        self.addCleanup(os.remove, dismiss)
        os.environ["VORLUNE_PKEXEC_DISMISS"] = dismiss
        self.addCleanup(os.environ.pop, "VORLUNE_PKEXEC_DISMISS")
        self.start_client()
        self.click("连接")
        self.find("无法开启透明代理：未获得授权", timeout=20)
        self.find("断开", timeout=20)
        self.assertFalse(table_present())
        self.assertEqual(self.lines(self.web_log), [])
        self.assertEqual(self.curl(), "hello from the far side")
        self.assertEqual(self.lines(self.web_log), [CLIENT_ADDR])

    def test_held_closed_while_the_core_is_away(self):
        # The positive control: direct before connecting.
        self.assertEqual(self.udp(), "echo")
        self.assertEqual(self.udp(WEB6), "echo")
        self.assertEqual(self.lines(self.udp_log) + self.lines(self.udp6_log), [CLIENT_ADDR, CLIENT6])
        # A system that resolves names through systemd-resolved's module is told so, once a run.
        nsswitch = os.path.join(self.work, "nsswitch.conf")
        with open(nsswitch, "w") as f:
            f.write("hosts: files resolve [!UNAVAIL=return] dns\n")
        os.environ["VORLUNE_NSSWITCH"] = nsswitch
        self.addCleanup(os.environ.pop, "VORLUNE_NSSWITCH")
        self.connect()
        # UDP goes through the line with the mode.
        self.assertEqual(self.udp(), "echo")
        self.assertNotIn(CLIENT_ADDR, self.lines(self.udp_log)[1:])
        back = self.launcher_away()
        os.kill(self.core_pids()[-1], signal.SIGKILL)
        wait_until(lambda: "Transparent mode: the table is held closed" in self.client_output(), what="the closed table")
        self.assertTrue(table_present())
        self.assert_held_closed()
        self.screenshot("transparent-held-closed")
        back()
        wait_until(lambda: "Reconnected" in self.client_output(), timeout=20, what="the core back")
        wait_until(lambda: self.client_output().count("is in force") == 2, what="the table open again")
        before = len(self.lines(self.web_log)), len(self.lines(self.udp6_log))
        self.assertEqual(self.curl(), "hello from the far side")
        self.assertEqual(self.udp(WEB6), "echo")
        self.assertNotIn(CLIENT_ADDR, self.lines(self.web_log)[before[0]:])
        self.assertNotIn(CLIENT6, self.lines(self.udp6_log)[before[1]:])
        self.assertEqual(self.client_output().count("programs resolve names through systemd-resolved"), 1)

    def test_a_stranger_on_the_port_during_a_restart_gets_nothing(self):
        self.connect()
        back = self.launcher_away()
        os.kill(self.core_pids()[-1], signal.SIGKILL)
        wait_until(lambda: "Transparent mode: the table is held closed" in self.client_output(), what="the closed table")
        stranger = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "/usr/bin/python3", "-c", STRANGER], stdout=subprocess.PIPE, text=True)
        self.addCleanup(stranger.stdout.close)
        self.addCleanup(stranger.wait)
        self.addCleanup(stranger.kill)
        self.assertEqual(stranger.stdout.readline().strip(), "ready")
        back()
        # The client does not point the table at a port another user holds: it gives up, and
        # the table goes with the connection.
        self.find("连接", timeout=30)
        wait_until(lambda: not table_present(), timeout=5, what="the table to go")
        self.assertIn("10809", self.client_output().split("Transparent mode: the table is held closed")[-1])
        self.assertEqual(self.curl(), "hello from the far side")
        self.assertEqual(self.udp(), "echo")
        stranger.kill()
        self.assertEqual(stranger.stdout.read(), "", "the stranger got the user's traffic")

    def test_kill_switch_keeps_the_network_closed_until_the_user_opens_it(self):
        self.set_preference("killSwitch", "true")
        self.connect()
        self.launcher_away()
        os.kill(self.core_pids()[-1], signal.SIGKILL)
        # The tries of a minute run out: the connection fails, the table stays closed.
        wait_until(lambda: "Connection failed" in self.client_output(), timeout=30, what="the failure")
        self.find("连接", timeout=15)
        wait_until(lambda: "the network stays closed" in self.client_output(), what="the network held closed")
        self.assertTrue(table_present())
        self.assert_held_closed()
        self.click("设置")
        self.find("网络已阻断（断线保护）")
        self.screenshot("transparent-kill-switch-blocked")
        self.click("恢复网络")
        self.assert_no_table_and_direct()
        self.absent("恢复网络")
        self.click("完成")

    def test_kill_switch_outlives_a_killed_client_until_the_next_start(self):
        self.set_preference("killSwitch", "true")
        self.connect()
        self.client.kill()
        self.client.wait(5)
        self.client_log.close()
        wait_until(lambda: self.curl() == "", what="the table closed")
        self.assertTrue(table_present())
        self.assert_held_closed()
        self.start_client()
        wait_until(lambda: "The last run's redirect table may be left: removing it" in self.client_output(),
                   what="the repair")
        self.assert_no_table_and_direct()

    def test_a_failed_connect_leaves_no_table(self):
        # A stranger on the transparent port: the core cannot start.
        stranger = socket.socket()
        stranger.bind(("127.0.0.1", 10809))
        stranger.listen()
        self.addCleanup(stranger.close)
        self.start_client()
        self.click("连接")
        self.find("连接", timeout=20)
        wait_until(lambda: "Connection failed" in self.client_output(), what="the failure")
        wait_until(lambda: not table_present(), timeout=5, what="no table")


if __name__ == "__main__":
    unittest.main()
