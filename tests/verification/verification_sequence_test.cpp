#include "../tester/run_fixture.h"

#include "platform/prompts.h"
#include "platform/time_scale.h"
#include "verification/verification_sequence.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <atomic>

namespace {

class FakeWorkbook : public WorkbookPort {
public:
    StartResult startResult = StartResult::Ok;
    int starts = 0, closes = 0, opens = 0;
    std::map<int, double> aoRows; // row -> mean
    std::map<int, double> aiRows;
    StartResult StartWorkbook(int32_t) override
    {
        ++starts;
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
    void CloseWorkbook() override
    {
        EXPECT_FALSE(slowDisk && unsynced) << "closed with a save not on disk";
        ++closes;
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
    QString WorkbookPath() const override { return QStringLiteral("/tmp/x.xlsx"); }
    void OpenForOperator() override { ++opens; }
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
    VerificationSequence sequence{state, queues, log, host, calibrator, workbook, tmPoveritel};
    std::vector<double> generated;

    void SetUp() override
    {
        platform::Prompts::Install(&prompts);
        state.tmPoveritel = &tmPoveritel;
        state.TargetLinkChecked = state.ServiceLinkChecked = true;
        // Each channel reads its channel number plus the generated value, so rows can be told apart.
        bench.reading = [this](int ch, uint8_t rig, uint8_t mode) -> std::optional<double> {
            const double v = mode <= 1 ? (rig == 98 ? -calibrator.voltage : calibrator.voltage) : calibrator.current;
            return ch * 100 + v;
        };
    }
    void TearDown() override { platform::Prompts::Install(nullptr); }

    void Start()
    {
        sequence.Arm();
        tmPoveritel.start();
    }
    bool Step(int until = -1)
    {
        sequence.Tick();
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
    const int starts[4] = {42, 205, 370, 533};
    for (int r = 0; r < 4; ++r)
        for (int row = starts[r]; row < starts[r] + 160; ++row)
            EXPECT_EQ(workbook.aiRows.count(row), 1u) << row;
    // Row = block + 20 (channel - 1) + 4 (point - 1) + (reading - 1).
    EXPECT_DOUBLE_EQ(workbook.aiRows[42], 100 + 4.0);                   // AI1, 4 mA
    EXPECT_DOUBLE_EQ(workbook.aiRows[42 + 20 * 2 + 4 * 2], 300 + 12.0); // AI3, 12 mA
    EXPECT_DOUBLE_EQ(workbook.aiRows[205], 100 + 0.0);
    EXPECT_DOUBLE_EQ(workbook.aiRows[370 + 4 * 3 + 3], 100 + 3.75);
    EXPECT_DOUBLE_EQ(workbook.aiRows[533], 100 - 5.0); // reversed for the negative points
    EXPECT_DOUBLE_EQ(workbook.aiRows[533 + 4], 100 - 2.5);
    EXPECT_DOUBLE_EQ(workbook.aiRows[692], 800 + 5.0);

    // Rig codes: AO1, AO2, current twice, 0..5 V, then 98, 98, 99, 99, 99 before every point of every channel.
    std::vector<uint8_t> rig = {28, 12, 7, 7, 99};
    for (int c = 0; c < 8; ++c)
        rig.insert(rig.end(), {98, 98, 99, 99, 99});
    EXPECT_EQ(bench.rigCodes, rig);
    EXPECT_EQ(log.Count(QStringLiteral("  Ток 4 мА")), 2);
    EXPECT_EQ(log.Count(QStringLiteral("  Напряжение -5.0 В")), 8);
    EXPECT_EQ(log.Count(QStringLiteral("Поверка AI в режиме измерения напряжения, диапазон -5..5 В.")), 1);
}

// Every point begins only once the save of the point before is on disk, and
// the workbook is closed only after its last save.
TEST_F(VerificationRun, SlowDiskIsWaitedForBeforeEachNextPoint)
{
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

TEST_F(VerificationRun, LastAoValueIsFollowedByTheCurrentRangeHeading)
{
    Start();
    RunUntil(9);
    EXPECT_EQ(workbook.aoRows.rbegin()->first, 707);
    EXPECT_FALSE(log.Has(QStringLiteral("Поверка AI в режиме измерения тока, диапазон 4..20 мА.")));
    Step();
    EXPECT_TRUE(log.Has(QStringLiteral("Поверка AI в режиме измерения тока, диапазон 4..20 мА.")));
}

TEST_F(VerificationRun, StopDuringTheVoltageRangeSavesAndOpensWhatWasTaken)
{
    Start();
    RunUntil(30);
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

TEST_F(VerificationRun, StopBeforeTheIdentityArrivesMakesNoWorkbook)
{
    bench.silentTargetCodes = {PlcCode::ReadIdentity};
    Start();
    Step();
    ASSERT_EQ(state.VerificationStep, 1);
    state.VerificationStep = VerificationSequence::kCompletionStep;
    Step();
    EXPECT_TRUE(log.Has(QStringLiteral("Поверка завершена!")));
    EXPECT_EQ(workbook.starts, 0);
    EXPECT_EQ(workbook.closes, 0);
    EXPECT_EQ(workbook.opens, 0);
}

TEST_F(VerificationRun, UnansweredIdentityFailsOnTheSeventhSlowTick)
{
    bench.silentTargetCodes = {PlcCode::ReadIdentity};
    Start();
    Step();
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
    EXPECT_EQ(ticks, 90);
    EXPECT_TRUE(log.Has(QStringLiteral("Поверка не удалась -> :(")));
    EXPECT_EQ(workbook.closes, 1); // the partial workbook is saved
    EXPECT_EQ(workbook.opens, 0);
}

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
    ASSERT_EQ(prompts.Messages(), QStringList{QStringLiteral("Снимите перемычки для измерения напряжения")});
    const int current = log.Find(QStringLiteral("Поверка AI в режиме измерения тока, диапазон 0..20 мА."));
    const int voltage = log.Find(QStringLiteral("Поверка AI в режиме измерения напряжения, диапазон 0..5 В."));
    EXPECT_LT(current, voltage);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::TimeScale::SetFactor(0.0005);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
