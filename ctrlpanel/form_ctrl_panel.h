#pragma once
// The PLC control panel: live I/O, adjustment tables, recorder, calibration files.

#include "plclink/reply_ports.h"

#include <QDialog>

struct MainContext;

class TformCtrlPanel : public QDialog, public ControlPanelPort {
    Q_OBJECT
public:
    TformCtrlPanel(MainContext& context, QWidget* parent = nullptr);

    // Restricted mode: the adjustment tables and calibration files are hidden.
    void ApplyRestrictedMode();
    void SetPollTicks(int ticks) { PollTicks = ticks; }

    // ControlPanelPort
    bool IsShowing() const override { return isVisible(); }
    void AppendPanelLog(const QString& text) override;
    void ShowIoStatus(const IoStatus& status) override;
    void ShowPlcTime(const QTime& time) override;
    void ShowCalibrationTable() override;
    void ResetPollTicks() override { PollTicks = 0; }
    QString AiModeText(int index) const override;
    RecorderState& Recorder() override { return recorder_; }
    void EnableRecorderTimer() override;
    void ClosePanel() override { close(); }

    int PollTicks = 0;

private:
    MainContext& context_;
    RecorderState recorder_;
};
