#include "run/start_checks.h"

#include "calibrator/run_calibrator.h"
#include "platform/event_log.h"
#include "plclink/session_state.h"
#include "plclink/target_commands.h"
#include "records/run_observer.h"
#include "run/run_host.h"
#include "run/run_report.h"

#include <QTimer>

namespace {

// The devices a run needs that are not there, as the record names them.
QStringList MissingDevices(const SessionState& state, const RunCalibrator& calibrator)
{
    QStringList missing;
    if (!state.TargetLinkChecked)
        missing << QStringLiteral("регулируемый ПЛК");
    if (!state.ServiceLinkChecked)
        missing << QStringLiteral("сервисный ПЛК");
    if (!calibrator.IsConnected())
        missing << QStringLiteral("калибратор");
    return missing;
}

// The refusal as the record keeps it: the log's line, and which devices were not there (the window's lines after it
// say why, but they come once the record has ended).
QString RefusalReason(const SessionState& state, const RunCalibrator& calibrator, const QString& refusal)
{
    const QStringList missing = MissingDevices(state, calibrator);
    if (missing.isEmpty())
        return refusal;
    return refusal + QStringLiteral(" Не подключены: ") + missing.join(QStringLiteral(", ")) + u'.';
}

} // namespace

QString StartRefusal(const SessionState& state, const RunCalibrator& calibrator)
{
    if (!MissingDevices(state, calibrator).isEmpty())
        return QStringLiteral("Один или несколько узлов тестирования не подключен(ы)!");
    if (state.TargetIdentity.CodesysRunning)
        return QStringLiteral("РАБОТАЕТ пользовательская программа CODESYS, тест не возможен!");
    return {};
}

bool BeginRun(SessionState& state, int32_t& step, uint32_t stepTimeout, SendQueues& queues, EventLog& log,
              records::RunObserver& report, RunHost& host, const RunCalibrator& calibrator, QTimer& timer)
{
    const QString refusal = StartRefusal(state, calibrator);
    if (!refusal.isEmpty()) {
        timer.stop();
        log.AppendLogLine(refusal, LogColor::Red, false);
        // The greeting named the PLC; a refused run still belongs to its history.
        if (const auto plc = GreetingIdentity(state))
            report.IdentityRead(*plc);
        report.EndReason(RefusalReason(state, calibrator, refusal));
        report.RunEnded(records::RunOutcome::Refused);
        host.EndSession();
        return false;
    }
    state.StepTimeout = stepTimeout;
    host.SetControlsEnabled(false);
    host.SetStopCaption();
    EnqueueReadIdentity(queues);
    state.StepElapsed = 0;
    host.SetConnIndicator(QColor(0, 255, 0));
    step = 1;
    return true;
}

void LogRunHeader(EventLog& log, const QString& title, uint32_t factoryNumber)
{
    log.AppendPlainLine(QString());
    log.AppendPlainLine(QString());
    // Title and number are joined without a separator, so the title must bring its own trailing
    // space.
    log.AppendLogLine(title + QString::number(factoryNumber), LogColor::Green, true);
    log.AppendPlainLine(QString());
}
