// Complete test runs against the simulated rig: the passing run, each
// hardware fault with its own red line, the refusals and the time-outs.

#include "e2e_case.h"

#include <QRegularExpression>

namespace e2e {
namespace {

constexpr double kScale = 0.05;
constexpr int kRunLimitMs = 120000;

const QStringList kTest{QStringLiteral("--run"), QStringLiteral("test")};

// Lines that open a block of results: a channel, an output or a self-test.
int SectionOf(const RunResult& r, int index)
{
    for (int i = index; i >= 0; --i) {
        const QString& l = r.lines[i];
        if (l.startsWith(QStringLiteral(" Тестирование AI")) || l.startsWith(QStringLiteral(" Тестирование AO")) ||
            l.startsWith(QStringLiteral(" Результаты теста")))
            return i;
    }
    return -1;
}

// Each landmark is found after the one before it; returns the first one missing.
QString FirstMissingInOrder(const RunResult& r, const QStringList& landmarks)
{
    int at = 0;
    for (const QString& l : landmarks) {
        const int i = l.startsWith(QLatin1Char('~')) ? r.FindContaining(l.mid(1), at) : r.Find(l, at);
        if (i < 0)
            return l;
        at = i + 1;
    }
    return {};
}

QStringList CompleteRunLandmarks(int factoryNumber)
{
    QStringList l{kWaiting,
                  QStringLiteral("~") + kTestStart + QString::number(factoryNumber),
                  QStringLiteral(" Результаты теста DO->DI:"),
                  QStringLiteral(" Результаты теста COMx:"),
                  QStringLiteral(" Результаты теста SD & FATFS: <пройден>"),
                  QStringLiteral(" Тестирование AI в режиме измерения напряжения"),
                  QStringLiteral(" Контрольное значение +/- 2.5В, допустимое отклонение +/- 1В.")};
    for (int n = 1; n <= 8; ++n)
        l << QStringLiteral(" Тестирование AI%1:").arg(n) << QStringLiteral("  - напряжение (прямое):    <пройден>")
          << QStringLiteral("~ - отклонение: ") << QStringLiteral("  - напряжение (инверсное): <пройден>")
          << QStringLiteral("~ - отклонение: ");
    l << QStringLiteral(" Тестирование AI в режиме измерения тока")
      << QStringLiteral(" Контрольное значение 12мА, допустимое отклонение +/- 5мА.");
    for (int n = 1; n <= 8; ++n)
        l << QStringLiteral(" Тестирование AI%1:").arg(n) << QStringLiteral("  - ток: <пройден>")
          << QStringLiteral("~ - отклонение: ");
    for (const char* point : {"4", "20"}) {
        l << QStringLiteral(" Тестирование AO")
          << QStringLiteral("~Контрольный генерируемый ток %1мА").arg(QLatin1String(point));
        for (int n = 1; n <= 2; ++n)
            l << QStringLiteral(" Тестирование AO%1:").arg(n)
              << QStringLiteral("  - ток %1мА: <пройден>").arg(QLatin1String(point))
              << QStringLiteral("~ - отклонение: ");
    }
    l << QStringLiteral("~") + kTestEnd;
    return l;
}

// 8 DO lines, 4 COM ports, the SD card, 16 voltage, 8 current and 4 AO checks.
constexpr int kChecksPerRun = 41;

TEST(TestRunE2eTest, CompleteRunPassesEveryCheckAndClosesTheLinks)
{
    Rig rig(kScale);
    E2E_START_SIM(rig, "--factory-number", "40713", "--noise", "0.002", "--seed", "7");
    const RunResult r = rig.Run(kTest + QStringList{QStringLiteral("--interactive")}, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 0) << Dump(r);

    EXPECT_EQ(FirstMissingInOrder(r, CompleteRunLandmarks(40713)), QString()) << Dump(r);
    EXPECT_EQ(r.CountContaining(QStringLiteral("<пройден>")), kChecksPerRun) << Dump(r);
    EXPECT_EQ(r.CountContaining(QStringLiteral("<неисправ")), 0) << Dump(r);
    EXPECT_EQ(r.CountContaining(QStringLiteral(" - отклонение: ")), 28) << Dump(r);
    EXPECT_EQ(r.FindContaining(kTestFailed), -1) << Dump(r);
    // Without " А.Р." the PLC's table is left alone.
    EXPECT_EQ(r.FindContaining(QStringLiteral("регулировочные таблицы")), -1) << Dump(r);
    // The jumper prompt, answered by rule, comes once, before the current block.
    EXPECT_EQ(r.errors.count(QStringLiteral("message: Установите перемычки для измерения тока")), 1) << Dump(r);
    // The noise shows in the deviations, which stay well inside the pass ranges.
    for (const QString& l : r.lines) {
        double d = 0;
        if (NumberAfter(l, QStringLiteral("  - отклонение: "), &d)) {
            EXPECT_LT(std::fabs(d), 0.05) << l.toStdString();
        }
    }
    // EndSession after the end line closes both PLC links.
    const int end = r.FindContaining(kTestEnd);
    EXPECT_GE(r.FindContaining(kTargetClosed, end), 0) << Dump(r);
    EXPECT_GE(r.FindContaining(kServiceClosed, end), 0) << Dump(r);
}

struct FaultCase {
    const char* name;
    QStringList simArgs;
    // Each failed check: the heading of its block and its red line.
    std::vector<std::pair<QString, QString>> failures;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class TestRunFaultE2eTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TestRunFaultE2eTest, EachFaultGivesItsRedLineAndTheRunGoesOn)
{
    const FaultCase& c = GetParam();
    Rig rig(kScale);
    QString error;
    ASSERT_TRUE(rig.StartSim(c.simArgs, CaseHint(), &error)) << error.toStdString();
    const RunResult r = rig.Run(kTest, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 1) << Dump(r);

    for (const auto& [heading, line] : c.failures) {
        int found = -1;
        for (int i = r.Find(line); i >= 0; i = r.Find(line, i + 1))
            if (SectionOf(r, i) >= 0 && r.lines[SectionOf(r, i)] == heading)
                found = i;
        EXPECT_GE(found, 0) << "missing under " << heading.toStdString() << ": " << line.toStdString() << "\n"
                            << Dump(r);
    }
    // Nothing else failed, and the run went on to its normal end.
    EXPECT_EQ(r.CountContaining(QStringLiteral("<неисправ")), static_cast<int>(c.failures.size())) << Dump(r);
    EXPECT_EQ(r.CountContaining(QStringLiteral("<пройден>")), kChecksPerRun - static_cast<int>(c.failures.size()))
        << Dump(r);
    EXPECT_GE(r.FindContaining(kTestEnd), 0) << Dump(r);
    EXPECT_EQ(r.FindContaining(kTestFailed), -1) << Dump(r);
}

const QString kDirectZero = QStringLiteral("  - напряжение (прямое):    <неисправен> показание входа: 0.00000 В");
const QString kInverseZero = QStringLiteral("  - напряжение (инверсное): <неисправен> показание входа: 0.00000 В");

INSTANTIATE_TEST_SUITE_P(
    Faults, TestRunFaultE2eTest,
    ::testing::Values(
        FaultCase{"DeadAi3",
                  {QStringLiteral("--dead-ai"), QStringLiteral("3")},
                  {{QStringLiteral(" Тестирование AI3:"), kDirectZero},
                   {QStringLiteral(" Тестирование AI3:"), kInverseZero},
                   {QStringLiteral(" Тестирование AI3:"),
                    QStringLiteral("  - ток: <неисправен> показание входа: 0.00000 мА")}}},
        FaultCase{"BrokenDoDi5",
                  {QStringLiteral("--broken-dodi"), QStringLiteral("5")},
                  {{QStringLiteral(" Результаты теста DO->DI:"), QStringLiteral(" DO5: <неисправен>")}}},
        FaultCase{"FailedCom2",
                  {QStringLiteral("--failed-com"), QStringLiteral("2")},
                  {{QStringLiteral(" Результаты теста COMx:"), QStringLiteral(" RS232 (COM2): <неисправен>")}}},
        FaultCase{"NoSdCard",
                  {QStringLiteral("--no-sd")},
                  {{QStringLiteral(" Результаты теста SD & FATFS: <неисправно>"),
                    QStringLiteral(" Результаты теста SD & FATFS: <неисправно>")}}},
        FaultCase{"StuckAo1",
                  {QStringLiteral("--stuck-ao"), QStringLiteral("1=10")},
                  {{QStringLiteral(" Тестирование AO1:"),
                    QStringLiteral("  - ток 4мА: <неисправен> показание Ларгена: 10.00000 мА")},
                   {QStringLiteral(" Тестирование AO1:"),
                    QStringLiteral("  - ток 20мА: <неисправен>, показание Ларгена: 10.00000 мА")}}},
        FaultCase{"InverseWiringOfAi6",
                  // A reading that comes out positive in the inverse check fails it; a negative gain flips both.
                  {QStringLiteral("--ai-voltage-gain-error"), QStringLiteral("6=-2")},
                  {{QStringLiteral(" Тестирование AI6:"),
                    QStringLiteral("  - напряжение (прямое):    <неисправен> показание входа: -2.50000 В")},
                   {QStringLiteral(" Тестирование AI6:"),
                    QStringLiteral("  - напряжение (инверсное): <неисправен> показание входа: 2.50000 В")}}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    QStringList simArgs;
    QString refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class TestRunRefusalE2eTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TestRunRefusalE2eTest, RefusedAtTheFirstTickWithTheLinksClosed)
{
    const RefusalCase& c = GetParam();
    Rig rig(kScale);
    QString error;
    ASSERT_TRUE(rig.StartSim(c.simArgs, CaseHint(), &error)) << error.toStdString();
    const RunResult r = rig.Run(kTest, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 2) << Dump(r);
    const int refusal = r.Find(c.refusal, r.Find(kWaiting));
    ASSERT_GE(refusal, 0) << Dump(r);
    // The first tick comes 2.5 s after the click at the earliest.
    EXPECT_GE(r.lineMs[refusal] - r.lineMs[r.Find(kWaiting)], qint64(2500 * kScale * 0.95)) << Dump(r);
    EXPECT_EQ(r.FindContaining(kTestStart), -1) << Dump(r);
    EXPECT_EQ(r.FindContaining(kTestFailed), -1) << Dump(r);
    EXPECT_EQ(r.FindContaining(kTestEnd), -1) << Dump(r);
    EXPECT_GE(r.FindContaining(kTargetClosed, refusal), 0) << Dump(r);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, TestRunRefusalE2eTest,
    ::testing::Values(RefusalCase{"CodesysRunning", {QStringLiteral("--codesys")}, kCodesys},
                      RefusalCase{"CalibratorSwitchedOff", {QStringLiteral("--calibrator-off")}, kNotConnected},
                      RefusalCase{
                          "ServiceLinkNeverConfirmed", {QStringLiteral("--service-wrong-link-answer")}, kNotConnected}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// TestDoDi's time-out is 12 s counted in 100 ms ticks, end to end in real time:
// a reply a second before it is still in time, one a second after it comes when
// the run has failed. The tick exactly on the limit (119 waiting ticks in time,
// 120 not) is pinned by the sequence's own tests, which drive the ticks; here a
// second on either side is a margin no load crosses (0.1 s was missed once on a
// machine loaded to 15 on 15 cores: late ticks and a late reply move the two
// sides towards each other).
constexpr double kDoDiScale = 1.0;

TEST(TestRunTimeoutE2eTest, DoDiAnsweredAfter11SecondsIsAccepted)
{
    Rig rig(kDoDiScale);
    E2E_START_SIM(rig, "--delay", "0x30=11000");
    // Once the serial ports report, the DO->DI step was passed in time; the rest is not needed.
    const RunResult r = rig.Run(kTest, kRunLimitMs, [](const QString& line, qint64) {
        return line == QStringLiteral(" Результаты теста COMx:") ? LineAction::StopProgram : LineAction::Continue;
    });
    ASSERT_TRUE(r.stoppedByTest) << Dump(r);
    EXPECT_FALSE(r.SanitizerReport()) << Dump(r);
    const int start = r.FindContaining(kTestStart);
    const int dodi = r.Find(QStringLiteral(" Результаты теста DO->DI:"));
    ASSERT_GE(start, 0) << Dump(r);
    ASSERT_GT(dodi, start) << Dump(r);
    // Each output passed; the serial ports' lines may follow before the program is stopped.
    for (int n = 1; n <= 8; ++n)
        EXPECT_GT(r.Find(QStringLiteral(" DO%1: <пройден>").arg(n), dodi), dodi) << n << Dump(r);
    EXPECT_EQ(r.CountContaining(QStringLiteral(": <неисправен>")), 0) << Dump(r);
    EXPECT_EQ(r.FindContaining(kTestFailed), -1) << Dump(r);
    // The reply really was held back that long.
    EXPECT_GE(r.lineMs[dodi] - r.lineMs[start], qint64(11000 * kDoDiScale * 0.95)) << Dump(r);
}

TEST(TestRunTimeoutE2eTest, DoDiAnsweredAfter13SecondsHasFailedTheRun)
{
    Rig rig(kDoDiScale);
    E2E_START_SIM(rig, "--delay", "0x30=13000");
    const RunResult r = rig.Run(kTest, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 2) << Dump(r);
    const int start = r.FindContaining(kTestStart);
    const int failed = r.FindContaining(kTestFailed);
    ASSERT_GE(start, 0) << Dump(r);
    ASSERT_GT(failed, start) << Dump(r);
    EXPECT_EQ(r.Find(QStringLiteral(" Результаты теста DO->DI:")), -1) << Dump(r);
    EXPECT_GE(r.lineMs[failed] - r.lineMs[start], qint64(12000 * kDoDiScale * 0.95)) << Dump(r);
    EXPECT_GE(r.FindContaining(kTargetClosed, start), 0) << Dump(r);
    EXPECT_GE(r.FindContaining(kServiceClosed, start), 0) << Dump(r);
}

TEST(TestRunTimeoutE2eTest, ServiceSilentAfterRigCode7FailsThreeSecondsLater)
{
    Rig rig(kScale);
    E2E_START_SIM(rig, "--service-no-reply", "0x66:7");
    const RunResult r = rig.Run(kTest, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 2) << Dump(r);
    const int ai8 = r.Find(QStringLiteral(" Тестирование AI8:"));
    const int inverse = r.Find(QStringLiteral("  - напряжение (инверсное): <пройден>"), ai8);
    const int failed = r.FindContaining(kTestFailed);
    ASSERT_GE(ai8, 0) << Dump(r);
    ASSERT_GT(inverse, ai8) << Dump(r);
    // The inverse check of AI8 and its deviation line, then nothing but the links closing and the failure.
    ASSERT_GT(failed, inverse + 1) << Dump(r);
    for (int i = inverse + 2; i < failed; ++i)
        EXPECT_TRUE(r.lines[i].endsWith(kTargetClosed) || r.lines[i].endsWith(kServiceClosed)) << Dump(r);
    EXPECT_EQ(r.Find(QStringLiteral(" Тестирование AI в режиме измерения тока")), -1) << Dump(r);
    EXPECT_GE(r.lineMs[failed] - r.lineMs[inverse], qint64(3000 * kScale * 0.9)) << Dump(r);
}

TEST(TestRunTimeoutE2eTest, ReadIdentityNeverAnsweredFailsOnTheSecondTickAfterTheStartChecks)
{
    Rig rig(kScale);
    E2E_START_SIM(rig, "--no-reply", "0x20");
    const RunResult r = rig.Run(kTest, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 2) << Dump(r);
    const int waiting = r.Find(kWaiting);
    const int failed = r.FindContaining(kTestFailed);
    ASSERT_GE(waiting, 0) << Dump(r);
    ASSERT_GT(failed, waiting) << Dump(r);
    EXPECT_EQ(r.FindContaining(kTestStart), -1) << Dump(r);
    // Step 0 at 2.5 s, then 2.5 s short of the 3 s time-out, then over it at 7.5 s.
    EXPECT_GE(r.lineMs[failed] - r.lineMs[waiting], qint64(7500 * kScale * 0.95)) << Dump(r);
}

} // namespace
} // namespace e2e
