#include "tester/tester_sequence.h"

#include "calibrator/run_calibrator.h"
#include "platform/event_log.h"
#include "platform/formats.h"
#include "platform/prompts.h"
#include "plclink/packet.h"
#include "plclink/send_queues.h"
#include "plclink/session_state.h"
#include "plclink/target_commands.h"
#include "run/ao_average.h"
#include "run/run_host.h"
#include "run/run_report.h"
#include "run/start_checks.h"

#include <QTimer>
#include <cmath>
#include <memory>

namespace {

// The numeric checks: the record's name (%1: the channel), the nominal value,
// the pass range (ends included; single-precision constants widened to double)
// and the unit.
struct Limits {
    const char* name;
    double nominal;
    float low;
    float high;
    const char* unit;

    bool Passes(double v) const { return v >= double(low) && v <= double(high); } // NaN fails both
};
constexpr Limits kVoltageDirect{"AI%1 voltage (direct)", 2.5, 1.5f, 3.5f, "V"};
constexpr Limits kVoltageInverse{"AI%1 voltage (inverse)", -2.5, -3.5f, -1.5f, "V"};
constexpr Limits kCurrent{"AI%1 current", 12.0, 7.0f, 17.0f, "mA"};
constexpr Limits kAoLow{"AO%1 current 4 mA", 4.0, 2.0f, 6.0f, "mA"};
constexpr Limits kAoHigh{"AO%1 current 20 mA", 20.0, 16.0f, 24.0f, "mA"};

constexpr int kSettlingPauseMs = 3000; // before each reading
constexpr int kAoReadingGapMs = 200;   // after each of the AO's five readings

// What the calibrator generates for the voltage and the current checks.
constexpr double kVoltageNominal = kVoltageDirect.nominal;
constexpr double kCurrentNominal = kCurrent.nominal;

records::CheckResult Judged(const Limits& l, int channel, double reading, double deviation)
{
    return NumericCheck(QString::fromLatin1(l.name).arg(channel), l.nominal, reading, deviation, double(l.low),
                        double(l.high), QString::fromLatin1(l.unit), l.Passes(reading));
}

QString F(double x)
{
    return platform::FormatFloat(x);
}

} // namespace

TestSequence::TestSequence(SessionState& state, SendQueues& queues, EventLog& log, records::RunObserver& report,
                           RunHost& host, RunCalibrator& calibrator, QTimer& tmTester)
    : RunSequence(state, log, report, tmTester, state.TestStep, state.TesterHeld), queues_(queues), host_(host),
      calibrator_(calibrator), replies_(state, log, report)
{
}

void TestSequence::Arm()
{
    outcome_ = TestOutcome::None;
    stopped_ = false;
    // A stop asked for an earlier run is not this run's.
    state_.StopRequest = 0;
    ArmSteps();
}

// StopRequest holds the step to jump to, with 0 meaning no request, so step 0 cannot be asked for.
// Clearing it makes the jump happen once; stopped_ remembers it for EndStep.
bool TestSequence::BeforeStep()
{
    SessionState& s = state_;
    if (s.StopRequest != 0) {
        s.TestStep = s.StopRequest;
        s.StopRequest = 0;
        stopped_ = true;
    }
    return false;
}

// The procedure: each step with an action, the step whose wait follows, and
// that wait's time-out (ms). Replies move the waiting steps between them on.
const TestSequence::Step TestSequence::kSteps[] = {
    {0, Step::kNextByAction, Step::kTimeoutKept, &TestSequence::StartChecks},
    {2, 3, 12000, &TestSequence::Step2},                      // header, DO->DI self-test
    {4, 5, 6000, &TestSequence::TestComPorts},                // COM ports self-test
    {6, 7, 5000, &TestSequence::TestSdCard},                  // SD card self-test
    {8, 9, 8000, &TestSequence::VoltageChannel},              // AIn wired for voltage
    {12, 13, 3000, &TestSequence::SettledReading},            // direct reading
    {14, 15, 8000, &TestSequence::DirectCheck},               // judged; the rig inverts
    {16, 17, 3000, &TestSequence::SettledReadingAfterEvents}, // inverse reading
    {18, 19, Step::kTimeoutKept, &TestSequence::InverseCheck},
    {20, 21, 9000, &TestSequence::CurrentChannel}, // AIn wired for current
    {23, 24, 3000, &TestSequence::SettledReading},
    {25, 26, Step::kTimeoutKept, &TestSequence::CurrentCheck},
    {26, 27, 9000, &TestSequence::AoLowPoint}, // AOn at 4 mA
    {29, 30, 6000, &TestSequence::SettlingPause},
    {30, 31, Step::kTimeoutKept, &TestSequence::AoLowCheck},
    {32, 33, 9000, &TestSequence::AoHighPoint}, // AOn at 20 mA
    {35, 36, 6000, &TestSequence::SettlingPause},
    {36, 37, Step::kTimeoutKept, &TestSequence::AoHighCheck},
    {37, 38, 5000, &TestSequence::WriteAdjustedTable}, // on to 39 without adjustment
    {kLastStep, Step::kNextByAction, Step::kTimeoutKept, &TestSequence::EndStep},
};

bool TestSequence::RunAction(int step)
{
    return RunRow(*this, kSteps, step);
}

void TestSequence::TestComPorts()
{
    EnqueueTestComPorts(queues_);
}

void TestSequence::TestSdCard()
{
    EnqueueTestSdCard(queues_);
    state_.ChannelIndex = 1;
}

void TestSequence::SettlingPause()
{
    Pause(kSettlingPauseMs);
}

void TestSequence::SettledReading()
{
    Pause(kSettlingPauseMs, [this] {
        if (Interrupted())
            return;
        EnqueueReadIo(queues_);
    });
}

void TestSequence::SettledReadingAfterEvents()
{
    Pause(kSettlingPauseMs, [this] {
        ProcessMessages();
        if (Interrupted())
            return;
        EnqueueReadIo(queues_);
    });
}

void TestSequence::WriteAdjustedTable()
{
    if (host_.AutoAdjust())
        WriteTable(TableWrite::AdjustedTableWritten); // the computed table to ROM; the reply moves on to 39
    else
        state_.TestStep = kLastStep;
}

void TestSequence::StartChecks()
{
    jumperPromptShown_ = false;
    if (!BeginRun(state_, state_.TestStep, 3000, queues_, log_, report_, host_, calibrator_, timer_))
        outcome_ = TestOutcome::Refused;
}

void TestSequence::Step2()
{
    host_.ShowProgress(kProgressMaximum);
    SetInterval(kRunInterval);
    LogRunHeader(log_, QStringLiteral("Начало тестирования ТРОМ, заводской номер: "), state_.TestedFactoryNumber);
    EnqueueTestDoDi(queues_);
}

void TestSequence::VoltageChannel()
{
    SessionState& s = state_;
    const int n = s.ChannelIndex;
    if (n == 1) {
        if (host_.AutoAdjust()) {
            // The table before the adjustment is the one the program last knew; the PLC is not asked again.
            report_.TableRead(RecordTable(s.CalibrationTable));
            // Neutral table first: the readings from here on are the inputs' own, so the gains derive from them.
            s.CalibrationTable = CalibrationTable::Neutral();
            WriteTable(TableWrite::ResetBeforeAdjustment);
        }
        ProcessMessages();
        if (Interrupted())
            return;
        Line(QStringLiteral("Тестирование AI в режиме измерения напряжения"));
        Line(QStringLiteral("Контрольное значение +/- 2.5В, допустимое отклонение +/- 1В."));
        Call([&c = calibrator_] { c.GenerateVoltage(kVoltageNominal); },
             [this] {
                 if (!Interrupted())
                     VoltageChannelWired();
             });
        return;
    }
    VoltageChannelWired();
}

void TestSequence::VoltageChannelWired()
{
    const int n = state_.ChannelIndex;
    Line(QStringLiteral("Тестирование AI%1:").arg(n));
    EnqueueSetTestMask(queues_, n);
    EnqueueSetRigMode(queues_, RigModeCode::VoltageDirect);
    EnqueueSetAiMode(queues_, n - 1, 0); // -5..5 V
    state_.TestStep += 1;
}

void TestSequence::DirectCheck()
{
    SessionState& s = state_;
    const int n = s.ChannelIndex;
    const double v = s.AiReadings[n - 1];
    float& entry = s.CalibrationTable.VoltageCoef[n - 1];
    Check(kVoltageDirect.Passes(v), QStringLiteral(" - напряжение (прямое):    <пройден>"), kVoltageNominal - v, entry,
          kVoltageNominal / v, QStringLiteral(" - А.С.К.К.: "), // voltage gain from the direct reading
          QStringLiteral(" - напряжение (прямое):    <неисправен> показание входа: ") + F(v) + QStringLiteral(" В"));
    report_.CheckCompleted(Judged(kVoltageDirect, n, v, kVoltageNominal - v));
    EnqueueSetRigMode(queues_, RigModeCode::VoltageInverse);
    ProcessMessages();
}

void TestSequence::InverseCheck()
{
    SessionState& s = state_;
    const int n = s.ChannelIndex;
    const double v = s.AiReadings[n - 1];
    float& entry = s.CalibrationTable.VoltageCoef[n - 1];
    Check(kVoltageInverse.Passes(v), QStringLiteral(" - напряжение (инверсное): <пройден>"),
          kVoltageNominal - std::fabs(v), entry, (kVoltageNominal / std::fabs(v) + double(entry)) * 0.5,
          QStringLiteral(" - А.С.К.К.: "), // mean of the direct and inverse gains
          QStringLiteral(" - напряжение (инверсное): <неисправен> показание входа: ") + F(v) + QStringLiteral(" В"));
    report_.CheckCompleted(Judged(kVoltageInverse, n, v, kVoltageNominal - std::fabs(v)));
    if (n > 7) {
        s.ChannelIndex = 1;
        EnqueueSetRigMode(queues_, RigModeCode::CurrentInputs);
        s.StepTimeout = 3000;
    } else {
        s.ChannelIndex = static_cast<uint8_t>(n + 1);
        s.TestStep = 8;
        s.StepTimeout = 5000;
    }
}

void TestSequence::CurrentChannel()
{
    SessionState& s = state_;
    const int n = s.ChannelIndex;
    if (host_.Interactive() && !jumperPromptShown_) {
        // The timer is really off here: replies that arrive while the box is
        // open do not move the test on.
        timer_.stop();
        platform::Prompts::Current().Message(QStringLiteral("Установите перемычки для измерения тока"));
        jumperPromptShown_ = true;
        // A close while the box was open has ended the run: it stays ended.
        if (Ended())
            return;
        timer_.start();
        if (Interrupted())
            return;
    }
    if (n == 1) {
        Line(QString());
        Line(QStringLiteral("Тестирование AI в режиме измерения тока"));
        Line(QStringLiteral("Контрольное значение 12мА, допустимое отклонение +/- 5мА."));
        Call([&c = calibrator_] { c.GenerateCurrent(kCurrentNominal); },
             [this] {
                 if (!Interrupted())
                     CurrentChannelWired();
             });
        return;
    }
    CurrentChannelWired();
}

void TestSequence::CurrentChannelWired()
{
    const int n = state_.ChannelIndex;
    Line(QStringLiteral("Тестирование AI%1:").arg(n));
    EnqueueSetTestMask(queues_, n);
    EnqueueSetAiMode(queues_, n - 1, 3); // 4..20 mA
    state_.TestStep += 1;
}

void TestSequence::CurrentCheck()
{
    SessionState& s = state_;
    const int n = s.ChannelIndex;
    const double v = s.AiReadings[n - 1];
    Check(kCurrent.Passes(v), QStringLiteral(" - ток: <пройден>"), kCurrentNominal - v,
          s.CalibrationTable.CurrentCoef[n - 1], kCurrentNominal / v, QStringLiteral(" - А.С.К.К.: "), // current gain
          QStringLiteral(" - ток: <неисправен> показание входа: ") + F(v) + QStringLiteral(" мА"));
    report_.CheckCompleted(Judged(kCurrent, n, v, kCurrentNominal - v));
    if (n > 7) {
        s.ChannelIndex = 1;
        s.StepTimeout = 3000;
    } else {
        s.ChannelIndex = static_cast<uint8_t>(n + 1);
        s.TestStep = 20;
        s.StepTimeout = 5000;
    }
}

void TestSequence::AoLowPoint()
{
    AoPoint(false);
}

void TestSequence::AoHighPoint()
{
    AoPoint(true);
}

// Leaves TestStep alone: the replies to the two packets queued here carry it from 27 to 29 for the
// low point, or from 33 to 35 for the high one.
void TestSequence::AoPoint(bool high)
{
    const int n = state_.ChannelIndex;
    if (n == 1) {
        Line(QString());
        Line(QStringLiteral("Тестирование AO"));
        Line(high ? QStringLiteral("Контрольный генерируемый ток 20мА, допустимое отклонение +/- 4мА.")
                  : QStringLiteral("Контрольный генерируемый ток 4мА, допустимое отклонение +/- 2мА."));
    }
    EnqueueSetRigMode(queues_, n == 1 ? RigModeCode::Ao1Output : RigModeCode::Ao2Output);
    EnqueueSetAo(queues_, n - 1, high ? 20.0f : 4.0f);
}

void TestSequence::AoLowCheck()
{
    AoCheck(false);
}

void TestSequence::AoHighCheck()
{
    AoCheck(true);
}

void TestSequence::AoCheck(bool high)
{
    Line(QStringLiteral("Тестирование AO%1:").arg(state_.ChannelIndex));
    auto taken = std::make_shared<AoReadings>();
    Call([&c = calibrator_, taken] { TakeAoReadings(c, kAoReadingGapMs, *taken); },
         [this, high, taken] {
             state_.AoAverage = taken->mean;
             AoJudged(high);
         });
}

void TestSequence::AoJudged(bool high)
{
    SessionState& s = state_;
    const int n = s.ChannelIndex;
    const double a = s.AoAverage;
    float& shift = n == 1 ? s.CalibrationTable.Ao1Shift : s.CalibrationTable.Ao2Shift;
    // The third letter of both coefficient prefixes is a Latin C.
    const Limits& limits = high ? kAoHigh : kAoLow;
    const double deviation = limits.nominal - a;
    if (!high)
        Check(limits.Passes(a), QStringLiteral(" - ток 4мА: <пройден>"), deviation, shift, deviation,
              QStringLiteral(" - А.С.C.: "), // output shift at 4 mA
              QStringLiteral(" - ток 4мА: <неисправен> показание Ларгена: ") + F(a) + QStringLiteral(" мА"));
    else
        Check(limits.Passes(a), QStringLiteral(" - ток 20мА: <пройден>"), deviation, shift,
              (deviation + double(shift)) * 0.5, QStringLiteral(" - А.С.C.К.: "), // mean of the 4 mA and 20 mA shifts
              QStringLiteral(" - ток 20мА: <неисправен>, показание Ларгена: ") + F(a) + QStringLiteral(" мА"));
    report_.CheckCompleted(Judged(limits, n, a, deviation));
    if (n > 1) {
        s.ChannelIndex = 1;
        if (!high) {
            s.TestStep = 32;
            s.StepTimeout = 6000;
        } else {
            s.StepTimeout = 3000; // on to 37
        }
    } else {
        s.ChannelIndex = static_cast<uint8_t>(n + 1);
        s.TestStep = high ? 32 : 26;
        s.StepTimeout = 5000;
    }
}

void TestSequence::Check(bool passed, const QString& passLine, double deviation, float& entry, double adjusted,
                         const QString& coefficientPrefix, const QString& failLine)
{
    // Callers compute the adjusted value before the range is known, so an infinite or NaN one ends
    // here and never reaches the table.
    if (!passed) {
        FailLine(failLine);
        return;
    }
    Line(passLine);
    if (host_.AutoAdjust()) {
        // Computed in double, kept as float32; the line shows what is kept.
        entry = static_cast<float>(adjusted);
        Line(coefficientPrefix + F(entry));
    } else {
        Line(QStringLiteral(" - отклонение: ") + F(deviation));
    }
}

void TestSequence::EndStep()
{
    host_.HideProgress();
    state_.TestStep = kFinishedStep;
    Line(QString());
    log_.AppendLogLine(QStringLiteral("Тестирование окончено..."), LogColor::Green, true);
    Line(QString());
    Line(QString());
    outcome_ = stopped_ ? TestOutcome::Stopped : TestOutcome::Completed;
    report_.RunEnded(stopped_ ? records::RunOutcome::Stopped
                              : records::RunOutcome::Passed); // failed checks make it failed
    host_.EndSession();
}

void TestSequence::EndForClose()
{
    outcome_ = TestOutcome::Stopped;
    report_.RunEnded(records::RunOutcome::Stopped);
    host_.HideProgress();
    host_.EndSession();
}

void TestSequence::Fail()
{
    outcome_ = TestOutcome::Failed;
    report_.RunEnded(records::RunOutcome::TimedOut);
    host_.EndSession();
    host_.HideProgress();
    log_.AppendLogLine(QStringLiteral("Тестирование не удалось -> :("), LogColor::Red, true);
}

// An adjusting run sends this same command twice, first the neutral table and then the computed
// one; the purpose tells the two writes apart.
void TestSequence::WriteTable(int purpose)
{
    state_.TableWritePurpose = purpose; // set before the packet is queued
    EnqueueWriteCalibration(queues_, true, state_.CalibrationTable);
}

bool TestSequence::Interrupted() const
{
    // After a wait: stopped meanwhile (the next tick takes the stop) or ended.
    return state_.StopRequest != 0 || Ended();
}

// Logs the line and no more; the result itself is recorded by the CheckCompleted call after each
// check.
void TestSequence::FailLine(const QString& text)
{
    log_.AppendLogLine(text, LogColor::Red, false);
}
