import re
import unittest

from harness import ClientTestCase, wait_until


class WindowAndClose(ClientTestCase):
    def test_window_is_fixed_frameless_and_titled(self):
        self.start_client()
        props = self.xprop("WM_NAME", "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS")
        self.assertIn('"VorluneVPN_1.0.3"', props)
        self.assertIn("program specified minimum size: 480 by 860", props)
        self.assertIn("program specified maximum size: 480 by 860", props)
        # decorations flag set and no decorations: no system title bar
        self.assertRegex(props, r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x\w+, 0x0")
        self.screenshot("shell-home")

    def test_arguments_other_than_hidden_are_ignored(self):
        self.start_client("--foo", "bar")  # a launcher's extra words: the window comes all the same
        self.assertIsNone(self.client.poll())

    def test_close_asks_first(self):
        self.start_client()
        self.click("关闭")
        self.find("确认退出吗？")
        self.screenshot("shell-close-confirm")
        self.click("取消")
        self.absent("确认退出吗？")
        self.assertIsNone(self.client.poll(), "the client must keep running after 取消")
        self.click("关闭")
        self.click("确定")
        self.assertEqual(self.client.wait(10), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
