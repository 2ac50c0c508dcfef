"""Meter.log: the command's clock, count and duration, and its end."""

import threading
import time

import pytest

import meterlink
from conftest import run_python


def test_a_log_of_a_count_keeps_the_interval():
    # The MY77 never waits for its meter, so a reading takes no time of its
    # own and the ticks are the clock's.
    with meterlink.open("sorel1", simulate="ramp") as meter:
        start = time.monotonic()
        rows = list(meter.log(interval=0.2, count=5))
        took = time.monotonic() - start
    assert len(rows) == 5
    assert all(m.library == "sorel1" and m.unit == "V" for m in rows)
    for i, m in enumerate(rows):
        assert m.seconds == pytest.approx(0.2 * i, abs=0.06)
    assert [m.time for m in rows] == sorted(m.time for m in rows)
    gaps = [(b.time - a.time).total_seconds() for a, b in zip(rows, rows[1:])]
    assert all(gap == pytest.approx(0.2, abs=0.06) for gap in gaps)
    # It ends after the last reading, not an interval later.
    assert took < 0.8 + 0.5


def test_a_log_of_a_duration_ends_at_it():
    with meterlink.open("sorel2", simulate="volts") as meter:
        start = time.monotonic()
        rows = list(meter.log(interval="250ms", duration=1))
        took = time.monotonic() - start
    assert len(rows) == 4
    for i, m in enumerate(rows):
        assert m.seconds == pytest.approx(0.25 * i, abs=0.06)
    assert 1.0 <= took < 1.6


def test_a_count_and_a_duration_end_at_whichever_comes_first():
    with meterlink.open("sorel1", simulate=True) as meter:
        assert len(list(meter.log(interval=0.1, count=3, duration=10))) == 3
        assert len(list(meter.log(interval=0.2, count=100, duration=0.5))) == 3


def test_interval_zero_reads_a_streaming_meter_once_a_frame():
    with meterlink.open("sorel1", simulate="ramp") as meter:
        rows = list(meter.log(interval=0, count=6))
    gaps = [b.seconds - a.seconds for a, b in zip(rows, rows[1:])]
    # One frame of the MY77 (about 0.12 s), never faster.
    assert all(0.08 < gap < 0.3 for gap in gaps), gaps
    values = [m.value for m in rows]
    assert values == sorted(values) and len(set(values)) > 1


def test_readings_slower_than_the_interval_stretch_it():
    # A Metex reading takes about 0.12 s at the wire's speed: 0.05 s is not
    # kept, and each reading starts as soon as the last has ended.
    with meterlink.open("tansy1", simulate="ramp") as meter:
        rows = list(meter.log(interval=0.05, count=4))
    gaps = [b.seconds - a.seconds for a, b in zip(rows, rows[1:])]
    assert all(0.09 < gap < 0.3 for gap in gaps), gaps
    values = [m.value for m in rows]
    assert values == sorted(values) and all(m.ok for m in rows)


def test_a_log_carries_the_channels_asked_for():
    with meterlink.open("vireo1", simulate="volts") as meter:
        rows = list(meter.log(interval=0, count=2, channels=["EAD0", "EA1"]))
    assert [c.channel for c in rows[0].channels] == ["EAD0", "EA1"]
    assert rows[1].value == pytest.approx(1.234)


def test_a_silent_meter_logs_its_status():
    with meterlink.open("sorel2", simulate="silent") as meter:
        rows = list(meter.log(interval=0.1, count=3))
    assert [m.status for m in rows] == ["not available"] * 3
    assert all(m.value is None for m in rows)


def test_leaving_the_loop_stops_the_log_and_frees_the_meter():
    with meterlink.open("tansy1", simulate="volts") as meter:
        for m in meter.log(interval=30):
            break
        start = time.monotonic()
        # The next call waits only for the reading in progress, if any.
        assert meter.read().ok
        assert time.monotonic() - start < 1.5
        # A log never iterated does not hold the meter either.
        meter.log(interval=30)
        assert meter.read().ok


def test_a_meter_being_logged_is_read_through_its_log_only():
    with meterlink.open("sorel1", simulate=True) as meter:
        rows = meter.log(interval=0.1, count=3)
        next(rows)
        with pytest.raises(meterlink.UsageError, match="being logged"):
            meter.read()
        with pytest.raises(meterlink.UsageError, match="being logged"):
            meter.log(interval=1)
        assert len(list(rows)) == 2
        assert meter.read().ok


def test_two_meters_log_from_two_threads():
    with meterlink.open("sorel1", simulate="ramp") as a, meterlink.open(
        "tansy2", simulate="volts"
    ) as b:
        rows = {}

        def log(meter):
            rows[meter.name] = list(meter.log(interval=0.5, count=3))

        threads = [threading.Thread(target=log, args=(m,)) for m in (a, b)]
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        took = time.monotonic() - start
    assert [len(rows[n]) for n in ("sorel1", "tansy2")] == [3, 3]
    assert all(m.ok for m in rows["tansy2"])
    # Side by side, not one after the other.
    assert took < 2.5


def test_closing_a_meter_ends_its_log():
    meter = meterlink.open("sorel1", simulate=True)
    rows = meter.log(interval=0.1)
    next(rows)
    meter.close()
    # What the queue held, then the end.
    assert len(list(rows)) < 50
    assert meter.closed


def test_ctrl_c_stops_a_log_at_once():
    result = run_python(
        "import os, signal, threading, time, meterlink\n"
        "m = meterlink.open('tansy1', simulate='volts')\n"
        "rows = []\n"
        "threading.Timer(1.2, os.kill, (os.getpid(), signal.SIGINT)).start()\n"
        "try:\n"
        "    for r in m.log(interval=5):\n"
        "        rows.append(r)\n"
        "        start = time.monotonic()\n"
        "except KeyboardInterrupt:\n"
        "    print(len(rows), round(time.monotonic() - start, 2))\n"
        "t = time.monotonic()\n"
        "print(m.read().status, round(time.monotonic() - t, 2))\n"
        "m.close()\n",
        timeout=30,
    )
    assert result.returncode == 0, result.stderr
    first, second = result.stdout.split("\n")[:2]
    count, waited = first.split()
    # Interrupted in the wait for the second tick, not at it.
    assert count == "1" and float(waited) < 2.0
    status, took = second.split()
    assert status == "ok" and float(took) < 2.0
