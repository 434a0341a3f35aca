#include "app/program_recorder.h"

void ProgramRecorder::RunStarted(records::RunKind kind, const records::RunOptions& options,
                                 const QString& calibratorPort)
{
    records::RunRecorder::RunStarted(kind, options, calibratorPort);
    Publish();
    if (Started)
        Started();
}

void ProgramRecorder::IdentityRead(const records::PlcIdentity& plc)
{
    records::RunRecorder::IdentityRead(plc);
    Publish();
}

void ProgramRecorder::CheckCompleted(const records::CheckResult& check)
{
    records::RunRecorder::CheckCompleted(check);
    Publish();
}

void ProgramRecorder::PointCompleted(const records::VerificationPoint& point)
{
    records::RunRecorder::PointCompleted(point);
    Publish();
}

void ProgramRecorder::Publish()
{
    if (status_ && Running())
        status_->RunChanged(Record());
}

void ProgramRecorder::RunEnded(records::RunOutcome outcome)
{
    if (!Running())
        return;
    if (outcome == records::RunOutcome::Passed && Record().FailedChecks() > 0)
        outcome = records::RunOutcome::Failed;
    records::RunRecorder::RunEnded(outcome);
    if (status_)
        status_->RunChanged(Record());
    if (Ended)
        Ended(Record());
}

QString VerdictText(const records::RunRecord& record)
{
    const bool test = record.kind == records::RunKind::Test;
    const QString what = test ? QStringLiteral("Тест") : QStringLiteral("Поверка");
    QString text;
    switch (record.outcome) {
    case records::RunOutcome::Passed: text = test ? QStringLiteral("пройден") : QStringLiteral("завершена"); break;
    case records::RunOutcome::Failed:
        text = test ? QStringLiteral("не пройден: неисправных проверок %1").arg(record.FailedChecks())
                    : QStringLiteral("не завершена: файл поверки не сохранён");
        break;
    case records::RunOutcome::Refused: text = QStringLiteral("не начат"); break;
    case records::RunOutcome::Stopped:
        text = test ? QStringLiteral("остановлен оператором") : QStringLiteral("остановлена оператором");
        break;
    case records::RunOutcome::TimedOut:
        text =
            test ? QStringLiteral("не удался: нет ответа вовремя") : QStringLiteral("не удалась: нет ответа вовремя");
        break;
    case records::RunOutcome::Interrupted:
    case records::RunOutcome::Running: text = QStringLiteral("прерван"); break;
    }
    QString plc;
    if (record.plc.factoryNumber)
        plc = QStringLiteral(" (ПЛК %1)").arg(*record.plc.factoryNumber);
    return QStringLiteral("Последний прогон: ") + what + plc + QStringLiteral(" — ") + text + QStringLiteral(", ") +
           record.ended.toString(QStringLiteral("HH:mm:ss"));
}
