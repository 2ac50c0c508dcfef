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
        command = [METERLINK, "serve", *args, "-l", f"127.0.0.1:{port}"]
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
          coupling: p.querySelector('.coupling').textContent,
          title: p.querySelector('.title').textContent,
          source: p.querySelector('.source').textContent,
          stats: p.querySelector('.stats') ? p.querySelector('.stats').textContent : '',
          count: p.querySelector('.stats .count') ? p.querySelector('.stats .count').textContent
                                                  : '',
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
            reading = json.loads(body)[0]
            expected = reading["value"]
            _, took = self.browser.wait_for(
                f"Number(document.querySelector('section[data-library=\"tansy1\"] .value')"
                f".textContent) === Number(({expected}).toPrecision(7))", timeout=1.0)
            panel = self.panel("tansy1")
            # The ramp stays within 1 to 2 V: no prefix.
            self.assertEqual(panel["unit"], reading["unit"])
            self.assertEqual(panel["coupling"], reading["coupling"])
        # The meter as a user calls it: model and name, library, port, device.
        self.assertEqual(panel["title"], "Metex M-3850 · tansy1")
        self.assertEqual(panel["source"], "tansy1 on COM1 · " + metex.device)
        self.assertRegex(panel["stats"], r"min \S+.*max \S+.*mean \S+")
        # A mean to the last digit of the readings, with the prefix it needs.
        for values, unit, shown in [
                ([1.494, 1.495, 1.493, 1.494], "V", "1.494 V"),
                ([1.4941, 1.494], "V", "1.4941 V"),
                ([0.999, 1.001, 0.9995], "V", "999.8 mV"),
                ([47.5e-6, 47.6e-6], "A", "47.6 µA"),
                ([1.2e6, 1.3e6], "Ω", "1.3 MΩ"),
                ([21.5, 21.6, 21.8], "°C", "21.6 °C"),
                ([0, 0], "V", "0 V")]:
            self.assertEqual(self.browser.eval(
                f"(() => {{ const v = {json.dumps(values)}; let p = null;"
                f" for (const x of v) p = finerPlace(p, x);"
                f" return withUnitTo(v.reduce((a, b) => a + b) / v.length, p, {json.dumps(unit)});"
                f" }})()"), shown)

        # Reset: the statistics start again from the next reading.
        after = self.browser.eval(
            "(() => { const p = document.querySelector('section[data-library=\"tansy1\"]');"
            " p.querySelector('button.reset').click();"
            " return p.querySelector('.stats').textContent; })()")
        self.assertIn("no values since reset", after)
        self.browser.wait_for(f"({PANEL.format('tansy1')}).count === '1 value'", timeout=5)

        # The chart grows with the readings.
        before = self.panel("tansy1")["points"]
        self.browser.wait_for(
            f"({PANEL.format('tansy1')}).points >= {before + 2}", timeout=6)
        self.browser.wait_for(f"({PANEL.format('sorel1')}).value === '12.34'", timeout=5)
        # The span: at most the last minute, and the whole run while it is
        # younger.
        self.browser.eval("const s = document.getElementById('span'); s.value = '1';"
                          "s.dispatchEvent(new Event('change'))")
        span = self.browser.eval(
            "(() => { const c = Chart.getChart(document.querySelector('canvas'));"
            " return [c.scales.x.min, c.scales.x.max, lastRowAt]; })()")
        self.assertEqual(span[0], 0)
        self.assertAlmostEqual(span[1], max(span[2], 1), places=6)
        self.assertLess(span[1], 60)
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


# Every chart of a meter's panel as Chart.js holds it: its quantity, axes,
# tick labels, title and each line's points (null: a break).
CHARTS = """(() => {{
  const p = document.querySelector('section.meter[data-library="{0}"]');
  if (!p) return null;
  return {{empty: p.querySelector('.empty').textContent,
          value: p.querySelector('.value').textContent,
          charts: [...p.querySelectorAll('.chart')].map((box) => {{
    const c = Chart.getChart(box.querySelector('canvas'));
    return {{quantity: box.dataset.quantity, compact: box.classList.contains('compact'),
            ymin: c.scales.y.min, ymax: c.scales.y.max, xmin: c.scales.x.min,
            xmax: c.scales.x.max, title: c.options.scales.y.title.text,
            yticks: c.scales.y.ticks.map((t) => t.label),
            xticks: c.scales.x.ticks.map((t) => t.label),
            legend: c.data.datasets.map((d) => d.label),
            dashes: c.data.datasets.map((d) => d.borderDash.length),
            lines: c.data.datasets.map((d) => d.data.map((q) => [q.x, q.y]))}};
  }})}};
}})()"""

AXIS_CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host",
                          "axis_cases.txt")


def runs(points):
    """The unbroken stretches of a line: lists of (x, y), split at nulls."""
    out, run = [], []
    for x, y in points:
        if y is None:
            if run:
                out.append(run)
            run = []
        else:
            run.append((x, y))
    if run:
        out.append(run)
    return out


class Charts(unittest.TestCase):
    """The charts read back from Chart.js against simulators: a flat 4.7 nF,
    47 kilohms, a ramp, the dial turned every 2 s, a silent meter."""

    def setUp(self):
        self.sims = []
        self.serve = None
        self.browser = Browser(CHROMIUM, width=1366, height=768)

    def tearDown(self):
        self.browser.close()
        if self.serve:
            self.serve.kill()
        for s in self.sims:
            s.end()

    def test_axes_breaks_and_time(self):
        cases = {"tansy1": ("m3850", "nanofarads"), "vireo1": ("tes2730", "kilohms"),
                 "sorel1": ("my77", "ramp"), "tansy2": ("m3850", "dial"),
                 "sorel2": ("my77", "silent")}
        args = []
        for library, (meter, scenario) in cases.items():
            sim = Simulator(meter, scenario)
            self.sims.append(sim)
            args.append(f"{library}={sim.device}")
        self.serve = Serve(args + ["--interval", "0.5"])
        self.browser.open(self.serve.url)
        self.browser.wait_for("document.getElementById('connection').textContent === 'live'")
        # The page may be live before the meters' channels are found: the
        # run's time counts from its first row.
        self.browser.wait_for("lastRowAt > 0", timeout=30)
        # Long enough for the dial to come round three times.
        time.sleep(31)
        charts = {library: self.browser.eval(CHARTS.format(library)) for library in cases}
        self.browser.screenshot(os.path.join(OUT, "serve-charts.png"))

        # The axes: the plot's, and within a few of the reading's digits.
        expected = {}
        with open(AXIS_CASES, encoding="utf-8") as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    reading, _, _, labels = line.split("|")
                    expected[tuple(reading.split())] = labels.split()
        nf = charts["tansy1"]["charts"]
        self.assertEqual([c["quantity"] for c in nf], ["F"])
        self.assertLess(nf[0]["ymin"], 4.7e-9)
        self.assertGreater(nf[0]["ymax"], 4.7e-9)
        self.assertLess(nf[0]["ymax"] - nf[0]["ymin"], 1e-9)
        self.assertEqual(nf[0]["yticks"], expected[("4.7e-9", "4.7e-9", "F")])
        self.assertEqual(nf[0]["title"], "Capacitance, nF")
        self.assertEqual(nf[0]["legend"], ["tansy1 · F"])
        ohms = charts["vireo1"]["charts"]
        self.assertEqual(ohms[0]["yticks"], expected[("47000", "47000", "Ω")])
        self.assertEqual(ohms[0]["title"], "Resistance, kΩ")

        # The ramp: one line, its axis round and holding every point.
        ramp = charts["sorel1"]["charts"][0]
        self.assertEqual(ramp["quantity"], "V DC")
        values = [y for _, y in ramp["lines"][0] if y is not None]
        self.assertEqual(len(runs(ramp["lines"][0])), 1)
        self.assertLessEqual(ramp["ymin"], min(values))
        self.assertGreaterEqual(ramp["ymax"], max(values))
        self.assertEqual(ramp["title"], "Voltage DC, V")
        steps = {round(float(b) - float(a), 9) for a, b in zip(ramp["yticks"], ramp["yticks"][1:])}
        self.assertEqual(len(steps), 1, ramp["yticks"])

        # The dial: a chart per quantity, the current one first and full
        # size; each line broken wherever the dial was elsewhere.
        dial = charts["tansy2"]["charts"]
        self.assertEqual(sorted(c["quantity"] for c in dial), ["A DC", "F", "V AC", "V DC", "Ω"])
        self.assertEqual([c["compact"] for c in dial], [False, True, True, True, True])
        for chart in dial:
            with self.subTest(chart["quantity"]):
                pieces = runs(chart["lines"][0])
                self.assertGreaterEqual(len(pieces), 2, chart["lines"])
                for piece in pieces:
                    self.assertLess(piece[-1][0] - piece[0][0], 2.6, piece)

        # Silence: no chart, a note.
        silent = charts["sorel2"]
        self.assertEqual(silent["charts"], [])
        self.assertIn("No reading has had a value", silent["empty"])

        # The time axis spans the run, 30 s old, in round local times.
        x = nf[0]
        first = min(p[0] for p in x["lines"][0])
        self.assertEqual(x["xmin"], 0)
        self.assertGreater(x["xmax"], 30)
        self.assertLess(first - x["xmin"], (x["xmax"] - x["xmin"]) / 2)
        self.assertTrue(all(re.fullmatch(r"\d\d:\d\d:\d[05]", t) for t in x["xticks"]),
                        x["xticks"])
        # Three meters side by side fit a laptop's screen, one with five
        # quantities too.
        box = "document.querySelector('section.meter[data-library=\"{}\"]').getBoundingClientRect()"
        self.assertLessEqual(self.browser.eval(box.format("sorel1") + ".bottom"), 768)
        self.assertGreater(self.browser.eval(box.format("sorel1") + ".left"), 800)
        self.assertLessEqual(self.browser.eval(box.format("tansy2") + ".height"), 768 - 60)

    def test_the_page_fits_axes_as_the_plot_does(self):
        """Every case of the plot's axes, computed by the page from the rules
        the server sends."""
        sim = Simulator("m3850", "volts")
        self.sims.append(sim)
        self.serve = Serve([f"tansy1={sim.device}"])
        self.browser.open(self.serve.url)
        self.browser.wait_for("document.getElementById('connection').textContent === 'live'")
        with open(AXIS_CASES, encoding="utf-8") as f:
            lines = [line for line in f if line.strip() and not line.startswith("#")]
        for line in lines:
            with self.subTest(line.strip()):
                reading, ends, prefix, labels = line.split("|")
                least, greatest, unit = reading.split()
                low, high = (float(v) for v in ends.split())
                axis = self.browser.eval(
                    f"(() => {{ const a = fitValues({least}, {greatest}, {json.dumps(unit)});"
                    " return [a.low, a.high, a.prefix, a.ticks.map((t) => tickLabel(a, t))];"
                    " })()")
                self.assertAlmostEqual(axis[0], low, delta=abs(low) * 1e-12)
                self.assertAlmostEqual(axis[1], high, delta=abs(high) * 1e-12)
                self.assertEqual(axis[2] or "-", prefix.strip())
                self.assertEqual(axis[3], labels.split())


def raw_request(port, data, pause_after=None, pause=0.0, timeout=15):
    """Sends bytes as they are; returns the status line's code (0 when the
    server closed without one) and the seconds until the answer."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            if pause_after is not None:
                s.sendall(data[:pause_after])
                time.sleep(pause)
                data = data[pause_after:]
            s.sendall(data)
        except OSError:
            pass  # the server may answer and close before all is sent
        answer = b""
        try:
            while b"\r\n" not in answer:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    line = answer.split(b"\r\n", 1)[0]
    code = int(line.split()[1]) if line.startswith(b"HTTP/1.1 ") else 0
    return code, time.monotonic() - start


HEADERS = b"Host: 127.0.0.1\r\n"
# Each case, and the status it gets (0: closed without one).
HOSTILE = [
    ("long request line", b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n" + HEADERS + b"\r\n", 414),
    ("unknown method", b"BREW / HTTP/1.1\r\n" + HEADERS + b"\r\n", 400),
    ("POST", b"POST /api/readings HTTP/1.1\r\n" + HEADERS + b"Content-Length: 0\r\n\r\n", 405),
    ("PUT", b"PUT / HTTP/1.1\r\n" + HEADERS + b"Content-Length: 0\r\n\r\n", 405),
    ("DELETE", b"DELETE /api/log.csv HTTP/1.1\r\n" + HEADERS + b"\r\n", 405),
    ("OPTIONS", b"OPTIONS * HTTP/1.1\r\n" + HEADERS + b"\r\n", 405),
    ("path traversal", b"GET /../../etc/passwd HTTP/1.1\r\n" + HEADERS + b"\r\n", 404),
    ("encoded traversal", b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + HEADERS + b"\r\n", 404),
    ("traversal past a file", b"GET /chart.js/../../../../etc/passwd HTTP/1.1\r\n" + HEADERS
     + b"\r\n", 404),
    ("absolute path", b"GET //etc/passwd HTTP/1.1\r\n" + HEADERS + b"\r\n", 404),
    ("the chart library's folder", b"GET /chart.esm.js HTTP/1.1\r\n" + HEADERS + b"\r\n", 404),
    ("a page file by its name", b"GET /index.html HTTP/1.1\r\n" + HEADERS + b"\r\n", 404),
    ("huge header", b"GET / HTTP/1.1\r\n" + HEADERS + b"X-A: " + b"a" * 100000 + b"\r\n\r\n",
     431),
    ("a header line over 8 KB", b"GET / HTTP/1.1\r\n" + HEADERS + b"X-A: " + b"a" * 9000
     + b"\r\n\r\n", 431),
    ("no Host", b"GET / HTTP/1.1\r\n\r\n", 400),
    ("two Hosts", b"GET / HTTP/1.1\r\n" + HEADERS + HEADERS + b"\r\n", 400),
    ("many headers", b"GET / HTTP/1.1\r\n" + HEADERS
     + b"".join(b"X-%d: y\r\n" % i for i in range(1000)) + b"\r\n", 431),
    ("not HTTP", b"\x00\xff\xfe\x16\x03\x01 binary\r\n\r\n", 400),
    ("no version", b"GET /\r\n\r\n", 400),
    ("unknown version", b"GET / HTTP/9.9\r\n" + HEADERS + b"\r\n", 400),
    ("a body", b"GET / HTTP/1.1\r\n" + HEADERS + b"Content-Length: 100000\r\n\r\n"
     + b"a" * 100000, 413),
    ("a chunked body", b"GET / HTTP/1.1\r\n" + HEADERS + b"Transfer-Encoding: chunked\r\n\r\n"
     b"zz\r\n", 413),
]


class Hostile(unittest.TestCase):
    """Malformed and hostile requests get error statuses; the readings go on
    meanwhile, a row each tick."""

    def test_requests(self):
        csv = os.path.join(tempfile.mkdtemp(dir=OUT), "run.csv")
        serve = Serve(["tansy1", "--simulate", "--interval", "0.2"], csv=csv)
        try:
            serve.wait_for_rows(2)
            for name, data, expected in HOSTILE:
                with self.subTest(name):
                    code, _ = raw_request(serve.port, data)
                    self.assertEqual(code, expected)
                    self.assertEqual(serve.get("/api/readings")[0], 200)
            # Headers that stop coming, and a request line that stops coming:
            # 408 once their deadline is past.
            code, took = raw_request(serve.port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: b\r\n")
            self.assertEqual(code, 408)
            code, took = raw_request(serve.port, b"GET / HTTP/1.1", timeout=20)
            self.assertEqual(code, 408)
            self.assertLess(took, 8)
            # Many connections that send nothing, and then a request.
            idle = [socket.create_connection(("127.0.0.1", serve.port)) for _ in range(300)]
            time.sleep(1)
            for s in idle:
                s.close()
            self.assertEqual(serve.get("/api/readings", timeout=20)[0], 200)
            # Only its own files: each of these and nothing else.
            for path, status in [("/", 200), ("/app.js", 200), ("/style.css", 200),
                                 ("/chart.js", 200), ("/metrics", 200), ("/api/log.csv", 200),
                                 ("/api/readings", 200), ("/api", 404), ("/etc/passwd", 404),
                                 ("/api/readings/x", 404), ("/page/app.js", 404),
                                 ("/appXjs", 404)]:
                with self.subTest(path):
                    self.assertEqual(serve.get(path)[0], status)
            code, err = serve.stop()
            self.assertEqual(code, 0, err)
        finally:
            serve.kill()
        # The readings went on: no gap in the rows beyond a tick's slack.
        with open(csv) as f:
            seconds = [float(line.split(",")[1]) for line in f.read().splitlines()[1:]]
        self.assertGreater(len(seconds), 20)
        gaps = [b - a for a, b in zip(seconds, seconds[1:])]
        self.assertLess(max(gaps), 0.5, "the readings waited")


def exchange(port, data, until=None, timeout=5):
    """Sends bytes as they are; returns what comes back until the server
    closes, `until` is in it, or the timeout."""
    answer = b""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline and not (until and until in answer):
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    return answer


def head_of(answer):
    """The status code and the headers (names in lower case) of an answer."""
    head = answer.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    headers = {}
    for line in head[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(head[0].split()[1]), headers


def get(port, path, headers=(), timeout=10):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", path, headers=dict(headers))
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


class Protocol(unittest.TestCase):
    """What HTTP clients may rely on: the names the server answers to,
    byte ranges, requests sent together, streams to HTTP/1.0 clients."""

    @classmethod
    def setUpClass(cls):
        cls.serve = Serve(["tansy1", "--simulate", "--interval", "0.1", "--allow-host",
                           "Meters.Lab."])
        cls.serve.wait_for_rows(3)

    @classmethod
    def tearDownClass(cls):
        cls.serve.kill()

    def test_only_the_servers_own_names(self):
        port = self.serve.port
        # A page of another site whose name points here (DNS rebinding) is
        # refused; the names of this server, and one added, are answered.
        for host, status in [(f"attacker.example:{port}", 421), ("attacker.example", 421),
                             (f"127.0.0.1:{port}", 200), (f"localhost:{port}", 200),
                             ("LOCALHOST", 200), (f"[::1]:{port}", 200),
                             (f"meters.lab:{port}", 200), ("127.0.0.2", 421)]:
            with self.subTest(host):
                code, _, body = get(port, "/api/readings", [("Host", host)])
                self.assertEqual(code, status, body)
                if status == 421:
                    self.assertIn(b"--allow-host", body)
                    self.assertNotIn(b"tansy1", body)
        self.assertEqual(get(port, "/api/log.csv", [("Host", "evil.example")])[0], 421)

    def test_ranges(self):
        port = self.serve.port
        # The rows so far stop growing only with the run: read a length, then
        # ask for ranges against the length the answer gives.
        cases = [
            ("bytes=99999999-", 416), ("bytes=-0", 416), ("bytes=0-99999999", 206),
            ("bytes=0-9", 206), ("bytes=-5", 206), ("bytes=5-", 206),
            ("bytes=-99999999999999999999999", 206), ("bytes=18446744073709551615-", 416),
            (",".join(f"{i}-{i}" for i in range(500)).join(["bytes=", ""]), 200),
            ("bytes=0-1,4-5", 200), ("bytes=9-3", 200), ("lines=1-2", 200), ("bytes=x-1", 200),
        ]
        for header, status in cases:
            with self.subTest(header[:40]):
                code, headers, body = get(port, "/api/log.csv", [("Range", header)])
                self.assertEqual(code, status)
                if status == 416:
                    self.assertRegex(headers["Content-Range"], r"^bytes \*/\d+$")
                    continue
                self.assertEqual(int(headers["Content-Length"]), len(body))
                if status == 206:
                    first, last, length = map(int, re.match(
                        r"^bytes (\d+)-(\d+)/(\d+)$", headers["Content-Range"]).groups())
                    self.assertLessEqual(last, length - 1)
                    self.assertEqual(len(body), last - first + 1)
                else:
                    self.assertNotIn("Content-Range", headers)
                    self.assertTrue(body.startswith(b"time,"))

    def test_pipelined_requests_each_get_their_answer_in_order(self):
        request = b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n"
        data = b"".join(request % path for path in
                        [b"/api/readings", b"/metrics", b"/nothing", b"/style.css"])
        data += b"HEAD / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
        answer = exchange(self.serve.port, data)
        statuses = [int(code) for code in re.findall(rb"(?:^|\n)HTTP/1\.1 (\d{3}) ", answer)]
        self.assertEqual(statuses, [200, 200, 404, 200, 200])
        # A body is never read as the next request: the connection ends.
        answer = exchange(self.serve.port, b"POST / HTTP/1.1\r\nHost: localhost\r\n"
                          b"Content-Length: 18\r\n\r\nGET / HTTP/1.1\r\n\r\n")
        self.assertEqual(re.findall(rb"(?:^|\n)HTTP/1\.1 (\d{3}) ", answer), [b"405"])

    def test_a_stream_to_an_http10_client_is_not_chunked(self):
        answer = exchange(self.serve.port, b"GET /api/stream HTTP/1.0\r\n\r\n",
                          until=b"event: row\n", timeout=5)
        code, headers = head_of(answer)
        self.assertEqual(code, 200)
        self.assertNotIn("transfer-encoding", headers)
        self.assertEqual(headers.get("connection"), "close")
        body = answer.split(b"\r\n\r\n", 1)[1]
        self.assertIn(b"event: hello\ndata: {", body)
        self.assertIn(b"event: row\n", body)
        # HTTP/1.1 clients get chunks.
        answer = exchange(self.serve.port, b"GET /api/stream HTTP/1.1\r\nHost: localhost\r\n\r\n",
                          until=b"event: row\n", timeout=5)
        self.assertEqual(head_of(answer)[1].get("transfer-encoding"), "chunked")


class Crowd(unittest.TestCase):
    """Clients that connect and hold on: slowly, silently, in numbers past
    the descriptors. The server goes on answering; a stop is at once."""

    def test_slow_and_silent_clients_hold_nothing_up(self):
        serve = Serve(["tansy1", "--simulate", "--interval", "0.2"])
        held = []
        try:
            serve.wait_for_rows(2)
            # Headers a line at a time, more connections than are allowed.
            for _ in range(200):
                s = socket.create_connection(("127.0.0.1", serve.port))
                s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n")
                held.append(s)
            started = time.monotonic()
            self.assertEqual(get(serve.port, "/api/readings", timeout=5)[0], 200)
            self.assertLess(time.monotonic() - started, 1.5)
            # 600 that send nothing at all.
            held += [socket.create_connection(("127.0.0.1", serve.port)) for _ in range(600)]
            started = time.monotonic()
            self.assertEqual(get(serve.port, "/api/readings", timeout=5)[0], 200)
            self.assertLess(time.monotonic() - started, 1.5)
            # A slow one gets 408 at its deadline, whatever it still sends.
            slow = socket.create_connection(("127.0.0.1", serve.port), timeout=10)
            started = time.monotonic()
            answer = b""
            for line in [b"GET / HTTP/1.1\r\n", b"Host: localhost\r\n"] + [b"X-A: b\r\n"] * 6:
                try:
                    slow.sendall(line)
                except OSError:
                    break
                time.sleep(1)
            answer = slow.recv(100)
            self.assertTrue(answer.startswith(b"HTTP/1.1 408 "), answer)
            self.assertLess(time.monotonic() - started, 9)
            slow.close()
            # A stop with all of them open ends within a second.
            stream = socket.create_connection(("127.0.0.1", serve.port))
            stream.sendall(b"GET /api/stream HTTP/1.1\r\nHost: localhost\r\n\r\n")
            self.assertIn(b"200", stream.recv(100))
            held.append(stream)
            started = time.monotonic()
            code, err = serve.stop()
            self.assertLess(time.monotonic() - started, 1.0)
            self.assertEqual(code, 0, err)
        finally:
            for s in held:
                s.close()
            serve.kill()

    def test_a_crowd_past_the_descriptors_leaves_the_meter_its_port(self):
        # Few descriptors, as for a user with a low limit: the connections
        # are capped below it, so that the library that opens its port at
        # each reading (the TES2730's) still can. The hard limit is lowered
        # too: the command raises its soft limit to the hard one.
        import resource

        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (150, 150))

        command = [METERLINK, "serve", "vireo1", "--simulate", "--interval", "0.1",
                   "--listen", "127.0.0.1:0"]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, preexec_fn=low_limit)
        held = []
        try:
            port = int(process.stdout.readline().strip().rstrip("/").rsplit(":", 1)[1])
            for _ in range(300):
                try:
                    held.append(socket.create_connection(("127.0.0.1", port), timeout=2))
                except OSError:
                    break
            time.sleep(1.5)
            status, _, body = get(port, "/api/log.csv", timeout=5)
            self.assertEqual(status, 200)
            rows = body.decode().splitlines()[1:]
            self.assertGreater(len(rows), 10)
            self.assertTrue(all(row.endswith(",ok") for row in rows), rows[-5:])
        finally:
            for s in held:
                s.close()
            process.send_signal(signal.SIGTERM)
            _, err = process.communicate(timeout=10)
        self.assertEqual(process.returncode, 0, err)
        self.assertNotIn("open files", err)
        self.assertNotIn("in use", err)

    def test_a_full_temporary_folder_is_said_and_the_log_says_it_is_incomplete(self):
        # A file size limit stands for the full folder: the copy that
        # /api/log.csv serves stops, the readings go on.
        import resource

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

        command = [METERLINK, "serve", "tansy1", "--simulate", "--interval", "0.05",
                   "--listen", "127.0.0.1:0"]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, preexec_fn=small_files)
        try:
            port = int(process.stdout.readline().strip().rstrip("/").rsplit(":", 1)[1])
            deadline = time.monotonic() + 20
            while True:
                status, _, body = get(port, "/api/log.csv")
                if status != 200:
                    break
                self.assertLess(time.monotonic(), deadline, "the copy never filled")
                time.sleep(0.1)
            self.assertEqual(status, 507)
            self.assertIn(b"stopped at ", body)
            self.assertIn(b"File too large", body)
            self.assertEqual(get(port, "/api/readings")[0], 200)
        finally:
            process.send_signal(signal.SIGTERM)
            _, err = process.communicate(timeout=10)
        self.assertEqual(process.returncode, 0, err)
        told = [line for line in err.splitlines() if "/api/log.csv" in line]
        self.assertEqual(len(told), 1, err)
        self.assertIn("--csv FILE keeps every row", told[0])


# The Prometheus text exposition format, line by line.
NAME = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
LABEL = r'[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*"'
FLOAT = r"(?:[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|[+-]?Inf|NaN)"
SAMPLE = re.compile(rf"^({NAME})(?:\{{((?:{LABEL})(?:,{LABEL})*)?,?\}})? ({FLOAT})(?: -?\d+)?$")
HELP = re.compile(rf"^# HELP ({NAME}) (?:[^\\\n]|\\[\\n])*$")
TYPE = re.compile(rf"^# TYPE ({NAME}) (counter|gauge|histogram|summary|untyped)$")


def parse_metrics(text):
    """The samples as {(name, labels): value}; raises AssertionError at the
    first line that is not of the format."""
    assert text.endswith("\n"), "the text ends with a line feed"
    samples = {}
    types = {}
    seen = []
    for number, line in enumerate(text[:-1].split("\n"), 1):
        if m := TYPE.match(line):
            assert m.group(1) not in types, f"line {number}: a second TYPE"
            types[m.group(1)] = m.group(2)
            continue
        if HELP.match(line) or (line.startswith("#") and not line.startswith("# HELP")
                                and not line.startswith("# TYPE")):
            continue
        m = SAMPLE.match(line)
        assert m, f"line {number} is not a sample: {line!r}"
        name = m.group(1)
        family = name
        assert family in types, f"line {number}: {name} has no TYPE before it"
        if seen and seen[-1] != family:
            assert family not in seen, f"line {number}: {family} is not all together"
        seen.append(family)
        if types[family] == "counter":
            assert name.endswith("_total"), f"line {number}: a counter's name ends in _total"
        labels = tuple(re.findall(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"', m.group(2) or ""))
        samples[(name, labels)] = float(m.group(3))
    return samples


class Metrics(unittest.TestCase):
    def check(self, args, cards):
        csv = os.path.join(tempfile.mkdtemp(dir=OUT), "run.csv")
        serve = Serve(["tansy1", "vireo2", "--simulate=ramp", "--interval", "0.3", *args],
                      csv=csv)
        try:
            serve.wait_for_rows(3)
            for _ in range(3):
                status, text = serve.get("/metrics")
                self.assertEqual(status, 200)
                samples = parse_metrics(text)
                with open(csv) as f:
                    lines = f.read().splitlines()
                header = lines[0].split(",")

                def of(name, library, **labels):
                    return [v for k, v in samples.items() if k[0] == name
                            and ("library", library) in k[1]
                            and all((key, value) in k[1] for key, value in labels.items())]
                for library in ("tansy1", "vireo2"):
                    count = of("meterlink_readings_total", library)
                    self.assertEqual(len(count), 1)
                    # That many readings: the row of the last is in the CSV.
                    row = lines[int(count[0])].split(",")
                    column = header.index(f"{library} value")
                    self.assertEqual(row[column + 3], "ok")
                    self.assertEqual(of("meterlink_value", library, unit=row[column + 1],
                                        coupling=row[column + 2]), [float(row[column])])
                    self.assertEqual(of("meterlink_status", library, status="ok"), [1.0])
                    self.assertEqual(sum(of("meterlink_status", library)), 1.0)
                    channel = of("meterlink_channel_value", library, channel="EAD0")
                    if cards:
                        column = header.index(f"{library} EAD0")
                        self.assertEqual(channel, [float(row[column])])
                    else:
                        self.assertEqual(channel, [])
                time.sleep(0.4)
        finally:
            serve.kill()

    def test_measurements_equal_the_csv(self):
        self.check([], cards=False)

    def test_card_channels_too_when_asked_for(self):
        self.check(["--channel", "EAD0"], cards=True)

    def test_grammar_catches_faults(self):
        for bad in ['meterlink_value{library="a} 1\n', "meterlink_value 1\n",
                    "# TYPE x counter\nx 1\n", '# TYPE x gauge\nx{a="b"} one\n',
                    "# TYPE x gauge\nx 1"]:
            with self.subTest(bad):
                with self.assertRaises(AssertionError):
                    parse_metrics(bad)


class Stop(unittest.TestCase):
    """SIGINT and SIGTERM end serve as they end log: the CSV whole, exit 0,
    with browsers' streams open."""

    def test_signals(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal.Signals(sig).name):
                csv = os.path.join(tempfile.mkdtemp(dir=OUT), "run.csv")
                serve = Serve(["sorel1", "--simulate", "--interval", "0.2"], csv=csv)
                try:
                    serve.wait_for_rows(3)
                    stream = socket.create_connection(("127.0.0.1", serve.port))
                    stream.sendall(b"GET /api/stream HTTP/1.1\r\nHost: localhost\r\n\r\n")
                    self.assertIn(b"200", stream.recv(100))
                    started = time.monotonic()
                    code, err = serve.stop(sig)
                    self.assertLess(time.monotonic() - started, 8)
                    stream.close()
                finally:
                    serve.kill()
                self.assertEqual(code, 0, err)
                with open(csv) as f:
                    text = f.read()
                self.assertTrue(text.endswith("\n"))
                lines = text.splitlines()
                self.assertGreater(len(lines), 3)
                # time, seconds and the measurement: value, unit, coupling, status
                self.assertTrue(all(len(line.split(",")) == 6 for line in lines))

    def test_port_in_use(self):
        # Also by a socket that offers to share its port, as a second serve
        # would: two servers on one port would split the browsers.
        for share in (False, True):
            with self.subTest(share=share), socket.socket() as holder:
                if share:
                    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
                holder.bind(("127.0.0.1", 0))
                holder.listen()
                port = holder.getsockname()[1]
                result = subprocess.run([METERLINK, "serve", "tansy1", "--simulate", "--listen",
                                         f"127.0.0.1:{port}"], capture_output=True, text=True,
                                        timeout=20)
                self.assertEqual(result.returncode, 9)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.strip(),
                                 f"meterlink: cannot listen on 127.0.0.1:{port}: the port is in "
                                 "use by another program; --listen ADDRESS:PORT picks another")

    def test_listen_names(self):
        # A name that does not resolve is said to be one; an address for
        # every network prints one a browser here opens.
        result = subprocess.run([METERLINK, "serve", "tansy1", "--simulate", "--listen",
                                 "nosuchhost.invalid:8080"], capture_output=True, text=True,
                                timeout=30)
        self.assertEqual(result.returncode, 9)
        self.assertEqual(result.stderr, "meterlink: cannot listen on nosuchhost.invalid:8080: the "
                                        "name nosuchhost.invalid does not resolve to an address of "
                                        "this machine\n")
        port = free_port()
        for listen in (f"0:{port}", f"0.0.0.0:{port}"):
            with self.subTest(listen):
                process = subprocess.Popen([METERLINK, "serve", "tansy1", "--simulate",
                                            "--listen", listen], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True)
                try:
                    self.assertEqual(process.stdout.readline(), f"http://127.0.0.1:{port}/\n")
                    # On every address, the machine's own name is answered too.
                    status, _, _ = get(port, "/metrics", [("Host", socket.gethostname())])
                    self.assertEqual(status, 200)
                    self.assertEqual(get(port, "/metrics", [("Host", "evil.example")])[0], 421)
                finally:
                    process.send_signal(signal.SIGTERM)
                    process.communicate(timeout=10)

    def test_bad_listen(self):
        for text in ["8080", "localhost", ":8080", "127.0.0.1:", "127.0.0.1:65536",
                     "127.0.0.1:http", "::1:8080"]:
            with self.subTest(text):
                result = subprocess.run([METERLINK, "serve", "tansy1", "--simulate", "--listen",
                                         text], capture_output=True, text=True, timeout=20)
                self.assertEqual(result.returncode, 2)
                self.assertIn("--listen", result.stderr)


if __name__ == "__main__":
    unittest.main()
