/*
 * Lets a test drive both link dispatchers in memory, one read event at a time, and look at what
 * came of it. Incoming bytes go through FeedTarget or FeedService into a fake socket's pending
 * buffer, and the dispatcher's read handler is then called once. The effects show up in the shared
 * SessionState, in the RecordingLog and in the panel, dialog and progress fakes, which record
 * calls as plain public fields. Outgoing packets take the other way: SendQueues passes them on
 * Tick to the fake sockets, and TakeQueued collects them from there. Reply and the colour helpers
 * build the input bytes and the expected log lines.
 */
#pragma once
// Fakes around the PLC link dispatchers: a scripted socket, a log that records
// colour and time flag, and the windows' ports. The runs' side of the replies
// is the real one: RunReplies and the test's TestReplies.

#include "platform/client_socket.h"
#include "platform/event_log.h"
#include "plclink/packet.h"
#include "plclink/reply_sinks.h"
#include "plclink/send_queues.h"
#include "plclink/service_link.h"
#include "plclink/session_state.h"
#include "plclink/target_link.h"
#include "run/run_replies.h"
#include "run/run_report.h"
#include "tester/test_replies.h"

#include <QByteArray>
#include <QColor>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

// Readable failure messages.
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toStdString() << '"';
}
// Sits in the global namespace beside QString, so that GoogleTest finds it by argument-dependent
// lookup.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace plclink_test {

// The socket of one link. Bytes put into pending are what one read event sees.
class FakeSocket : public platform::SocketPort {
public:
    QByteArray pending;
    bool active = true;
    int closes = 0;
    qint64 maxPerRead = 0; // > 0: Read hands out at most this many bytes per call
    std::vector<QByteArray> sent;

    bool Active() const override { return active; }
    // Leaves pending and sent untouched, so a test can still inspect both after a disconnect.
    void Close() override
    {
        ++closes;
        active = false;
    }
    qint64 BytesPending() const override { return pending.size(); }
    // Takes bytes from the front of pending and returns 0 when it is empty. With 10 bytes pending,
    // max 64 and maxPerRead 4, three calls return 4, 4 and 2, which imitates a reply that arrives
    // in pieces.
    qint64 Read(void* buffer, qint64 max) override
    {
        qint64 n = std::min<qint64>(max, pending.size());
        if (maxPerRead > 0)
            n = std::min(n, maxPerRead);
        std::memcpy(buffer, pending.constData(), static_cast<size_t>(n));
        pending.remove(0, n);
        return n;
    }
    // Accepts the whole buffer at once, whatever the value of active, and stores each call as an
    // entry of its own, so packet boundaries stay visible.
    qint64 Send(const void* data, qint64 size) override
    {
        sent.emplace_back(static_cast<const char*>(data), size);
        return size;
    }
};

struct LogLine {
    QString text;
    QColor color;
    bool withTime = false;
    bool plain = false; // written with AppendPlainLine

    bool operator==(const LogLine& o) const
    {
        // A plain line has no colour or time flag of its own, so for two plain lines the text
        // alone decides. A plain line never equals a coloured one with the same text.
        return text == o.text && plain == o.plain && (plain || (color == o.color && withTime == o.withTime));
    }
};

inline LogLine Black(const QString& t, bool withTime)
{
    return {t, LogColor::Black, withTime, false};
}
inline LogLine Red(const QString& t, bool withTime)
{
    return {t, LogColor::Red, withTime, false};
}
inline LogLine Green(const QString& t, bool withTime)
{
    return {t, LogColor::Green, withTime, false};
}
inline LogLine Plain(const QString& t)
{
    return {t, QColor(), false, true};
}

inline std::ostream& operator<<(std::ostream& os, const LogLine& l)
{
    // Plain lines need their own branch: they hold an invalid QColor, whose name prints as
    // #000000, so a failure message would show them as black.
    if (l.plain)
        return os << "plain \"" << l.text.toStdString() << "\"";
    return os << l.color.name().toStdString() << (l.withTime ? " timed" : " untimed") << " \"" << l.text.toStdString()
              << "\"";
}

class RecordingLog : public EventLog {
public:
    std::vector<LogLine> lines;
    void AppendLogLine(const QString& text, const QColor& color, bool withTime) override
    {
        lines.push_back({text, color, withTime, false});
    }
    void AppendPlainLine(const QString& text) override { lines.push_back({text, QColor(), false, true}); }
};

class FakeProgress : public RunProgressSink {
public:
    int steps = 0;
    void StepProgress() override { ++steps; }
};

// The optionals stay empty until the dispatcher reports a value, so a test can tell "never
// reported" from a reported zero.
class FakeDialog : public InitDialogSink {
public:
    bool showing = false;
    std::optional<QDate> date;
    std::optional<QTime> time;
    std::optional<uint32_t> factoryNumber;
    std::array<uint8_t, 6> mac{};
    int identityWritten = 0;
    std::optional<bool> clockTimerEnabled;

    bool IsShowing() const override { return showing; }
    void ShowPlcDateTime(const QDate& d, const QTime& t) override
    {
        date = d;
        time = t;
    }
    void ShowIdentity(uint32_t number, const std::array<uint8_t, 6>& m) override
    {
        factoryNumber = number;
        mac = m;
    }
    void OnIdentityWritten() override
    {
        ++identityWritten;
        // Records whether the dialog was showing at the moment of the call, so showing has to be
        // set before the reply is fed.
        clockTimerEnabled = showing;
    }
    void CloseDialog() override {}
};

class FakePanel : public ControlPanelSink {
public:
    bool showing = false;
    QStringList log;
    std::optional<IoStatus> io;
    std::optional<QTime> time;
    int tableShown = 0;
    int pollTicksReset = 0;
    int recorderTimerEnabled = 0;
    RecorderState recorder;
    // The panel's range list, in its order.
    QStringList modes{QStringLiteral("-5 . . 5 В"), QStringLiteral("0 . . 5 В"), QStringLiteral("0 . . 20 мА"),
                      QStringLiteral("4 . . 20 мА")};

    bool IsShowing() const override { return showing; }
    void AppendPanelLog(const QString& text) override { log << text; }
    void ShowIoStatus(const IoStatus& status) override { io = status; }
    void ShowPlcTime(const QTime& t) override { time = t; }
    void ShowCalibrationTable() override { ++tableShown; }
    void ResetPollTicks() override { ++pollTicksReset; }
    QString AiModeText(int index) const override
    {
        // Four ranges give the valid indexes 0 to 3. Index 4 or -1 throws instead of returning an
        // empty text, so a bad mode number in a reply comes out of the read handler as an
        // exception.
        if (index < 0 || index >= modes.size())
            throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
        return modes[index];
    }
    RecorderState& Recorder() override { return recorder; }
    void EnableRecorderTimer() override { ++recorderTimerEnabled; }
    void ClosePanel() override {}
};

// A reply with a valid head: code, r1, r2, check byte, then the payload given in hex.
inline QByteArray Reply(uint8_t code, const QByteArray& payloadHex = {}, uint8_t r1 = 0x5A, uint8_t r2 = 0xC3)
{
    QByteArray b;
    // The check byte is the XOR of the three bytes before it, so all four head bytes XOR to zero.
    // For code 0xFA with the default r1 and r2 it is FA ^ 5A ^ C3 = 63.
    b.append(char(code)).append(char(r1)).append(char(r2)).append(char(code ^ r1 ^ r2));
    b.append(QByteArray::fromHex(payloadHex));
    return b;
}

// Gives eight hex digits in the byte order PutF32 writes, ready to be joined into the payload text
// of Reply.
inline QByteArray Float32Hex(float f)
{
    uint8_t b[4];
    PutF32(b, f);
    return QByteArray(reinterpret_cast<const char*>(b), 4).toHex();
}

// Both dispatchers with everything they talk to.
struct LinkHarness {
    // Members are built in the order they are declared. The dispatchers and the reply handlers
    // take references to the state, queues, log, sockets and report, so those must stay above
    // them.
    SessionState state;
    SendQueues queues;
    RecordingLog log;
    FakeSocket targetSocket;
    FakeSocket serviceSocket;
    TargetLink target{state, queues, log, targetSocket};
    ServiceLink service{state, queues, log, serviceSocket};
    RunReport report;
    RunReplies runs{state, report};
    TestReplies testReplies{state, log, report};
    QTimer tester;
    QTimer verifier;
    FakePanel panel;
    FakeDialog dialog;
    FakeProgress progress;

    LinkHarness()
    {
        // The sequences' timers never fire here: a test only asks whether they run.
        tester.setInterval(3600 * 1000);
        verifier.setInterval(3600 * 1000);
        // The state holds bare pointers to timers that the harness owns. They are set up but not
        // started; a test that needs a running sequence starts the timer itself.
        state.tmTester = &tester;
        state.tmPoveritel = &verifier;
        queues.Attach(LinkId::Target, &targetSocket);
        queues.Attach(LinkId::Service, &serviceSocket);
        target.SetControlPanel(&panel);
        target.SetInitDialog(&dialog);
        runs.SetProgress(&progress);
        testReplies.SetProgress(&progress);
        target.SetRuns(&runs, &testReplies);
        service.SetRuns(&runs);
    }

    // Sends one packet so that the link waits for a reply; the link's queue must be empty.
    void CloseGate(LinkId link)
    {
        PlcPacket p;
        BuildCommand(p, 0x20);
        queues.Enqueue(p, link);
        queues.SetReady(link);
        queues.Tick();
        // Drops the packet that closed the gate, so that a later TakeQueued returns just what the
        // test caused.
        Socket(link).sent.clear();
    }
    std::size_t QueueSize(LinkId link) const { return queues.QueueSize(link); }
    FakeSocket& Socket(LinkId link) { return link == LinkId::Target ? targetSocket : serviceSocket; }

    // The packets queued on a link, in order (sent to its fake socket to read them).
    std::vector<QByteArray> TakeQueued(LinkId link)
    {
        std::vector<QByteArray> out;
        while (QueueSize(link) > 0) {
            // Sending a packet closes the gate until its reply comes. No reply comes here, so the
            // gate is reopened by hand before each tick.
            queues.SetReady(link);
            queues.Tick();
        }
        // The swap also empties the socket's record. Packets sent before this call and not yet
        // taken are returned too, ahead of the queued ones.
        out.swap(Socket(link).sent);
        return out;
    }

    void FeedTarget(const QByteArray& bytes)
    {
        // Replaces the pending bytes rather than appending, so anything an earlier feed left
        // unread is lost.
        targetSocket.pending = bytes;
        target.CliRead();
    }
    void FeedService(const QByteArray& bytes)
    {
        serviceSocket.pending = bytes;
        service.CliServiceRead();
    }
};

} // namespace plclink_test
