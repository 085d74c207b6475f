"""The client beside its window: a panel's tray (a StatusNotifierWatcher of the test's own, on the
test's session bus) shows its item, reads its state, activates it and uses its menu; a notification
service records what the client tells the user; the autostart entry starts it in the tray."""
import json
import os
import shlex
import signal
import subprocess
import sys
import threading
import time
import unittest

from gi.repository import Gio, GLib

from harness import BIN, ClientTestCase, port_open, wait_until
import test_connect
from test_connect import SOCKS_PORT, get_through_socks, gsetting
import test_endings
from test_endings import our_cores

HERE = os.path.dirname(os.path.abspath(__file__))
LINE = ("13", "jp-日本 01")
ITEM = "org.kde.StatusNotifierItem"


class FakePanel:
    """fake_panel.py in its own process; its events as they come."""

    def __init__(self, *roles):
        self.events = []
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_panel.py")]
                                     + [f"--{r}" for r in roles], stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(lambda: len(self.of("owned")) == len(roles), what="the panel's names on the bus")

    def _read(self):
        for line in self.proc.stdout:
            self.events.append(json.loads(line))

    def of(self, kind):
        return [e for e in self.events if e["event"] == kind]

    def settled_notifications(self, bus):
        """The notifications received, once the service has answered all that came before."""
        bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                      "org.freedesktop.Notifications", "GetServerInformation", None, None,
                      Gio.DBusCallFlags.NONE, 5000, None)
        time.sleep(0.3)  # the line printed before that answer reaches our reader
        return self.of("notify")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()


class TrayTestCase(ClientTestCase):
    def setUp(self):
        super().setUp()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.panels = []
        # The session's home is shared by the file's tests: each starts with no options set.
        for path in (self._preferences_path(), self.autostart_entry()):
            if os.path.exists(path):
                os.remove(path)

    def autostart_entry(self):
        return os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", "com.vorlune.VorluneVPN.desktop")

    def tearDown(self):
        for panel in self.panels:
            if not panel.proc.stdout.closed:
                panel.stop()
        super().tearDown()

    def start_panel(self, *roles):
        panel = FakePanel(*(roles or ("watcher", "notifications")))
        self.panels.append(panel)
        return panel

    def item_service(self, panel):
        found = wait_until(lambda: panel.of("registered"), what="the client's item to register")
        return found[-1]["service"].split("/")[0]

    def call(self, service, path, interface, method, args, timeout=5000):
        reply = self.bus.call_sync(service, path, interface, method, args, None, Gio.DBusCallFlags.NONE,
                                   timeout, None)
        return reply.unpack() if reply is not None else None

    def prop(self, service, name):
        return self.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (ITEM, name)))[0]

    def activate(self, service):
        self.call(service, "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))

    def menu(self, service):
        """(id, label, enabled, toggle-state) for each entry; a separator's label is ''."""
        _, (_, _, children) = self.call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                        GLib.Variant("(iias)", (0, -1, [])))
        return [(i, p.get("label", ""), p.get("enabled", True), p.get("toggle-state")) for i, p, _ in children]

    def click_menu(self, service, label):
        ids = [i for i, text, enabled, _ in self.menu(service) if text == label and enabled]
        self.assertEqual(len(ids), 1, f"one enabled '{label}' in {self.menu(service)}")
        self.call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)))

    def wait_icon(self, service, name):
        wait_until(lambda: self.prop(service, "IconName") == name, what=f"the icon '{name}'")

    def window_shown(self):
        return self.window_id() is not None

    def remember_line(self):
        self.set_preference("defLineId", LINE[0])
        self.set_preference("defRegion", LINE[1])


class TrayItem(TrayTestCase):
    def test_item_shows_the_state_and_activating_toggles_the_window(self):
        panel = self.start_panel()
        self.start_client()
        item = self.item_service(panel)
        self.assertEqual(self.prop(item, "Title"), "Vorlune加速器")
        self.assertEqual(self.prop(item, "Status"), "Active")
        self.assertEqual(self.prop(item, "IconName"), "vorlune-off")
        self.assertTrue(os.path.isfile(os.path.join(self.prop(item, "IconThemePath"),
                                                    "hicolor/64x64/status/vorlune-off.png")))
        self.assertIn((64, 64), [(w, h) for w, h, data in self.prop(item, "IconPixmap") if len(data) == w * h * 4])
        self.assertEqual(self.prop(item, "ToolTip")[2], "未连接")
        self.assertEqual([label for _, label, _, _ in self.menu(item)],
                         ["显示主窗口", "连接", "", "登录系统时启动", "启动后自动连接", "透明代理（全部应用）", "断线保护", "", "退出"])

        self.activate(item)
        wait_until(lambda: not self.window_shown(), what="the window to hide")
        self.activate(item)
        wait_until(self.window_shown, what="the window to show again")
        self.find("连接")
        # minimised into the tray while the tray shows the client
        self.click("最小化")
        wait_until(lambda: not self.window_shown(), what="the window to hide")
        self.click_menu(item, "显示主窗口")
        wait_until(self.window_shown, what="the window to show again")
        # no line chosen: the window shows, with the power button's notice
        self.activate(item)
        wait_until(lambda: not self.window_shown(), what="the window to hide")
        self.click_menu(item, "连接")
        wait_until(self.window_shown, what="the window to show for the notice")
        self.find("请先选择加速线路！")
        self.screenshot("tray-no-line-notice")

    def test_a_panel_that_starts_later_gets_the_icon(self):
        self.start_client()
        self.find("连接")
        panel = self.start_panel("watcher")
        item = self.item_service(panel)
        self.assertEqual(self.prop(item, "IconName"), "vorlune-off")
        # the panel restarts: the item registers with the new one
        panel.stop()
        again = self.start_panel("watcher")
        self.assertEqual(self.item_service(again), item)
        # none of this is an error, and without a notification service nothing is said either
        out = self.client_output()
        self.assertNotIn("QDBus", out)
        self.assertNotIn("arning", out)

    def test_hidden_start_without_a_tray_is_minimised(self):
        self.client_log = open(self.client_log_path, "w")
        self.client = self._spawn([os.path.join(BIN, "vorlune"), "--hidden"], self.client_log)
        self.window = wait_until(self.window_id, what="the client's window")
        self.assertIn("Initial state is Iconic", self.xprop("WM_HINTS"))


class TrayConnects(TrayTestCase):
    """The menu's power entry is the power button; its 退出 the orderly ending."""

    def setUp(self):
        super().setUp()
        test_endings.ready_to_connect(self)
        self.remember_line()

    assert_nothing_on = test_endings.EndingsLeaveNothingOn.assert_nothing_on

    def test_menu_connects_through_the_core_and_quits(self):
        panel = self.start_panel()
        client = self.start_client()
        item = self.item_service(panel)
        self.click_menu(item, f"连接「{LINE[1]}」")
        self.wait_icon(item, "vorlune-connected")
        self.assertEqual(self.prop(item, "ToolTip")[2], f"已连接 · {LINE[1]}")
        self.find("断开")  # the window's power button follows
        wait_until(lambda: gsetting("org.gnome.system.proxy", "mode") == "'manual'", what="GNOME's proxy")
        self.assertIn("hello through the core", get_through_socks(self.server.server_address[1]))
        self.assertIn("断开", [label for _, label, _, _ in self.menu(item)])
        power = [i for i, label, _, _ in self.menu(item) if label == "断开"][0]
        self.assertEqual(self.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetProperty",
                                   GLib.Variant("(is)", (power, "label")))[0], "断开")
        for unknown in ((power, "no-such-property"), (9999, "label")):  # an error at once, no wait
            with self.assertRaisesRegex(GLib.Error, "InvalidArgs"):
                self.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetProperty",
                          GLib.Variant("(is)", unknown), timeout=2000)
        self.click_menu(item, "退出")
        self.assertEqual(client.wait(15), 0)  # no question asked
        self.assert_nothing_on()
        self.assertEqual(panel.of("notify"), [])  # the user ended it

    def test_notifications_only_while_the_window_is_not_active(self):
        taken = test_endings.hold_the_port(self)
        panel = self.start_panel()
        self.start_client()
        item = self.item_service(panel)
        notice = f"端口 {SOCKS_PORT} 已被 v2ray（PID {taken.pid}）占用"
        # in front: the window says it
        self.click("连接")
        self.find(notice)
        self.wait_icon(item, "vorlune-failed")
        self.assertEqual(self.prop(item, "ToolTip")[3], notice)
        self.assertEqual(panel.settled_notifications(self.bus), [])
        # hidden in the tray: a notification says it, once a minute
        self.activate(item)
        wait_until(lambda: not self.window_shown(), what="the window to hide")
        for tries in (2, 3):
            self.click_menu(item, f"连接「{LINE[1]}」")
            wait_until(lambda: self.client_output().count("Connection failed:") == tries, what=f"failure {tries}")
        self.wait_icon(item, "vorlune-failed")
        sent = panel.settled_notifications(self.bus)
        self.assertEqual([(n["app_name"], n["summary"], n["body"]) for n in sent],
                         [("Vorlune加速器", "连接失败", notice)])
        self.assertTrue(os.path.isfile(sent[0]["app_icon"]), sent[0]["app_icon"])
        wait_until(lambda: our_cores() == [], what="no core of ours left")

    core_pids = test_connect.ConnectThroughTheCore.core_pids

    def test_a_lost_core_is_told_when_it_is_back_and_when_restarting_gives_up(self):
        panel = self.start_panel()
        self.start_client()
        item = self.item_service(panel)
        self.activate(item)
        wait_until(lambda: not self.window_shown(), what="the window to hide")
        self.click_menu(item, f"连接「{LINE[1]}」")
        self.wait_icon(item, "vorlune-connected")

        def ended():
            return "Connection failed" in self.client_output()

        def kill_the_core():
            pids = self.core_pids()
            wait_until(lambda: port_open(SOCKS_PORT) or ended(), what="the core to answer")
            if not ended():
                os.kill(pids[-1], signal.SIGKILL)
                wait_until(lambda: len(self.core_pids()) > len(pids) or ended(), timeout=20, what="the next try")

        kill_the_core()
        self.wait_icon(item, "vorlune-connected")
        self.assertIn("hello through the core", get_through_socks(self.server.server_address[1]))
        while not ended():
            kill_the_core()
        self.wait_icon(item, "vorlune-failed")
        self.assertEqual([(n["summary"], n["body"] != "") for n in panel.settled_notifications(self.bus)],
                         [("已恢复连接", False), ("无法恢复连接", True)])
        self.assert_nothing_on()

    def test_start_at_login_starts_hidden_and_connected(self):
        panel = self.start_panel()
        client = self.start_client()
        item = self.item_service(panel)
        entry = self.autostart_entry()
        # the window's settings sheet writes and removes the entry
        self.click("设置")
        option = self.find("登录系统时启动")
        self.screenshot("tray-settings-sheet")
        self.click_node(option)
        wait_until(lambda: os.path.exists(entry), what="the autostart entry")
        self.click_node(option)
        wait_until(lambda: not os.path.exists(entry), what="the autostart entry to go")
        self.click_node(option)
        wait_until(lambda: os.path.exists(entry), what="the autostart entry again")
        check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout), (0, ""))
        self.screenshot("tray-settings-sheet-on")
        self.click("完成")
        # the tray menu has both options
        self.click_menu(item, "启动后自动连接")
        wait_until(lambda: self.preference("connectAtStart") == "true", what="the option stored")
        self.assertEqual([(label, state) for _, label, _, state in self.menu(item) if state is not None],
                         [("登录系统时启动", 1), ("启动后自动连接", 1), ("透明代理（全部应用）", 0), ("断线保护", 0)])
        self.click_menu(item, "退出")
        self.assertEqual(client.wait(15), 0)

        # at login: the entry's command starts the client in the tray, and it connects
        with open(entry) as f:
            command = next(l for l in f if l.startswith("Exec=")).strip()[len("Exec="):]
        self.client_log.close()
        self.client_log_path = self.client_log_path.replace(".client.log", ".login.client.log")
        self.client_log = open(self.client_log_path, "w")
        again = self._spawn(shlex.split(command), self.client_log)
        self.assertEqual(len(panel.of("registered")), 1)
        wait_until(lambda: len(panel.of("registered")) == 2, what="the item of the started client")
        item = self.item_service(panel)
        self.wait_icon(item, "vorlune-connected")
        self.assertFalse(self.window_shown())
        self.assertIn("hello through the core", get_through_socks(self.server.server_address[1]))
        self.click_menu(item, "退出")
        self.assertEqual(again.wait(15), 0)
        self.assert_nothing_on()

if __name__ == "__main__":
    unittest.main(verbosity=2)
