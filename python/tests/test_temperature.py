"""Thermocouples and resistance thermometers: the queries without a port, and measurement and
simulation against the simulated calibrator (whose tables are its own)."""

from __future__ import annotations

import math

import pytest

import largen7clx as L
from largen7clx import Calibrator, ColdJunction, ThermistorNominal, ThermistorType, ThermocoupleType
from conftest import wait_until


@pytest.mark.parametrize(
    "nominal, ohms",
    zip(ThermistorNominal, [10.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 53.0]),
)
def test_thermistor_nominals(offline: Calibrator, nominal: ThermistorNominal, ohms: float) -> None:
    assert offline.thermistor_nominal_ohms(nominal) == ohms


@pytest.mark.parametrize(
    "type_, low, high",
    [(ThermocoupleType.S, -50.0, 1768.1), (ThermocoupleType.K, -270.0, 1372.0),
     (ThermocoupleType.J, -210.0, 1200.0), (ThermocoupleType.T, -270.0, 400.0)],
)
def test_thermocouple_ranges(offline: Calibrator, type_: ThermocoupleType, low: float, high: float) -> None:
    assert offline.thermocouple_measure_min_c(type_) == pytest.approx(low)
    assert offline.thermocouple_measure_max_c(type_) == pytest.approx(high)
    assert offline.thermocouple_generation_min(type_) == pytest.approx(low)
    assert offline.thermocouple_generation_max(type_) == pytest.approx(high)
    assert offline.thermocouple_measure_min_v(type_) < 0.0 < offline.thermocouple_measure_max_v(type_) < 0.1
    assert not offline.is_thermocouple_overload_c(type_, high)
    assert offline.is_thermocouple_overload_c(type_, high + 0.01)
    assert offline.is_thermocouple_overload_c(type_, math.nan)
    assert offline.is_thermocouple_overload_v(type_, 1.0)


def test_thermistor_types_of_the_instrument_measure_but_do_not_simulate(offline: Calibrator) -> None:
    for type_ in (ThermistorType.INSTRUMENT_5, ThermistorType.INSTRUMENT_6):
        assert offline.thermistor_measure_min(type_) == pytest.approx(-273.15)
        assert offline.thermistor_measure_max(type_) == pytest.approx(800.0)
        assert offline.is_thermistor_overload(type_, 800.5)
        with pytest.raises(L.InvalidArgumentError):
            offline.thermistor_generation_min(type_)
        with pytest.raises(L.InvalidArgumentError):
            offline.thermistor_generation_decimals(type_, ThermistorNominal.R0_100, 0.0)
        with pytest.raises(L.InvalidArgumentError):
            offline.is_thermistor_generation_complete(type_, ThermistorNominal.R0_100, 0.0, 100.0)


@pytest.mark.parametrize(
    "type_, nominal, celsius, ohms, decimals",
    [
        (ThermistorType.PT_385, ThermistorNominal.R0_100, 0.0, 100.0, 3),
        (ThermistorType.PT_385, ThermistorNominal.R0_100, 100.0, 138.5055, 3),
        (ThermistorType.PT_385, ThermistorNominal.R0_1000, 0.0, 1000.0, 2),
        (ThermistorType.CU_428, ThermistorNominal.R0_50, 0.0, 50.0, 3),
    ],
)
def test_thermistor_generation_queries(
    offline: Calibrator, type_: ThermistorType, nominal: ThermistorNominal, celsius: float, ohms: float,
    decimals: int,
) -> None:
    assert offline.thermistor_generation_decimals(type_, nominal, celsius) == decimals
    tolerance = 0.0005 if ohms <= 400 else 0.005
    assert offline.is_thermistor_generation_complete(type_, nominal, celsius, ohms + tolerance * 0.5)
    assert not offline.is_thermistor_generation_complete(type_, nominal, celsius, ohms + tolerance * 2)
    assert not offline.is_thermistor_generation_complete(type_, nominal, celsius, math.nan)


def test_cold_junction_bound_by_external_type(offline: Calibrator) -> None:
    assert offline.external_thermistor_type is ThermocoupleType.S
    # Type S starts at -50 degC: a fixed cold junction at -60 is refused, at 0 taken.
    with pytest.raises(L.InvalidArgumentError):
        offline.thermocouple_generation_decimals(ThermocoupleType.K, 100.0, -60.0)
    assert offline.thermocouple_generation_decimals(ThermocoupleType.K, 100.0, 0.0) == 6
    offline.external_thermistor_type = ThermocoupleType.K
    assert offline.thermocouple_generation_decimals(ThermocoupleType.K, 100.0, -60.0) == 6
    offline.external_thermistor_type = 12  # names no range
    assert offline.external_thermistor_type == 12
    with pytest.raises(L.InvalidArgumentError):
        offline.thermocouple_generation_decimals(ThermocoupleType.K, 100.0, 0.0)
    with pytest.raises(L.InvalidArgumentError):
        offline.configure_thermocouple_measure(ThermocoupleType.K, ColdJunction.FIXED, 0.0)


def test_thermocouple_measurement(clx: Calibrator) -> None:
    with pytest.raises(L.NotConfiguredError):
        clx.measure_thermocouple_c()
    clx.configure_thermocouple_measure(ThermocoupleType.K, ColdJunction.AUTOMATIC)
    celsius = clx.measure_thermocouple_c()
    assert celsius.value == pytest.approx(120.0, abs=0.01)
    volts = clx.measure_thermocouple_v()
    # E_K(120 degC) - E_K(23 degC) is about 4.0 mV.
    assert 0.003 < volts.value < 0.005
    assert isinstance(volts.second, float)


def test_thermistor_measurement(clx: Calibrator) -> None:
    with pytest.raises(L.NotConfiguredError):
        clx.measure_thermistor()
    clx.configure_thermistor_measure(ThermistorType.PT_385, ThermistorNominal.R0_100, L.WireMode.MODE_1)
    assert clx.measure_thermistor() == pytest.approx(36.6, abs=0.01)
    with pytest.raises(L.InvalidArgumentError):
        clx.configure_thermistor_measure(ThermistorType.PT_385, ThermistorNominal.R0_100, 2)  # type: ignore[arg-type]


def test_thermistor_simulation_agrees_with_the_instrument(clx: Calibrator) -> None:
    type_, nominal = ThermistorType.PT_385, ThermistorNominal.R0_100
    clx.configure_thermistor_generation(type_, nominal, 100.0)
    assert wait_until(lambda: clx.is_thermistor_generation_complete(type_, nominal, 100.0, clx.read_back_thermistor()))
    assert clx.read_back_thermistor() == pytest.approx(138.5055, abs=0.001)
    clx.adjust_thermistor_generation(-50.0)
    assert wait_until(lambda: clx.is_thermistor_generation_complete(type_, nominal, -50.0, clx.read_back_thermistor()))
    with pytest.raises(L.InvalidArgumentError):
        clx.adjust_thermistor_generation(math.inf)


def test_thermocouple_simulation_agrees_with_the_instrument(clx: Calibrator) -> None:
    type_ = ThermocoupleType.K
    clx.configure_thermocouple_generation(type_, 300.0, ColdJunction.FIXED, 0.0)

    def complete() -> bool:
        return clx.is_thermocouple_generation_complete(type_, 300.0, 0.0, clx.read_back_thermocouple().value)

    assert wait_until(complete)
    # ITS-90: E_K(300 degC) = 12.209 mV.
    assert clx.read_back_thermocouple().value == pytest.approx(0.012209, abs=2e-6)
    clx.adjust_thermocouple_generation(0.001)
    with pytest.raises(L.InvalidArgumentError):
        clx.adjust_thermocouple_generation(1e39)
