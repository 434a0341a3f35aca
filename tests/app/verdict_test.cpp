// The line under the log that tells how the last run ended: its words agree with
// what ran, its tooltip names the failed checks, its colour is the log's.
#include "app/program_recorder.h"
#include "run/run_report.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <limits>

namespace {

using records::RunKind;
using records::RunOutcome;

// Builds a finished run without checks. The number 1234 and the end time 14:05:09 reappear in the
// expected texts, and the empty list of checks is why a failed test there reads "неисправных
// проверок 0".
records::RunRecord Record(RunKind kind, RunOutcome outcome)
{
    records::RunRecord r;
    r.kind = kind;
    r.outcome = outcome;
    r.plc.factoryNumber = 1234;
    r.ended = QDateTime(QDate(2027, 1, 3), QTime(14, 5, 9));
    return r;
}

// Goes through the outcomes for both kinds of run, because the Russian endings follow the noun:
// "Тест" is masculine ("не начат"), "Поверка" feminine ("не начата"). A record still marked
// Running reads the same as an interrupted one.
TEST(LastVerdict, EveryOutcomeAgreesWithTheKindOfRun)
{
    struct Case {
        RunKind kind;
        RunOutcome outcome;
        // Turns the timeout wording from "нет ответа вовремя" into "связь с ПЛК потеряна".
        bool linkLost;
        const char* text;
    } cases[] = {
        {RunKind::Test, RunOutcome::Passed, false, "Тест (ПЛК 1234) — пройден"},
        {RunKind::Test, RunOutcome::Failed, false, "Тест (ПЛК 1234) — не пройден: неисправных проверок 0"},
        {RunKind::Test, RunOutcome::Refused, false, "Тест (ПЛК 1234) — не начат"},
        {RunKind::Test, RunOutcome::Stopped, false, "Тест (ПЛК 1234) — остановлен оператором"},
        {RunKind::Test, RunOutcome::TimedOut, false, "Тест (ПЛК 1234) — не удался: нет ответа вовремя"},
        {RunKind::Test, RunOutcome::TimedOut, true, "Тест (ПЛК 1234) — не удался: связь с ПЛК потеряна"},
        {RunKind::Test, RunOutcome::Interrupted, false, "Тест (ПЛК 1234) — прерван"},
        {RunKind::Test, RunOutcome::Running, false, "Тест (ПЛК 1234) — прерван"},
        {RunKind::Verification, RunOutcome::Passed, false, "Поверка (ПЛК 1234) — завершена"},
        {RunKind::Verification, RunOutcome::Failed, false,
         "Поверка (ПЛК 1234) — не завершена: файл поверки не сохранён"},
        {RunKind::Verification, RunOutcome::Refused, false, "Поверка (ПЛК 1234) — не начата"},
        {RunKind::Verification, RunOutcome::Stopped, false, "Поверка (ПЛК 1234) — остановлена оператором"},
        {RunKind::Verification, RunOutcome::TimedOut, false, "Поверка (ПЛК 1234) — не удалась: нет ответа вовремя"},
        {RunKind::Verification, RunOutcome::TimedOut, true, "Поверка (ПЛК 1234) — не удалась: связь с ПЛК потеряна"},
        {RunKind::Verification, RunOutcome::Interrupted, false, "Поверка (ПЛК 1234) — прервана"},
        {RunKind::Verification, RunOutcome::Running, false, "Поверка (ПЛК 1234) — прервана"},
    };
    for (const Case& c : cases) {
        // Puts the common start and the end time around the case's text, giving for example
        // "Последний прогон: Тест (ПЛК 1234) — пройден, 14:05:09".
        const QString expected =
            QStringLiteral("Последний прогон: ") + QString::fromUtf8(c.text) + QStringLiteral(", 14:05:09");
        EXPECT_EQ(VerdictText(Record(c.kind, c.outcome), c.linkLost), expected) << c.text;
    }
}

TEST(LastVerdict, TheColourIsTheLogsOne)
{
    // Green stands for passed and purple for stopped by the operator; the four outcomes in the
    // loop share red.
    EXPECT_EQ(VerdictColour(RunOutcome::Passed), QColor(0, 128, 0));
    EXPECT_EQ(VerdictColour(RunOutcome::Stopped), QColor(128, 0, 128));
    for (RunOutcome o : {RunOutcome::Failed, RunOutcome::Refused, RunOutcome::TimedOut, RunOutcome::Interrupted})
        EXPECT_EQ(VerdictColour(o), QColor(255, 0, 0));
}

TEST(LastVerdict, TheTooltipListsEveryFailedCheckWithItsReadingAndLimits)
{
    records::RunRecord r = Record(RunKind::Test, RunOutcome::Failed);
    // A failed run without a single check gives an empty text, not a lone heading.
    EXPECT_EQ(VerdictDetails(r), QString());
    // This check passed, so it must be missing from the expected list.
    r.checks.push_back(
        NumericCheck(QStringLiteral("AI1 voltage (direct)"), 2.5, 2.49, 0.01, 1.5, 3.5, QStringLiteral("V"), true));
    // The reading -0.25 lies outside -3.5 … -1.5. The argument after the reading is its distance
    // from the nominal value: |-2.5 - (-0.25)| = 2.25.
    r.checks.push_back(NumericCheck(QStringLiteral("AI3 voltage (inverse)"), -2.5, -0.25, 2.25, -3.5, -1.5,
                                    QStringLiteral("V"), false));
    r.checks.push_back(
        NumericCheck(QStringLiteral("AO2 current 20 mA"), 20, 12.125, 7.875, 16, 24, QStringLiteral("mA"), false));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN stands for a reading that never came: the line says "нет показания" but still gives the
    // limits.
    r.checks.push_back(NumericCheck(QStringLiteral("AI5 current"), 12, nan, nan, 7, 17, QStringLiteral("mA"), false));
    // A flag check has neither a reading nor limits, so its line ends in a plain "неисправно".
    r.checks.push_back(FlagCheck(QStringLiteral("DO4->DI"), false));
    r.checks.push_back(FlagCheck(QStringLiteral("SD card"), false));
    // The tooltip writes numbers with the system's decimal sign, so the expected figures get it
    // too: "-0.25000" becomes "-0,25000" under a Russian locale.
    const QChar d = QLocale::system().decimalPoint().at(0);
    const auto n = [d](const char* text) { return QString::fromLatin1(text).replace(u'.', d); };
    // The heading, then the five failed checks in the order they were added. Names stored in
    // English come out in Russian, while "DO4->DI" stays as it is.
    const QStringList expected{
        QStringLiteral("Неисправные проверки:"),
        QStringLiteral("AI3 напряжение (обратное): %1 В, допуск %2 … %3 В")
            .arg(n("-0.25000"), n("-3.50000"), n("-1.50000")),
        QStringLiteral("AO2 ток 20 мА: %1 мА, допуск %2 … %3 мА").arg(n("12.12500"), n("16.00000"), n("24.00000")),
        QStringLiteral("AI5 ток: нет показания, допуск %1 … %2 мА").arg(n("7.00000"), n("17.00000")),
        QStringLiteral("DO4->DI: неисправно"),
        QStringLiteral("SD-карта: неисправно"),
    };
    EXPECT_EQ(VerdictDetails(r).split(u'\n'), expected);
}

} // namespace
