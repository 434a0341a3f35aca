"""The pytest plugin, run as a bench engineer runs it: a fixture that one test cannot break for the
next, the simulated calibrator started for the session, and a bad port refused at start-up."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from largen7clx.simulator import SIM_ENV
from conftest import SOURCE_ROOT, sim_program

FAST_SIM = ["--calibrator-sim-args", "--time-scale 0.01 --input-current 7.25"]

# Each test of this bench does what can break a shared fixture; the last one must not notice.
BENCH = '''
import time

import pytest

from largen7clx import Calibrator, ReleasedError


def settled_at_zero(clx: Calibrator) -> bool:
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if abs(clx.read_back_voltage()) < 1e-5:
            return True
        time.sleep(0.02)
    return False


def test_1_with_block(calibrator: Calibrator) -> None:
    with calibrator as clx:
        clx.check_connection()


def test_2_release(calibrator: Calibrator) -> None:
    calibrator.release()
    with pytest.raises(ReleasedError):
        calibrator.check_connection()


def test_3_close(calibrator: Calibrator) -> None:
    calibrator.close()
    assert not calibrator.is_open


def test_4_fails_halfway_at_5_volts(calibrator: Calibrator) -> None:
    assert calibrator.generate_voltage(5.0) == pytest.approx(5.0, abs=1e-5)
    assert False, "halfway"


def test_5_finds_it_open_and_safe(calibrator: Calibrator) -> None:
    assert calibrator.is_open
    calibrator.check_connection()
    assert settled_at_zero(calibrator)
    assert calibrator.measure_current(setup=True) == pytest.approx(7.25)
'''

ONE_TEST = '''
import pytest


def test_current(calibrator):
    assert calibrator.measure_current(setup=True) == pytest.approx(7.25)


def test_another(calibrator):
    calibrator.check_connection()
'''


def run_pytest(folder: Path, text: str, *options: str, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
    (folder / "test_bench.py").write_text(text)
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-p", "largen7clx.pytest_plugin", "-v", "-rs",
         "test_bench.py", *options],
        cwd=folder, env=env if env is not None else dict(os.environ), capture_output=True, text=True, timeout=600,
    )


def test_one_test_cannot_break_the_fixture_for_the_next(tmp_path: Path) -> None:
    result = run_pytest(tmp_path, BENCH, "--calibrator-sim", *FAST_SIM)
    print(result.stdout)
    assert "test_4_fails_halfway_at_5_volts FAILED" in result.stdout
    assert "1 failed, 4 passed" in result.stdout, result.stdout + result.stderr


def without_sim_variable() -> dict[str, str]:
    env = dict(os.environ)
    env.pop(SIM_ENV, None)
    return env


@pytest.mark.parametrize("found_by", ["variable", "option", "path"])
def test_sim_option_finds_the_simulator(tmp_path: Path, found_by: str) -> None:
    program = sim_program()
    env = without_sim_variable()
    options = ["--calibrator-sim", *FAST_SIM]
    if found_by == "variable":
        env[SIM_ENV] = program
    elif found_by == "option":
        options += ["--calibrator-sim-program", program]
    else:
        bin_dir = tmp_path / "bin"
        bin_dir.mkdir()
        shutil.copy(program, bin_dir / "trombench-clx-sim")
        env["PATH"] = f"{bin_dir}{os.pathsep}{env.get('PATH', '')}"
    result = run_pytest(tmp_path, ONE_TEST, *options, env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "calibrator: COM9, simulated by" in result.stdout
    assert "2 passed" in result.stdout


def test_sim_option_without_a_simulator_is_a_usage_error(tmp_path: Path) -> None:
    env = without_sim_variable()
    env["PATH"] = "/usr/bin:/bin"
    if shutil.which("trombench-clx-sim", path=env["PATH"]) is not None:
        pytest.skip("trombench-clx-sim is installed on this machine")
    result = run_pytest(tmp_path, ONE_TEST, "--calibrator-sim", env=env)
    assert result.returncode == pytest.ExitCode.USAGE_ERROR, result.stdout + result.stderr
    assert "--calibrator-sim: trombench-clx-sim not found" in result.stderr
    missing = run_pytest(tmp_path, ONE_TEST, "--calibrator-sim", "--calibrator-sim-program", str(tmp_path / "nothing"),
                         env=env)
    assert missing.returncode == pytest.ExitCode.USAGE_ERROR
    assert f"{tmp_path / 'nothing'}: no such program" in missing.stderr


@pytest.mark.parametrize("option, variable", [(["--calibrator-port", "9"], None), ([], "COM٩"), ([], "9")])
def test_bad_port_is_a_usage_error_at_start_up(tmp_path: Path, option: list[str], variable: str | None) -> None:
    env = dict(os.environ)
    env.pop("LARGEN7CLX_PORT", None)
    if variable is not None:
        env["LARGEN7CLX_PORT"] = variable
    result = run_pytest(tmp_path, ONE_TEST, *option, env=env)
    assert result.returncode == pytest.ExitCode.USAGE_ERROR, result.stdout + result.stderr
    source = "--calibrator-port" if option else "LARGEN7CLX_PORT"
    assert result.stderr.count(f"{source}: port ") == 1 and "expected COMn" in result.stderr
    assert "test_current" not in result.stdout  # no test ran


def test_source_tree_is_where_these_run() -> None:
    # The plugin is loaded from the tree under test, not from an installed copy.
    assert (SOURCE_ROOT / "python" / "largen7clx" / "pytest_plugin.py").is_file()
