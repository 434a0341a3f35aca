"""Loading liblargen7clx.so.1 and declaring the C interface's prototypes."""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path

from .errors import LibraryNotFoundError

LIBRARY_NAME = "liblargen7clx.so.1"
#: Environment variable naming the library file to load, ahead of every other place.
LIBRARY_ENV = "LARGEN7CLX_LIBRARY"

_H = ctypes.c_void_p
_I = ctypes.c_int
_D = ctypes.c_double
_PI = ctypes.POINTER(ctypes.c_int)
_PD = ctypes.POINTER(ctypes.c_double)
_PB = ctypes.POINTER(ctypes.c_ubyte)

# Every export with its argument types; all return int except the two handle functions.
_PROTOTYPES: dict[str, tuple[object, ...]] = {
    "CLXOpenPort": (_H,),
    "CLXOpenPortNo": (_H, _I),
    "CLXClosePort": (_H,),
    "CLXCheckConnection": (_H,),
    "CLXGetComPortNo": (_H, _PI),
    "CLXSetComPortNo": (_H, _I),
    "CLXGetIsPortOpen": (_H, _PI),
    "CLXEnumComPorts1": (_H, _PB, _I, _PI),
    "CLXEnumComPorts2": (_H, _PB, _I, _PI),
    "CLXMeasureCurrent": (_H, _I, _I, _PD, _PI),
    "CLXMeasureVoltage": (_H, _I, _I, _PD, _PI),
    "CLXMeasureResistance": (_H, _I, _I, _PD, _PI),
    "CLXGetCurrentMeasureMinValue": (_H, _I, _PD),
    "CLXGetCurrentMeasureMaxValue": (_H, _I, _PD),
    "CLXGetVoltageMeasureMinValue": (_H, _I, _PD),
    "CLXGetVoltageMeasureMaxValue": (_H, _I, _PD),
    "CLXGetResistanceMeasureMinValue": (_H, _I, _PD),
    "CLXGetResistanceMeasureMaxValue": (_H, _I, _PD),
    "CLXGetCurrentMeasureDecimalCount": (_H, _I, _PI),
    "CLXGetVoltageMeasureDecimalCount": (_H, _I, _PI),
    "CLXGetResistanceMeasureDecimalCount": (_H, _I, _PI),
    "CLXGetCurrentBestSubrange": (_H, _D, _I, _PI),
    "CLXGetVoltageBestSubrange": (_H, _D, _I, _PI),
    "CLXGetResistanceBestSubrange": (_H, _D, _I, _PI),
    "CLXIsCurrentMeasureOverload": (_H, _D, _I, _PI),
    "CLXIsVoltageMeasureOverload": (_H, _D, _I, _PI),
    "CLXIsResistanceMeasureOverload": (_H, _D, _I, _PI),
    "CLXGetCurrentGenerationMinValue": (_H, _PD),
    "CLXGetCurrentGenerationMaxValue": (_H, _PD),
    "CLXGetCurrentGenerationDecimalCount": (_H, _D, _PI),
    "CLXConfigureCurrentGeneration": (_H, _I, _D),
    "CLXAdjustCurrentGeneration": (_H, _D),
    "CLXGenerateCurrent": (_H, _PD, _PI),
    "CLXIsCurrentGenerationComplete": (_H, _D, _D, _PI),
    "CLXGetVoltageGenerationMinValue": (_H, _PD),
    "CLXGetVoltageGenerationMaxValue": (_H, _PD),
    "CLXGetVoltageGenerationDecimalCount": (_H, _D, _PI),
    "CLXConfigureVoltageGeneration": (_H, _D),
    "CLXAdjustVoltageGeneration": (_H, _D),
    "CLXGenerateVoltage": (_H, _PD, _PI),
    "CLXIsVoltageGenerationComplete": (_H, _D, _D, _PI),
    "CLXGetResistanceGenerationMinValue": (_H, _PD),
    "CLXGetResistanceGenerationMaxValue": (_H, _PD),
    "CLXGetResistanceGenerationDecimalCount": (_H, _D, _PI),
    "CLXConfigureResistanceGeneration": (_H, _D),
    "CLXAdjustResistanceGeneration": (_H, _D),
    "CLXGenerateResistance": (_H, _PD, _PI),
    "CLXIsResistanceGenerationComplete": (_H, _D, _D, _PI),
    "CLXGetExternalThermistorType": (_H, _PI),
    "CLXSetExternalThermistorType": (_H, _I),
    "CLXGetThermistorNominalValue": (_H, _I, _PD),
    "CLXGetThermistorMeasureMinValue": (_H, _I, _PD),
    "CLXGetThermistorMeasureMaxValue": (_H, _I, _PD),
    "CLXIsThermistorMeasureOverload": (_H, _I, _D, _PI),
    "CLXConfigureThermistorMeasure": (_H, _I, _I, _I),
    "CLXMeasureThermistor": (_H, _PD),
    "CLXGetThermocoupleMeasureMinValueT": (_H, _I, _PD),
    "CLXGetThermocoupleMeasureMaxValueT": (_H, _I, _PD),
    "CLXGetThermocoupleMeasureMinValueV": (_H, _I, _PD),
    "CLXGetThermocoupleMeasureMaxValueV": (_H, _I, _PD),
    "CLXIsThermocoupleMeasureOverloadT": (_H, _I, _D, _PI),
    "CLXIsThermocoupleMeasureOverloadV": (_H, _I, _D, _PI),
    "CLXConfigureThermocoupleMeasure": (_H, _I, _I, _D),
    "CLXMeasureThermocoupleT": (_H, _PD, _PD),
    "CLXMeasureThermocoupleV": (_H, _PD, _PD),
    "CLXGetThermistorGenerationMinValue": (_H, _I, _PD),
    "CLXGetThermistorGenerationMaxValue": (_H, _I, _PD),
    "CLXGetThermistorGenerationDecimalCount": (_H, _I, _I, _D, _PI),
    "CLXConfigureThermistorGeneration": (_H, _I, _I, _D),
    "CLXAdjustThermistorGeneration": (_H, _D),
    "CLXGenerateThermistor": (_H, _PD, _PI),
    "CLXIsThermistorGenerationComplete": (_H, _I, _I, _D, _D, _PI),
    "CLXGetThermocoupleGenerationMinValue": (_H, _I, _PD),
    "CLXGetThermocoupleGenerationMaxValue": (_H, _I, _PD),
    "CLXGetThermocoupleGenerationDecimalCount": (_H, _I, _D, _D, _PI),
    "CLXConfigureThermocoupleGeneration": (_H, _I, _D, _I, _D),
    "CLXAdjustThermocoupleGeneration": (_H, _D),
    "CLXGenerateThermocouple": (_H, _PD, _PD),
    "CLXIsThermocoupleGenerationComplete": (_H, _I, _D, _D, _D, _PI),
}

#: The exported functions (besides the two handle functions) with their argument types.
PROTOTYPES = _PROTOTYPES

#: What CreateLargen7CLX returns when it cannot make a handle.
INVALID_HANDLE = ctypes.c_void_p(-1).value

_lock = threading.Lock()
_library: ctypes.CDLL | None = None


def candidates() -> list[str]:
    """The places tried, in order: $LARGEN7CLX_LIBRARY, the system's library path, a build tree."""
    named = os.environ.get(LIBRARY_ENV)
    if named:
        # The variable names the file; nothing else is tried, so a wrong name is not hidden.
        return [named]
    places = [LIBRARY_NAME]
    # Development: the package sits in python/ of the source tree, the build puts the library in
    # <build folder>/bin.
    root = Path(__file__).resolve().parent.parent.parent
    if (root / "largen7clx" / "largen7clx.h").is_file():
        for build in sorted(root.glob("build*/bin/" + LIBRARY_NAME)):
            places.append(str(build))
    return places


def _declare(lib: ctypes.CDLL) -> None:
    lib.CreateLargen7CLX.argtypes = []
    lib.CreateLargen7CLX.restype = _H
    lib.ReleaseLargen7CLX.argtypes = [_H]
    lib.ReleaseLargen7CLX.restype = None
    for name, args in _PROTOTYPES.items():
        fn = getattr(lib, name)
        fn.argtypes = list(args)
        fn.restype = _I


def library() -> ctypes.CDLL:
    """The loaded library, loaded and declared on first use."""
    global _library
    with _lock:
        if _library is None:
            tried: list[str] = []
            for place in candidates():
                try:
                    lib = ctypes.CDLL(place, use_errno=True)  # a failed open's reason
                except OSError as error:
                    tried.append(f"{place} ({error})")
                    continue
                _declare(lib)
                _library = lib
                break
            else:
                raise LibraryNotFoundError(
                    "load", None,
                    f"cannot load {LIBRARY_NAME}; set {LIBRARY_ENV} to the library file. Tried: "
                    + "; ".join(tried),
                )
        return _library


def reset_after_fork() -> None:
    """In a forked child: a lock another thread of the parent held would stay held."""
    global _lock
    _lock = threading.Lock()


def path() -> str:
    """The file of the loaded library."""
    lib = library()
    return str(lib._name)
