"""The Calibrator class: one handle of liblargen7clx, one serial port."""

from __future__ import annotations

import ctypes
import numbers
import operator
import re
import threading
import time
from types import TracebackType
from typing import Any, NamedTuple

from . import _library
from .enums import (
    ColdJunction,
    CurrentSubrange,
    ResistanceSubrange,
    ThermistorNominal,
    ThermistorType,
    ThermocoupleType,
    VoltageSubrange,
    WireMode,
)
from .errors import (
    CalibratorError,
    GenerationTimeoutError,
    PortListError,
    ReleasedError,
    error_for,
)

_INT_MIN = -(2**31)
_INT_MAX = 2**31 - 1
_POLL_S = 0.1
#: How long a generation may take to settle by default, as the bench program allows.
GENERATION_TIMEOUT_S = 11.0


class Reading(float):
    """A value in its unit (a float) with the flag the instrument gave with it.

    ``overload`` is True when a measured value exceeds 1.1 x its subrange's maximum (or is not a
    number), or when a read-back resistance lies outside -0.2..2200 Ohm; otherwise False.
    """

    overload: bool

    def __new__(cls, value: float, overload: bool) -> Reading:
        obj = super().__new__(cls, value)
        obj.overload = overload
        return obj

    def __repr__(self) -> str:
        return f"Reading({float(self)!r}, overload={self.overload})"


class PairReading(NamedTuple):
    """A thermocouple reading: the value (degC or V) and the instrument's second value, unscaled."""

    value: float
    second: float


def parse_port(port: str | int) -> int:
    """The port number of "COMn" (any case) or of an int n."""
    if isinstance(port, str):
        match = re.fullmatch(r"(?i)\s*com(\d{1,9})\s*", port)
        if match is None:
            raise ValueError(f"port {port!r}: expected COMn, for example COM9")
        return int(match.group(1))
    return _int("port", port)


def _int(name: str, value: object) -> int:
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if not _INT_MIN <= number <= _INT_MAX:
        raise ValueError(f"{name} {number} does not fit a 32-bit int")
    return number


def _real(name: str, value: object) -> float:
    if not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    try:
        return float(value)
    except OverflowError:
        raise ValueError(f"{name} {value} is too large for a double") from None


def _seconds(name: str, value: object) -> float:
    seconds = _real(name, value)
    if not 0 <= seconds <= 3600:  # NaN fails too
        raise ValueError(f"{name} must lie within 0..3600 s, not {seconds}")
    return seconds


class Calibrator:
    """The reference calibrator on one serial port, driven through liblargen7clx.

    Typical use, which opens the port on entry and closes and releases it on exit (also after an
    exception)::

        with Calibrator("COM9") as clx:
            clx.generate_voltage(2.5, wait=True)
            print(clx.measure_current())

    Units: current in mA, voltage and EMF in V, resistance in Ohm, temperature in degC. Every
    failure of the library raises a subclass of CalibratorError (see largen7clx.errors) naming the
    C function and its result code; no output is read from a failed call.

    Queries that talk to no instrument (ranges, decimal counts, best subranges, overload and
    completion tests, the temperature queries) work without opening a port: use
    ``Calibrator()`` outside a ``with`` block, and ``release()`` it when done.

    Operations, by group (help lists them alphabetically below):

    - Port: open, close, check_connection, port_number, is_open, list_mapped_ports,
      list_system_ports, release.
    - Measurement (mA, V, Ohm): measure_current, measure_voltage, measure_resistance (each a
      Reading with ``.overload``); *_measure_min, *_measure_max, *_measure_decimals per subrange;
      *_best_subrange; is_current_overload, is_voltage_overload, is_resistance_overload.
    - Generation (mA, V, Ohm): generate_current, generate_voltage, generate_resistance (configure
      and wait until settled); or configure_*_generation, adjust_*_generation, read_back_* and
      is_*_generation_complete one by one; *_generation_min, *_generation_max,
      *_generation_decimals.
    - Thermocouples (ThermocoupleType, ColdJunction): configure_thermocouple_measure,
      measure_thermocouple_c, measure_thermocouple_v, thermocouple_measure_min_c/_max_c/_min_v/
      _max_v, is_thermocouple_overload_c/_v; simulation: configure_thermocouple_generation,
      adjust_thermocouple_generation, read_back_thermocouple, is_thermocouple_generation_complete,
      thermocouple_generation_min/_max/_decimals; external_thermistor_type (cold-junction range).
    - Resistance thermometers (ThermistorType, ThermistorNominal, WireMode):
      configure_thermistor_measure, measure_thermistor, thermistor_measure_min/_max,
      is_thermistor_overload, thermistor_nominal_ohms; simulation:
      configure_thermistor_generation, adjust_thermistor_generation, read_back_thermistor,
      is_thermistor_generation_complete, thermistor_generation_min/_max/_decimals.

    Threads: every call holds a lock of the object, so one Calibrator may be shared between threads
    (calls are taken one at a time, and a call that talks to the instrument blocks the others for
    up to a few seconds); distinct Calibrators on distinct ports run in parallel. A sequence of
    calls (configure, then read back) is not atomic: hold ``lock`` around it when sharing.
    """

    def __init__(self, port: str | int | None = None) -> None:
        """Creates a handle: closed, unconfigured; stores ``port`` ("COMn" or n) when given."""
        self.lock = threading.RLock()
        self._lib = _library.library()
        handle = self._lib.CreateLargen7CLX()
        if handle is None or handle == _library.INVALID_HANDLE:
            raise CalibratorError("CreateLargen7CLX", None, "the library could not create a handle")
        self._handle: int | None = handle
        if port is not None:
            try:
                self.port_number = parse_port(port)
            except BaseException:
                self.release()
                raise

    # ---- Handle ----

    def release(self) -> None:
        """Closes the port and destroys the handle (ReleaseLargen7CLX); later calls raise
        ReleasedError. Releasing twice does nothing."""
        with self.lock:
            if self._handle is not None:
                self._lib.ReleaseLargen7CLX(self._handle)
                self._handle = None

    @property
    def released(self) -> bool:
        """True once release() ran."""
        return self._handle is None

    def __enter__(self) -> Calibrator:
        try:
            self.open()
        except BaseException:
            self.release()
            raise
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> None:
        with self.lock:
            if self._handle is not None:
                self._lib.CLXClosePort(self._handle)
            self.release()

    def __del__(self) -> None:
        # A forgotten Calibrator must not keep its port open.
        handle = getattr(self, "_handle", None)
        if handle is not None:
            try:
                self._lib.ReleaseLargen7CLX(handle)
            except Exception:
                pass

    def __repr__(self) -> str:
        if self._handle is None:
            return "<Calibrator released>"
        return f"<Calibrator COM{self.port_number} {'open' if self.is_open else 'closed'}>"

    def _call(self, function: str, *args: Any) -> None:
        with self.lock:
            if self._handle is None:
                raise ReleasedError(function, None, "this Calibrator was released; create a new one")
            result = int(getattr(self._lib, function)(self._handle, *args))
        if result != 0:
            raise error_for(function, result)

    def _get_double(self, function: str, *args: Any) -> float:
        out = ctypes.c_double()
        self._call(function, *args, ctypes.byref(out))
        return out.value

    def _get_int(self, function: str, *args: Any) -> int:
        out = ctypes.c_int()
        self._call(function, *args, ctypes.byref(out))
        return out.value

    def _get_flag(self, function: str, *args: Any) -> bool:
        return self._get_int(function, *args) != 0

    def _get_reading(self, function: str, *args: Any) -> Reading:
        value = ctypes.c_double()
        flag = ctypes.c_int()
        self._call(function, *args, ctypes.byref(value), ctypes.byref(flag))
        return Reading(value.value, flag.value != 0)

    def _get_pair(self, function: str) -> PairReading:
        value = ctypes.c_double()
        second = ctypes.c_double()
        self._call(function, ctypes.byref(value), ctypes.byref(second))
        return PairReading(value.value, second.value)

    # ---- Port ----

    def open(self, port: str | int | None = None) -> None:
        """Opens the stored port (or ``port``, "COMn" or n, which is stored first) at 9600 baud,
        8N1. PortError when it cannot be opened."""
        if port is None:
            self._call("CLXOpenPort")
        else:
            self._call("CLXOpenPortNo", parse_port(port))

    def close(self) -> None:
        """Closes the port (also when it is not open). The handle stays: open() again."""
        self._call("CLXClosePort")

    def check_connection(self) -> None:
        """Makes one exchange that changes nothing in the instrument's set-up; returns when the
        instrument answers (configuration kept), raises ExchangeFailedError when not."""
        self._call("CLXCheckConnection")

    @property
    def port_number(self) -> int:
        """The stored port number n of COMn (1 after creation). Setting it does not reopen."""
        return self._get_int("CLXGetComPortNo")

    @port_number.setter
    def port_number(self, number: int) -> None:
        self._call("CLXSetComPortNo", _int("port_number", number))

    @property
    def is_open(self) -> bool:
        """True while the port is open."""
        return self._get_flag("CLXGetIsPortOpen")

    def _ports(self, function: str) -> list[int]:
        # Port numbers come back as their low 8 bits; 255 entries is all a byte can name.
        buffer = (ctypes.c_ubyte * 256)()
        count = ctypes.c_int()
        with self.lock:
            if self._handle is None:
                raise ReleasedError(function, None, "this Calibrator was released; create a new one")
            ok = getattr(self._lib, function)(self._handle, buffer, len(buffer), ctypes.byref(count))
        if ok != 1:
            raise PortListError(function, None, "the port list could not be read")
        return list(buffer[: max(0, min(count.value, len(buffer)))])

    def list_system_ports(self) -> list[int]:
        """Port numbers of every serial device of the system under the automatic numbering
        (/dev/ttyS<k> is COM(k+1); /dev/ttyUSB<k> COM(33+k) and /dev/ttyACM<k> COM(65+k) for k
        below 32, then in turns of 32 numbers: see largen7clx(3))."""
        return self._ports("CLXEnumComPorts1")

    def list_mapped_ports(self) -> list[int]:
        """Port numbers of the serial device map ($SERIALCOMM_DIR, else /dev/serialcomm), in
        order: the list Trimbench shows."""
        return self._ports("CLXEnumComPorts2")

    # ---- Measurement of current (mA), voltage (V) and resistance (Ohm) ----

    def measure_current(
        self, subrange: CurrentSubrange = CurrentSubrange.MA_0_22, setup: bool = False
    ) -> Reading:
        """Reads the current input in mA. Sets the input up first when ``setup`` is true or it was
        set up for something else. ``.overload`` is set above 1.1 x the subrange's maximum."""
        return self._get_reading("CLXMeasureCurrent", 1 if setup else 0, _int("subrange", subrange))

    def measure_voltage(
        self, subrange: VoltageSubrange = VoltageSubrange.V_11, setup: bool = False
    ) -> Reading:
        """Reads the voltage input in V; as measure_current."""
        return self._get_reading("CLXMeasureVoltage", 1 if setup else 0, _int("subrange", subrange))

    def measure_resistance(
        self, subrange: ResistanceSubrange = ResistanceSubrange.OHM_2000, setup: bool = False
    ) -> Reading:
        """Reads the resistance input in Ohm; as measure_current."""
        return self._get_reading("CLXMeasureResistance", 1 if setup else 0, _int("subrange", subrange))

    def current_measure_min(self, subrange: CurrentSubrange = CurrentSubrange.MA_0_22) -> float:
        """Lower limit of a current subrange, mA."""
        return self._get_double("CLXGetCurrentMeasureMinValue", _int("subrange", subrange))

    def current_measure_max(self, subrange: CurrentSubrange = CurrentSubrange.MA_0_22) -> float:
        """Upper limit of a current subrange, mA."""
        return self._get_double("CLXGetCurrentMeasureMaxValue", _int("subrange", subrange))

    def voltage_measure_min(self, subrange: VoltageSubrange) -> float:
        """Lower limit of a voltage subrange, V."""
        return self._get_double("CLXGetVoltageMeasureMinValue", _int("subrange", subrange))

    def voltage_measure_max(self, subrange: VoltageSubrange) -> float:
        """Upper limit of a voltage subrange, V."""
        return self._get_double("CLXGetVoltageMeasureMaxValue", _int("subrange", subrange))

    def resistance_measure_min(self, subrange: ResistanceSubrange) -> float:
        """Lower limit of a resistance subrange, Ohm."""
        return self._get_double("CLXGetResistanceMeasureMinValue", _int("subrange", subrange))

    def resistance_measure_max(self, subrange: ResistanceSubrange) -> float:
        """Upper limit of a resistance subrange, Ohm."""
        return self._get_double("CLXGetResistanceMeasureMaxValue", _int("subrange", subrange))

    def current_measure_decimals(self, subrange: CurrentSubrange = CurrentSubrange.MA_0_22) -> int:
        """Decimal places of a current reading in the subrange."""
        return self._get_int("CLXGetCurrentMeasureDecimalCount", _int("subrange", subrange))

    def voltage_measure_decimals(self, subrange: VoltageSubrange) -> int:
        """Decimal places of a voltage reading in the subrange."""
        return self._get_int("CLXGetVoltageMeasureDecimalCount", _int("subrange", subrange))

    def resistance_measure_decimals(self, subrange: ResistanceSubrange) -> int:
        """Decimal places of a resistance reading in the subrange."""
        return self._get_int("CLXGetResistanceMeasureDecimalCount", _int("subrange", subrange))

    def current_best_subrange(
        self, ma: float, subrange: CurrentSubrange = CurrentSubrange.MA_0_22
    ) -> CurrentSubrange:
        """The subrange to use next after reading ``ma`` mA in ``subrange`` (current has one)."""
        return CurrentSubrange(
            self._get_int("CLXGetCurrentBestSubrange", _real("ma", ma), _int("subrange", subrange))
        )

    def voltage_best_subrange(self, volts: float, subrange: VoltageSubrange) -> VoltageSubrange:
        """The subrange to use next after reading ``volts`` V in ``subrange``, with hysteresis:
        up from 0 at |v| >= 0.105 and from 1 at >= 1.05, down from 1 at <= 0.095 and from 2 at
        <= 0.95."""
        return VoltageSubrange(
            self._get_int("CLXGetVoltageBestSubrange", _real("volts", volts), _int("subrange", subrange))
        )

    def resistance_best_subrange(self, ohms: float, subrange: ResistanceSubrange) -> ResistanceSubrange:
        """The subrange to use next after reading ``ohms`` Ohm: up at >= 420, down at <= 380."""
        return ResistanceSubrange(
            self._get_int("CLXGetResistanceBestSubrange", _real("ohms", ohms), _int("subrange", subrange))
        )

    def is_current_overload(self, ma: float, subrange: CurrentSubrange = CurrentSubrange.MA_0_22) -> bool:
        """True when ``ma`` exceeds 1.1 x the subrange's maximum, or is NaN."""
        return self._get_flag("CLXIsCurrentMeasureOverload", _real("ma", ma), _int("subrange", subrange))

    def is_voltage_overload(self, volts: float, subrange: VoltageSubrange) -> bool:
        """True when ``volts`` exceeds 1.1 x the subrange's maximum, or is NaN."""
        return self._get_flag("CLXIsVoltageMeasureOverload", _real("volts", volts), _int("subrange", subrange))

    def is_resistance_overload(self, ohms: float, subrange: ResistanceSubrange) -> bool:
        """True when ``ohms`` exceeds 1.1 x the subrange's maximum, or is NaN."""
        return self._get_flag(
            "CLXIsResistanceMeasureOverload", _real("ohms", ohms), _int("subrange", subrange)
        )

    # ---- Generation of current (mA), voltage (V) and resistance (Ohm) ----
    # configure_*, then read_back_* until is_*_generation_complete; adjust_* moves the set-point.
    # generate_* does all of that in one call.

    def current_generation_min(self) -> float:
        """Lowest current set-point reported, mA (0)."""
        return self._get_double("CLXGetCurrentGenerationMinValue")

    def current_generation_max(self) -> float:
        """Highest current set-point reported, mA (20; up to 22 is accepted)."""
        return self._get_double("CLXGetCurrentGenerationMaxValue")

    def current_generation_decimals(self, ma: float) -> int:
        """Decimal places of a generated current of ``ma`` mA (5 up to 5 mA, else 4)."""
        return self._get_int("CLXGetCurrentGenerationDecimalCount", _real("ma", ma))

    def configure_current_generation(self, ma: float, source: int = 0) -> None:
        """Starts generating ``ma`` mA (0..22). ``source`` goes to the instrument as it is (its low
        8 bits); Trimbench sends 0."""
        self._call("CLXConfigureCurrentGeneration", _int("source", source), _real("ma", ma))

    def adjust_current_generation(self, ma: float) -> None:
        """Moves the current set-point to ``ma`` mA; needs configure_current_generation."""
        self._call("CLXAdjustCurrentGeneration", _real("ma", ma))

    def read_back_current(self) -> Reading:
        """The generated current read back, mA (``overload`` always False)."""
        return self._get_reading("CLXGenerateCurrent")

    def is_current_generation_complete(self, set_point: float, actual: float) -> bool:
        """True when ``actual`` mA lies within the tolerance of ``set_point`` mA (0.00001 up to
        5 mA, else 0.00005)."""
        return self._get_flag(
            "CLXIsCurrentGenerationComplete", _real("set_point", set_point), _real("actual", actual)
        )

    def voltage_generation_min(self) -> float:
        """Lowest voltage set-point reported, V (-0.01)."""
        return self._get_double("CLXGetVoltageGenerationMinValue")

    def voltage_generation_max(self) -> float:
        """Highest voltage set-point reported, V (5; up to 5.5 is accepted)."""
        return self._get_double("CLXGetVoltageGenerationMaxValue")

    def voltage_generation_decimals(self, volts: float) -> int:
        """Decimal places of a generated voltage of ``volts`` V (6 up to 0.1 V, else 5)."""
        return self._get_int("CLXGetVoltageGenerationDecimalCount", _real("volts", volts))

    def configure_voltage_generation(self, volts: float) -> None:
        """Starts generating ``volts`` V (-0.011..5.5)."""
        self._call("CLXConfigureVoltageGeneration", _real("volts", volts))

    def adjust_voltage_generation(self, volts: float) -> None:
        """Moves the voltage set-point to ``volts`` V; needs configure_voltage_generation."""
        self._call("CLXAdjustVoltageGeneration", _real("volts", volts))

    def read_back_voltage(self) -> Reading:
        """The generated voltage read back, V (``overload`` always False)."""
        return self._get_reading("CLXGenerateVoltage")

    def is_voltage_generation_complete(self, set_point: float, actual: float) -> bool:
        """True when ``actual`` V lies within the tolerance of ``set_point`` V (0.0000004 up to
        0.1 V, 0.000003 up to 1 V, else 0.000005)."""
        return self._get_flag(
            "CLXIsVoltageGenerationComplete", _real("set_point", set_point), _real("actual", actual)
        )

    def resistance_generation_min(self) -> float:
        """Lowest resistance set-point reported, Ohm (0)."""
        return self._get_double("CLXGetResistanceGenerationMinValue")

    def resistance_generation_max(self) -> float:
        """Highest resistance set-point reported, Ohm (2000; up to 2200 is accepted)."""
        return self._get_double("CLXGetResistanceGenerationMaxValue")

    def resistance_generation_decimals(self, ohms: float) -> int:
        """Decimal places of a generated resistance of ``ohms`` Ohm (3 up to 400 Ohm, else 2)."""
        return self._get_int("CLXGetResistanceGenerationDecimalCount", _real("ohms", ohms))

    def configure_resistance_generation(self, ohms: float) -> None:
        """Starts generating ``ohms`` Ohm (0..2200)."""
        self._call("CLXConfigureResistanceGeneration", _real("ohms", ohms))

    def adjust_resistance_generation(self, ohms: float) -> None:
        """Moves the resistance set-point to ``ohms`` Ohm; needs configure_resistance_generation."""
        self._call("CLXAdjustResistanceGeneration", _real("ohms", ohms))

    def read_back_resistance(self) -> Reading:
        """The generated resistance read back, Ohm; ``overload`` when it lies below -0.2 or above
        2200 Ohm (or is NaN)."""
        return self._get_reading("CLXGenerateResistance")

    def is_resistance_generation_complete(self, set_point: float, actual: float) -> bool:
        """True when ``actual`` Ohm lies within the tolerance of ``set_point`` Ohm (0.0005 up to
        400 Ohm, else 0.005); always False for a set-point outside 0..2200 Ohm."""
        return self._get_flag(
            "CLXIsResistanceGenerationComplete", _real("set_point", set_point), _real("actual", actual)
        )

    def _settle(self, read_back: str, complete: str, set_point: float, wait: bool, timeout_s: float) -> Reading:
        deadline = time.monotonic() + timeout_s
        while True:
            reading = self._get_reading(read_back)
            if not wait or self._get_flag(complete, set_point, float(reading)):
                return reading
            if time.monotonic() >= deadline:
                raise GenerationTimeoutError(
                    read_back, None,
                    f"the output did not settle at {set_point} within {timeout_s} s (last {float(reading)})",
                )
            time.sleep(_POLL_S)

    def generate_current(
        self, ma: float, wait: bool = True, timeout_s: float = GENERATION_TIMEOUT_S, source: int = 0
    ) -> Reading:
        """Generates ``ma`` mA and returns the read-back value, mA. With ``wait`` it reads back
        until the output has settled (GenerationTimeoutError after ``timeout_s`` s)."""
        value = _real("ma", ma)
        timeout = _seconds("timeout_s", timeout_s)
        with self.lock:
            self.configure_current_generation(value, source)
            return self._settle("CLXGenerateCurrent", "CLXIsCurrentGenerationComplete", value, wait, timeout)

    def generate_voltage(self, volts: float, wait: bool = True, timeout_s: float = GENERATION_TIMEOUT_S) -> Reading:
        """Generates ``volts`` V and returns the read-back value, V; as generate_current."""
        value = _real("volts", volts)
        timeout = _seconds("timeout_s", timeout_s)
        with self.lock:
            self.configure_voltage_generation(value)
            return self._settle("CLXGenerateVoltage", "CLXIsVoltageGenerationComplete", value, wait, timeout)

    def generate_resistance(self, ohms: float, wait: bool = True, timeout_s: float = GENERATION_TIMEOUT_S) -> Reading:
        """Generates ``ohms`` Ohm and returns the read-back value, Ohm; as generate_current."""
        value = _real("ohms", ohms)
        timeout = _seconds("timeout_s", timeout_s)
        with self.lock:
            self.configure_resistance_generation(value)
            return self._settle("CLXGenerateResistance", "CLXIsResistanceGenerationComplete", value, wait, timeout)

    # ---- Temperature: thermocouples and resistance thermometers ----
    # Units degC, V (EMF), Ohm. Queries that talk to no instrument raise InvalidArgumentError for a
    # type, nominal or temperature they cannot answer for; NaN is never within a range.

    @property
    def external_thermistor_type(self) -> ThermocoupleType | int:
        """The thermocouple type whose temperature range bounds a fixed cold-junction temperature
        (ThermocoupleType.S after creation). Any int can be stored; one outside 0..11 makes fixed
        cold junctions and the thermocouple completion and decimal queries refuse until a valid
        type is set."""
        value = self._get_int("CLXGetExternalThermistorType")
        return ThermocoupleType(value) if 0 <= value <= 11 else value

    @external_thermistor_type.setter
    def external_thermistor_type(self, type_: ThermocoupleType | int) -> None:
        self._call("CLXSetExternalThermistorType", _int("type", type_))

    def thermistor_nominal_ohms(self, nominal: ThermistorNominal) -> float:
        """R0 of a nominal, Ohm."""
        return self._get_double("CLXGetThermistorNominalValue", _int("nominal", nominal))

    # Resistance-thermometer measurement.

    def thermistor_measure_min(self, type_: ThermistorType) -> float:
        """Lower end of a resistance thermometer's measuring range, degC."""
        return self._get_double("CLXGetThermistorMeasureMinValue", _int("type", type_))

    def thermistor_measure_max(self, type_: ThermistorType) -> float:
        """Upper end of a resistance thermometer's measuring range, degC."""
        return self._get_double("CLXGetThermistorMeasureMaxValue", _int("type", type_))

    def is_thermistor_overload(self, type_: ThermistorType, celsius: float) -> bool:
        """True when ``celsius`` lies outside the type's measuring range (or is NaN)."""
        return self._get_flag("CLXIsThermistorMeasureOverload", _int("type", type_), _real("celsius", celsius))

    def configure_thermistor_measure(
        self, type_: ThermistorType, nominal: ThermistorNominal, wire_mode: WireMode = WireMode.MODE_0
    ) -> None:
        """Sets the input up for a resistance thermometer of ``type_`` and ``nominal``."""
        self._call(
            "CLXConfigureThermistorMeasure",
            _int("type", type_), _int("nominal", nominal), _int("wire_mode", wire_mode),
        )

    def measure_thermistor(self) -> float:
        """The resistance-thermometer reading as the instrument sends it; needs
        configure_thermistor_measure."""
        return self._get_double("CLXMeasureThermistor")

    # Thermocouple measurement.

    def thermocouple_measure_min_c(self, type_: ThermocoupleType) -> float:
        """Lower end of a thermocouple's temperature range, degC."""
        return self._get_double("CLXGetThermocoupleMeasureMinValueT", _int("type", type_))

    def thermocouple_measure_max_c(self, type_: ThermocoupleType) -> float:
        """Upper end of a thermocouple's temperature range, degC."""
        return self._get_double("CLXGetThermocoupleMeasureMaxValueT", _int("type", type_))

    def thermocouple_measure_min_v(self, type_: ThermocoupleType) -> float:
        """Lower end of a thermocouple's EMF range, V."""
        return self._get_double("CLXGetThermocoupleMeasureMinValueV", _int("type", type_))

    def thermocouple_measure_max_v(self, type_: ThermocoupleType) -> float:
        """Upper end of a thermocouple's EMF range, V."""
        return self._get_double("CLXGetThermocoupleMeasureMaxValueV", _int("type", type_))

    def is_thermocouple_overload_c(self, type_: ThermocoupleType, celsius: float) -> bool:
        """True when ``celsius`` lies outside the type's temperature range (or is NaN)."""
        return self._get_flag(
            "CLXIsThermocoupleMeasureOverloadT", _int("type", type_), _real("celsius", celsius)
        )

    def is_thermocouple_overload_v(self, type_: ThermocoupleType, volts: float) -> bool:
        """True when ``volts`` lies outside the type's EMF range (or is NaN)."""
        return self._get_flag("CLXIsThermocoupleMeasureOverloadV", _int("type", type_), _real("volts", volts))

    def configure_thermocouple_measure(
        self,
        type_: ThermocoupleType,
        cold_junction: ColdJunction = ColdJunction.AUTOMATIC,
        cold_junction_c: float = 0.0,
    ) -> None:
        """Sets the input up for a thermocouple. With ColdJunction.FIXED, ``cold_junction_c`` must
        lie within the range of external_thermistor_type; with AUTOMATIC it is not examined."""
        self._call(
            "CLXConfigureThermocoupleMeasure",
            _int("type", type_), _int("cold_junction", cold_junction), _real("cold_junction_c", cold_junction_c),
        )

    def measure_thermocouple_c(self) -> PairReading:
        """The thermocouple's temperature, degC, and the instrument's second value; needs
        configure_thermocouple_measure."""
        return self._get_pair("CLXMeasureThermocoupleT")

    def measure_thermocouple_v(self) -> PairReading:
        """The thermocouple's EMF, V, and the instrument's second value; needs
        configure_thermocouple_measure."""
        return self._get_pair("CLXMeasureThermocoupleV")

    # Resistance-thermometer simulation (types PT_391..NI_617).

    def thermistor_generation_min(self, type_: ThermistorType) -> float:
        """Lowest temperature a resistance thermometer of ``type_`` can be simulated at, degC."""
        return self._get_double("CLXGetThermistorGenerationMinValue", _int("type", type_))

    def thermistor_generation_max(self, type_: ThermistorType) -> float:
        """Highest temperature a resistance thermometer of ``type_`` can be simulated at, degC."""
        return self._get_double("CLXGetThermistorGenerationMaxValue", _int("type", type_))

    def thermistor_generation_decimals(
        self, type_: ThermistorType, nominal: ThermistorNominal, celsius: float
    ) -> int:
        """Decimal places of the simulated resistance (3 when W(t) x R0 is at most 400 Ohm, else 2)."""
        return self._get_int(
            "CLXGetThermistorGenerationDecimalCount",
            _int("type", type_), _int("nominal", nominal), _real("celsius", celsius),
        )

    def configure_thermistor_generation(
        self, type_: ThermistorType, nominal: ThermistorNominal, celsius: float
    ) -> None:
        """Simulates a resistance thermometer at ``celsius`` degC (the instrument converts)."""
        self._call(
            "CLXConfigureThermistorGeneration",
            _int("type", type_), _int("nominal", nominal), _real("celsius", celsius),
        )

    def adjust_thermistor_generation(self, celsius: float) -> None:
        """Moves the simulation to ``celsius`` degC (not held to the range, but it must give a
        resistance a float can carry); needs configure_thermistor_generation."""
        self._call("CLXAdjustThermistorGeneration", _real("celsius", celsius))

    def read_back_thermistor(self) -> Reading:
        """The simulated resistance read back, Ohm; ``overload`` when below -0.2 or above 2200."""
        return self._get_reading("CLXGenerateThermistor")

    def is_thermistor_generation_complete(
        self, type_: ThermistorType, nominal: ThermistorNominal, celsius: float, actual_ohms: float
    ) -> bool:
        """True when ``actual_ohms`` lies within 0.0005 Ohm (up to 400 Ohm) or 0.005 Ohm (above) of
        W(celsius) x R0; never for NaN."""
        return self._get_flag(
            "CLXIsThermistorGenerationComplete",
            _int("type", type_), _int("nominal", nominal), _real("celsius", celsius),
            _real("actual_ohms", actual_ohms),
        )

    # Thermocouple simulation.

    def thermocouple_generation_min(self, type_: ThermocoupleType) -> float:
        """Lowest temperature a thermocouple of ``type_`` can be simulated at, degC."""
        return self._get_double("CLXGetThermocoupleGenerationMinValue", _int("type", type_))

    def thermocouple_generation_max(self, type_: ThermocoupleType) -> float:
        """Highest temperature a thermocouple of ``type_`` can be simulated at, degC."""
        return self._get_double("CLXGetThermocoupleGenerationMaxValue", _int("type", type_))

    def thermocouple_generation_decimals(
        self, type_: ThermocoupleType, celsius: float, cold_junction_c: float
    ) -> int:
        """Decimal places of the simulated EMF E(celsius) - E(cold_junction_c): 6 up to 0.1 V,
        else 5."""
        return self._get_int(
            "CLXGetThermocoupleGenerationDecimalCount",
            _int("type", type_), _real("celsius", celsius), _real("cold_junction_c", cold_junction_c),
        )

    def configure_thermocouple_generation(
        self,
        type_: ThermocoupleType,
        celsius: float,
        cold_junction: ColdJunction = ColdJunction.AUTOMATIC,
        cold_junction_c: float = 0.0,
    ) -> None:
        """Simulates a thermocouple at ``celsius`` degC, the cold junction as for measurement."""
        self._call(
            "CLXConfigureThermocoupleGeneration",
            _int("type", type_), _real("celsius", celsius), _int("cold_junction", cold_junction),
            _real("cold_junction_c", cold_junction_c),
        )

    def adjust_thermocouple_generation(self, value: float) -> None:
        """Passes ``value`` to the instrument's thermocouple adjust (as a float); needs
        configure_thermocouple_generation."""
        self._call("CLXAdjustThermocoupleGeneration", _real("value", value))

    def read_back_thermocouple(self) -> PairReading:
        """The simulated EMF read back, V, and the instrument's second value."""
        return self._get_pair("CLXGenerateThermocouple")

    def is_thermocouple_generation_complete(
        self, type_: ThermocoupleType, celsius: float, cold_junction_c: float, actual_volts: float
    ) -> bool:
        """True when ``actual_volts`` lies within the tolerance (0.0000004 V up to 0.1 V, 0.000003 V
        up to 1 V, else 0.000005 V) of E(celsius) - E(cold_junction_c)."""
        return self._get_flag(
            "CLXIsThermocoupleGenerationComplete",
            _int("type", type_), _real("celsius", celsius), _real("cold_junction_c", cold_junction_c),
            _real("actual_volts", actual_volts),
        )


__all__ = ["Calibrator", "GENERATION_TIMEOUT_S", "PairReading", "Reading", "parse_port"]
