#include "app/run_controller.h"

#include "app/conditions_dialog.h"
#include "app/main_window.h"
#include "platform/app_events.h"
#include "platform/convert.h"
#include "platform/ini_file.h"
#include "platform/prompts.h"
#include "platform/serial_ports.h"
#include "platform/time_scale.h"
#include "plclink/link_context.h"
#include "plclink/service_link.h"
#include "plclink/target_link.h"
#include "records/factory_settings.h"
#include "records/history_commands.h"
#include "records/station_history.h"
#include "report/report_command.h"
#include "verification/workbook_port.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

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
    : window_(main), windowEvents_(main), links_(main.Context()), workbook_(std::move(workbook)),
      calibrator_(std::make_unique<CalibratorDevice>(api)), replies_(links_.state, report_),
      test_(links_.state, links_.queues, window_.Log(), report_, *this, *calibrator_, testTimer_),
      verification_(links_.state, links_.queues, window_.Log(), report_, *this, *calibrator_, *workbook_,
                    verificationTimer_)
{
    // The links hand the replies that move the runs on to the runs.
    replies_.SetProgress(&window_);
    test_.Replies().SetProgress(&window_);
    links_.targetLink.SetRuns(&replies_, &test_.Replies());
    links_.serviceLink.SetRuns(&replies_);
    connect(&main, &TformMain::LogSaved, this, [this](const QString& path) { report_.LogSaved(path); });
    testTimer_.setInterval(platform::TimeScale::Real(100));
    verificationTimer_.setInterval(platform::TimeScale::Real(2500));
    links_.state.tmTester = &testTimer_;
    links_.state.tmPoveritel = &verificationTimer_;
    // Precise timers: a run at full time scale must not drift from its nominal ticks.
    testTimer_.setTimerType(Qt::PreciseTimer);
    verificationTimer_.setTimerType(Qt::PreciseTimer);
    connect(&testTimer_, &QTimer::timeout, this, [this] { platform::AppEvents::Guard([&] { OnTimer(Kind::Test); }); });
    connect(&verificationTimer_, &QTimer::timeout, this,
            [this] { platform::AppEvents::Guard([&] { OnTimer(Kind::Verification); }); });
    // The run's lines as the window shows them, kept apart from the view (which the operator may clear).
    connect(&main, &TformMain::LogLineAdded, this, [this](const QString& line, const QColor& colour) {
        if (logOpen_)
            runLog_.Append(line, colour.rgba());
    });
    connect(&main, &TformMain::StartTestRequested, this, [this] { Start(Kind::Test); });
    connect(&main, &TformMain::StartVerificationRequested, this, [this] { Start(Kind::Verification); });
    connect(&main, &TformMain::SessionEnded, this, [this] {
        SessionState& s = links_.state;
        s.TesterHeld = s.VerifierHeld = false;
        // A worker still using the device is done before it closes.
        FinishWorkers();
        if (calibrator_)
            calibrator_->Close();
    });
    connect(&main, &TformMain::Closing, this, [this] { FormClosing(); });
    if (auto* file = dynamic_cast<WorkbookFile*>(workbook_.get()))
        connect(
            file, &WorkbookFile::AboutToStart, this,
            [this, file](VerificationWorkbook& w) {
                FillProtocol(w);
                file->SetPrintCopy(profile_.has_value());
            },
            Qt::DirectConnection);
    OpenHistory();
}

bool RunController::ProtocolAllowsStart()
{
    QString error;
    profile_ = ProtocolProfile::Load(window_.Home(), &error);
    QStringList refusals;
    if (!error.isEmpty())
        refusals << error;
    if (profile_ && !unattended_) {
        // In the window the operator types the conditions now; a cancel starts nothing.
        ConditionsDialog dialog(*profile_, protocolInputs_, window_.DialogParent());
        if (dialog.exec() != QDialog::Accepted) {
            window_.Log().AppendLogLine(QStringLiteral("Поверка не начата: условия поверки не введены."),
                                        LogColor::Purple, true);
            return false;
        }
        protocolInputs_ = dialog.Inputs();
    }
    if (profile_) {
        const StartCheck check = CheckStart(*profile_, protocolInputs_, QDate::currentDate());
        for (const QString& note : check.notes)
            window_.Log().AppendLogLine(note, LogColor::Olive, true);
        refusals << check.refusals;
    }
    if (refusals.isEmpty())
        return true;
    for (const QString& line : refusals) {
        window_.Log().AppendLogLine(line, LogColor::Red, true);
        if (unattended_)
            std::fprintf(stderr, "trimbench: %s\n", line.toUtf8().constData());
    }
    // Kept as a refused run, so that the history shows the attempt and why it went no further.
    report_.RunStarted(records::RunKind::Verification, {AutoAdjust(), Interactive(), platform::TimeScale::Factor()},
                       window_.CurrentRunInputs().calibratorPort);
    report_.RunEnded(records::RunOutcome::Refused);
    if (unattended_)
        QTimer::singleShot(0, this, [this] {
            platform::AppEvents::Guard([this] { WriteRunFiles(); });
            emit RunEnded(kExitNotPassed);
        });
    else
        CloseRunLog();
    return false;
}

void RunController::FillProtocol(VerificationWorkbook& workbook)
{
    if (!profile_) {
        workbook.SetProtocolCells({});
        return;
    }
    // Taken for good before the workbook exists: a run killed from here on never gives it back.
    QString error;
    const int sequence = TakeProtocolNumber(window_.Home(), &error);
    if (sequence == 0)
        window_.Log().AppendLogLine(QStringLiteral("[!] Номер протокола не выдан: ") + error +
                                        QStringLiteral(". В протоколе номер не заполнен."),
                                    LogColor::Red, true);
    const QString number = sequence > 0 ? QString::number(sequence) : QStringLiteral("<НОМЕР СЮДА>");
    const std::vector<ProtocolCell> cells =
        ProtocolCells(*profile_, protocolInputs_, number, LastRecord().plc.firmware);
    workbook.SetProtocolCells(cells);
    QJsonArray filled;
    for (const ProtocolCell& c : cells)
        filled.append(
            QJsonObject{{"cell", QStringLiteral("%1%2").arg(QChar(u'A' + c.column - 1)).arg(c.row)}, {"text", c.text}});
    QJsonObject protocol{
        {"number", number + QStringLiteral("/п/") + profile_->verifierCode},
        {"profile", profile_->ToJson()},
        {"conditions", protocolInputs_.conditions ? QJsonValue(protocolInputs_.conditions->ToJson()) : QJsonValue()},
        {"owner", cells[3].text},
        {"manufactured", protocolInputs_.manufactured.isValid()
                             ? QJsonValue(protocolInputs_.manufactured.toString(Qt::ISODate))
                             : QJsonValue()},
        {"cells", filled}};
    if (sequence > 0)
        protocol["sequence"] = sequence;
    recorder_->ProtocolFilled(protocol);
    window_.Log().AppendLogLine(QStringLiteral("Протокол поверки № ") + protocol["number"].toString(), LogColor::Black,
                                true);
}

void RunController::SetRunFiles(const QString& recordFile, const QString& junitFile, const QString& reportFile)
{
    recordFile_ = recordFile;
    junitFile_ = junitFile;
    reportFile_ = reportFile;
}

void RunController::WriteRunFiles()
{
    const auto failed = [this](const QString& line) {
        window_.Log().AppendLogLine(line, LogColor::Red, true);
        std::fprintf(stderr, "trimbench: %s\n", line.toUtf8().constData());
    };
    QString error;
    if (!recordFile_.isEmpty() && !records::WriteRecordJson(LastRecord(), recordFile_, &error))
        failed(QStringLiteral("[!] Запись прогона не сохранена в файл ") + recordFile_ + QStringLiteral(": ") + error);
    if (!junitFile_.isEmpty() && !records::WriteJUnitXml(LastRecord(), junitFile_, &error))
        failed(QStringLiteral("[!] Отчёт JUnit не сохранён в файл ") + junitFile_ + QStringLiteral(": ") + error);
    // The page has the log as the history keeps it, so that the run drawn again later is the same page.
    CloseRunLog();
    if (!reportFile_.isEmpty() && !report::WriteRunReport(LastRecord(), report::PageLog(runLog_), reportFile_, &error))
        failed(QStringLiteral("[!] Отчёт о прогоне не сохранён в файл ") + reportFile_ + QStringLiteral(": ") + error);
}

void RunController::OpenRunLog()
{
    runLog_ = records::RunLog();
    logOpen_ = true;
}

void RunController::CloseRunLog()
{
    if (!logOpen_)
        return;
    logOpen_ = false;
    recorder_->KeepLog(runLog_);
}

void RunController::OpenHistory()
{
    std::optional<records::FactorySettings> factory;
    if (const platform::IniFile* settings = window_.SettingsFile()) {
        const platform::IniFile& ini = *settings;
        const QString section = QString::fromLatin1(records::kFactorySection);
        const auto result = records::ReadFactorySettings([&](const QString& key) -> std::optional<QString> {
            if (!ini.KeyExists(section, key))
                return std::nullopt;
            return ini.ReadString(section, key, QString());
        });
        if (!result.error.isEmpty())
            window_.Log().AppendLogLine(records::FactorySettingsMessage(result.error), LogColor::Red, true);
        factory = result.settings;
    }
    // The history's lines come on its own thread: they reach the event log on the window's thread.
    historyToLog_ = std::make_shared<std::atomic<bool>>(true);
    auto toLog = historyToLog_;
    QPointer<RunController> self(this);
    auto log = [self, toLog](const QString& line) {
        if (!toLog->load()) {
            std::fprintf(stderr, "trimbench: %s\n", line.toUtf8().constData());
            return;
        }
        QMetaObject::invokeMethod(
            self,
            [self, line] {
                if (self)
                    self->window_.Log().AppendLogLine(line, LogColor::Red, true);
            },
            Qt::QueuedConnection);
    };
    // TRIMBENCH_NO_HISTORY=1: records are kept in memory only (for --record, --junit and comparisons).
    if (qEnvironmentVariableIsEmpty("TRIMBENCH_NO_HISTORY")) {
        history_ = std::make_unique<records::StationHistory>(records::StationHistory::DefaultPath(window_.Home()), log,
                                                             factory);
        history_->Recover();
    }
    recorder_ = std::make_unique<ProgramRecorder>(history_.get(), QString::number(TformMain::kVersion));
    if (factory)
        recorder_->PublishStatus(
            std::make_unique<records::BenchStatusPublisher>(*factory, QString::number(TformMain::kVersion), QString()));
    connect(recorder_.get(), &ProgramRecorder::Began, this,
            [this] { window_.ShowLastVerdict(QString(), QColor(), QString()); });
    connect(recorder_.get(), &ProgramRecorder::Finished, this, [this](const records::RunRecord& record) {
        // A run ends before its links are closed: a PLC not connected now was lost during the run.
        const SessionState& s = links_.state;
        const bool linkLost =
            record.outcome == records::RunOutcome::TimedOut && (!s.TargetConnected || !s.ServiceConnected);
        window_.ShowLastVerdict(VerdictText(record, linkLost), VerdictColour(record.outcome), VerdictDetails(record));
    });
    recorder_->SetLogSource([this] { return runLog_; });
    report_.SetObserver(recorder_.get());
}

void RunController::FormClosing()
{
    closing_ = true;
    // A run under way ends as the exit button's stop ends it. A step waiting
    // on a worker goes no further: the worker is done before the run closes
    // its workbook and the device. Code of the run still below (the jumper
    // prompt, the start's events) finds its session ended and unwinds without
    // touching the device again. Inside the jumper prompts the run's timer is
    // off, so its own flag tells.
    if (underWay_ && kind_ == Kind::Test) {
        window_.Log().AppendLogLine(QStringLiteral("[!] Тест остановлен оператором."), LogColor::Purple, true);
        FinishWorkers();
        test_.EndForClose();
    } else if (underWay_) {
        window_.Log().AppendLogLine(QStringLiteral("[!] Поверка остановлена оператором."), LogColor::Purple, true);
        FinishWorkers();
        verification_.EndForClose();
    }
    testTimer_.stop();
    verificationTimer_.stop();
    FinishWorkers();
    calibrator_.reset();
}

void RunController::FinishWorkers()
{
    // A call into the device or the workbook cannot be cut short: the thread
    // that makes it is waited for, and what was to follow it is dropped.
    test_.FinishWaits();
    verification_.FinishWaits();
    if (opening_) {
        opening_->wait();
        opening_.reset();
    }
}

void RunController::StopSignal()
{
    if (++stopSignals_ > 1) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(kExitNotPassed);
    }
    SessionState& s = links_.state;
    if (s.TesterRunning()) {
        window_.Log().AppendLogLine(QStringLiteral("[!] Тест остановлен оператором."), LogColor::Purple, true);
        s.StopRequest = TestSequence::kLastStep;
    } else if (s.VerifierRunning()) {
        window_.Log().AppendLogLine(QStringLiteral("[!] Поверка остановлена оператором."), LogColor::Purple, true);
        s.VerificationStep = VerificationSequence::kCompletionStep;
    } else {
        // No run under way (not yet started, or already ended): nothing to stop.
        std::fflush(stdout);
        QCoreApplication::exit(kExitNotPassed);
    }
}

RunController::~RunController()
{
    FinishWorkers();
    report_.SetObserver(nullptr);
    links_.targetLink.SetRuns(nullptr, nullptr);
    links_.serviceLink.SetRuns(nullptr);
    links_.state.tmTester = links_.state.tmPoveritel = nullptr;
    // What the history still writes or says at exit goes to standard error: the window takes no more lines.
    historyToLog_->store(false);
    recorder_.reset();
    history_.reset();
    // The window outlives the runs: its requests reach them no more.
    disconnect(&windowEvents_, nullptr, this, nullptr);
}

void RunController::Start(Kind kind)
{
    if (!calibrator_ || closing_)
        return;
    OpenRunLog();
    if (kind == Kind::Verification && !ProtocolAllowsStart())
        return;
    SessionState& s = links_.state;
    kind_ = kind;
    underWay_ = true;
    runFirstLine_ = window_.LogLineCount();
    window_.SetControlsEnabled(false);
    const RunInputs inputs = window_.CurrentRunInputs();
    window_.OpenLinks(inputs);
    s.StepElapsed = 0;
    bool& held = kind == Kind::Test ? s.TesterHeld : s.VerifierHeld;
    if (kind == Kind::Test)
        test_.Arm();
    else
        verification_.Arm();
    report_.RunStarted(kind == Kind::Test ? records::RunKind::Test : records::RunKind::Verification,
                       {AutoAdjust(), Interactive(), platform::TimeScale::Factor()}, inputs.calibratorPort);
    // The run counts as under way from here (the exit button asks before
    // stopping it), but its first tick waits until the calibrator is open.
    held = true;
    QElapsedTimer sinceClick;
    sinceClick.start();
    window_.Log().AppendLogLine(QStringLiteral("Ожидание подключения всех устройств..."), LogColor::Black, false);
    window_.SetCalibratorIndicator(QColor(255, 255, 0));
    // One pass of events inside the click, kept on purpose: the links'
    // connects that have come in are handled (and logged) before the
    // calibrator's opening begins, so the opening's own lines keep their place.
    QCoreApplication::processEvents();
    if (!held || closing_)
        return; // ended (the window closed, or stopped) while events ran
    OpenCalibrator(inputs.calibratorPort, [this, kind, sinceClick] {
        SessionState& state = links_.state;
        bool& held = kind == Kind::Test ? state.TesterHeld : state.VerifierHeld;
        if (!held || closing_)
            return; // ended while the calibrator was being opened
        held = false;
        // The first tick comes 2.5 s after the click, or at once when opening took longer.
        const qint64 left = platform::TimeScale::Real(kind == Kind::Test ? TestSequence::kStartInterval
                                                                         : VerificationSequence::kStartInterval) -
                            sinceClick.elapsed();
        firstTick_ = true;
        Timer(kind).start(static_cast<int>(left > 0 ? left : 0));
    });
}

void RunController::OpenCalibrator(const QString& portName, const std::function<void()>& then)
{
    calibratorFailure_ = QStringLiteral("калибратор: порт не выбран");
    int port = 0;
    try {
        port = platform::StrToInt(portName.mid(3));
    } catch (const platform::EConvertError& e) {
        // No port selected (Comm < 0): reported like any conversion error; the
        // run goes on to its first tick, which refuses it for want of a calibrator.
        platform::AppEvents::Report(QString::fromUtf8(e.what()));
        window_.SetCalibratorIndicator(QColor(255, 0, 0));
        then();
        return;
    }
    calibrator_->SetPortNumber(port);
    // Opened on a worker while the window goes on; the device outlives it (FinishWorkers).
    CalibratorDevice* device = calibrator_.get();
    opening_.reset(QThread::create([device, port] { device->Open(port); }));
    QThread* worker = opening_.get();
    connect(worker, &QThread::finished, this, [this, worker, port, then] {
        if (opening_.get() != worker)
            return; // waited for at a close
        opening_->wait();
        opening_.reset();
        platform::AppEvents::Guard([&] {
            CalibratorOpened(port);
            then();
        });
    });
    worker->start();
}

void RunController::CalibratorOpened(int port)
{
    calibratorFailure_.clear();
    if (calibrator_ && !calibrator_->IsConnected()) {
        // The refusal line says only that a device is missing; which one and
        // why goes to the indicator's tooltip (and standard error).
        // An open port is still held by the library: only a closed one is examined.
        QString why = calibrator_->IsPortOpen() ? QString() : platform::SerialPorts::OpenFailure(port);
        if (why.isEmpty()) {
            QString device = QStringLiteral("COM%1").arg(port);
            for (const auto& e : platform::SerialPorts::Enumerate())
                if (e.number == port)
                    device = QStringLiteral("COM%1 (%2)").arg(port).arg(e.device);
            why = device + (calibrator_->IsPortOpen() ? QStringLiteral(": калибратор не отвечает")
                                                      : QStringLiteral(": порт не открылся"));
        }
        calibratorFailure_ = QStringLiteral("калибратор: ") + why;
    }
    if (calibrator_)
        window_.SetCalibratorIndicator(calibrator_->IsConnected() ? QColor(0, 255, 0) : QColor(255, 0, 0));
}

void RunController::OnTimer(Kind kind)
{
    if (!calibrator_)
        return;
    if (firstTick_) {
        firstTick_ = false;
        Timer(kind).setInterval(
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
    window_.SetControlsEnabled(enabled);
}

void RunController::SetStopCaption()
{
    window_.SetStopCaption();
}

QStringList RunController::ExplainDevices()
{
    const SessionState& s = links_.state;
    QStringList reasons;
    const auto plc = [&](LinkId link, const QString& what, bool connected, bool checked) {
        if (checked)
            return QString();
        const LinkEndpoint socket = window_.Endpoint(link);
        const QString peer = QStringLiteral("%1:%2").arg(socket.host).arg(socket.port);
        QString reason;
        if (!socket.lastError.isEmpty())
            reason = socket.lastError;
        else if (connected)
            reason = peer + QStringLiteral(": подключён, но не ответил на проверку связи");
        else
            reason = peer + QStringLiteral(": подключение не установлено");
        reason = what + QStringLiteral(": ") + reason;
        reasons << reason;
        return reason;
    };
    const QString target =
        plc(LinkId::Target, QStringLiteral("регулируемый ПЛК"), s.TargetConnected, s.TargetLinkChecked);
    const QString service =
        plc(LinkId::Service, QStringLiteral("сервисный ПЛК"), s.ServiceConnected, s.ServiceLinkChecked);
    window_.SetDeviceReasons(target, service, calibratorFailure_);
    if (!calibratorFailure_.isEmpty())
        reasons << calibratorFailure_;
    if (unattended_)
        for (const QString& r : reasons)
            std::fprintf(stderr, "trimbench: %s\n", r.toUtf8().constData());
    return reasons;
}

void RunController::EndSession()
{
    // The sequences close their record before this; a run ended from elsewhere counts as stopped.
    report_.RunEnded(records::RunOutcome::Stopped);
    underWay_ = false;
    const QStringList missing = ExplainDevices();
    // The refusal says that a device is missing; the lines after it say which and why.
    if (LastRecord().outcome == records::RunOutcome::Refused)
        for (const QString& reason : missing)
            window_.Log().AppendLogLine(reason, LogColor::Red, false);
    // The run's timers go first: the window's part closes the links, whose events ask whether a run is under way.
    testTimer_.stop();
    verificationTimer_.stop();
    window_.EndSession();
    // Unattended, the lines of the files written at the end are the run's too.
    if (!unattended_)
        CloseRunLog();
    if (unattended_)
        QTimer::singleShot(0, this, [this] {
            platform::AppEvents::Guard([this] { WriteRunFiles(); });
            emit RunEnded(ExitStatus());
        });
}

void RunController::ShowProgress(int maximum)
{
    window_.ShowProgress(maximum);
}

void RunController::HideProgress()
{
    window_.HideProgress();
}

void RunController::SetConnIndicator(const QColor& colour)
{
    window_.SetConnIndicator(colour);
}

bool RunController::AutoAdjust() const
{
    return window_.AutoAdjust();
}

bool RunController::Interactive() const
{
    return window_.Interactive();
}

int RunController::ExitStatus() const
{
    if (stopSignals_ > 0)
        return kExitNotPassed;
    if (kind_ == Kind::Verification) {
        // A verification that reached its end exits as its protocol concludes.
        if (!verification_.Completed() || verification_.Stopped())
            return kExitNotPassed;
        const auto conclusion = LastRecord().Conclusion();
        return !conclusion ? kExitNotPassed : *conclusion ? kExitPassed : kExitCheckFailed;
    }
    if (test_.Outcome() != TestOutcome::Completed)
        return kExitNotPassed;
    // Every failed check, the sequence's own and the self-tests the dispatcher
    // reports, is a line marked "<неисправен>" or "<неисправно>".
    for (const QString& line : window_.LogLinesFrom(runFirstLine_))
        if (line.contains(QStringLiteral("<неисправ")))
            return kExitCheckFailed;
    return kExitPassed;
}

bool RunController::StartUnattended(Kind kind, bool autoAdjust, bool interactive, int* exitStatus)
{
    if (!window_.CanStart(kind)) {
        *exitStatus = kExitCouldNotStart;
        return false;
    }
    unattended_ = true;
    platform::Prompts::Install(&RulePrompts());
    verification_.SetOpenAtCompletion(false);
    window_.SetRunOptions(autoAdjust && kind == Kind::Test, interactive);
    window_.PressStart(kind);
    return true;
}
