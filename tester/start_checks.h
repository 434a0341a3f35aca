#pragma once
// The checks both runs make on their first tick.

#include <QString>

class RunCalibrator;
struct SessionState;

// The refusal to log, or an empty text when the run may start.
QString StartRefusal(const SessionState& state, const RunCalibrator& calibrator);
