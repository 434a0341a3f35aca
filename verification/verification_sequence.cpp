#include "verification/verification_sequence.h"

#include "calibrator/run_calibrator.h"
#include "platform/event_log.h"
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
#include <memory>

namespace {

constexpr int kSettlingPauseMs = 3000; // before each AO point's and each AI point's readings
constexpr int kAoReadingGapMs = 100;   // after each of the AO's five readings

// The four readings of one input point, as the record keeps them; readings is emptied for the next point.
records::VerificationPoint AiRecordPoint(int channel, int range, int point, double magnitude,
                                         std::vector<double>& readings)
{
    // Indexed like kRanges, so both tables must keep the same order; the first two entries are the
    // current ranges, which the unit choice below relies on.
    static const char* const kRangeNames[4] = {"4..20 mA", "0..20 mA", "0..5 V", "-5..5 V"};
    records::VerificationPoint p;
    p.channel = QStringLiteral("AI%1").arg(channel);
    p.range = QString::fromLatin1(kRangeNames[range]);
    p.unit = range < 2 ? QStringLiteral("mA") : QStringLiteral("V");
    // Rig code 98 turns the first two points of -5..5 V negative.
    p.setPoint = range == 3 && point <= 2 ? -magnitude : magnitude;
    // For channel 3, range 2 and point 2 this gives "AI3 0..5 V 1.25 V"; the 'g' format drops
    // trailing zeros.
    p.name = QStringLiteral("%1 %2 %3 %4").arg(p.channel, p.range).arg(p.setPoint, 0, 'g').arg(p.unit);
    p.readings = std::move(readings);
    // A moved-from vector has no guaranteed content, so the explicit clear is what makes it empty
    // for the next point.
    readings.clear();
    return p;
}

// Takes the readings by value, so the caller can move them in. Output 2 at 12.0 is named "AO2 12
// mA".
records::VerificationPoint AoRecordPoint(int channel, double setPoint, std::vector<double> readings)
{
    records::VerificationPoint p;
    p.channel = QStringLiteral("AO%1").arg(channel);
    p.setPoint = setPoint;
    p.unit = QStringLiteral("mA");
    p.name = QStringLiteral("%1 %2 mA").arg(p.channel).arg(setPoint, 0, 'g');
    p.readings = std::move(readings);
    return p;
}

} // namespace

// In the -5..5 V range the calibrator generates the magnitude; rig code 98
// reverses the polarity for the two negative points. After each reading a range
// goes back to its reading step, after each point to its point step, and after
// its last point to the next range (the last range: to the completion).
const VerificationSequence::Range VerificationSequence::kRanges[4] = {
    {3,
     false,
     {4, 8, 12, 16, 20},
     {"  Ток 4.0 мА", "  Ток 8.0 мА", "  Ток 12.0 мА", "  Ток 16.0 мА", "  Ток 20.0 мА"},
     3,
     14,
     11,
     18},
    {2,
     false,
     {0, 5, 10, 15, 20},
     {"  Ток 0.0 мА", "  Ток 5.0 мА", "  Ток 10.0 мА", "  Ток 15.0 мА", "  Ток 20.0 мА"},
     5,
     23,
     20,
     27},
    {1,
     true,
     {0, 1.25, 2.5, 3.75, 5},
     {"  Напряжение 0.0 В", "  Напряжение 1.25 В", "  Напряжение 2.5 В", "  Напряжение 3.75 В", "  Напряжение 5.0 В"},
     3,
     32,
     29,
     36},
    {0,
     true,
     {5, 2.5, 0, 2.5, 5},
     {"  Напряжение -5.0 В", "  Напряжение -2.5 В", "  Напряжение 0.0 В", "  Напряжение 2.5 В", "  Напряжение 5.0 В"},
     0,
     41,
     36,
     kCompletionStep},
};

VerificationSequence::VerificationSequence(SessionState& state, SendQueues& queues, EventLog& log,
                                           records::RunObserver& report, RunHost& host, RunCalibrator& calibrator,
                                           WorkbookPort& workbook, QTimer& tmPoveritel)
    : RunSequence(state, log, report, tmPoveritel, state.VerificationStep, state.VerifierHeld), queues_(queues),
      host_(host), calibrator_(calibrator), workbook_(workbook)
{
}

void VerificationSequence::Arm()
{
    completed_ = false;
    lastReadingTaken_ = false;
    // A run stopped in the middle of a point leaves up to three readings here, which would
    // otherwise be counted into the first input point of the next run.
    aiReadings_.clear();
    ArmSteps();
}

// Catches step 999, for which RunAction has no case, and reports the tick as handled.
bool VerificationSequence::BeforeStep()
{
    if (state_.VerificationStep != kCompletionStep)
        return false;
    Completion();
    return true;
}

// The procedure: each step with an action, the step whose wait follows (or
// the one the action picks), and that wait's time-out (ms). Replies move the
// waiting steps between them on.
const VerificationSequence::Step VerificationSequence::kSteps[] = {
    {0, Step::kNextByAction, Step::kTimeoutKept, &VerificationSequence::StartChecks},
    {2, 3, 16000, &VerificationSequence::Step2},    // header, workbook
    {3, 4, 16000, &VerificationSequence::AoOutput}, // AOn wired to the calibrator
    {5, 6, 9000, &VerificationSequence::AoPoint},   // AOn set to the point
    {7, 5, 16000, &VerificationSequence::AoMeasure},
    {9, 10, 6000, &VerificationSequence::FirstCurrentRange},
    {11, 12, 9000, &VerificationSequence::PointStepIn<0>},
    {14, 15, 3000, &VerificationSequence::ReadingRequest},
    {16, Step::kNextByAction, 3000, &VerificationSequence::RecordIn<0>},
    {18, 19, 6000, &VerificationSequence::SecondCurrentRange},
    {20, 21, 9000, &VerificationSequence::PointStepIn<1>},
    {23, 24, 3000, &VerificationSequence::ReadingRequest},
    {25, Step::kNextByAction, 3000, &VerificationSequence::RecordIn<1>},
    {27, 28, 6000, &VerificationSequence::FirstVoltageRange},
    {29, 30, 9000, &VerificationSequence::PointStepIn<2>},
    {32, 33, 3000, &VerificationSequence::ReadingRequest},
    {34, Step::kNextByAction, 3000, &VerificationSequence::RecordIn<2>},
    {36, 37, 6000, &VerificationSequence::BipolarRangePoint},
    {38, 39, 9000, &VerificationSequence::PointStepIn<3>},
    {41, 42, 3000, &VerificationSequence::ReadingRequest},
    {kLastActionStep, Step::kNextByAction, 3000, &VerificationSequence::RecordIn<3>},
};

bool VerificationSequence::RunAction(int step)
{
    return RunRow(*this, kSteps, step);
}

void VerificationSequence::FirstCurrentRange()
{
    RangeHeading("Поверка AI в режиме измерения тока, диапазон 4..20 мА.");
    EnqueueSetRigMode(queues_, RigModeCode::CurrentInputs);
}

void VerificationSequence::SecondCurrentRange()
{
    RangeHeading("Поверка AI в режиме измерения тока, диапазон 0..20 мА.");
    timer_.stop();
    timer_.start();
    EnqueueSetRigMode(queues_, RigModeCode::CurrentInputs);
}

void VerificationSequence::FirstVoltageRange()
{
    if (host_.Interactive()) {
        // Really off: replies while the box is open do not count.
        timer_.stop();
        platform::Prompts::Current().Message(QStringLiteral("Снимите перемычки для измерения напряжения"));
        // A close while the box was open has ended the run: it stays ended.
        if (Ended())
            return;
        timer_.start();
    }
    RangeHeading("Поверка AI в режиме измерения напряжения, диапазон 0..5 В.");
    EnqueueSetRigMode(queues_, RigModeCode::VoltageDirect);
}

void VerificationSequence::BipolarRangePoint()
{
    if (aiChannel_ == 1 && aiPoint_ == 1 && aiReadingIndex_ == 1)
        RangeHeading("Поверка AI в режиме измерения напряжения, диапазон -5..5 В.");
    EnqueueSetRigMode(queues_, aiPoint_ <= 2 ? RigModeCode::VoltageInverse : RigModeCode::VoltageDirect);
}

void VerificationSequence::StartChecks()
{
    workbookOpened_ = false;
    BeginRun(state_, state_.VerificationStep, 16000, queues_, log_, report_, host_, calibrator_, timer_);
}

void VerificationSequence::Step2()
{
    host_.ShowProgress(kProgressMaximum);
    SetInterval(kRunInterval);
    LogRunHeader(log_, QStringLiteral("Начало ПОВЕРКИ ТРОМ, заводской номер: "), state_.TestedFactoryNumber);
    // The file is built and written while the window goes on. A window
    // closed meanwhile has ended the run and recorded its outcome.
    workbook_.PrepareStart();
    auto r = std::make_shared<WorkbookPort::StartResult>(WorkbookPort::StartResult::CreateFailed);
    const uint32_t number = state_.TestedFactoryNumber;
    Call([&w = workbook_, r, number] { *r = w.StartWorkbook(number); }, [this, r] { WorkbookStarted(*r); });
}

void VerificationSequence::WorkbookStarted(WorkbookPort::StartResult r)
{
    if (r != WorkbookPort::StartResult::Ok) {
        const QString why = r == WorkbookPort::StartResult::NoServer
                                ? QStringLiteral("Не удалось связаться с сервером Excel.")
                                : QStringLiteral("Не удалось создать файл Excel.");
        log_.AppendLogLine(why, LogColor::Red, true);
        report_.EndReason(why);
        report_.RunEnded(records::RunOutcome::Refused); // no reading was taken
        timer_.stop();
        host_.EndSession();
        return;
    }
    workbookOpened_ = true;
    state_.ChannelIndex = 1;
    aoPointIndex_ = 1;
}

// Entered once per output; the section title is printed for the first one alone.
void VerificationSequence::AoOutput()
{
    const int n = state_.ChannelIndex;
    if (n == 1) {
        Line(QStringLiteral("Поверка AO..."));
        Line(QString());
    }
    Line(QStringLiteral("Поверка AO%1:").arg(n));
    EnqueueSetRigMode(queues_, n == 1 ? RigModeCode::Ao1Output : RigModeCode::Ao2Output);
}

void VerificationSequence::AoPoint()
{
    AfterSavedPoint([this] { AoPointSet(); });
}

void VerificationSequence::AoPointSet()
{
    SessionState& s = state_;
    const int n = s.ChannelIndex;
    const int p = aoPointIndex_;
    if (p <= 5) {
        const float value = static_cast<float>(p) * 4.0f;
        Line(QStringLiteral("  Ток %1 мА").arg(double(value), 0, 'g'));
        EnqueueSetAo(queues_, n - 1, value);
    }
    aoPointIndex_ = static_cast<uint8_t>(p + 1);
    if (aoPointIndex_ == 7) {
        if (n >= 2) {
            aiChannel_ = 1;
            aiPoint_ = 1;
            aiReadingIndex_ = 1;
            workbookRow_ = kFirstAiRow;
            s.VerificationStep = 9;
        } else {
            s.ChannelIndex = static_cast<uint8_t>(n + 1);
            aoPointIndex_ = 1;
            Line(QString());
            s.VerificationStep = 3;
        }
    }
}

void VerificationSequence::AoMeasure()
{
    Pause(kSettlingPauseMs, [this] {
        if (Interrupted())
            return;
        // A run ended meanwhile has closed the workbook with the session: nothing is written.
        auto taken = std::make_shared<AoReadings>();
        Call([&c = calibrator_, taken] { TakeAoReadings(c, kAoReadingGapMs, *taken); },
             [this, taken] {
                 workbook_.WriteAoResult(state_.ChannelIndex, aoPointIndex_, taken->mean);
                 report_.PointCompleted(
                     AoRecordPoint(state_.ChannelIndex, (aoPointIndex_ - 1) * 4.0, std::move(taken->readings)));
             });
    });
}

void VerificationSequence::RangeHeading(const char* text)
{
    Line(QStringLiteral(" "));
    Line(QString::fromUtf8(text));
    Line(QStringLiteral(" "));
}

void VerificationSequence::PointStep(int range)
{
    AfterSavedPoint([this, range] { PointGenerated(range); });
}

void VerificationSequence::PointGenerated(int range)
{
    const Range& r = kRanges[range];
    if (aiPoint_ == 1)
        Line(QStringLiteral("Поверка AI%1:").arg(aiChannel_));
    const double value = r.points[aiPoint_ - 1];
    const auto then = [this, &r] {
        if (Interrupted())
            return;
        Line(QString::fromUtf8(r.lines[aiPoint_ - 1]));
        EnqueueSetTestMask(queues_, aiChannel_);
        EnqueueSetAiMode(queues_, aiChannel_ - 1, r.mode);
    };
    if (r.voltage)
        Call([&c = calibrator_, value] { c.GenerateVoltage(value); }, then);
    else
        Call([&c = calibrator_, value] { c.GenerateCurrent(value); }, then);
}

void VerificationSequence::ReadingRequest()
{
    const auto request = [this] {
        if (Interrupted())
            return;
        EnqueueReadIo(queues_);
    };
    if (aiReadingIndex_ == 1)
        Pause(kSettlingPauseMs, request);
    else
        request();
}

void VerificationSequence::Record(int range)
{
    const Range& r = kRanges[range];
    SessionState& s = state_;
    workbook_.WriteAiReading(workbookRow_, s.AiReadings[aiChannel_ - 1]);
    aiReadings_.push_back(s.AiReadings[aiChannel_ - 1]);
    ++workbookRow_;
    ++aiReadingIndex_;
    if (aiReadingIndex_ == 5) {
        report_.PointCompleted(
            AiRecordPoint(aiChannel_, range, aiPoint_, kRanges[range].points[aiPoint_ - 1], aiReadings_));
        aiReadingIndex_ = 1;
        ++aiPoint_;
        if (aiPoint_ == 6) {
            aiPoint_ = 1;
            ++aiChannel_;
            Line(QString());
        }
    }
    if (aiReadingIndex_ > 1) {
        s.VerificationStep = r.readingStep;
    } else if (aiChannel_ <= 8) {
        s.VerificationStep = r.pointStep;
    } else {
        workbookRow_ += r.rowGap;
        aiChannel_ = 1;
        s.VerificationStep = r.endStep;
        lastReadingTaken_ = r.endStep == kCompletionStep;
    }
}

void VerificationSequence::Completion()
{
    state_.VerificationStep = kDoneStep;
    SaveAndClose([this](bool saved) { CompletionSaved(saved); });
}

void VerificationSequence::CompletionSaved(bool saved)
{
    host_.HideProgress();
    if (!saved) {
        // A workbook that never reached the disk is not a completed verification.
        report_.RunEnded(records::RunOutcome::Failed);
        host_.EndSession();
        return;
    }
    if (lastReadingTaken_ && workbookOpened_) {
        // A failed copy is one line: the protocol itself is saved.
        auto why = std::make_shared<QString>();
        Call([&w = workbook_, why] { *why = w.MakePrintCopy(); },
             [this, why] {
                 if (!why->isEmpty())
                     log_.AppendLogLine(QStringLiteral("[!] PDF-копия протокола не сделана: ") + *why, LogColor::Red,
                                        true);
                 else if (!workbook_.PrintCopyPath().isEmpty())
                     report_.PrintCopySaved(workbook_.PrintCopyPath());
                 Conclude();
             });
        return;
    }
    Conclude();
}

void VerificationSequence::Conclude()
{
    log_.AppendLogLine(QStringLiteral("Поверка завершена!"), LogColor::Green, true);
    report_.RunEnded(lastReadingTaken_ ? records::RunOutcome::Passed : records::RunOutcome::Stopped);
    host_.EndSession();
    completed_ = true;
    // Without a spreadsheet program the file is still there; the operator is told where.
    if (workbookOpened_ && openAtCompletion_ && !workbook_.OpenForOperator())
        log_.AppendLogLine(QStringLiteral("[!] Файл поверки не открыт: не найдена программа для просмотра таблиц (") +
                               workbook_.WorkbookPath() + u')',
                           LogColor::Red, true);
}

void VerificationSequence::EndForClose()
{
    // A closing window waits in the close itself: no events run there.
    if (workbookOpened_) {
        workbook_.SaveUnsaved();
        CloseAndReport();
    }
    report_.RunEnded(records::RunOutcome::Stopped);
    host_.HideProgress();
    host_.EndSession();
}

void VerificationSequence::AfterSavedPoint(SequenceWait::Then then)
{
    // A point starts only once the one before is on disk, so a program killed
    // now loses no completed point. The writer is almost always done by the
    // next tick; when a slow disk keeps it busy, the window goes on meanwhile.
    if (workbookOpened_ && workbook_.WriterBusy())
        Call([&w = workbook_] { w.WaitForWriter(); }, std::move(then));
    else
        then();
}

void VerificationSequence::SaveAndClose(std::function<void(bool saved)> then)
{
    if (!workbookOpened_) {
        then(true);
        return;
    }
    // The last save is synced while the window goes on; closing then finds it done.
    workbook_.SaveUnsaved();
    Call([&w = workbook_] { w.WaitForWriter(); }, [this, then] { then(CloseAndReport()); });
}

bool VerificationSequence::CloseAndReport()
{
    if (workbook_.CloseWorkbook()) {
        report_.WorkbookSaved(workbook_.WorkbookPath());
        log_.AppendLogLine(QStringLiteral("Файл поверки сохранён: ") + workbook_.WorkbookPath(), LogColor::Black, true);
        return true;
    }
    const QString copy = workbook_.FallbackPath();
    log_.AppendLogLine(QStringLiteral("[!] Файл поверки не удалось сохранить: ") + workbook_.WorkbookPath() +
                           (copy.isEmpty() ? QStringLiteral(". Записать копию показаний тоже не удалось.")
                                           : QStringLiteral(". Показания сохранены в файле: ") + copy),
                       LogColor::Red, true);
    return false;
}

void VerificationSequence::Fail()
{
    SaveAndClose([this](bool) {
        report_.RunEnded(records::RunOutcome::TimedOut);
        host_.EndSession();
        host_.HideProgress();
        log_.AppendLogLine(QStringLiteral("Поверка не удалась -> :("), LogColor::Red, true);
    });
}

bool VerificationSequence::Interrupted() const
{
    // After a wait: stopped meanwhile (the completion step is set) or ended.
    return state_.VerificationStep == kCompletionStep || Ended();
}
