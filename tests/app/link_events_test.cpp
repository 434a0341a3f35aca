/*
 * Calls the handlers of LinkEvents directly, without a network, and checks what they do to the
 * log, the session state, the socket, the dialogs and the indicators. The fixture hands LinkEvents
 * one shared SessionState and fakes that record calls instead of acting on them. Its signals land
 * in vectors, in the order they are emitted. A test sets up state or a fake's flag, calls a
 * handler and reads the records straight after, so no event loop has to run.
 */
#include "app/link_events.h"
#include "platform/client_socket.h"
#include "platform/event_log.h"
#include "plclink/reply_sinks.h"
#include "plclink/session_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One recorded log entry. A plain line is stored with an invalid colour and no time, so a test
// that expects a colour and a time stamp fails if the handler used AppendPlainLine.
struct Line {
    QString text;
    QColor color;
    bool withTime;
};

class FakeLog : public EventLog {
public:
    std::vector<Line> lines;
    void AppendLogLine(const QString& text, const QColor& color, bool withTime) override
    {
        lines.push_back({text, color, withTime});
    }
    void AppendPlainLine(const QString& text) override { lines.push_back({text, QColor(), false}); }
};

// Close is the call the tests look at, so it is counted; the rest give fixed answers: active,
// nothing to read, and the full n bytes sent.
class FakeSocket : public platform::SocketPort {
public:
    int closes = 0;
    bool Active() const override { return true; }
    void Close() override { ++closes; }
    qint64 BytesPending() const override { return 0; }
    qint64 Read(void*, qint64) override { return 0; }
    qint64 Send(const void*, qint64 n) override { return n; }
};

// showing is set by the test and CloseDialog leaves it as it is, so after a close the dialog still
// counts as shown and a further unwanted close would be noticed.
class FakeDialog : public InitDialogSink {
public:
    bool showing = false;
    int closes = 0;
    bool IsShowing() const override { return showing; }
    void ShowPlcDateTime(const QDate&, const QTime&) override {}
    void ShowIdentity(uint32_t, const std::array<uint8_t, 6>&) override {}
    void OnIdentityWritten() override {}
    void CloseDialog() override { ++closes; }
};

class FakePanel : public ControlPanelSink {
public:
    bool showing = false;
    int closes = 0;
    RecorderState recorder;
    bool IsShowing() const override { return showing; }
    void AppendPanelLog(const QString&) override {}
    void ShowIoStatus(const IoStatus&) override {}
    void ShowPlcTime(const QTime&) override {}
    void ShowCalibrationTable() override {}
    void ResetPollTicks() override {}
    QString AiModeText(int) const override { return {}; }
    RecorderState& Recorder() override { return recorder; }
    void EnableRecorderTimer() override {}
    void ClosePanel() override { ++closes; }
};

class LinkEventsTest : public ::testing::Test {
protected:
    LinkEventsTest() : events(state, log, socket)
    {
        // Connected without a receiver object, the lambdas run directly inside the emit, so the
        // vectors are filled by the time a handler returns.
        QObject::connect(&events, &LinkEvents::TargetIndicator, [this](const QColor& c) { target.push_back(c); });
        QObject::connect(&events, &LinkEvents::ServiceIndicator, [this](const QColor& c) { service.push_back(c); });
        QObject::connect(&events, &LinkEvents::SenderEnabled, [this](bool on) { sender.push_back(on); });
        events.SetDialogs(&dialog, &panel);
    }
    SessionState state;
    FakeLog log;
    FakeSocket socket;
    FakeDialog dialog;
    FakePanel panel;
    std::vector<QColor> target, service;
    std::vector<bool> sender;
    // Declared last: the state and the fakes it is given exist before it is constructed and are
    // destroyed after it. Moving it up would break that.
    LinkEvents events;
};

const QColor kYellow(255, 255, 0), kLime(0, 255, 0), kRed(255, 0, 0);

TEST_F(LinkEventsTest, EachEventHasItsLineColourAndIndicator)
{
    struct Case {
        void (LinkEvents::*event)();
        const char* text;
        QColor lineColor;
        bool isTarget;
        QColor shape;
    };
    // Text and indicator colours can differ: connecting logs in dark yellow (128, 128, 0) but
    // paints full yellow (255, 255, 0). A disconnect uses the same red for both.
    const Case cases[] = {
        {&LinkEvents::CliConnecting, "Запрос подключения к тестируемому/регулируемому ПЛК...", QColor(128, 128, 0),
         true, kYellow},
        {&LinkEvents::CliConnect, "Успешное подключение к тестируемому/регулируемому ПЛК...", QColor(0, 128, 0), true,
         kLime},
        {&LinkEvents::CliDisconnect, "Отключен тестируемый/регулируемый ПЛК...", kRed, true, kRed},
        {&LinkEvents::CliServiceConnecting, "Запрос подключения к сервисному ПЛК...", QColor(128, 128, 0), false,
         kYellow},
        {&LinkEvents::CliServiceConnect, "Успешное подключение к сервисному ПЛК...", QColor(0, 128, 0), false, kLime},
        {&LinkEvents::CliServiceDisconnect, "Отключен сервисный ПЛК...", kRed, false, kRed},
    };
    for (const Case& c : cases) {
        // The fixture lasts for the whole loop, so the records are emptied before each event;
        // otherwise the second one would find two log lines, not one.
        log.lines.clear();
        target.clear();
        service.clear();
        (events.*c.event)();
        ASSERT_EQ(log.lines.size(), 1u) << c.text;
        EXPECT_EQ(log.lines[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(log.lines[0].color, c.lineColor) << c.text;
        EXPECT_TRUE(log.lines[0].withTime) << c.text;
        const auto& painted = c.isTarget ? target : service;
        const auto& untouched = c.isTarget ? service : target;
        ASSERT_EQ(painted.size(), 1u) << c.text;
        EXPECT_EQ(painted[0], c.shape) << c.text;
        EXPECT_TRUE(untouched.empty()) << c.text;
    }
}

TEST_F(LinkEventsTest, ErrorsLogTheCodeAndOnlyTheTargetSocketIsClosed)
{
    events.CliError(10061);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, QStringLiteral("[!] Ошибка связи с тестируемым/регулируемым ПЛК, код: 10061."));
    EXPECT_EQ(log.lines[0].color, kRed);
    EXPECT_TRUE(log.lines[0].withTime);
    EXPECT_EQ(socket.closes, 1);

    events.CliServiceError(10060);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1].text, QStringLiteral("[!] Ошибка связи с сервисным ПЛК, код: 10060."));
    EXPECT_EQ(log.lines[1].color, kRed);
    // Still 1 from the target's error: the service error has not closed this socket.
    EXPECT_EQ(socket.closes, 1);
    EXPECT_TRUE(target.empty() && service.empty()) << "errors do not paint";
}

TEST_F(LinkEventsTest, FlagsAndSender)
{
    // Set by hand before the handler runs, as a flag that was false from the start would pass the
    // check below without being cleared.
    state.TargetLinkChecked = true;
    events.CliConnect();
    EXPECT_TRUE(state.TargetConnected);
    EXPECT_FALSE(state.TargetLinkChecked);
    state.ServiceLinkChecked = true;
    events.CliServiceConnect();
    EXPECT_TRUE(state.ServiceConnected);
    EXPECT_FALSE(state.ServiceLinkChecked);
    state.ServiceLinkChecked = true;
    events.CliServiceDisconnect();
    EXPECT_FALSE(state.ServiceConnected);
    EXPECT_FALSE(state.ServiceLinkChecked);
    state.TargetLinkChecked = true;
    events.CliDisconnect();
    EXPECT_FALSE(state.TargetConnected);
    EXPECT_FALSE(state.TargetLinkChecked);
    // Connects enable the one sender timer; only the target's disconnect stops it.
    EXPECT_EQ(sender, (std::vector<bool>{true, true, false}));
}

TEST_F(LinkEventsTest, TargetDisconnectClosesShownDialogsAndClearsTheIdentity)
{
    // The values given are all non-zero, so a reset shows. LastFactoryNumber gets the same number
    // and has to survive the reset of FactoryNumber.
    state.TargetIdentity = {true, true, {1, 2, 3, 4}, 123456, true};
    state.LastFactoryNumber = 123456;
    events.CliDisconnect();
    EXPECT_EQ(dialog.closes, 0) << "hidden dialogs are left alone";
    EXPECT_EQ(panel.closes, 0);
    EXPECT_FALSE(state.TargetIdentity.Received);
    EXPECT_FALSE(state.TargetIdentity.CodesysRunning);
    EXPECT_EQ(state.TargetIdentity.FirmwareVersion, (std::array<uint8_t, 4>{}));
    EXPECT_EQ(state.TargetIdentity.FactoryNumber, 0u);
    EXPECT_TRUE(state.TargetIdentity.IsCpu2) << "the model flag stays";
    EXPECT_EQ(state.LastFactoryNumber, 123456u);

    dialog.showing = panel.showing = true;
    events.CliDisconnect();
    EXPECT_EQ(dialog.closes, 1);
    EXPECT_EQ(panel.closes, 1);
    events.CliServiceDisconnect();
    EXPECT_EQ(dialog.closes, 1) << "the service link has nothing to do with the dialogs";
}

} // namespace
