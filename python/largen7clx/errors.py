"""Exceptions: one class per result code of the C interface, under CalibratorError.

Every exception keeps the arguments it was made from, so it survives pickling (a process pool
hands it back to the parent as raised) and ``copy``.
"""

from __future__ import annotations

import errno as _errno
import os
from typing import Any

from .enums import Result


class CalibratorError(Exception):
    """Base of every error the calibrator package raises.

    ``code`` is the C interface's result code (None where the error arose in Python, such as a
    generation that did not settle in time); ``function`` names the C function that gave it;
    ``message`` is the text without them.
    """

    function: str
    code: int | None
    message: str

    def __init__(self, function: str, code: int | None, message: str) -> None:
        # BaseException's own initialiser: for the OSError subclasses OSError's would take the
        # three arguments for errno, strerror and filename.
        BaseException.__init__(self, function, code, message)
        self.function = function
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return f"{self.function}: {self.message}" + ("" if self.code is None else f" (result {self.code})")

    def __reduce__(self) -> tuple[Any, ...]:
        return (type(self), tuple(self.args), dict(self.__dict__))


class BadHandleError(CalibratorError):
    """Result 1: the handle is not valid; nothing was done."""


class ReleasedError(BadHandleError):
    """The Calibrator was released (or its ``with`` block ended): make a new one."""


class BusyError(CalibratorError):
    """A call interrupted by Ctrl+C (KeyboardInterrupt) is still running in the library.

    The library cannot abandon an exchange, so the Calibrator refuses every call until that one
    has returned (at most its reply time-outs, see Calibrator); then it works again.
    """


class NoPortError(CalibratorError, ValueError):
    """open() without a port: none was given to Calibrator(), open() or port_number."""


class ExchangeFailedError(CalibratorError):
    """Result 3: an exchange with the instrument failed; the instrument is now unconfigured.

    The object stays usable: check the wiring, then configure again.
    """


class NotConfiguredError(CalibratorError):
    """Result 5: the call needs a configuration the instrument does not have now."""


class InvalidArgumentError(CalibratorError, ValueError):
    """Result 6: an argument lies outside its range or enumeration (nothing was sent)."""


class PortError(CalibratorError, OSError):
    """Result 10: opening or configuring the serial port failed.

    ``errno`` and ``strerror`` give the system's reason the device could not be opened (None when
    none is known), ``device`` the device path the port number stands for, ``filename`` the same.
    """

    device: str | None

    def __init__(
        self,
        function: str,
        code: int | None,
        message: str,
        errno: int | None = None,
        strerror: str | None = None,
        device: str | None = None,
    ) -> None:
        CalibratorError.__init__(self, function, code, message)
        self.args = (function, code, message, errno, strerror, device)
        self.errno = errno  # type: ignore[assignment]  # None when the library left no reason
        self.strerror = strerror  # type: ignore[assignment]
        self.filename = device
        self.device = device

    def __str__(self) -> str:
        detail = ": ".join(part for part in (self.device, self.strerror) if part)
        text = f"{self.function}: {self.message}" + (f" ({detail})" if detail else "")
        return text + ("" if self.code is None else f" (result {self.code})")


class PortListError(CalibratorError):
    """A port list could not be read."""


class GenerationTimeoutError(CalibratorError, TimeoutError):
    """A generated value did not settle within the time allowed (also a TimeoutError)."""


class LibraryNotFoundError(CalibratorError, OSError):
    """liblargen7clx.so.1 could not be loaded from any of the places searched."""


_BY_CODE: dict[int, tuple[type[CalibratorError], str]] = {
    Result.BAD_HANDLE: (BadHandleError, "the handle is not valid"),
    Result.EXCHANGE_FAILED: (ExchangeFailedError, "the exchange with the instrument failed"),
    Result.NOT_CONFIGURED: (NotConfiguredError, "the instrument is not configured for this"),
    Result.INVALID_ARGUMENT: (InvalidArgumentError, "an argument is outside its range"),
    Result.PORT_ERROR: (PortError, "opening or configuring the serial port failed"),
}


def error_for(function: str, code: int) -> CalibratorError:
    """The exception for a result code other than 0 of ``function``."""
    cls, text = _BY_CODE.get(code, (CalibratorError, "unknown result code"))
    return cls(function, code, text)


def port_error(function: str, code: int, error_number: int, device: str | None) -> PortError:
    """The PortError of a failed open of ``device`` for the system's reason ``error_number``."""
    # The library refuses a port someone else holds after a non-blocking lock failed: in use.
    if error_number in (_errno.EAGAIN, _errno.EWOULDBLOCK):
        error_number = _errno.EBUSY
    number = error_number or None
    return PortError(
        function, code, _BY_CODE[Result.PORT_ERROR][1], number,
        os.strerror(number) if number else None, device,
    )
