"""Enumerations of the C interface, with the numbers the library takes.

Every member carries its range and unit (or its meaning) as its docstring, and each class lists
them in its own docstring, so ``help()`` shows them.
"""

from __future__ import annotations

from collections.abc import Callable
from enum import IntEnum
from typing import TypeVar

_E = TypeVar("_E", bound=IntEnum)


def _documented(docs: dict[str, str]) -> Callable[[type[_E]], type[_E]]:
    """Gives each member its text as ``__doc__`` and lists them all in the class's docstring."""

    def apply(cls: type[_E]) -> type[_E]:
        missing = {member.name for member in cls} ^ set(docs)
        if missing:
            raise TypeError(f"{cls.__name__}: members and their texts differ: {sorted(missing)}")
        lines = []
        for member in cls:
            member.__doc__ = docs[member.name]
            lines.append(f"    {member.name} = {int(member)}: {docs[member.name]}")
        cls.__doc__ = (cls.__doc__ or "").rstrip() + "\n\nMembers:\n\n" + "\n".join(lines) + "\n"
        return cls

    return apply


@_documented({
    "OK": "done",
    "BAD_HANDLE": "the handle is not valid (BadHandleError)",
    "EXCHANGE_FAILED": "an exchange with the instrument failed (ExchangeFailedError)",
    "NOT_CONFIGURED": "the instrument is not configured for the call (NotConfiguredError)",
    "INVALID_ARGUMENT": "an argument is outside its range (InvalidArgumentError)",
    "PORT_ERROR": "opening or configuring the serial port failed (PortError)",
})
class Result(IntEnum):
    """Result codes of the C interface (0 done; any other raises, see errors)."""

    OK = 0
    BAD_HANDLE = 1
    EXCHANGE_FAILED = 3
    NOT_CONFIGURED = 5
    INVALID_ARGUMENT = 6
    PORT_ERROR = 10


@_documented({"MA_0_22": "0..22 mA"})
class CurrentSubrange(IntEnum):
    """Current measurement subranges (a reading is an overload above 1.1 x the maximum)."""

    MA_0_22 = 0


@_documented({"V_0_1": "-0.01..0.1 V", "V_1": "0..1 V", "V_11": "0..11 V"})
class VoltageSubrange(IntEnum):
    """Voltage measurement subranges (a reading is an overload above 1.1 x the maximum)."""

    V_0_1 = 0
    V_1 = 1
    V_11 = 2


@_documented({"OHM_400": "0..400 Ohm", "OHM_2000": "0..2000 Ohm"})
class ResistanceSubrange(IntEnum):
    """Resistance measurement subranges (a reading is an overload above 1.1 x the maximum)."""

    OHM_400 = 0
    OHM_2000 = 1


@_documented({
    "R": "-50..1768.1 degC (ITS-90)",
    "S": "-50..1768.1 degC (ITS-90)",
    "B": "0..1820 degC (ITS-90)",
    "J": "-210..1200 degC (ITS-90)",
    "T": "-270..400 degC (ITS-90)",
    "E": "-270..1000 degC (ITS-90)",
    "K": "-270..1372 degC (ITS-90)",
    "N": "-270..1300 degC (ITS-90)",
    "A1": "0..2500 degC (GOST R 8.585-2001)",
    "A2": "0..1800 degC (GOST R 8.585-2001)",
    "A3": "0..1800 degC (GOST R 8.585-2001)",
    "L": "-200..800 degC (GOST R 8.585-2001)",
})
class ThermocoupleType(IntEnum):
    """Thermocouple types: ITS-90 reference functions for R..N, GOST R 8.585-2001 for A-1..L.

    The range is the same for measurement and simulation.
    """

    R = 0
    S = 1
    B = 2
    J = 3
    T = 4
    E = 5
    K = 6
    N = 7
    A1 = 8
    A2 = 9
    A3 = 10
    L = 11


@_documented({
    "PT_391": "Pt, alpha 0.00391: -200..1100 degC",
    "PT_385": "Pt, alpha 0.00385 (IEC 60751): -200..850 degC",
    "CU_428": "Cu, alpha 0.00428: -185..200 degC",
    "CU_426": "Cu, alpha 0.00426: -50..200 degC",
    "NI_617": "Ni, alpha 0.00617: -60..180 degC",
    "INSTRUMENT_5": "the instrument's own characteristic: -273.15..800 degC, measurement only",
    "INSTRUMENT_6": "the instrument's own characteristic: -273.15..800 degC, measurement only",
})
class ThermistorType(IntEnum):
    """Resistance-thermometer types, with the range in which each is measured and simulated.

    INSTRUMENT_5 and INSTRUMENT_6 are the instrument's own characteristics: they can be measured
    but not simulated.
    """

    PT_391 = 0
    PT_385 = 1
    CU_428 = 2
    CU_426 = 3
    NI_617 = 4
    INSTRUMENT_5 = 5
    INSTRUMENT_6 = 6


@_documented({
    "R0_10": "R0 = 10 Ohm",
    "R0_50": "R0 = 50 Ohm",
    "R0_100": "R0 = 100 Ohm",
    "R0_200": "R0 = 200 Ohm",
    "R0_500": "R0 = 500 Ohm",
    "R0_1000": "R0 = 1000 Ohm",
    "R0_53": "R0 = 53 Ohm",
})
class ThermistorNominal(IntEnum):
    """Nominal resistance R0 of a resistance thermometer."""

    R0_10 = 0
    R0_50 = 1
    R0_100 = 2
    R0_200 = 3
    R0_500 = 4
    R0_1000 = 5
    R0_53 = 6


@_documented({"MODE_0": "sent as the wire-mode byte 2", "MODE_1": "sent as the wire-mode byte 3"})
class WireMode(IntEnum):
    """Resistance-thermometer connection, passed to the instrument as its wire-mode byte."""

    MODE_0 = 0
    MODE_1 = 1


@_documented({
    "FIXED": "at the temperature given with the call, degC",
    "AUTOMATIC": "compensated by the instrument (the temperature given is not used)",
})
class ColdJunction(IntEnum):
    """How a thermocouple's cold junction is taken."""

    FIXED = 0
    AUTOMATIC = 1
