import os
import time
import unittest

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

    def marked(self, card_name):
        return self.find(card_name, visible=False).description.startswith("当前线路")

    # --- tests -----------------------------------------------------------------------------------
    def test_choice_on_the_list_is_marked_on_home(self):
        self.start_client()
        self.find(HK2[0])  # the panel has loaded the lines
        self.assertFalse(self.marked(HK2[0]))
        self.find("优质线路")
        self.find("【连接数少速度可能更快】")
        self.screenshot("lines-home-not-connected")

        self.click("查看所有加速节点")
        self.find("节点列表")
        choose_jp = self.find("选择", description="jp - 日本 01")
        self.find("线路延迟情况仅提供参考，与实际使用体验无关，不同地区和不同宽带在使用也会有不同的效果！")
        time.sleep(0.5)  # let the busy indicator fade
        self.screenshot("lines-list-page")

        self.click_node(choose_jp)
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
        self.click_node(self.find(HK2[0]))
        self.find("已为您切换至【hk】线路")
        wait_until(lambda: self.marked(HK2[0]), what="the clicked card marked")
        self.assertFalse(self.marked("hk-香港 01"))
        self.assertEqual(self.preference("defLineId"), str(HK2[1]))
        self.screenshot("lines-home-card-chosen")

        # the refresh icon reloads the strip and the mark stays on the same line
        self.assertEqual(self.client_output().count("res>>>>"), 1)
        self.click_node(self.find("刷新", description="重新加载优质线路"))
        wait_until(lambda: self.client_output().count("res>>>>") == 2, what="the lines loaded again")
        self.assertTrue(self.marked(HK2[0]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
