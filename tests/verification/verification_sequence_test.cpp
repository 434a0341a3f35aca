#include "../tester/run_fixture.h"

#include "platform/time_scale.h"
#include "run/run_report.h"
#include "support/scripted_prompts.h"
#include "verification/verification_sequence.h"

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

class FakeWorkbook : public WorkbookPort {
public:
    StartResult startResult = StartResult::Ok;
    int starts = 0, closes = 0, opens = 0;
    uint32_t startedFor = 0;
    std::map<int, double> aoRows; // row -> mean
    std::map<int, double> aiRows;
    QThread* preparedOn = nullptr;
    QThread* startedOn = nullptr;
    bool preparedFirst = false;
    std::function<void()> duringStart;
    void PrepareStart() override { preparedOn = QThread::currentThread(); }
    StartResult StartWorkbook(uint32_t factoryNumber) override
    {
        ++starts;
        startedFor = factoryNumber;
        startedOn = QThread::currentThread();
        preparedFirst = preparedOn != nullptr;
        if (duringStart)
            duringStart();
        return startResult;
    }
    void WriteAoResult(int output, int pointIndex, double mean) override
    {
        EXPECT_FALSE(slowDisk && unsynced) << "AO point started before the one before was on disk";
        aoRows[output * 5 + pointIndex + 691] = mean;
        unsynced = slowDisk;
    }
    void WriteAiReading(int row, double value) override
    {
        EXPECT_EQ(aiRows.count(row), 0u) << "row written twice: " << row;
        aiRows[row] = value;
        if (slowDisk && readings % 4 == 0) {
            EXPECT_FALSE(unsynced) << "AI point at row " << row << " started before the one before was on disk";
        }
        if (slowDisk && ++readings % 4 == 0)
            unsynced = true;
    }
    // A disk so slow that every save is still being written at the next tick.
    bool slowDisk = false;
    std::atomic<bool> unsynced = false;
    std::atomic<int> waits = 0;
    int readings = 0;
    bool WriterBusy() const override { return unsynced; }
    void WaitForWriter() override
    {
        ++waits;
        unsynced = false;
    }
    bool closeSaves = true;
    QString fallback;
    bool CloseWorkbook() override
    {
        EXPECT_FALSE(slowDisk && unsynced) << "closed with a save not on disk";
        ++closes;
        return closeSaves;
    }
    QString FallbackPath() const override { return fallback; }
    QString WorkbookPath() const override { return QStringLiteral("/tmp/x.xlsx"); }
    bool OpenForOperator() override
    {
        ++opens;
        return opensSucceed;
    }
    bool opensSucceed = true;

    // Back to a new workbook's state, for cases that run one after another.
    void Reset()
    {
        startResult = StartResult::Ok;
        starts = closes = opens = 0;
        startedFor = 0;
        aoRows.clear();
        aiRows.clear();
        slowDisk = false;
        unsynced = false;
        waits = 0;
        readings = 0;
        closeSaves = true;
        fallback.clear();
        opensSucceed = true;
    }
};

class VerificationRun : public ::testing::Test {
protected:
    SessionState state;
    QTimer tmPoveritel;
    RecordingLog log;
    SendQueues queues;
    FakeCalibrator calibrator;
    FakeHost host{state};
    Responder bench{state, queues, calibrator};
    platform::ScriptedPrompts prompts;
    FakeWorkbook workbook;
    RunReport report;
    VerificationSequence sequence{state, queues, log, report, host, calibrator, workbook, tmPoveritel};
    std::vector<double> generated;

    void SetUp() override
    {
        platform::Prompts::Install(&prompts);
        state.tmPoveritel = &tmPoveritel;
        state.TargetLinkChecked = state.ServiceLinkChecked = true;
        // Each channel reads its channel number plus the generated value, so rows can be told apart.
        bench.reading = [this](int ch, uint8_t rig, uint8_t mode) -> std::optional<double> {
            // Rig code 98 reverses the polarity: with the calibrator at 5 V the channel reads -5
            // V. Modes above 1 read the current instead.
            const double v = mode <= 1 ? (rig == 98 ? -calibrator.voltage : calibrator.voltage) : calibrator.current;
            // Channel 3 at 12 mA reads 300 + 12 = 312.
            return ch * 100 + v;
        };
    }
    // The prompts object dies with the fixture, so the installed pointer to it is cleared first.
    void TearDown() override { platform::Prompts::Install(nullptr); }

    void Start()
    {
        sequence.Arm();
        tmPoveritel.start();
    }
    bool Step(int until = -1)
    {
        TickThrough(sequence);
        if (state.VerificationStep == until)
            return true;
        bench.Pump();
        return state.VerificationStep == until;
    }
    void RunUntil(int step)
    {
        for (int i = 0; i < 20000 && host.endSessions == 0; ++i)
            if (Step(step))
                return;
        FAIL() << "step " << step << " not reached";
    }
    void RunToEnd()
    {
        for (int i = 0; i < 20000 && host.endSessions == 0; ++i)
            Step();
        ASSERT_EQ(host.endSessions, 1);
    }
};

// The reference run, with every request answered: 4 ranges of 8 channels, 5 points and 4 readings
// make 640 AI rows, and 2 outputs of 5 points make 10 AO rows.
TEST_F(VerificationRun, CompleteRunFillsEveryCellOnce)
{
    Start();
    RunToEnd();
    EXPECT_TRUE(sequence.Completed());
    EXPECT_FALSE(sequence.Stopped());
    EXPECT_EQ(state.VerificationStep, VerificationSequence::kDoneStep);
    EXPECT_TRUE(log.Has(QStringLiteral("Поверка завершена!")));
    EXPECT_FALSE(log.Has(QStringLiteral("Поверка не удалась -> :(")));
    EXPECT_EQ(workbook.closes, 1);
    EXPECT_EQ(workbook.opens, 1);
    EXPECT_EQ(bench.progress, 1 + VerificationSequence::kProgressMaximum);

    ASSERT_EQ(workbook.aoRows.size(), 10u);
    EXPECT_EQ(workbook.aoRows.begin()->first, 698);
    EXPECT_EQ(workbook.aoRows.rbegin()->first, 707);
    EXPECT_DOUBLE_EQ(workbook.aoRows[698], 4.0);  // AO1 at 4 mA
    EXPECT_DOUBLE_EQ(workbook.aoRows[707], 20.0); // AO2 at 20 mA

    ASSERT_EQ(workbook.aiRows.size(), 640u);
    // With the size already known to be 640, four full blocks of 160 rows leave no room for a
    // value in the gaps between them.
    const int starts[4] = {42, 205, 370, 533};
    for (int r = 0; r < 4; ++r)
        for (int row = starts[r]; row < starts[r] + 160; ++row)
            EXPECT_EQ(workbook.aiRows.count(row), 1u) << row;
    // Row = block + 20 (channel - 1) + 4 (point - 1) + (reading - 1).
    EXPECT_DOUBLE_EQ(workbook.aiRows[42], 100 + 4.0);                   // AI1, 4 mA
    EXPECT_DOUBLE_EQ(workbook.aiRows[42 + 20 * 2 + 4 * 2], 300 + 12.0); // AI3, 12 mA
    EXPECT_DOUBLE_EQ(workbook.aiRows[205], 100 + 0.0);
    // Row 385 is the last of the four readings at the fourth point of AI1.
    EXPECT_DOUBLE_EQ(workbook.aiRows[370 + 4 * 3 + 3], 100 + 3.75);
    EXPECT_DOUBLE_EQ(workbook.aiRows[533], 100 - 5.0); // reversed for the negative points
    EXPECT_DOUBLE_EQ(workbook.aiRows[533 + 4], 100 - 2.5);
    EXPECT_DOUBLE_EQ(workbook.aiRows[692], 800 + 5.0);

    // Rig codes: AO1, AO2, current twice, 0..5 V, then 98, 98, 99, 99, 99 before every point of every channel.
    std::vector<uint8_t> rig = {28, 12, 7, 7, 99};
    // The two negative points come first in each channel, so the polarity is reversed for them and
    // set back for the other three.
    for (int c = 0; c < 8; ++c)
        rig.insert(rig.end(), {98, 98, 99, 99, 99});
    EXPECT_EQ(bench.rigCodes, rig);
    EXPECT_EQ(log.Count(QStringLiteral("  Ток 4 мА")), 2);
    // The voltage point is logged once for each of the eight channels, the heading of its range
    // only once.
    EXPECT_EQ(log.Count(QStringLiteral("  Напряжение -5.0 В")), 8);
    EXPECT_EQ(log.Count(QStringLiteral("Поверка AI в режиме измерения напряжения, диапазон -5..5 В.")), 1);
}

// Building and writing the new file takes milliseconds: it runs on a worker
// while the window goes on, after the window's thread has settled the saves
// of any earlier workbook.
TEST_F(VerificationRun, TheWorkbookIsMadeOffTheWindowsThread)
{
    Start();
    RunUntil(3);
    ASSERT_EQ(workbook.starts, 1);
    EXPECT_EQ(workbook.preparedOn, QThread::currentThread());
    EXPECT_TRUE(workbook.preparedFirst);
    ASSERT_NE(workbook.startedOn, nullptr);
    EXPECT_NE(workbook.startedOn, QThread::currentThread());
}

// The window closed while the file is being made: the close has ended the
// run, and the start's own outcome, here a failure, adds nothing to it.
TEST_F(VerificationRun, ACloseWhileTheWorkbookIsMadeEndsTheRunOnce)
{
    std::atomic<bool> closed = false;
    workbook.startResult = WorkbookPort::StartResult::CreateFailed;
    // Holds the worker until the close has happened, so the start cannot finish first.
    workbook.duringStart = [&] {
        while (!closed)
            QThread::msleep(1);
    };
    // The timer needs the event loop to keep turning while the sequence waits for the worker. If
    // it did not, closed would stay false and the test would hang.
    QTimer::singleShot(20, [&] {
        sequence.EndForClose();
        closed = true;
    });
    Start();
    for (int i = 0; i < 100 && workbook.starts == 0; ++i)
        Step();
    ASSERT_EQ(workbook.starts, 1);
    EXPECT_EQ(host.endSessions, 1);
    EXPECT_FALSE(log.Has(QStringLiteral("Не удалось создать файл Excel.")));
    EXPECT_EQ(workbook.closes, 0);
    EXPECT_EQ(workbook.opens, 0);
}

// Taken as a signed 32-bit number, 3000000000 would come out as -1294967296.
TEST_F(VerificationRun, AFactoryNumberAboveTheSignedRangeIsShownAndFiledUnsigned)
{
    bench.factoryNumber = 3000000000u;
    Start();
    RunToEnd();
    EXPECT_TRUE(log.Has(QStringLiteral("Начало ПОВЕРКИ ТРОМ, заводской номер: 3000000000")));
    EXPECT_EQ(workbook.startedFor, 3000000000u);
}

// Every point begins only once the save of the point before is on disk, and
// the workbook is closed only after its last save.
TEST_F(VerificationRun, SlowDiskIsWaitedForBeforeEachNextPoint)
{
    // Each save now stays pending until it is waited for, so the expectations inside FakeWorkbook
    // test the start of every point and the close. The least number of waits is 9 for AO, 159 for
    // AI and 1 before closing, 169 in all.
    workbook.slowDisk = true;
    Start();
    RunToEnd();
    EXPECT_TRUE(sequence.Completed());
    EXPECT_EQ(workbook.aiRows.size(), 640u);
    EXPECT_EQ(workbook.aoRows.size(), 10u);
    // One wait per point after the first of each phase, and one before closing.
    EXPECT_GE(workbook.waits, 10 + 160 - 1);
    EXPECT_EQ(workbook.closes, 1);
    EXPECT_FALSE(workbook.unsynced);
}

// Step 9 is reached with the last AO row written and the heading still to come; exactly one more
// step must log it.
TEST_F(VerificationRun, LastAoValueIsFollowedByTheCurrentRangeHeading)
{
    Start();
    RunUntil(9);
    EXPECT_EQ(workbook.aoRows.rbegin()->first, 707);
    EXPECT_FALSE(log.Has(QStringLiteral("Поверка AI в режиме измерения тока, диапазон 4..20 мА.")));
    Step();
    EXPECT_TRUE(log.Has(QStringLiteral("Поверка AI в режиме измерения тока, диапазон 4..20 мА.")));
}

TEST_F(VerificationRun, TheTimerRunsThroughAnAoPointSoTheNextPointComesAtOnce)
{
    Start();
    RunUntil(7);
    Step(); // step 7: the settling pause and the five readings of AO1 at 4 mA
    ASSERT_EQ(state.VerificationStep, 5);
    ASSERT_TRUE(tmPoveritel.isActive());
    EXPECT_EQ(tmPoveritel.remainingTime(), 0);
    Step(); // step 5: the next point, answered; the ticks back at their interval
    EXPECT_EQ(state.VerificationStep, 7);
    EXPECT_EQ(tmPoveritel.interval(), platform::TimeScale::Real(VerificationSequence::kRunInterval));
}

TEST_F(VerificationRun, StopDuringTheVoltageRangeSavesAndOpensWhatWasTaken)
{
    Start();
    RunUntil(30);
    // Setting the step is the whole stop: the next tick goes on from the completion step, wherever
    // the run was.
    state.VerificationStep = VerificationSequence::kCompletionStep;
    Step();
    EXPECT_EQ(host.endSessions, 1);
    EXPECT_TRUE(log.Has(QStringLiteral("Поверка завершена!")));
    EXPECT_EQ(workbook.closes, 1);
    EXPECT_EQ(workbook.opens, 1);
    EXPECT_TRUE(sequence.Stopped());
    EXPECT_EQ(workbook.aiRows.size(), 320u); // both current ranges, nothing of the voltage ranges
    EXPECT_EQ(workbook.aiRows.count(370), 0u);
}

// The stop comes in while a point step or a reading waits (a calibrator call,
// a settling pause) in either voltage range: nothing more is queued for the
// point, the replies in flight do not turn the completion step into a wait,
// and the run ends completed with the workbook saved and opened.
TEST_F(VerificationRun, StopInsideAWaitOfTheVoltageRangesEndsCompleted)
{
    struct Case {
        const char* name;
        int step;
        bool inGenerate;
    };
    for (const Case c : {Case{"0..5 V point", 29, true}, Case{"0..5 V settling", 32, false},
                         Case{"-5..5 V point", 38, true}, Case{"-5..5 V settling", 41, false}}) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        host.endSessions = 0;
        workbook.Reset();
        calibrator.duringGenerate = nullptr;
        Start();
        RunUntil(c.step);
        const auto stop = [this] { state.VerificationStep = VerificationSequence::kCompletionStep; };
        if (c.inGenerate)
            calibrator.duringGenerate = stop;
        else
            QTimer::singleShot(0, stop);
        TickThrough(sequence);
        EXPECT_EQ(queues.QueueSize(LinkId::Target), 0u);
        EXPECT_EQ(queues.QueueSize(LinkId::Service), 0u);
        bench.Pump();
        calibrator.duringGenerate = nullptr;
        EXPECT_EQ(state.VerificationStep, VerificationSequence::kCompletionStep);
        for (int i = 0; i < 200 && host.endSessions == 0; ++i)
            Step();
        EXPECT_EQ(host.endSessions, 1);
        EXPECT_TRUE(log.Has(QStringLiteral("Поверка завершена!")));
        EXPECT_FALSE(log.Has(QStringLiteral("Поверка не удалась -> :(")));
        EXPECT_EQ(workbook.closes, 1);
        EXPECT_EQ(workbook.opens, 1);
        EXPECT_TRUE(sequence.Stopped());
    }
}

// The workbook's last save did not reach the disk: no completion, a red line
// naming the file and the copy that holds the readings, nothing opened.
TEST_F(VerificationRun, FailedFinalSaveEndsTheRunWithWhereTheReadingsAre)
{
    for (const QString& copy : {QStringLiteral("/tmp/TROM-100 copy.xlsx"), QString()}) {
        log.lines.clear();
        host.endSessions = 0;
        workbook.Reset();
        workbook.closeSaves = false;
        workbook.fallback = copy;
        Start();
        RunUntil(30);
        state.VerificationStep = VerificationSequence::kCompletionStep;
        Step();
        EXPECT_EQ(host.endSessions, 1);
        EXPECT_FALSE(log.Has(QStringLiteral("Поверка завершена!")));
        EXPECT_FALSE(sequence.Completed());
        EXPECT_EQ(workbook.opens, 0);
        ASSERT_FALSE(log.lines.empty());
        const LogLine& last = log.lines.back();
        EXPECT_EQ(last.colour, LogColor::Red);
        EXPECT_TRUE(last.text.startsWith(QStringLiteral("[!] Файл поверки не удалось сохранить: /tmp/x.xlsx")))
            << last.text.toStdString();
        // Every string ends with the empty string, so without a copy this check would prove
        // nothing.
        if (!copy.isEmpty()) {
            EXPECT_TRUE(last.text.endsWith(copy)) << last.text.toStdString();
        }
    }
}

TEST_F(VerificationRun, StopBeforeTheIdentityArrivesMakesNoWorkbook)
{
    // The bench leaves this request without a reply, which holds the run at step 1.
    bench.silentTargetCodes = {PlcCode::ReadIdentity};
    Start();
    Step();
    ASSERT_EQ(state.VerificationStep, 1);
    state.VerificationStep = VerificationSequence::kCompletionStep;
    Step();
    EXPECT_TRUE(log.Has(QStringLiteral("Поверка завершена!")));
    // The stop is still logged as a completion, but with no workbook started there is none to
    // close or open.
    EXPECT_EQ(workbook.starts, 0);
    EXPECT_EQ(workbook.closes, 0);
    EXPECT_EQ(workbook.opens, 0);
}

TEST_F(VerificationRun, UnansweredIdentityFailsOnTheSeventhSlowTick)
{
    bench.silentTargetCodes = {PlcCode::ReadIdentity};
    Start();
    Step();
    // Six more ticks without an answer are tolerated, and the one after them ends the run.
    for (int i = 0; i < 6; ++i)
        Step();
    EXPECT_EQ(host.endSessions, 0);
    Step();
    EXPECT_EQ(host.endSessions, 1);
    const int fail = log.Find(QStringLiteral("Поверка не удалась -> :("));
    ASSERT_GE(fail, 0);
    EXPECT_EQ(log.lines[fail].colour, LogColor::Red);
    EXPECT_EQ(workbook.starts, 0);
    EXPECT_EQ(workbook.closes, 0);
}

TEST_F(VerificationRun, UnansweredAiModeFailsNineSecondsAfterThePointStep)
{
    Start();
    RunUntil(12);
    bench.silentTargetCodes = {PlcCode::SetAiMode};
    int ticks = 0;
    for (; ticks < 200 && host.endSessions == 0; ++ticks)
        Step();
    // ticks counts the Steps made, the ending one included. Ninety of them for nine seconds means
    // 100 ms a tick.
    EXPECT_EQ(ticks, 90);
    EXPECT_TRUE(log.Has(QStringLiteral("Поверка не удалась -> :(")));
    EXPECT_EQ(workbook.closes, 1); // the partial workbook is saved
    EXPECT_EQ(workbook.opens, 0);
}

// This ending logs its own red line in place of the general failure line, and it stops the timer.
TEST_F(VerificationRun, WorkbookThatCannotBeCreatedEndsTheRun)
{
    workbook.startResult = WorkbookPort::StartResult::CreateFailed;
    Start();
    RunToEnd();
    const int line = log.Find(QStringLiteral("Не удалось создать файл Excel."));
    ASSERT_GE(line, 0);
    EXPECT_EQ(log.lines[line].colour, LogColor::Red);
    EXPECT_TRUE(log.lines[line].withTime);
    EXPECT_FALSE(sequence.WorkbookOpened());
    EXPECT_EQ(workbook.closes, 0);
    EXPECT_FALSE(log.Has(QStringLiteral("Поверка не удалась -> :(")));
    EXPECT_FALSE(tmPoveritel.isActive());
}

TEST_F(VerificationRun, InteractiveModeAsksOnceBeforeTheVoltageRanges)
{
    host.interactive = true;
    Start();
    RunToEnd();
    // The whole list is compared, so a second prompt anywhere in the run fails the test.
    ASSERT_EQ(prompts.Messages(), QStringList{QStringLiteral("Снимите перемычки для измерения напряжения")});
    const int current = log.Find(QStringLiteral("Поверка AI в режиме измерения тока, диапазон 0..20 мА."));
    const int voltage = log.Find(QStringLiteral("Поверка AI в режиме измерения напряжения, диапазон 0..5 В."));
    EXPECT_LT(current, voltage);
}

// The log says where the workbook went, and says so again when no program could show it.
TEST_F(VerificationRun, TheLogSaysWhereTheWorkbookIsAndWhenItCouldNotBeShown)
{
    for (bool opens : {true, false}) {
        workbook.Reset();
        workbook.opensSucceed = opens;
        log.lines.clear();
        host.endSessions = 0;
        Start();
        RunToEnd();
        const int saved = log.Find(QStringLiteral("Файл поверки сохранён: /tmp/x.xlsx"));
        EXPECT_GE(saved, 0);
        EXPECT_LT(saved, log.Find(QStringLiteral("Поверка завершена!")));
        EXPECT_EQ(workbook.opens, 1);
        const int notShown = log.Find(
            QStringLiteral("[!] Файл поверки не открыт: не найдена программа для просмотра таблиц (/tmp/x.xlsx)"));
        EXPECT_EQ(notShown >= 0, !opens);
        if (notShown >= 0) {
            EXPECT_EQ(log.lines[notShown].colour, QColor(255, 0, 0));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Lets the tests run without a display unless the caller has picked a platform. QApplication
    // reads the variable while it is being built, so it has to be set before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A factor of 0.0005 makes a pause of 2 s last 1 ms, which lets whole runs finish quickly.
    platform::TimeScale::SetFactor(0.0005);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
