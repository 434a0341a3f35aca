// The common start of both runs on the main window.
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/run_controller.h"
#include "app/startup.h"
#include "log_find.h"
#include "platform/client_socket.h"
#include "platform/time_scale.h"
#include "records/station_history.h"
#include "support.h"
#include "support/wait.h"
#include "widgets/shape_indicator.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using testsupport::WaitFor;

// After a run the line under the log says how it ended, until the next run
// starts; the prescribed controls stay as they are. A malformed factory
// section is one red line at start-up and the station history goes on.
TEST(RunStart, TheLastVerdictStaysUnderTheLogUntilTheNextRunStarts)
{
    platform::TimeScale::SetFactor(0.02);
    PortMap ports{49};
    TestHome home;
    home.MakeFactory(QStringLiteral("bench"), "Target=127.0.0.2\nService=127.0.0.2\nComm=0\n[FACTORY_HISTORY]\n"
                                              "Host=db.factory\nDatabase=trimbench\nUser=bench\nPassword=secret\n");
    ScopedPrompts prompts;
    AppWindows windows;
    TformMain& w = ShowWindows(windows, home);
    LogView* reLogView = Control<LogView>(w, "reLogView");
    QLabel* lbLastVerdict = Control<QLabel>(w, "lbLastVerdict");
    int sectionLines = 0;
    for (int i = 0; i < reLogView->LineCount(); ++i) {
        const QString line = reLogView->LineText(i);
        if (line.contains(QStringLiteral("[FACTORY_HISTORY]"))) {
            ++sectionLines;
            EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << line.toStdString();
        }
    }
    EXPECT_EQ(sectionLines, 1);
    EXPECT_TRUE(lbLastVerdict->isHidden());

    for (int run = 0; run < 2; ++run) {
        Control<QPushButton>(w, "btnStartTest")->click();
        // From the start until its end there is no verdict on the window.
        EXPECT_TRUE(lbLastVerdict->isHidden()) << run;
        ASSERT_TRUE(WaitFor([&] { return Control<QPushButton>(w, "btnStartTest")->isEnabled(); }, 15000));
        EXPECT_TRUE(lbLastVerdict->isVisible()) << run;
        EXPECT_TRUE(lbLastVerdict->text().startsWith(QStringLiteral("Последний прогон: Тест — не начат")))
            << lbLastVerdict->text().toStdString();
        EXPECT_EQ(windows.runs->LastRecord().outcome, records::RunOutcome::Refused);
        EXPECT_FALSE(lbLastVerdict->geometry().intersects(reLogView->geometry()));
        // Room for the whole line: as tall as its font, and inside the group box.
        EXPECT_GE(lbLastVerdict->height(), lbLastVerdict->fontMetrics().height());
        EXPECT_TRUE(Control<QGroupBox>(w, "GroupBox5")->contentsRect().contains(lbLastVerdict->geometry()))
            << Control<QGroupBox>(w, "GroupBox5")->contentsRect().bottom() << " " << lbLastVerdict->geometry().bottom()
            << " " << lbLastVerdict->fontMetrics().height();
        EXPECT_EQ(Control<QLabel>(w, "lbStatus")->text(), QStringLiteral("Прогресс:"));
        EXPECT_TRUE(Control<QLabel>(w, "lbStatus")->isHidden());
        EXPECT_TRUE(Control<QProgressBar>(w, "pbStatus")->isHidden());
    }
    // Both refusals are in the station history.
    ASSERT_TRUE(windows.runs->History());
    EXPECT_TRUE(windows.runs->History()->Flush(10000));
    EXPECT_TRUE(QFileInfo::exists(records::StationHistory::DefaultPath(home.Path())));
    platform::TimeScale::SetFactor(1.0);
}

TEST(RunStart, WithoutACalibratorTheFirstTickRefusesTheRunAndUnlocksTheWindow)
{
    struct Case {
        const char* comm;     // CONNECTIONS/Comm
        bool conversionError; // no port selected: the port name does not convert
    } cases[] = {{"0", false}, {"-1", true}};
    for (const Case& c : cases) {
        platform::TimeScale::SetFactor(0.02);
        PortMap ports{47}; // a pty answers nothing: the instrument does not respond
        TestHome home;
        home.MakeFactory(QStringLiteral("bench"),
                         QByteArray("Target=127.0.0.2\nService=127.0.0.2\nComm=") + c.comm + "\n");
        ScopedPrompts prompts;
        AppWindows windows;
        TformMain& w = ShowWindows(windows, home);
        QPushButton* btnStartTest = Control<QPushButton>(w, "btnStartTest");
        LogView* reLogView = Control<LogView>(w, "reLogView");
        ASSERT_EQ(Control<QComboBox>(w, "cbCommSelect")->count(), 1);
        btnStartTest->click();
        EXPECT_FALSE(btnStartTest->isEnabled());
        EXPECT_GE(FindLine(*reLogView, QStringLiteral(" Ожидание подключения всех устройств...")), 0);
        ASSERT_TRUE(WaitFor([&] { return btnStartTest->isEnabled(); }, 15000)) << c.comm;
        const int refusal =
            FindLine(*reLogView, QStringLiteral(" Один или несколько узлов тестирования не подключен(ы)!"));
        EXPECT_GE(refusal, 0) << c.comm;
        EXPECT_EQ(FindLine(*reLogView, QStringLiteral("не является правильным целым числом")) >= 0, c.conversionError)
            << c.comm;
        EXPECT_EQ(Control<ShapeIndicator>(w, "shCalibrator")->BrushColor(), QColor(255, 0, 0));
        EXPECT_FALSE(w.Context().cli.Active());
        EXPECT_FALSE(w.Context().cliService.Active());
        EXPECT_EQ(Control<QPushButton>(w, "btnExit")->text(), QStringLiteral("Выход"));
        platform::TimeScale::SetFactor(1.0);
    }
}

// A refused run keeps its prescribed line; which device failed and why is on
// the indicators' tooltips.
TEST(RunStart, ARefusedRunSaysOnTheIndicatorsWhichDeviceFailedAndWhy)
{
    platform::TimeScale::SetFactor(0.02);
    PortMap ports{48};
    const QString map = qEnvironmentVariable("SERIALCOMM_DIR");
    const QString link = QDir(map).filePath(QStringLiteral("COM48"));
    TestHome home;
    home.MakeFactory(QStringLiteral("bench"), "Target=127.0.0.9\nService=127.0.0.9\nComm=0\n");
    ScopedPrompts prompts;
    AppWindows windows;
    TformMain& w = ShowWindows(windows, home);
    ShapeIndicator* shCalibrator = Control<ShapeIndicator>(w, "shCalibrator");
    ASSERT_EQ(Control<QComboBox>(w, "cbCommSelect")->currentText(), QStringLiteral("COM48"));
    EXPECT_EQ(Control<ShapeIndicator>(w, "shCalibPLC")->toolTip(), QStringLiteral("Инициализация ПЛК"));

    const auto run = [&] {
        Control<QPushButton>(w, "btnStartTest")->click();
        EXPECT_TRUE(WaitFor([&] { return Control<QPushButton>(w, "btnStartTest")->isEnabled(); }, 15000));
        EXPECT_GE(FindLine(*Control<LogView>(w, "reLogView"),
                           QStringLiteral(" Один или несколько узлов тестирования не подключен(ы)!")),
                  0);
    };
    // The pseudo-terminal opens but nothing answers on it.
    run();
    EXPECT_EQ(shCalibrator->toolTip(), QStringLiteral("калибратор: COM48 (%1): калибратор не отвечает").arg(link))
        << shCalibrator->toolTip().toStdString();
    // Nobody listens on the PLC addresses.
    const QString target = Control<ShapeIndicator>(w, "shCalibPLC")->toolTip();
    EXPECT_TRUE(target.startsWith(QStringLiteral("Инициализация ПЛК\nрегулируемый ПЛК: ошибка сокета при подключении к "
                                                 "127.0.0.9:6613: ")))
        << target.toStdString();
    EXPECT_TRUE(target.endsWith(QStringLiteral("(10061)"))) << target.toStdString();
    EXPECT_TRUE(Control<ShapeIndicator>(w, "shServicePLC")
                    ->toolTip()
                    .startsWith(QStringLiteral("сервисный ПЛК: ошибка сокета при подключении к 127.0.0.9:7714: ")))
        << Control<ShapeIndicator>(w, "shServicePLC")->toolTip().toStdString();

    // The adapter pulled out after start-up: the link points at nothing.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ttyUSB-gone"), link));
    run();
    EXPECT_EQ(shCalibrator->toolTip(),
              QStringLiteral("калибратор: COM48 (%1): ссылка ведёт на отсутствующее устройство /dev/ttyUSB-gone "
                             "(адаптер отключён?)")
                  .arg(link))
        << shCalibrator->toolTip().toStdString();
    platform::TimeScale::SetFactor(1.0);
}

} // namespace
