"""UI figures of the real client, driven like the end-to-end tests (run inside
tests/e2e/run-in-desktop.sh): the longest UI stall during a connect and a disconnect through the
real core, and the time the line list page takes to show 10 000 lines. Appends one JSON line per
run to $BENCH_OUT. Not a test: it asserts nothing about the figures."""
import json
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../tests/e2e"))
from harness import DEMO_USER, ClientTestCase, port_open, wait_until  # noqa: E402

LINES = 10000


def record(**figures):
    with open(os.environ["BENCH_OUT"], "a") as f:
        f.write(json.dumps(figures) + "\n")


class ConnectStall(ClientTestCase):
    """Only the stalls between the press on "连接" and a second after the disconnect count, and
    nothing walks the accessibility tree meanwhile: each query of it runs on the client's UI
    thread, so polling it would measure the benchmark, not the client."""

    def wait_for_output(self, text, since):
        wait_until(lambda: text in self.client_output()[since:], timeout=15, what=text)

    def test_connect_and_disconnect(self):
        os.environ["VORLUNE_STALL_PROBE"] = "1"
        self.log_in_as(*DEMO_USER)
        self.set_preference("defLineId", "13")
        client = self.start_client()
        button = self.find("连接")
        time.sleep(2)  # the panels' first answers are in, the start-up is over
        # Where to click, asked once before: the client answers an accessibility query on its UI
        # thread, so asking during the measure would add the benchmark's own work to it.
        power = self.centre(button)

        start = len(self.client_output())
        self.click_at(power)
        self.wait_for_output("Connected:", start)
        wait_until(lambda: port_open(10808), what="the core's listener")
        time.sleep(1)  # the connected look is drawn
        self.click_at(power)
        wait_until(lambda: not port_open(10808), what="the core to end")
        time.sleep(1.5)  # the power button's delay, then the disconnected look
        window = self.client_output()[start:]

        client.terminate()
        client.wait(15)
        stalls = [int(ms) for ms in re.findall(r"UI stall: (\d+) ms", window)]
        record(stall_ms=max(stalls, default=0), stalls=stalls)


class LongList(ClientTestCase):
    demo_args = ["--extra-lines", str(LINES - 9)]

    def test_line_list_page(self):
        self.log_in_as(*DEMO_USER)
        self.start_client()
        self.find("查看所有加速节点")
        time.sleep(1)
        start = time.monotonic()
        self.click("查看所有加速节点")
        self.find("选择", timeout=60)
        record(list_ms=round((time.monotonic() - start) * 1000))


if __name__ == "__main__":
    unittest.main(verbosity=0)
