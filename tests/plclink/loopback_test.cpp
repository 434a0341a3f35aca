// The dispatchers behind the program's real client socket, against a peer on
// loopback: what one read event sees is what the peer's writes and their
// timing make of it. Addresses 127.0.0.20 (target) and 127.0.0.21 (service),
// ports chosen by the system so parallel runs never collide.

#include "link_fakes.h"
#include "platform/app_events.h"
#include "plclink/target_commands.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

using namespace plclink_test;

namespace {

template <class F> bool WaitFor(F condition, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(200);
    }
    return true;
}

// One link's dispatcher on a real ClientSocket, and the PLC's end of the connection.
class LoopbackLink {
public:
    SessionState state;
    SendQueues queues;
    RecordingLog log;
    platform::ClientSocket cli;
    TargetLink target{state, queues, log, cli};
    ServiceLink service{state, queues, log, cli};
    RunReport report;
    RunReplies runs{state, report};
    TestReplies testReplies{state, log, report};
    QTimer tester;
    QStringList reports; // what reached the application-wide handler
    QTcpServer server;
    QTcpSocket* peer = nullptr;
    LinkId link;

    LoopbackLink(LinkId id, const char* address) : link(id)
    {
        tester.setInterval(3600 * 1000);
        state.tmTester = &tester;
        target.SetRuns(&runs, &testReplies);
        service.SetRuns(&runs);
        platform::AppEvents::SetHandler([this](const QString& m) { reports << m; });
        queues.Attach(link, &cli);
        QObject::connect(&cli, &platform::ClientSocket::DataPending, &cli, [this] {
            if (link == LinkId::Target)
                target.CliRead();
            else
                service.CliServiceRead();
        });
        if (!server.listen(QHostAddress(QString::fromLatin1(address)), 0))
            throw std::runtime_error("cannot listen on " + std::string(address));
        cli.SetHost(QString::fromLatin1(address));
        cli.SetPort(server.serverPort());
        cli.SetActive(true);
        if (!WaitFor([this] { return server.hasPendingConnections(); }))
            throw std::runtime_error("no connection");
        peer = server.nextPendingConnection();
    }
    ~LoopbackLink() { platform::AppEvents::SetHandler(nullptr); }

    quint64 Read() const { return queues.BytesRead(link); }

    // The peer sends bytes in one write; returns once the dispatcher has taken them.
    void PeerSends(const QByteArray& bytes)
    {
        const quint64 before = Read();
        peer->write(bytes);
        peer->flush();
        if (!WaitFor([&] { return Read() >= before + quint64(bytes.size()); }))
            ADD_FAILURE() << "the dispatcher did not read " << bytes.size() << " bytes";
    }

    // Drives the sender timer until the peer has received n bytes.
    QByteArray PeerReceives(int n)
    {
        QByteArray got;
        WaitFor([&] {
            queues.Tick();
            got += peer->readAll();
            return got.size() >= n;
        });
        return got;
    }
};

} // namespace

TEST(Loopback, TargetGreetingAndLinkCheckOverRealSockets)
{
    LoopbackLink l(LinkId::Target, "127.0.0.20");
    l.PeerSends(Reply(0xFA, "0103000cd2040000"
                            "00"));
    EXPECT_TRUE(l.state.TargetIdentity.Received);
    EXPECT_EQ(l.state.LastFactoryNumber, 1234u);

    const QByteArray check = l.PeerReceives(6);
    ASSERT_EQ(check.size(), 6);
    EXPECT_EQ(uint8_t(check[0]), 0x00);
    EXPECT_TRUE(CheckByteValid(reinterpret_cast<const uint8_t*>(check.constData())));
    EXPECT_EQ(check.mid(4).toHex(), "371c");
    EXPECT_EQ(l.queues.BytesSent(LinkId::Target), 6u);
    EXPECT_FALSE(l.queues.SendReady(LinkId::Target));

    l.PeerSends(Reply(0x00, "53"));
    EXPECT_TRUE(l.state.TargetLinkChecked);
    EXPECT_TRUE(l.queues.SendReady(LinkId::Target));
    EXPECT_EQ(l.log.lines, (std::vector{Black("Заводской номер ПЛК: 1234", false),
                                        Black("Версия прошивки регулируемого ПЛК: 1.3.0.12", false),
                                        Black("Адекватность обмена c тестируемым ПЛК подтверждена", true)}));
    EXPECT_TRUE(l.reports.isEmpty());
}

// A reply split over two reads gives an error for each part; two replies in
// one write are one packet.
TEST(Loopback, TargetSplitsAndGroupsAreTakenReadByRead)
{
    const QString wrongSize =
        QStringLiteral("[!] Ошибка (Тестируемый ПЛК: неправильный размер пакета для данной команды).");
    LoopbackLink l(LinkId::Target, "127.0.0.20");
    l.tester.start();
    l.state.TestStep = 1; // past its start checks
    const QByteArray io = Reply(0x55, QByteArray(59, '\0').toHex());
    l.PeerSends(io.left(30));
    l.PeerSends(io.mid(30));
    EXPECT_EQ(l.log.lines, (std::vector{Red(wrongSize, true), Red(wrongSize, true)}));
    EXPECT_EQ(l.state.TestStep, 1);

    l.log.lines.clear();
    l.PeerSends(Reply(0x66, "01") + Reply(0x66, "02"));
    EXPECT_EQ(l.state.TestStep, 2) << "the first of two grouped replies counts once";
    l.PeerSends(Reply(0x41, "01") + Reply(0x41, "01"));
    EXPECT_EQ(l.log.lines, std::vector{Red(wrongSize, true)});

    // Whole replies one after the other each do their part.
    l.log.lines.clear();
    l.PeerSends(io);
    l.PeerSends(Reply(0x66));
    EXPECT_EQ(l.state.TestStep, 4);
    EXPECT_TRUE(l.log.lines.empty());
    EXPECT_EQ(l.Read(), quint64(30 + 33 + 10 + 10 + 63 + 4));
}

TEST(Loopback, TargetOversizedWriteIsDrainedBeforeTheNextReply)
{
    LoopbackLink l(LinkId::Target, "127.0.0.20");
    l.tester.start();
    l.state.TestStep = 1; // past its start checks
    QByteArray big = Reply(0x66, "01");
    while (big.size() < 300)
        big += Reply(0x41, "01"); // would log SD results if taken as replies
    l.PeerSends(big);
    EXPECT_EQ(l.Read(), quint64(big.size()));
    EXPECT_EQ(l.cli.BytesPending(), 0);
    l.PeerSends(Reply(0x66, "01"));
    EXPECT_EQ(l.state.TestStep, 3);
    EXPECT_TRUE(l.log.lines.empty());
}

TEST(Loopback, TargetFailedLinkCheckDisconnects)
{
    LoopbackLink l(LinkId::Target, "127.0.0.20");
    l.PeerSends(Reply(0x00, "00"));
    EXPECT_FALSE(l.cli.Active());
    EXPECT_TRUE(WaitFor([&] { return l.peer->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(l.log.lines,
              std::vector{Red(QStringLiteral("[!] Ошибка (Тестируемый ПЛК: некорректные данные в буфере)."), true)});
}

// The conversion error of an impossible clock leaves the read handler and is
// reported by the application-wide handler; the program goes on reading.
TEST(Loopback, TargetImpossibleClockReachesTheApplicationHandler)
{
    LoopbackLink l(LinkId::Target, "127.0.0.20");
    l.PeerSends(Reply(0x10, "010d18000000"));
    ASSERT_EQ(l.reports.size(), 1);
    EXPECT_EQ(l.reports[0], "Недопустимая дата");
    EXPECT_TRUE(l.queues.SendReady(LinkId::Target));
    l.PeerSends(Reply(0x11));
    EXPECT_EQ(l.log.lines, std::vector{Black("Время целевого ПЛК синхронизировано с этим ПК!", true)});
}

TEST(Loopback, ServiceGreetingLinkCheckAndForeignCode)
{
    LoopbackLink l(LinkId::Service, "127.0.0.21");
    l.PeerSends(Reply(0xFA, "02000105"));
    const QByteArray check = l.PeerReceives(6);
    ASSERT_EQ(check.size(), 6);
    EXPECT_EQ(check.mid(4).toHex(), "371c");
    l.PeerSends(Reply(0x00, "53"));
    EXPECT_TRUE(l.state.ServiceLinkChecked);
    l.PeerSends(Reply(0x30, "0303030303030303"));
    EXPECT_EQ(l.log.lines,
              (std::vector{Black("Версия ПО сервисного ПЛК: 2.0.1.5", true),
                           Black("Адекватность обмена c сервисным ПЛК подтверждена", true),
                           Red(QStringLiteral("[!] Ошибка (Сервисный ПЛК: поступила неизвестная команда)."), true)}));
    EXPECT_EQ(l.queues.BytesRead(LinkId::Target), 0u);
}

// With the trace switched on, every byte read from either link is in it, the
// surplus of an oversized read included.
TEST(ByteTrace, RecordsEveryReceivedByte)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("trace.txt"));
    qputenv("TRIMBENCH_BYTE_TRACE", path.toLocal8Bit());
    LinkHarness h;
    QByteArray big = Reply(0x66, "01") + QByteArray(200, '\x7e');
    h.FeedTarget(big);
    h.FeedService(Reply(0xFA, "01020304"));
    qunsetenv("TRIMBENCH_BYTE_TRACE");
    h.FeedTarget(Reply(0x11)); // after the switch-off: not traced

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the empty rest after the last newline
    EXPECT_TRUE(lines[0].endsWith(" target < " + big.toHex(' '))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" service < fa 5a c3 63 01 02 03 04")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].isEmpty());
}
