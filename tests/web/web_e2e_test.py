"""meterlink serve end to end: the built command against simulators, read
as a browser and as clients see it.

    web_e2e_test.py MODULE.CLASS  (unittest names; the environment gives
    METERLINK, CHROMIUM and WEB_TEST_DIR)"""

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser  # noqa: E402

METERLINK = os.environ.get("METERLINK", "meterlink")
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
OUT = os.environ.get("WEB_TEST_DIR", tempfile.gettempdir())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Simulator:
    """`meterlink sim` in a process of its own, so that a test can stop it
    (a meter gone silent) or end it (a device that goes away)."""

    def __init__(self, meter, scenario):
        self.process = subprocess.Popen([METERLINK, "sim", meter, scenario],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        self.device = self.process.stdout.readline().strip()
        assert self.device.startswith("/dev/"), self.device

    def pause(self):
        self.process.send_signal(signal.SIGSTOP)

    def end(self):
        self.process.send_signal(signal.SIGCONT)
        self.process.kill()
        self.process.communicate()


class Serve:
    def __init__(self, args, port=0, csv=None):
        command = [METERLINK, "serve", *args, "--listen", f"127.0.0.1:{port}"]
        if csv:
            command += ["--csv", csv]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        assert self.url.startswith("http://127.0.0.1:"), self.url
        self.port = int(self.url.rstrip("/").rsplit(":", 1)[1])

    def get(self, path, timeout=10):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            return response.status, response.read().decode("utf-8")
        finally:
            connection.close()

    def wait_for_rows(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status, body = self.get("/api/log.csv")
            rows = body.splitlines()[1:] if status == 200 else []
            if len(rows) >= count:
                return rows
            time.sleep(0.1)
        raise AssertionError(f"fewer than {count} rows in {timeout} s")

    def stop(self, sig=signal.SIGTERM, timeout=20):
        self.process.send_signal(sig)
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, err

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


# What a panel shows, read from the page as a user sees it.
PANEL = """(() => {{
  const p = document.querySelector('section.meter[data-library="{0}"]');
  if (!p) return null;
  const chart = p.querySelector('canvas') && Chart.getChart(p.querySelector('canvas'));
  return {{value: p.querySelector('.value').textContent,
          unit: p.querySelector('.unit').textContent,
          title: p.querySelector('.title').textContent,
          source: p.querySelector('.source').textContent,
          stats: p.querySelector('.stats') ? p.querySelector('.stats').textContent : '',
          points: chart ? chart.data.datasets[0].data.length : 0}};
}})()"""


class Browse(unittest.TestCase):
    def setUp(self):
        self.sims = []
        self.serves = []
        self.browser = Browser(CHROMIUM)

    def tearDown(self):
        self.browser.close()
        for s in self.serves:
            s.kill()
        for s in self.sims:
            s.end()

    def panel(self, library):
        return self.browser.eval(PANEL.format(library))

    def test_values_charts_silence_departure_and_restart(self):
        metex = Simulator("m3850", "ramp")
        my77 = Simulator("my77", "dc-volts")
        self.sims += [metex, my77]
        args = [f"tansy1={metex.device}", f"sorel1={my77.device}", "--interval", "1.5"]
        serve = Serve(args)
        self.serves.append(serve)
        self.browser.open(serve.url)
        self.browser.wait_for("document.getElementById('connection').textContent === 'live'")

        # Each new reading on the page within a second of its row.
        last = None
        for _ in range(3):
            deadline = time.monotonic() + 5
            while True:
                status, body = serve.get("/api/readings")
                if status == 200 and body != last:
                    break
                self.assertLess(time.monotonic(), deadline, "no new reading")
                time.sleep(0.02)
            last = body
            reading = json.loads(body)[0]["channels"][0]
            expected = reading["value"]
            _, took = self.browser.wait_for(
                f"Number(document.querySelector('section[data-library=\"tansy1\"] .value')"
                f".textContent) === Number(({expected}).toPrecision(7))", timeout=1.0)
            panel = self.panel("tansy1")
            self.assertEqual(panel["unit"], reading["name"])
        self.assertIn("tansy1 on " + metex.device, panel["source"])
        self.assertIn("M-3850", panel["title"])
        self.assertRegex(panel["stats"], r"min \S+.*max \S+.*mean \S+")

        # The chart grows with the readings.
        before = self.panel("tansy1")["points"]
        self.browser.wait_for(
            f"({PANEL.format('tansy1')}).points >= {before + 2}", timeout=6)
        self.browser.wait_for(f"({PANEL.format('sorel1')}).value === '12.34'", timeout=5)
        # The span: the charts show the last minute.
        self.browser.eval("const s = document.getElementById('span'); s.value = '1';"
                          "s.dispatchEvent(new Event('change'))")
        span = self.browser.eval(
            "(() => { const c = Chart.getChart(document.querySelector('canvas'));"
            " return c.scales.x.max - c.scales.x.min; })()")
        self.assertEqual(span, 60000)
        shot = os.path.join(OUT, "serve-two-meters.png")
        self.browser.screenshot(shot)
        self.assertGreater(os.path.getsize(shot), 10000)

        # A meter that goes silent: not available, never a number.
        my77.pause()
        self.browser.wait_for(f"({PANEL.format('sorel1')}).value === 'not available'",
                              timeout=15)
        self.assertEqual(self.panel("sorel1")["unit"], "")
        # A device that goes away.
        metex.end()
        self.sims.remove(metex)
        self.browser.wait_for(f"({PANEL.format('tansy1')}).value === 'no device'", timeout=15)

        # The server stops and comes back: the page says so, then goes on.
        code, _ = serve.stop()
        self.assertEqual(code, 0)
        self.browser.wait_for(
            "document.getElementById('connection').textContent.startsWith('connection lost')",
            timeout=5)
        again = Serve([f"sorel1={my77.device}", "--simulate", "--interval", "0.5"],
                      port=serve.port)
        self.serves.append(again)
        my77.process.send_signal(signal.SIGCONT)
        self.browser.wait_for("document.getElementById('connection').textContent === 'live'",
                              timeout=10)
        self.browser.wait_for(f"({PANEL.format('sorel1')}).value === '12.34'", timeout=10)
        self.assertIsNone(self.panel("tansy1"))


if __name__ == "__main__":
    unittest.main()
