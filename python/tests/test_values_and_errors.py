"""Errors and readings as values: they pickle (so process pools hand them back), copy, print as
their numbers; the enumerations document their members; port names take ASCII digits only;
every call is logged."""

from __future__ import annotations

import copy
import errno
import io
import logging
import multiprocessing
import os
import pickle
import pydoc
import re
from concurrent.futures import ProcessPoolExecutor
from contextlib import redirect_stdout
from pathlib import Path

import pytest

import largen7clx as L
from largen7clx import Calibrator, PairReading, Reading
from largen7clx import errors as E
from conftest import PORT, StartSim


def error_classes() -> set[type[L.CalibratorError]]:
    found: set[type[L.CalibratorError]] = set()
    todo = [L.CalibratorError]
    while todo:
        cls = todo.pop()
        found.add(cls)
        todo.extend(cls.__subclasses__())
    return found


def examples() -> list[L.CalibratorError]:
    return [
        L.CalibratorError("CreateLargen7CLX", None, "the library could not create a handle"),
        L.BadHandleError("CLXClosePort", 1, "the handle is not valid"),
        L.ReleasedError("CLXGetComPortNo", None, "released"),
        E.BusyError("CLXMeasureCurrent", None, "busy"),
        E.NoPortError("CLXOpenPort", None, "no port given"),
        L.ExchangeFailedError("CLXMeasureCurrent", 3, "the exchange with the instrument failed"),
        L.NotConfiguredError("CLXGenerateVoltage", 5, "not configured"),
        L.InvalidArgumentError("CLXGetVoltageMeasureMaxValue", 6, "outside"),
        L.PortError("CLXOpenPortNo", 10, "opening failed", errno.ENOENT, os.strerror(errno.ENOENT), "/dev/serialcomm/COM42"),
        L.PortError("CLXOpenPort", 10, "opening failed"),
        L.PortListError("CLXEnumComPorts2", None, "the port list could not be read"),
        L.GenerationTimeoutError("CLXGenerateVoltage", None, "did not settle"),
        L.LibraryNotFoundError("load", None, "cannot load"),
    ]


def test_every_error_survives_pickle_and_copy() -> None:
    cases = examples()
    assert {type(e) for e in cases} == error_classes()
    for error in cases:
        for again in (pickle.loads(pickle.dumps(error)), copy.copy(error), copy.deepcopy(error)):
            assert type(again) is type(error)
            assert (again.function, again.code, again.message, str(again)) == (
                error.function, error.code, error.message, str(error))
            if isinstance(error, L.PortError):
                assert isinstance(again, L.PortError)
                assert (again.errno, again.strerror, again.device) == (error.errno, error.strerror, error.device)


def open_missing_port(port: int) -> None:
    with Calibrator(port):
        pass


def measure(port: int) -> Reading:
    with Calibrator(port) as clx:
        return clx.measure_current(setup=True)


def test_results_and_errors_cross_a_process_pool(start_sim: StartSim, serial_map: Path) -> None:
    start_sim("--input-current", "30")
    with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("fork")) as pool:
        with pytest.raises(L.PortError) as caught:
            pool.submit(open_missing_port, 42).result(120)
        current = pool.submit(measure, PORT).result(120)
    error = caught.value
    assert (error.function, error.code, error.errno) == ("CLXOpenPort", 10, errno.ENOENT)
    assert error.device == f"{serial_map}/COM42"
    assert type(current) is Reading and current == 30.0 and current.overload


def test_port_error_says_why(start_sim: StartSim, serial_map: Path, tmp_path: Path) -> None:
    start_sim()
    (tmp_path / "plain").write_text("")
    (serial_map / "COM5").symlink_to(tmp_path / "plain")
    (serial_map / "COM6").symlink_to(tmp_path / "gone")
    with Calibrator(PORT) as holder:
        holder.check_connection()
        for port, reason in [(42, errno.ENOENT), (5, errno.ENOTTY), (6, errno.ENOENT), (PORT, errno.EBUSY)]:
            clx = Calibrator(f"COM{port}")
            try:
                with pytest.raises(L.PortError) as caught:
                    clx.open()
            finally:
                clx.release()
            error = caught.value
            assert isinstance(error, OSError) and error.code == 10, port
            assert (error.errno, error.strerror) == (reason, os.strerror(reason)), port
            assert error.device == error.filename == f"{serial_map}/COM{port}"
            assert error.device in str(error) and os.strerror(reason) in str(error)


def test_readings_copy_pickle_and_print_as_numbers(clx: Calibrator) -> None:
    current = clx.measure_current(setup=True)
    over = Reading(30.0, True)
    for reading in (current, over):
        for again in (copy.copy(reading), copy.deepcopy(reading), pickle.loads(pickle.dumps(reading))):
            assert type(again) is Reading
            assert again == reading and again.overload == reading.overload
    out = io.StringIO()
    with redirect_stdout(out):
        print(current, "mA")
    assert out.getvalue() == "7.25 mA\n"
    assert f"{current:.3f}" == "7.250" and repr(current) == "Reading(7.25, overload=False)"

    clx.configure_thermocouple_measure(L.ThermocoupleType.K, L.ColdJunction.AUTOMATIC)
    pair = clx.measure_thermocouple_c()
    assert isinstance(pair, float) and pair == pytest.approx(120.0, abs=0.01) and 100 < pair < 130
    assert str(pair) == repr(float(pair)) and "second=" in repr(pair)
    value, second = pair
    assert (value, second) == (pair.value, pair.second) == (float(pair), pair.second)
    for again in (copy.copy(pair), copy.deepcopy(pair), pickle.loads(pickle.dumps(pair))):
        assert type(again) is PairReading and again == pair and again.second == pair.second


RANGED = [
    (L.CurrentSubrange, "current_measure_min", "current_measure_max"),
    (L.VoltageSubrange, "voltage_measure_min", "voltage_measure_max"),
    (L.ResistanceSubrange, "resistance_measure_min", "resistance_measure_max"),
    (L.ThermocoupleType, "thermocouple_measure_min_c", "thermocouple_measure_max_c"),
    (L.ThermistorType, "thermistor_measure_min", "thermistor_measure_max"),
]
ENUMS = [L.Result, L.CurrentSubrange, L.VoltageSubrange, L.ResistanceSubrange, L.ThermocoupleType,
         L.ThermistorType, L.ThermistorNominal, L.WireMode, L.ColdJunction]


def test_help_shows_every_enum_member_with_its_range(offline: Calibrator) -> None:
    for enum in ENUMS:
        text = pydoc.render_doc(enum, renderer=pydoc.plaintext)
        for member in enum:
            assert member.__doc__ and member.__doc__ != enum.__doc__, member
            assert f"{member.name} = {int(member)}: {member.__doc__}" in text, member
    # The ranges written agree with the library's own.
    for enum, low, high in RANGED:
        for member in enum:
            assert member.__doc__ is not None
            found = re.search(r"(-?[0-9.]+)\.\.(-?[0-9.]+) (mA|V|Ohm|degC)", member.__doc__)
            assert found is not None, member
            assert float(found.group(1)) == getattr(offline, low)(member), member
            assert float(found.group(2)) == getattr(offline, high)(member), member
    for nominal in L.ThermistorNominal:
        assert nominal.__doc__ == f"R0 = {offline.thermistor_nominal_ohms(nominal):g} Ohm"


@pytest.mark.parametrize("name", ["COM\u0669", "COM\uff19", "COM\u0966\u0967", "\u2003COM9", "COM9\u00a0", "COM 9"])
def test_port_names_take_ascii_digits_only(name: str) -> None:
    with pytest.raises(ValueError, match="expected COMn"):
        L.parse_port(name)
    with pytest.raises(ValueError):
        Calibrator(name)


def test_mapped_ports_above_255_are_said_to_wrap(start_sim: StartSim) -> None:
    start_sim(port=PORT)
    start_sim(port=300)
    with Calibrator(PORT) as clx:
        assert clx.list_mapped_ports() == [PORT, 300 % 256]
    assert L.parse_port(" com300 ") == 300
    for method in (Calibrator.list_mapped_ports, Calibrator.list_system_ports):
        assert method.__doc__ is not None and "low 8 bits" in method.__doc__ and "COM300 as 44" in method.__doc__


def test_calls_and_failures_are_logged(clx: Calibrator, caplog: pytest.LogCaptureFixture) -> None:
    caplog.set_level(logging.DEBUG, logger="largen7clx")
    clx.measure_current(L.CurrentSubrange.MA_0_22, setup=True)
    calls = [r for r in caplog.records if r.getMessage().startswith("CLXMeasureCurrent(")]
    assert [r.levelno for r in calls] == [logging.DEBUG]
    assert calls[0].getMessage() == "CLXMeasureCurrent(1, 0, 7.25, 0) -> 0"
    assert calls[0].name == "largen7clx"

    caplog.clear()
    with pytest.raises(L.NotConfiguredError):
        clx.read_back_resistance()
    with pytest.raises(L.InvalidArgumentError):
        clx.voltage_measure_max(7)  # type: ignore[arg-type]
    failures = [(r.levelno, r.getMessage()) for r in caplog.records]
    assert failures == [
        (logging.WARNING, "CLXGenerateResistance(0.0, 0): CLXGenerateResistance: the instrument is not "
                          "configured for this (result 5)"),
        (logging.WARNING, "CLXGetVoltageMeasureMaxValue(7, 0.0): CLXGetVoltageMeasureMaxValue: an argument "
                          "is outside its range (result 6)"),
    ]


@pytest.mark.parametrize("port, device", [(32, "/dev/ttyS31"), (33, "/dev/ttyUSB0"), (64, "/dev/ttyUSB31"),
                                          (65, "/dev/ttyACM0"), (97, "/dev/ttyUSB32"), (129, "/dev/ttyACM32"),
                                          (225, "/dev/null/COM225")])
def test_port_error_names_the_device_of_the_automatic_numbering(
    monkeypatch: pytest.MonkeyPatch, port: int, device: str
) -> None:
    # No map: the library opens /dev devices by the automatic numbering, and the error says which.
    monkeypatch.setenv("SERIALCOMM_DIR", "/dev/null")
    assert L.calibrator.device_of(port) == device
    if port in (97, 129, 225) and not os.path.exists(device):
        clx = Calibrator(port)
        try:
            with pytest.raises(L.PortError) as caught:
                clx.open()
        finally:
            clx.release()
        reason = errno.ENOTDIR if port == 225 else errno.ENOENT  # /dev/null is no folder
        assert (caught.value.device, caught.value.errno) == (device, reason)
