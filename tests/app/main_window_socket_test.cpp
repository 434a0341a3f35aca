// The main window's links over real loopback sockets. Each test has its own
// 127.0.0.x address, so the fixed ports never collide between tests.

#include "app/main_window.h"
#include "app/startup.h"
#include "ctrlpanel/form_ctrl_panel.h"
#include "initplc/form_init_plc.h"
#include "log_find.h"
#include "platform/client_socket.h"
#include "platform/time_scale.h"
#include "support.h"
#include "support/wait.h"
#include "widgets/shape_indicator.h"

#include <QAction>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <sys/socket.h>

namespace {

using testsupport::WaitFor;

// The indicators are compared with lime for connected and red for not connected. In the log, olive
// marks a connection request, green a success and red a loss or an error.
const QColor kRed(255, 0, 0), kLime(0, 255, 0), kOlive(128, 128, 0), kGreen(0, 128, 0);

// A PLC that accepts the connection and says nothing unless told to.
class SilentPeer {
public:
    // A constructor cannot hold an ASSERT, so the result of listen is kept in a member. Each test
    // must check it first, otherwise a taken port would show up only as a later timeout. The
    // signal handlers capture this, so the object has to stay where it was built.
    SilentPeer(const QString& address, quint16 port)
    {
        listening = server.listen(QHostAddress(address), port);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // drained until it returns null.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++accepted;
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { received += s->readAll(); });
                QObject::connect(s, &QTcpSocket::disconnected, [this] { ++closed; });
                peers.emplace_back(s);
            }
        });
    }
    // The newest accepted connection, or null before the first one. Closed sockets stay in the
    // list, so after a reconnect this is still the old socket until accepted has gone up.
    QTcpSocket* Last() { return peers.empty() ? nullptr : peers.back().get(); }

    QTcpServer server;
    bool listening = false;
    int accepted = 0;
    int closed = 0;
    QByteArray received;
    // Declared last so that it is destroyed first: the sockets are children of the server and must
    // be deleted before it, and a disconnect signalled while they go still finds closed and
    // received alive.
    std::vector<std::unique_ptr<QTcpSocket>> peers;
};

// The length is overwritten after BuildCommand has filled the packet, so the test alone decides
// how many bytes go out: Packet(0x62, 9) arrives at the peer as 9 bytes beginning with 0x62.
PlcPacket Packet(uint8_t code, uint16_t length)
{
    PlcPacket p;
    BuildCommand(p, code);
    p.length = length;
    return p;
}

// The order of the members matters: the windows are destroyed first, while the prompts and the
// settings folder they were created with still exist.
class SocketTest : public ::testing::Test {
protected:
    // Sets the address in the edits and also in the two client sockets, because the tests activate
    // the sockets directly as well as through the window's menu actions.
    TformMain& Open(const QString& address)
    {
        TformMain& w = ShowWindows(windows, home);
        Control<QLineEdit>(w, "edPLCIP_Target")->setText(address);
        Control<QLineEdit>(w, "edPLCIP_Service")->setText(address);
        w.Context().cli.SetHost(address);
        w.Context().cliService.SetHost(address);
        return w;
    }
    // The time factor is global to the process. Resetting it here also works after a failed
    // ASSERT, so a shortened timeout does not leak into the next test.
    void TearDown() override { platform::TimeScale::SetFactor(1.0); }

    TestHome home;
    ScopedPrompts prompts;
    AppWindows windows;
};

TEST_F(SocketTest, SocketEventsCountersAndTheSharedSender)
{
    const QString address = QStringLiteral("127.0.0.10");
    // The ports are the ones the window's own sockets use: 6613 for the target PLC and 7714 for
    // the service PLC.
    SilentPeer target(address, 6613), service(address, 7714);
    ASSERT_TRUE(target.listening && service.listening);
    TformMain& w = Open(address);
    QLabel* lbServicePLCSended = Control<QLabel>(w, "lbServicePLCSended");
    LogView& log = *Control<LogView>(w, "reLogView");
    SessionState& s = w.State();

    w.Context().cli.SetActive(true);
    w.Context().cliService.SetActive(true);
    // Client and peers share this thread, so nothing connects until the wait lets the event loop
    // run.
    ASSERT_TRUE(WaitFor([&] { return s.TargetConnected && s.ServiceConnected; }));
    EXPECT_EQ(Control<ShapeIndicator>(w, "shCalibPLC")->BrushColor(), kLime);
    EXPECT_EQ(Control<ShapeIndicator>(w, "shServicePLC")->BrushColor(), kLime);
    EXPECT_TRUE(w.SenderEnabled());
    const struct {
        const char* text;
        QColor color;
    } expected[] = {
        {"Запрос подключения к тестируемому/регулируемому ПЛК...", kOlive},
        {"Успешное подключение к тестируемому/регулируемому ПЛК...", kGreen},
        {"Запрос подключения к сервисному ПЛК...", kOlive},
        {"Успешное подключение к сервисному ПЛК...", kGreen},
    };
    // Looked up by text and not by position, since the two connections proceed side by side and
    // their lines may interleave.
    for (const auto& e : expected) {
        const int i = FindLine(log, QString::fromUtf8(e.text));
        ASSERT_GE(i, 0) << e.text;
        EXPECT_EQ(log.LineColor(i), e.color) << e.text;
        EXPECT_TRUE(log.LineText(i).contains(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d "))) << e.text;
    }

    // Counters: sent by length, received by the bytes read.
    w.Queues().Enqueue(Packet(0x62, 9), LinkId::Target);
    // The two links get different lengths, 9 and 5 bytes, so that a packet or a counter assigned
    // to the wrong link would show in the numbers.
    w.Queues().Enqueue(Packet(0x66, 5), LinkId::Service);
    ASSERT_TRUE(WaitFor([&] { return target.received.size() == 9 && service.received.size() == 5; }));
    EXPECT_EQ(static_cast<uint8_t>(target.received[0]), 0x62);
    EXPECT_EQ(Control<QLabel>(w, "lbTestPLCSended")->text(), QStringLiteral("9"));
    EXPECT_EQ(lbServicePLCSended->text(), QStringLiteral("5"));
    target.Last()->write(QByteArray("\x20\x01\x02\x00\x00", 5)); // fails the check byte
    ASSERT_TRUE(WaitFor([&] { return Control<QLabel>(w, "lbTestPLCReaded")->text() == QStringLiteral("5"); }));
    // The five bytes raised only the target's counter, although they form no valid packet; the
    // service link's counter must not move with it.
    EXPECT_EQ(Control<QLabel>(w, "lbServicePLCReaded")->text(), QStringLiteral("0"));

    // The target going away stops the one sender timer for both links.
    const int before = log.LineCount();
    target.Last()->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return !s.TargetConnected; }));
    const int gone = FindLine(log, QStringLiteral("Отключен тестируемый/регулируемый ПЛК..."), before);
    ASSERT_GE(gone, 0);
    EXPECT_EQ(log.LineColor(gone), kRed);
    EXPECT_EQ(Control<ShapeIndicator>(w, "shCalibPLC")->BrushColor(), kRed);
    EXPECT_FALSE(w.Context().cli.Active());
    EXPECT_FALSE(w.SenderEnabled());
    // The silent service PLC has not answered the first packet, so its gate is still shut. Opening
    // it by hand leaves the stopped sender timer as the only thing that can hold the next packet
    // back.
    w.Queues().SetReady(LinkId::Service);
    w.Queues().Enqueue(Packet(0x66, 5), LinkId::Service);
    // Nothing is expected to happen here, so there is no condition to wait for; the pause gives a
    // timer that was still running the time to send.
    QTest::qWait(100);
    EXPECT_EQ(service.received.size(), 5) << "the service link waits for a connect";
    EXPECT_EQ(lbServicePLCSended->text(), QStringLiteral("5"));

    // Connecting the target starts the shared sender again, and the service packet queued
    // meanwhile goes out: 5 bytes from before and 5 now make 10.
    w.Context().cli.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return service.received.size() == 10; }));
    EXPECT_TRUE(s.TargetConnected);
    EXPECT_EQ(lbServicePLCSended->text(), QStringLiteral("10"));
    EXPECT_EQ(Control<QLabel>(w, "lbTestPLCSended")->text(), QStringLiteral("9")) << "counters only grow, never reset";

    // The service PLC going away leaves the sender running.
    service.Last()->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return !s.ServiceConnected; }));
    EXPECT_GE(FindLine(log, QStringLiteral("Отключен сервисный ПЛК...")), 0);
    EXPECT_EQ(Control<ShapeIndicator>(w, "shServicePLC")->BrushColor(), kRed);
    EXPECT_TRUE(w.SenderEnabled());
}

TEST_F(SocketTest, RefusedConnectionsReportTheirCodes)
{
    const QString address = QStringLiteral("127.0.0.11"); // nobody listens here
    TformMain& w = Open(address);
    LogView& log = *Control<LogView>(w, "reLogView");
    w.Context().cli.SetActive(true);
    // A refused attempt ends with the socket inactive again, which is the sign to wait for, as
    // TargetConnected stays false throughout.
    ASSERT_TRUE(WaitFor([&] { return !w.Context().cli.Active(); }));
    const int err = FindLine(log, QStringLiteral("[!] Ошибка связи с тестируемым/регулируемым ПЛК, код: 10061."));
    ASSERT_GE(err, 0);
    EXPECT_EQ(log.LineColor(err), kRed);
    // Guards the reads of the following line: the general error report has to come directly after
    // the line with the code.
    ASSERT_GT(log.LineCount(), err + 1);
    EXPECT_TRUE(log.LineText(err + 1).contains(QStringLiteral("[!] ОШИБКА! Системная информация: ")))
        << "the socket layer's own error follows";
    // It names the operation and the peer, keeps the code and says nothing of Windows.
    EXPECT_TRUE(log.LineText(err + 1).contains(QStringLiteral("ошибка сокета при подключении к 127.0.0.11:6613: ")))
        << log.LineText(err + 1).toStdString();
    EXPECT_TRUE(log.LineText(err + 1).endsWith(QStringLiteral("(10061)"))) << log.LineText(err + 1).toStdString();
    EXPECT_FALSE(log.LineText(err + 1).contains(QStringLiteral("Windows")));
    EXPECT_EQ(log.LineColor(err + 1), kRed);
    EXPECT_FALSE(w.State().TargetConnected);

    w.Context().cliService.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return !w.Context().cliService.Active(); }));
    const int serr = FindLine(log, QStringLiteral("[!] Ошибка связи с сервисным ПЛК, код: 10061."));
    ASSERT_GE(serr, 0);
    EXPECT_EQ(log.LineColor(serr), kRed);
    EXPECT_EQ(CountLines(log, QStringLiteral("Отключен сервисный ПЛК...")), 0) << "never connected, no disconnect";
}

TEST_F(SocketTest, AResetByThePeerIsAnErrorOfTheReadAndAnOrderlyCloseIsNone)
{
    const QString address = QStringLiteral("127.0.0.17");
    SilentPeer plc(address, 6613);
    ASSERT_TRUE(plc.listening);
    TformMain& w = Open(address);
    LogView& log = *Control<LogView>(w, "reLogView");
    const QString report = QStringLiteral("[!] ОШИБКА! Системная информация: ");

    // Closed in order: a disconnect and no error line.
    w.Context().cli.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return w.State().TargetConnected && plc.Last(); }));
    // Only lines added after this point are searched, so that the two halves of the test do not
    // see each other's output.
    int from = log.LineCount();
    plc.Last()->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return !w.State().TargetConnected; }));
    // An error line could arrive later than the state change, so the log gets a little more time
    // before its absence is checked.
    QTest::qWait(50);
    for (int i = from; i < log.LineCount(); ++i)
        EXPECT_FALSE(log.LineText(i).contains(report)) << log.LineText(i).toStdString();

    // Reset: linger with no time makes the close send RST.
    w.Context().cli.SetActive(true);
    // Waiting for the second accept as well is needed because the client can be connected before
    // the server has handed over the socket; until then Last() is the closed one from the first
    // half.
    ASSERT_TRUE(WaitFor([&] { return w.State().TargetConnected && plc.accepted == 2; }));
    from = log.LineCount();
    const linger hard{1, 0};
    // Has to be set before abort(), after which the socket has no descriptor any more.
    ASSERT_EQ(::setsockopt(static_cast<int>(plc.Last()->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard),
              0);
    plc.Last()->abort();
    // Either flag may fall first, so one of them is enough to go on.
    ASSERT_TRUE(WaitFor([&] { return !w.Context().cli.Active() || !w.State().TargetConnected; }));
    // Both lines of the reset come from the read's error, which may follow the state change.
    const QString code10054 = QStringLiteral("[!] Ошибка связи с тестируемым/регулируемым ПЛК, код: 10054.");
    int errorLine = -1;
    // Rescans the log on each try and stores the index as a side effect; -1 means not found yet,
    // and with several matches the last one counts.
    const auto errorLineFound = [&] {
        for (int i = from; i < log.LineCount(); ++i)
            if (log.LineText(i).contains(report))
                errorLine = i;
        return errorLine >= 0;
    };
    EXPECT_TRUE(WaitFor([&] { return FindLine(log, code10054, from) >= 0; }));
    ASSERT_TRUE(WaitFor(errorLineFound));
    EXPECT_TRUE(log.LineText(errorLine).contains(QStringLiteral("ошибка сокета при приёме от 127.0.0.17:6613: ")))
        << log.LineText(errorLine).toStdString();
    EXPECT_TRUE(log.LineText(errorLine).endsWith(QStringLiteral("(10054)")));
    // section(report, 1) is everything after the marker, so the time stamp and the heading are cut
    // off and the socket's own text remains to be compared.
    EXPECT_EQ(w.Context().cli.LastError(), log.LineText(errorLine).section(report, 1));
}

TEST_F(SocketTest, PopupGivesUpWhenThePlcNeverAnswers)
{
    platform::TimeScale::SetFactor(0.1); // three seconds become 300 ms
    const QString address = QStringLiteral("127.0.0.12");
    SilentPeer plc(address, 6613);
    ASSERT_TRUE(plc.listening);
    TformMain& w = Open(address);
    bool dialogShown = false;
    bool lockedDuringWait = false;
    QTimer probe;
    // trigger() does not return until the popup has given up, so only a timer can look at the
    // window during the wait. dialogShown collects over all ticks, while lockedDuringWait holds
    // the result of the last tick that found the link up.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        dialogShown |= windows.formInitPLC->isVisible() || windows.formCtrlPanel->isVisible();
        if (w.Context().cli.Active() && w.State().TargetConnected)
            lockedDuringWait = !Control<QPushButton>(w, "btnSaveLog")->isEnabled() &&
                               !Control<QGroupBox>(w, "gbKalPLCPanel")->isEnabled() &&
                               Control<ShapeIndicator>(w, "shCalibPLC")->isHidden();
    });
    probe.start(10);

    for (const char* action : {"B1", "N2"}) {
        prompts.asked.clear();
        lockedDuringWait = false;
        QElapsedTimer t;
        t.start();
        Control<QAction>(w, action)->trigger();
        const qint64 ms = t.elapsed();
        // The scaled timeout is 300 ms, with 1 ms allowed for rounding. The upper bound lies below
        // the unscaled 3000 ms, so a wait that ignored the factor would fail.
        EXPECT_GE(ms, 299);
        EXPECT_LT(ms, 2500);
        EXPECT_EQ(prompts.Messages(),
                  QStringList({QStringLiteral("Не вышло, не удалось за 3 сек. проверить адекватность связи с ПЛК!")}));
        EXPECT_TRUE(lockedDuringWait);
        EXPECT_FALSE(w.Context().cli.Active());
        EXPECT_TRUE(Control<ShapeIndicator>(w, "shCalibPLC")->isVisible());
        EXPECT_TRUE(Control<QPushButton>(w, "btnSaveLog")->isEnabled());
        EXPECT_TRUE(Control<QGroupBox>(w, "gbKalPLCPanel")->isEnabled());
        EXPECT_FALSE(Control<QTimer>(w, "PLCTargerTimeout")->isActive());
    }
    EXPECT_FALSE(dialogShown);
    // One connection for each of the two actions. The peer learns of the closing only through its
    // own events, hence the wait on the next line.
    EXPECT_EQ(plc.accepted, 2);
    EXPECT_TRUE(WaitFor([&] { return plc.closed == 2; }));
}

TEST_F(SocketTest, PopupShowsTheDialogOnceTheLinkIsChecked)
{
    const QString address = QStringLiteral("127.0.0.13");
    SilentPeer plc(address, 6613);
    ASSERT_TRUE(plc.listening);
    TformMain& w = Open(address);
    // Stands in for the greeting and the passed link check.
    QTimer checker;
    // Repeats every 5 ms because the connection is made only inside trigger(); the first ticks
    // find TargetConnected still false.
    QObject::connect(&checker, &QTimer::timeout, [&] {
        if (w.State().TargetConnected)
            w.State().TargetLinkChecked = true;
    });
    checker.start(5);
    bool shown = false;
    QTimer closer;
    // The dialog keeps trigger() from returning, so it has to be rejected from a timer. shown
    // proves afterwards that this really happened.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (windows.formInitPLC->isVisible()) {
            shown = true;
            EXPECT_TRUE(Control<ShapeIndicator>(w, "shCalibPLC")->isHidden())
                << "the indicator comes back after the dialog";
            EXPECT_TRUE(Control<QPushButton>(w, "btnSaveLog")->isEnabled()) << "unlocked once the link is checked";
            windows.formInitPLC->reject();
        }
    });
    closer.start(5);
    QElapsedTimer t;
    t.start();
    Control<QAction>(w, "B1")->trigger();
    EXPECT_TRUE(shown);
    // Less than the three seconds of the timeout: the dialog opens as soon as the link is checked.
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_TRUE(prompts.Messages().isEmpty()) << prompts.Messages().join("|").toStdString();
    EXPECT_TRUE(Control<ShapeIndicator>(w, "shCalibPLC")->isVisible());
}

TEST_F(SocketTest, Trom2CpuHasNoControlPanel)
{
    const QString address = QStringLiteral("127.0.0.14");
    SilentPeer plc(address, 6613);
    ASSERT_TRUE(plc.listening);
    TformMain& w = Open(address);
    // A value other than zero, so that the 0 expected at the end shows a reset on this path.
    windows.formCtrlPanel->SetPollTicks(5);
    QTimer checker;
    QObject::connect(&checker, &QTimer::timeout, [&] {
        if (w.State().TargetConnected) {
            // Both flags change within one handler, so the waiting window cannot see a checked
            // link without the CPU type.
            w.State().TargetIdentity.IsCpu2 = true;
            w.State().TargetLinkChecked = true;
        }
    });
    checker.start(5);
    bool panelShown = false;
    QTimer watch;
    // Rejects the panel should it appear, so that the test then fails on panelShown instead of
    // hanging in trigger().
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (windows.formCtrlPanel->isVisible()) {
            panelShown = true;
            windows.formCtrlPanel->reject();
        }
    });
    watch.start(5);
    Control<QAction>(w, "N2")->trigger();
    EXPECT_FALSE(panelShown);
    EXPECT_EQ(prompts.Messages(), QStringList({QStringLiteral("ТРОМ2 CPU не имеет контрольной панели!")}));
    EXPECT_FALSE(w.Context().cli.Active());
    EXPECT_EQ(windows.formCtrlPanel->PollTicks, 0);
    EXPECT_TRUE(Control<ShapeIndicator>(w, "shCalibPLC")->isVisible());
    EXPECT_TRUE(WaitFor([&] { return plc.closed == 1; }));
}

TEST_F(SocketTest, EndSessionClosesBothLinks)
{
    const QString address = QStringLiteral("127.0.0.15");
    SilentPeer target(address, 6613), service(address, 7714);
    ASSERT_TRUE(target.listening && service.listening);
    TformMain& w = Open(address);
    w.Context().cli.SetActive(true);
    w.Context().cliService.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return w.State().TargetConnected && w.State().ServiceConnected; }));
    w.State().TargetLinkChecked = true;
    w.State().ServiceLinkChecked = true;
    // The client side is down as soon as the call returns, so it is checked without a wait; only
    // the peers need the event loop to notice the closing.
    w.EndSession();
    EXPECT_FALSE(w.Context().cli.Active());
    EXPECT_FALSE(w.Context().cliService.Active());
    EXPECT_FALSE(w.State().TargetConnected);
    EXPECT_FALSE(w.State().ServiceConnected);
    EXPECT_EQ(Control<ShapeIndicator>(w, "shCalibPLC")->BrushColor(), kRed);
    EXPECT_TRUE(WaitFor([&] { return target.closed == 1 && service.closed == 1; }));
}

TEST_F(SocketTest, PopupRefusesWhileTheTargetLinkIsInUse)
{
    const QString address = QStringLiteral("127.0.0.16");
    SilentPeer plc(address, 6613);
    ASSERT_TRUE(plc.listening);
    TformMain& w = Open(address);
    w.Context().cli.SetActive(true); // a run or a dialog holds the link
    ASSERT_TRUE(WaitFor([&] { return w.State().TargetConnected; }));
    Control<QAction>(w, "B1")->trigger();
    Control<QAction>(w, "N2")->trigger();
    // Both actions are turned away with the same message, and the link in use is left as it was:
    // still active, no timeout started and no second connection at the PLC.
    EXPECT_EQ(prompts.Messages(), QStringList({QStringLiteral("ПЛК в данный момент испольуется!"),
                                               QStringLiteral("ПЛК в данный момент испольуется!")}));
    EXPECT_FALSE(Control<QTimer>(w, "PLCTargerTimeout")->isActive());
    EXPECT_TRUE(w.Context().cli.Active());
    EXPECT_TRUE(Control<QPushButton>(w, "btnSaveLog")->isEnabled());
    EXPECT_EQ(plc.accepted, 1);
}

} // namespace

// Whatever an earlier link left queued or was waiting for goes with it: the
// next connection's first packet is the first one queued for it.
TEST_F(SocketTest, ClosedOrLostLinkTakesItsQueueAndGateWithIt)
{
    const QString address = QStringLiteral("127.0.0.3");
    SilentPeer target(address, 6613), service(address, 7714);
    ASSERT_TRUE(target.listening && service.listening);
    TformMain& w = Open(address);
    SendQueues& q = w.Queues();
    w.Context().cli.SetActive(true);
    w.Context().cliService.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return w.State().TargetConnected && w.State().ServiceConnected; }));
    for (uint8_t code : {0x55, 0x10, 0x64})
        q.Enqueue(Packet(code, 4), LinkId::Target);
    for (uint8_t code : {0x20, 0x66})
        q.Enqueue(Packet(code, 5), LinkId::Service);
    // The silent peers answer nothing: each link sends one packet and waits.
    ASSERT_TRUE(WaitFor([&] { return target.received.size() == 4 && service.received.size() == 5; }));
    ASSERT_FALSE(q.SendReady(LinkId::Target));

    w.Context().cli.Close(); // as the control panel's Esc does
    // Checked without a wait: a close from this side empties the queue, opens the gate and clears
    // the wait counter before it returns.
    EXPECT_EQ(q.QueueSize(LinkId::Target), 0u);
    EXPECT_TRUE(q.SendReady(LinkId::Target));
    EXPECT_EQ(q.SendWaitTicks(LinkId::Target), 0u);

    service.Last()->abort(); // the service PLC goes away
    ASSERT_TRUE(WaitFor([&] { return !w.State().ServiceConnected; }));
    EXPECT_EQ(q.QueueSize(LinkId::Service), 0u);
    EXPECT_TRUE(q.SendReady(LinkId::Service));
    EXPECT_EQ(q.SendWaitTicks(LinkId::Service), 0u);

    // The peer collects the bytes of all its connections in one buffer, so the old ones have to go
    // before the first byte is looked at.
    target.received.clear();
    w.Context().cli.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return w.State().TargetConnected && target.accepted == 2; }));
    q.Enqueue(Packet(0x12, 6), LinkId::Target);
    // At least 6 and not exactly 6: a leftover packet would add bytes, and the test should then
    // fail on the first byte, 0x10 instead of 0x12, and not on a timeout.
    ASSERT_TRUE(WaitFor([&] { return target.received.size() >= 6; }));
    EXPECT_EQ(uint8_t(target.received[0]), 0x12) << "no packet of the closed link goes out first";
}
