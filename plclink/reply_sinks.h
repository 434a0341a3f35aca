#pragma once
// What the reply dispatchers hand to windows and sequences. The windows
// implement these; a null port means the window is not there (or not shown).

#include "plclink/session_state.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

// The main window's progress bar of a running sequence.
class RunProgressSink {
public:
    virtual ~RunProgressSink() = default;
    // pbStatus position + 1 and repaint.
    virtual void StepProgress() = 0;
};

// The initialisation dialog.
class InitDialogSink {
public:
    virtual ~InitDialogSink() = default;
    virtual bool IsShowing() const = 0;
    // lbDateTimeView = short date + ", " + time; tmPLCDateReciver enabled again.
    virtual void ShowPlcDateTime(const QDate& date, const QTime& time) = 0;
    // edFactoryNumber (unsigned, in decimal) and edMAC1..edMAC6.
    virtual void ShowIdentity(uint32_t factoryNumber, const std::array<uint8_t, 6>& mac) = 0;
    // WriteIdentity answered: tmPLCDateReciver enabled exactly when the dialog is showing.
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
    // A line of the panel's own log mmLogCtrl.
    virtual void AppendPanelLog(const QString& text) = 0;
    // Shows DI, DO, AI and AO, then re-enables the poll timer.
    virtual void ShowIoStatus(const IoStatus& status) = 0;
    // lbTimePLC.
    virtual void ShowPlcTime(const QTime& time) = 0;
    // Refreshes the table view from SessionState::CalibrationTable.
    virtual void ShowCalibrationTable() = 0;
    virtual void ResetPollTicks() = 0;
    // Text of an item of the AI mode list; throws for an index outside it.
    virtual QString AiModeText(int index) const = 0;
    virtual RecorderState& Recorder() = 0;
    virtual void EnableRecorderTimer() = 0;
    // The target link went down while the panel is showing.
    virtual void ClosePanel() = 0;
};
