"""The pytest plugin's fixture, as a bench's tests use it: loaded by its
entry point, with nothing in a conftest."""

import pytest

import meterlink


def test_the_factory_starts_a_simulator_the_meter_reads(meterlink_simulator):
    sim = meterlink_simulator("m3850", "dial")
    assert sim.running and sim.path.startswith("/dev/")
    assert (sim.meter, sim.scenario) == ("m3850", "dial")
    with meterlink.open("tansy1", port=sim.path) as meter:
        m = meter.read()
    assert m.ok and m.value == pytest.approx(1.234) and m.unit == "V"


def test_several_simulators_in_one_test(meterlink_simulator):
    volts = meterlink_simulator("my77")
    ohms = meterlink_simulator("tes2730", "kilohms")
    assert volts.scenario == "volts" and volts.path != ohms.path
    with meterlink.open("sorel1", port=volts.path) as a, meterlink.open(
        "vireo2", port=ohms.path
    ) as b:
        assert a.read().value == pytest.approx(12.34)
        assert b.read().value == pytest.approx(47000.0)


started = []


def test_a_simulator_stops_when_its_test_ends_first(meterlink_simulator):
    started.append(meterlink_simulator("tes2730"))


def test_a_simulator_stops_when_its_test_ends_then():
    assert started and not started[0].running


def test_a_bad_scenario_fails_the_test_that_asks(meterlink_simulator):
    with pytest.raises(meterlink.UsageError, match="no scenario 'nope'"):
        meterlink_simulator("m3850", "nope")
