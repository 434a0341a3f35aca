"""Failed exchanges (the simulator's fault switches) raise ExchangeFailedError and leave the
Calibrator usable."""

from __future__ import annotations

import pytest

import largen7clx as L
from largen7clx import Calibrator
from conftest import PORT, StartSim


@pytest.mark.parametrize(
    "fault", [["--fault-silence"], ["--fault-wrong-echo"], ["--fault-wrong-sum"], ["--fault-stop-after", "1"]]
)
def test_fault_raises_and_object_stays_usable(start_sim: StartSim, fault: list[str]) -> None:
    healthy = start_sim()
    with Calibrator(PORT) as clx:
        clx.generate_voltage(1.5)
        healthy.stop()

        faulty = start_sim(*fault)
        clx.close()
        clx.open()
        with pytest.raises(L.ExchangeFailedError) as caught:
            clx.read_back_voltage()
        assert (caught.value.function, caught.value.code) == ("CLXGenerateVoltage", 3)
        with pytest.raises(L.ExchangeFailedError):
            clx.measure_current(setup=True)
        # Queries that need no instrument still answer.
        assert clx.is_open and clx.voltage_generation_max() == 5.0
        faulty.stop()

        start_sim()
        clx.close()
        clx.open()
        clx.check_connection()
        # The failure left the instrument unconfigured: configure again.
        with pytest.raises(L.NotConfiguredError):
            clx.read_back_voltage()
        assert clx.generate_voltage(1.5) == pytest.approx(1.5, abs=1e-5)


def test_vanished_instrument(start_sim: StartSim) -> None:
    sim = start_sim()
    with Calibrator(PORT) as clx:
        clx.check_connection()
        sim.stop()
        with pytest.raises((L.ExchangeFailedError, L.PortError)):
            clx.check_connection()
    assert clx.released
