#pragma once
// What a test or verification run needs of the main window.

#include <QColor>

class RunHost {
public:
    virtual ~RunHost() = default;
    virtual void SetControlsEnabled(bool enabled) = 0;
    // btnExit caption "[!] СТОП" while a run is under way.
    virtual void SetStopCaption() = 0;
    // Ends any run: timers off, window unlocked, links and calibrator closed.
    virtual void EndSession() = 0;
    // pbStatus maximum, position 0, shown; lbStatus shown; the log view makes room.
    virtual void ShowProgress(int maximum) = 0;
    // pbStatus position 0 and hidden; lbStatus hidden; the log view back to its size.
    virtual void HideProgress() = 0;
    virtual void SetConnIndicator(const QColor& colour) = 0;
    // cbAutoCal and cbPause, read at the moment they matter.
    virtual bool AutoAdjust() const = 0;
    virtual bool Interactive() const = 0;
};
