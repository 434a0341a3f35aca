"""Every method under random arguments, and every method of a released Calibrator."""

from __future__ import annotations

import inspect
import math
import random
from collections.abc import Iterator

import pytest

import largen7clx as L
from largen7clx import Calibrator

# Lifecycle calls are left out of the random round: they would only end the round early.
LIFECYCLE = {"open", "close", "release", "shutdown"}
ALLOWED = (L.CalibratorError, TypeError, ValueError)

VALUES: list[object] = [
    0, 1, -1, 2, 5, 6, 7, 11, 12, 2**31 - 1, -(2**31), 2**31, 2**63, -(2**64), 10**400,
    0.0, -0.0, 0.5, 2.5, 20.0, 100.0, 1e-300, 1e38, 3.5e38, 1e308, -1e308,
    math.nan, math.inf, -math.inf, True, False, None, "COM7", "x", b"\x00", [1], object(),
    *L.ThermocoupleType, *L.ThermistorType, *L.ThermistorNominal, *L.VoltageSubrange,
]


def public_methods() -> list[str]:
    return sorted(
        name for name, member in inspect.getmembers(Calibrator, inspect.isfunction)
        if not name.startswith("_") and name not in LIFECYCLE
    )


def arity(name: str) -> tuple[int, int]:
    params = list(inspect.signature(getattr(Calibrator, name)).parameters.values())[1:]
    required = sum(1 for p in params if p.default is inspect.Parameter.empty)
    return required, len(params)


@pytest.fixture
def fast_clx(start_sim: object) -> Iterator[Calibrator]:
    start_sim("--settle-ms", "0")  # type: ignore[operator]
    with Calibrator(7) as clx:
        yield clx


def test_random_arguments_raise_only_own_or_argument_errors(fast_clx: Calibrator) -> None:
    rng = random.Random(20261221)
    methods = public_methods()
    assert len(methods) > 70
    calls = 0
    for name in methods:
        required, total = arity(name)
        for _ in range(25):
            args = [rng.choice(VALUES) for _ in range(rng.randint(required, total))]
            if name.startswith("generate_") and len(args) > 2:
                args[2] = rng.choice([0.0, 0.05, math.nan, -1.0, math.inf, "1", 10**400])
            try:
                getattr(fast_clx, name)(*args)
            except ALLOWED:
                pass
            except Exception as error:  # pragma: no cover - the failure report
                pytest.fail(f"{name}{tuple(args)!r} raised {type(error).__name__}: {error}")
            calls += 1
    for prop, value in [("port_number", v) for v in VALUES] + [("external_thermistor_type", v) for v in VALUES]:
        if prop == "port_number" and isinstance(value, int) and not isinstance(value, bool):
            continue  # would point the open Calibrator at another port
        try:
            setattr(fast_clx, prop, value)
        except ALLOWED:
            pass
    # After all of that the Calibrator still works.
    fast_clx.external_thermistor_type = L.ThermocoupleType.S
    fast_clx.check_connection()
    assert fast_clx.measure_current(setup=True) == pytest.approx(12.0)
    assert calls > 25 * 70


def test_random_port_names() -> None:
    for value in [-1, 0, 2**31, 10**400, "COM0", "COM999999999", "COM", 1.5, None, b"COM1"]:
        try:
            clx = Calibrator(value)  # type: ignore[arg-type]
        except ALLOWED:
            continue
        clx.release()


def test_released_calibrator_refuses_every_call() -> None:
    clx = Calibrator()
    clx.release()
    assert repr(clx) == "<Calibrator released>"
    for name in public_methods() + ["open", "close"]:
        required, _ = arity(name)
        with pytest.raises(L.ReleasedError, match="released"):
            getattr(clx, name)(*[0] * required)
    for prop in ("port_number", "is_open", "external_thermistor_type"):
        with pytest.raises(L.ReleasedError):
            getattr(clx, prop)
    with pytest.raises(L.ReleasedError):
        clx.port_number = 3
    assert isinstance(L.ReleasedError("f", None, "x"), L.BadHandleError)
