"""pytest plugin: a session-wide ``calibrator`` fixture on the port of --calibrator-port.

Registered through the ``pytest11`` entry point, so installing the package makes it available.
Tests that use the fixture are skipped, with the reason below, when no port is given.
"""

from __future__ import annotations

import os
from collections.abc import Iterator

import pytest

from .calibrator import Calibrator, parse_port

#: Environment variable giving the port when --calibrator-port is not on the command line.
PORT_ENV = "LARGEN7CLX_PORT"
SKIP_REASON = f"no calibrator port: give --calibrator-port COMn or set {PORT_ENV}"


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("largen7clx", "reference calibrator")
    group.addoption(
        "--calibrator-port",
        metavar="COMn",
        default=None,
        help=f"serial port of the reference calibrator for the 'calibrator' fixture (default ${PORT_ENV})",
    )


def pytest_report_header(config: pytest.Config) -> str:
    port = _port(config)
    return f"calibrator: {port if port else 'none (tests that need it are skipped)'}"


def _port(config: pytest.Config) -> str | None:
    value = config.getoption("--calibrator-port") or os.environ.get(PORT_ENV)
    return str(value) if value else None


@pytest.fixture(scope="session")
def calibrator(request: pytest.FixtureRequest) -> Iterator[Calibrator]:
    """The calibrator, opened once for the session and closed and released after it."""
    port = _port(request.config)
    if port is None:
        pytest.skip(SKIP_REASON)
    try:
        number = parse_port(port)
    except ValueError as error:
        raise pytest.UsageError(f"--calibrator-port: {error}") from None
    with Calibrator(number) as clx:
        clx.check_connection()
        yield clx
