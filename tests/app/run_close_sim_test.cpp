// Closing the main window while run code is still on the stack (inside the
// operator prompt, inside the start's event processing) against the simulated
// rig: the run ends first, the calibrator device goes only once that code
// has unwound, and nothing touches a device that is gone.
#include "../sim/sim_process.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/run_controller.h"
#include "app/startup.h"
#include "log_find.h"
#include "platform/time_scale.h"
#include "support.h"
#include "support/wait.h"
#include "widgets/shape_indicator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using testsupport::WaitFor;

// Closes the window from inside the given prompt, as a close event that
// arrives while the box is open is handled there.
class ClosingPrompts : public platform::ScriptedPrompts {
public:
    QString closeOn;
    TformMain* window = nullptr;
    void Message(const QString& text) override
    {
        ScriptedPrompts::Message(text);
        if (window && text == closeOn)
            window->close();
    }
};

class RunCloseSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::TimeScale::SetFactor(0.05);
        QDir().mkpath(serialcomm.path());
        qputenv("SERIALCOMM_DIR", serialcomm.path().toUtf8());
    }
    void TearDown() override
    {
        platform::Prompts::Install(nullptr);
        qunsetenv("SERIALCOMM_DIR");
        platform::TimeScale::SetFactor(1.0);
    }
    // simScale: the rig's own time scale (the calibrator's settling), apart from the program's.
    bool StartRig(const char* address, const char* simScale = "0.05", const std::vector<std::string>& faults = {})
    {
        const std::string dir = serialcomm.path().toStdString();
        std::vector<std::string> args{"--address", address, "--serialcomm", dir,
                                      "--com",     "5",     "--time-scale", simScale};
        args.insert(args.end(), faults.begin(), faults.end());
        if (!sim.Start(args))
            return false;
        home.MakeFactory(QStringLiteral("bench"),
                         QByteArray("Target=") + address + "\nService=" + address + "\nComm=0\n");
        return true;
    }
    TformMain& Open()
    {
        platform::Prompts::Install(&prompts);
        TformMain& w = ShowWindows(windows, home);
        prompts.window = &w;
        return w;
    }

    QTemporaryDir serialcomm;
    simtest::SimProcess sim;
    TestHome home;
    ClosingPrompts prompts;
    AppWindows windows;
};

TEST_F(RunCloseSimTest, CloseInsideTheJumperPromptEndsTheRunAndThenLetsTheDeviceGo)
{
    ASSERT_TRUE(StartRig("127.0.0.23"));
    TformMain& w = Open();
    LogView* reLogView = Control<LogView>(w, "reLogView");
    ASSERT_EQ(Control<QComboBox>(w, "cbCommSelect")->currentText(), QStringLiteral("COM5"));
    prompts.closeOn = QStringLiteral("Установите перемычки для измерения тока");
    Control<QCheckBox>(w, "cbPause")->setChecked(true);
    Control<QPushButton>(w, "btnStartTest")->click();
    ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); }, 60000)) << "the prompt never came";
    EXPECT_EQ(prompts.Messages(), QStringList{prompts.closeOn});
    // The run was ended by the close, not left to go on without its window.
    EXPECT_FALSE(w.State().TesterRunning());
    EXPECT_GE(FindLine(*reLogView, QStringLiteral("[!] Тест остановлен оператором.")), 0);
    EXPECT_EQ(windows.runs->Calibrator(), nullptr) << "the device goes once the run code has unwound";
    const int lines = reLogView->LineCount();
    QTest::qWait(300); // ticks that would come if the run went on
    EXPECT_EQ(reLogView->LineCount(), lines);
    EXPECT_EQ(w.State().TestStep, 0);
}

TEST_F(RunCloseSimTest, CloseWhileTheRunStartsEndsItBeforeTheCalibratorIsOpened)
{
    for (bool verification : {false, true}) {
        SCOPED_TRACE(verification);
        ASSERT_TRUE(StartRig("127.0.0.24"));
        TformMain& w = Open();
        // Handled by the start's own event processing.
        QTimer::singleShot(0, &w, [&w] { w.close(); });
        (verification ? Control<QPushButton>(w, "btnExcelPov") : Control<QPushButton>(w, "btnStartTest"))->click();
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(w.State().TesterRunning());
        EXPECT_FALSE(w.State().VerifierRunning());
        EXPECT_EQ(windows.runs->Calibrator(), nullptr);
        const int lines = Control<LogView>(w, "reLogView")->LineCount();
        QTest::qWait(300);
        EXPECT_EQ(Control<LogView>(w, "reLogView")->LineCount(), lines) << "no tick of a run that was ended";
        windows = AppWindows();
        sim.Stop();
    }
}

// The window closed while the first generation runs on its worker: the run
// ends with its stop line, the rest of the step never runs, and the device
// goes only once the worker is done with it.
TEST_F(RunCloseSimTest, CloseWhileTheCalibratorGeneratesEndsTheRunAndLetsTheDeviceGoAfterTheCall)
{
    // The calibrator settles in real time (a second), the program runs fast: the close lands inside the call.
    ASSERT_TRUE(StartRig("127.0.0.25", "1"));
    TformMain& w = Open();
    LogView* reLogView = Control<LogView>(w, "reLogView");
    const QString announced = QStringLiteral("Контрольное значение +/- 2.5В, допустимое отклонение +/- 1В.");
    const QString wired = QStringLiteral("Тестирование AI1:");
    bool closedInCall = false;
    QTimer closer;
    // Run by the event loop, so that it comes inside whatever wait the run is in.
    QObject::connect(&closer, &QTimer::timeout, &w, [&] {
        if (FindLine(*reLogView, announced) < 0)
            return;
        closer.stop();
        closedInCall = FindLine(*reLogView, wired) < 0 && w.State().TesterRunning();
        w.close();
    });
    closer.start(1);
    Control<QPushButton>(w, "btnStartTest")->click();
    ASSERT_TRUE(WaitFor([&] { return !w.isVisible() && windows.runs->Calibrator() == nullptr; }, 60000));
    EXPECT_TRUE(closedInCall) << "the close came outside the generation";
    EXPECT_GE(FindLine(*reLogView, QStringLiteral("[!] Тест остановлен оператором.")), 0);
    EXPECT_EQ(windows.runs->LastRecord().outcome, records::RunOutcome::Stopped);
    EXPECT_FALSE(w.State().TesterRunning());
    const int lines = reLogView->LineCount();
    QTest::qWait(300); // the end of the call, and ticks that would come if the run went on
    EXPECT_EQ(reLogView->LineCount(), lines);
    EXPECT_LT(FindLine(*reLogView, wired), 0) << "the step went on after its run was ended";
    EXPECT_LT(FindLine(*reLogView, QStringLiteral("Тестирование не удалось -> :(")), 0);
    EXPECT_EQ(w.State().TestStep, 0);
}

// The window closed while the calibrator is being opened on its worker (it
// never answers, so the opening waits out its time-outs): the device goes only
// once the opening is done with it, and the run never ticks.
TEST_F(RunCloseSimTest, CloseWhileTheCalibratorOpensLetsTheDeviceGoOnlyAfterTheOpening)
{
    ASSERT_TRUE(StartRig("127.0.0.26", "0.05", {"--calibrator-off"}));
    TformMain& w = Open();
    LogView* reLogView = Control<LogView>(w, "reLogView");
    Control<QPushButton>(w, "btnStartTest")->click();
    // The click has returned with the opening under way: the indicator still says so.
    ASSERT_EQ(Control<ShapeIndicator>(w, "shCalibrator")->BrushColor(), QColor(255, 255, 0));
    ASSERT_TRUE(w.State().TesterRunning());
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(windows.runs->Calibrator(), nullptr);
    EXPECT_GE(FindLine(*reLogView, QStringLiteral("[!] Тест остановлен оператором.")), 0);
    EXPECT_EQ(windows.runs->LastRecord().outcome, records::RunOutcome::Stopped);
    EXPECT_FALSE(w.State().TesterRunning());
    const int lines = reLogView->LineCount();
    QTest::qWait(300); // the first tick, were the run not ended
    EXPECT_EQ(reLogView->LineCount(), lines);
    EXPECT_LT(FindLine(*reLogView, QStringLiteral(" Один или несколько узлов тестирования не подключен(ы)!")), 0);
}

} // namespace
