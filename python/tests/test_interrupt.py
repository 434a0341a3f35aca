"""Ctrl+C during a call to a silent instrument, and fork while another thread is inside a call."""

from __future__ import annotations

import os
import select
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import largen7clx as L
from largen7clx import Calibrator
from conftest import PORT, StartSim, wait_until

# The child: two calls to a silent instrument (6 s reply time-out each), each interrupted by the
# parent's SIGINT. Times are CLOCK_MONOTONIC, the same for both processes.
CHILD = """
import logging, signal, sys, threading, time
import largen7clx as L

logging.basicConfig(level=logging.DEBUG, format="%(relativeCreated)d %(threadName)s %(message)s")
signal.signal(signal.SIGINT, signal.default_int_handler)  # also when started with SIGINT ignored

PORT = int(sys.argv[1])

def say(*words):
    print(*words, flush=True)

def until_free(call):
    while True:
        try:
            call()
        except L.BusyError:
            time.sleep(0.02)
            continue
        except L.CalibratorError:
            pass
        return

def calling():
    # Says so once a thread of this process is inside the library call (its frame "run").
    def watch():
        while not any(frame.f_code.co_name == "run" and frame.f_code.co_filename.endswith("calibrator.py")
                      for frame in sys._current_frames().values()):
            time.sleep(0.002)
        say("in-call")
    threading.Thread(target=watch, daemon=True).start()

clx = L.Calibrator(PORT)
clx.open()
calling()
try:
    clx.configure_current_generation(5.0)
    say("returned")
except KeyboardInterrupt:
    say("interrupted", repr(time.monotonic()))
    try:
        clx.measure_current()
    except L.BusyError as error:
        say("busy", error.function)
    until_free(clx.check_connection)
    say("free", clx.is_open)
clx.release()

try:
    with L.Calibrator(PORT, safe_on_exit=True) as held:
        calling()
        held.configure_current_generation(5.0)
    say("returned")
except KeyboardInterrupt:
    say("interrupted", repr(time.monotonic()), held.released)
# The port is freed once the interrupted call returns.
while True:
    try:
        with L.Calibrator(PORT) as again:
            pass
        break
    except L.PortError:
        time.sleep(0.05)
say("reopened")
"""


class Child:
    def __init__(self, script: Path) -> None:
        # Its errors go to a file: a pipe nobody reads while it runs could fill and stall it.
        self.stderr = open(script.with_suffix(".err"), "w+")
        self.process = subprocess.Popen([sys.executable, str(script), str(PORT)], stdout=subprocess.PIPE,
                                        stderr=self.stderr, text=True)

    def line(self, timeout_s: float = 60) -> list[str]:
        assert self.process.stdout is not None
        ready, _, _ = select.select([self.process.stdout], [], [], timeout_s)
        text = self.process.stdout.readline() if ready else ""
        assert text, f"no output from the child; its errors: {self.errors()}"
        return text.split()

    def errors(self) -> str:
        if self.process.poll() is None:
            self.process.kill()
        self.stderr.seek(0)
        return self.stderr.read()

    def interrupt_in_call(self) -> float:
        """SIGINT once the call is under way; the time it was sent."""
        assert self.line() == ["in-call"]
        sent = time.monotonic()
        self.process.send_signal(signal.SIGINT)
        return sent


def test_ctrl_c_answers_during_a_call_to_a_silent_instrument(start_sim: StartSim, tmp_path: Path) -> None:
    start_sim("--fault-silence")
    script = tmp_path / "child.py"
    script.write_text(CHILD)
    child = Child(script)
    try:
        sent = child.interrupt_in_call()
        words = child.line()
        assert words[0] == "interrupted", words
        latency = float(words[1]) - sent
        print(f"KeyboardInterrupt {latency * 1000:.1f} ms after SIGINT")
        # The reply time-out of that call is 6 s; Ctrl+C must not wait for it.
        assert latency < 2.0
        assert child.line() == ["busy", "CLXMeasureCurrent"]
        assert child.line() == ["free", "True"]

        sent = child.interrupt_in_call()
        words = child.line()
        assert words[0] == "interrupted" and words[2] == "True", words
        assert float(words[1]) - sent < 2.0
        assert child.line() == ["reopened"], child.errors()
        assert child.process.wait(60) == 0, child.errors()
    finally:
        if child.process.poll() is None:
            child.process.kill()
            child.process.wait()


def test_fork_while_another_thread_is_inside_a_call(start_sim: StartSim) -> None:
    start_sim("--fault-silence")
    clx = Calibrator(PORT)
    clx.open()
    outcome: list[BaseException] = []

    def call() -> None:
        try:
            clx.configure_voltage_generation(1.0)  # 2 s of silence
        except BaseException as error:
            outcome.append(error)

    worker = threading.Thread(target=call)
    worker.start()

    def held_elsewhere() -> bool:
        if clx.lock.acquire(blocking=False):
            clx.lock.release()
            return False
        return True

    try:
        assert wait_until(held_elsewhere)
        pid = os.fork()
        if pid == 0:  # the child: only this thread, the other's call gone with it
            code = 1
            try:
                try:
                    clx.measure_current()
                except L.ReleasedError:
                    fresh = Calibrator()
                    code = 0 if clx.released and fresh.voltage_measure_max(L.VoltageSubrange.V_11) == 11.0 else 2
                    fresh.release()
            finally:
                os._exit(code)
        deadline = time.monotonic() + 30
        status = None
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.05)
        else:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the forked child hung on the Calibrator's lock")
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    finally:
        worker.join(60)
        assert len(outcome) == 1 and isinstance(outcome[0], L.ExchangeFailedError)
        # The parent's Calibrator is untouched by the child.
        assert not clx.released and clx.is_open
        clx.release()
