/*
 * Feeds raw reply bytes to the service link through LinkHarness and checks the resulting log
 * lines, step counters, gate and socket closes. A greeting (0xFA) stores the version and queues a
 * link check (0x00); the answer 53 confirms the link and logs the version, while another one-byte
 * answer closes it. The tests also watch the target link's flags, gate and counters, which service
 * traffic must leave alone.
 */
#include "link_fakes.h"

#include <gtest/gtest.h>

using namespace plclink_test;

namespace {

// These texts are compared whole with the logged lines, so a change of wording in the program has
// to be made here as well.
const QString kWrongSize = QStringLiteral("[!] Ошибка (Сервисный ПЛК: неправильный размер пакета для данной команды).");
const QString kBadCheck = QStringLiteral("[!] Ошибка (Сервисный ПЛК: ошибка CRC команды).");
const QString kUnknown = QStringLiteral("[!] Ошибка (Сервисный ПЛК: поступила неизвестная команда).");
const QString kBadData = QStringLiteral("[!] Ошибка (Сервисный ПЛК: некорректные данные в буфере).");
const QString kConfirmed = QStringLiteral("Адекватность обмена c сервисным ПЛК подтверждена");

} // namespace

TEST(ServiceLink, RepliesAndErrors)
{
    // A field left out of a case keeps its default: no timer running, nothing logged, no step
    // taken, and the gate opens.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool tester = false;
        bool verifier = false;
        std::vector<LogLine> log = {};
        int testSteps = 0;
        int verificationSteps = 0;
        // A reply with a full head and a valid check byte opens the gate even when its code or
        // size is then rejected. Short and BadCheck fail before that point and leave it shut.
        bool gateOpens = true;
    };
    // Short has two bytes, less than the four-byte head. In BadCheck 66 ^ 01 ^ 02 is 65, not the
    // 03 sent. SetTestMaskGrouped delivers two replies in one read and still advances one step.
    // The link check answer is five bytes long, so four and six are both refused.
    const std::vector<Case> cases = {
        {.name = "SetTestMaskIdle", .bytes = Reply(0x66, "63")},
        {.name = "SetTestMaskTest", .bytes = Reply(0x66, "63"), .tester = true, .testSteps = 1},
        {.name = "SetTestMaskVerification", .bytes = Reply(0x66), .verifier = true, .verificationSteps = 1},
        {.name = "SetTestMaskGrouped", .bytes = Reply(0x66, "07") + Reply(0x66, "07"), .tester = true, .testSteps = 1},
        {.name = "Short",
         .bytes = QByteArray::fromHex("6600"),
         .tester = true,
         .log = {Red(kWrongSize, true)},
         .gateOpens = false},
        {.name = "Empty", .bytes = QByteArray(), .log = {Red(kWrongSize, true)}, .gateOpens = false},
        {.name = "BadCheck",
         .bytes = QByteArray::fromHex("66010203"),
         .tester = true,
         .log = {Red(kBadCheck, true)},
         .gateOpens = false},
        // The target's own codes mean nothing on this link.
        {.name = "ReadIoCoded",
         .bytes = Reply(0x55, QByteArray(59, '\0').toHex()),
         .tester = true,
         .log = {Red(kUnknown, true)}},
        {.name = "NotRecognisedCoded", .bytes = Reply(0xFF), .log = {Red(kUnknown, true)}},
        {.name = "SetAoCoded", .bytes = Reply(0x62, "0000008040"), .verifier = true, .log = {Red(kUnknown, true)}},
        {.name = "CheckLinkSixBytes", .bytes = Reply(0x00, "5300"), .log = {Red(kWrongSize, true)}},
        {.name = "CheckLinkFourBytes", .bytes = Reply(0x00), .log = {Red(kWrongSize, true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHarness h;
        // The running timer decides which step counter a mask reply advances; with neither
        // running, both stay put.
        if (c.tester)
            h.tester.start();
        if (c.verifier)
            h.verifier.start();
        // Two different non-zero values, so a reset to zero or a step on the wrong counter cannot
        // pass unseen.
        h.state.TestStep = 3;
        h.state.VerificationStep = 4;
        // Both gates are shut beforehand, so an open one afterwards can only come from the reply.
        h.CloseGate(LinkId::Service);
        h.CloseGate(LinkId::Target);
        h.FeedService(c.bytes);
        EXPECT_EQ(h.log.lines, c.log);
        EXPECT_EQ(h.state.TestStep, 3 + c.testSteps);
        EXPECT_EQ(h.state.VerificationStep, 4 + c.verificationSteps);
        EXPECT_EQ(h.queues.SendReady(LinkId::Service), c.gateOpens);
        EXPECT_FALSE(h.queues.SendReady(LinkId::Target)) << "the target's gate is not this link's";
        // Bytes are counted as read even when the reply is rejected, and the grouped case counts
        // both of its replies.
        EXPECT_EQ(h.queues.BytesRead(LinkId::Service), quint64(c.bytes.size()));
        EXPECT_EQ(h.queues.BytesRead(LinkId::Target), 0u);
        EXPECT_FALSE(h.state.ServiceLinkChecked);
        EXPECT_EQ(h.serviceSocket.closes, 0);
        EXPECT_EQ(h.progress.steps, 0);
        EXPECT_EQ(h.QueueSize(LinkId::Service), 0u);
    }
}

TEST(ServiceLink, GreetingThenLinkCheckLogsTheVersion)
{
    LinkHarness h;
    // One byte per version field: 02 00 01 05 is logged as 2.0.1.5.
    h.FeedService(Reply(0xFA, "02000105"));
    EXPECT_TRUE(h.state.ServiceIdentity.Received);
    // The version is held back until the link check has been answered.
    EXPECT_TRUE(h.log.lines.empty());
    const auto queued = h.TakeQueued(LinkId::Service);
    ASSERT_EQ(queued.size(), 1u);
    // Four head bytes and the two payload bytes checked below.
    ASSERT_EQ(queued[0].size(), 6);
    EXPECT_EQ(uint8_t(queued[0][0]), 0x00);
    EXPECT_TRUE(CheckByteValid(reinterpret_cast<const uint8_t*>(queued[0].constData())));
    EXPECT_EQ(queued[0].mid(4).toHex(), "371c");
    EXPECT_EQ(h.QueueSize(LinkId::Target), 0u);

    h.FeedService(Reply(0x00, "53"));
    EXPECT_TRUE(h.state.ServiceLinkChecked);
    EXPECT_EQ(h.log.lines, (std::vector{Black("Версия ПО сервисного ПЛК: 2.0.1.5", true), Black(kConfirmed, true)}));
    EXPECT_TRUE(h.log.lines[1].text.contains(QLatin1String(" c "))) << "Latin c, as the operators know the line";
    // The target's link flag and identity are not this link's.
    EXPECT_FALSE(h.state.TargetLinkChecked);
    EXPECT_FALSE(h.state.TargetIdentity.Received);
}

// A greeting of another length still gets the link check but keeps the
// version from before (zeros before the first valid one).
TEST(ServiceLink, GreetingOfOtherLengthKeepsTheOldVersion)
{
    struct Case {
        const char* name;
        std::vector<QByteArray> greetings;
        bool received;
        const char* versionLine;
    };
    const std::vector<Case> cases = {
        {"OnlyShort", {Reply(0xFA, "0102")}, false, "Версия ПО сервисного ПЛК: 0.0.0.0"},
        {"ValidThenLong",
         {Reply(0xFA, "03040506"), Reply(0xFA, "0909090909")},
         true,
         "Версия ПО сервисного ПЛК: 3.4.5.6"},
        {"ValidThenBare", {Reply(0xFA, "07080900"), Reply(0xFA)}, true, "Версия ПО сервисного ПЛК: 7.8.9.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHarness h;
        for (const QByteArray& g : c.greetings)
            h.FeedService(g);
        // One link check is queued for each greeting, whether or not its length was right.
        EXPECT_EQ(h.TakeQueued(LinkId::Service).size(), c.greetings.size());
        EXPECT_EQ(h.state.ServiceIdentity.Received, c.received);
        h.FeedService(Reply(0x00, "53"));
        ASSERT_EQ(h.log.lines.size(), 2u);
        EXPECT_EQ(h.log.lines[0], Black(c.versionLine, true));
    }
}

TEST(ServiceLink, FailedLinkCheckClosesTheLink)
{
    // 52 is one below the accepted 53, and 37 is the first payload byte of the request, so an echo
    // of it does not pass.
    for (const char* answer : {"00", "37", "52", "ff"}) {
        SCOPED_TRACE(answer);
        LinkHarness h;
        // Both flags start set, which shows that the failure clears this link's flag and no other.
        h.state.ServiceLinkChecked = true;
        h.state.TargetLinkChecked = true;
        h.FeedService(Reply(0x00, answer));
        EXPECT_FALSE(h.state.ServiceLinkChecked);
        EXPECT_TRUE(h.state.TargetLinkChecked);
        // The error is the sole line: neither the version nor the confirmation is logged on a
        // failed check.
        EXPECT_EQ(h.log.lines, std::vector{Red(kBadData, true)});
        EXPECT_EQ(h.serviceSocket.closes, 1);
        EXPECT_EQ(h.targetSocket.closes, 0);
    }
}

TEST(ServiceLink, OversizedReadIsBoundedAndDrained)
{
    LinkHarness h;
    h.verifier.start();
    h.state.VerificationStep = 1; // past its start checks
    QByteArray big = Reply(0x66, "07");
    // A run of 66 is itself a valid mask reply, since 66 ^ 66 ^ 66 is 66. If the tail were parsed
    // as more replies, the step would go past 2.
    big += QByteArray(400, '\x66');
    h.FeedService(big);
    EXPECT_EQ(h.state.VerificationStep, 2);
    // Leftover bytes would sit in front of the next reply and be taken for its head.
    EXPECT_TRUE(h.serviceSocket.pending.isEmpty());
    // All 405 bytes count as read, including the 400 that are thrown away.
    EXPECT_EQ(h.queues.BytesRead(LinkId::Service), quint64(big.size()));
    // A normal reply is still understood after the oversized one, so the drain left the link in
    // step.
    h.FeedService(Reply(0x00, "53"));
    EXPECT_TRUE(h.state.ServiceLinkChecked);
}
