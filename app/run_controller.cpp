#include "app/run_controller.h"

#include "app/log_view.h"
#include "app/main_window.h"
#include "app/shape_indicator.h"
#include "platform/app_events.h"
#include "platform/client_socket.h"
#include "platform/convert.h"
#include "platform/prompts.h"
#include "platform/time_scale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {

// Unattended runs answer by rule: messages are acknowledged (and shown on
// standard error), questions are answered No so that nothing destructive
// happens unasked, file dialogs are cancelled.
class UnattendedPrompts : public platform::Prompts {
public:
    void Message(const QString& text) override
    {
        std::fprintf(stderr, "trimbench: message: %s\n", text.toUtf8().constData());
    }
    bool WarningYesNo(const QString& text) override
    {
        std::fprintf(stderr, "trimbench: question answered No: %s\n", text.toUtf8().constData());
        return false;
    }
    QString SaveFileName(const QString&, const QString&, const QString&, const QString&) override { return {}; }
    QString OpenFileName(const QString&, const QString&, const QString&) override { return {}; }
};

UnattendedPrompts& RulePrompts()
{
    static UnattendedPrompts prompts;
    return prompts;
}

} // namespace

RunController::RunController(TformMain& main, const Largen7Api& api, std::unique_ptr<WorkbookPort> workbook)
    : main_(main), workbook_(std::move(workbook)), calibrator_(std::make_unique<CalibratorDevice>(api)),
      test_(main.State(), main.Queues(), main.Log(), *this, *calibrator_, *main.tmTester),
      verification_(main.State(), main.Queues(), main.Log(), *this, *calibrator_, *workbook_, *main.tmPoveritel)
{
    // Precise timers: a run at full time scale must not drift from its nominal ticks.
    main.tmTester->setTimerType(Qt::PreciseTimer);
    main.tmPoveritel->setTimerType(Qt::PreciseTimer);
    connect(main.tmTester, &QTimer::timeout, this,
            [this] { platform::AppEvents::Guard([&] { OnTimer(Kind::Test); }); });
    connect(main.tmPoveritel, &QTimer::timeout, this,
            [this] { platform::AppEvents::Guard([&] { OnTimer(Kind::Verification); }); });
    main.StartTestHook = [this] { Start(Kind::Test); };
    main.StartVerificationHook = [this] { Start(Kind::Verification); };
    main.CloseCalibratorHook = [this] {
        SessionState& s = main_.State();
        s.TesterHeld = s.VerifierHeld = false;
        if (calibrator_)
            calibrator_->Close();
    };
    // The calibrator goes with the window, unless a call into it is still
    // under way on the worker thread; then it goes when that call is done.
    main.FormCloseHook = [this] {
        main_.tmTester->stop();
        main_.tmPoveritel->stop();
        if (SequenceWait::ActiveCalls() == 0)
            calibrator_.reset();
    };
}

RunController::~RunController()
{
    main_.StartTestHook = nullptr;
    main_.StartVerificationHook = nullptr;
    main_.CloseCalibratorHook = nullptr;
    main_.FormCloseHook = nullptr;
}

void RunController::Start(Kind kind)
{
    if (!calibrator_)
        return;
    SessionState& s = main_.State();
    kind_ = kind;
    runFirstLine_ = main_.reLogView->LineCount();
    main_.SetControlsEnabled(false);
    main_.Cli->SetHost(main_.edPLCIP_Target->text());
    main_.Cli->SetActive(true);
    main_.CliService->SetHost(main_.edPLCIP_Service->text());
    main_.CliService->SetActive(true);
    s.StepElapsed = 0;
    QTimer* timer = kind == Kind::Test ? main_.tmTester : main_.tmPoveritel;
    bool& held = kind == Kind::Test ? s.TesterHeld : s.VerifierHeld;
    if (kind == Kind::Test)
        test_.Arm();
    else
        verification_.Arm();
    // The run counts as under way from here (the exit button asks before
    // stopping it), but its first tick waits until the calibrator is open.
    held = true;
    QElapsedTimer sinceClick;
    sinceClick.start();
    main_.Log().AppendLogLine(QStringLiteral("Ожидание подключения всех устройств..."), LogColor::Black, false);
    main_.shCalibrator->SetBrushColor(QColor(255, 255, 0));
    QCoreApplication::processEvents();
    OpenCalibrator();
    if (!held)
        return; // ended while the calibrator was being opened
    held = false;
    // The first tick comes 2.5 s after the click, or at once when opening took longer.
    const qint64 left = platform::TimeScale::Real(kind == Kind::Test ? TestSequence::kStartInterval
                                                                     : VerificationSequence::kStartInterval) -
                        sinceClick.elapsed();
    firstTick_ = true;
    timer->start(static_cast<int>(left > 0 ? left : 0));
}

void RunController::OpenCalibrator()
{
    int port = 0;
    try {
        port = platform::StrToInt(main_.cbCommSelect->currentText().mid(3));
    } catch (const platform::EConvertError& e) {
        // No port selected (Comm < 0): reported like any conversion error; the
        // run goes on to its first tick, which refuses it for want of a calibrator.
        platform::AppEvents::Report(QString::fromUtf8(e.what()));
        main_.shCalibrator->SetBrushColor(QColor(255, 0, 0));
        return;
    }
    calibrator_->SetPortNumber(port);
    CalibratorDevice* device = calibrator_.get();
    SequenceWait::CallUnheld([device, port] { device->Open(port); });
    if (calibrator_)
        main_.shCalibrator->SetBrushColor(calibrator_->IsConnected() ? QColor(0, 255, 0) : QColor(255, 0, 0));
}

void RunController::OnTimer(Kind kind)
{
    QTimer* timer = kind == Kind::Test ? main_.tmTester : main_.tmPoveritel;
    if (firstTick_) {
        firstTick_ = false;
        timer->setInterval(
            platform::TimeScale::Real(kind == Kind::Test ? test_.TickInterval() : verification_.TickInterval()));
    }
    platform::AppEvents::Guard([&] {
        if (kind == Kind::Test)
            test_.Tick();
        else
            verification_.Tick();
    });
}

void RunController::SetControlsEnabled(bool enabled)
{
    main_.SetControlsEnabled(enabled);
}

void RunController::SetStopCaption()
{
    main_.btnExit->setText(QStringLiteral("[!] СТОП"));
}

void RunController::EndSession()
{
    main_.EndSession();
    if (unattended_)
        QTimer::singleShot(0, this, [this] { emit RunEnded(ExitStatus()); });
}

void RunController::ShowProgress(int maximum)
{
    main_.pbStatus->setMaximum(maximum);
    main_.pbStatus->setValue(0);
    main_.SetProgressVisible(true);
}

void RunController::HideProgress()
{
    main_.pbStatus->setValue(0);
    main_.SetProgressVisible(false);
}

void RunController::SetConnIndicator(const QColor& colour)
{
    main_.shConnIndicator->SetBrushColor(colour);
}

bool RunController::AutoAdjust() const
{
    return main_.cbAutoCal->isChecked();
}

bool RunController::Interactive() const
{
    return main_.cbPause->isChecked();
}

int RunController::ExitStatus() const
{
    if (kind_ == Kind::Verification)
        return verification_.Completed() && !verification_.Stopped() ? kExitPassed : kExitNotPassed;
    if (test_.Outcome() != RunOutcome::Completed)
        return kExitNotPassed;
    // Every failed check, the sequence's own and the self-tests the dispatcher
    // reports, is a line marked "<неисправен>" or "<неисправно>".
    const QStringList lines = main_.reLogView->Lines();
    for (int i = runFirstLine_; i < lines.size(); ++i)
        if (lines[i].contains(QStringLiteral("<неисправ")))
            return kExitCheckFailed;
    return kExitPassed;
}

bool RunController::StartUnattended(Kind kind, bool autoAdjust, bool interactive, int* exitStatus)
{
    QPushButton* button = kind == Kind::Test ? main_.btnStartTest : main_.btnExcelPov;
    if (main_.RestrictedMode() || button->isHidden() || !button->isEnabled() ||
        main_.cbCommSelect->currentIndex() < 0) {
        *exitStatus = kExitCouldNotStart;
        return false;
    }
    unattended_ = true;
    platform::Prompts::Install(&RulePrompts());
    verification_.SetOpenAtCompletion(false);
    main_.cbAutoCal->setChecked(autoAdjust && kind == Kind::Test);
    main_.cbPause->setChecked(interactive);
    if (kind == Kind::Test)
        main_.btnStartTestClick();
    else
        main_.btnExcelPovClick();
    return true;
}
