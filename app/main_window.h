#pragma once
// The main window TformMain: device panel, run controls, event log, the
// settings file, the factory-mode gate, the popup on the target indicator, the
// sender timer and the socket events of both PLC links.

#include "app/link_events.h"
#include "app/log_view.h"
#include "app/run_window.h"
#include "plclink/link_context.h"
#include "plclink/packet.h"
#include "plclink/reply_sinks.h"
#include "plclink/send_queues.h"
#include "plclink/session_state.h"

#include <QHash>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class QTimer;
class ServiceLink;
class ShapeIndicator;
class TargetLink;
class TformCtrlPanel;
class TformInitPLC;
namespace platform {
class ClientSocket;
class IniFile;
} // namespace platform

class TformMain : public QWidget, public RunWindow {
    Q_OBJECT
public:
    static constexpr int kVersion = TRIMBENCH_VERSION;
    static constexpr int kClientWidth = 662;
    static constexpr int kClientHeight = 654;
    static constexpr int kTargetPort = 6613;
    static constexpr int kServicePort = 7714;
    static constexpr int kLinkCheckLimitMs = 3000; // nominal; scaled by the time scale

    // programFolder holds settings.ini and access.digest.
    explicit TformMain(const QString& programFolder, QWidget* parent = nullptr);
    ~TformMain() override;

    LinkContext& Context() { return *context_; }
    SessionState& State() { return state_; }
    SendQueues& Queues() { return queues_; }
    EventLog& Log() override { return *reLogView; }
    const QString& Home() const override { return programFolder_; }

    // The dialogs are created after the main window; they get the restricted
    // mode and the target link's disconnects from here. The main window owns them.
    void AttachDialogs(TformInitPLC* initPlc, TformCtrlPanel* ctrlPanel);

    // The command line's choices, put in the controls as an operator would
    // after the settings were read. SelectPort: false when the port is not listed.
    void SetTargetAddress(const QString& address);
    void SetServiceAddress(const QString& address);
    bool SelectPort(const QString& name);

    // Locks or unlocks the eight run-locked controls; btnExcelPov only while the
    // spreadsheet is available. Unlocking restores the caption "Выход".
    void SetControlsEnabled(bool enabled) override;
    // The window's part of the end of a test or verification run: window
    // unlocked, indicators red, both sockets closed; then SessionEnded.
    void EndSession() override;
    // Shows or hides lbStatus and pbStatus and sizes the log view for them.
    void SetProgressVisible(bool visible);
    // The outcome of the last run, under the log where the progress bar goes while
    // a run is under way; empty hides it (a run starts). details is its tooltip.
    void ShowLastVerdict(const QString& text, const QColor& colour, const QString& details = QString()) override;
    // RunProgressSink: pbStatus position + 1.
    void StepProgress() override;

    bool RestrictedMode() const { return restricted_; }
    // Why the program runs restricted (empty in factory mode); also the version label's tooltip.
    const QString& RestrictedReason() const { return restrictedReason_; }
    bool SpreadsheetAvailable() const { return spreadsheetAvailable_; }
    // tmSender as the links see it: on from the first connect, off at a target disconnect.
    bool SenderEnabled() const { return senderEnabled_; }

    // Answers the start-up probe of the spreadsheet: the built-in workbook writer
    // can make a workbook from the carried template. Tests may replace it before
    // the window is made.
    static std::function<bool()>& SpreadsheetProbe();

    // RunWindow
    void SetStopCaption() override;
    void ShowProgress(int maximum) override;
    void HideProgress() override;
    void SetConnIndicator(const QColor& colour) override;
    bool AutoAdjust() const override;
    bool Interactive() const override;
    int LogLineCount() const override;
    QStringList LogLinesFrom(int first) const override;
    const platform::IniFile* SettingsFile() const override { return Settings.get(); }
    QWidget* DialogParent() override { return this; }
    RunInputs CurrentRunInputs() const override;
    bool CanStart(RunKind kind) const override;
    void SetRunOptions(bool autoAdjust, bool interactive) override;
    void PressStart(RunKind kind) override;
    void OpenLinks(const RunInputs& inputs) override;
    LinkEndpoint Endpoint(LinkId link) const override;
    void SetCalibratorIndicator(const QColor& colour) override;
    void SetDeviceReasons(const QString& target, const QString& service, const QString& calibrator) override;

signals:
    // The operator saved the event log to path.
    void LogSaved(const QString& path);
    // Each line the event log takes, in the colour it is shown in.
    void LogLineAdded(const QString& line, const QColor& colour);
    // The run controller, which owns the calibrator and the sequences, answers
    // these: the start buttons, the end of a session (the calibrator closes),
    // and the window's close (what goes with the window). Unanswered, each does nothing.
    void StartTestRequested();
    void StartVerificationRequested();
    void SessionEnded();
    void Closing();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // The handlers of the window's controls and timers.
    void FormShow();
    void btnExitClick();
    void btnSaveLogClick();
    void btnClearLogClick();
    void btnStartTestClick();
    void btnExcelPovClick();
    void B1Click();
    void N2Click();
    void shCalibPLCContextPopup(const QPoint& globalPos);
    void tmSenderTimer();
    void PLCTargerTimeoutTimer();
    void AppEventsException(const QString& message);
    void edPLCIP_TargetEnter(QLineEdit* edit);
    void edPLCIP_TargetExit(QLineEdit* edit);

private:
    // Controls, named as the window names them (also their object names). The
    // names that do not say what they are:
    //   GroupBox4         the "Управление" group: connection indicator, "Тестировать", "А.Р.",
    //                     "Интерактивный режим";
    //   B1, N1, N2        the items of the service popup pmService: "Инициализация и время...",
    //                     the separator, "Панель управления ПЛК...";
    //   PLCTargerTimeout  the popup actions' limit (3 s) for the target link check; its Tag is 255
    //                     once the limit has passed.
    QGroupBox* gbKalPLCPanel = nullptr;
    QLineEdit* edPLCIP_Target = nullptr;
    ShapeIndicator* shCalibPLC = nullptr;
    QLabel* lbTestPLCSended = nullptr;
    QLabel* lbTestPLCReaded = nullptr;
    QGroupBox* gbServicePLCPanel = nullptr;
    QLineEdit* edPLCIP_Service = nullptr;
    ShapeIndicator* shServicePLC = nullptr;
    QLabel* lbServicePLCSended = nullptr;
    QLabel* lbServicePLCReaded = nullptr;
    QGroupBox* gbCalibratorPanel = nullptr;
    QComboBox* cbCommSelect = nullptr;
    ShapeIndicator* shCalibrator = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    ShapeIndicator* shConnIndicator = nullptr;
    QLabel* lbConnIndicator = nullptr;
    QPushButton* btnStartTest = nullptr;
    QCheckBox* cbAutoCal = nullptr;
    QCheckBox* cbPause = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    LogView* reLogView = nullptr;
    QLabel* lbStatus = nullptr;
    QLabel* lbLastVerdict = nullptr; // the last run's outcome, shown while no run is under way
    QProgressBar* pbStatus = nullptr;
    QPushButton* btnSaveLog = nullptr;
    QPushButton* btnClearLog = nullptr;
    QPushButton* btnExcelPov = nullptr;
    QPushButton* btnExit = nullptr;
    QLabel* lbMainVersion = nullptr;
    QMenu* pmService = nullptr;
    QAction* B1 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;

    QTimer* tmSender = nullptr;
    QTimer* PLCTargerTimeout = nullptr;
    int PLCTargerTimeoutTag = 0;

    platform::ClientSocket* Cli = nullptr;        // target PLC
    platform::ClientSocket* CliService = nullptr; // service PLC

    std::unique_ptr<platform::IniFile> Settings;

    // The address check of both edits; shows its message when the text is invalid.
    bool IsValidIpAddress(const QString& text);
    void CreateControls();
    void CreateLinkPanels();
    void CreateRunControls();
    void CreateLogAndButtons();
    void CreateTimers();
    void ConnectEvents();
    void Relayout();
    void ApplyRestrictedMode();
    void SetSenderEnabled(bool enabled);
    void UpdateSenderTimer();
    void UpdateCounter(LinkId link);
    // The shared first steps of B1 and N2: open the target link and wait for
    // its check; false when the link is in use or the check did not come in time.
    bool OpenTargetForDialog();
    void FormClose();
    // Aqua for the address field with the window's focus, red for one whose text failed its check.
    void UpdateAddressColours();

    QString programFolder_;
    SessionState state_;
    SendQueues queues_;
    std::unique_ptr<platform::ClientSocket> cli_;
    std::unique_ptr<platform::ClientSocket> cliService_;
    std::unique_ptr<TargetLink> targetLink_;
    std::unique_ptr<ServiceLink> serviceLink_;
    std::unique_ptr<LinkEvents> linkEvents_;
    std::unique_ptr<LinkContext> context_;

    TformInitPLC* formInitPLC_ = nullptr;
    TformCtrlPanel* formCtrlPanel_ = nullptr;

    bool spreadsheetAvailable_ = false;
    bool restricted_ = false;
    QString restrictedReason_;                    // why restricted_, for the version label's tooltip
    QHash<QLineEdit*, QString> lastValidAddress_; // what is saved when an edit fails its check
    QPushButton* runButton_ = nullptr;            // the start button of the last run, which takes the focus at its end
    QSet<QLineEdit*> wrongAddress_;               // failed its check and not left with a valid text since
    bool startFocusShown_ = false;
    bool shown_ = false;
    bool closed_ = false;
    bool senderEnabled_ = false;
    bool progressVisible_ = false;
    bool refocusing_ = false;
    QMetaObject::Connection startTestConnection_;
    QMetaObject::Connection excelPovConnection_;
    QMetaObject::Connection focusConnection_;
};
