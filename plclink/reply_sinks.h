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

// The replies that move a run on, decoded. The links hand every one over,
// whether or not a run is under way: the run decides what it counts for.
class RunReplySink {
public:
    virtual ~RunReplySink() = default;
    // ReadIdentity: the factory number and MAC address the PLC holds.
    virtual void IdentityRead(uint32_t factoryNumber, const std::array<uint8_t, 6>& mac) = 0;
    virtual void IoRead(const IoStatus& status) = 0;
    // The confirmations of SetAo, SetAiMode and SetTestMask (the last from either link).
    virtual void AoSet() = 0;
    virtual void AiModeSet() = 0;
    virtual void TestMaskSet() = 0;
};

// The replies only the test waits for: its self-tests, as the PLC codes them,
// and the write of an adjustment table.
class TestReplySink {
public:
    virtual ~TestReplySink() = default;
    // The status code of each DO->DI loop.
    virtual void DoDiTested(const std::array<uint8_t, 8>& codes) = 0;
    // The status code and the interface kind code of each COM port.
    virtual void ComPortsTested(const std::array<uint8_t, 4>& codes, const std::array<uint8_t, 4>& kinds) = 0;
    virtual void SdCardTested(uint8_t code) = 0;
    // WriteCalibration confirmed; purpose: what the table was written for (TableWrite).
    virtual void TableWritten(int purpose) = 0;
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
