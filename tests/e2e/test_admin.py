import unittest
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
import pyatspi  # noqa: E402

from harness import DEMO_ADMIN, DEMO_USER, ClientTestCase, wait_until


def shown_time(iso):
    """A service time as the console shows it."""
    return iso.replace("T", " ")[:19]


class AdminConsole(ClientTestCase):
    def demo_output(self):
        self.demo_log.flush()
        with open(self.demo_log.name) as f:
            return f.read()

    def label_starting(self, prefix):
        """The name of the showing node that begins with prefix."""
        for n in self._nodes(self.app):
            try:
                if n.name.startswith(prefix) and n.getState().contains(pyatspi.STATE_SHOWING):
                    return n.name
            except Exception:
                continue
        return None

    def open_console(self):
        self.start_client()
        self.find(" 首页", role="push button", timeout=20)  # the home screen is up
        self.absent("查询用户信息")  # no visible control leads to the console
        self.press("ctrl+shift+a")
        self.find("系统管理员")
        self.find("返回")  # opened over the home screen: the way back is there

    def look_up(self, email):
        self.click("请输入用户登录账号")
        self.type_text(email)
        self.click("查询用户信息")

    def test_administrator_adds_a_month(self):
        admin_token = self.log_in_as(*DEMO_ADMIN)
        before = self.demo_call(f"/ssr-user/findByEmail/{DEMO_USER[0]}", token=admin_token)["data"]
        self.open_console()
        for label in ("用户账号：", "注册时间：", "到期时间：", "月份充值", "季度充值", "年度充值"):
            self.find(label)
        self.screenshot("admin-empty")

        self.look_up(DEMO_USER[0])
        self.find("用户账号：" + DEMO_USER[0])
        self.find("注册时间：" + shown_time(before["createTime"]))
        self.find("到期时间：" + shown_time(before["dueDate"]))
        self.screenshot("admin-user")

        self.click("月份充值")
        after = wait_until(lambda: (lambda d: d if d["dueDate"] != before["dueDate"] else None)(
            self.demo_call(f"/ssr-user/findByEmail/{DEMO_USER[0]}", token=admin_token)["data"]),
            what="the service to extend the membership")
        self.assertGreater(after["dueDate"], before["dueDate"])
        new_due = shown_time(after["dueDate"])
        # the service's words as a success notice, then the reloaded due time on the card
        self.find(f"已为 {DEMO_USER[0]} 充值一个月，到期时间 {new_due}")
        self.find("到期时间：" + new_due)
        self.find("用户账号：" + DEMO_USER[0])
        self.screenshot("admin-topped-up")
        self.assertIn("账号信息>>>" + DEMO_USER[0], self.client_output())

        self.click("返回")
        self.find(" 首页", role="push button")
        self.absent("查询用户信息")

    def test_ordinary_account_is_refused_by_the_service(self):
        self.log_in_as(*DEMO_USER)
        self.open_console()  # the client itself lets anyone in
        self.look_up(DEMO_USER[0])
        self.find("未查询到用户信息！")
        self.screenshot("admin-refused")
        wait_until(lambda: f"GET /ssr/ssr-user/findByEmail/{DEMO_USER[0]} -> 403" in self.demo_output(),
                   what="the service's refusal")
        self.assertEqual(self.label_starting("用户账号："), "用户账号：")

        # nobody is loaded, so a top-up asks for a look-up and sends nothing
        self.click("年度充值")
        self.find("请先查询用户信息！")
        self.assertNotIn("/ssr-user/topUp/", self.demo_output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
