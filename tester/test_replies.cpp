/*
 * Turns the PLC's self-test and table-write replies into log lines, recorded checks and step
 * changes. Each self-test handler judges its codes, logs and records the verdicts, then ends in
 * TakeSelfTest. Verdicts are logged and recorded whatever the session state; only the step change
 * depends on TesterTakesReplies.
 */
#include "tester/test_replies.h"

#include "platform/event_log.h"
#include "plclink/session_state.h"
#include "run/run_report.h"

namespace {

// The self-tests' checks: the record's name of each and the PLC's code for a pass.
struct SelfTestCheck {
    QString name; // %1: the channel or port
    uint8_t passCode;
};
const SelfTestCheck kDoDi{QStringLiteral("DO%1->DI"), 3};
const SelfTestCheck kComPort{QStringLiteral("COM%1 %2"), 1}; // %2: RS485 or RS232
// The SD card passes with any code but 0.
const QString kSdCard = QStringLiteral("SD card");

const QString kPassed = QStringLiteral("<пройден>");
const QString kFaulty = QStringLiteral("<неисправен>");

QColor Colour(bool passed)
{
    return passed ? LogColor::Black : LogColor::Red;
}

} // namespace

void TestReplies::StepProgress()
{
    if (progress_)
        progress_->StepProgress();
}

// The sequence parks on a waiting step, and this increment releases it: the DO->DI reply takes 3
// to 4, whose action queues the COM port test. A reply the tester does not take must leave the
// step alone.
void TestReplies::TakeSelfTest()
{
    if (state_.TesterTakesReplies()) {
        ++state_.TestStep;
        log_.AppendPlainLine(QString());
    }
}

void TestReplies::DoDiTested(const std::array<uint8_t, 8>& codes)
{
    StepProgress();
    log_.AppendLogLine(QStringLiteral("Результаты теста DO->DI:"), LogColor::Black, false);
    for (int i = 1; i <= 8; ++i) {
        // Codes count from 0, channels from 1: codes[0] == 3 passes DO1, any other value fails it.
        const bool passed = codes[i - 1] == kDoDi.passCode;
        log_.AppendLogLine(QStringLiteral("DO%1: ").arg(i) + (passed ? kPassed : kFaulty), Colour(passed), false);
        report_.CheckCompleted(FlagCheck(kDoDi.name.arg(i), passed));
    }
    TakeSelfTest();
}

void TestReplies::ComPortsTested(const std::array<uint8_t, 4>& codes, const std::array<uint8_t, 4>& kinds)
{
    log_.AppendLogLine(QStringLiteral("Результаты теста COMx:"), LogColor::Black, false);
    StepProgress();
    for (int i = 1; i <= 4; ++i) {
        const bool passed = codes[i - 1] == kComPort.passCode;
        const QString kind = kinds[i - 1] != 0 ? QStringLiteral("RS485") : QStringLiteral("RS232");
        log_.AppendLogLine(kind + QStringLiteral(" (COM") + QString::number(i) + QStringLiteral("): ") +
                               (passed ? kPassed : kFaulty),
                           Colour(passed), false);
        // The first arg fills %1 and the second %2, so port 3 with kind 0 is recorded as "COM3
        // RS232".
        report_.CheckCompleted(FlagCheck(kComPort.name.arg(i).arg(kind), passed));
    }
    TakeSelfTest();
}

void TestReplies::SdCardTested(uint8_t code)
{
    const bool passed = code != 0;
    log_.AppendLogLine(QStringLiteral("Результаты теста SD & FATFS: ") +
                           (passed ? kPassed : QStringLiteral("<неисправно>")),
                       Colour(passed), false);
    report_.CheckCompleted(FlagCheck(kSdCard, passed));
    if (state_.TesterTakesReplies())
        StepProgress();
    TakeSelfTest();
}

void TestReplies::TableWritten(int purpose)
{
    // The step stays put here: VoltageChannel queues this reset ahead of its own commands and
    // moves the step itself.
    if (purpose == TableWrite::ResetBeforeAdjustment) {
        log_.AppendLogLine(QStringLiteral("[!] Текущие регулировочные таблицы ПЛК стёрты."), LogColor::Red, false);
    } else if (purpose == TableWrite::AdjustedTableWritten) {
        // Takes waiting step 38 to 39, the closing step.
        if (state_.TesterTakesReplies())
            ++state_.TestStep;
        log_.AppendLogLine(QStringLiteral("[i] Новые регулировочные таблицы записаны в ПЛК."), LogColor::Green, false);
        report_.TableWritten(RecordTable(state_.CalibrationTable));
    }
}
