"""Serial multimeters read through the meterlink driver libraries.

The meterlink command's own acquisition, from Python: a library is found,
its port pointed at a device (or at a simulated meter), the device checked
and the library loaded as the command does it, and every reading goes
through the command's channel search, freshness checks, statuses and SI
measurement.

    import meterlink

    with meterlink.open("tansy1", port="/dev/ttyUSB0") as meter:
        m = meter.read()
        print(m.value, m.unit, m.coupling, m.status)
        for m in meter.log(interval=0.5, count=10):
            print(m.time, m.value)

A meter that does not answer is not an error: its measurement carries the
status ("no reading", "not available" ...). Failures raise meterlink.Error,
or one of its subclasses, with the command's message.
"""

import datetime as _datetime
import os as _os
import typing as _typing

from . import _meterlink
from ._meterlink import (
    DeviceBusyError,
    DeviceError,
    DeviceMissingError,
    Error,
    LibraryError,
    RefusedError,
    UsageError,
)
from ._paths import LIBRARY_DIRECTORIES as _LIBRARY_DIRECTORIES

__version__ = _meterlink.__version__

__all__ = [
    "Channel",
    "DeviceBusyError",
    "DeviceError",
    "DeviceMissingError",
    "Error",
    "Library",
    "LibraryError",
    "Measurement",
    "Meter",
    "RefusedError",
    "Simulator",
    "UsageError",
    "libraries",
    "open",
    "scenarios",
]

# Relative directories are the build tree's, from this package's own.
_here = _os.path.dirname(_os.path.abspath(__file__))
_meterlink.set_library_directories(
    [_os.path.normpath(_os.path.join(_here, d)) for d in _LIBRARY_DIRECTORIES]
)


class Channel(_typing.NamedTuple):
    """One card channel of a reading, as the library gave it.

    channel: "EAD0", "EA1" ...; value: a float for EAD, an int for EA, None
    unless the status is "ok"; name: the library's name text, converted to
    UTF-8 and trimmed; status: as a measurement's.
    """

    channel: str
    value: _typing.Union[float, int, None]
    name: str
    status: str


class Measurement(_typing.NamedTuple):
    """A meter's reading as a quantity.

    library: the library's name ("tansy1"); value: the number in the unit's
    SI base form (volts, not millivolts), None when the reading has none;
    unit: its symbol ("V", "Ω", "°C"), None with the value; coupling: "DC",
    "AC" or None; status: "ok", "not available", "no reading", "invalid",
    "no device", "changing" or "unknown unit" (a name text the meter's
    table does not know: value and unit as the library gave them); time: an
    aware datetime in the local time zone, when the reading started;
    seconds: in a log, since its start (None for a single reading);
    channels: the card channels asked for, else None.
    """

    library: str
    value: _typing.Optional[float]
    unit: _typing.Optional[str]
    coupling: _typing.Optional[str]
    status: str
    time: _datetime.datetime
    seconds: _typing.Optional[float] = None
    channels: _typing.Optional[_typing.Tuple[Channel, ...]] = None

    @property
    def ok(self) -> bool:
        """Whether the reading is the meter's value in a known unit."""
        return self.status == "ok"


def _measurement(raw):
    library, value, unit, coupling, status, epoch, seconds, channels = raw
    time = _datetime.datetime.fromtimestamp(epoch, _datetime.timezone.utc).astimezone()
    if channels is not None:
        channels = tuple(Channel(*c) for c in channels)
    return Measurement(library, value, unit, coupling, status, time, seconds, channels)


def _channel_list(channels, what):
    if channels is None:
        return None
    if isinstance(channels, str):
        channels = channels.split(",")
    try:
        items = list(channels)
    except TypeError:
        raise TypeError(
            f"{what}: a list of channel names such as ['EAD0', 'EA1'] or 'all', "
            f"not {type(channels).__name__}"
        ) from None
    for item in items:
        if not isinstance(item, str):
            raise TypeError(
                f"{what}: channel names are strings such as 'EAD0', not {type(item).__name__}"
            )
    return [item.strip() for item in items]


def _text(value, what, optional=True):
    if value is None and optional:
        return None
    if isinstance(value, _os.PathLike):
        value = _os.fspath(value)
    if not isinstance(value, str):
        raise TypeError(f"{what}: a string, not {type(value).__name__}")
    return value


class Meter:
    """A library loaded for one meter; open() makes one.

    Closing it (close(), or the end of a with block) unloads the library,
    which lets the port go, and stops its simulator. A closed meter raises
    UsageError when read.
    """

    def __init__(self, library, port=None, simulate=None, channels=None):
        library = _text(library, "library", optional=False)
        port = _text(port, "port")
        if simulate is True:
            scenario = ""
        elif simulate is None or simulate is False:
            scenario = None
        else:
            scenario = _text(simulate, "simulate")
        self._core = _meterlink.Meter(library, port, scenario, _channel_list(channels, "channels"))

    @property
    def name(self) -> str:
        """The library's name: "tansy1"."""
        return self._core.name

    @property
    def path(self) -> str:
        """The library file loaded."""
        return self._core.path

    @property
    def device(self) -> str:
        """The serial device behind the library's port ("" when unknown)."""
        return self._core.device

    @property
    def title(self) -> str:
        """The library's TITRE text, converted to UTF-8."""
        return self._core.title

    @property
    def model(self) -> _typing.Optional[str]:
        """The meter the library reads ("Metex M-3850"), None when unknown."""
        return self._core.model

    @property
    def port(self) -> _typing.Optional[str]:
        """The library's COM port ("COM1"), None when unknown."""
        return self._core.port

    @property
    def closed(self) -> bool:
        """Whether the library has been let go."""
        return self._core.closed

    def read(self, channels=None) -> Measurement:
        """Take one reading and return its Measurement.

        channels: card channels to read beside the measurement, as the
        command's --channel takes them (["EAD0", "EA1"], or "all"); by
        default those given to open(), if any. The GIL is released while
        the meter answers, so other threads run; a silent meter gives a
        measurement whose status says so, after the library's time-out.
        """
        return _measurement(self._core.read(_channel_list(channels, "channels")))

    def log(self, interval=1.0, count=None, duration=None, channels=None,
            names_every=2.0) -> _typing.Iterator[Measurement]:
        """Yield a Measurement at every tick of the command's log clock.

        interval: seconds between readings (a number, a timedelta, or the
        command's times: "500ms", "10s", "2m"); 0 reads as fast as the meter
        answers (a meter that talks on its own: once a frame). count: stop
        after this many readings; duration: a reading starts at every tick
        before it, and the log ends at it; with neither, the log runs until
        the loop is left or Ctrl-C. Readings start at 0 s and one interval
        apart; when one takes longer than the interval the next starts at
        once, as the command's log does. Each measurement's seconds counts
        from the log's start. channels and names_every: as the command's
        --channel and --names-every.

        The readings are taken on a thread of their own and kept for the
        loop in order, so that a slow loop body does not stretch the
        intervals. Leaving the loop (break, an exception, Ctrl-C) stops the
        log at once.
        """
        run = self._core.log(
            _seconds(interval, "interval", True),
            _count(count),
            None if duration is None else _seconds(duration, "duration", False),
            _channel_list(channels, "channels"),
            _seconds(names_every, "names_every", True),
        )
        return self._rows(run)

    @staticmethod
    def _rows(run):
        try:
            while True:
                raw = run.next()
                if raw is None:
                    return
                yield _measurement(raw)
        finally:
            # Also when the loop is left early: the run stops at once.
            run.stop()

    def close(self) -> None:
        """Unload the library (letting its port go) and stop its simulator."""
        self._core.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else f"on {self.device or 'its port'}"
        return f"<meterlink.Meter {self.name} {state}>"


def _seconds(value, what, allow_zero):
    if isinstance(value, _datetime.timedelta):
        value = value.total_seconds()
    if isinstance(value, bool) or not isinstance(value, (int, float, str)):
        raise TypeError(
            f"{what}: seconds (a number), a timedelta or a time such as '500ms', "
            f"not {type(value).__name__}"
        )
    # The command's option names, so that its messages read as they do there.
    option = "--" + what.replace("_", "-")
    return _meterlink.parse_seconds(value if isinstance(value, str) else float(value), option,
                                    allow_zero)


def _count(value):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"count: a whole number of readings, not {type(value).__name__}")
    return _meterlink.parse_count(str(value))


def open(library, port=None, simulate=None, channels=None) -> Meter:
    """Open a meter: load its library as the meterlink command does.

    library: a library name ("tansy1" ... "vireo2"), found where the command
    finds it, or a path to a library file. port: the serial device for the
    library's COM port ("/dev/ttyUSB0"); without it the port's usual device
    (METERLINK_COM1 ... or /dev/ttyS0 ...). simulate: True or a scenario
    name ("dial") to read the library's meter simulated on a
    pseudo-terminal instead. channels: card channels every read() gives
    beside the measurement (["EAD0", "EA1"] or "all").

    The device is checked before the library loads, as the command checks
    it: DeviceMissingError, DeviceBusyError (named with the program that
    holds it) or DeviceError (permission, not a serial device). LibraryError
    for a library that is not there or does not load. The Meter is also a
    context manager.
    """
    return Meter(library, port, simulate, channels)


class Library(_typing.NamedTuple):
    """An installed library: name ("tansy1"), path, model ("Metex M-3850"),
    simulator (the meter's simulator name, "m3850") and port ("COM1")."""

    name: str
    path: str
    model: str
    simulator: str
    port: str


def libraries() -> _typing.List[Library]:
    """The libraries open() finds by name, in the command's order."""
    return [Library(*entry) for entry in _meterlink.libraries()]


def scenarios(meter) -> _typing.List[_typing.Tuple[str, str]]:
    """The scenarios of a meter's simulator ("m3850", "my77", "tes2730"),
    each with what it shows; the first is its default."""
    return _meterlink.scenarios(_text(meter, "meter", optional=False))


class Simulator:
    """A simulated meter on a pseudo-terminal, started at once.

    meter: "m3850", "my77" or "tes2730"; scenario: one of scenarios(meter),
    by default the first. path is the device to read it through (open(...,
    port=sim.path)). It serves until stop() or the end of a with block.
    """

    def __init__(self, meter, scenario=None):
        self._core = _meterlink.Simulator(
            _text(meter, "meter", optional=False), _text(scenario, "scenario")
        )

    @property
    def path(self) -> str:
        """The pseudo-terminal's device, such as /dev/pts/7."""
        return self._core.path

    @property
    def meter(self) -> str:
        return self._core.meter

    @property
    def scenario(self) -> str:
        return self._core.scenario

    @property
    def running(self) -> bool:
        return self._core.running

    def stop(self) -> None:
        """Stop serving and remove the pseudo-terminal."""
        self._core.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def __repr__(self):
        state = self.path if self.running else "stopped"
        return f"<meterlink.Simulator {self.meter} {self.scenario} {state}>"
