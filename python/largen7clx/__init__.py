"""The Largen7CLX reference calibrator from Python.

A thin layer over liblargen7clx.so.1's C interface (ctypes, no compile step)::

    from largen7clx import Calibrator, VoltageSubrange

    with Calibrator("COM9") as clx:
        clx.generate_voltage(2.5, wait=True)
        print(clx.measure_current(), "mA")

The library is found through $LARGEN7CLX_LIBRARY (the file to load), else the system's library
path, else the build tree when the package is used from the source tree. See help(Calibrator) for
every operation, largen7clx.errors for the exceptions, and largen7clx.enums for the enumerations.
Installing the package also installs a pytest plugin: a ``calibrator`` fixture on the port given
by ``--calibrator-port COMn`` or $LARGEN7CLX_PORT, or on the simulated calibrator
(trombench-clx-sim, see largen7clx.simulator) that ``--calibrator-sim`` starts for the session.
Calls are logged to the "largen7clx" logger.
"""

from __future__ import annotations

from ._library import LIBRARY_ENV, LIBRARY_NAME
from ._library import path as library_path
from .calibrator import GENERATION_TIMEOUT_S, Calibrator, PairReading, Reading, parse_port
from .enums import (
    ColdJunction,
    CurrentSubrange,
    ResistanceSubrange,
    Result,
    ThermistorNominal,
    ThermistorType,
    ThermocoupleType,
    VoltageSubrange,
    WireMode,
)
from .errors import (
    BadHandleError,
    BusyError,
    CalibratorError,
    ExchangeFailedError,
    GenerationTimeoutError,
    InvalidArgumentError,
    LibraryNotFoundError,
    NoPortError,
    NotConfiguredError,
    PortError,
    PortListError,
    ReleasedError,
)
from .simulator import SimulatedCalibrator, SimulatorError

__version__ = "1.0.0"

__all__ = [
    "BadHandleError",
    "BusyError",
    "Calibrator",
    "CalibratorError",
    "ColdJunction",
    "CurrentSubrange",
    "ExchangeFailedError",
    "GENERATION_TIMEOUT_S",
    "GenerationTimeoutError",
    "InvalidArgumentError",
    "LIBRARY_ENV",
    "LIBRARY_NAME",
    "LibraryNotFoundError",
    "NoPortError",
    "NotConfiguredError",
    "PairReading",
    "PortError",
    "PortListError",
    "Reading",
    "ReleasedError",
    "ResistanceSubrange",
    "Result",
    "SimulatedCalibrator",
    "SimulatorError",
    "ThermistorNominal",
    "ThermistorType",
    "ThermocoupleType",
    "VoltageSubrange",
    "WireMode",
    "library_path",
    "parse_port",
]
