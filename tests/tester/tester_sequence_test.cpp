/*
 * Runs TestSequence against the simulated bench and checks its log, its packets, its recorded
 * checks and how it ends. The TestRun fixture ties one SessionState to queues, host, responder and
 * sequence; a test changes the bench, arms the sequence and ticks it by hand, each tick followed
 * by the replies to what it queued. Tests that need a certain moment stop at a numbered step and
 * interfere there. Several tests make more than one run on the same fixture and must reset the end
 * counter, and mostly the log, between them. One test calls TestReplies directly, because the
 * bench applies replies without going through it.
 */
#include "run_fixture.h"

#include "platform/formats.h"
#include "platform/time_scale.h"
#include "run/run_report.h"
#include "support/scripted_prompts.h"
#include "tester/test_replies.h"
#include "tester/tester_sequence.h"

#include <QApplication>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// What the run reports, as the record would take it.
class RecordingObserver : public records::RunObserver {
public:
    // Filled in the order of the reports; the tests rely on it when they pick checks by index.
    std::vector<records::CheckResult> checks;
    std::vector<records::AdjustmentTable> written;
    std::vector<records::RunOutcome> ends;
    void RunStarted(records::RunKind, const records::RunOptions&, const QString&) override {}
    void IdentityRead(const records::PlcIdentity&) override {}
    void CheckCompleted(const records::CheckResult& check) override { checks.push_back(check); }
    void PointCompleted(const records::VerificationPoint&) override {}
    void TableRead(const records::AdjustmentTable&) override {}
    void TableWritten(const records::AdjustmentTable& table) override { written.push_back(table); }
    void WorkbookSaved(const QString&) override {}
    void RunEnded(records::RunOutcome outcome) override { ends.push_back(outcome); }
    void LogSaved(const QString&) override {}

    const records::CheckResult* Find(const QString& name) const
    {
        // The pointer leads into checks and goes stale once another check is added, so look names
        // up after the run.
        for (const auto& c : checks)
            if (c.name == name)
                return &c;
        return nullptr;
    }
};

class TestRun : public ::testing::Test {
protected:
    // The order of these members matters: host, bench and sequence are built from references to
    // the ones above them. The bench also replaces calibrator.measured as it is built, so the
    // calibrator has to exist by then.
    SessionState state;
    QTimer tmTester;
    RecordingLog log;
    SendQueues queues;
    FakeCalibrator calibrator;
    FakeHost host{state};
    Responder bench{state, queues, calibrator};
    platform::ScriptedPrompts prompts;
    RunReport report;
    TestSequence sequence{state, queues, log, report, host, calibrator, tmTester};
    int ticks = 0;

    void SetUp() override
    {
        // The prompts are installed globally and the object lives in this fixture, so TearDown has
        // to take them out again before it is destroyed.
        platform::Prompts::Install(&prompts);
        // FakeHost::EndSession stops the timer through this pointer; left null, the timer would
        // still be active after a refused start.
        state.tmTester = &tmTester;
        // Without both links checked the start is refused on the first tick.
        state.TargetLinkChecked = state.ServiceLinkChecked = true;
    }
    void TearDown() override { platform::Prompts::Install(nullptr); }

    void Start()
    {
        // Arming comes first: it readies the sequence and clears an old stop request. The fixture
        // connects nothing to the timer and gives the ticks itself.
        sequence.Arm();
        tmTester.start();
    }
    void Tick()
    {
        ++ticks;
        // The sequence runs before the replies are played, so what a tick asks for is seen by the
        // tick after it.
        TickThrough(sequence);
        bench.Pump();
    }
    // Ticks until the run has ended; the cap only guards against a hang.
    void RunToEnd()
    {
        Start();
        // The loop counts on endSessions being 0 on entry. With a 1 left from an earlier run it
        // would make no tick, and the assertion below would still pass; reset the counter before
        // another run.
        for (int i = 0; i < 5000 && host.endSessions == 0; ++i)
            Tick();
        ASSERT_EQ(host.endSessions, 1);
    }
    // Stops as soon as the step is reached, before the replies it waits for are played.
    void TickUntilStep(int step)
    {
        // At least one tick is always made. The step is checked both after the tick and after the
        // pump, since the sequence and a reply can each move it. When the tick reaches it, its
        // packets are still queued, so the caller can silence a code before it is answered.
        for (int i = 0; i < 5000 && host.endSessions == 0; ++i) {
            ++ticks;
            TickThrough(sequence);
            if (state.TestStep == step)
                return;
            bench.Pump();
            if (state.TestStep == step)
                return;
        }
        FAIL() << "step " << step << " not reached";
    }
    QString F(double v) const { return platform::FormatFloat(v); }
};

// The baseline: all gains are 1 and all errors 0, so each check sees exactly its nominal value.
TEST_F(TestRun, CompleteRunPassesEveryCheckInTheLoggedOrder)
{
    RunToEnd();
    EXPECT_FALSE(log.Has(QStringLiteral("Тестирование не удалось -> :(")));
    const int header = log.Find(QStringLiteral("Начало тестирования ТРОМ, заводской номер: 1234"));
    const int voltage = log.Find(QStringLiteral("Тестирование AI в режиме измерения напряжения"));
    const int current = log.Find(QStringLiteral("Тестирование AI в режиме измерения тока"));
    const int ao = log.Find(QStringLiteral("Контрольный генерируемый ток 4мА, допустимое отклонение +/- 2мА."));
    const int ao20 = log.Find(QStringLiteral("Контрольный генерируемый ток 20мА, допустимое отклонение +/- 4мА."));
    const int end = log.Find(QStringLiteral("Тестирование окончено..."));
    // Asserting the header alone is enough: a later line that is missing gives -1 and breaks the
    // chain of comparisons below.
    ASSERT_GE(header, 0);
    EXPECT_LT(header, voltage);
    EXPECT_LT(voltage, current);
    EXPECT_LT(current, ao);
    EXPECT_LT(ao, ao20);
    EXPECT_LT(ao20, end);
    EXPECT_EQ(log.lines[header].colour, LogColor::Green);
    EXPECT_TRUE(log.lines[header].withTime);
    EXPECT_EQ(log.Count(QStringLiteral(" - напряжение (прямое):    <пройден>")), 8);
    EXPECT_EQ(log.Count(QStringLiteral(" - напряжение (инверсное): <пройден>")), 8);
    EXPECT_EQ(log.Count(QStringLiteral(" - ток: <пройден>")), 8);
    EXPECT_EQ(log.Count(QStringLiteral(" - ток 4мА: <пройден>")), 2);
    EXPECT_EQ(log.Count(QStringLiteral(" - ток 20мА: <пройден>")), 2);
    // One deviation line for each check: 8 direct, 8 inverse and 8 current on the inputs, and 2
    // outputs at 2 levels, 28 together.
    EXPECT_EQ(log.Count(QStringLiteral(" - отклонение: ") + F(0)), 28);
    // Each input has its heading once in the voltage part and once in the current part.
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(log.Count(QStringLiteral("Тестирование AI%1:").arg(n)), 2) << n;
    // One for the identity before step 2 resets the bar, then exactly its maximum.
    EXPECT_EQ(bench.progress, 1 + TestSequence::kProgressMaximum);
    EXPECT_EQ(host.progressMaximum, TestSequence::kProgressMaximum);
    EXPECT_FALSE(host.progressShown);
    // Zeroed by the host when the session ended; the outcome below is what tells a completed run
    // from a failed one.
    EXPECT_EQ(state.TestStep, 0);
    EXPECT_EQ(sequence.Outcome(), TestOutcome::Completed);
    EXPECT_TRUE(host.controlsEnabled);
    // No adjustment: the PLC's table is never written.
    EXPECT_TRUE(bench.SentCodes(PlcCode::WriteCalibration).empty());

    std::vector<uint8_t> expectedRig;
    for (int n = 1; n <= 8; ++n)
        expectedRig.insert(expectedRig.end(), {99, 98});
    // After the 16 voltage codes the wiring changes to current once for all inputs. Then 28 and 12
    // pick AO1 and AO2, first at 4 mA and again at 20 mA, which makes 21 codes.
    expectedRig.insert(expectedRig.end(), {7, 28, 12, 28, 12});
    EXPECT_EQ(bench.rigCodes, expectedRig);

    // Masks and modes follow the channel: voltage mode 0, current mode 3.
    const auto masks = bench.SentCodes(PlcCode::SetTestMask);
    ASSERT_EQ(masks.size(), 16u);
    // The eight channels are gone through twice, voltage then current: entry 10 is channel 3 of
    // the current pass, with mask 1 << 2 = 4.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(masks[i][4], 1 << (i % 8));
    const auto modes = bench.SentCodes(PlcCode::SetAiMode);
    ASSERT_EQ(modes.size(), 16u);
    EXPECT_EQ(modes[0][5], 0);
    EXPECT_EQ(modes[8][5], 3);
    const auto ao4 = bench.SentCodes(PlcCode::SetAo);
    // Byte 4 is the output counted from 0 and the set point is a float from byte 5. The first
    // packet sets AO1 to 4 mA, the second addresses AO2, and the last carries 20 mA.
    ASSERT_EQ(ao4.size(), 4u);
    EXPECT_EQ(GetF32(&ao4[0][5]), 4.0f);
    EXPECT_EQ(ao4[1][4], 1);
    EXPECT_EQ(GetF32(&ao4[3][5]), 20.0f);
}

TEST_F(TestRun, ChecksGoToTheObserverTheRunIsGivenWithTheirDeclaredLimits)
{
    RecordingObserver observer;
    report.SetObserver(&observer);
    RunToEnd();
    // The observer is a local and is gone before the fixture's report, so it is detached as soon
    // as the run is over.
    report.SetObserver(nullptr);
    EXPECT_EQ(observer.checks.size(), 28u); // the self-tests come through the link, not this bench
    struct Expected {
        const char* name;
        double nominal, low, high;
        const char* unit;
    };
    // One or two samples of each kind of check. The limits lie evenly around the nominal: 2.5 V
    // +/- 1, 12 mA +/- 5, 4 mA +/- 2 and 20 mA +/- 4. For the inverse voltage the low limit is the
    // more negative one, -3.5.
    const Expected table[] = {
        {"AI1 voltage (direct)", 2.5, 1.5, 3.5, "V"},  {"AI8 voltage (inverse)", -2.5, -3.5, -1.5, "V"},
        {"AI4 current", 12.0, 7.0, 17.0, "mA"},        {"AO1 current 4 mA", 4.0, 2.0, 6.0, "mA"},
        {"AO2 current 20 mA", 20.0, 16.0, 24.0, "mA"},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        const records::CheckResult* c = observer.Find(QString::fromLatin1(e.name));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->nominal, e.nominal);
        EXPECT_EQ(c->low, e.low);
        EXPECT_EQ(c->high, e.high);
        EXPECT_EQ(c->unit, QString::fromLatin1(e.unit));
        EXPECT_TRUE(c->passed);
    }
    // Comparing the whole vector also proves that the end is reported exactly once.
    EXPECT_EQ(observer.ends, std::vector<records::RunOutcome>{records::RunOutcome::Passed});
}

TEST(TestReplies, SelfTestsAreJudgedNamedAndCountedByTheTest)
{
    SessionState state;
    RecordingLog log;
    RecordingObserver observer;
    RunReport report;
    report.SetObserver(&observer);
    TestReplies replies(state, log, report);
    QTimer tmTester;
    // An hour, so the timer cannot fire during the test; all that matters here is whether it is
    // active.
    tmTester.setInterval(3600 * 1000);
    state.tmTester = &tmTester;

    // No test under way: judged and recorded, but no step moves.
    replies.DoDiTested({3, 0, 3, 3, 3, 3, 3, 2});
    // One check per output, in order. Of the values given, 3 is a pass, while 0 and 2 are
    // failures.
    ASSERT_EQ(observer.checks.size(), 8u);
    EXPECT_EQ(observer.checks[0].name, QStringLiteral("DO1->DI"));
    EXPECT_TRUE(observer.checks[0].passed);
    EXPECT_FALSE(observer.checks[1].passed);
    EXPECT_FALSE(observer.checks[7].passed);
    // These checks have no measured range, which is recorded as NaN; NaN never equals itself, so
    // it needs isnan.
    EXPECT_TRUE(std::isnan(observer.checks[0].low));
    EXPECT_EQ(state.TestStep, 0);
    EXPECT_EQ(log.Count(QString()), 0);

    // A test past its start checks takes the replies: one step each and an empty line.
    tmTester.start();
    state.TestStep = 5;
    replies.ComPortsTested({1, 1, 0, 1}, {0, 7, 0, 0});
    // The eight DO checks hold indexes 0 to 7, so the four ports follow at 8 to 11. The third
    // port's result is 0, which makes index 10 the failed one.
    EXPECT_EQ(observer.checks[8].name, QStringLiteral("COM1 RS232"));
    EXPECT_EQ(observer.checks[9].name, QStringLiteral("COM2 RS485"));
    EXPECT_FALSE(observer.checks[10].passed);
    EXPECT_TRUE(log.Has(QStringLiteral("RS485 (COM2): <пройден>")));
    EXPECT_EQ(state.TestStep, 6);
    replies.SdCardTested(2);
    // Here 2 is a pass, unlike in the DO results above: each self-test judges its codes on its own
    // scale.
    EXPECT_EQ(observer.checks.back().name, QStringLiteral("SD card"));
    EXPECT_TRUE(observer.checks.back().passed);
    EXPECT_EQ(state.TestStep, 7);

    // Only the adjusted table's write is the test's record; the reset before it is not.
    replies.TableWritten(TableWrite::ResetBeforeAdjustment);
    EXPECT_TRUE(observer.written.empty());
    EXPECT_EQ(state.TestStep, 7);
    replies.TableWritten(TableWrite::AdjustedTableWritten);
    EXPECT_EQ(observer.written.size(), 1u);
    EXPECT_EQ(state.TestStep, 8);
    report.SetObserver(nullptr);
}

TEST_F(TestRun, AFactoryNumberAboveTheSignedRangeIsShownUnsigned)
{
    // 3000000000 is above 2147483647, the largest signed 32-bit value. Read as signed it would
    // become 3000000000 - 4294967296 = -1294967296, the number that must not show up.
    bench.factoryNumber = 3000000000u;
    RunToEnd();
    EXPECT_TRUE(log.Has(QStringLiteral("Начало тестирования ТРОМ, заводской номер: 3000000000")));
    EXPECT_FALSE(log.Has(QStringLiteral("Начало тестирования ТРОМ, заводской номер: -1294967296")));
}

TEST_F(TestRun, StartIsRefusedWithoutEveryDeviceOrWithCodesysRunning)
{
    struct Case {
        bool target, service, calibrator, codesys;
        const char* message;
    } cases[] = {
        {true, false, true, false, "Один или несколько узлов тестирования не подключен(ы)!"},
        {false, true, true, false, "Один или несколько узлов тестирования не подключен(ы)!"},
        {true, true, false, false, "Один или несколько узлов тестирования не подключен(ы)!"},
        {true, true, true, true, "РАБОТАЕТ пользовательская программа CODESYS, тест не возможен!"},
    };
    // The cases share one fixture, so log and end counter are reset and every input of the start
    // check is set again. In the last case all devices are there; otherwise the missing device
    // would be reported and not CODESYS.
    for (const Case& c : cases) {
        log.lines.clear();
        host.endSessions = 0;
        state.TargetLinkChecked = c.target;
        state.ServiceLinkChecked = c.service;
        calibrator.connected = c.calibrator;
        state.TargetIdentity.CodesysRunning = c.codesys;
        Start();
        Tick();
        EXPECT_EQ(host.endSessions, 1) << c.message;
        // Exactly one line: the refusal is logged without a header before it or a closing line
        // after it.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(log.lines[0].colour, LogColor::Red);
        EXPECT_FALSE(log.lines[0].withTime);
        EXPECT_FALSE(tmTester.isActive());
        EXPECT_EQ(sequence.Outcome(), TestOutcome::Refused);
        // The packet list is never cleared in this loop, so it being empty shows that none of the
        // refused starts so far sent the target anything.
        EXPECT_TRUE(bench.targetPackets.empty());
    }
}

TEST_F(TestRun, WaitingStepsTimeOutOnTheTickThatReachesTheirLimit)
{
    // TestDoDi: 12 s at 100 ms ticks. A reply after 119 waiting ticks is in time; 120 is not.
    for (int waited : {119, 120}) {
        // The state is overwritten in place because host, bench and sequence hold references to
        // it. The fresh copy needs the timer and link flags that SetUp had given the old one.
        SessionState fresh;
        fresh.tmTester = &tmTester;
        fresh.TargetLinkChecked = fresh.ServiceLinkChecked = true;
        state = fresh;
        host.endSessions = 0;
        log.lines.clear();
        bench.silentTargetCodes = {PlcCode::TestDoDi};
        Start();
        TickUntilStep(3);
        // One tick fewer than waited; the last one is made below. For 120 the run must still be
        // alive after 119 ticks and end on the next. For 119 the reply comes after 118, just
        // before the last tick.
        for (int i = 0; i < waited - 1 && host.endSessions == 0; ++i)
            Tick();
        EXPECT_EQ(host.endSessions, 0) << waited;
        if (waited == 119) {
            // The bench keeps silent on this code, so the step is moved by hand from 3 to 4, as
            // the reply would do; the tick that follows then carries on to 5 or beyond.
            ++state.TestStep; // the late reply
            Tick();
            EXPECT_EQ(host.endSessions, 0);
            EXPECT_GE(state.TestStep, 5);
        } else {
            Tick();
            EXPECT_EQ(host.endSessions, 1);
            const int fail = log.Find(QStringLiteral("Тестирование не удалось -> :("));
            ASSERT_GE(fail, 0);
            EXPECT_EQ(log.lines[fail].colour, LogColor::Red);
            EXPECT_TRUE(log.lines[fail].withTime);
        }
    }
}

// Waiting time is added a whole tick at a time, so with 2500 ms ticks a limit of 3000 ms is
// noticed at 5000, not at 3000.
TEST_F(TestRun, MissingIdentityFailsOnTheSecondSlowTick)
{
    bench.silentTargetCodes = {PlcCode::ReadIdentity};
    Start();
    Tick(); // start checks
    Tick(); // 2500 of 3000
    EXPECT_EQ(host.endSessions, 0);
    Tick(); // 5000
    EXPECT_EQ(host.endSessions, 1);
    EXPECT_EQ(sequence.Outcome(), TestOutcome::Failed);
    EXPECT_TRUE(log.Has(QStringLiteral("Тестирование не удалось -> :(")));
}

TEST_F(TestRun, SilentServicePlcAfterCurrentWiringFailsThreeSecondsLater)
{
    bench.silentRigCodes = {7};
    Start();
    // The step that waits for the service PLC to confirm the current wiring. The code still
    // reaches the bench, but no step advance comes back.
    TickUntilStep(19);
    const int before = ticks;
    for (int i = 0; i < 100 && host.endSessions == 0; ++i)
        Tick();
    // 30 ticks of 100 ms make the 3 seconds.
    EXPECT_EQ(ticks - before, 30);
    EXPECT_TRUE(log.Has(QStringLiteral("Тестирование не удалось -> :(")));
    EXPECT_FALSE(log.Has(QStringLiteral("Тестирование окончено...")));
}

TEST_F(TestRun, CheckLimitsIncludeTheirEndsAndRejectNaN)
{
    // Channel 1..6 direct readings; channel 7 reads positive when reversed.
    const double direct[8] = {1.5, 3.5, 3.5000001, 1.4999999, std::nan(""), 2.5, 2.5, 2.5};
    // Current modes and other wirings return nullopt and so keep the bench's own model.
    bench.reading = [&](int ch, uint8_t rig, uint8_t mode) -> std::optional<double> {
        if (mode > 1)
            return std::nullopt;
        if (rig == 99)
            return direct[ch - 1];
        if (rig == 98)
            return ch == 7 ? 2.5 : -2.5;
        return std::nullopt;
    };
    RunToEnd();
    const QString pass = QStringLiteral(" - напряжение (прямое):    <пройден>");
    const QString fail = QStringLiteral(" - напряжение (прямое):    <неисправен> показание входа: ");
    // Channels 1, 2, 6, 7 and 8 pass. Channel 3 fails only while the reading stays a double:
    // rounded to float, 3.5000001 becomes 3.5 and would pass.
    EXPECT_EQ(log.Count(pass), 5);
    EXPECT_TRUE(log.Has(fail + F(3.5000001) + QStringLiteral(" В")));
    EXPECT_TRUE(log.Has(fail + F(1.4999999) + QStringLiteral(" В")));
    EXPECT_TRUE(log.Has(fail + F(std::nan("")) + QStringLiteral(" В")));
    // Channel 7 keeps +2.5 V with the wiring reversed, far outside -3.5 to -1.5: the right size
    // with the wrong sign has to fail.
    const int inverseFail = log.Find(QStringLiteral(" - напряжение (инверсное): <неисправен> показание входа: ") +
                                     F(2.5) + QStringLiteral(" В"));
    ASSERT_GE(inverseFail, 0);
    EXPECT_EQ(log.lines[inverseFail].colour, LogColor::Red);
    // A failed check never ends the run.
    EXPECT_TRUE(log.Has(QStringLiteral("Тестирование AI8:")));
    EXPECT_TRUE(log.Has(QStringLiteral("Тестирование окончено...")));
}

TEST_F(TestRun, AoDeviationUsesTheSystemDecimalSeparator)
{
    // AO1 then measures 3.5 and 19.5 mA, both within their limits, so the checks pass and log a
    // deviation other than zero.
    bench.aoError = {-0.5, 0};
    RunToEnd();
    const QString expected =
        QLocale::system().decimalPoint() == QStringLiteral(",") ? QStringLiteral("0,50000") : QStringLiteral("0.50000");
    // Find gives the first match, which is AO1; AO2 passes as well, but without a deviation. The
    // deviation line comes directly after the result.
    const int pass = log.Find(QStringLiteral(" - ток 20мА: <пройден>"));
    ASSERT_GE(pass, 0);
    EXPECT_EQ(log.lines[pass + 1].text, QStringLiteral(" - отклонение: ") + expected);
}

TEST_F(TestRun, OperatorStopJumpsToTheEndWithoutAFailureLine)
{
    Start();
    TickUntilStep(22);
    // Set straight in the session state, between two ticks. The sequence takes the request on its
    // next tick and sets it back to 0.
    state.StopRequest = 39;
    Tick();
    EXPECT_EQ(host.endSessions, 1);
    EXPECT_TRUE(log.Has(QStringLiteral("Тестирование окончено...")));
    EXPECT_FALSE(log.Has(QStringLiteral("Тестирование не удалось -> :(")));
    EXPECT_EQ(state.StopRequest, 0);
    EXPECT_EQ(sequence.Outcome(), TestOutcome::Stopped);
    // Step 22 lies before the output checks, so a missing AO heading shows that the steps in
    // between were skipped.
    EXPECT_FALSE(log.Has(QStringLiteral("Тестирование AO")));
}

// The stop comes in while the step waits (a settling pause, a calibrator
// call): the step queues nothing more, the replies still in flight move no
// step, and the next tick ends the run as stopped.
TEST_F(TestRun, StopInsideAWaitQueuesNothingMoreAndEndsAsStopped)
{
    struct Case {
        const char* name;
        int step;
        bool inGenerate; // else inside the pause
    };
    // Two steps that call the calibrator and two that pause, so both ways a step can wait are
    // covered.
    for (const Case c : {Case{"voltage generate", 8, true}, Case{"voltage settling", 12, false},
                         Case{"current generate", 20, true}, Case{"reading settling", 23, false}}) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        host.endSessions = 0;
        // A hook left from the previous case would ask for a stop on the way to the step.
        calibrator.duringGenerate = nullptr;
        Start();
        TickUntilStep(c.step);
        ASSERT_EQ(state.TestStep, c.step);
        const auto stop = [this] { state.StopRequest = 39; };
        // For a generate step the stop comes from inside the calibrator call. For a pause it comes
        // from a zero timer, which fires once the waiting step lets events run, so not before the
        // step has begun.
        if (c.inGenerate)
            calibrator.duringGenerate = stop;
        else
            QTimer::singleShot(0, stop);
        // TickThrough and not Tick(), because Tick() would also pump, and the queues have to be
        // looked at before anything is sent.
        TickThrough(sequence);
        EXPECT_EQ(queues.QueueSize(LinkId::Target), 0u);
        EXPECT_EQ(queues.QueueSize(LinkId::Service), 0u);
        bench.Pump();
        calibrator.duringGenerate = nullptr;
        Tick();
        EXPECT_EQ(host.endSessions, 1);
        EXPECT_TRUE(log.Has(QStringLiteral("Тестирование окончено...")));
        EXPECT_FALSE(log.Has(QStringLiteral("Тестирование не удалось -> :(")));
        EXPECT_EQ(sequence.Outcome(), TestOutcome::Stopped);
    }
}

// A stop asked for after the last run ended is not taken by the next one.
TEST_F(TestRun, TheTimerRunsThroughASettlingPauseSoTheCheckAfterItComesAtOnce)
{
    Start();
    TickUntilStep(29);
    // TickUntilStep can return with replies still to be played; they have to be in before the
    // pause begins.
    bench.Pump();
    Tick(); // step 29: the settling pause before the 4 mA reading
    ASSERT_EQ(state.TestStep, 30);
    ASSERT_TRUE(tmTester.isActive());
    // Zero means the timer is already overdue: it kept running while the step paused, so the next
    // tick follows without another full interval.
    EXPECT_EQ(tmTester.remainingTime(), 0);
    Tick(); // step 30: the check of AO1, the timer stopped around the AO measurement
    // With AO1 checked the sequence goes back to step 26 for the next output.
    EXPECT_EQ(state.TestStep, 26);
    // Compared after scaling, since main shortens all times. The slower interval of the start must
    // not come back when the timer is restarted after the measurement.
    EXPECT_EQ(tmTester.interval(), platform::TimeScale::Real(TestSequence::kRunInterval));
}

TEST_F(TestRun, StartingARunClearsAStaleStopRequest)
{
    state.StopRequest = 39;
    Start();
    // Cleared by arming, before any tick has run. RunToEnd below arms once more, which does no
    // harm as nothing has been ticked yet.
    EXPECT_EQ(state.StopRequest, 0);
    RunToEnd();
    EXPECT_EQ(sequence.Outcome(), TestOutcome::Completed);
    EXPECT_TRUE(log.Has(QStringLiteral("Тестирование AO")));
}

TEST_F(TestRun, JumperPromptIsShownOncePerRunOnlyInInteractiveMode)
{
    for (bool interactive : {true, false}) {
        // Both runs share the recorded prompts and the end counter, so each starts from empty
        // ones; otherwise the second would count the first one's message.
        prompts.asked.clear();
        host.endSessions = 0;
        host.interactive = interactive;
        RunToEnd();
        const QStringList messages = prompts.Messages();
        EXPECT_EQ(messages.size(), interactive ? 1 : 0);
        if (interactive) {
            EXPECT_EQ(messages[0], QStringLiteral("Установите перемычки для измерения тока"));
        }
    }
}

TEST_F(TestRun, AdjustmentComputesGainsAndShiftsAndWritesThemToRom)
{
    host.autoAdjust = true;
    // AI1 reads 0.1 V low when direct and 0.1 V too far when reversed, so its two gains differ and
    // their mean can be checked. AI2 reads nothing and must be left out of the adjustment.
    bench.reading = [](int ch, uint8_t rig, uint8_t mode) -> std::optional<double> {
        if (mode > 1)
            return std::nullopt;
        if (ch == 1)
            return rig == 99 ? 2.4 : -2.6;
        if (ch == 2)
            return 0.0; // fails both voltage checks
        return std::nullopt;
    };
    bench.currentGain[2] = 1.2; // AI3 reads 14.4 mA of 12
    // AO1 averages 4.1 and 19.8 mA.
    bool low = true;
    // Replaces the bench's simulated current, and reads low by reference so that the value can be
    // switched in the middle of the run.
    calibrator.measured = [&] { return low ? 4.1 : 19.8; };
    Start();
    // By step 32 the 4 mA measurements are done, so the value is switched before the 20 mA ones
    // begin.
    TickUntilStep(32);
    low = false;
    for (int i = 0; i < 5000 && host.endSessions == 0; ++i)
        Tick();
    ASSERT_EQ(host.endSessions, 1);

    const auto writes = bench.SentCodes(PlcCode::WriteCalibration);
    // The first write resets the table before anything is measured, the second stores the result.
    ASSERT_EQ(writes.size(), 2u);
    CalibrationTable first, last;
    first.FromWire(&writes[0][5]);
    last.FromWire(&writes[1][5]);
    EXPECT_EQ(writes[0].size(), 77u);
    EXPECT_EQ(writes[0][4], 1);
    // Gains of 1 and shifts of 0, so the readings that follow are free of any earlier correction.
    EXPECT_EQ(first.VoltageCoef[0], 1.0f);
    EXPECT_EQ(first.Ao1Shift, 0.0f);

    // The direct gain 2.5 / 2.4 = 1.04167 and the inverse gain 2.5 / 2.6 = 0.96154 average to
    // 1.00160. The inner cast matters: the first gain is kept as a float before the mean is taken,
    // and the exact comparison needs the same rounding.
    EXPECT_EQ(last.VoltageCoef[0], float((2.5 / 2.6 + double(float(2.5 / 2.4))) * 0.5));
    EXPECT_NEAR(last.VoltageCoef[0], 1.00160, 5e-6);
    // Both voltage checks of AI2 failed, so its gain stays at the neutral 1 and is not computed
    // from a reading of 0.
    EXPECT_EQ(last.VoltageCoef[1], 1.0f);
    // 12 / 14.4 = 0.83333, the factor that brings AI3 back to its nominal.
    EXPECT_EQ(last.CurrentCoef[2], float(12.0 / double(float(14.4))));
    // Outputs get a shift, not a gain: 4 - 4.1 = -0.1 and 20 - 19.8 = 0.2 average to 0.05 mA.
    EXPECT_EQ(last.Ao1Shift, float(((20.0 - 19.8) + double(float(4.0 - 4.1))) * 0.5));
    EXPECT_NEAR(last.Ao1Shift, 0.05, 1e-6);
    EXPECT_EQ(state.CalibrationTable.VoltageCoef[0], last.VoltageCoef[0]);

    // The first gain is logged when it is found, and the mean of both after the inverse check.
    EXPECT_TRUE(log.Has(QStringLiteral(" - А.С.К.К.: ") + F(float(2.5 / 2.4))));
    EXPECT_TRUE(log.Has(QStringLiteral(" - А.С.К.К.: ") + F(last.VoltageCoef[0])));
    EXPECT_TRUE(log.Has(QStringLiteral(" - А.С.C.: ") + F(float(4.0 - 4.1))));
    EXPECT_TRUE(log.Has(QStringLiteral(" - А.С.C.К.: ") + F(last.Ao1Shift)));
    // Inputs 4 to 8 read their nominal exactly, so a deviation of 0 would be logged if adjustment
    // runs still wrote those lines.
    EXPECT_FALSE(log.Has(QStringLiteral(" - отклонение: ") + F(0)));
    EXPECT_TRUE(log.Has(QStringLiteral("Тестирование окончено...")));
    EXPECT_EQ(state.TableWritePurpose, TableWrite::None);
}

TEST_F(TestRun, UnansweredAdjustedTableWriteFailsTheRun)
{
    host.autoAdjust = true;
    Start();
    // Silenced only here because the reset write uses the same code and has to be answered for the
    // run to get this far.
    TickUntilStep(38);
    bench.silentTargetCodes = {PlcCode::WriteCalibration};
    for (int i = 0; i < 100 && host.endSessions == 0; ++i)
        Tick();
    EXPECT_TRUE(log.Has(QStringLiteral("Тестирование не удалось -> :(")));
}

} // namespace

// The settings come in a fixed order: the platform plugin is chosen before QApplication reads it,
// and the application exists before any test uses timers or the event loop.
int main(int argc, char** argv)
{
    // A platform set by the caller is kept; offscreen is only the default, so the tests need no
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Times that go through TimeScale run a thousand times faster, so a pause of 2500 ms takes 2.5
    // ms. The tests count timeouts in ticks, and the guard in TickThrough is a plain timer that
    // stays at its full 60 seconds.
    platform::TimeScale::SetFactor(0.001);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
