"""meterlink --mqtt end to end: the built command against a real Mosquitto
broker started by the test, read back by a subscriber of our own.

    mqtt_e2e_test.py [unittest names]  (the environment gives METERLINK and
    MQTT_TEST_DIR)"""

import csv
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from lab import Broker, Subscriber, free_port  # noqa: E402

METERLINK = os.environ.get("METERLINK", "meterlink")
OUT = os.environ.get("MQTT_TEST_DIR", tempfile.gettempdir())


def fresh_dir(name):
    os.makedirs(OUT, exist_ok=True)
    return tempfile.mkdtemp(prefix=name + "-", dir=OUT)


def csv_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def states(subscriber, topic):
    return [json.loads(payload) for payload, _ in subscriber.on(topic)]


class MqttTest(unittest.TestCase):
    def setUp(self):
        self.dir = fresh_dir(self.id().split(".")[-1])
        self.broker = None
        self.subscribers = []

    def tearDown(self):
        for s in self.subscribers:
            s.close()
        if self.broker:
            self.broker.stop()

    def subscribe(self, topics, **kwargs):
        s = Subscriber(self.broker.port, topics, **kwargs)
        self.subscribers.append(s)
        return s

    def run_meterlink(self, args, env=None, timeout=60):
        return subprocess.run([METERLINK, *args], capture_output=True, text=True, timeout=timeout,
                              env={**os.environ, **(env or {})})

    def assert_rows_arrived(self, subscriber, topic, rows):
        """Every CSV row came, by its time, with its value and unit, in order
        (a row sent again after a loss may come twice)."""
        got = states(subscriber, topic)
        by_time = {}
        order = []
        for s in got:
            if s["time"] not in by_time:
                order.append(s["time"])
            by_time.setdefault(s["time"], s)
        missing = [r["time"] for r in rows if r["time"] not in by_time]
        self.assertEqual(missing, [], f"{len(missing)} of {len(rows)} rows never arrived")
        self.assertEqual(order, [r["time"] for r in rows])
        for r in rows:
            s = by_time[r["time"]]
            self.assertEqual(s["unit"] or "", r["unit"])
            self.assertEqual(s["status"], r["status"])
            self.assertEqual(s["coupling"] or "", r["coupling"])
            if r["value"]:
                self.assertEqual(s["value"], float(r["value"]))
            else:
                self.assertIsNone(s["value"])
            self.assertAlmostEqual(s["seconds"], float(r["seconds"]), places=3)

    def test_every_row_arrives_with_availability_and_retained_discovery(self):
        self.broker = Broker(os.path.join(self.dir, "broker")).start()
        sub = self.subscribe(["lab/#"])
        out = os.path.join(self.dir, "run.csv")
        # The dial turns every 2 s: volts DC, volts AC, kilohms, milliamps.
        result = self.run_meterlink(["log", "tansy1", "--simulate=dial", "-i", "0.25", "-d", "7",
                                     "--csv", out, "--mqtt", self.broker.url + "/lab"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.strip(), "", result.stderr)
        rows = csv_rows(out)
        self.assertGreater(len(rows), 20)
        self.assertTrue(sub.wait_for(lambda: len(sub.on("lab/tansy1/state")) >= len(rows)))
        self.assert_rows_arrived(sub, "lab/tansy1/state", rows)
        first = states(sub, "lab/tansy1/state")[0]
        self.assertEqual(first["library"], "tansy1")
        self.assertEqual(set(first), {"library", "time", "seconds", "value", "unit", "coupling",
                                      "status"})
        self.assertTrue(sub.wait_for(
            lambda: [p for p, _ in sub.on("lab/tansy1/availability")][-1:] == ["offline"]))
        self.assertEqual([p for p, _ in sub.on("lab/tansy1/availability")][0], "online")

        # A client that comes after the run finds the configs of every
        # quantity the dial turned to, and the meter offline.
        late = self.subscribe(["homeassistant/#", "lab/tansy1/availability"], persistent=False)
        units = {(r["unit"], r["coupling"]) for r in rows if r["status"] == "ok"}
        self.assertTrue(late.wait_for(lambda: len([m for m in late.messages
                                                   if m[0].startswith("homeassistant/")])
                                      >= len(units)))
        configs = {}
        for topic, payload, retain in list(late.messages):
            if topic.startswith("homeassistant/"):
                self.assertTrue(retain, topic)
                configs[topic] = json.loads(payload)
        self.assertEqual(late.on("lab/tansy1/availability"), [("offline", True)])
        self.assertIn(("V", "DC"), units)
        self.assertIn(("\u03a9", ""), units)
        volts = configs["homeassistant/sensor/lab_tansy1/voltage_dc/config"]
        self.assertEqual(volts["state_topic"], "lab/tansy1/state")
        self.assertEqual(volts["availability_topic"], "lab/tansy1/availability")
        self.assertEqual(volts["unit_of_measurement"], "V")
        self.assertEqual(volts["device_class"], "voltage")
        self.assertEqual(volts["unique_id"], "lab_tansy1_voltage_dc")
        self.assertEqual(volts["device"]["model"], "Metex M-3850")
        self.assertIn("value_json.value", volts["value_template"])
        ohms = configs["homeassistant/sensor/lab_tansy1/resistance/config"]
        self.assertEqual(ohms["unit_of_measurement"], "\u03a9")
        self.assertNotIn("device_class", ohms)
        self.assertEqual(len(configs), len(units))
        self.assertEqual(len({c["unique_id"] for c in configs.values()}), len(configs))

    def test_broker_stopped_and_started_mid_run_loses_no_row(self):
        self.broker = Broker(os.path.join(self.dir, "broker")).start()
        sub = self.subscribe(["meterlink/#"])
        out = os.path.join(self.dir, "run.csv")
        run = subprocess.Popen([METERLINK, "log", "sorel1", "--simulate=ramp", "-i", "0.2", "-d",
                                "9", "--csv", out, "--mqtt", self.broker.url],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(2.5)
        self.broker.stop()
        time.sleep(3)
        self.broker.start()
        _, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 0, err)
        rows = csv_rows(out)
        self.assertGreater(len(rows), 35)
        self.assertTrue(sub.wait_for(lambda: len({s["time"] for s in states(
            sub, "meterlink/sorel1/state")}) >= len(rows), seconds=20))
        self.assert_rows_arrived(sub, "meterlink/sorel1/state", rows)
        lines = err.splitlines()
        self.assertEqual(len([l for l in lines if "the broker went away" in l]), 1, err)
        self.assertEqual(len([l for l in lines if "the broker is reached" in l]), 1, err)
        self.assertFalse([l for l in lines if "dropped" in l or "not sent" in l], err)

    def test_broker_down_at_start_is_said_once_and_the_rows_follow(self):
        self.broker = Broker(os.path.join(self.dir, "broker"))
        out = os.path.join(self.dir, "run.csv")
        run = subprocess.Popen([METERLINK, "log", "sorel1", "--simulate", "-i", "0.2", "-d", "6",
                                "--csv", out, "--mqtt", self.broker.url],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(2.5)
        self.broker.start()
        sub = self.subscribe(["meterlink/#"])
        _, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 0, err)
        lines = err.splitlines()
        self.assertEqual(len([l for l in lines if "no broker answers" in l]), 1, err)
        self.assertIn(f"127.0.0.1:{self.broker.port}", lines[0])
        # The subscriber came after some rows were sent: the broker keeps
        # none for it, so only what came after it is checked, and the end.
        rows = csv_rows(out)
        self.assertGreater(len(rows), 25)
        self.assertTrue(sub.wait_for(lambda: [p for p, _ in sub.on(
            "meterlink/sorel1/availability")][-1:] == ["offline"]))
        got = {s["time"] for s in states(sub, "meterlink/sorel1/state")}
        self.assertIn(rows[-1]["time"], got)

    def test_read_publishes_its_one_reading_a_meter(self):
        self.broker = Broker(os.path.join(self.dir, "broker")).start()
        sub = self.subscribe(["meterlink/#", "homeassistant/#"])
        result = self.run_meterlink(["read", "vireo1", "sorel1", "--simulate", "--mqtt",
                                     self.broker.url, "--no-discovery"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(sub.wait_for(lambda: len(sub.on("meterlink/vireo1/state")) == 1 and
                                     len(sub.on("meterlink/sorel1/state")) == 1))
        vireo = states(sub, "meterlink/vireo1/state")[0]
        self.assertEqual((vireo["value"], vireo["unit"], vireo["status"]), (1.234, "V", "ok"))
        sorel = states(sub, "meterlink/sorel1/state")[0]
        self.assertEqual((sorel["library"], sorel["unit"]), ("sorel1", "V"))
        self.assertIn("1.234 V", result.stdout)
        self.assertTrue(sub.wait_for(lambda: [p for p, _ in sub.on(
            "meterlink/sorel1/availability")] == ["online", "offline"]))
        self.assertFalse([m for m in sub.messages if m[0].startswith("homeassistant/")])

    def test_login_from_the_environment_and_a_refused_one(self):
        self.broker = Broker(os.path.join(self.dir, "broker"), users={"bench": "s3cret"}).start()
        sub = None
        url = f"mqtt://bench@127.0.0.1:{self.broker.port}"
        result = self.run_meterlink(["log", "sorel1", "--simulate", "-n", "2", "--csv",
                                     os.path.join(self.dir, "ok.csv"), "--mqtt", url],
                                    env={"METERLINK_MQTT_PASSWORD": "s3cret"})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        for wrong in ({"METERLINK_MQTT_PASSWORD": "wrong"}, {}):
            result = self.run_meterlink(["log", "sorel1", "--simulate", "-n", "2", "--mqtt", url],
                                        env=wrong)
            self.assertEqual(result.returncode, 8, result.stderr)
            lines = result.stderr.splitlines()
            self.assertEqual(len(lines), 1, result.stderr)
            self.assertIn("refused the login", lines[0])
            self.assertNotIn("wrong", lines[0])
            self.assertEqual(result.stdout, "")
        del sub

    def test_bad_urls_exit_2_before_any_meter_is_touched(self):
        port = free_port()
        for url, reason in [
            ("broker:1883", "not a URL"),
            ("http://127.0.0.1", "unknown scheme"),
            (f"mqtt://127.0.0.1:{port}0000", "out of range"),
            ("mqtt://127.0.0.1:0", "out of range"),
            ("mqtt://127.0.0.1/a/#", "'+' or '#'"),
            ("mqtt://user:secret@/x", "host is missing"),
        ]:
            for command in ("log", "serve", "read"):
                with self.subTest(url=url, command=command):
                    # A library that does not exist: the URL is said first.
                    result = self.run_meterlink([command, "nosuchlib", "--mqtt", url])
                    self.assertEqual(result.returncode, 2, result.stderr)
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertIn(reason, lines[0])
                    self.assertNotIn("secret", lines[0])
        result = self.run_meterlink(["log", "sorel1", "--simulate", "--no-discovery"])
        self.assertEqual(result.returncode, 2)
        self.assertIn("--no-discovery is for --mqtt", result.stderr)


if __name__ == "__main__":
    unittest.main()
