#pragma once
// The analogue output's current as both runs take it: the mean of five
// calibrator readings, on a worker thread while the window goes on.

#include <vector>

class RunCalibrator;
class SequenceWait;

// gapMs: nominal pause after each reading. A reading the calibrator does not
// deliver counts as 0 mA, so a silent calibrator fails the check.
// readings, when given, receives the five readings in order (the run record keeps them).
double MeanAoCurrent(SequenceWait& wait, RunCalibrator& calibrator, int gapMs, std::vector<double>* readings = nullptr);
