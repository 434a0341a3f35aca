#pragma once
// What the reply dispatchers hand to windows and sequences. The windows
// implement these; a null port means the window is not there (or not shown).

#include "plclink/session_state.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

// The progress of a running sequence, one step per awaited reply.
class RunProgressSink {
public:
    virtual ~RunProgressSink() = default;
    // One step further, shown at once.
    virtual void StepProgress() = 0;
};

// The initialisation dialog.
class InitDialogSink {
public:
    virtual ~InitDialogSink() = default;
    virtual bool IsShowing() const = 0;
    // The PLC's clock as read; the dialog asks for it again a second later.
    virtual void ShowPlcDateTime(const QDate& date, const QTime& time) = 0;
    // The factory number and MAC address the PLC holds.
    virtual void ShowIdentity(uint32_t factoryNumber, const std::array<uint8_t, 6>& mac) = 0;
    // The new identity is written: the clock refresh, paused meanwhile, resumes
    // exactly when the dialog is showing.
    virtual void OnIdentityWritten() = 0;
    // The target link went down while the dialog is showing.
    virtual void CloseDialog() = 0;
};

// The recorder's fields that the dispatcher reads and changes.
struct RecorderState {
    bool Recording = false;
    int Phase = 0;
    uint32_t TargetCount = 0; // readings per channel
};

// The control panel with its recorder.
class ControlPanelSink {
public:
    virtual ~ControlPanelSink() = default;
    virtual bool IsShowing() const = 0;
    // A line of the panel's own log.
    virtual void AppendPanelLog(const QString& text) = 0;
    // Shows DI, DO, AI and AO, then polls again.
    virtual void ShowIoStatus(const IoStatus& status) = 0;
    // The PLC's clock as read.
    virtual void ShowPlcTime(const QTime& time) = 0;
    // Refreshes the table view from SessionState::CalibrationTable.
    virtual void ShowCalibrationTable() = 0;
    // A table write is answered: the poll's count of unanswered requests starts again.
    virtual void ResetPollTicks() = 0;
    // Text of an item of the AI mode list; throws for an index outside it.
    virtual QString AiModeText(int index) const = 0;
    virtual RecorderState& Recorder() = 0;
    virtual void EnableRecorderTimer() = 0;
    // The target link went down while the panel is showing.
    virtual void ClosePanel() = 0;
};
