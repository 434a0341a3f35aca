/*
 * Drives the PLC initialisation dialog through its real widgets and checks the packets it sends,
 * with no PLC behind it. A click or timer tick makes the dialog queue requests; the fixture's
 * Sent() pumps the target queue into a recording socket and returns what went out, and the tests
 * play the PLC's replies by calling the dialog's Show and On methods themselves. Questions to the
 * operator are answered from a script, and error messages are collected in a list. Since Sent()
 * also empties the record, many tests call it once after opening to discard the opening requests
 * before the step under test.
 */
#include "initplc/form_init_plc.h"

#include "platform/app_events.h"
#include "platform/client_socket.h"
#include "platform/event_log.h"
#include "platform/formats.h"
#include "platform/time_scale.h"
#include "plclink/link_context.h"
#include "plclink/send_queues.h"
#include "plclink/service_link.h"
#include "plclink/session_state.h"
#include "plclink/target_link.h"
#include "support/scripted_prompts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

// Satisfies the links' need for a log and drops what is written to it.
class NullLog : public EventLog {
public:
    void AppendLogLine(const QString&, const QColor&, bool) override {}
    void AppendPlainLine(const QString&) override {}
};

// The wire behind the target send queue: records every packet handed to it.
class WireSocket : public platform::SocketPort {
public:
    // Reporting an open connection and, in Send, the full size lets the queue treat each packet as
    // completely sent.
    bool Active() const override { return true; }
    void Close() override {}
    qint64 BytesPending() const override { return 0; }
    qint64 Read(void*, qint64) override { return 0; }
    qint64 Send(const void* data, qint64 size) override
    {
        // Copies the bytes, because the caller's buffer need not outlive the call.
        sent.push_back(QByteArray(static_cast<const char*>(data), size));
        return size;
    }
    std::vector<QByteArray> sent;
};

// Fixture with a real session state, queues and links around the dialog, where only the target's
// wire, the log and the prompts are replaced. It starts as if a checked target with known firmware
// were connected; tests that need another state change it before opening.
class InitPlcDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // From here on, packets queued for the target end in wire.sent and not in a network
        // connection.
        queues.Attach(LinkId::Target, &wire);
        platform::Prompts::Install(&prompts);
        // Errors that reach the application handler land in reports, so an empty list means the
        // operator was told nothing.
        platform::AppEvents::SetHandler([this](const QString& m) { reports << m; });
        state.TargetLinkChecked = true;
        state.TargetIdentity.Received = true;
        state.TargetIdentity.FirmwareVersion = {1, 3, 0, 12};
        // Created last, once the prompts, the handler and the session state are in place.
        dialog = std::make_unique<TformInitPLC>(ctx);
    }
    // The dialog goes first, while the prompts and the handler it may use are still installed. The
    // handler captures this fixture, so it must not outlive it; the time factor is process-wide
    // and would otherwise carry over into the next test.
    void TearDown() override
    {
        dialog.reset();
        platform::Prompts::Install(nullptr);
        platform::AppEvents::SetHandler(nullptr);
        platform::TimeScale::SetFactor(1);
    }

    // Everything queued so far goes out, each as if its reply had come.
    std::vector<QByteArray> Sent()
    {
        // SetReady stands for the reply that frees the queue for its next packet. The dialog
        // itself hears nothing of it, so effects of a reply have to be triggered by the test.
        while (queues.QueueSize(LinkId::Target) > 0) {
            queues.SetReady(LinkId::Target);
            queues.Tick();
        }
        // The swap leaves wire.sent empty, so each call returns only the packets since the
        // previous one.
        std::vector<QByteArray> out;
        out.swap(wire.sent);
        for (const QByteArray& p : out) {
            EXPECT_GE(p.size(), 4);
            // A packet opens with four bytes, the code first and the XOR of the first three last;
            // the payload follows. The casts are needed because char may be signed and XOR works
            // on int.
            EXPECT_EQ(uint8_t(p[3]), uint8_t(p[0] ^ p[1] ^ p[2])) << "check byte of " << p.toHex().toStdString();
        }
        return out;
    }
    // The payloads of the packets with this code, in order.
    static std::vector<QByteArray> With(const std::vector<QByteArray>& sent, uint8_t code)
    {
        // An empty payload still counts as an entry, so size() on the result is the number of
        // packets with that code.
        std::vector<QByteArray> out;
        for (const QByteArray& p : sent)
            if (uint8_t(p[0]) == code)
                out.push_back(p.mid(4));
        return out;
    }

    void Open()
    {
        // A failed ASSERT leaves only this helper, not the calling test.
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    void OpenActive()
    {
        Open();
        // For tests that depend on keyboard focus: Qt gives a widget focus events only while its
        // window is active.
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }

    // Searches the whole tree below the dialog, actions and timers included, by object name. A
    // missing name is reported but does not stop the test, and the null pointer is returned.
    template <class T> T* Get(const char* name)
    {
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Counts from 1 like the object names. The temporary byte array lives until the full
    // expression ends, so the name is valid during Get.
    QLineEdit* Mac(int n) { return Get<QLineEdit>(QStringLiteral("edMAC%1").arg(n).toLatin1().constData()); }
    QLineEdit* Factory() { return Get<QLineEdit>("edFactoryNumber"); }
    // Its active state is how the tests tell whether the dialog goes on asking the PLC for the
    // time.
    QTimer* Clock() { return Get<QTimer>("tmPLCDateReciver"); }
    QCheckBox* Reset() { return Get<QCheckBox>("cbCalibrationReset"); }
    void Click(const char* button) { QTest::mouseClick(Get<QPushButton>(button), Qt::LeftButton); }

    // Sets the text directly and not by keystrokes, so texts that typing would refuse can be put
    // in as well. The array counts from 0, the fields from 1.
    void SetFields(const QString& factory, const std::array<QString, 6>& mac)
    {
        Factory()->setText(factory);
        for (int i = 0; i < 6; ++i)
            Mac(i + 1)->setText(mac[i]);
    }
    std::array<QString, 6> MacTexts()
    {
        std::array<QString, 6> out;
        for (int i = 0; i < 6; ++i)
            out[i] = Mac(i + 1)->text();
        return out;
    }

    // Opens the MAC entry menu on edMAC1 as a right click does.
    QMenu* OpenMacMenu()
    {
        QLineEdit* ed = Mac(1);
        // The event needs both the position inside the field and the same point on the screen.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), ed->mapToGlobal(QPoint(5, 5)));
        // sendEvent delivers synchronously, so on return the menu is open and its actions have
        // been enabled or disabled for the clipboard of that moment. The caller hides the menu.
        QApplication::sendEvent(ed, &event);
        auto* menu = Get<QMenu>("pmHexInput");
        EXPECT_TRUE(menu->isVisible());
        return menu;
    }

    // Declaration order matters: the links and the context are built from references to the
    // members above them, and the dialog, declared last, is destroyed before what it refers to.
    SessionState state;
    SendQueues queues;
    NullLog log;
    platform::ClientSocket cli;
    platform::ClientSocket cliService;
    WireSocket wire;
    TargetLink targetLink{state, queues, log, cli};
    ServiceLink serviceLink{state, queues, log, cliService};
    LinkContext ctx{state, queues, log, cli, cliService, targetLink, serviceLink};
    platform::ScriptedPrompts prompts;
    QStringList reports;
    std::unique_ptr<TformInitPLC> dialog;
};

// The decimal form of 00:1A:AB:FF:12:34, for example 1A = 26 and AB = 171; the fields show decimal
// while the clipboard holds hex.
const std::array<QString, 6> kMac{"0", "26", "171", "255", "18", "52"};

TEST_F(InitPlcDialog, LooksAsTheOperatorKnowsIt)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Базовая инициализация ПЛК"));
    EXPECT_EQ(dialog->size(), QSize(297, 382)); // the design's 297 x 360 and the status line
    // Equal minimum and maximum make the window impossible to resize.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());

    const struct {
        const char* name;
        QString text;
    } texts[] = {
        {"GroupBox1", " Базовые параметры "},
        {"GroupBox2", " Дата и время "},
        {"GroupBox3", " Версия прошивки ПЛК "},
        {"lbDateTimeView", "00.00.0000 00:00:00"},
        {"btnTimeSync", "Синхронизировать время с ПК"},
        {"cbCalibrationReset", "Сброс регулировочных таблиц"},
        {"lbPLCFirmwareInfo", "- - - -"},
        {"Button1", "[!] Инициализировать"},
        {"Button2", "Закрыть (Esc)"},
        {"edFactoryNumber", "0000"},
        {"edMAC1", "000"},
        {"edMAC6", "000"},
        {"HEX1", "Вставить HEX..."},
        {"N2", "Очистить"},
    };
    for (const auto& t : texts) {
        QObject* o = dialog->findChild<QObject*>(QString::fromLatin1(t.name));
        ASSERT_NE(o, nullptr) << t.name;
        // A group box keeps its caption in "title"; labels, buttons, edits and menu actions have
        // "text". Reading by property lets one table cover them.
        const char* prop = qobject_cast<QGroupBox*>(o) ? "title" : "text";
        EXPECT_EQ(o->property(prop).toString(), t.text) << t.name;
    }
    EXPECT_EQ(Get<QLabel>("lbDateTimeView")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(Get<QLabel>("lbPLCFirmwareInfo")->palette().color(QPalette::WindowText), QColor(255, 0, 255));
    EXPECT_TRUE(Get<QLabel>("lbPLCFirmwareInfo")->font().bold());
    // The timer must not run before the dialog is shown; its interval is the full second because
    // the time factor is 1 here.
    EXPECT_FALSE(Clock()->isActive());
    EXPECT_EQ(Clock()->interval(), 1000);
    // No button may fire on Enter in a field.
    for (const char* b : {"Button1", "Button2", "btnTimeSync"})
        EXPECT_FALSE(Get<QPushButton>(b)->autoDefault()) << b;
    EXPECT_TRUE(Sent().empty()); // nothing before the dialog is shown
}

// Where the drawing puts the named controls, and the order Tab visits them.
TEST_F(InitPlcDialog, ControlsStandWhereTheyAreDrawnAndTabGoesTopToBottom)
{
    const struct {
        const char* name;
        const char* parent;
        QRect at;
    } rows[] = {
        {"GroupBox2", "formInitPLC", {8, 6, 281, 96}},      {"lbDateTimeView", "GroupBox2", {8, 22, 265, 30}},
        {"btnTimeSync", "GroupBox2", {8, 58, 265, 28}},     {"GroupBox1", "formInitPLC", {8, 108, 281, 150}},
        {"edMAC1", "GroupBox1", {8, 38, 40, 22}},           {"edMAC6", "GroupBox1", {233, 38, 40, 22}},
        {"edFactoryNumber", "GroupBox1", {8, 94, 265, 22}}, {"cbCalibrationReset", "GroupBox1", {8, 122, 265, 20}},
        {"GroupBox3", "formInitPLC", {8, 264, 281, 50}},    {"lbPLCFirmwareInfo", "GroupBox3", {8, 22, 265, 20}},
        {"Button1", "formInitPLC", {8, 322, 154, 30}},      {"Button2", "formInitPLC", {166, 322, 123, 30}},
        {"lbStatus", "formInitPLC", {8, 356, 281, 20}},
    };
    for (const auto& row : rows) {
        const QWidget* w = Get<QWidget>(row.name);
        // Get only records a missing widget, so the loop stops here before using a null pointer.
        ASSERT_NE(w, nullptr);
        // On a screen too small for the dialog its drawing scrolls inside it.
        const QString parent = w->parentWidget()->objectName();
        EXPECT_TRUE(parent == QLatin1String(row.parent) ||
                    (parent == QLatin1String("screenFitContent") && !strcmp(row.parent, "formInitPLC")))
            << row.name << " in " << parent.toStdString();
        // Positions are relative to the parent widget, which is why the parent is checked too.
        EXPECT_EQ(w->geometry(), row.at) << row.name;
    }
    // Top to bottom by group: the time button, the six MAC fields, the factory number, the reset
    // box, then the bottom buttons.
    const QStringList order = {
        "btnTimeSync",        "edMAC1",  "edMAC2", "edMAC3", "edMAC4", "edMAC5", "edMAC6", "edFactoryNumber",
        "cbCalibrationReset", "Button1", "Button2"};
    QStringList visited;
    QWidget* w = dialog.get();
    // The focus chain is a ring that also holds widgets Tab does not stop at. The walk starts at
    // the dialog, ends on reaching it again, and keeps only the names in the list.
    while ((w = w->nextInFocusChain()) != dialog.get())
        if (order.contains(w->objectName()))
            visited << w->objectName();
    EXPECT_EQ(visited, order);
}

TEST_F(InitPlcDialog, OpeningAsksForTheIdentityAndStartsTheClock)
{
    // Opening has to clear the tick, so that a reset chosen in an earlier session is not repeated
    // by accident.
    Reset()->setChecked(true); // left ticked from the last time
    Open();
    const auto sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(uint8_t(sent[0][0]), 0x20);
    // Four bytes are the bare header: the identity request carries no payload.
    EXPECT_EQ(sent[0].size(), 4);
    EXPECT_EQ(With(sent, 0x20).size(), 1u);
    EXPECT_TRUE(Clock()->isActive());
    EXPECT_FALSE(Reset()->isChecked());
    EXPECT_TRUE(Reset()->isEnabled());
    // Comes from the firmware version that SetUp put into the session state.
    EXPECT_EQ(Get<QLabel>("lbPLCFirmwareInfo")->text(), QStringLiteral("1.3.0.12"));
}

TEST_F(InitPlcDialog, OpeningWithoutALinkCheckLeavesTheClockOff)
{
    // The identity is still requested without a link check; only the periodic time request depends
    // on it.
    state.TargetLinkChecked = false;
    Open();
    EXPECT_EQ(With(Sent(), 0x20).size(), 1u);
    EXPECT_FALSE(Clock()->isActive());
}

TEST_F(InitPlcDialog, ClockRefreshKeepsOneRequestOutstanding)
{
    // Turns the timer's 1000 ms into 10 ms. It must be set before the dialog opens and starts the
    // timer.
    platform::TimeScale::SetFactor(0.01); // 10 ms ticks
    Open();                               // the first tick may already come while the window is exposed
    auto sent = Sent();
    // A tick sends one request and stops the timer until the reply arrives, so an inactive timer
    // shows that the request was made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Clock()->isActive(); }, 2000));
    // Adds to the first batch, because the request may fall into either one; the count below
    // covers both.
    for (const QByteArray& p : Sent())
        sent.push_back(p);
    ASSERT_EQ(With(sent, 0x10).size(), 1u);
    EXPECT_EQ(sent.back().size(), 4);
    EXPECT_EQ(uint8_t(sent.back()[0]), 0x10);
    // No reply: nothing more goes out.
    QTest::qWait(50);
    EXPECT_TRUE(Sent().empty());

    // Plays the PLC's reply, which updates the display and starts the timer for the next request.
    dialog->ShowPlcDateTime(QDate(2026, 3, 5), QTime(14, 7, 9));
    const QString shown = Get<QLabel>("lbDateTimeView")->text();
    // The exact text is fixed only for the Russian locale; elsewhere the expected text is put
    // together by the platform's own format functions.
    if (QLocale::system().name() == QLatin1String("ru_RU"))
        EXPECT_EQ(shown, QStringLiteral("05.03.2026, 14:07:09"));
    else
        EXPECT_EQ(shown, platform::ShortDate(QDate(2026, 3, 5)) + ", " + platform::TimeText(QTime(14, 7, 9)));
    EXPECT_TRUE(Clock()->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Clock()->isActive(); }, 2000));
    EXPECT_EQ(With(Sent(), 0x10).size(), 1u);

    // Link check lost: the timer ticks on without sending.
    state.TargetLinkChecked = false;
    // The reply starts the timer again, and the 60 ms wait gives about six ticks, none of which
    // may send or stop it.
    dialog->ShowPlcDateTime(QDate(2026, 3, 5), QTime(14, 7, 10));
    QTest::qWait(60);
    EXPECT_TRUE(Clock()->isActive());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(InitPlcDialog, IdentityRepliesFillTheFields)
{
    Open();
    dialog->ShowIdentity(1234, {0, 26, 171, 255, 18, 52});
    EXPECT_EQ(Factory()->text(), QStringLiteral("1234"));
    EXPECT_EQ(MacTexts(), kMac);
    // More digits than the field takes are shown whole, and all 32 bits come
    // back when the field is sent again.
    dialog->ShowIdentity(123456, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Factory()->text(), QStringLiteral("123456"));
    // The largest 32-bit value; read as signed it would show as -1.
    dialog->ShowIdentity(0xFFFFFFFFu, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(Factory()->text(), QStringLiteral("4294967295"));
    // Drops the requests made so far, so the next call holds only what the click sends.
    Sent();
    Click("Button1");
    const auto written = With(Sent(), 0x21);
    ASSERT_EQ(written.size(), 1u);
    // Four bytes of factory number with the lowest first, six MAC bytes in field order, and a last
    // byte that is 00 without a table reset.
    EXPECT_EQ(written[0].toHex(), "ffffffff01020304050600");
}

TEST_F(InitPlcDialog, ALongFactoryNumberIsShownUnsignedAndEditedDigitByDigit)
{
    Open();
    // Above 2147483647, so a signed conversion anywhere on the way would show up as a negative
    // number or an error.
    dialog->ShowIdentity(3000000000u, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(Factory()->text(), QStringLiteral("3000000000"));
    Factory()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(Factory(), Qt::Key_End);
    // Removing one digit leaves nine, which makes room for exactly one more up to the ten the PLC
    // reported.
    QTest::keyClick(Factory(), Qt::Key_Backspace);
    EXPECT_EQ(Factory()->text(), QStringLiteral("300000000"));
    QTest::keyClicks(Factory(), QStringLiteral("7"));
    EXPECT_EQ(Factory()->text(), QStringLiteral("3000000007"));
    QTest::keyClicks(Factory(), QStringLiteral("1")); // not longer than what the PLC reported
    EXPECT_EQ(Factory()->text(), QStringLiteral("3000000007"));
    Sent();
    Click("Button1");
    const auto written = With(Sent(), 0x21);
    ASSERT_EQ(written.size(), 1u);
    // 3000000007 is B2D05E07 in hex and goes out lowest byte first, as 07 5e d0 b2.
    EXPECT_EQ(written[0].toHex(), "075ed0b201020304050600");
    EXPECT_TRUE(reports.isEmpty()) << reports.join(u'|').toStdString();
}

TEST_F(InitPlcDialog, InitialisingSendsWriteThenReadIdentityAndPausesTheClock)
{
    Open();
    Sent();
    SetFields("1234", kMac);
    Click("Button1");
    const auto sent = Sent();
    // A clock request may slip in before the click on a slow machine; the two
    // identity requests must come in this order.
    std::vector<QByteArray> identity;
    for (const QByteArray& p : sent)
        if (uint8_t(p[0]) != 0x10)
            identity.push_back(p);
    // The write must come before the read, so that the read returns the values just written.
    ASSERT_EQ(identity.size(), 2u);
    EXPECT_EQ(uint8_t(identity[0][0]), 0x21);
    EXPECT_EQ(identity[0].size(), 15);
    // 1234 is 04D2 in hex, hence d2 04 00 00, then the MAC bytes 00 1a ab ff 12 34 and 00 for no
    // reset. With the header these 11 bytes make the 15 checked above.
    EXPECT_EQ(identity[0].mid(4).toHex(), "d2040000001aabff123400");
    EXPECT_EQ(uint8_t(identity[1][0]), 0x20);
    EXPECT_EQ(identity[1].size(), 4);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_FALSE(Clock()->isActive());

    // The clock stays paused until the reply to the write is reported, which the test does here by
    // hand.
    dialog->OnIdentityWritten();
    EXPECT_TRUE(Clock()->isActive());
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(InitPlcDialog, TickedResetAsksFirst)
{
    Open();
    Sent();
    SetFields("1234", kMac);
    // Clicks near the left edge, where the box is; the middle of this wide widget may lie beyond
    // its text.
    QTest::mouseClick(Reset(), Qt::LeftButton, {}, QPoint(5, Reset()->height() / 2));
    ASSERT_TRUE(Reset()->isChecked());

    // A refusal must leave things as they were: nothing is written, nothing is read back and the
    // clock keeps running.
    prompts.answers = {false};
    Click("Button1");
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].kind, platform::ScriptedPrompts::Kind::Question);
    EXPECT_EQ(prompts.asked[0].text, QStringLiteral("Включен сброс регулировочных таблиц! - ПРОДОЛЖИТЬ!?"));
    auto sent = Sent();
    EXPECT_TRUE(With(sent, 0x21).empty());
    EXPECT_TRUE(With(sent, 0x20).empty());
    EXPECT_TRUE(Clock()->isActive()); // the clock display goes on

    prompts.answers = {true};
    Click("Button1");
    sent = Sent();
    ASSERT_EQ(With(sent, 0x21).size(), 1u);
    // The same payload as without a reset except for its last byte, a5 in place of 00.
    EXPECT_EQ(With(sent, 0x21)[0].toHex(), "d2040000001aabff1234a5");
    EXPECT_EQ(With(sent, 0x20).size(), 1u);
    EXPECT_EQ(prompts.asked.size(), 2u);
}

TEST_F(InitPlcDialog, Cpu2NeverResetsTheTables)
{
    // Set before opening, because opening decides whether the reset box is enabled.
    state.TargetIdentity.IsCpu2 = true;
    Open();
    Sent();
    EXPECT_FALSE(Reset()->isEnabled());
    QTest::mouseClick(Reset(), Qt::LeftButton, {}, QPoint(5, Reset()->height() / 2));
    EXPECT_FALSE(Reset()->isChecked());
    SetFields("1234", kMac);
    Click("Button1");
    const auto written = With(Sent(), 0x21);
    ASSERT_EQ(written.size(), 1u);
    // A zero last byte means no reset, and since none was requested no question is asked either.
    EXPECT_EQ(uint8_t(written[0].back()), 0x00);
    EXPECT_TRUE(prompts.asked.empty());

    // The next target is a ТРОМ-100 again.
    dialog->close();
    // The same dialog object is reused, so opening has to enable the box again and not just
    // disable it when needed.
    state.TargetIdentity.IsCpu2 = false;
    Open();
    EXPECT_TRUE(Reset()->isEnabled());
}

TEST_F(InitPlcDialog, FieldsThatDoNotConvertReachTheHandlerAndSendNothing)
{
    // Covers empty text, a number beyond 32 bits, letters and a blank between digits, in the
    // factory number as well as in first, middle and last MAC fields.
    const struct {
        const char* field;
        QString text;
    } cases[] = {
        {"edFactoryNumber", ""},
        {"edFactoryNumber", "99999999999"},
        {"edFactoryNumber", "12a"},
        {"edMAC1", ""},
        {"edMAC6", "x"},
        {"edMAC3", "1 2"},
    };
    Open();
    Sent();
    for (const auto& c : cases) {
        // Restores good values first, so exactly one field is bad and exactly one message is
        // expected.
        SetFields("1234", kMac);
        Get<QLineEdit>(c.field)->setText(c.text);
        reports.clear();
        Click("Button1");
        EXPECT_EQ(reports.size(), 1) << c.field << " '" << c.text.toStdString() << "'";
        if (!reports.isEmpty()) {
            EXPECT_TRUE(reports[0].contains(QStringLiteral("не является правильным целым числом")))
                << reports[0].toStdString();
        }
        const auto sent = Sent();
        EXPECT_TRUE(With(sent, 0x21).empty()) << c.field;
        EXPECT_TRUE(With(sent, 0x20).empty()) << c.field;
        // The fields have to be converted before the clock is paused; in the other order a bad
        // field would leave the display stopped, with no reply coming to restart it.
        EXPECT_TRUE(Clock()->isActive()) << "the clock must not pause for " << c.field;
    }
}

TEST_F(InitPlcDialog, ClockSynchronisationSendsThePcTime)
{
    // A fixed clock makes the payload predictable.
    dialog->SetClockSource([] { return QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)); });
    Open();
    Sent();
    Click("btnTimeSync");
    auto set = With(Sent(), 0x11);
    ASSERT_EQ(set.size(), 1u);
    // One binary byte each for day, month, year within the century, hour, minute and second: 2026
    // gives 1a (26) and 14 hours give 0e.
    EXPECT_EQ(set[0].toHex(), "05031a0e0709");

    // Without a checked link the button must not send a time.
    state.TargetLinkChecked = false;
    Click("btnTimeSync");
    EXPECT_TRUE(With(Sent(), 0x11).empty());
}

TEST_F(InitPlcDialog, EditsTakeDigitsUpToTheirLengthAndLightUpWhileFocused)
{
    OpenActive();
    QLineEdit* f = Factory();
    // Remembered so that the test can check that the field gets its own colour back, whatever the
    // style uses.
    const QColor normal = f->palette().color(QPalette::Base);
    ASSERT_NE(normal, QColor(0, 255, 255));

    f->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(f->palette().color(QPalette::Base), QColor(0, 255, 255));
    f->selectAll();
    // The letter is refused and the fifth digit exceeds the four-digit length, so 12a345 ends as
    // 1234.
    QTest::keyClicks(f, "12a345");
    EXPECT_EQ(f->text(), QStringLiteral("1234"));

    QLineEdit* m = Mac(2);
    m->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(f->palette().color(QPalette::Base), normal);
    EXPECT_EQ(m->palette().color(QPalette::Base), QColor(0, 255, 255));
    m->selectAll();
    // The dash is refused, and of 9876 the three-digit field keeps 987.
    QTest::keyClicks(m, "9-876");
    EXPECT_EQ(m->text(), QStringLiteral("987"));

    // Emptied and left: "0".
    f->setFocus(Qt::TabFocusReason);
    f->selectAll();
    QTest::keyClick(f, Qt::Key_Backspace);
    EXPECT_EQ(f->text(), QString());
    // Moving the focus away is what writes the "0"; while the field was being edited it could stay
    // empty.
    m->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(f->text(), QStringLiteral("0"));
    m->selectAll();
    QTest::keyClick(m, Qt::Key_Delete);
    Mac(3)->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(m->text(), QStringLiteral("0"));

    // Opening the MAC menu is not leaving the field.
    QLineEdit* m1 = Mac(1);
    m1->setFocus(Qt::TabFocusReason);
    // Left empty on purpose: a "0" here would show that the menu's opening had been taken for
    // leaving the field.
    m1->clear();
    QMenu* menu = OpenMacMenu();
    EXPECT_EQ(m1->text(), QString());
    menu->hide();
}

TEST_F(InitPlcDialog, MacMenuPastesFromTheClipboard)
{
    // Six or more hex values split at colons or blanks are accepted, quotes are ignored and dashes
    // are not separators. The quoted case holds seven values, 0A to 10; the first six fill the
    // fields and the last is dropped. Values are not limited to a byte: 1FF is shown as 511.
    const struct {
        QString clipboard;
        bool enabled;
        std::array<QString, 6> fields; // after the paste (or untouched)
    } cases[] = {
        {"00:1A:AB:FF:12:34", true, kMac},
        {"00-1A-AB-FF-12-34", false, {"7", "7", "7", "7", "7", "7"}},
        {"00:1A:AB:FF:12", false, {"7", "7", "7", "7", "7", "7"}},
        {"1FF:0:0:0:0:0", true, {"511", "0", "0", "0", "0", "0"}},
        {" \"0A\" : 0B 0C:0D:0E:0F:10\n", true, {"10", "11", "12", "13", "14", "15"}},
        {"", false, {"7", "7", "7", "7", "7", "7"}},
        {QString(3 * 1024 * 1024, u'1'), false, {"7", "7", "7", "7", "7", "7"}},
    };
    Open();
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const auto& c : cases) {
        // Sevens occur in none of the pasted results, so a refused paste that still wrote
        // something would be noticed.
        SetFields("1234", {"7", "7", "7", "7", "7", "7"});
        // Has to come before the menu opens, since the paste action is enabled or disabled at that
        // moment.
        clipboard->setText(c.clipboard);
        QMenu* menu = OpenMacMenu();
        auto* hex = Get<QAction>("HEX1");
        EXPECT_EQ(hex->isEnabled(), c.enabled) << c.clipboard.left(40).toStdString();
        if (hex->isEnabled())
            hex->trigger();
        menu->hide();
        EXPECT_EQ(MacTexts(), c.fields) << c.clipboard.left(40).toStdString();
    }
    EXPECT_TRUE(reports.isEmpty());

    // 511 goes out as its low byte.
    clipboard->setText("1FF:0:0:0:0:0");
    OpenMacMenu()->hide();
    Get<QAction>("HEX1")->trigger();
    Sent();
    Click("Button1");
    const auto written = With(Sent(), 0x21);
    ASSERT_EQ(written.size(), 1u);
    // Skips the four factory number bytes and takes the six MAC bytes.
    EXPECT_EQ(written[0].mid(4, 6).toHex(), "ff0000000000");
}

TEST_F(InitPlcDialog, MacMenuCopesWithClipboardsWithoutText)
{
    Open();
    QClipboard* clipboard = QGuiApplication::clipboard();
    QByteArray binary;
    // 37 is odd, so i * 37 runs through all 256 byte values, NUL included, sixteen times over.
    for (int i = 0; i < 4096; ++i)
        binary += char(i * 37);
    auto* data = new QMimeData;
    data->setData(QStringLiteral("application/octet-stream"), binary);
    // The clipboard takes ownership of the object, so it is not deleted here.
    clipboard->setMimeData(data);
    OpenMacMenu()->hide();
    EXPECT_FALSE(Get<QAction>("HEX1")->isEnabled());

    // The same bytes offered as text, which gets them past a check for the mere presence of text.
    clipboard->setText(QString::fromLatin1(binary));
    OpenMacMenu()->hide();
    EXPECT_FALSE(Get<QAction>("HEX1")->isEnabled());

    clipboard->clear();
    OpenMacMenu()->hide();
    EXPECT_FALSE(Get<QAction>("HEX1")->isEnabled());

    // The clipboard changed after the menu opened: nothing pasted, and the
    // operator is told through the error handler.
    clipboard->setText("00:1A:AB:FF:12:34");
    OpenMacMenu()->hide();
    // The action stays enabled from the earlier opening, so it must read and check the clipboard
    // again when triggered.
    clipboard->setText("garbage");
    SetFields("1234", {"7", "7", "7", "7", "7", "7"});
    // A direct trigger() has no event loop around it to pass the error on; Guard does that, and
    // the message arrives in reports.
    platform::AppEvents::Guard([&] { Get<QAction>("HEX1")->trigger(); }); // as the event loop delivers it
    EXPECT_EQ(MacTexts(), (std::array<QString, 6>{"7", "7", "7", "7", "7", "7"}));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(QStringLiteral("garbage")));
}

TEST_F(InitPlcDialog, ClearWritesZeroIntoAllMacFields)
{
    Open();
    SetFields("1234", kMac);
    OpenMacMenu()->hide();
    auto* clear = Get<QAction>("N2");
    ASSERT_TRUE(clear->isEnabled());
    clear->trigger();
    EXPECT_EQ(MacTexts(), (std::array<QString, 6>{"0", "0", "0", "0", "0", "0"}));
    // Only the address is cleared; the factory number keeps its value.
    EXPECT_EQ(Factory()->text(), QStringLiteral("1234"));
}

TEST_F(InitPlcDialog, RestrictedModeOnlyShowsAndSetsTheClock)
{
    // Applied before the dialog is shown, so opening must not bring the hidden controls back.
    dialog->ApplyRestrictedMode();
    dialog->SetClockSource([] { return QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)); });
    OpenActive();
    Sent();
    EXPECT_FALSE(Get<QPushButton>("Button1")->isVisible());
    EXPECT_FALSE(Reset()->isVisible());
    EXPECT_TRUE(Factory()->isReadOnly());
    for (int n = 1; n <= 6; ++n)
        EXPECT_TRUE(Mac(n)->isReadOnly()) << n;

    Factory()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(Factory(), "99");
    EXPECT_EQ(Factory()->text(), QStringLiteral("0000"));

    // Even a click that reaches the hidden button does nothing.
    Get<QPushButton>("Button1")->click();
    EXPECT_TRUE(With(Sent(), 0x21).empty());

    QGuiApplication::clipboard()->setText("00:1A:AB:FF:12:34");
    // The clipboard holds a valid address, so only the restricted mode can be the reason for the
    // disabled paste.
    OpenMacMenu()->hide();
    EXPECT_FALSE(Get<QAction>("HEX1")->isEnabled());
    EXPECT_FALSE(Get<QAction>("N2")->isEnabled());

    // Read-only limits the operator, not the program: identity replies still fill the fields.
    dialog->ShowIdentity(77, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(Factory()->text(), QStringLiteral("77"));

    Click("btnTimeSync");
    EXPECT_EQ(With(Sent(), 0x11).size(), 1u);
}

TEST_F(InitPlcDialog, LateRepliesDoNotStartTheClockOfAClosedDialog)
{
    Open();
    dialog->close();
    // While the dialog is open, both of these replies start the timer. After closing they must
    // not, or the timer would go on asking a target the dialog has left.
    dialog->ShowPlcDateTime(QDate(2026, 3, 5), QTime(14, 7, 9));
    EXPECT_FALSE(Clock()->isActive());
    dialog->OnIdentityWritten();
    EXPECT_FALSE(Clock()->isActive());
}

// Closing in each of its ways stops the clock and drops the target link.
TEST_F(InitPlcDialog, ClosingDisconnectsTheTarget)
{
    // Any free port: the same case runs once per locale, maybe at the same time.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.60")), 0)) << server.errorString().toStdString();
    cli.SetHost(QStringLiteral("127.0.0.60"));
    cli.SetPort(server.serverPort());

    // Escape pressed inside a field, the close button, closing the window and the dialog's own
    // method; each has to have the same effect.
    const std::function<void()> ways[] = {
        [&] { QTest::keyClick(Mac(3), Qt::Key_Escape); },
        [&] { Click("Button2"); },
        [&] { dialog->close(); },
        [&] { dialog->CloseDialog(); },
    };
    for (const auto& closeIt : ways) {
        // Each round needs a fresh connection, because the previous way of closing has dropped it.
        cli.SetActive(true);
        ASSERT_TRUE(server.waitForNewConnection(3000));
        // The server's end of the connection, kept to observe the disconnect from the other side.
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        OpenActive();
        Mac(3)->setFocus(Qt::TabFocusReason);
        // Makes the later check meaningful: the clock is known to run just before the dialog
        // closes.
        ASSERT_TRUE(Clock()->isActive());

        closeIt();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(Clock()->isActive());
        EXPECT_FALSE(cli.Active());
        // The peer hears of the disconnect only through the event loop, so this waits where the
        // local checks above do not.
        EXPECT_TRUE(QTest::qWaitFor([&] { return peer->state() == QAbstractSocket::UnconnectedState; }, 3000));
        // Empties the queue of this round's requests before the dialog opens again.
        Sent();
    }
}

} // namespace
