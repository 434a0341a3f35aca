"""Fixtures: the simulated calibrator (trombench-clx-sim) on a pseudo-terminal, registered as COMn
in a serial device map of the test's own."""

from __future__ import annotations

import os
import time
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

from largen7clx import Calibrator
from largen7clx.simulator import SIM_ENV, SimulatedCalibrator, SimulatorError, find_program

SOURCE_ROOT = Path(__file__).resolve().parents[2]
PORT = 7


def sim_program() -> str:
    """$TROMBENCH_CLX_SIM, else the build tree's, else the one on PATH."""
    if not os.environ.get(SIM_ENV):
        for candidate in sorted(SOURCE_ROOT.glob("build*/bin/trombench-clx-sim")):
            return str(candidate)
    try:
        return find_program()
    except SimulatorError as error:
        pytest.fail(f"{error} (or build the tree)")


class Sim(SimulatedCalibrator):
    """One running trombench-clx-sim with the settling shortened; stop() ends it and its map entry
    goes."""

    def __init__(self, serialcomm_dir: Path, port: int, options: list[str]) -> None:
        super().__init__(port, options, serialcomm_dir=serialcomm_dir, program=sim_program(), time_scale=0.01)
        try:
            self.start()
        except SimulatorError as error:
            pytest.fail(str(error))


StartSim = Callable[..., Sim]


@pytest.fixture
def serial_map(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    folder = tmp_path / "serialcomm"
    folder.mkdir()
    monkeypatch.setenv("SERIALCOMM_DIR", str(folder))
    return folder


@pytest.fixture
def start_sim(serial_map: Path) -> Iterator[StartSim]:
    """Starts a simulator as COM7 (or ``port``) with extra command-line options."""
    started: list[Sim] = []

    def start(*options: str, port: int = PORT) -> Sim:
        sim = Sim(serial_map, port, list(options))
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def clx(start_sim: StartSim) -> Iterator[Calibrator]:
    """An open Calibrator on a healthy simulator with known inputs."""
    start_sim("--input-current", "7.25", "--input-voltage", "0.75", "--thermocouple-c", "120",
              "--thermistor-c", "36.6")
    with Calibrator(f"COM{PORT}") as calibrator:
        yield calibrator


@pytest.fixture
def offline() -> Iterator[Calibrator]:
    """A Calibrator with no port opened, for the queries that need none."""
    calibrator = Calibrator()
    yield calibrator
    calibrator.release()


def wait_until(condition: Callable[[], bool], timeout_s: float = 5.0) -> bool:
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()
