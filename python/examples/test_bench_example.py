"""An example bench: two checks of the reference calibrator through the plugin's fixture.

Run it with   python3 -m pytest examples --calibrator-port COM9
"""

from __future__ import annotations

import pytest

from largen7clx import Calibrator, CurrentSubrange

# Limits of this bench, in the units the methods name.
VOLTAGE_SET_POINT_V = 2.5
VOLTAGE_TOLERANCE_V = 0.000005
CURRENT_LIMITS_MA = (4.0, 20.0)


def test_generated_voltage_reads_back(calibrator: Calibrator) -> None:
    reading = calibrator.generate_voltage(VOLTAGE_SET_POINT_V, wait=True)
    assert reading == pytest.approx(VOLTAGE_SET_POINT_V, abs=VOLTAGE_TOLERANCE_V)
    assert not reading.overload


def test_input_current_within_limits(calibrator: Calibrator) -> None:
    reading = calibrator.measure_current(CurrentSubrange.MA_0_22, setup=True)
    assert not reading.overload
    low, high = CURRENT_LIMITS_MA
    assert low <= reading <= high, f"{reading:.5f} mA outside {low}..{high} mA"
