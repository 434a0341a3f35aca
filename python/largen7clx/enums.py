"""Enumerations of the C interface, with the numbers the library takes."""

from __future__ import annotations

from enum import IntEnum


class Result(IntEnum):
    """Result codes of the C interface (0 done; any other raises, see errors)."""

    OK = 0
    BAD_HANDLE = 1
    EXCHANGE_FAILED = 3
    NOT_CONFIGURED = 5
    INVALID_ARGUMENT = 6
    PORT_ERROR = 10


class CurrentSubrange(IntEnum):
    """Current measurement subranges."""

    MA_0_22 = 0  #: 0..22 mA


class VoltageSubrange(IntEnum):
    """Voltage measurement subranges."""

    V_0_1 = 0  #: -0.01..0.1 V
    V_1 = 1  #: 0..1 V
    V_11 = 2  #: 0..11 V


class ResistanceSubrange(IntEnum):
    """Resistance measurement subranges."""

    OHM_400 = 0  #: 0..400 Ohm
    OHM_2000 = 1  #: 0..2000 Ohm


class ThermocoupleType(IntEnum):
    """Thermocouple types: ITS-90 reference functions for R..N, GOST R 8.585-2001 for A-1..L."""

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


class ThermistorType(IntEnum):
    """Resistance-thermometer types.

    INSTRUMENT_5 and INSTRUMENT_6 are the instrument's own characteristics: they can be measured
    (-273.15..800 degC) but not simulated.
    """

    PT_391 = 0  #: Pt, alpha 0.00391
    PT_385 = 1  #: Pt, alpha 0.00385 (IEC 60751)
    CU_428 = 2  #: Cu, alpha 0.00428
    CU_426 = 3  #: Cu, alpha 0.00426
    NI_617 = 4  #: Ni, alpha 0.00617
    INSTRUMENT_5 = 5
    INSTRUMENT_6 = 6


class ThermistorNominal(IntEnum):
    """Nominal resistance R0 of a resistance thermometer."""

    R0_10 = 0
    R0_50 = 1
    R0_100 = 2
    R0_200 = 3
    R0_500 = 4
    R0_1000 = 5
    R0_53 = 6


class WireMode(IntEnum):
    """Resistance-thermometer connection, passed to the instrument as its wire-mode byte."""

    MODE_0 = 0  #: sent as byte 2
    MODE_1 = 1  #: sent as byte 3


class ColdJunction(IntEnum):
    """How a thermocouple's cold junction is taken."""

    FIXED = 0  #: at the temperature given with the call
    AUTOMATIC = 1  #: compensated by the instrument
