// Devices that drop their link, fall silent or answer garbage at one step of
// a test run: the run ends through its own time-out or refusal, with both PLC
// links closed and no crash, wherever the fault hits.

#include "e2e_case.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace e2e {
namespace {

constexpr double kScale = 0.05;
constexpr int kRunLimitMs = 120000;

const QStringList kTest{QStringLiteral("--run"), QStringLiteral("test")};

const QString kVoltageBlock = QStringLiteral(" Тестирование AI в режиме измерения напряжения");
const QString kCurrentBlock = QStringLiteral(" Тестирование AI в режиме измерения тока");
const QString kAo4Block = QStringLiteral(" Контрольный генерируемый ток 4мА, допустимое отклонение +/- 2мА.");
const QString kAo20Block = QStringLiteral(" Контрольный генерируемый ток 20мА, допустимое отклонение +/- 4мА.");
const QString kDoDiResults = QStringLiteral(" Результаты теста DO->DI:");
const QString kComResults = QStringLiteral(" Результаты теста COMx:");

QString Channel(int n)
{
    return QStringLiteral(" Тестирование AI%1:").arg(n);
}

struct LinkFaultCase {
    const char* name;
    QStringList simArgs;
    QString ending;     // the line that ends the run
    QString reached;    // a line the run must have logged before the fault hit
    QString notReached; // a line it must not have logged
    QString why;        // in the record's reason and the JUnit file's run-end error
};

void PrintTo(const LinkFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// The run ended by its own rule at the step the fault hit.
void ExpectEndedAt(const RunResult& r, const QString& ending, const QString& reached, const QString& notReached)
{
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 2) << Dump(r);
    const int end = ending.startsWith(QLatin1Char(' ')) ? r.Find(ending) : r.FindContaining(ending);
    ASSERT_GE(end, 0) << Dump(r);
    EXPECT_EQ(r.FindContaining(kTestEnd), -1) << Dump(r);
    if (!reached.isEmpty()) {
        const int at = r.Find(reached);
        EXPECT_GE(at, 0) << "never reached " << reached.toStdString() << "\n" << Dump(r);
        EXPECT_LT(at, end) << Dump(r);
    }
    if (!notReached.isEmpty()) {
        EXPECT_EQ(r.Find(notReached), -1) << "went on to " << notReached.toStdString() << "\n" << Dump(r);
    }
    // Both links are closed by the end, whichever went first.
    EXPECT_GE(r.FindContaining(kTargetClosed), 0) << Dump(r);
    EXPECT_GE(r.FindContaining(kServiceClosed), 0) << Dump(r);
}

class LinkFaultE2eTest : public ::testing::TestWithParam<LinkFaultCase> {};

TEST_P(LinkFaultE2eTest, RunEndsThroughItsOwnRuleWithTheLinksClosed)
{
    const LinkFaultCase& c = GetParam();
    Rig rig(kScale);
    QString error;
    ASSERT_TRUE(rig.StartSim(c.simArgs, CaseHint(), &error)) << error.toStdString();
    const QString json = QDir(rig.Home()).filePath(QStringLiteral("run.json"));
    const QString junit = QDir(rig.Home()).filePath(QStringLiteral("run.xml"));
    const RunResult r =
        rig.Run(kTest + QStringList{QStringLiteral("--record"), json, QStringLiteral("--junit"), junit}, kRunLimitMs);
    ExpectEndedAt(r, c.ending, c.reached, c.notReached);
    // The record and the JUnit file say why the run ended: which link was lost, or that no answer came.
    QFile record(json);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << Dump(r);
    const QString reason = QJsonDocument::fromJson(record.readAll()).object().value("reason").toString();
    EXPECT_TRUE(reason.contains(c.why)) << reason.toStdString();
    QFile xml(junit);
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly)) << Dump(r);
    EXPECT_TRUE(QString::fromUtf8(xml.readAll()).contains(c.why)) << reason.toStdString();
}

QStringList Args(const char* option, int n)
{
    return {QString::fromLatin1(option), QString::number(n)};
}

// Target requests of one connection: 1 link check, 2 ReadIdentity, 3-5 the
// self-tests, 6-37 four per voltage channel, 38-61 three per current channel,
// 62-65 SetAo. Service: 1 link check, 2-17 two rig codes per voltage channel,
// 18 the rig code 7, 19-22 the AO rig codes.
INSTANTIATE_TEST_SUITE_P(
    Steps, LinkFaultE2eTest,
    ::testing::Values(LinkFaultCase{"TargetDropsAtReadIdentity", Args("--disconnect-after", 1), kTestFailed, kWaiting,
                                    kTestStart, QStringLiteral("связь с регулируемым ПЛК потеряна")},
                      LinkFaultCase{"TargetDropsAtDoDi", Args("--disconnect-after", 2), kTestFailed, QString(),
                                    kDoDiResults, QStringLiteral("связь с регулируемым ПЛК потеряна")},
                      LinkFaultCase{"TargetDropsInVoltageAi3", Args("--disconnect-after", 13), kTestFailed, Channel(3),
                                    kCurrentBlock, QStringLiteral("связь с регулируемым ПЛК потеряна")},
                      LinkFaultCase{"TargetDropsInCurrentAi3", Args("--disconnect-after", 45), kTestFailed,
                                    kCurrentBlock, QStringLiteral(" Тестирование AO"),
                                    QStringLiteral("связь с регулируемым ПЛК потеряна")},
                      LinkFaultCase{"TargetDropsAtAo20", Args("--disconnect-after", 63), kTestFailed, kAo4Block,
                                    QStringLiteral("  - ток 20мА: <пройден>"),
                                    QStringLiteral("связь с регулируемым ПЛК потеряна")},
                      LinkFaultCase{"ServiceDropsAtLinkCheck", Args("--service-disconnect-after", 0), kNotConnected,
                                    kWaiting, kTestStart, QStringLiteral("сервисн")},
                      LinkFaultCase{"ServiceDropsInVoltageAi3", Args("--service-disconnect-after", 6), kTestFailed,
                                    Channel(3), kCurrentBlock, QStringLiteral("связь с сервисным ПЛК потеряна")},
                      LinkFaultCase{"ServiceDropsAtRigCode7", Args("--service-disconnect-after", 17), kTestFailed,
                                    Channel(8), kCurrentBlock, QStringLiteral("связь с сервисным ПЛК потеряна")},
                      LinkFaultCase{"ServiceDropsAtAo2", Args("--service-disconnect-after", 19), kTestFailed, kAo4Block,
                                    kAo20Block, QStringLiteral("связь с сервисным ПЛК потеряна")},
                      LinkFaultCase{"TargetSilentAtComPorts", Args("--silent-after", 3), kTestFailed, kDoDiResults,
                                    kComResults, QStringLiteral("нет ответа")},
                      LinkFaultCase{"TargetSilentInVoltageAi7", Args("--silent-after", 30), kTestFailed, Channel(7),
                                    Channel(8), QStringLiteral("нет ответа")},
                      LinkFaultCase{"ServiceSilentInVoltageAi5", Args("--service-silent-after", 10), kTestFailed,
                                    Channel(5), Channel(6), QStringLiteral("нет ответа")},
                      LinkFaultCase{"TargetGarbageAtDoDi", Args("--garbage-after", 2), kTestFailed, QString(),
                                    kDoDiResults, QStringLiteral("нет ответа")},
                      LinkFaultCase{"TargetGarbageInCurrentAi5", Args("--garbage-after", 50), kTestFailed,
                                    kCurrentBlock, QStringLiteral(" Тестирование AO"), QStringLiteral("нет ответа")},
                      LinkFaultCase{"ServiceGarbageAtRigCode7", Args("--service-garbage-after", 17), kTestFailed,
                                    Channel(8), kCurrentBlock, QStringLiteral("нет ответа")}),
    [](const ::testing::TestParamInfo<LinkFaultCase>& info) { return std::string(info.param.name); });

struct VanishCase {
    const char* name;
    QString atLine; // the whole rig is killed when this line appears
    QString notReached;
};

void PrintTo(const VanishCase& c, std::ostream* os)
{
    *os << c.name;
}

class BenchVanishesE2eTest : public ::testing::TestWithParam<VanishCase> {};

// All three devices at once, the calibrator's pseudo-terminal included, while
// a calibrator call may be under way on the worker thread.
TEST_P(BenchVanishesE2eTest, RunTimesOutWithoutCrashing)
{
    const VanishCase& c = GetParam();
    Rig rig(kScale);
    E2E_START_SIM(rig);
    const RunResult r = rig.Run(kTest, kRunLimitMs, [&](const QString& line, qint64) {
        if (line == c.atLine && rig.SimRunning())
            rig.KillSim();
        return LineAction::Continue;
    });
    EXPECT_FALSE(rig.SimRunning());
    ExpectEndedAt(r, kTestFailed, c.atLine, c.notReached);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BenchVanishesE2eTest,
    ::testing::Values(VanishCase{"AfterTheSelfTests", kComResults, kVoltageBlock},
                      VanishCase{"WhileGeneratingTheCurrent", kCurrentBlock, QStringLiteral(" Тестирование AO")},
                      VanishCase{"WhileMeasuringAo1", QStringLiteral(" Тестирование AO1:"), kAo20Block}),
    [](const ::testing::TestParamInfo<VanishCase>& info) { return std::string(info.param.name); });

struct CalibratorVanishCase {
    const char* name;
    QString atLine;     // the calibrator process is killed when this line appears
    int zeroAoReadings; // AO checks that must have found no reading at all
};

void PrintTo(const CalibratorVanishCase& c, std::ostream* os)
{
    *os << c.name;
}

class CalibratorVanishesE2eTest : public ::testing::TestWithParam<CalibratorVanishCase> {};

// The calibrator alone goes, during a call on the worker thread. Its results
// are not looked at and the PLC's readings decide, so the run goes on to its
// end; the AO checks then have no reading to average and fail.
TEST_P(CalibratorVanishesE2eTest, RunGoesOnAndTheAoChecksFail)
{
    const CalibratorVanishCase& c = GetParam();
    Rig rig(kScale);
    QString error;
    ASSERT_TRUE(rig.StartSplitSim({QStringLiteral("--bench-voltage"), QStringLiteral("2.5"),
                                   QStringLiteral("--bench-current"), QStringLiteral("12")},
                                  {}, CaseHint(), &error))
        << error.toStdString();
    const RunResult r = rig.Run(kTest, kRunLimitMs, [&](const QString& line, qint64) {
        if (line == c.atLine && rig.CalibratorRunning())
            rig.KillCalibrator();
        return LineAction::Continue;
    });
    EXPECT_FALSE(rig.CalibratorRunning());
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 1) << Dump(r);
    EXPECT_GE(r.FindContaining(kTestEnd), 0) << Dump(r);
    EXPECT_EQ(r.FindContaining(kTestFailed), -1) << Dump(r);
    // The AI checks read the rig's fixed sources and pass; every AO check fails.
    EXPECT_EQ(r.Count(QStringLiteral("  - ток: <пройден>")), 8) << Dump(r);
    EXPECT_EQ(r.CountContaining(QStringLiteral(" - ток 4мА: <неисправен>")) +
                  r.CountContaining(QStringLiteral(" - ток 20мА: <неисправен>")),
              4)
        << Dump(r);
    EXPECT_GE(r.CountContaining(QStringLiteral("показание Ларгена: 0.00000 мА")), c.zeroAoReadings) << Dump(r);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CalibratorVanishesE2eTest,
    ::testing::Values(CalibratorVanishCase{"WhileGeneratingTheCurrent", kCurrentBlock, 4},
                      // AO1's first readings may still come in before the port goes.
                      CalibratorVanishCase{"WhileMeasuringAo1", QStringLiteral(" Тестирование AO1:"), 3}),
    [](const ::testing::TestParamInfo<CalibratorVanishCase>& info) { return std::string(info.param.name); });

// A calibrator reply cut off in the middle is a line fault the library gets
// over: the run still passes every check.
TEST(CalibratorLineFaultE2eTest, CutReplyIsGotOver)
{
    for (const char* bytes : {"20", "150"}) {
        SCOPED_TRACE(bytes);
        Rig rig(kScale);
        E2E_START_SIM(rig, "--calibrator-stop-after", bytes);
        const RunResult r = rig.Run(kTest, kRunLimitMs);
        ASSERT_TRUE(EndedCleanly(r));
        EXPECT_EQ(r.exitCode, 0) << Dump(r);
        EXPECT_GE(r.FindContaining(kTestEnd), 0) << Dump(r);
    }
}

} // namespace
} // namespace e2e
