// Signals during unattended runs: the first is an operator stop that ends the
// run on its own stop path with status 2; a second one ends the program.
#include "e2e_case.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>

namespace e2e {
namespace {

constexpr double kScale = 0.05;
constexpr int kLimitMs = 120000;
const QStringList kTest{QStringLiteral("--run"), QStringLiteral("test")};
const QStringList kVerify{QStringLiteral("--run"), QStringLiteral("verify")};
const QString kTestStopped = QStringLiteral("[!] Тест остановлен оператором.");
const QString kVerifyStopped = QStringLiteral("[!] Поверка остановлена оператором.");

struct SignalCase {
    const char* name;
    QStringList run;
    QString at; // the line after which SIGTERM comes
    QString stopLine;
    QString endLine;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignalStopE2eTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalStopE2eTest, SigtermIsAnOperatorStopWithStatusTwo)
{
    const SignalCase& c = GetParam();
    Rig rig(kScale);
    E2E_START_SIM(rig);
    bool sent = false;
    const RunResult r = rig.Run(c.run, kLimitMs, [&](const QString& line, qint64) {
        if (sent || !line.endsWith(c.at))
            return LineAction::Continue;
        sent = true;
        return LineAction::Terminate;
    });
    ASSERT_TRUE(sent) << Dump(r);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 2) << Dump(r);
    const int stop = r.FindContaining(c.stopLine);
    ASSERT_GE(stop, 0) << Dump(r);
    EXPECT_GE(r.FindContaining(c.endLine, stop), 0) << Dump(r);
    EXPECT_EQ(r.FindContaining(kTestFailed), -1) << Dump(r);
    EXPECT_EQ(r.FindContaining(kVerifyFailed), -1) << Dump(r);
    // EndSession closes both links after the stop.
    EXPECT_GE(r.FindContaining(kTargetClosed, stop), 0) << Dump(r);
    if (c.run == kVerify && c.at.contains(QStringLiteral("мА"))) {
        // Stopped in the AI phase: the workbook is saved as far as it got and named.
        static const QRegularExpression path(QStringLiteral("verification workbook: ([^\\n]+)"));
        const auto m = path.match(r.errors);
        ASSERT_TRUE(m.hasMatch()) << Dump(r);
        EXPECT_TRUE(QFileInfo::exists(m.captured(1))) << m.captured(1).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SignalStopE2eTest,
                         ::testing::Values(SignalCase{"TestInTheVoltageBlock", kTest,
                                                      QStringLiteral(" Тестирование AI3:"), kTestStopped, kTestEnd},
                                           SignalCase{"TestWhileStarting", kTest, kWaiting, kTestStopped, kTestEnd},
                                           SignalCase{"VerificationInTheCurrentRange", kVerify,
                                                      QStringLiteral("  Ток 10.0 мА"), kVerifyStopped, kVerifyEnd},
                                           SignalCase{"VerificationWhileStarting", kVerify, kWaiting, kVerifyStopped,
                                                      kVerifyEnd}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST(SignalStopE2eTest, SecondSignalEndsTheProgramAtOnceWithStatusTwo)
{
    Rig rig(kScale);
    E2E_START_SIM(rig);
    int sent = 0;
    const RunResult r = rig.Run(kTest, kLimitMs, [&](const QString& line, qint64) {
        // The second signal comes when the first one's stop line is out.
        if ((sent == 0 && line.endsWith(QStringLiteral(" Тестирование AI2:"))) ||
            (sent == 1 && line.endsWith(kTestStopped))) {
            ++sent;
            return LineAction::Terminate;
        }
        return LineAction::Continue;
    });
    ASSERT_EQ(sent, 2) << Dump(r);
    EXPECT_FALSE(r.crashed) << Dump(r);
    EXPECT_FALSE(r.SanitizerReport()) << Dump(r);
    EXPECT_EQ(r.exitCode, 2) << Dump(r);
}

// The folder "Поверки" turns into a plain file during the AI phase (a save
// fails for any user, root included): the run does not end as completed, the
// red line names the copy that keeps the readings, and no path of a missing
// workbook is printed.
TEST(WorkbookSaveE2eTest, WorkbookThatCannotBeSavedIsNoCompletedVerification)
{
    Rig rig(0.02);
    E2E_START_SIM(rig);
    const QString folder = QDir(rig.Home()).filePath(QStringLiteral("Поверки"));
    bool blocked = false;
    const RunResult r = rig.Run(kVerify, 300000, [&](const QString& line, qint64) {
        if (!blocked && line.endsWith(QStringLiteral("  Ток 8.0 мА")) && QDir(folder).exists()) {
            blocked = QDir(folder).removeRecursively();
            QFile blocker(folder);
            blocked = blocked && blocker.open(QIODevice::WriteOnly);
        }
        return LineAction::Continue;
    });
    ASSERT_TRUE(blocked) << Dump(r);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 2) << Dump(r);
    EXPECT_EQ(r.FindContaining(kVerifyEnd), -1) << Dump(r);
    const int red = r.FindContaining(QStringLiteral("[!] Файл поверки не удалось сохранить: "));
    ASSERT_GE(red, 0) << Dump(r);
    static const QRegularExpression copyRe(QStringLiteral("Показания сохранены в файле: (.+)$"));
    const auto m = copyRe.match(r.lines[red]);
    ASSERT_TRUE(m.hasMatch()) << r.lines[red].toStdString();
    EXPECT_TRUE(QFileInfo::exists(m.captured(1))) << m.captured(1).toStdString();
    EXPECT_FALSE(r.errors.contains(QStringLiteral("verification workbook:"))) << Dump(r);
    EXPECT_TRUE(r.errors.contains(QStringLiteral("verification readings kept in: ") + m.captured(1))) << Dump(r);
}

// A second program on the same folder says which process has it and does not
// start; a lock left by a process that is gone does not keep the folder.
TEST(FolderLockE2eTest, SecondInstanceOnOneFolderExitsThreeNamingTheHolder)
{
    Rig rig(kScale);
    E2E_START_SIM(rig);
    RunResult second;
    bool tried = false;
    const RunResult first = rig.Run(kTest, kLimitMs, [&](const QString& line, qint64) {
        if (tried || !line.endsWith(kWaiting))
            return LineAction::Continue;
        tried = true;
        second = rig.Run(kTest, 30000);
        return LineAction::Terminate;
    });
    ASSERT_TRUE(tried) << Dump(first);
    EXPECT_EQ(first.exitCode, 2) << Dump(first);
    EXPECT_FALSE(second.crashed || second.timedOut || second.SanitizerReport()) << Dump(second);
    EXPECT_EQ(second.exitCode, 3) << Dump(second);
    EXPECT_TRUE(second.errors.contains(QStringLiteral("уже занята другим экземпляром программы (процесс ")))
        << Dump(second);
    EXPECT_EQ(second.FindContaining(kWaiting), -1) << "the second one never starts a run\n" << Dump(second);
    EXPECT_FALSE(first.SanitizerReport()) << Dump(first);
}

TEST(FolderLockE2eTest, LockOfAProcessThatIsGoneIsTakenOver)
{
    Rig rig(kScale);
    E2E_START_SIM(rig, QStringLiteral("--codesys"));
    // A process that has ended leaves its pid in the lock file.
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(gone.waitForFinished(10000));
    const qint64 pid = gone.processId() > 0 ? gone.processId() : 999999;
    QFile lock(QDir(rig.Home()).filePath(QStringLiteral("trimbench.lock")));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(pid) + "\ntrimbench\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    // The run starts and is refused at its first tick (2), not kept out (3).
    const RunResult r = rig.Run(kTest, kLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 2) << Dump(r);
    EXPECT_GE(r.FindContaining(kCodesys), 0) << Dump(r);
}

} // namespace
} // namespace e2e
