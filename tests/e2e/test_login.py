import os
import re
import subprocess
import unittest

from harness import DEMO_USER, ClientTestCase, wait_until


class LoginFlows(ClientTestCase):
    def demo_output(self):
        self.demo_log.flush()
        with open(self.demo_log.name) as f:
            return f.read()

    def to_login_screen(self):
        self.click("退出")
        self.find("确认退出登录账号吗？")
        self.click("确定")
        self.find("Vorlune加速器")

    def test_sign_up_log_out_log_in(self):
        self.start_client()
        self.to_login_screen()
        self.screenshot("login-face")

        # sign up: the code arrives on the demo service's console in place of an e-mail
        self.click("注册", role="push button")
        self.click("用户名")
        self.type_text("new.user@vorlune.test")
        self.click_password_field(0)
        self.type_text("secret1")
        self.click_password_field(1)
        self.type_text("secret1")
        self.screenshot("login-signup-mode")
        buttons = [n for n in self._nodes(self.app) if n.name == "注册" and n.getRoleName() == "push button"]
        self.assertTrue(buttons)
        self.click_node(buttons[0])
        self.find("验证码已发送到您的电子邮件，请输入验证码以确认您的邮箱！")
        code = wait_until(lambda: re.search(r"sign-up code for new\.user@vorlune\.test: (\d{6})",
                                            self.demo_output()), what="the sign-up code").group(1)
        self.screenshot("login-confirm-face")
        self.click("验证码")
        self.type_text(code)
        self.click("验证")
        self.find(" 首页", role="push button", timeout=15)  # the home screen's top bar
        token = wait_until(self.stored_token, what="the token in the keyring")
        self.assertRegex(token, r"^[0-9a-f]{32,}$")

        # log out: the token goes, the login screen comes; then log in again
        self.to_login_screen()
        wait_until(lambda: self.stored_token() == "", what="the token to be removed")
        self.click("用户名")
        self.type_text(DEMO_USER[0])
        self.click_password_field(0)
        self.type_text(DEMO_USER[1])
        self.press("Return")  # Enter submits
        self.find(" 首页", role="push button", timeout=15)
        self.assertNotEqual(wait_until(self.stored_token), "")
        self.assertEqual(self.preference("username"), DEMO_USER[0])

        # no password or token in any log
        logs = self.client_output() + self.demo_output()
        for secret in ("secret1", DEMO_USER[1], token, self.stored_token()):
            self.assertNotIn(secret, logs)

    def test_recovery_face_and_wrong_password(self):
        self.start_client()
        self.to_login_screen()
        self.click("用户名")
        self.type_text(DEMO_USER[0])
        self.click_password_field(0)
        self.type_text("wrong-password")
        self.press("Return")
        self.find("Error 用户名或密码错误")
        self.screenshot("login-error-bar")
        self.click("忘记密码？")
        self.find("点击重置您的账号密码！")
        self.screenshot("login-recovery-face")
        self.click("重置密码", role="push button")
        self.find("Success 密码重置成功\n重置后密码：123456", timeout=15)
        self.find("忘记密码？")  # back on the login face
        self.screenshot("login-reset-notice")


if __name__ == "__main__":
    unittest.main(verbosity=2)
