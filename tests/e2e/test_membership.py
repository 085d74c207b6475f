import os
import re
import shutil
import subprocess
import tempfile
import unittest
import urllib.request
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
import pyatspi  # noqa: E402

from harness import DEMO_PORT, DEMO_USER, ClientTestCase, wait_until

NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def days_of(text):
    """Whole days in the demo service's wording ("27天23小时  后到期"); 0 for less than a day."""
    m = re.match(r"(\d+)天", text)
    return int(m.group(1)) if m else 0


class MembershipCase(ClientTestCase):
    def remaining(self):
        """The card's text, "<remaining time>  后到期", once the service has answered."""
        for n in self._nodes(self.app):
            try:
                name = n.name
            except Exception:
                continue
            if name.endswith("  后到期") and not name.startswith("获取中..."):
                return name
        return None

    def click_refresh(self):
        """The panel's own refresh icon: other panels have one named "刷新" too."""
        header = self.find("我的时长").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        middle = header[1] + header[3] // 2

        def in_header_row():
            for n in self._nodes(self.app):
                try:
                    if n.name != "刷新" or not n.getState().contains(pyatspi.STATE_SHOWING):
                        continue
                    _, y, _, h = n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    if y <= middle <= y + h:
                        return n
                except Exception:
                    continue
            return None
        node = wait_until(in_header_row, what="the remaining time's refresh icon")
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1"],
                       check=True)

    def click_window_at(self, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1"],
                       check=True)


class Purchase(MembershipCase):
    def setUp(self):
        super().setUp()
        # The system's browser: xdg-open resolves to a recorder first on PATH.
        self.browser_dir = tempfile.mkdtemp()
        self.opened = os.path.join(self.browser_dir, "opened.txt")
        recorder = os.path.join(self.browser_dir, "xdg-open")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        os.chmod(recorder, 0o755)
        self.saved_path = os.environ["PATH"]
        os.environ["PATH"] = self.browser_dir + os.pathsep + self.saved_path

    def tearDown(self):
        os.environ["PATH"] = self.saved_path
        super().tearDown()
        shutil.rmtree(self.browser_dir, ignore_errors=True)

    def opened_urls(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().split()

    def test_buy_a_year_and_see_it_after_refresh(self):
        self.log_in_as(*DEMO_USER)
        self.start_client()
        self.find("我的时长")
        before = wait_until(self.remaining, what="the remaining time")
        self.screenshot("membership-panel")

        self.click("充值")
        # the button names the first plan's price once the plans are there
        self.find("立即以10元充值", role="push button")
        for plan in ("月度会员", "季度会员", "年度会员"):
            self.find(plan)
        self.click("年度会员")
        self.find("立即以98元充值", role="push button")
        self.screenshot("membership-sheet")
        self.click("立即以98元充值", role="push button")

        urls = wait_until(self.opened_urls, what="the payment page handed to the browser")
        self.assertEqual(len(urls), 1)
        self.assertRegex(urls[0], rf"^http://127\.0\.0\.1:{DEMO_PORT}/pay/[0-9a-f]+$")
        with NO_PROXY.open(urls[0], timeout=10) as r:
            page = r.read().decode()
        self.assertIn("年度会员", page)
        self.assertIn("确认支付", page)
        # pay as the person would on that page
        confirm = urllib.request.Request(urls[0] + "/confirm", data=b"", method="POST")
        with NO_PROXY.open(confirm, timeout=10) as r:
            self.assertIn("支付成功", r.read().decode())

        self.click_window_at(240, 150)  # outside the sheet
        self.absent("立即以98元充值")
        self.assertEqual(self.remaining(), before)  # closing the sheet fetches nothing
        self.click_refresh()
        after = wait_until(lambda: (t := self.remaining()) != before and t, what="the extended time")
        self.assertGreaterEqual(days_of(after) - days_of(before), 365)
        self.screenshot("membership-after-payment")


class NoBrowser(MembershipCase):
    """No browser can be started: the order is made and its page's address offered to copy."""

    def test_the_payment_address_is_offered(self):
        if shutil.which("xdg-open"):
            self.skipTest("this machine has a browser launcher")
        self.log_in_as(*DEMO_USER)
        self.start_client()
        self.click("充值")
        self.click("立即以10元充值", role="push button")
        self.find("无法打开浏览器")
        pay_page = re.compile(rf"^http://127\.0\.0\.1:{DEMO_PORT}/pay/[0-9a-f]+$")
        wait_until(lambda: any(pay_page.match(n.name or "") for n in self._nodes(self.app)),
                   what="the payment page's address in the dialog")
        self.screenshot("membership-no-browser")
        self.click("复制链接")
        self.absent("无法打开浏览器")
        self.find("链接已复制")


class ExpiredLogin(MembershipCase):
    demo_args = ["--token-ttl", "8"]

    def test_refresh_after_expiry_leads_to_login(self):
        token = self.log_in_as(*DEMO_USER)
        self.start_client()
        wait_until(self.remaining, what="the remaining time")
        # the demo service reports the session as expired once its time is up
        wait_until(lambda: self.demo_call("/ssr-user/dueDateTime", token=token)["statusCode"] == 440,
                   timeout=30, step=0.5, what="the session to expire")
        self.click_refresh()
        self.find("登录信息已过期")
        self.screenshot("membership-expired-dialog")
        self.click("确定")
        self.absent("我的时长")
        self.find("Vorlune加速器")


if __name__ == "__main__":
    unittest.main(verbosity=2)
