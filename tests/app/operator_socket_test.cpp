// What the operator sees at the end of a popup action or a run that could not
// reach its devices, over real loopback sockets (addresses 127.0.32.x).
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/run_controller.h"
#include "app/startup.h"
#include "platform/client_socket.h"
#include "platform/time_scale.h"
#include "support.h"
#include "support/wait.h"
#include "widgets/shape_indicator.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

const QColor kRed(255, 0, 0);

using testsupport::WaitFor;

// Accepts and never says a word.
struct MutePlc {
    MutePlc(const QString& address, quint16 port)
    {
        listening = server.listen(QHostAddress(address), port);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection())
                peers.emplace_back(s);
        });
    }
    QTcpServer server;
    bool listening = false;
    std::vector<std::unique_ptr<QTcpSocket>> peers;
};

struct OperatorSocket : ::testing::Test {
    void TearDown() override { platform::TimeScale::SetFactor(1.0); }
};

// Whatever way the popup's link check fails (refused, or connected and
// silent), the window is idle afterwards: every indicator red.
TEST_F(OperatorSocket, AFailedPopupLeavesTheTargetIndicatorRed)
{
    platform::TimeScale::SetFactor(0.05);
    const QString refused = QStringLiteral("127.0.32.1"); // nobody listens
    const QString silent = QStringLiteral("127.0.32.2");
    MutePlc plc(silent, TformMain::kTargetPort);
    ASSERT_TRUE(plc.listening);
    TestHome home;
    home.MakeFactory(QStringLiteral("bench"));
    ScopedPrompts prompts;
    AppWindows windows = CreateAppWindows(home.Path());
    TformMain& w = *windows.formMain;
    w.show();
    for (const QString& address : {refused, silent}) {
        for (const char* action : {"B1", "N2"}) {
            prompts.asked.clear();
            Control<QLineEdit>(w, "edPLCIP_Target")->setText(address);
            Control<QAction>(w, action)->trigger();
            EXPECT_EQ(prompts.Messages(),
                      QStringList{QStringLiteral("Не вышло, не удалось за 3 сек. проверить адекватность связи с ПЛК!")})
                << address.toStdString();
            // Events still under way (the silent peer's close) change nothing.
            QTest::qWait(50);
            EXPECT_EQ(Control<ShapeIndicator>(w, "shCalibPLC")->BrushColor(), kRed) << address.toStdString();
            EXPECT_EQ(Control<ShapeIndicator>(w, "shServicePLC")->BrushColor(), kRed);
            EXPECT_EQ(Control<ShapeIndicator>(w, "shCalibrator")->BrushColor(), kRed);
            EXPECT_TRUE(Control<ShapeIndicator>(w, "shCalibPLC")->isVisible());
            EXPECT_FALSE(w.Context().cli.Active());
        }
    }
}

// The refusal keeps its prescribed words and is followed by one red line per
// missing device, naming it, where it was looked for, and why.
TEST_F(OperatorSocket, ARefusalNamesEachMissingDeviceOnALineOfItsOwn)
{
    platform::TimeScale::SetFactor(0.02);
    PortMap ports{51}; // a pty that answers nothing
    const QString silent = QStringLiteral("127.0.32.3");
    MutePlc service(silent, TformMain::kServicePort);
    ASSERT_TRUE(service.listening);
    TestHome home;
    // The target address has nobody listening; the service PLC connects and never answers.
    home.MakeFactory(QStringLiteral("bench"), "Target=127.0.32.4\nService=127.0.32.3\nComm=0\n");
    ScopedPrompts prompts;
    AppWindows windows = CreateAppWindows(home.Path());
    TformMain& w = *windows.formMain;
    LogView* reLogView = Control<LogView>(w, "reLogView");
    w.show();
    ASSERT_EQ(Control<QComboBox>(w, "cbCommSelect")->currentText(), QStringLiteral("COM51"));
    const int before = reLogView->LineCount();
    Control<QPushButton>(w, "btnStartTest")->click();
    ASSERT_TRUE(WaitFor([&] { return Control<QPushButton>(w, "btnStartTest")->isEnabled(); }, 15000));
    int refusal = -1;
    for (int i = before; i < reLogView->LineCount(); ++i)
        if (reLogView->LineText(i) == QStringLiteral(" Один или несколько узлов тестирования не подключен(ы)!"))
            refusal = i;
    ASSERT_GE(refusal, 0);
    ASSERT_GE(reLogView->LineCount(), refusal + 4);
    const QStringList expectedStarts{
        QStringLiteral(" регулируемый ПЛК: ошибка сокета при подключении к 127.0.32.4:6613: "),
        QStringLiteral(" сервисный ПЛК: 127.0.32.3:7714: подключён, но не ответил на проверку связи"),
        QStringLiteral(" калибратор: COM51 ("),
    };
    for (int k = 0; k < expectedStarts.size(); ++k) {
        const QString line = reLogView->LineText(refusal + 1 + k);
        EXPECT_TRUE(line.startsWith(expectedStarts[k])) << line.toStdString();
        EXPECT_EQ(reLogView->LineColor(refusal + 1 + k), kRed) << line.toStdString();
    }
    EXPECT_TRUE(reLogView->LineText(refusal + 3).endsWith(QStringLiteral("): калибратор не отвечает")))
        << reLogView->LineText(refusal + 3).toStdString();
    EXPECT_EQ(Control<QLabel>(w, "lbLastVerdict")->palette().color(QPalette::WindowText), kRed);
}

} // namespace
