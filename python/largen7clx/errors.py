"""Exceptions: one class per result code of the C interface, under CalibratorError."""

from __future__ import annotations

from .enums import Result


class CalibratorError(Exception):
    """Base of every error the calibrator package raises.

    ``code`` is the C interface's result code (None where the error arose in Python, such as a
    generation that did not settle in time); ``function`` names the C function that gave it.
    """

    def __init__(self, function: str, code: int | None, message: str) -> None:
        super().__init__(f"{function}: {message}" + ("" if code is None else f" (result {code})"))
        self.function = function
        self.code = code


class BadHandleError(CalibratorError):
    """Result 1: the handle is not valid; nothing was done."""


class ReleasedError(BadHandleError):
    """The Calibrator was released (or its ``with`` block ended): make a new one."""


class ExchangeFailedError(CalibratorError):
    """Result 3: an exchange with the instrument failed; the instrument is now unconfigured.

    The object stays usable: check the wiring, then configure again.
    """


class NotConfiguredError(CalibratorError):
    """Result 5: the call needs a configuration the instrument does not have now."""


class InvalidArgumentError(CalibratorError, ValueError):
    """Result 6: an argument lies outside its range or enumeration (nothing was sent)."""


class PortError(CalibratorError, OSError):
    """Result 10: opening or configuring the serial port failed."""


class PortListError(CalibratorError):
    """A port list could not be read."""


class GenerationTimeoutError(CalibratorError):
    """A generated value did not settle within the time allowed."""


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
