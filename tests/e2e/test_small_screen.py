import os
import re
import unittest
import subprocess

from harness import DEMO_USER, ClientTestCase, wait_until

SCREEN = (1366, 768)


class SmallScreen(ClientTestCase):
    """A 1366 x 768 screen with a real window manager (openbox): the window is lower than 860."""

    def setUp(self):
        super().setUp()
        self.wm_log = open(os.path.join(os.path.dirname(self.client_log_path), f"{self.id()}.wm.log"), "w")
        self._spawn(["openbox", "--sm-disable"], self.wm_log)
        wait_until(self._wm_running, what="the window manager")

    def tearDown(self):
        super().tearDown()
        self.wm_log.close()

    def _wm_running(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                             text=True).stdout
        return "window id" in out

    def geometry(self):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window],
                             capture_output=True, text=True, check=True).stdout
        g = dict(line.split("=", 1) for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def assertOnScreen(self, node, what):
        x, y, w, h = self.extents(node)
        self.assertTrue(0 <= x and 0 <= y and x + w <= SCREEN[0] and y + h <= SCREEN[1],
                        f"{what} at {(x, y, w, h)} is off the screen")

    def test_the_window_fits_and_closes_on_request(self):
        self.log_in_as(*DEMO_USER)
        self.start_client()
        def lowered():
            g = self.geometry()
            return g if g[3] < 860 else None
        x, y, w, h = wait_until(lowered, what="the window drawn smaller")
        self.assertTrue(0 <= x and 0 <= y and x + w <= SCREEN[0] and y + h <= SCREEN[1],
                        f"the window at {(x, y, w, h)} is off the screen")
        # the same layout, smaller: the work area's height, and centred in it
        self.assertGreaterEqual(h, SCREEN[1] - 2)
        self.assertAlmostEqual(w / h, 480 / 860, delta=0.01)
        self.assertLessEqual(abs(x + w / 2 - SCREEN[0] / 2), 1)
        scale = re.search(r"the window is drawn at ([0-9.]+) of its size", self.client_output())
        self.assertIsNotNone(scale, "the client says how much smaller it draws the window")
        self.desktop_scale = float(scale.group(1))
        for name in ("最小化", "关闭", "充值"):
            self.assertOnScreen(self.find(name), name)
        self.screenshot("small-screen-home")

        # the bottom of the plans sheet: the fee notice and the pay button
        self.click("充值")
        for name in ("对接第三方支付平台存在7%左右手续费", "立即以10元充值"):
            self.assertOnScreen(self.find(name), name)
        self.screenshot("small-screen-plans")
        self.press("Escape")
        self.absent("立即以10元充值")

        self.click("关闭")
        self.find("确认退出吗？")
        self.screenshot("small-screen-close-confirm")
        self.click("取消")
        self.absent("确认退出吗？")
        self.assertIsNone(self.client.poll(), "the client must keep running after 取消")


if __name__ == "__main__":
    unittest.main(verbosity=2)
