// The target link's cost per reply: a reply put on a fake socket, CliRead
// takes it, checks it, decodes it and hands it on (to the runs while a test
// takes replies; to the panel where it is showing). The log keeps nothing, so
// the figure is the dispatcher's own. Figures only.
//
// Usage: dispatcher_bench [--replies N]

#include "platform/client_socket.h"
#include "platform/event_log.h"
#include "plclink/packet.h"
#include "plclink/reply_sinks.h"
#include "plclink/send_queues.h"
#include "plclink/session_state.h"
#include "plclink/target_link.h"
#include "run/run_replies.h"
#include "run/run_report.h"
#include "tester/test_replies.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

class NullLog : public EventLog {
public:
    void AppendLogLine(const QString&, const QColor&, bool) override {}
    void AppendPlainLine(const QString&) override {}
};

class Socket : public platform::SocketPort {
public:
    QByteArray pending;
    bool Active() const override { return true; }
    void Close() override {}
    qint64 BytesPending() const override { return pending.size(); }
    qint64 Read(void* buffer, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, pending.size());
        std::memcpy(buffer, pending.constData(), static_cast<size_t>(n));
        pending.remove(0, n);
        return n;
    }
    qint64 Send(const void*, qint64 size) override { return size; }
};

class Progress : public RunProgressSink {
public:
    long steps = 0;
    void StepProgress() override { ++steps; }
};

QByteArray Reply(uint8_t code, const char* payloadHex)
{
    QByteArray b;
    const uint8_t r1 = 0x5A, r2 = 0xC3;
    b.append(char(code)).append(char(r1)).append(char(r2)).append(char(code ^ r1 ^ r2));
    b.append(QByteArray::fromHex(payloadHex));
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    long replies = 200000;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--replies") && i + 1 < args.size())
            replies = args[++i].toLong();
        else {
            std::fprintf(stderr, "usage: dispatcher_bench [--replies N]\n");
            return 2;
        }
    }

    SessionState state;
    SendQueues queues;
    NullLog log;
    Socket socket;
    TargetLink link(state, queues, log, socket);
    Progress progress;
    RunReport report;
    RunReplies runs(state, report);
    TestReplies testReplies(state, log, report);
    runs.SetProgress(&progress);
    testReplies.SetProgress(&progress);
    link.SetRuns(&runs, &testReplies);
    QTimer tester;
    tester.setInterval(3600 * 1000);
    tester.start(); // a test under way, past its start checks
    state.tmTester = &tester;

    QByteArray io(IoStatus::kReplyLength, '\0');
    io[0] = char(PlcCode::ReadIo);
    io[1] = 0x5A;
    io[2] = char(0xC3);
    io[3] = char(uint8_t(io[0]) ^ 0x5A ^ 0xC3);
    const struct {
        const char* name;
        QByteArray bytes;
    } kinds[] = {
        {"ReadIo (a reading)", io},
        {"SetAo (a confirmation)", Reply(PlcCode::SetAo, "0000008040")},
        {"SetTestMask", Reply(PlcCode::SetTestMask, "01")},
        {"TestDoDi (8 checks logged)", Reply(PlcCode::TestDoDi, "0303030303030303")},
    };
    std::printf("target link, %ld replies of each kind, a test taking them:\n", replies);
    for (const auto& k : kinds) {
        QElapsedTimer t;
        t.start();
        for (long i = 0; i < replies; ++i) {
            state.TestStep = 5; // a waiting step, every time
            socket.pending = k.bytes;
            link.CliRead();
        }
        const double ns = double(t.nsecsElapsed()) / double(replies);
        std::printf("  %-28s %8.1f ns a reply\n", k.name, ns);
    }
    std::printf("(progress steps %ld)\n", progress.steps);
    return 0;
}
