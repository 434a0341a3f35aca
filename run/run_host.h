#pragma once
// What a test or verification run needs of the main window.

#include <QColor>

class RunHost {
public:
    virtual ~RunHost() = default;
    // The operator's controls that must not change during a run.
    virtual void SetControlsEnabled(bool enabled) = 0;
    // The exit control reads as the run's stop while a run is under way.
    virtual void SetStopCaption() = 0;
    // Ends any run: timers off, window unlocked, links and calibrator closed.
    virtual void EndSession() = 0;
    // The run's progress shown from 0 of maximum steps (one step per awaited reply).
    virtual void ShowProgress(int maximum) = 0;
    // The progress back to 0 and hidden.
    virtual void HideProgress() = 0;
    // The indicator of the run's devices: green once the run has begun.
    virtual void SetConnIndicator(const QColor& colour) = 0;
    // The operator's choices of automatic adjustment and of prompts during the
    // run, read at the moment they matter (they may change during a run).
    virtual bool AutoAdjust() const = 0;
    virtual bool Interactive() const = 0;
};
