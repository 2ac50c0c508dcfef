"""pytest plugin: simulated meters as a fixture.

Installed, pytest loads it by itself (its pytest11 entry point); otherwise
add ``-p meterlink.pytest_plugin`` or ``pytest_plugins = ["meterlink.pytest_plugin"]``
in a conftest.py.

    def test_supply(meterlink_simulator):
        sim = meterlink_simulator("m3850", "volts")
        with meterlink.open("tansy1", port=sim.path) as meter:
            assert meter.read().value == pytest.approx(1.234)

Every simulator the factory started stops at the end of the test.
"""

import pytest

import meterlink


@pytest.fixture
def meterlink_simulator():
    """A factory: meterlink_simulator(meter, scenario=None) starts the
    simulator of a meter ("m3850", "my77", "tes2730") in a scenario (by
    default the meter's first) and returns it, a meterlink.Simulator whose
    path is the device to open. It stops when the test ends."""
    started = []

    def start(meter, scenario=None):
        simulator = meterlink.Simulator(meter, scenario)
        started.append(simulator)
        return simulator

    yield start
    for simulator in reversed(started):
        simulator.stop()
