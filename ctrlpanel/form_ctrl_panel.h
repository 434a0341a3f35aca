#pragma once
// The PLC control panel: live I/O, adjustment tables, recorder, calibration files.

#include "ctrlpanel/calibration_view.h"
#include "ctrlpanel/measurement_recorder.h"
#include "plclink/reply_sinks.h"

#include <QDialog>
#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class ShapeIndicator;
struct LinkContext;

class TformCtrlPanel : public QDialog, public ControlPanelSink, private RecorderHost {
    Q_OBJECT
public:
    TformCtrlPanel(LinkContext& context, QWidget* parent = nullptr);

    // Restricted mode: the adjustment tables and calibration files are hidden.
    void ApplyRestrictedMode();
    void SetPollTicks(int ticks) { PollTicks = ticks; }
    // The status line between the bottom buttons: what the main event log,
    // hidden under the panel, has just been told (a line as the log shows it, in its colour).
    void ShowStatus(const QString& line, const QColor& colour);

    // ControlPanelSink
    bool IsShowing() const override { return isVisible(); }
    void AppendPanelLog(const QString& text) override;
    void ShowIoStatus(const IoStatus& status) override;
    void ShowPlcTime(const QTime& time) override;
    void ShowCalibrationTable() override;
    void ResetPollTicks() override { PollTicks = 0; }
    QString AiModeText(int index) const override;
    RecorderState& Recorder() override { return recorder_.State(); }
    void EnableRecorderTimer() override;
    void ClosePanel() override { close(); }

    // Counts poll ticks since showing or since applied tables were confirmed;
    // 4 means the tables have been requested.
    int PollTicks = 0;
    // True while all-on or all-off sets the boxes; a box then sends nothing.
    bool BulkUpdate = false;

    // Handlers. Conversion errors of operator input leave them as exceptions
    // for the application-wide handler; nothing is sent then.
    void tmOprosTimer();
    void tmRecorderTimer();
    void chDOClick(int channel, bool checked);
    void btnDOAllOnClick();
    void btnDOAllOffClick();
    void cbAIModeChange(int channel);
    void btnAO1SetClick();
    void btnAO2SetClick();
    void btnCalRequClick();
    void btnROMResetClick();
    void btnApplyNoRecROMClick();
    void btnRecToROMClick();
    void TakeCalibrationTable();
    void ExportCalibrationFile();
    void ImportCalibrationFile();
    MeasurementRecorder& RecorderLogic() { return recorder_; }
    const RecorderData& RecorderValues() const { return recorder_.State(); }

    // The controls, under the names the bench staff know from the window.
    QGroupBox *gbDI, *gbDO, *gbAI, *gbAO, *gbLogging, *gbCalibrationTable, *gbLog;
    std::array<ShapeIndicator*, 16> shDI{};
    std::array<QLabel*, 16> lbDI{};
    std::array<ShapeIndicator*, 8> shDO{};
    std::array<QCheckBox*, 8> chDO{};
    QPushButton *btnDOAllOn, *btnDOAllOff;
    std::array<ShapeIndicator*, 8> shAIDia{};
    std::array<QLabel*, 8> lbAIName{};
    std::array<QLabel*, 8> lbAI{};
    std::array<QComboBox*, 8> cbAIMode{};
    QLineEdit *edAO1Val, *edAO2Val;
    QPushButton *btnAO1Set, *btnAO2Set, *Button1, *Button2, *Button3, *Button4;
    QPushButton *btnLogStart, *btnLogStop;
    QComboBox* cbRecInterval;
    QLineEdit *edTargerCnt, *edChTime;
    QLabel* lbRecCount;
    QLabel *Label22, *Label24, *lbAO1Shift, *lbAO2Shift;
    QTableWidget *vlCurrent, *vlVoltage;
    QLineEdit *edAO1Shift, *edAO2Shift;
    QPushButton *btnCalRequ, *btnROMReset, *btnApplyNoRecROM, *btnRecToROM;
    QLabel *lbFirmVersion, *lbFactoryNumber, *lbCodeSYS, *lbTimePLC;
    QPlainTextEdit* mmLogCtrl;
    QPushButton *btnExportCalibrs, *btnImportCalibrs, *btnExit;
    QLabel* lbStatus;
    QTimer *tmOpros, *tmRecorder;
    // A tick that switches the recorder's timer off and on again keeps it
    // running, so its period does not drift by the tick's own lateness.
    bool inRecorderTick_ = false;
    bool recorderWanted_ = false;

    // The value cells of the two grids and the shift edits as texts.
    CalibrationTexts TableTexts() const;
    void SetTableTexts(const CalibrationTexts& texts);

    static const QColor kLime, kRed, kAqua;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void done(int result) override;

private:
    void BuildControls();
    void SetUpWindow();
    void BuildDiscreteInputs();
    void BuildDiscreteOutputs();
    void BuildAnalogueInputs();
    void BuildAnalogueOutputs();
    void BuildRecorder();
    void BuildAdjustmentTable();
    void BuildLogAndFileButtons();
    void BuildTimers();
    void SetAo(int index, QLineEdit* edit);
    void ApplyTable(bool store);

    // RecorderHost
    QString ReadingText(int channel) const override;
    QString RangeText(int channel) const override;
    QString IntervalText() const override;
    QString CountText() const override;
    QString SettlingText() const override;
    bool IdentityReceived() const override;
    QString FactoryNumberText() const override;
    QString FirmwareText() const override;
    void SetRecorderInterval(int ms) override;
    void SetRecorderTimer(bool enabled) override;
    void ShowRecording(bool recording) override;
    void SetGroupsEnabled(bool enabled) override;
    void ShowRecordCount(const QString& text) override;
    void PressAllOff() override { btnDOAllOffClick(); }
    void SendSetDo(int index, int state) override;

    LinkContext& context_;
    MeasurementRecorder recorder_;
    std::array<QLabel*, 4> identityCaptions_{};
    bool restricted_ = false;
};
