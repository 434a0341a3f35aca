"""The Calibrator class: one handle of liblargen7clx, one serial port."""

from __future__ import annotations

import atexit
import ctypes
import errno
import logging
import numbers
import operator
import os
import queue
import re
import signal
import stat
import threading
import time
import weakref
from collections.abc import Callable, Iterator
from types import TracebackType
from typing import Any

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
    BusyError,
    CalibratorError,
    GenerationTimeoutError,
    NoPortError,
    PortListError,
    ReleasedError,
    error_for,
    port_error,
)

# The automatic numbering of serial devices, as the library's.
_BLOCK = 32
_FIRST_ADAPTER = 33
_ADAPTER_LIMIT = 96
_INT_MIN = -(2**31)
_INT_MAX = 2**31 - 1
_POLL_S = 0.1
# How often the main thread looks up from a call running on its worker, so that Ctrl+C answers.
_WAKE_S = 0.05
#: How long a generation may take to settle by default, as the bench program allows.
GENERATION_TIMEOUT_S = 11.0

#: The package's logger: every library call at DEBUG (arguments, result, outputs), every failure
#: at WARNING.
log = logging.getLogger("largen7clx")
# Nothing is printed unless the application configures logging (no last-resort output to stderr).
log.addHandler(logging.NullHandler())

# The calls that talk to the instrument or the port, and so may block for their time-outs: run on
# a worker thread when called from the main thread, so that Ctrl+C is not held up.
_BLOCKING = frozenset(
    name for name in _library.PROTOTYPES
    if name.startswith(("CLXOpen", "CLXClose", "CLXCheck", "CLXMeasure", "CLXConfigure", "CLXAdjust", "CLXGenerate"))
)
_PORT_OPENS = frozenset({"CLXOpenPort", "CLXOpenPortNo"})
# Signals the main thread's handlers take; a worker blocks them so that they reach the main thread.
_ASYNC_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM,
                  signal.SIGUSR1, signal.SIGUSR2, signal.SIGCHLD, signal.SIGWINCH}


class Reading(float):
    """A value in its unit (a float) with the flag the instrument gave with it.

    ``overload`` is True when a measured value exceeds 1.1 x its subrange's maximum (or is not a
    number), or when a read-back resistance lies outside -0.2..2200 Ohm; otherwise False. It prints
    as its number; copy and pickle keep the flag.
    """

    overload: bool

    def __new__(cls, value: float, overload: bool = False) -> Reading:
        obj = super().__new__(cls, value)
        obj.overload = bool(overload)
        return obj

    def __reduce__(self) -> tuple[Any, ...]:
        return (type(self), (float(self), self.overload))

    def __repr__(self) -> str:
        return f"Reading({float(self)!r}, overload={self.overload})"

    def __str__(self) -> str:
        return float.__repr__(self)


class PairReading(float):
    """A thermocouple reading: the value (degC or V) as a float, like the other readings, with the
    instrument's second value, unscaled, as ``second``.

    ``value`` is the number as a plain float; ``value, second = reading`` unpacks both. It prints
    as its number and compares as one; copy and pickle keep ``second``.
    """

    second: float

    def __new__(cls, value: float, second: float) -> PairReading:
        obj = super().__new__(cls, value)
        obj.second = float(second)
        return obj

    @property
    def value(self) -> float:
        """The value as a plain float."""
        return float(self)

    def __iter__(self) -> Iterator[float]:
        return iter((float(self), self.second))

    def __reduce__(self) -> tuple[Any, ...]:
        return (type(self), (float(self), self.second))

    def __repr__(self) -> str:
        return f"PairReading({float(self)!r}, second={self.second!r})"

    def __str__(self) -> str:
        return float.__repr__(self)


def parse_port(port: str | int) -> int:
    """The port number of "COMn" (any case, ASCII digits) or of an int n."""
    if isinstance(port, str):
        match = re.fullmatch(r"[ \t]*[Cc][Oo][Mm]([0-9]{1,9})[ \t]*", port)
        if match is None:
            raise ValueError(f"port {port!r}: expected COMn, for example COM9")
        return int(match.group(1))
    return _int("port", port)


def device_of(number: int) -> str:
    """The device the library opens for COMn: the serial device map's entry ($SERIALCOMM_DIR, else
    /dev/serialcomm); without a map, the automatic numbering: /dev/ttyS<n-1> for 1..32, then
    /dev/ttyUSB and /dev/ttyACM in turns of 32 numbers from COM33 (ttyUSB0..31, ttyACM0..31,
    ttyUSB32..63, ...; see largen7clx(3))."""
    folder = os.environ.get("SERIALCOMM_DIR") or "/dev/serialcomm"
    if not os.path.isdir(folder):
        if 1 <= number <= _BLOCK:
            return f"/dev/ttyS{number - 1}"
        j = number - _FIRST_ADAPTER
        if 0 <= j < 2 * _ADAPTER_LIMIT:
            k = (j // (2 * _BLOCK)) * _BLOCK + j % _BLOCK
            return f"/dev/{'ttyUSB' if (j // _BLOCK) % 2 == 0 else 'ttyACM'}{k}"
    return f"{folder}/COM{number}"


def _port_reason(device: str, library_errno: int) -> int:
    """Why ``device`` could not be opened: what the file system says of it without opening it
    (missing, not reachable, not readable and writable, not a terminal), else the errno the
    library's failed call left (a port someone holds, a terminal that refused its settings)."""
    try:
        info = os.stat(device)
    except OSError as error:
        return error.errno or library_errno
    if not os.access(device, os.R_OK | os.W_OK):
        return errno.EACCES
    if not stat.S_ISCHR(info.st_mode):
        return errno.ENOTTY
    return library_errno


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


def _shown(arg: object) -> str:
    """An argument of a C call for the log: an output as the value it holds."""
    target = getattr(arg, "_obj", arg)
    if isinstance(target, ctypes.Array):
        return repr(list(target))
    value = getattr(target, "value", target)
    return repr(value)


class _Runner:
    """A thread of its own for one handle's blocking calls, taken one at a time from a queue. It
    holds no reference to the handle's objects, so a forgotten Calibrator is still collected."""

    def __init__(self) -> None:
        self._jobs: queue.SimpleQueue[Callable[[], None] | None] = queue.SimpleQueue()
        # A daemon: an idle runner must not keep the interpreter alive; an interrupted call is
        # waited for at exit (below).
        self._thread = threading.Thread(target=self._serve, args=(self._jobs,), name="largen7clx", daemon=True)
        self._thread.start()

    @staticmethod
    def _serve(jobs: queue.SimpleQueue[Callable[[], None] | None]) -> None:
        # Signals go to the main thread, whose handlers raise there (KeyboardInterrupt).
        signal.pthread_sigmask(signal.SIG_BLOCK, _ASYNC_SIGNALS)
        while (job := jobs.get()) is not None:
            job()

    def alive(self) -> bool:
        return self._thread.is_alive()

    def submit(self, job: Callable[[], None]) -> None:
        self._jobs.put(job)

    def stop(self) -> None:
        self._jobs.put(None)


class _Core:
    """One library handle and what guards it; shared by a Calibrator and its per-test views."""

    def __init__(self, lib: ctypes.CDLL, handle: int) -> None:
        self.lib = lib
        self.handle: int | None = handle
        self.lock = threading.RLock()  # one call at a time; users hold it around sequences
        self.guard = threading.Lock()  # the fields below, between a caller and its worker
        self.runner: _Runner | None = None  # the thread that runs blocking calls of the main thread
        self.in_flight: threading.Event | None = None  # set when the call on the runner is done
        self.in_flight_function = ""
        self.abandoned = False  # its caller was interrupted: the worker finishes on its own
        self.release_pending = False  # release once the abandoned call returns
        self.safe_pending = False  # and put the instrument in its safe state first
        self.port_given = False
        _cores.add(self)

    def busy(self) -> bool:
        with self.guard:
            return self.in_flight is not None

    def release_now(self) -> None:
        if self.handle is not None:
            self.lib.ReleaseLargen7CLX(self.handle)
            self.handle = None
        if self.runner is not None:
            self.runner.stop()
            self.runner = None

    def finish_abandoned(self) -> None:
        """On the worker, after an abandoned call returned: what the interrupted caller left."""
        if self.release_pending and self.handle is not None:
            if self.safe_pending:
                self.lib.CLXConfigureVoltageGeneration(self.handle, 0.0)
            self.lib.CLXClosePort(self.handle)
            self.release_now()

    def __del__(self) -> None:
        # A forgotten Calibrator must not keep its port open.
        try:
            self.release_now()
        except Exception:
            pass


_cores: weakref.WeakSet[_Core] = weakref.WeakSet()


def _after_fork_in_child() -> None:
    # The child has only the forking thread: a lock another thread held stays held, and the handle
    # would share the parent's port. Every Calibrator of the child starts released.
    for core in list(_cores):
        core.lock = threading.RLock()
        core.guard = threading.Lock()
        core.runner = None  # its thread is not in the child
        core.in_flight = None
        core.abandoned = core.release_pending = core.safe_pending = False
        core.handle = None  # the parent's: never released from here
    _library.reset_after_fork()


os.register_at_fork(after_in_child=_after_fork_in_child)


def _wait_for_interrupted_calls() -> None:
    # A call left running by Ctrl+C still has its port to close and release (and the safe state
    # to set): the interpreter waits for it, as long as another Ctrl+C does not say otherwise.
    for core in list(_cores):
        with core.guard:
            done = core.in_flight if core.abandoned else None
        if done is not None:
            log.warning("waiting for an interrupted %s to return", core.in_flight_function)
            done.wait()


atexit.register(_wait_for_interrupted_calls)


class Calibrator:
    """The reference calibrator on one serial port, driven through liblargen7clx.

    Typical use, which opens the port on entry and closes and releases it on exit (also after an
    exception)::

        with Calibrator("COM9") as clx:
            clx.generate_voltage(2.5, wait=True)
            print(clx.measure_current())

    ``Calibrator("COM9", safe_on_exit=True)`` also puts the instrument in its safe state
    (safe_state(): output at 0 V) when the block ends, also after an exception.

    Units: current in mA, voltage and EMF in V, resistance in Ohm, temperature in degC. Every
    failure of the library raises a subclass of CalibratorError (see largen7clx.errors) naming the
    C function and its result code; no output is read from a failed call. Calls and failures are
    logged to the "largen7clx" logger (DEBUG and WARNING).

    Queries that talk to no instrument (ranges, decimal counts, best subranges, overload and
    completion tests, the temperature queries) work without opening a port: use
    ``Calibrator()`` outside a ``with`` block, and ``release()`` it when done. Opening needs a port:
    ``with Calibrator():`` raises NoPortError.

    Operations, by group (help lists them alphabetically below):

    - Port: open, close, check_connection, port_number, is_open, list_mapped_ports,
      list_system_ports, release, safe_state, shutdown.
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

    Time-outs: the library waits for each reply byte separately. A silent instrument fails a call
    (ExchangeFailedError) after the first byte's time-out; one that answers byte by byte, each just
    in time, stretches it to the longest wait:

    ================================================  ==========  ============
    call                                              silent, s   longest, s
    ================================================  ==========  ============
    open (the line settles)                           0.1         0.1
    check_connection, read_back_current/_voltage/
    _resistance/_thermistor                           3           18
    measure_current/_voltage/_resistance              3           21
    configure_current_generation                      6           24
    configure_voltage/_resistance_generation,
    safe_state                                        2           12
    adjust_current/_voltage_generation                6           36
    adjust_resistance/_thermistor_generation          2           12
    measure_thermocouple_c/_v                         2           22
    measure_thermistor,
    adjust_thermocouple_generation                    6           36
    read_back_thermocouple                            6           72
    configure_thermistor_measure                      6           36
    configure_thermocouple_measure                    6           66
    configure_thermistor_generation                   6           60
    configure_thermocouple_generation                 6           90
    generate_*: configure, then read-backs until settled or ``timeout_s``
    ================================================  ==========  ============

    Ctrl+C: called from the main thread, a call that talks to the instrument runs on a worker
    thread while the main thread waits, so KeyboardInterrupt arrives within about 0.1 s. The
    library cannot abandon an exchange: until that call returns (the times above) the Calibrator
    stays busy and refuses every call with BusyError; a ``with`` block left meanwhile closes and
    releases the port (after the safe state, with ``safe_on_exit``) as soon as it returns. Until
    then the port stays held, and the interpreter waits for that call before it exits.

    Threads: every call holds a lock of the object, so one Calibrator may be shared between threads
    (calls are taken one at a time, and a call that talks to the instrument blocks the others for
    up to a few seconds); distinct Calibrators on distinct ports run in parallel. A sequence of
    calls (configure, then read back) is not atomic: hold ``lock`` around it when sharing.

    Processes: after os.fork() every Calibrator of the child is released (the parent's port is
    not the child's to talk on): make new ones there. Errors and readings pickle, so process pools
    hand them back as raised and returned.
    """

    def __init__(self, port: str | int | None = None, *, safe_on_exit: bool = False) -> None:
        """Creates a handle: closed, unconfigured; stores ``port`` ("COMn" or n) when given.
        ``safe_on_exit``: leaving a ``with`` block first puts the instrument in its safe state."""
        self.safe_on_exit = bool(safe_on_exit)
        lib = _library.library()
        handle = lib.CreateLargen7CLX()
        if handle is None or handle == _library.INVALID_HANDLE:
            raise CalibratorError("CreateLargen7CLX", None, "the library could not create a handle")
        self._core = _Core(lib, handle)
        if port is not None:
            try:
                self.port_number = parse_port(port)
            except BaseException:
                self.release()
                raise

    # ---- Handle ----

    @property
    def lock(self) -> threading.RLock:
        """The lock every call holds: hold it around a sequence of calls that must not interleave
        with other threads' calls."""
        return self._core.lock

    def release(self) -> None:
        """Closes the port and destroys the handle (ReleaseLargen7CLX); later calls raise
        ReleasedError. Releasing twice does nothing. While an interrupted call still runs, the
        release happens as soon as it returns."""
        core = self._core
        with core.lock:
            with core.guard:
                if core.in_flight is not None:
                    core.release_pending = True
                    return
            core.release_now()

    @property
    def released(self) -> bool:
        """True once release() ran (or its ``with`` block ended)."""
        core = self._core
        return core.handle is None or core.release_pending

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
        core = self._core
        failure: CalibratorError | None = None
        with core.lock:
            with core.guard:
                if core.in_flight is not None:
                    # An interrupted call still runs: its worker closes and releases when it returns.
                    core.release_pending = True
                    core.safe_pending = self.safe_on_exit
                    return
            if self.safe_on_exit and core.handle is not None:
                try:
                    self.safe_state()
                except CalibratorError as error:
                    failure = error
            if core.handle is not None:
                core.lib.CLXClosePort(core.handle)
            self.release()
        # A failed safe state is news only when nothing else went wrong: it must not hide the error.
        if failure is not None and exc_type is None:
            raise failure

    def __repr__(self) -> str:
        if self.released:
            return "<Calibrator released>"
        if self._core.busy():
            return "<Calibrator busy>"
        return f"<Calibrator COM{self.port_number} {'open' if self.is_open else 'closed'}>"

    def _usable(self, function: str) -> _Core:
        """The core for a call, after the checks that refuse it."""
        core = self._core
        if core.handle is None or core.release_pending:
            raise self._logged(ReleasedError(function, None, "this Calibrator was released; create a new one"))
        with core.guard:
            if core.in_flight is not None:
                raise self._logged(BusyError(
                    function, None,
                    f"a call interrupted by Ctrl+C ({core.in_flight_function}) is still running in the "
                    "library; calls work again once it returns (at most its reply time-outs)",
                ))
        return core

    @staticmethod
    def _logged(error: CalibratorError) -> CalibratorError:
        log.warning("%s", error)
        return error

    def _invoke(self, core: _Core, function: str, args: tuple[Any, ...]) -> tuple[int, int]:
        """Runs one C function on the handle: (its result, the errno it left). Blocking calls from
        the main thread run on a worker, the main thread waiting where Ctrl+C reaches it."""
        fn = getattr(core.lib, function)
        handle = core.handle

        def run() -> tuple[int, int]:
            ctypes.set_errno(0)
            result = int(fn(handle, *args))
            return result, ctypes.get_errno()

        if function not in _BLOCKING or threading.current_thread() is not threading.main_thread():
            return run()

        if core.runner is None or not core.runner.alive():
            core.runner = _Runner()
        done = threading.Event()
        box: list[tuple[int, int] | BaseException] = []
        began = [False]

        def job() -> None:
            with core.guard:
                if core.in_flight is not done:
                    return  # its caller was interrupted before it began
                began[0] = True
            try:
                box.append(run())
            except BaseException as error:  # handed to the caller
                box.append(error)
            finally:
                with core.guard:
                    abandoned = core.abandoned
                    if not abandoned:
                        core.in_flight = None
                if abandoned:
                    try:
                        core.finish_abandoned()
                    finally:
                        with core.guard:
                            core.in_flight = None
                            core.abandoned = core.release_pending = core.safe_pending = False
                    log.warning("%s: the interrupted call returned; the Calibrator takes calls again", function)
                done.set()

        try:
            with core.guard:
                core.in_flight = done
                core.in_flight_function = function
            core.runner.submit(job)
            while not done.wait(_WAKE_S):
                pass
        except BaseException:
            with core.guard:
                if core.in_flight is done:
                    if began[0]:
                        core.abandoned = True  # it finishes on its own, and does what was left
                    else:
                        core.in_flight = None  # it will not begin
            if began[0]:
                log.warning("%s interrupted: the library call goes on; the Calibrator is busy until it returns",
                            function)
            raise
        outcome = box[0]
        if isinstance(outcome, BaseException):
            raise outcome
        return outcome

    def _call(self, function: str, *args: Any) -> None:
        with self.lock:
            core = self._usable(function)
            result, error_number = self._invoke(core, function, args)
            if result != 0:
                error: CalibratorError
                if function in _PORT_OPENS and result == 10:
                    number = int(args[0]) if args else self.port_number
                    device = device_of(number)
                    error = port_error(function, result, _port_reason(device, error_number), device)
                else:
                    error = error_for(function, result)
                log.warning("%s(%s): %s", function, ", ".join(_shown(a) for a in args), error)
                raise error
        if log.isEnabledFor(logging.DEBUG):
            log.debug("%s(%s) -> 0", function, ", ".join(_shown(a) for a in args))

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
        8N1. PortError (with errno, strerror and device) when it cannot be opened; NoPortError when
        no port was ever given."""
        if port is None:
            self._usable("CLXOpenPort")
            if not self._core.port_given:
                raise self._logged(NoPortError(
                    "CLXOpenPort", None, 'no port given: use Calibrator("COMn"), open("COMn") or set port_number'
                ))
            self._call("CLXOpenPort")
        else:
            number = parse_port(port)
            self._call("CLXOpenPortNo", number)
            self._core.port_given = True

    def close(self) -> None:
        """Closes the port (also when it is not open). The handle stays: open() again."""
        self._call("CLXClosePort")

    def check_connection(self) -> None:
        """Makes one exchange that changes nothing in the instrument's set-up; returns when the
        instrument answers (configuration kept), raises ExchangeFailedError when not."""
        self._call("CLXCheckConnection")

    def safe_state(self) -> None:
        """Puts the instrument in its safe state: the output at 0 V (voltage generation at 0 V;
        the instrument has no command that switches the output off). Needs an open port."""
        self._call("CLXConfigureVoltageGeneration", 0.0)

    def shutdown(self) -> None:
        """safe_state(), then close(): the port is closed even when the safe state failed (the
        error is raised after)."""
        try:
            self.safe_state()
        finally:
            self.close()

    @property
    def port_number(self) -> int:
        """The stored port number n of COMn (1 after creation). Setting it does not reopen."""
        return self._get_int("CLXGetComPortNo")

    @port_number.setter
    def port_number(self, number: int) -> None:
        self._call("CLXSetComPortNo", _int("port_number", number))
        self._core.port_given = True

    @property
    def is_open(self) -> bool:
        """True while the port is open."""
        return self._get_flag("CLXGetIsPortOpen")

    def _ports(self, function: str) -> list[int]:
        # 255 entries is all a byte can name.
        buffer = (ctypes.c_ubyte * 256)()
        count = ctypes.c_int()
        with self.lock:
            core = self._usable(function)
            ok = getattr(core.lib, function)(core.handle, buffer, len(buffer), ctypes.byref(count))
        if ok != 1:
            raise self._logged(PortListError(function, None, "the port list could not be read"))
        ports = list(buffer[: max(0, min(count.value, len(buffer)))])
        log.debug("%s -> %s", function, ports)
        return ports

    def list_system_ports(self) -> list[int]:
        """Port numbers of every serial device of the system under the automatic numbering
        (/dev/ttyS<k> is COM(k+1); /dev/ttyUSB<k> COM(33+k) and /dev/ttyACM<k> COM(65+k) for k
        below 32, then in turns of 32 numbers: see largen7clx(3)).

        Each number is its low 8 bits, as the library stores it: a port above 255 comes back as
        n % 256 (COM300 as 44). Ports beyond the 256th are dropped."""
        return self._ports("CLXEnumComPorts1")

    def list_mapped_ports(self) -> list[int]:
        """Port numbers of the serial device map ($SERIALCOMM_DIR, else /dev/serialcomm), in
        order: the list Trimbench shows.

        Each number is its low 8 bits, as the library stores it: an entry above COM255 comes back
        as n % 256 (COM300 as 44), so keep the map's numbers within 1..255. Ports beyond the 256th
        are dropped."""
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
                raise self._logged(GenerationTimeoutError(
                    read_back, None,
                    f"the output did not settle at {set_point} within {timeout_s} s (last {float(reading)})",
                ))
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
