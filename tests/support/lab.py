"""The lab's own servers for the end-to-end tests, each started on a free
port of the loopback interface in a directory of the test's: a Mosquitto
broker with persistence, a subscriber of our own, and Prometheus."""

import getpass
import json
import os
import shutil
import signal
import socket
import subprocess
import threading
import time
import urllib.parse
import urllib.request


MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
MOSQUITTO_PASSWD = shutil.which("mosquitto_passwd") or "/usr/bin/mosquitto_passwd"
PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if process.poll() is not None:
            raise RuntimeError(f"the server ended with {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


class Broker:
    """Mosquitto with persistence; stop() and start() again keep its port,
    its retained messages and its sessions."""

    def __init__(self, directory, users=None):
        self.directory = directory
        self.port = free_port()
        os.makedirs(directory, exist_ok=True)
        lines = [
            f"listener {self.port} 127.0.0.1",
            "persistence true",
            f"persistence_location {directory}/",
            "max_queued_messages 100000",
            f"log_dest file {directory}/mosquitto.log",
            # As root it would otherwise change to a user that may not
            # reach the test's directory.
            f"user {getpass.getuser()}",
        ]
        if users:
            passwords = os.path.join(directory, "passwords")
            open(passwords, "w").close()
            for user, password in users.items():
                subprocess.run([MOSQUITTO_PASSWD, "-b", passwords, user, password], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.chmod(passwords, 0o600)
            lines += ["allow_anonymous false", f"password_file {passwords}"]
        else:
            lines += ["allow_anonymous true"]
        self.config = os.path.join(directory, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = None

    @property
    def url(self):
        return f"mqtt://127.0.0.1:{self.port}"

    def start(self):
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.process)
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)
        self.process = None


class Subscriber:
    """Our own client: a persistent session (so that the broker keeps what
    comes for it while it reconnects), every message kept in order."""

    def __init__(self, port, topics, client_id=None, persistent=True):
        import paho.mqtt.client as paho  # Debian's python3-paho-mqtt

        self.messages = []
        self.lock = threading.Lock()
        self.subscribed = threading.Event()
        self.client = paho.Client(client_id=client_id or f"test-{os.getpid()}-{free_port()}",
                                  clean_session=not persistent)
        self.client.reconnect_delay_set(0.1, 0.5)
        self.topics = topics
        self.client.on_connect = self._connected
        self.client.on_subscribe = lambda *args: self.subscribed.set()
        self.client.on_message = self._message
        self.client.connect("127.0.0.1", port, keepalive=5)
        self.client.loop_start()
        if not self.subscribed.wait(10):
            raise RuntimeError("no subscription")

    def _connected(self, client, userdata, flags, rc):
        client.subscribe([(t, 1) for t in self.topics])

    def _message(self, client, userdata, message):
        with self.lock:
            self.messages.append((message.topic, message.payload.decode("utf-8"),
                                  bool(message.retain)))

    def on(self, topic):
        with self.lock:
            return [(payload, retain) for t, payload, retain in self.messages if t == topic]

    def wait_for(self, predicate, seconds=15):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if predicate():
                return True
            time.sleep(0.05)
        return predicate()

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class Prometheus:
    def __init__(self, directory, target, scrape_seconds=1):
        self.port = free_port()
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        config = os.path.join(directory, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"""global:
  scrape_interval: {scrape_seconds}s
  scrape_timeout: {scrape_seconds}s
scrape_configs:
  - job_name: meterlink
    static_configs:
      - targets: ['{target}']
""")
        self.log = open(os.path.join(directory, "prometheus.log"), "w")
        self.process = subprocess.Popen(
            [PROMETHEUS, f"--config.file={config}",
             f"--storage.tsdb.path={os.path.join(directory, 'data')}",
             f"--web.listen-address=127.0.0.1:{self.port}"],
            stdout=subprocess.DEVNULL, stderr=self.log)
        try:
            wait_for_port(self.port, self.process, seconds=30)
            self.wait_ready(seconds=60)
        except BaseException:
            self.process.kill()
            self.process.wait()
            self.log.close()
            raise

    def wait_ready(self, seconds):
        # It listens before its storage is open, and answers its API with
        # 503 until then; on a busy machine that takes seconds.
        url = f"http://127.0.0.1:{self.port}/-/ready"
        end = time.monotonic() + seconds
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"prometheus ended with {self.process.returncode}")
            try:
                with urllib.request.urlopen(url, timeout=5) as response:
                    if response.status == 200:
                        return
            except OSError:
                pass
            if time.monotonic() >= end:
                raise RuntimeError(f"prometheus not ready within {seconds} s")
            time.sleep(0.1)

    def api(self, path, **query):
        url = f"http://127.0.0.1:{self.port}/api/v1/{path}"
        if query:
            url += "?" + urllib.parse.urlencode(query)
        with urllib.request.urlopen(url, timeout=5) as response:
            body = json.load(response)
        assert body["status"] == "success", body
        return body["data"]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
