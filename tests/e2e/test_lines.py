import os
import subprocess
import time
import unittest

import pyatspi

from harness import DEMO_USER, ClientTestCase, wait_until

# The demo service's lines: ids 11 to 19 in this order.
HK2 = ("hk-香港 02", 12)
JP = ("jp-日本 01", 13)


class Lines(ClientTestCase):
    def setUp(self):
        super().setUp()
        try:  # each test starts with no line chosen
            os.remove(self._preferences_path())
        except FileNotFoundError:
            pass
        self.log_in_as(*DEMO_USER)

    # --- nodes by name and description ----------------------------------------------------------
    def node(self, name, description=None, showing=True, timeout=10.0):
        def look():
            for n in self._nodes(self.app):
                try:
                    if n.name != name:
                        continue
                    if description is not None and not n.description.startswith(description):
                        continue
                    if showing and not n.getState().contains(pyatspi.STATE_SHOWING):
                        continue
                    return n
                except Exception:
                    continue
            return None
        what = f"'{name}'" + (f" described '{description}'" if description else "")
        return wait_until(look, timeout, what=what)

    def press(self, node):
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1"],
                       check=True)
        time.sleep(0.3)

    def marked(self, card_name):
        return self.node(card_name, showing=False).description.startswith("当前线路")

    # --- tests -----------------------------------------------------------------------------------
    def test_choice_on_the_list_is_marked_on_home(self):
        self.start_client()
        self.node(HK2[0])  # the panel has loaded the lines
        self.assertFalse(self.marked(HK2[0]))
        self.node("优质线路")
        self.node("【连接数少速度可能更快】")
        self.screenshot("lines-home-not-connected")

        self.click("查看所有加速节点")
        self.find("节点列表")
        choose_jp = self.node("选择", description="jp - 日本 01")
        self.find("线路延迟情况仅提供参考，与实际使用体验无关，不同地区和不同宽带在使用也会有不同的效果！")
        time.sleep(0.5)  # let the busy indicator fade
        self.screenshot("lines-list-page")

        self.press(choose_jp)
        self.find("已为您切换至【jp】加速节点")
        self.absent("节点列表")
        wait_until(lambda: self.marked(JP[0]), what="the chosen line marked on the home screen")
        self.assertFalse(self.marked(HK2[0]))
        self.assertEqual(self.preference("defLineId"), str(JP[1]))
        self.assertEqual(self.preference("defRegion"), "jp-日本 01")
        self.assertEqual(self.preference("defLine"), "jp01.demo.vorlune.test")
        self.screenshot("lines-home-chosen-on-list")

    def test_card_click_on_home_chooses_the_line(self):
        self.set_preference("defLineId", "11")
        self.start_client()
        wait_until(lambda: self.marked("hk-香港 01"), what="the stored line marked")
        self.press(self.node(HK2[0]))
        self.find("已为您切换至【hk】线路")
        wait_until(lambda: self.marked(HK2[0]), what="the clicked card marked")
        self.assertFalse(self.marked("hk-香港 01"))
        self.assertEqual(self.preference("defLineId"), str(HK2[1]))
        self.screenshot("lines-home-card-chosen")

        # the refresh icon reloads the strip and the mark stays on the same line
        self.assertEqual(self.client_output().count("res>>>>"), 1)
        self.press(self.node("刷新", description="重新加载优质线路"))
        wait_until(lambda: self.client_output().count("res>>>>") == 2, what="the lines loaded again")
        self.assertTrue(self.marked(HK2[0]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
