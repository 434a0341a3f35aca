"""Port handling, measurement and generation against the simulated calibrator."""

from __future__ import annotations

import logging
import math
from pathlib import Path

import pytest

import largen7clx as L
from largen7clx import Calibrator
from conftest import PORT, StartSim


def test_with_block_opens_and_releases(start_sim: StartSim, serial_map: Path) -> None:
    start_sim()
    with Calibrator(f"com{PORT}") as clx:
        assert clx.is_open
        assert clx.port_number == PORT
        assert clx.list_mapped_ports() == [PORT]
        clx.check_connection()
    assert clx.released
    # The port was closed and freed: a second Calibrator can open it.
    with Calibrator(PORT) as again:
        again.check_connection()


def test_with_block_releases_after_an_exception(start_sim: StartSim) -> None:
    start_sim()
    with pytest.raises(RuntimeError, match="bench fault"):
        with Calibrator(f"COM{PORT}") as clx:
            clx.check_connection()
            raise RuntimeError("bench fault")
    assert clx.released
    with pytest.raises(L.ReleasedError):
        clx.check_connection()


def test_open_close_reopen(start_sim: StartSim) -> None:
    start_sim()
    clx = Calibrator()
    try:
        assert clx.port_number == 1 and not clx.is_open
        clx.open(f"COM{PORT}")
        assert clx.is_open and clx.port_number == PORT
        clx.close()
        assert not clx.is_open
        clx.close()  # closing a closed port is fine
        clx.open()
        clx.check_connection()
    finally:
        clx.release()
    clx.release()  # twice does nothing


def test_safe_state_on_exit_and_shutdown(start_sim: StartSim, caplog: pytest.LogCaptureFixture) -> None:
    sim = start_sim()
    caplog.set_level(logging.DEBUG, logger="largen7clx")
    with pytest.raises(RuntimeError, match="bench fault"):
        with Calibrator(PORT, safe_on_exit=True) as clx:
            assert clx.generate_voltage(5.0) == pytest.approx(5.0, abs=1e-5)
            caplog.clear()
            raise RuntimeError("bench fault")
    assert clx.released
    assert [r.getMessage() for r in caplog.records] == ["CLXConfigureVoltageGeneration(0.0) -> 0"]

    with Calibrator(PORT) as clx:
        clx.generate_voltage(2.5)
        clx.shutdown()
        assert not clx.is_open
        with pytest.raises(L.ExchangeFailedError):
            clx.safe_state()  # needs the port

    # A safe state that fails on a normal exit is raised, after the port was released.
    with pytest.raises(L.ExchangeFailedError) as caught:
        with Calibrator(PORT, safe_on_exit=True) as clx:
            clx.check_connection()
            sim.stop()
    assert caught.value.function == "CLXConfigureVoltageGeneration" and clx.released


def test_open_without_a_port_is_refused(start_sim: StartSim) -> None:
    # COM1 is a real port on most machines: nothing is opened unless a port was named.
    start_sim(port=1)
    with pytest.raises(L.NoPortError, match="no port given"):
        with Calibrator():
            pass
    clx = Calibrator()
    try:
        with pytest.raises(L.NoPortError):
            clx.open()
        assert not clx.is_open
        clx.port_number = 1  # naming it is enough
        clx.open()
        clx.check_connection()
    finally:
        clx.release()


def test_missing_port_raises_port_error(serial_map: Path) -> None:
    with pytest.raises(L.PortError) as caught:
        with Calibrator("COM42"):
            pass
    assert caught.value.code == L.Result.PORT_ERROR
    assert caught.value.function == "CLXOpenPort"


@pytest.mark.parametrize("port", ["COM", "9", "COMx", "LPT1", "COM-1"])
def test_port_names_are_checked(port: str) -> None:
    with pytest.raises(ValueError, match="COMn"):
        Calibrator(port)


@pytest.mark.parametrize(
    "measure, subrange, expected",
    [
        ("measure_current", L.CurrentSubrange.MA_0_22, 7.25),
        ("measure_voltage", L.VoltageSubrange.V_1, 0.75),
        ("measure_voltage", L.VoltageSubrange.V_11, 0.75),
        ("measure_resistance", L.ResistanceSubrange.OHM_400, 100.0),
    ],
)
def test_measurements(clx: Calibrator, measure: str, subrange: int, expected: float) -> None:
    reading = getattr(clx, measure)(subrange, setup=True)
    assert isinstance(reading, float)
    assert reading == pytest.approx(expected, abs=1e-5)
    assert reading.overload is False
    # Without setup the input stays as it is and reads the same.
    assert getattr(clx, measure)(subrange) == pytest.approx(expected, abs=1e-5)


def test_measurement_reports_overload(clx: Calibrator) -> None:
    # 0.75 V is far beyond 1.1 x 0.1 V of the lowest subrange.
    reading = clx.measure_voltage(L.VoltageSubrange.V_0_1, setup=True)
    assert reading.overload is True


@pytest.mark.parametrize(
    "family, set_point, moved",
    [("current", 10.0, 4.0), ("voltage", 2.5, -0.005), ("resistance", 150.0, 1234.5)],
)
def test_generation_families(clx: Calibrator, family: str, set_point: float, moved: float) -> None:
    generate = getattr(clx, f"generate_{family}")
    reading = generate(set_point, wait=True)
    assert reading == pytest.approx(set_point, abs=1e-4)
    assert getattr(clx, f"is_{family}_generation_complete")(set_point, reading)
    assert not getattr(clx, f"is_{family}_generation_complete")(set_point, set_point + 0.1)

    getattr(clx, f"adjust_{family}_generation")(moved)
    complete = getattr(clx, f"is_{family}_generation_complete")
    read_back = getattr(clx, f"read_back_{family}")
    from conftest import wait_until

    assert wait_until(lambda: bool(complete(moved, read_back())))
    assert read_back() == pytest.approx(moved, abs=1e-4)


def test_generation_without_configuration(clx: Calibrator) -> None:
    with pytest.raises(L.NotConfiguredError) as caught:
        clx.read_back_voltage()
    assert (caught.value.function, caught.value.code) == ("CLXGenerateVoltage", 5)
    with pytest.raises(L.NotConfiguredError):
        clx.adjust_current_generation(1.0)
    # Configured for voltage, the current functions still refuse.
    clx.generate_voltage(1.0)
    with pytest.raises(L.NotConfiguredError):
        clx.read_back_current()


def test_generation_refuses_set_points_outside_its_range(clx: Calibrator) -> None:
    for call, value in [(clx.generate_current, 22.5), (clx.generate_voltage, 5.6),
                        (clx.generate_resistance, -1.0), (clx.generate_voltage, math.nan)]:
        with pytest.raises(L.InvalidArgumentError):
            call(value)


def test_generation_time_out(start_sim: StartSim) -> None:
    # Settling in 1000 s (scaled to 10 s) cannot finish within 0.3 s.
    start_sim("--settle-ms", "1000000")
    with Calibrator(PORT) as clx:
        with pytest.raises(L.GenerationTimeoutError, match="did not settle") as caught:
            clx.generate_voltage(1.0, timeout_s=0.3)
        assert isinstance(caught.value, TimeoutError)
        assert not clx.generate_voltage(1.0, wait=False) == pytest.approx(1.0, abs=1e-5)


# ---- Queries that need no port ----

@pytest.mark.parametrize(
    "method, args, expected",
    [
        ("current_measure_min", (L.CurrentSubrange.MA_0_22,), 0.0),
        ("current_measure_max", (L.CurrentSubrange.MA_0_22,), 22.0),
        ("voltage_measure_min", (L.VoltageSubrange.V_0_1,), -0.01),
        ("voltage_measure_max", (L.VoltageSubrange.V_0_1,), 0.1),
        ("voltage_measure_max", (L.VoltageSubrange.V_1,), 1.0),
        ("voltage_measure_max", (L.VoltageSubrange.V_11,), 11.0),
        ("resistance_measure_max", (L.ResistanceSubrange.OHM_400,), 400.0),
        ("resistance_measure_max", (L.ResistanceSubrange.OHM_2000,), 2000.0),
        ("current_generation_min", (), 0.0),
        ("current_generation_max", (), 20.0),
        ("voltage_generation_min", (), -0.01),
        ("voltage_generation_max", (), 5.0),
        ("resistance_generation_max", (), 2000.0),
        ("current_generation_decimals", (5.0,), 5),
        ("current_generation_decimals", (5.1,), 4),
        ("voltage_generation_decimals", (0.1,), 6),
        ("voltage_generation_decimals", (2.5,), 5),
        ("resistance_generation_decimals", (400.0,), 3),
        ("resistance_generation_decimals", (401.0,), 2),
        ("voltage_best_subrange", (0.105, L.VoltageSubrange.V_0_1), L.VoltageSubrange.V_1),
        ("voltage_best_subrange", (0.104, L.VoltageSubrange.V_0_1), L.VoltageSubrange.V_0_1),
        ("voltage_best_subrange", (0.95, L.VoltageSubrange.V_11), L.VoltageSubrange.V_1),
        ("voltage_best_subrange", (0.96, L.VoltageSubrange.V_11), L.VoltageSubrange.V_11),
        ("resistance_best_subrange", (420.0, L.ResistanceSubrange.OHM_400), L.ResistanceSubrange.OHM_2000),
        ("resistance_best_subrange", (381.0, L.ResistanceSubrange.OHM_2000), L.ResistanceSubrange.OHM_2000),
        ("current_best_subrange", (30.0,), L.CurrentSubrange.MA_0_22),
        ("is_current_overload", (24.3,), True),
        ("is_current_overload", (24.1,), False),
        ("is_voltage_overload", (math.nan, L.VoltageSubrange.V_1), True),
        ("is_resistance_overload", (2199.0, L.ResistanceSubrange.OHM_2000), False),
    ],
)
def test_queries_without_port(offline: Calibrator, method: str, args: tuple[object, ...], expected: object) -> None:
    result = getattr(offline, method)(*args)
    assert result == pytest.approx(expected)
    assert type(result) is type(expected) or isinstance(expected, float)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda c: c.voltage_measure_max(3), L.InvalidArgumentError),
        (lambda c: c.current_best_subrange(1.0, 1), L.InvalidArgumentError),
        (lambda c: c.voltage_generation_decimals(math.nan), L.InvalidArgumentError),
        (lambda c: c.voltage_measure_max(2**31), ValueError),
        (lambda c: c.voltage_measure_max(1.0), TypeError),
        (lambda c: c.voltage_measure_max("1"), TypeError),
        (lambda c: c.voltage_generation_decimals("1"), TypeError),
        (lambda c: c.voltage_generation_decimals(10**400), ValueError),
        (lambda c: c.check_connection(), L.ExchangeFailedError),
    ],
)
def test_argument_errors(offline: Calibrator, call: object, error: type[Exception]) -> None:
    with pytest.raises(error):
        call(offline)  # type: ignore[operator]


def test_library_errors_carry_code_and_function(offline: Calibrator) -> None:
    with pytest.raises(L.CalibratorError) as caught:
        offline.resistance_measure_min(5)  # type: ignore[arg-type]
    error = caught.value
    assert isinstance(error, L.InvalidArgumentError) and isinstance(error, ValueError)
    assert (error.code, error.function) == (L.Result.INVALID_ARGUMENT, "CLXGetResistanceMeasureMinValue")
    assert "CLXGetResistanceMeasureMinValue" in str(error) and "result 6" in str(error)


def test_one_calibrator_shared_by_threads(clx: Calibrator) -> None:
    # Interleaved exchanges on one handle would garble the lock-step protocol; the object's lock
    # keeps every call whole.
    import threading

    failures: list[BaseException] = []

    def work(kind: int) -> None:
        try:
            for _ in range(15):
                if kind % 2:
                    assert clx.measure_current(setup=True) == pytest.approx(7.25, abs=1e-5)
                else:
                    assert clx.measure_voltage(L.VoltageSubrange.V_1, setup=True) == pytest.approx(0.75, abs=1e-5)
        except BaseException as error:
            failures.append(error)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert failures == []
