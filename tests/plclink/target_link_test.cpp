/*
 * Feeds raw replies of the tested PLC into a LinkHarness and checks what each one changes. The
 * harness joins fake sockets, log, panel, dialog, progress bar and sequences to shared state and
 * the send queues. A test first sets which windows show and which sequences run, usually closes
 * the send gate, then calls a feed function and looks at the results. The order matters, because
 * the handling of a reply depends on the state at the moment it arrives. Rejected replies, odd
 * read sizes and exceptions are covered as well as ordinary answers.
 */
#include "link_fakes.h"
#include "platform/convert.h"
#include "plclink/target_commands.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace plclink_test;

namespace {

// "4.00000" with the system's decimal separator.
QString Dec(const char* text)
{
    return QString::fromUtf8(text).replace(u'.', QLocale::system().decimalPoint());
}

// Builds payload text from one repeated hex byte; 72 times "00" gives the payload of a calibration
// table reply, 76 bytes with the head.
QString Repeat(const char* hexByte, int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QLatin1String(hexByte);
    return s;
}

// A row names the setup, the bytes and the expected effects. The defaults stand for no effect, so
// a row lists just what its reply changes, and an unlisted effect still fails the test.
struct ReplyCase {
    const char* name;
    QByteArray bytes;
    bool tester = false;
    bool verifier = false;
    bool panel = false;
    int purpose = TableWrite::None;
    std::vector<LogLine> log = {};
    QStringList panelLog = {};
    // Steps are counted as increments over the values RunCase puts in, not as absolute step
    // numbers.
    int testSteps = 0;
    int verificationSteps = 0;
    int progress = 0;
    // The gate is expected to open once a packet has a full head with a valid check byte, even if
    // its code is unknown or its length is wrong. It stays shut for fewer than four bytes and for
    // a bad check byte.
    bool gateOpens = true;
};

// The texts are compared whole, so a change of wording in the program must be repeated here.
const QString kSync = QStringLiteral("Время целевого ПЛК синхронизировано с этим ПК!");
const QString kNotRecognised =
    QStringLiteral("ПЛК не распознал команду, возможно устаревшая прошивка/модуль регулировки!");
// One text serves two situations: a read too short to hold a head, and a known code whose length
// does not fit. The gate tells them apart, shut in the first and open in the second.
const QString kWrongSize =
    QStringLiteral("[!] Ошибка (Тестируемый ПЛК: неправильный размер пакета для данной команды).");
const QString kBadCheck = QStringLiteral("[!] Ошибка (Тестируемый ПЛК: ошибка CRC команды).");
const QString kUnknown = QStringLiteral("[!] Ошибка (Тестируемый ПЛК: поступила неизвестная команда).");
const QString kPassed = QStringLiteral("<пройден>");
const QString kFaulty = QStringLiteral("<неисправен>");

// Expected log block for a DO->DI result: a heading, then one line per output, numbered from 1
// while the array counts from 0. The empty line that follows during a test is not included; the
// rows that need it append it.
std::vector<LogLine> DoDiLines(const std::array<bool, 8>& passed)
{
    std::vector<LogLine> l{Black("Результаты теста DO->DI:", false)};
    for (int i = 0; i < 8; ++i) {
        const QString t = QStringLiteral("DO%1: ").arg(i + 1);
        l.push_back(passed[i] ? Black(t + kPassed, false) : Red(t + kFaulty, false));
    }
    return l;
}

// Lets expected logs be put together inside an initializer. The left list is taken by value, so
// appending to it leaves the caller's list as it was.
template <class T> std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// In a DO->DI reply, 3 is the passing value: 03 00 03 03 03 03 03 04 fails outputs 2 and 8, as 0
// and 4 both count as faulty. An SD card reply of 02 passes while 00 fails, and the failure moves
// neither the step nor the progress bar.
std::vector<ReplyCase> ReplyCases()
{
    // 59 payload bytes are 2 for DI, 1 for DO, 8 * 6 for the inputs and 2 * 4 for the outputs.
    // With the head that makes the 63 bytes required of a ReadIo reply.
    const QByteArray ioPayload = QByteArray(59, '\0').toHex();
    // A COM reply holds four results, then four port kinds. In 01 00 01 01 00 01 00 01 the second
    // result is 0, so COM2 is faulty, and the kinds alternate between RS232 for 0 and RS485 for 1.
    // A result passes at exactly 1: the 02 in the other COM row is a fault.
    const std::vector<LogLine> comLines{
        Black("Результаты теста COMx:", false),   Black("RS232 (COM1): " + kPassed, false),
        Red("RS485 (COM2): " + kFaulty, false),   Black("RS232 (COM3): " + kPassed, false),
        Black("RS485 (COM4): " + kPassed, false),
    };
    // Some effects depend on who is running. With both sequences active, a SetAo reply moves the
    // progress bar twice but a ReadIo reply once. Codes with a fixed length reject two replies
    // joined in one read, since 5 + 5 bytes is not 5, while SetClock and SetTestMask accept the
    // joined bytes as one packet.
    return {
        // Replies whose length is not examined.
        {.name = "SetClock", .bytes = Reply(0x11), .log = {Black(kSync, true)}},
        {.name = "SetClockFull", .bytes = Reply(0x11, "150c1a08073b"), .log = {Black(kSync, true)}},
        {.name = "NotRecognised", .bytes = Reply(0xFF, "30"), .log = {Red(kNotRecognised, true)}},
        {.name = "SetTestMaskBothRunning",
         .bytes = Reply(0x66),
         .tester = true,
         .verifier = true,
         .testSteps = 1,
         .verificationSteps = 1},
        {.name = "SetTestMaskNoSequence", .bytes = Reply(0x66, "01"), .panel = true},
        // Two replies in one read are one packet: the first counts once, the rest is ignored.
        {.name = "SetTestMaskTwiceInOneRead",
         .bytes = Reply(0x66, "01") + Reply(0x66, "01"),
         .tester = true,
         .testSteps = 1},
        {.name = "SetClockTwiceInOneRead", .bytes = Reply(0x11) + Reply(0x11), .log = {Black(kSync, true)}},

        // Self-tests.
        {.name = "TestDoDiDuringTest",
         .bytes = Reply(0x30, "0300030303030304"),
         .tester = true,
         .log = DoDiLines({true, false, true, true, true, true, true, false}) + std::vector{Plain("")},
         .testSteps = 1,
         .progress = 1},
        {.name = "TestDoDiIdle",
         .bytes = Reply(0x30, "0303030303030303"),
         .log = DoDiLines({true, true, true, true, true, true, true, true}),
         .progress = 1},
        {.name = "TestComPortsKinds0101",
         .bytes = Reply(0x40, "0100010100010001"),
         .tester = true,
         .log = comLines + std::vector{Plain("")},
         .testSteps = 1,
         .progress = 1},
        {.name = "TestComPortsAnyNonZeroKindIsRs485",
         .bytes = Reply(0x40, "02010101ff80017f"),
         .log = {Black("Результаты теста COMx:", false), Red("RS485 (COM1): " + kFaulty, false),
                 Black("RS485 (COM2): " + kPassed, false), Black("RS485 (COM3): " + kPassed, false),
                 Black("RS485 (COM4): " + kPassed, false)},
         .progress = 1},
        {.name = "TestSdCardPassedDuringTest",
         .bytes = Reply(0x41, "02"),
         .tester = true,
         .log = {Black("Результаты теста SD & FATFS: " + kPassed, false), Plain("")},
         .testSteps = 1,
         .progress = 1},
        {.name = "TestSdCardFailedIdle",
         .bytes = Reply(0x41, "00"),
         .verifier = true,
         .log = {Red("Результаты теста SD & FATFS: <неисправно>", false)}},

        // Sequence hand-shakes.
        {.name = "ReadIdentityTest",
         .bytes = Reply(0x20, "d2040000010203040506"),
         .tester = true,
         .testSteps = 1,
         .progress = 1},
        {.name = "ReadIdentityVerification",
         .bytes = Reply(0x20, "d2040000010203040506"),
         .verifier = true,
         .verificationSteps = 1,
         .progress = 1},
        {.name = "ReadIdentityIdle", .bytes = Reply(0x20, "d2040000010203040506")},
        {.name = "ReadIoTest", .bytes = Reply(0x55, ioPayload), .tester = true, .testSteps = 1, .progress = 1},
        {.name = "ReadIoBoth",
         .bytes = Reply(0x55, ioPayload),
         .tester = true,
         .verifier = true,
         .testSteps = 1,
         .verificationSteps = 1,
         .progress = 1},
        {.name = "ReadIoIdleHidden", .bytes = Reply(0x55, ioPayload)},
        {.name = "SetAoTest", .bytes = Reply(0x62, "0000008040"), .tester = true, .testSteps = 1, .progress = 1},
        {.name = "SetAoBoth",
         .bytes = Reply(0x62, "0000008040"),
         .tester = true,
         .verifier = true,
         .testSteps = 1,
         .verificationSteps = 1,
         .progress = 2},
        {.name = "SetAoPanel",
         .bytes = Reply(0x62, "010000a041"),
         .panel = true,
         .panelLog = {"AO1 установлено " + Dec("20.00000") + " мА."}},
        {.name = "SetAoPanelNegative",
         .bytes = Reply(0x62, "000000c0bf"),
         .panel = true,
         .panelLog = {"AO0 установлено " + Dec("-1.50000") + " мА."}},
        {.name = "SetAiModeVerification", .bytes = Reply(0x63, "0302"), .verifier = true, .verificationSteps = 1},
        // The test does not wait for this reply.
        {.name = "SetAiModeTest", .bytes = Reply(0x63, "0302"), .tester = true},
        {.name = "SetAiModePanel",
         .bytes = Reply(0x63, "0302"),
         .panel = true,
         .panelLog = {"AI3 установлено в режим 0 . . 20 мА."}},

        // Identity.
        {.name = "WriteIdentityWithReset",
         .bytes = Reply(0x21, "a5"),
         .log = {Black("Заводской номер и MAC-адрес установлены! [!] Таблица регулировок сброшена.", true)}},
        {.name = "WriteIdentityKeep",
         .bytes = Reply(0x21, "00"),
         .log = {Black("Заводской номер и MAC-адрес установлены!", true)}},
        {.name = "WriteIdentityOtherEcho",
         .bytes = Reply(0x21, "01"),
         .log = {Black("Заводской номер и MAC-адрес установлены!", true)}},

        // Panel confirmations.
        {.name = "SetDoPanel", .bytes = Reply(0x60, "0201"), .panel = true, .panelLog = {"DO2 установлено в 1."}},
        {.name = "SetDoHidden", .bytes = Reply(0x60, "0201")},
        {.name = "SetAllDoPanel", .bytes = Reply(0x61, "01"), .panel = true, .panelLog = {"Все DO установлены в 1."}},
        {.name = "ReadCalibrationHidden", .bytes = Reply(0x64, Repeat("00", 72).toLatin1())},

        // Table writes.
        {.name = "WriteCalibrationReset",
         .bytes = Reply(0x65, "01"),
         .tester = true,
         .purpose = TableWrite::ResetBeforeAdjustment,
         .log = {Red("[!] Текущие регулировочные таблицы ПЛК стёрты.", false)}},
        {.name = "WriteCalibrationAdjusted",
         .bytes = Reply(0x65, "01"),
         .tester = true,
         .purpose = TableWrite::AdjustedTableWritten,
         .log = {Green("[i] Новые регулировочные таблицы записаны в ПЛК.", false)},
         .testSteps = 1},
        {.name = "WriteCalibrationNoMarkerHidden", .bytes = Reply(0x65, "01"), .tester = true},
        {.name = "WriteCalibrationPanelRom",
         .bytes = Reply(0x65, "01"),
         .panel = true,
         .panelLog = {"Регулировочные таблицы применены и записаны в ПЗУ."}},
        {.name = "WriteCalibrationPanelApply",
         .bytes = Reply(0x65, "00"),
         .panel = true,
         .panelLog = {"Регулировочные таблицы применены."}},

        // Errors.
        {.name = "Empty", .bytes = QByteArray(), .log = {Red(kWrongSize, true)}, .gateOpens = false},
        {.name = "OneByte", .bytes = QByteArray::fromHex("66"), .log = {Red(kWrongSize, true)}, .gateOpens = false},
        {.name = "ThreeBytes",
         .bytes = QByteArray::fromHex("665ac3"),
         .tester = true,
         .log = {Red(kWrongSize, true)},
         .gateOpens = false},
        {.name = "BadCheckByte",
         .bytes = QByteArray::fromHex("66000000"),
         .tester = true,
         .log = {Red(kBadCheck, true)},
         .gateOpens = false},
        {.name = "FourByteDoDi", .bytes = Reply(0x30), .tester = true, .log = {Red(kWrongSize, true)}},
        {.name = "UnknownCode", .bytes = Reply(0x99, "0102"), .log = {Red(kUnknown, true)}},
        {.name = "ServiceOnlyNothingElse", .bytes = Reply(0x67, "07"), .log = {Red(kUnknown, true)}},
        {.name = "TwoFixedRepliesInOneRead",
         .bytes = Reply(0x41, "01") + Reply(0x41, "01"),
         .tester = true,
         .log = {Red(kWrongSize, true)}},
    };
}

// Brings the harness into the row's state and then feeds the reply. Everything must be in place
// before FeedTarget, which handles the bytes during the call.
void RunCase(LinkHarness& h, const ReplyCase& c)
{
    if (c.tester)
        h.tester.start();
    if (c.verifier)
        h.verifier.start();
    h.panel.showing = c.panel;
    h.state.TableWritePurpose = c.purpose;
    // Steps 10 and 20 are past the start checks, so replies may advance them. At step 0 the same
    // replies would leave the step alone and the expected increments would not appear. The values
    // differ to keep the two sequences apart.
    h.state.TestStep = 10;
    h.state.VerificationStep = 20;
    // Starts with the gate shut, so finding it open afterwards proves that this reply opened it.
    h.CloseGate(LinkId::Target);
    h.FeedTarget(c.bytes);
}

} // namespace

TEST(TargetLink, EveryReplyHasExactlyItsEffects)
{
    for (const ReplyCase& c : ReplyCases()) {
        SCOPED_TRACE(c.name);
        // A fresh harness per row keeps log lines, counters and the write marker of one reply from
        // leaking into the next.
        LinkHarness h;
        RunCase(h, c);
        EXPECT_EQ(h.log.lines, c.log);
        EXPECT_EQ(h.panel.log, c.panelLog);
        EXPECT_EQ(h.state.TestStep, 10 + c.testSteps);
        EXPECT_EQ(h.state.VerificationStep, 20 + c.verificationSteps);
        EXPECT_EQ(h.progress.steps, c.progress);
        EXPECT_EQ(h.queues.SendReady(LinkId::Target), c.gateOpens);
        // The counter includes bytes of rejected packets too, down to 0 for the empty read. The
        // Service counter stays at 0, as the links are counted separately.
        EXPECT_EQ(h.queues.BytesRead(LinkId::Target), quint64(c.bytes.size()));
        EXPECT_EQ(h.queues.BytesRead(LinkId::Service), 0u);
        EXPECT_TRUE(h.targetSocket.pending.isEmpty());
        EXPECT_EQ(h.targetSocket.closes, 0);
        EXPECT_EQ(h.QueueSize(LinkId::Target), 0u) << "nothing but a greeting queues a request";
        // No row carries a link check answer, and no other reply may mark the link as checked.
        EXPECT_FALSE(h.state.TargetLinkChecked);
    }
}

// A reply that comes while a run is waiting for its first tick (step 0 not yet
// run), or after its stop or completion step is set, moves no step: the run's
// start checks must not be skipped and a stop must not turn into a wait.
TEST(TargetLink, RepliesMoveNoStepBeforeStepZeroOrOnceStopped)
{
    const QByteArray ioPayload = QByteArray(59, '\0').toHex();
    // These are the replies that advance a sequence in ordinary running. Each is well formed and
    // the self-tests report success, so only the step and stop values can hold the sequence back.
    const std::vector<std::pair<const char*, QByteArray>> replies{
        {"TestDoDi", Reply(0x30, "0303030303030303")},
        {"TestComPorts", Reply(0x40, "0101010100000000")},
        {"TestSdCard", Reply(0x41, "01")},
        {"SetTestMask", Reply(0x66, "01")},
        {"ReadIo", Reply(0x55, ioPayload)},
        {"SetAo", Reply(0x62, "0000008040")},
        {"SetAiMode", Reply(0x63, "0302")},
        {"ReadIdentity", Reply(0x20, "d2040000010203040506")},
    };
    // Holds the values set before the reply; the two steps also serve as the expected result,
    // because nothing may move them.
    struct State {
        const char* name;
        int testStep;
        int stopRequest;
        int verificationStep;
    };
    // The second state has a test step that could advance if it were not for the stop request of
    // 39. The third puts verification at 999, its completion step, where adding 1 would leave the
    // step that ends the run.
    const State states[] = {
        {"BothBeforeStepZero", 0, 0, 0},
        {"TestStopRequested", 10, 39, 0},
        {"VerificationAtCompletion", 0, 0, 999},
    };
    for (const State& st : states) {
        for (const auto& [name, bytes] : replies) {
            SCOPED_TRACE(std::string(st.name) + " " + name);
            LinkHarness h;
            h.tester.start();
            h.verifier.start();
            // Set after start(), so the values under test are the ones in force when the reply
            // arrives, whatever start() itself does to them.
            h.state.TestStep = st.testStep;
            h.state.StopRequest = st.stopRequest;
            h.state.VerificationStep = st.verificationStep;
            h.CloseGate(LinkId::Target);
            h.FeedTarget(bytes);
            EXPECT_EQ(h.state.TestStep, st.testStep);
            EXPECT_EQ(h.state.VerificationStep, st.verificationStep);
            // The DO->DI and COM results step the bar whatever runs.
            const bool alwaysSteps = bytes[0] == char(0x30) || bytes[0] == char(0x40);
            // A successful SD card, ReadIo, SetAo or identity reply moves the bar together with a
            // step, so it must not move here. The DO->DI and COM results move it once even though
            // both sequences are held.
            EXPECT_EQ(h.progress.steps, alwaysSteps ? 1 : 0);
            EXPECT_TRUE(h.queues.SendReady(LinkId::Target));
        }
        // SetTestMask replies also arrive over the Service link. They get their own check because
        // they enter through FeedService rather than through the loop above, and they must respect
        // the same limits.
        SCOPED_TRACE(std::string(st.name) + " service SetTestMask");
        LinkHarness h;
        h.tester.start();
        h.verifier.start();
        h.state.TestStep = st.testStep;
        h.state.StopRequest = st.stopRequest;
        h.state.VerificationStep = st.verificationStep;
        h.FeedService(Reply(0x66, "07"));
        EXPECT_EQ(h.state.TestStep, st.testStep);
        EXPECT_EQ(h.state.VerificationStep, st.verificationStep);
    }
}

// A fixed-length reply one byte short or long changes nothing but the error
// line, the counter and the gate, even with every window and sequence there.
TEST(TargetLink, WrongLengthForAFixedCodeIsDropped)
{
    // Pairs a code with the total reply length, head included: ReadClock is 4 + 6 = 10 and
    // ReadCalibration is 4 + 72 = 76. Codes whose length is not examined, such as 0x11 and 0x66,
    // are left out.
    const std::vector<std::pair<uint8_t, int>> fixed = {{0x00, 5},  {0x10, 10}, {0x20, 14}, {0x21, 5}, {0x30, 12},
                                                        {0x40, 12}, {0x41, 5},  {0x55, 63}, {0x60, 6}, {0x61, 5},
                                                        {0x62, 9},  {0x63, 6},  {0x64, 76}, {0x65, 5}};
    for (const auto& [code, length] : fixed) {
        // The shortest entry is 5, so the smallest n is 4, a bare head. The payload size n - 4
        // therefore never becomes negative.
        for (int n : {length - 1, length + 1}) {
            SCOPED_TRACE(testing::Message() << "code " << int(code) << " length " << n);
            LinkHarness h;
            // Both sequences run, both windows show, the recorder is on and a write marker is set.
            // Each possible receiver is ready, so a reply that slipped through would leave a trace
            // in one of the checks below.
            h.tester.start();
            h.verifier.start();
            h.panel.showing = true;
            h.dialog.showing = true;
            h.panel.recorder = {true, 0, 5};
            h.state.TableWritePurpose = TableWrite::AdjustedTableWritten;
            h.state.TargetLinkChecked = true;
            const CalibrationTable before = h.state.CalibrationTable;
            h.CloseGate(LinkId::Target);
            // Payload bytes that would be valid values: 0x53 answers the link check, 1.. are sane dates.
            QByteArray bytes = Reply(code, QByteArray(n - 4, '\x01').toHex().constData());
            // A bare head has no byte 4 to overwrite. Where there is one, the correct link check
            // answer goes in, so a link check of the wrong length is rejected for its length and
            // not for its content.
            if (n > 4)
                bytes[4] = char(LinkCheckAnswer);
            h.FeedTarget(bytes);
            EXPECT_EQ(h.log.lines, std::vector{Red(kWrongSize, true)});
            EXPECT_TRUE(h.panel.log.isEmpty());
            EXPECT_FALSE(h.panel.io.has_value());
            EXPECT_FALSE(h.panel.time.has_value());
            EXPECT_FALSE(h.dialog.date.has_value());
            EXPECT_FALSE(h.dialog.factoryNumber.has_value());
            EXPECT_EQ(h.dialog.identityWritten, 0);
            EXPECT_EQ(h.state.TestStep, 0);
            EXPECT_EQ(h.state.VerificationStep, 0);
            EXPECT_EQ(h.progress.steps, 0);
            // An accepted write reply clears this marker, so finding it unchanged shows that the
            // reply was dropped before its handler ran.
            EXPECT_EQ(h.state.TableWritePurpose, TableWrite::AdjustedTableWritten);
            EXPECT_EQ(h.state.CalibrationTable.CurrentCoef, before.CurrentCoef);
            // The flag was set beforehand because a failed link check clears it and closes the
            // socket. Neither may happen for a packet of the wrong size.
            EXPECT_TRUE(h.state.TargetLinkChecked);
            EXPECT_EQ(h.targetSocket.closes, 0);
            EXPECT_TRUE(h.queues.SendReady(LinkId::Target));
        }
    }
}

// A greeting starts the exchange: it replaces the stored identity, logs it and queues one link
// check request, even when it carries no usable identity.
TEST(TargetLink, GreetingFillsIdentityAndQueuesTheLinkCheck)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool received, codesys, cpu2;
        uint32_t factoryNumber;
        const char* version;
    };
    const std::vector<Case> cases = {
        {"Trom100WithCodesys",
         Reply(0xFA, "01030010d2040000"
                     "01"),
         true, true, false, 1234, "1.3.0.16"},
        {"Cpu2",
         Reply(0xFA, "02000105"
                     "ffffffff"
                     "00"
                     "09"),
         true, false, true, 4294967295u, "2.0.1.5"},
        // Only 1 means a running program.
        {"CodesysFlagOther",
         Reply(0xFA, "01020304"
                     "0a000000"
                     "02"),
         true, false, false, 10, "1.2.3.4"},
        {"TwelveBytes",
         Reply(0xFA, "01020304"
                     "0a000000"),
         false, false, false, 0, "0.0.0.0"},
        {"FourBytes", Reply(0xFA), false, false, false, 0, "0.0.0.0"},
        {"FifteenBytes",
         Reply(0xFA, "01020304"
                     "0a000000"
                     "0100ff"),
         false, false, false, 0, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHarness h;
        // A ТРОМ2 CPU seen before: a greeting without identity must not leave its model behind.
        h.state.TargetIdentity = {true, true, {9, 9, 9, 9}, 777, true};
        // Starts from another number so that the overwrite is visible. A greeting without identity
        // must put 0 here, not keep 777.
        h.state.LastFactoryNumber = 777;
        h.CloseGate(LinkId::Target);
        h.FeedTarget(c.bytes);
        const TargetIdentityData& id = h.state.TargetIdentity;
        EXPECT_EQ(id.Received, c.received);
        EXPECT_EQ(id.CodesysRunning, c.codesys);
        EXPECT_EQ(id.IsCpu2, c.cpu2);
        EXPECT_EQ(id.FactoryNumber, c.factoryNumber);
        EXPECT_EQ(FormatFirmwareVersion(id), c.version);
        EXPECT_EQ(h.state.LastFactoryNumber, c.factoryNumber);
        // Both lines are logged for short greetings too, then with number 0 and version 0.0.0.0.
        EXPECT_EQ(h.log.lines,
                  (std::vector{Black("Заводской номер ПЛК: " + QString::number(c.factoryNumber), false),
                               Black(QStringLiteral("Версия прошивки регулируемого ПЛК: ") + c.version, false)}));
        EXPECT_TRUE(h.queues.SendReady(LinkId::Target));
        const auto queued = h.TakeQueued(LinkId::Target);
        // Stops the test if the queue is empty, since queued[0] would then read outside the list.
        ASSERT_EQ(queued.size(), 1u);
        const QByteArray& check = queued[0];
        // Four head bytes and the fixed payload 37 1c. The head is checked by its code and check
        // byte alone, as its random bytes change.
        ASSERT_EQ(check.size(), 6);
        EXPECT_EQ(uint8_t(check[0]), 0x00);
        EXPECT_TRUE(CheckByteValid(reinterpret_cast<const uint8_t*>(check.constData())));
        EXPECT_EQ(check.mid(4).toHex(), "371c");
        EXPECT_EQ(h.QueueSize(LinkId::Service), 0u);
    }
}

TEST(TargetLink, LinkCheckPassesOrClosesTheLink)
{
    {
        // The flag starts out false in a new harness, so the answer 0x53 must be what sets it.
        LinkHarness h;
        h.FeedTarget(Reply(0x00, "53"));
        EXPECT_TRUE(h.state.TargetLinkChecked);
        EXPECT_EQ(h.log.lines,
                  std::vector{Black(QStringLiteral("Адекватность обмена c тестируемым ПЛК подтверждена"), true)});
        // The "c" is the Latin letter, as the operators know the line.
        EXPECT_TRUE(h.log.lines[0].text.contains(QLatin1String(" c ")));
        EXPECT_EQ(h.targetSocket.closes, 0);
    }
    // 0x52 and 0x54 lie on either side of the right answer 0x53 and show that the comparison is
    // exact. 0x1c is also a byte of the request's own payload, so returning that byte does not
    // pass.
    for (const char* answer : {"00", "52", "54", "1c"}) {
        SCOPED_TRACE(answer);
        LinkHarness h;
        // Begins as already checked, so the test sees a wrong answer take the approval back.
        h.state.TargetLinkChecked = true;
        h.CloseGate(LinkId::Target);
        h.FeedTarget(Reply(0x00, answer));
        EXPECT_FALSE(h.state.TargetLinkChecked);
        EXPECT_EQ(
            h.log.lines,
            std::vector{Red(QStringLiteral("[!] Ошибка (Тестируемый ПЛК: некорректные данные в буфере)."), true)});
        EXPECT_EQ(h.targetSocket.closes, 1);
        EXPECT_FALSE(h.targetSocket.active);
        // The gate opens although the link is closed, because the packet itself was valid and just
        // its content was wrong.
        EXPECT_TRUE(h.queues.SendReady(LinkId::Target));
    }
}

TEST(TargetLink, ReadClockShowsDateAndTimeWhereShown)
{
    struct Case {
        bool dialog, panel;
    };
    // Runs through all four combinations of visible windows: the dialog takes date and time, the
    // panel the time alone, and each depends on its own visibility.
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "dialog " << c.dialog << " panel " << c.panel);
        LinkHarness h;
        h.dialog.showing = c.dialog;
        h.panel.showing = c.panel;
        // The bytes are day 0x1d = 29, month 2, year 0x1c = 28 counted from 2000, then 0x17, 0x3b
        // and 0x3a for 23:59:58. A leap day near midnight lies at the edge of several valid ranges
        // at once.
        h.FeedTarget(Reply(0x10, "1d021c173b3a")); // 29.02.2028 23:59:58
        EXPECT_EQ(h.dialog.date.has_value(), c.dialog);
        EXPECT_EQ(h.dialog.time.has_value(), c.dialog);
        // The values are read only where they are expected; dereferencing an empty optional would
        // be undefined behaviour.
        if (c.dialog) {
            EXPECT_EQ(*h.dialog.date, QDate(2028, 2, 29));
            EXPECT_EQ(*h.dialog.time, QTime(23, 59, 58));
        }
        EXPECT_EQ(h.panel.time.has_value(), c.panel);
        if (c.panel) {
            EXPECT_EQ(*h.panel.time, QTime(23, 59, 58));
        }
        EXPECT_TRUE(h.log.lines.empty());
    }
}

// The conversion error goes to the application-wide handler; the counter and
// the gate have changed already and nothing is shown.
TEST(TargetLink, ReadClockWithImpossibleDateOrTimeThrows)
{
    // Each payload breaks one field and keeps the rest valid. The order is day, month, year, hour,
    // minute, second, so 01 0d 18 0c 00 00 asks for month 13 of 2024. 29 February 2026 has each
    // number in range and fails only as a whole date.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Month0", "0100180c0000"},   {"Month13", "010d180c0000"},     {"Day0", "000118000000"},
        {"Day32", "200118000000"},    {"Feb29In2026", "1d021a000000"}, {"Hour24", "010118180000"},
        {"Minute60", "010118003c00"}, {"Second60", "01011800003c"},
    };
    for (const auto& [name, payload] : cases) {
        SCOPED_TRACE(name);
        LinkHarness h;
        h.dialog.showing = true;
        h.panel.showing = true;
        h.CloseGate(LinkId::Target);
        EXPECT_THROW(h.FeedTarget(Reply(0x10, payload)), platform::EConvertError);
        // 4 head bytes and 6 payload bytes, counted before the conversion throws. Were the gate
        // opened after the conversion instead, one bad date would leave it shut.
        EXPECT_EQ(h.queues.BytesRead(LinkId::Target), 10u);
        EXPECT_TRUE(h.queues.SendReady(LinkId::Target));
        // The date and time must both convert before a window is updated, so a bad hour must not
        // leave a new date in the dialog.
        EXPECT_FALSE(h.dialog.date.has_value());
        EXPECT_FALSE(h.panel.time.has_value());
        EXPECT_TRUE(h.log.lines.empty());
    }
}

TEST(TargetLink, ReadIdentityFeedsTheSequenceAndTheDialog)
{
    const QByteArray reply = Reply(0x20, "feffffff"
                                         "001a2b3c4dff"); // 4294967294
    {
        LinkHarness h;
        h.tester.start();
        // With the step left at 0 the reply would not count as belonging to a sequence under way.
        h.state.TestStep = 1; // past its start checks
        h.dialog.showing = true;
        h.FeedTarget(reply);
        // The bytes fe ff ff ff are 0xFFFFFFFE. Passing through a signed 32-bit value would turn
        // the number into -2 and show a wrong one to the user.
        EXPECT_EQ(h.state.TestedFactoryNumber, 4294967294u); // unsigned, as the PLC counts
        ASSERT_TRUE(h.dialog.factoryNumber.has_value());
        EXPECT_EQ(*h.dialog.factoryNumber, 4294967294u);
        EXPECT_EQ(h.dialog.mac, (std::array<uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFF}));
    }
    {
        LinkHarness h;
        // 55 marks the old value, so an unwanted write by the idle reply would be noticed.
        h.state.TestedFactoryNumber = 55;
        h.FeedTarget(reply);
        EXPECT_EQ(h.state.TestedFactoryNumber, 55u) << "only a running sequence takes the number";
        EXPECT_FALSE(h.dialog.factoryNumber.has_value());
    }
}

TEST(TargetLink, WriteIdentityLetsTheDialogDecideItsClockTimer)
{
    // The dialog is told about the write once in both rounds, shown or hidden. What changes with
    // visibility is the timer setting it chooses.
    for (bool showing : {true, false}) {
        LinkHarness h;
        h.dialog.showing = showing;
        h.FeedTarget(Reply(0x21, "00"));
        EXPECT_EQ(h.dialog.identityWritten, 1);
        ASSERT_TRUE(h.dialog.clockTimerEnabled.has_value());
        EXPECT_EQ(*h.dialog.clockTimerEnabled, showing);
    }
}

TEST(TargetLink, ReadIoStoresReadingsWhileRunningAndShowsThePanel)
{
    // DI bytes 01 80 are 0x8001 with the low byte first, and DO is 0x81. The top bit is set in
    // both, which exposes a sign extension when the bytes are widened.
    QByteArray payload = QByteArray::fromHex("0180"
                                             "81");
    // The readings run from -1.5 to 2.0 in steps of 0.5, including 0 at k = 3. Diagnostics
    // alternate between 0 and 1 and modes count down from 3 to 0 twice, so input 7 has mode 3 - 3
    // = 0.
    for (int k = 0; k < 8; ++k)
        payload += QByteArray::fromHex(Float32Hex(0.5f * (k + 1) - 2.0f)) + char(k & 1) + char(3 - k % 4);
    payload += QByteArray::fromHex(Float32Hex(4.0f) + Float32Hex(20.0f));
    const QByteArray reply = Reply(0x55, payload.toHex().constData());
    ASSERT_EQ(reply.size(), 63);

    LinkHarness running;
    running.verifier.start();
    running.state.VerificationStep = 1; // past its start checks
    running.panel.showing = true;
    running.FeedTarget(reply);
    // The readings arrive as float and are stored as double. Multiples of 0.5 widen without loss,
    // so no wider tolerance is needed.
    for (int k = 0; k < 8; ++k)
        EXPECT_DOUBLE_EQ(running.state.AiReadings[k], 0.5 * (k + 1) - 2.0);
    ASSERT_TRUE(running.panel.io.has_value());
    EXPECT_EQ(running.panel.io->DiBits, 0x8001);
    EXPECT_EQ(running.panel.io->DoBits, 0x81);
    EXPECT_EQ(running.panel.io->Ai[7].Mode, 0);
    EXPECT_EQ(running.panel.io->Ai[1].Diagnostic, 1);
    EXPECT_FLOAT_EQ(running.panel.io->Ao2, 20.0f);

    LinkHarness idle;
    // A fill value of 7 lies outside the readings sent, so any overwritten element would show.
    // Without a running sequence the stored readings stay, while the panel still receives the
    // reply.
    idle.state.AiReadings.fill(7.0);
    idle.panel.showing = true;
    idle.FeedTarget(reply);
    EXPECT_EQ(idle.state.AiReadings, (std::array<double, 8>{7, 7, 7, 7, 7, 7, 7, 7}));
    EXPECT_TRUE(idle.panel.io.has_value());
}

TEST(TargetLink, ReadCalibrationFillsTheTableOnlyWhileThePanelShows)
{
    // Value i is 0.25 * i + 0.5, so its place can be told from the number: index 7 is 2.25, the
    // last current coefficient, index 8 is 2.5, the first voltage one, and indexes 16 and 17 are
    // the shifts 4.5 and 4.75.
    QByteArray table;
    for (int i = 0; i < 18; ++i)
        table += QByteArray::fromHex(Float32Hex(0.25f * i + 0.5f));
    const QByteArray reply = Reply(0x64, table.toHex().constData());
    ASSERT_EQ(reply.size(), 76);

    LinkHarness shown;
    shown.panel.showing = true;
    shown.FeedTarget(reply);
    EXPECT_EQ(shown.state.CalibrationTable.CurrentCoef[0], 0.5f);
    EXPECT_EQ(shown.state.CalibrationTable.CurrentCoef[7], 2.25f);
    EXPECT_EQ(shown.state.CalibrationTable.VoltageCoef[0], 2.5f);
    EXPECT_EQ(shown.state.CalibrationTable.Ao1Shift, 4.5f);
    EXPECT_EQ(shown.state.CalibrationTable.Ao2Shift, 4.75f);
    EXPECT_EQ(shown.panel.tableShown, 1);
    EXPECT_EQ(shown.panel.log, QStringList{"Получены регулировочные таблицы."});

    LinkHarness hidden;
    // Differs from both the incoming 4.5 and zero, so neither a copy nor a reset of the table
    // could go unnoticed.
    hidden.state.CalibrationTable.Ao1Shift = 0.125f;
    hidden.FeedTarget(reply);
    EXPECT_EQ(hidden.state.CalibrationTable.Ao1Shift, 0.125f);
    EXPECT_EQ(hidden.state.CalibrationTable.CurrentCoef, CalibrationTable::Neutral().CurrentCoef);
    EXPECT_EQ(hidden.panel.tableShown, 0);
}

// The marker tells which write a reply answers and is good for one reply. If it stayed set, the
// reply to a later write could log the wrong message or advance the test once more.
TEST(TargetLink, WriteCalibrationAlwaysClearsTheMarker)
{
    for (int purpose : {TableWrite::None, TableWrite::ResetBeforeAdjustment, TableWrite::AdjustedTableWritten, 7}) {
        for (bool shown : {false, true}) {
            SCOPED_TRACE(testing::Message() << "purpose " << purpose << " panel " << shown);
            LinkHarness h;
            h.state.TableWritePurpose = purpose;
            h.panel.showing = shown;
            h.FeedTarget(Reply(0x65, "01"));
            EXPECT_EQ(h.state.TableWritePurpose, TableWrite::None);
            // The poll tick reset belongs to the panel and happens only while it is shown;
            // clearing the marker does not depend on that.
            EXPECT_EQ(h.panel.pollTicksReset, shown ? 1 : 0);
        }
    }
}

// The recorder is driven by replies in two stages. In phase 0, an all-off confirmation starts the
// recording, moves to phase 1 and turns on the timer. In phase 1, a single DO confirmation turns
// the timer on and leaves the phase alone.
TEST(TargetLink, RecorderHooksOnDoReplies)
{
    struct Case {
        const char* name;
        QByteArray reply;
        bool shown;
        RecorderState before;
        int phaseAfter;
        int timerEnabled;
        QStringList panelLog;
    };
    const QString start = QStringLiteral("Начата запись лога для всех каналов в кол-ве 250 замеров...");
    // The remaining rows each take away one condition: all on instead of off, recorder not active,
    // another phase, or the panel hidden. In those rows phase and timer keep their values, and a
    // visible panel still logs the confirmation itself.
    const std::vector<Case> cases = {
        {"AllOffStartsRecording", Reply(0x61, "00"), true, {true, 0, 250}, 1, 1, {"Все DO установлены в 0.", start}},
        {"AllOnDoesNot", Reply(0x61, "01"), true, {true, 0, 250}, 0, 0, {"Все DO установлены в 1."}},
        {"AllOffNotRecording", Reply(0x61, "00"), true, {false, 0, 250}, 0, 0, {"Все DO установлены в 0."}},
        {"AllOffLaterPhase", Reply(0x61, "00"), true, {true, 1, 250}, 1, 0, {"Все DO установлены в 0."}},
        {"AllOffHidden", Reply(0x61, "00"), false, {true, 0, 250}, 0, 0, {}},
        {"DoInPhase1", Reply(0x60, "0401"), true, {true, 1, 250}, 1, 1, {"DO4 установлено в 1."}},
        {"DoInPhase0", Reply(0x60, "0401"), true, {true, 0, 250}, 0, 0, {"DO4 установлено в 1."}},
        {"DoNotRecording", Reply(0x60, "0400"), true, {false, 1, 250}, 1, 0, {"DO4 установлено в 0."}},
        {"DoHidden", Reply(0x60, "0401"), false, {true, 1, 250}, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHarness h;
        h.panel.showing = c.shown;
        // The recorder state belongs to the panel, so a hidden panel can still have it active; the
        // hidden rows check that such a recorder is left alone.
        h.panel.recorder = c.before;
        h.FeedTarget(c.reply);
        EXPECT_EQ(h.panel.recorder.Phase, c.phaseAfter);
        EXPECT_EQ(h.panel.recorderTimerEnabled, c.timerEnabled);
        EXPECT_EQ(h.panel.log, c.panelLog);
        EXPECT_TRUE(h.log.lines.empty());
    }
}

// The panel's mode list has four items; a mode byte beyond it throws out of the
// handler to the application-wide report.
TEST(TargetLink, SetAiModeWithUnknownModeThrowsFromThePanel)
{
    LinkHarness h;
    h.panel.showing = true;
    h.verifier.start();
    h.state.VerificationStep = 1; // past its start checks
    EXPECT_THROW(h.FeedTarget(Reply(0x63, "0009")), std::out_of_range);
    // The sequence advances before the panel looks up the mode text, so the exception does not
    // undo the step. Handling the panel first would leave the verification waiting for a reply
    // that has already come.
    EXPECT_EQ(h.state.VerificationStep, 2);
    EXPECT_TRUE(h.panel.log.isEmpty());
}

// More than the 128-byte buffer in one read: all of it is counted and taken
// off the socket, the surplus is thrown away and cannot pass for a reply.
TEST(TargetLink, OversizedReadIsBoundedAndDrained)
{
    LinkHarness h;
    h.tester.start();
    h.state.TestStep = 1; // past its start checks
    // The first reply is 5 bytes and each filler 4, so the loop ends at 5 + 32 * 4 = 133. The last
    // reply then begins beyond byte 128, and the whole read is 138 bytes.
    QByteArray big = Reply(0x66, "01");
    while (big.size() < 130)
        big += Reply(0x11);
    big += Reply(0x41, "01"); // a whole reply past the buffer
    h.FeedTarget(big);
    EXPECT_EQ(h.state.TestStep, 2);
    // None of the fillers may be handled: each would have logged a clock message if it had been
    // taken as a packet of its own.
    EXPECT_TRUE(h.log.lines.empty());
    EXPECT_EQ(h.queues.BytesRead(LinkId::Target), quint64(big.size()));
    EXPECT_TRUE(h.targetSocket.pending.isEmpty());

    // A normal reply right after the flood must be read from its first byte. Leftover surplus on
    // the socket would come first and be taken for the packet.
    h.FeedTarget(Reply(0x66, "01"));
    EXPECT_EQ(h.state.TestStep, 3);
    EXPECT_TRUE(h.log.lines.empty());

    // A fixed-length code is the wrong size however long the read.
    QByteArray io = Reply(0x55, QByteArray(59, '\0').toHex().constData());
    // 63 + 300 = 363 bytes. The beginning is a complete ReadIo reply, yet it must not be accepted
    // on that alone: the size is judged by what the read delivered.
    h.FeedTarget(io + QByteArray(300, '\x55'));
    EXPECT_EQ(h.log.lines, std::vector{Red(kWrongSize, true)});
    EXPECT_EQ(h.state.TestStep, 3);
    // The total is 138 + 5 + 363 = 506, so surplus and rejected bytes are both counted.
    EXPECT_EQ(h.queues.BytesRead(LinkId::Target), quint64(big.size() + 5 + 363));
}

// A socket that hands out what is pending in small pieces still gives one packet.
TEST(TargetLink, PendingBytesAreTakenWhateverTheReadSize)
{
    LinkHarness h;
    h.tester.start();
    h.state.TestStep = 1; // past its start checks
    // At 7 bytes per read, the 63-byte reply takes nine reads. Judging the packet after the first
    // of them would report a wrong size.
    h.targetSocket.maxPerRead = 7;
    h.FeedTarget(Reply(0x55, QByteArray(59, '\0').toHex().constData()));
    EXPECT_EQ(h.state.TestStep, 2);
    EXPECT_TRUE(h.log.lines.empty());
    // 204 bytes exceed the buffer and also come in pieces, so draining must go on after the buffer
    // is full. The length of a SetTestMask reply is not examined, hence the step still moves once.
    h.FeedTarget(Reply(0x66) + QByteArray(200, '\x01'));
    EXPECT_EQ(h.state.TestStep, 3);
    EXPECT_TRUE(h.targetSocket.pending.isEmpty());
    EXPECT_EQ(h.queues.BytesRead(LinkId::Target), 63u + 204u);
}
