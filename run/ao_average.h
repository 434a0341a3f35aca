#pragma once
// The analogue output's current as both runs take it: the mean of five
// calibrator readings, taken on a worker thread while the window goes on.

#include <vector>

class RunCalibrator;

struct AoReadings {
    double mean = 0;
    std::vector<double> readings; // in order; the run record keeps them
};

// Runs on the worker: five readings, gapMs nominal after each. A reading the
// calibrator does not deliver counts as 0 mA, so a silent calibrator fails the check.
void TakeAoReadings(RunCalibrator& calibrator, int gapMs, AoReadings& out);
