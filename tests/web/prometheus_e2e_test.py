"""serve's /metrics scraped by a real Prometheus started by the test, and
queried through its HTTP API.

    prometheus_e2e_test.py  (the environment gives METERLINK and
    WEB_TEST_DIR)"""

import csv
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from lab import Prometheus  # noqa: E402

METERLINK = os.environ.get("METERLINK", "meterlink")
OUT = os.environ.get("WEB_TEST_DIR", tempfile.gettempdir())


class PrometheusTest(unittest.TestCase):
    def test_prometheus_scrapes_serve_and_queries_give_the_csv_value(self):
        os.makedirs(OUT, exist_ok=True)
        directory = tempfile.mkdtemp(prefix="prometheus-", dir=OUT)
        out = os.path.join(directory, "run.csv")
        serve = subprocess.Popen([METERLINK, "serve", "tansy1", "--simulate=ac-volts", "-i",
                                  "0.5", "--listen", "127.0.0.1:0", "--csv", out],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        prometheus = None
        try:
            url = serve.stdout.readline().strip()
            if not url.startswith("http://127.0.0.1:"):
                serve.kill()
                _, err = serve.communicate(timeout=30)
                self.fail(f"serve printed {url!r}, ended with {serve.returncode}: {err}")
            target = urllib.parse.urlparse(url).netloc
            prometheus = Prometheus(os.path.join(directory, "prometheus"), target)
            end = time.monotonic() + 60
            series = []
            while time.monotonic() < end:
                targets = prometheus.api("targets")["activeTargets"]
                up = [t for t in targets if t["health"] == "up"]
                series = prometheus.api("query", query="meterlink_value")["result"]
                if up and series:
                    break
                time.sleep(0.5)
            self.assertTrue(up, targets)
            self.assertEqual(up[0]["scrapeUrl"], f"http://{target}/metrics")
            self.assertEqual(len(series), 1, series)
            labels = series[0]["metric"]
            self.assertEqual(labels["library"], "tansy1")
            self.assertEqual(labels["unit"], "V")
            self.assertEqual(labels["coupling"], "AC")
            self.assertEqual(labels["job"], "meterlink")
            value = float(series[0]["value"][1])
            status = prometheus.api("query", query='meterlink_status{status="ok"}')["result"]
            self.assertEqual(status[0]["value"][1], "1")
        finally:
            serve.send_signal(signal.SIGTERM)
            serve.communicate(timeout=30)
            if prometheus:
                prometheus.stop()
        with open(out, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        self.assertTrue(rows)
        self.assertIn(value, {float(r["value"]) for r in rows if r["value"]})
        self.assertEqual({r["unit"] for r in rows}, {"V"})


if __name__ == "__main__":
    unittest.main()
