"""pytest plugin: a ``calibrator`` fixture on the port of --calibrator-port, or on a simulated
calibrator started for the session with --calibrator-sim.

Registered through the ``pytest11`` entry point, so installing the package makes it available.
Tests that use the fixture are skipped, with the reason below, when no port is given.

The instrument is opened once for the session; each test gets its own view of it (also a
Calibrator), which the test cannot release or close for the tests after it: ``with calibrator:``
and ``release()`` end only that view, and after every test ``calibrator_reset`` reopens the port
if the test closed it or pointed it elsewhere and puts the instrument in its safe state (output
at 0 V), also after a test that failed halfway.

With --calibrator-sim, $SERIALCOMM_DIR names the simulator's own serial device map for the
session (list_mapped_ports() lists its one port); it is put back afterwards.
"""

from __future__ import annotations

import os
import shlex
from collections.abc import Iterator
from types import TracebackType

import pytest

from .calibrator import Calibrator, _Core, parse_port
from .enums import ThermocoupleType
from .errors import ReleasedError
from .simulator import SIM_ENV, SimulatedCalibrator, SimulatorError, find_program

#: Environment variable giving the port when --calibrator-port is not on the command line.
PORT_ENV = "LARGEN7CLX_PORT"
SKIP_REASON = f"no calibrator port: give --calibrator-port COMn, set {PORT_ENV}, or use --calibrator-sim"
#: The port a simulated calibrator serves as when no --calibrator-port is given.
SIM_PORT = 9

_PORT = pytest.StashKey[int | None]()
_SIM_PROGRAM = pytest.StashKey[str | None]()


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("largen7clx", "reference calibrator")
    group.addoption(
        "--calibrator-port",
        metavar="COMn",
        default=None,
        help=f"serial port of the reference calibrator for the 'calibrator' fixture (default ${PORT_ENV})",
    )
    group.addoption(
        "--calibrator-sim",
        action="store_true",
        default=False,
        help=f"start the simulated calibrator (trombench-clx-sim) for the session, as COM{SIM_PORT} or the "
        "--calibrator-port number, in a serial device map of its own",
    )
    group.addoption(
        "--calibrator-sim-program",
        metavar="PATH",
        default=None,
        help=f"the simulator program (default ${SIM_ENV}, else trombench-clx-sim on PATH)",
    )
    group.addoption(
        "--calibrator-sim-args",
        metavar="ARGS",
        default="",
        help="further options of the simulator, as one string (for example \"--input-current 7.25\")",
    )


def pytest_configure(config: pytest.Config) -> None:
    # A port or simulator that cannot be used is a mistake on the command line: said once, before
    # any test runs.
    value = config.getoption("--calibrator-port") or os.environ.get(PORT_ENV)
    number: int | None = None
    if value:
        source = "--calibrator-port" if config.getoption("--calibrator-port") else PORT_ENV
        try:
            number = parse_port(str(value))
        except ValueError as error:
            raise pytest.UsageError(f"{source}: {error}") from None
    program: str | None = None
    if config.getoption("--calibrator-sim"):
        try:
            program = find_program(config.getoption("--calibrator-sim-program"))
        except SimulatorError as error:
            raise pytest.UsageError(f"--calibrator-sim: {error}") from None
        try:
            shlex.split(config.getoption("--calibrator-sim-args"))
        except ValueError as error:
            raise pytest.UsageError(f"--calibrator-sim-args: {error}") from None
        if number is None:
            number = SIM_PORT
    config.stash[_PORT] = number
    config.stash[_SIM_PROGRAM] = program


def pytest_report_header(config: pytest.Config) -> str:
    number = config.stash.get(_PORT, None)
    program = config.stash.get(_SIM_PROGRAM, None)
    if number is None:
        return "calibrator: none (tests that need it are skipped)"
    if program is not None:
        return f"calibrator: COM{number}, simulated by {program}"
    return f"calibrator: COM{number}"


class _TestCalibrator(Calibrator):
    """One test's view of the session's Calibrator: the same instrument and lock; its ``with``
    block does nothing and release() ends only this view."""

    def __init__(self, shared: Calibrator) -> None:  # shares, does not create, a handle
        self._core = shared._core
        self.safe_on_exit = False
        self._view_released = False

    def release(self) -> None:
        """Ends this test's view (later calls raise ReleasedError); the session's port stays."""
        self._view_released = True

    @property
    def released(self) -> bool:
        """True once this view was released."""
        return self._view_released or super().released

    def __enter__(self) -> Calibrator:
        self._usable("CLXOpenPort")
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> None:
        # The session owns the port: leaving a test's block closes nothing.
        return None

    def _usable(self, function: str) -> _Core:
        if self._view_released:
            raise ReleasedError(function, None, "this test released its view of the calibrator")
        return super()._usable(function)


@pytest.fixture(scope="session")
def calibrator_session(request: pytest.FixtureRequest, tmp_path_factory: pytest.TempPathFactory) -> Iterator[Calibrator]:
    """The calibrator, opened once for the session (the simulator started first with
    --calibrator-sim), put in its safe state, closed and released after it."""
    config = request.config
    number = config.stash.get(_PORT, None)
    if number is None:
        pytest.skip(SKIP_REASON)
    program = config.stash.get(_SIM_PROGRAM, None)
    sim: SimulatedCalibrator | None = None
    saved_map = os.environ.get("SERIALCOMM_DIR")
    if program is not None:
        folder = tmp_path_factory.mktemp("serialcomm")
        sim = SimulatedCalibrator(number, shlex.split(config.getoption("--calibrator-sim-args")),
                                  serialcomm_dir=folder, program=program)
        try:
            sim.start()
        except SimulatorError as error:
            pytest.fail(f"--calibrator-sim: {error}", pytrace=False)
        os.environ["SERIALCOMM_DIR"] = str(folder)
    try:
        with Calibrator(number, safe_on_exit=True) as clx:
            clx.check_connection()
            yield clx
    finally:
        if sim is not None:
            sim.stop()
            if saved_map is None:
                os.environ.pop("SERIALCOMM_DIR", None)
            else:
                os.environ["SERIALCOMM_DIR"] = saved_map


@pytest.fixture
def calibrator_reset(request: pytest.FixtureRequest, calibrator_session: Calibrator) -> Iterator[None]:
    """After the test: the session's port open again (if the test closed it or opened another)
    and the instrument in its safe state (output at 0 V)."""
    yield
    number = request.config.stash[_PORT]
    assert number is not None  # the session fixture skips without one
    shared = calibrator_session
    with shared.lock:
        if not shared.is_open or shared.port_number != number:
            shared.open(number)
        shared.external_thermistor_type = ThermocoupleType.S
        shared.safe_state()


@pytest.fixture
def calibrator(calibrator_session: Calibrator, calibrator_reset: None) -> Iterator[Calibrator]:
    """This test's view of the session's calibrator (see the module's help)."""
    view = _TestCalibrator(calibrator_session)
    yield view
    view.release()
