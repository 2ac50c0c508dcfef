"""Meter.read, the errors, and what bad input gets."""

import ctypes
import datetime
import fcntl
import os
import subprocess
import sys
import threading
import time

import pytest

import meterlink
from conftest import run_python


# (library, scenario, value, unit, coupling): a reading of each meter.
READINGS = [
    ("tansy1", "volts", 1.234, "V", "DC"),
    ("tansy2", "ac-volts", 230.4, "V", "AC"),
    ("sorel1", "kilohms", 1500.0, "Ω", None),
    ("vireo2", "celsius", 23.5, "°C", None),
    ("vireo1", "millivolts", -0.1234, "V", "DC"),
]


@pytest.mark.parametrize("library,scenario,value,unit,coupling", READINGS)
def test_a_reading_is_the_measurement_in_si_units(library, scenario, value, unit, coupling):
    before = datetime.datetime.now(datetime.timezone.utc)
    with meterlink.open(library, simulate=scenario) as meter:
        m = meter.read()
    assert m.library == library
    assert m.status == "ok" and m.ok
    assert m.value == pytest.approx(value)
    assert (m.unit, m.coupling) == (unit, coupling)
    assert m.time.tzinfo is not None
    assert before - datetime.timedelta(seconds=1) <= m.time <= datetime.datetime.now(
        datetime.timezone.utc
    )
    assert m.seconds is None and m.channels is None


def test_a_meter_opened_on_a_simulator_port_tells_its_library():
    with meterlink.Simulator("m3850", "kilohms") as sim:
        with meterlink.open("tansy2", port=sim.path) as meter:
            assert meter.device == sim.path
            assert (meter.name, meter.model, meter.port) == ("tansy2", "Metex M-3850", "COM2")
            assert meter.title and os.path.isfile(meter.path)
            assert meter.read().value == pytest.approx(1500.0)
            assert not meter.closed
        assert meter.closed
    assert not sim.running


def test_channels_on_open_and_on_read():
    with meterlink.open("vireo1", simulate="volts", channels=["EAD0", "EA0"]) as meter:
        m = meter.read()
        assert [c.channel for c in m.channels] == ["EAD0", "EA0"]
        assert all(c.status == "ok" for c in m.channels)
        assert isinstance(m.channels[1].value, int)
        assert m.value == pytest.approx(1.234)
        every = meter.read(channels="all")
        assert {"EAD0", "EA0"} <= {c.channel for c in every.channels}
        assert meter.read(channels=[]).channels is None


def test_a_silent_meter_is_a_status_not_an_error():
    with meterlink.open("tansy1", simulate="silent") as meter:
        m = meter.read()
    assert m.status == "not available" and not m.ok
    assert (m.value, m.unit, m.coupling) == (None, None, None)
    with meterlink.open("vireo2", simulate="silent") as meter:
        assert meter.read().status == "no reading"


def test_two_meters_read_from_two_threads_at_the_same_time():
    # Each Metex reading takes its time at the wire's speed; together the
    # two take not much more than one does, as the GIL is let go meanwhile.
    with meterlink.open("tansy1", simulate="volts") as a, meterlink.open(
        "tansy2", simulate="kilohms"
    ) as b:
        a.read()
        b.read()
        results = {}

        def read(meter):
            results[meter.name] = [meter.read() for _ in range(3)]

        threads = [threading.Thread(target=read, args=(m,)) for m in (a, b)]
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        took = time.monotonic() - start
        alone = time.monotonic()
        a.read()
        one = time.monotonic() - alone
    assert [m.value for m in results["tansy1"]] == [pytest.approx(1.234)] * 3
    assert [m.value for m in results["tansy2"]] == [pytest.approx(1500.0)] * 3
    assert took < 3 * one * 1.6


def test_one_meter_from_two_threads_takes_its_readings_one_at_a_time():
    with meterlink.open("sorel2", simulate="volts") as meter:
        values = []
        threads = [
            threading.Thread(target=lambda: values.extend(meter.read() for _ in range(5)))
            for _ in range(3)
        ]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert len(values) == 15 and all(m.value == pytest.approx(12.34) for m in values)


def test_two_libraries_of_one_com_port_each_read_their_own_device():
    # vireo1 opens its port anew at every reading; tansy1, opened after it
    # on the same COM1, must not take its device from it, nor it from tansy1.
    with meterlink.open("vireo1", simulate="volts") as tes, meterlink.open(
        "tansy1", simulate="kilohms"
    ) as metex:
        assert tes.device != metex.device
        for _ in range(2):
            assert (tes.read().value, tes.read().unit) == (pytest.approx(1.234), "V")
            assert (metex.read().value, metex.read().unit) == (pytest.approx(1500.0), "Ω")
    # Neither left its device in the COM mapping: the process's own
    # environment, which os.environ only copied at the start.
    libc = ctypes.CDLL(None)
    libc.getenv.restype = ctypes.c_char_p
    assert libc.getenv(b"METERLINK_COM1") == os.environb.get(b"METERLINK_COM1")


# (call, error class, code, words of the command's message)
ERRORS = [
    (lambda: meterlink.open("tansy9"), meterlink.LibraryError, 3, "no library 'tansy9'"),
    (lambda: meterlink.open("/nowhere/tansy1.so"), meterlink.LibraryError, 3, "no library file"),
    (lambda: meterlink.open("m3850"), meterlink.LibraryError, 3, "is a meter"),
    (
        lambda: meterlink.open("tansy1", port="/dev/no-such-tty"),
        meterlink.DeviceMissingError,
        5,
        "no device /dev/no-such-tty",
    ),
    (
        lambda: meterlink.open("tansy1", port=os.devnull),
        meterlink.DeviceError,
        7,
        "not a serial device",
    ),
    (lambda: meterlink.open("tansy1", simulate="nope"), meterlink.UsageError, 2, "no scenario"),
    (
        lambda: meterlink.open("tansy1", port="/dev/null", simulate=True),
        meterlink.UsageError,
        2,
        "exclude each other",
    ),
    (lambda: meterlink.Simulator("m9999"), meterlink.UsageError, 2, "no simulator 'm9999'"),
    (lambda: meterlink.scenarios("nope"), meterlink.UsageError, 2, "no simulator"),
    (
        lambda: meterlink.open("tansy1", simulate=True, channels=["EAD9"]),
        meterlink.UsageError,
        2,
        "offers no EAD9",
    ),
    (
        lambda: meterlink.open("tansy1", simulate=True, channels=["volts"]),
        meterlink.UsageError,
        2,
        "is not a channel",
    ),
]


@pytest.mark.parametrize("call,kind,code,words", ERRORS)
def test_each_error_is_its_kind_with_the_commands_message(call, kind, code, words):
    with pytest.raises(kind) as caught:
        call()
    assert isinstance(caught.value, meterlink.Error)
    assert caught.value.code == code
    assert words in str(caught.value)


def test_a_library_with_a_wrong_directory_is_refused(broken_library):
    with pytest.raises(meterlink.RefusedError) as caught:
        meterlink.open(broken_library)
    assert caught.value.code == 4 and "refusing the library" in str(caught.value)


def test_a_device_held_by_another_program_is_in_use():
    with meterlink.Simulator("m3850") as sim:
        holder = subprocess.Popen(
            [
                sys.executable,
                "-c",
                "import fcntl, os, sys; fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY);"
                "fcntl.flock(fd, fcntl.LOCK_EX); print('held', flush=True); sys.stdin.read()",
                sim.path,
            ],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        try:
            assert holder.stdout.readline().strip() == "held"
            with pytest.raises(meterlink.DeviceBusyError) as caught:
                meterlink.open("tansy1", port=sim.path)
            assert caught.value.code == 6
            assert f"by process {holder.pid}" in str(caught.value)
        finally:
            holder.stdin.close()
            holder.wait(10)
        # Let go, the device is free again.
        with meterlink.open("tansy1", port=sim.path) as meter:
            assert meter.read().ok


@pytest.mark.skipif(os.geteuid() == 0, reason="root may open any device")
def test_a_device_not_open_to_the_user_is_a_device_error(tmp_path):
    with meterlink.Simulator("m3850") as sim:
        os.chmod(sim.path, 0o600)
        if os.stat(sim.path).st_uid == os.geteuid():
            os.chmod(sim.path, 0)
        with pytest.raises(meterlink.DeviceError) as caught:
            meterlink.open("tansy1", port=sim.path)
        assert caught.value.code == 7 and "no permission" in str(caught.value)


def test_one_library_twice_reads_two_meters_but_a_line_serves_one_library():
    with meterlink.open("tansy1", simulate="volts") as a, meterlink.open(
        "tansy1", simulate="kilohms"
    ) as b:
        assert a.device != b.device
        assert (a.read().unit, b.read().unit) == ("V", "Ω")
        with pytest.raises(meterlink.UsageError, match="cannot share one line"):
            meterlink.open("sorel2", port=a.device)
        with pytest.raises(meterlink.UsageError, match="cannot share one line"):
            meterlink.open("tansy1", port=b.device)
    # Closed, its device is free again.
    with meterlink.Simulator("m3850") as sim:
        with meterlink.open("tansy1", port=sim.path) as meter:
            assert meter.read().ok
        with meterlink.open("tansy2", port=sim.path) as meter:
            assert meter.read().ok


# (call, exception, words): bad input is a clear exception.
BAD_INPUT = [
    (lambda m: m.read(channels=7), TypeError, "channel"),
    (lambda m: m.read(channels=[1]), TypeError, "channel names are strings"),
    (lambda m: m.log(interval=-1), meterlink.UsageError, "--interval: '-1' is negative"),
    (lambda m: m.log(interval="fast"), meterlink.UsageError, "is not a length of time"),
    (lambda m: m.log(interval=float("nan")), meterlink.UsageError, "is not a length of time"),
    (lambda m: m.log(interval=1e12), meterlink.UsageError, "is too large"),
    (lambda m: m.log(interval=[1]), TypeError, "interval"),
    (lambda m: m.log(count=0), meterlink.UsageError, "--count: '0'"),
    (lambda m: m.log(count=-2), meterlink.UsageError, "is negative"),
    (lambda m: m.log(count=2.5), TypeError, "count"),
    (lambda m: m.log(duration=0), meterlink.UsageError, "no time at all"),
    (lambda m: m.log(names_every="-1s"), meterlink.UsageError, "--names-every"),
]


@pytest.mark.parametrize("call,kind,words", BAD_INPUT)
def test_bad_input_is_a_clear_exception(call, kind, words):
    with meterlink.open("sorel1", simulate=True) as meter:
        with pytest.raises(kind, match=words.replace(".", r"\.")):
            call(meter)
        # The meter is as good as before.
        assert meter.read().ok


@pytest.mark.parametrize(
    "call",
    [
        lambda: meterlink.open(42),
        lambda: meterlink.open(None),
        lambda: meterlink.open("tansy1", port=3),
        lambda: meterlink.open("tansy1", simulate=2.5),
        lambda: meterlink.Simulator(None),
    ],
)
def test_a_wrong_type_is_a_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_a_closed_meter_read_again_is_an_error_and_closes_twice():
    meter = meterlink.open("sorel1", simulate=True)
    meter.close()
    meter.close()
    with pytest.raises(meterlink.UsageError, match="is closed"):
        meter.read()
    with pytest.raises(meterlink.UsageError, match="is closed"):
        next(meter.log(interval=0, count=1))
    assert meter.closed and "closed" in repr(meter)


def test_the_interpreter_survives_a_meter_dropped_while_reading():
    # A thread still waiting on a silent meter when the interpreter ends,
    # and a meter left open: no crash, no hang.
    result = run_python(
        "import threading, meterlink\n"
        "m = meterlink.open('tansy1', simulate='silent')\n"
        "threading.Thread(target=m.read, daemon=True).start()\n"
        "n = meterlink.open('sorel1', simulate=True)\n"
        "print(n.read().status)\n",
        timeout=30,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_ctrl_c_ends_a_read_of_a_silent_meter_at_once():
    result = run_python(
        "import os, signal, threading, time, meterlink\n"
        "m = meterlink.open('tansy1', simulate='silent')\n"
        "threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()\n"
        "start = time.monotonic()\n"
        "try:\n"
        "    m.read()\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted after', round(time.monotonic() - start, 2))\n"
        "print(m.read().status)\n",
        timeout=30,
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.split("\n")
    assert lines[0].startswith("interrupted after")
    assert float(lines[0].split()[-1]) < 0.8
    assert lines[1] == "not available"


def test_libraries_lists_the_six():
    found = meterlink.libraries()
    assert [lib.name for lib in found] == [
        "tansy1", "tansy2", "sorel1", "sorel2", "vireo1", "vireo2",
    ]
    assert all(os.path.isfile(lib.path) for lib in found)
    assert found[0].model == "Metex M-3850" and found[5].port == "COM2"
    assert found[3].simulator == "my77"
    names = [name for name, _ in meterlink.scenarios("tes2730")]
    assert names[0] == "volts" and "dial" in names


def test_help_and_stubs_are_there():
    assert "library" in meterlink.open.__doc__
    assert "interval" in meterlink.Meter.log.__doc__
    stub = os.path.join(os.path.dirname(meterlink.__file__), "__init__.pyi")
    assert os.path.isfile(stub)
    assert os.path.isfile(os.path.join(os.path.dirname(stub), "py.typed"))


def test_a_device_that_goes_away_reads_as_no_device():
    sim = meterlink.Simulator("my77")
    with meterlink.open("sorel1", port=sim.path) as meter:
        assert meter.read().ok
        sim.stop()
        assert meter.read().status == "no device"
        assert [m.status for m in meter.log(interval=0, count=2)] == ["no device"] * 2
        assert meter.read(channels="all").status == "no device"
