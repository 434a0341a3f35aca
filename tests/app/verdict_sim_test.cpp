// The line under the log after a real run against the simulated rig: a PLC
// that drops its link, and a channel that fails its checks.
#include "../sim/sim_process.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/run_controller.h"
#include "app/startup.h"
#include "platform/time_scale.h"
#include "records/history_db.h"
#include "records/station_history.h"
#include "support.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Holds one simulated rig and the program's windows for a test. Members are destroyed from the
// bottom up, so the windows go first, then the scripted prompts, the program folder, the simulator
// and the port map. TearDown runs before those destructors.
class VerdictSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same factor is passed to the simulator in RunTest, so that the program and the rig
        // run on one scale; change both together.
        platform::TimeScale::SetFactor(0.05);
        QDir().mkpath(serialcomm.path());
        qputenv("SERIALCOMM_DIR", serialcomm.path().toUtf8());
    }
    void TearDown() override
    {
        // The environment variable and the time factor are process-wide, so a later test in the
        // same binary would inherit them if they were not put back.
        qunsetenv("SERIALCOMM_DIR");
        platform::TimeScale::SetFactor(1.0);
    }
    // The rig with its faults, and a test run to its end.
    TformMain& RunTest(const char* address, std::vector<std::string> faults)
    {
        // The map folder given here is the one SERIALCOMM_DIR names, and port 6 is the COM6
        // expected in the window's box below.
        std::vector<std::string> args{"--address", address, "--serialcomm", serialcomm.path().toStdString(),
                                      "--com",     "6",     "--time-scale", "0.05"};
        args.insert(args.end(), faults.begin(), faults.end());
        EXPECT_TRUE(sim.Start(args));
        // Written before the windows are created from this folder. The target and the service link
        // get the same loopback address, the one the simulator was started on.
        home.MakeFactory(QStringLiteral("bench"),
                         QByteArray("Target=") + address + "\nService=" + address + "\nComm=0\n");
        windows = CreateAppWindows(home.Path());
        TformMain& w = *windows.formMain;
        w.show();
        EXPECT_EQ(Control<QComboBox>(w, "cbCommSelect")->currentText(), QStringLiteral("COM6"));
        Control<QPushButton>(w, "btnStartTest")->click();
        QElapsedTimer t;
        t.start();
        // The wait ends when the start button is enabled again and the verdict is visible; either
        // one alone does not end it. QTest::qWait delivers events, without which a run on this
        // thread would stand still. The limit is 120 s of real time, and running into it fails
        // nothing here: the caller's checks on the window decide.
        while (!(Control<QPushButton>(w, "btnStartTest")->isEnabled() &&
                 Control<QLabel>(w, "lbLastVerdict")->isVisible()) &&
               t.elapsed() < 120000)
            QTest::qWait(10);
        return w;
    }

    QTemporaryDir serialcomm;
    simtest::SimProcess sim;
    TestHome home;
    ScopedPrompts prompts;
    AppWindows windows;
};

TEST_F(VerdictSimTest, ATargetThatDropsItsLinkReadsAsALostLink)
{
    TformMain& w = RunTest("127.0.32.30", {"--disconnect-after", "2"});
    const QString text = Control<QLabel>(w, "lbLastVerdict")->text();
    // Fragments are compared, not the whole line, because the PLC number and the end time in it
    // vary from run to run.
    EXPECT_TRUE(text.contains(QStringLiteral("Тест")) &&
                text.contains(QStringLiteral(" — не удался: связь с ПЛК потеряна")))
        << text.toStdString();
    EXPECT_EQ(Control<QLabel>(w, "lbLastVerdict")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

TEST_F(VerdictSimTest, TheTooltipNamesEveryFailedCheckWithItsReading)
{
    // This one fault fails two checks, the direct and the inverse voltage of AI6, hence the count
    // of 2 and a tooltip of three lines with its heading.
    TformMain& w = RunTest("127.0.32.31", {"--ai-voltage-gain-error", "6=-2"});
    QLabel* lbLastVerdict = Control<QLabel>(w, "lbLastVerdict");
    const QString text = lbLastVerdict->text();
    EXPECT_TRUE(text.contains(QStringLiteral(" — не пройден: неисправных проверок 2"))) << text.toStdString();
    const QStringList tip = lbLastVerdict->toolTip().split(u'\n');
    ASSERT_EQ(tip.size(), 3) << lbLastVerdict->toolTip().toStdString();
    EXPECT_EQ(tip[0], QStringLiteral("Неисправные проверки:"));
    EXPECT_TRUE(tip[1].startsWith(QStringLiteral("AI6 напряжение (прямое): "))) << tip[1].toStdString();
    EXPECT_TRUE(tip[2].startsWith(QStringLiteral("AI6 напряжение (обратное): "))) << tip[2].toStdString();
    for (const QString& line : tip.mid(1))
        EXPECT_TRUE(line.contains(QStringLiteral(" В, допуск "))) << line.toStdString();
}

} // namespace

// In the window the history keeps each run's lines with its record: from the run's first line (none of
// what came before it) to the end of its session, in the colours the window shows.
TEST_F(VerdictSimTest, TheHistoryKeepsTheRunsOwnLinesInTheirColours)
{
    TformMain& w = RunTest("127.0.32.32", {"--ai-voltage-gain-error", "6=-2"});
    // RunTest also returns after its time limit, so this makes sure that the run has really ended.
    ASSERT_TRUE(Control<QPushButton>(w, "btnStartTest")->isEnabled());
    ASSERT_TRUE(windows.runs->History());
    // The database is read below through a second connection, so the records have to be written
    // out before it is opened.
    ASSERT_TRUE(windows.runs->History()->FlushLocal(10000));
    const QString id = windows.runs->LastRecord().id;
    records::SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("test-log-"));
    QString why;
    ASSERT_TRUE(records::OpenStationDb(c, records::StationHistory::DefaultPath(home.Path()), true, &why))
        << why.toStdString();
    const auto log = records::LoadRunLog(c.db(), id, &why);
    ASSERT_TRUE(log) << why.toStdString();
    const LogView& view = *Control<LogView>(w, "reLogView");
    // Finds where the run begins in the window: the first line equal to the record's first one.
    // From there, record line i is compared with window line first + i.
    int first = 0;
    while (first < view.LineCount() && view.LineText(first) != log->Lines().value(0))
        ++first;
    ASSERT_LT(first, view.LineCount()) << "the run's first line is not in the window";
    EXPECT_GE(first, 2); // the banner is not the run's
    // The run starts by asking for its links, then waits for its devices.
    EXPECT_TRUE(log->Lines().value(0).contains(QStringLiteral("Запрос подключения")))
        << log->Lines().value(0).toStdString();
    EXPECT_TRUE(log->Lines().mid(0, 5).join(u'\n').contains(QStringLiteral("Ожидание подключения всех устройств")));
    // Keeps first + i inside the window's log in the loop below.
    ASSERT_LE(first + log->LineCount(), view.LineCount());
    int failed = 0;
    for (int i = 0; i < log->LineCount(); ++i) {
        EXPECT_EQ(log->Lines()[i], view.LineText(first + i)) << i;
        EXPECT_EQ(log->Colours()[i], view.LineColor(first + i).rgba()) << i;
        // Counts lines that carry the fault mark and are opaque red (0xffff0000) as well; the two
        // failed AI6 checks must give exactly two.
        failed += log->Lines()[i].contains(QStringLiteral("<неисправ")) && log->Colours()[i] == 0xffff0000 ? 1 : 0;
    }
    EXPECT_EQ(failed, 2);
}
