"""The project's simulated calibrator, trombench-clx-sim, on a pseudo-terminal for tests.

It registers the pseudo-terminal as COMn in a serial device map of its own (a folder), which the
library reads through $SERIALCOMM_DIR::

    with SimulatedCalibrator(port=9) as sim:      # starts it; stops it on exit
        os.environ["SERIALCOMM_DIR"] = str(sim.serialcomm_dir)
        with Calibrator("COM9") as clx:
            ...

The pytest plugin does this for a session with ``--calibrator-sim``.
"""

from __future__ import annotations

import os
import select
import shutil
import signal
import subprocess
import tempfile
from collections.abc import Sequence
from pathlib import Path
from types import TracebackType
from typing import IO

#: Environment variable naming the simulator program, ahead of PATH.
SIM_ENV = "TROMBENCH_CLX_SIM"
PROGRAM = "trombench-clx-sim"
_READY_S = 30.0


class SimulatorError(RuntimeError):
    """The simulator could not be found or did not start."""


def find_program(named: str | os.PathLike[str] | None = None) -> str:
    """The simulator program: ``named``, else $TROMBENCH_CLX_SIM (a build tree's
    build/bin/trombench-clx-sim, say), else trombench-clx-sim on PATH. SimulatorError when none is
    found."""
    given = os.fspath(named) if named is not None else os.environ.get(SIM_ENV) or None
    if given is not None:
        # A name given is the one used, so a wrong one is not hidden by another found elsewhere.
        if os.path.isfile(given) and os.access(given, os.X_OK):
            return given
        found = shutil.which(given)
        if found is None:
            raise SimulatorError(f"{given}: no such program (from {'the option' if named else SIM_ENV})")
        return found
    found = shutil.which(PROGRAM)
    if found is not None:
        return found
    raise SimulatorError(f"{PROGRAM} not found: install it on PATH or name it in ${SIM_ENV}")


class SimulatedCalibrator:
    """One running trombench-clx-sim serving as COM``port``.

    ``options`` are further command-line options of the simulator (``--input-current 7.25``, the
    fault switches ``--fault-silence`` and so on: ``trombench-clx-sim --help`` lists them);
    ``time_scale`` shortens its settling. Without ``serialcomm_dir`` a temporary folder is made
    and removed at stop().
    """

    def __init__(
        self,
        port: int = 9,
        options: Sequence[str] = (),
        *,
        serialcomm_dir: str | os.PathLike[str] | None = None,
        program: str | os.PathLike[str] | None = None,
        time_scale: float | None = None,
    ) -> None:
        self.port = port
        self.options = list(options)
        self.program = find_program(program)
        self._own_dir = serialcomm_dir is None
        self.serialcomm_dir = Path(serialcomm_dir) if serialcomm_dir is not None else None
        self.time_scale = time_scale
        self.device = ""
        self.process: subprocess.Popen[str] | None = None
        self._stderr: IO[str] | None = None

    def start(self) -> SimulatedCalibrator:
        """Starts it and waits for its READY line; SimulatorError when it does not come."""
        if self.serialcomm_dir is None:
            self.serialcomm_dir = Path(tempfile.mkdtemp(prefix="largen7clx-serialcomm-"))
        command = [self.program, "--port", str(self.port), "--serialcomm-dir", str(self.serialcomm_dir)]
        if self.time_scale is not None:
            command += ["--time-scale", repr(float(self.time_scale))]
        command += self.options
        # Its standard error goes to a file: a pipe nobody reads would stall it once full (--trace).
        self._stderr = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self._stderr, text=True)
        assert self.process.stdout is not None
        ready, _, _ = select.select([self.process.stdout], [], [], _READY_S)
        line = self.process.stdout.readline() if ready else ""
        prefix = f"READY COM{self.port} "
        if not line.startswith(prefix):
            self.stop()
            self._stderr.seek(0)
            errors = self._stderr.read().strip()
            raise SimulatorError(f"{' '.join(command)} did not start: {line.strip() or errors or 'no output'}")
        self.device = line[len(prefix):].strip()
        return self

    def stop(self) -> None:
        """Stops it (SIGTERM, then SIGKILL after 10 s); its map entry goes with it."""
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process is not None and self.process.stdout is not None:
            self.process.stdout.close()
        if self._own_dir and self.serialcomm_dir is not None:
            shutil.rmtree(self.serialcomm_dir, ignore_errors=True)

    def __enter__(self) -> SimulatedCalibrator:
        return self.start()

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> None:
        self.stop()


__all__ = ["PROGRAM", "SIM_ENV", "SimulatedCalibrator", "SimulatorError", "find_program"]
