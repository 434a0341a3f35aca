"""The package as a whole: it covers the C header, reads like a manual, passes mypy --strict,
installs into a virtual environment without a registry, and its plugin runs the example bench."""

from __future__ import annotations

import fnmatch
import os
import pydoc
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import largen7clx as L
from largen7clx import _library, pytest_plugin
from conftest import PORT, SOURCE_ROOT, StartSim, sim_program

PACKAGE_DIR = SOURCE_ROOT / "python"
HEADER = SOURCE_ROOT / "largen7clx" / "largen7clx.h"
PYTHON = "/usr/bin/python3"


def header_functions() -> dict[str, list[str]]:
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    found = re.findall(r"CLX_API\s+[\w\s]+?\**\s*(\w+)\(([^)]*)\);", text)
    return {name: [a.strip() for a in args.split(",") if a.strip() not in ("", "void")] for name, args in found}


def test_every_header_function_is_declared_and_used() -> None:
    functions = header_functions()
    assert len(functions) == 81
    source = (PACKAGE_DIR / "largen7clx" / "calibrator.py").read_text()
    import ctypes

    kinds = {ctypes.c_void_p: "CLXHandle", ctypes.c_int: "int", ctypes.c_double: "double",
             ctypes.POINTER(ctypes.c_int): "int*", ctypes.POINTER(ctypes.c_double): "double*",
             ctypes.POINTER(ctypes.c_ubyte): "unsigned char*"}
    for name, args in functions.items():
        assert f'"{name}"' in source or name in ("CreateLargen7CLX", "ReleaseLargen7CLX") and name in source, name
        if name in _library._PROTOTYPES:
            declared = [kinds[t] for t in _library._PROTOTYPES[name]]  # type: ignore[index]
            # "unsigned char* ports" -> "unsigned char*": the type without the parameter's name.
            written = [re.sub(r"\s+", " ", re.sub(r"\s*\*", "*", re.sub(r"\w+$", "", a).strip())) for a in args]
            assert declared == written, name
    assert set(_library._PROTOTYPES) | {"CreateLargen7CLX", "ReleaseLargen7CLX"} == set(functions)


def test_help_reads_like_a_manual() -> None:
    text = pydoc.render_doc(L.Calibrator, renderer=pydoc.plaintext)
    for needle in ["with Calibrator(\"COM9\") as clx:", "measure_current(", "mA", "Threads:",
                   "generate_voltage(self, volts: 'float', wait: 'bool' = True", "ReleasedError"]:
        assert needle in text
    undocumented = [name for name in dir(L.Calibrator)
                    if not name.startswith("_") and not getattr(L.Calibrator, name).__doc__]
    assert undocumented == []


def test_library_not_found_is_explained(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    monkeypatch.setenv(_library.LIBRARY_ENV, str(tmp_path / "missing.so"))
    monkeypatch.setattr(_library, "_library", None)
    with pytest.raises(L.LibraryNotFoundError, match="LARGEN7CLX_LIBRARY") as caught:
        L.Calibrator()
    assert "missing.so" in str(caught.value)


def plain_env() -> dict[str, str]:
    """The environment without the sanitizer preload, for tools that do not load the library."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def test_mypy_strict(tmp_path: Path) -> None:
    result = subprocess.run(
        [PYTHON, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         "largen7clx", "examples"],
        cwd=PACKAGE_DIR, env=plain_env(), capture_output=True, text=True, timeout=600,
    )
    print(result.stdout)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success" in result.stdout


@pytest.fixture(scope="module")
def venv(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A virtual environment of Debian's interpreter with the package installed, no registry."""
    root = tmp_path_factory.mktemp("install")
    source = root / "source"
    # A copy, so the build leaves nothing in the source tree.
    shutil.copytree(PACKAGE_DIR, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__",
                                                                      ".mypy_cache"))
    (root / "copied.txt").write_text("\n".join(sorted(os.listdir(source))))
    env = plain_env() | {"PIP_NO_INDEX": "1", "PIP_DISABLE_PIP_VERSION_CHECK": "1"}
    env.pop("PYTHONPATH", None)
    subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", str(root / "venv")], env=env, check=True,
                   timeout=300)
    pip = subprocess.run([str(root / "venv/bin/python"), "-m", "pip", "install", "--no-build-isolation",
                          str(source)], env=env, capture_output=True, text=True, timeout=600)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    return root


def run_example(venv: Path, *options: str, env_port: str | None = None,
                env_more: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)  # the installed package, not the source tree
    env.pop(pytest_plugin.PORT_ENV, None)
    env.update(env_more or {})
    if env_port is not None:
        env[pytest_plugin.PORT_ENV] = env_port
    examples = venv / "examples"
    if not examples.exists():
        shutil.copytree(PACKAGE_DIR / "examples", examples, ignore=shutil.ignore_patterns("__pycache__"))
    return subprocess.run(
        [str(venv / "venv/bin/python"), "-m", "pytest", "-p", "no:cacheprovider", "-v", "-rs", str(examples),
         *options],
        cwd=venv, env=env, capture_output=True, text=True, timeout=600,
    )


def test_install_leaves_only_ignored_files_in_the_tree(venv: Path) -> None:
    copied = set((venv / "copied.txt").read_text().split())
    left = set(os.listdir(venv / "source")) - copied
    assert "largen7clx.egg-info" in left  # what setuptools writes, here ignored
    patterns = [line.strip().rstrip("/") for line in (PACKAGE_DIR / ".gitignore").read_text().splitlines()
                if line.strip() and not line.startswith("#")]
    assert [name for name in left if not any(fnmatch.fnmatch(name, p) for p in patterns)] == []


def test_example_bench_on_the_simulator_found_on_path(venv: Path, tmp_path: Path) -> None:
    # A machine with the package and trombench-clx-sim installed: no port, no build tree.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    shutil.copy(sim_program(), bin_dir / "trombench-clx-sim")
    result = run_example(venv, "--calibrator-sim", "--calibrator-sim-args", "--time-scale 0.01",
                         env_more={"PATH": f"{bin_dir}{os.pathsep}{os.environ.get('PATH', '')}",
                                   "TROMBENCH_CLX_SIM": ""})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "calibrator: COM9, simulated by" in result.stdout
    assert "2 passed" in result.stdout


def test_installed_package_is_the_one_imported(venv: Path) -> None:
    env = plain_env()
    env.pop("PYTHONPATH", None)
    out = subprocess.run([str(venv / "venv/bin/python"), "-c", "import largen7clx; print(largen7clx.__file__)"],
                         cwd=venv, env=env, capture_output=True, text=True, check=True).stdout
    assert str(venv / "venv") in out


def test_example_bench_through_the_plugin(venv: Path, start_sim: StartSim) -> None:
    start_sim()
    result = run_example(venv, "--calibrator-port", f"COM{PORT}")
    print(result.stdout)
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"calibrator: COM{PORT}" in result.stdout
    assert "test_generated_voltage_reads_back PASSED" in result.stdout
    assert "test_input_current_within_limits PASSED" in result.stdout
    assert "2 passed" in result.stdout


def test_example_bench_port_from_environment(venv: Path, start_sim: StartSim) -> None:
    start_sim()
    result = run_example(venv, env_port=f"COM{PORT}")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "2 passed" in result.stdout


def test_example_bench_fails_outside_limits(venv: Path, start_sim: StartSim) -> None:
    start_sim("--input-current", "21")
    result = run_example(venv, "--calibrator-port", f"COM{PORT}")
    assert result.returncode == 1
    assert "1 failed, 1 passed" in result.stdout
    assert "outside 4.0..20.0 mA" in result.stdout


def test_example_bench_skipped_without_port(venv: Path) -> None:
    result = run_example(venv)
    print(result.stdout)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "2 skipped" in result.stdout
    assert pytest_plugin.SKIP_REASON in result.stdout


def test_bad_port_option_is_a_usage_error(venv: Path) -> None:
    result = run_example(venv, "--calibrator-port", "COMx")
    assert result.returncode != 0
    assert "--calibrator-port" in result.stdout + result.stderr
    assert "COMn" in result.stdout + result.stderr


def test_readme_example_runs(start_sim: StartSim, capsys: pytest.CaptureFixture[str]) -> None:
    text = (PACKAGE_DIR / "README.md").read_text()
    example = re.search(r"```python\n(.*?)```", text, flags=re.S)
    assert example is not None
    start_sim("--input-current", "12")
    exec(compile(example.group(1).replace('"COM9"', f'"COM{PORT}"'), "README.md", "exec"), {})
    assert capsys.readouterr().out == "2.500000 V, 12.00000 mA, overload False\n"
