/*
 * Keeps the record of the current run through the base recorder, passing each change on to the
 * bench status publisher, and turns a closed record into the window's text, tooltip and colour.
 * Each override lets the base update the record first, then sends that record out, so listeners
 * see the new state. RunEnded settles the final outcome before closing the record. The verdict
 * functions depend only on their arguments, so the record given to them decides what they show.
 */
#include "app/program_recorder.h"

#include "platform/formats.h"

#include <QStringList>
#include <cmath>
#include <utility>

void ProgramRecorder::RunStarted(records::RunKind kind, const records::RunOptions& options,
                                 const QString& calibratorPort)
{
    records::RunRecorder::RunStarted(kind, options, calibratorPort);
    Publish();
    emit Began();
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

// Does nothing without a publisher or while no run is open. RunEnded therefore sends its closed
// record directly instead of calling this.
void ProgramRecorder::Publish()
{
    if (status_ && Running())
        status_->RunChanged(Record());
}

void ProgramRecorder::RunEnded(records::RunOutcome outcome)
{
    // A sequence may already have closed its record when the controller's EndSession reports
    // Stopped. This test drops that second call, so the first verdict stands and Finished is
    // emitted once per run.
    if (!Running())
        return;
    // Only Passed is lowered: a run stopped with two failed checks stays Stopped. This comes
    // before the base call, which receives the final outcome.
    if (outcome == records::RunOutcome::Passed && Record().FailedChecks() > 0)
        outcome = records::RunOutcome::Failed;
    records::RunRecorder::RunEnded(outcome);
    if (status_)
        status_->RunChanged(Record());
    emit Finished(Record());
}

QString VerdictText(const records::RunRecord& record, bool linkLost)
{
    const bool test = record.kind == records::RunKind::Test;
    // "Тест" is masculine, "Поверка" feminine: every outcome agrees with its subject.
    const auto agree = [test](const char* masculine, const char* feminine) {
        return QString::fromUtf8(test ? masculine : feminine);
    };
    const QString what = test ? QStringLiteral("Тест") : QStringLiteral("Поверка");
    QString text;
    switch (record.outcome) {
    case records::RunOutcome::Passed: text = agree("пройден", "завершена"); break;
    case records::RunOutcome::Failed:
        text = test ? QStringLiteral("не пройден: неисправных проверок %1").arg(record.FailedChecks())
                    : QStringLiteral("не завершена: файл поверки не сохранён");
        break;
    case records::RunOutcome::Refused: text = agree("не начат", "не начата"); break;
    case records::RunOutcome::Stopped: text = agree("остановлен оператором", "остановлена оператором"); break;
    case records::RunOutcome::TimedOut:
        // The trailing space joins the cause that follows. linkLost affects this outcome alone.
        text = agree("не удался: ", "не удалась: ") +
               (linkLost ? QStringLiteral("связь с ПЛК потеряна") : QStringLiteral("нет ответа вовремя"));
        break;
    case records::RunOutcome::Interrupted:
    case records::RunOutcome::Running: text = agree("прерван", "прервана"); break;
    }
    // Stays empty when the run ended without a factory number, and the sentence then closes up
    // without a gap.
    QString plc;
    if (record.plc.factoryNumber)
        plc = QStringLiteral(" (ПЛК %1)").arg(*record.plc.factoryNumber);
    return QStringLiteral("Последний прогон: ") + what + plc + QStringLiteral(" — ") + text + QStringLiteral(", ") +
           record.ended.toString(QStringLiteral("HH:mm:ss"));
}

namespace {

// The record names its checks for other programs ("AI3 voltage (direct)"); the operator reads them in Russian.
QString CheckNameText(QString name)
{
    // Matching is by case-sensitive substring, so "AI3 voltage (direct)" becomes "AI3 напряжение
    // (прямое)" and unlisted words stay as they are. The copy is changed, not the record's own
    // name.
    static const std::pair<const char*, const char*> kWords[] = {
        {"voltage (direct)", "напряжение (прямое)"},
        {"voltage (inverse)", "напряжение (обратное)"},
        {"current", "ток"},
        {" mA", " мА"},
        {"SD card", "SD-карта"},
    };
    for (const auto& [english, russian] : kWords)
        name.replace(QLatin1String(english), QString::fromUtf8(russian));
    return name;
}

QString UnitText(const QString& unit)
{
    if (unit == QLatin1String("V"))
        return QStringLiteral("В");
    if (unit == QLatin1String("mA"))
        return QStringLiteral("мА");
    return unit;
}

} // namespace

QString VerdictDetails(const records::RunRecord& record)
{
    QStringList lines;
    for (const records::CheckResult& c : record.checks) {
        if (c.passed)
            continue;
        const QString name = CheckNameText(c.name);
        // The DO->DI loop, the serial ports and the SD card have no reading to show.
        if (std::isnan(c.low) || std::isnan(c.high)) {
            lines << name + QStringLiteral(": неисправно");
            continue;
        }
        const QString unit = UnitText(c.unit);
        // A missing reading drops its unit, but the limits are still shown with theirs.
        const QString reading =
            std::isnan(c.reading) ? QStringLiteral("нет показания") : platform::FormatFloat(c.reading) + u' ' + unit;
        // The multi-argument arg() fills all the places in one pass, so a percent sign inside a
        // name is not taken for a placeholder.
        lines << QStringLiteral("%1: %2, допуск %3 … %4 %5")
                     .arg(name, reading, platform::FormatFloat(c.low), platform::FormatFloat(c.high), unit);
    }
    // Returns before the heading is added, so a run without failures gets no tooltip text.
    if (lines.isEmpty())
        return {};
    return QStringLiteral("Неисправные проверки:\n") + lines.join(u'\n');
}

QColor VerdictColour(records::RunOutcome outcome)
{
    switch (outcome) {
    case records::RunOutcome::Passed: return {0, 128, 0};
    case records::RunOutcome::Stopped: return {128, 0, 128};
    default: return {255, 0, 0};
    }
}
