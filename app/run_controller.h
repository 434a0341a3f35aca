#pragma once
// Starting and hosting the two long runs of the main window: the common start
// of "Тестировать" and "Поверить", the calibrator device that lives with the
// window, the test and verification sequences on their timers, and the
// unattended runs of the command line.

#include "app/program_recorder.h"
#include "app/run_window.h"
#include "calibrator/calibrator_device.h"
#include "run/run_host.h"
#include "run/run_replies.h"
#include "run/run_report.h"
#include "tester/tester_sequence.h"
#include "verification/protocol_profile.h"
#include "verification/verification_sequence.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

namespace records {
class StationHistory;
}
struct LinkContext;
class TformMain;
class VerificationWorkbook;

class RunController : public QObject, public RunHost {
    Q_OBJECT
public:
    using Kind = RunKind;
    // Exit statuses of unattended runs.
    static constexpr int kExitPassed = 0;
    static constexpr int kExitCheckFailed = 1;
    static constexpr int kExitNotPassed = 2; // refused, failed or stopped
    static constexpr int kExitCouldNotStart = 3;

    // Owns the workbook and the two sequences' timers; the calibrator device is
    // made here, with the window. Talks to the window through RunWindow and its signals.
    RunController(TformMain& main, const Largen7Api& api, std::unique_ptr<WorkbookPort> workbook);
    ~RunController() override;

    // btnStartTestClick and btnExcelPovClick.
    void Start(Kind kind);

    // Unattended: presses the start button as an operator would and quits the
    // application with the run's exit status once the run has ended. Returns
    // false (and an exit status) when the run cannot start at all.
    bool StartUnattended(Kind kind, bool autoAdjust, bool interactive, int* exitStatus);

    // SIGTERM or SIGINT in an unattended run: the operator's stop, exit status 2;
    // a second signal while stopping ends the program at once with 2.
    void StopSignal();

    CalibratorDevice* Calibrator() { return calibrator_.get(); }
    TestSequence& Test() { return test_; }
    VerificationSequence& Verification() { return verification_; }
    QString WorkbookPath() const { return workbook_->WorkbookPath(); }
    QString WorkbookFallbackPath() const { return workbook_->FallbackPath(); }
    // The run under way, or the one that ended last.
    const records::RunRecord& LastRecord() const { return recorder_->Record(); }
    records::StationHistory* History() { return history_.get(); }
    // Unattended: the run's record (--record) and JUnit file (--junit), written when it has ended,
    // before RunEnded; one that cannot be written is a red line and changes no exit status.
    void SetRunFiles(const QString& recordFile, const QString& junitFile, const QString& reportFile = QString());
    // What each verification adds to the station profile (verification-profile.ini in the program folder).
    void SetProtocolInputs(ProtocolInputs inputs) { protocolInputs_ = std::move(inputs); }

    // RunHost: the window's, and at the end the run's own part first.
    void SetControlsEnabled(bool enabled) override;
    void SetStopCaption() override;
    void EndSession() override;
    void ShowProgress(int maximum) override;
    void HideProgress() override;
    void SetConnIndicator(const QColor& colour) override;
    bool AutoAdjust() const override;
    bool Interactive() const override;

signals:
    // After the last line of a run was logged.
    void RunEnded(int exitStatus);

private:
    // The window closes: a run under way is ended first, then the device goes
    // once no worker uses it.
    void FormClosing();
    // Waits for every worker thread still under way (the runs' calls, the
    // calibrator's opening) and drops what was to follow them.
    void FinishWorkers();
    // Opens the calibrator on a worker, then goes on with then (at once when
    // no port is selected).
    void OpenCalibrator(const QString& port, const std::function<void()>& then);
    void CalibratorOpened(int port);
    // Tooltips of the device indicators (and standard error when unattended):
    // which device was not there and why; also the list of them.
    QStringList ExplainDevices();
    void OnTimer(Kind kind);
    QTimer& Timer(Kind kind) { return kind == Kind::Test ? testTimer_ : verificationTimer_; }
    int ExitStatus() const;

    // The station history (with the factory server when settings.ini names one) and the record of each run.
    void OpenHistory();
    void WriteRunFiles();
    // The run's log: its lines are kept from the start until it is closed, and the history gets them
    // with the record at the run's end and again at the close for the lines logged after the end.
    void OpenRunLog();
    void CloseRunLog();
    // With a station profile: the checks before a verification; false when it must not start.
    bool ProtocolAllowsStart();
    // On the window's thread just before the workbook is made: the protocol number and the header cells.
    void FillProtocol(VerificationWorkbook& workbook);

    RunWindow& window_;
    QWidget& windowEvents_; // whose signals this answers
    LinkContext& links_;
    std::shared_ptr<std::atomic<bool>> historyToLog_; // false once the window no longer takes history lines
    std::unique_ptr<records::StationHistory> history_;
    std::unique_ptr<ProgramRecorder> recorder_;
    std::unique_ptr<WorkbookPort> workbook_;
    std::unique_ptr<CalibratorDevice> calibrator_;
    std::unique_ptr<QThread> opening_; // the calibrator's opening, while under way
    // Where the runs report: the recorder, once the history is open.
    RunReport report_;
    RunReplies replies_;
    // The sequences' timers (the links see them as SessionState's); before the sequences that hold them.
    QTimer testTimer_;
    QTimer verificationTimer_;
    TestSequence test_;
    VerificationSequence verification_;
    Kind kind_ = Kind::Test;
    bool firstTick_ = false;
    bool unattended_ = false;
    bool closing_ = false;
    bool underWay_ = false; // from the start until the run's EndSession
    int stopSignals_ = 0;
    int runFirstLine_ = 0;
    records::RunLog runLog_;
    bool logOpen_ = false;
    QString calibratorFailure_;
    QString recordFile_;
    QString junitFile_;
    QString reportFile_;
    ProtocolInputs protocolInputs_;
    std::optional<ProtocolProfile> profile_; // of the verification under way
};
