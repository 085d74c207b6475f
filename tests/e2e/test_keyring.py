"""The session token in a keyring that is locked, as after a login that did not unlock it: the
client's read brings up gnome-keyring's own unlock prompt (gcr-prompter) on the screen."""
import subprocess
import unittest

from gi.repository import Gio, GLib

from harness import DEMO_USER, ClientTestCase, wait_until

KEYRING_PASSWORD = "vorlune-test"  # as run-in-desktop.sh made the keyring
SERVICE = "/org/freedesktop/secrets"
LOGIN = SERVICE + "/collection/login"


class LockedKeyring(ClientTestCase):
    def setUp(self):
        super().setUp()
        # one connection throughout: the keyring's transfer sessions belong to the connection
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def lock_keyring(self, session_stored=True):
        """The account's session stored (or nothing), then the login keyring locked."""
        self.token = self.log_in_as(*DEMO_USER) if session_stored else None
        self.secrets(SERVICE, "org.freedesktop.Secret.Service", "Lock", GLib.Variant("(ao)", ([LOGIN],)))
        self.addCleanup(self.unlock_keyring)  # a keyring left locked would prompt at the next store
        self.assertTrue(self.keyring_locked())

    def secrets(self, path, interface, method, args):
        return self.bus.call_sync("org.freedesktop.secrets", path, interface, method, args, None,
                                  Gio.DBusCallFlags.NONE, 10000, None).unpack()

    def keyring_locked(self):
        return self.secrets(LOGIN, "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", ("org.freedesktop.Secret.Collection", "Locked")))[0]

    def unlock_keyring(self):
        """Without a prompt, with the password as a login gives it (`gnome-keyring-daemon --unlock`
        unlocks only when it starts the daemon)."""
        _, session = self.secrets(SERVICE, "org.freedesktop.Secret.Service", "OpenSession",
                                  GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))))
        secret = (session, b"", KEYRING_PASSWORD.encode(), "text/plain")
        self.secrets(SERVICE, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                     "UnlockWithMasterPassword", GLib.Variant("(o(oayays))", (LOGIN, secret)))

    def demo_output(self):
        self.demo_log.flush()
        with open(self.demo_log.name) as f:
            return f.read()

    def focus_prompt(self):
        """The unlock prompt, once it is on the screen, focused to take the keys that follow."""
        def shown():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"],
                                 capture_output=True, text=True).stdout.split()
            return out[-1] if out else None
        prompt = wait_until(shown, what="the keyring's unlock prompt")
        subprocess.run(["xdotool", "windowfocus", "--sync", prompt], check=True)
        self.screenshot(f"keyring-prompt-{self._testMethodName}", "root")

    def test_unlocked_at_the_prompt(self):
        self.lock_keyring()
        self.start_client()
        self.focus_prompt()
        self.assertNotIn("GET ", self.demo_output())  # every request waits for the token meanwhile
        self.type_text(KEYRING_PASSWORD)
        self.press("Return")
        self.find(" 首页", role="push button")
        # the stored session's token went with the request: the service knows the account
        wait_until(lambda: "GET /ssr/ssr-user/dueDateTime -> 200" in self.demo_output(),
                   what="the account's remaining time")
        self.assertFalse(self.keyring_locked())
        self.assertEqual(self.stored_token(), self.token)

    def test_prompt_cancelled(self):
        self.lock_keyring()
        self.start_client()
        self.focus_prompt()
        self.assertNotIn("GET ", self.demo_output())  # every request waits for the token meanwhile
        self.press("Escape")
        # The read fails at once; the requests held for it go on without a token instead of
        # waiting for the read's bound of a minute.
        wait_until(lambda: "GET /ssr/ssr-user/dueDateTime -> 401" in self.demo_output(),
                   what="the requests without a token")
        self.find(" 首页", role="push button")  # as a start without a stored session shows it
        self.screenshot("keyring-cancelled")
        self.assertNotIn("No answer from the credential store", self.client_output())
        self.assertIn("Credential store unavailable (the keyring's prompt was dismissed)", self.client_output())
        # nothing was removed or written over: the token is there once the keyring is unlocked
        self.assertTrue(self.keyring_locked())
        self.unlock_keyring()
        self.assertEqual(self.stored_token(), self.token)

    def test_login_stored_behind_the_prompt(self):
        # Nothing stored: no prompt at the start, nor at the log-out that removes nothing.
        self.lock_keyring(session_stored=False)
        self.start_client()
        self.click("退出")
        self.find("确认退出登录账号吗？")
        self.click("确定")
        self.find("Vorlune加速器")
        self.assertTrue(self.keyring_locked())
        self.click("用户名")
        self.type_text(DEMO_USER[0])
        self.click_password_field(0)
        self.type_text(DEMO_USER[1])
        self.press("Return")
        # the new session goes into the keyring once its user unlocks it
        self.focus_prompt()
        self.type_text(KEYRING_PASSWORD)
        self.press("Return")
        self.find(" 首页", role="push button")
        wait_until(lambda: not self.keyring_locked(), what="the keyring to be unlocked")
        self.assertRegex(wait_until(self.stored_token, what="the token in the keyring"), r"^[0-9a-f]{32,}$")
        self.assertNotIn("Credential store unavailable", self.client_output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
