/*
 * Receives the target PLC's replies, checks them and passes each to the handler for its code.
 * Handlers write results to the log and the run report, and update SessionState, where a reply
 * that a running sequence may take adds 1 to its step. The adjustment panel, the dialog and the
 * progress display are optional: each is used only when present, and most panel and dialog output
 * also needs the window to be showing. Length is checked once in Dispatch, so the handlers index
 * the packet without testing it again.
 */
#include "plclink/target_link.h"

#include "platform/client_socket.h"
#include "platform/convert.h"
#include "platform/event_log.h"
#include "platform/formats.h"
#include "plclink/link_error.h"
#include "plclink/received_packet.h"
#include "plclink/reply_sinks.h"
#include "plclink/run_report.h"
#include "plclink/send_queues.h"
#include "plclink/session_state.h"
#include "plclink/target_commands.h"

namespace {

// Neither value can be mistaken for a real length: -1 is no length at all, and CliRead drops
// packets of 3 bytes or fewer before the table is asked.
constexpr int kAnyLength = -1;
constexpr int kNotHandled = 0;

// The reply length each code must have; any = not examined.
int ReplyLength(uint8_t code)
{
    // A new reply code needs an entry here as well as a case in Dispatch; without the entry it is
    // reported as unhandled and never gets to its handler. Each fixed length must cover the
    // highest byte its handler reads.
    switch (code) {
    case PlcCode::Greeting: return kAnyLength;
    case PlcCode::CheckLink: return 5;
    case PlcCode::ReadClock: return 10;
    case PlcCode::SetClock: return kAnyLength;
    case PlcCode::ReadIdentity: return 14;
    case PlcCode::WriteIdentity: return 5;
    case PlcCode::TestDoDi: return 12;
    case PlcCode::TestComPorts: return 12;
    case PlcCode::TestSdCard: return 5;
    case PlcCode::ReadIo: return IoStatus::kReplyLength;
    case PlcCode::SetDo: return 6;
    case PlcCode::SetAllDo: return 5;
    case PlcCode::SetAo: return 9;
    case PlcCode::SetAiMode: return 6;
    // 4 + 72 = 76: the head, then the table with no flag byte before it.
    case PlcCode::ReadCalibration: return 4 + CalibrationTable::kWireSize;
    case PlcCode::WriteCalibration: return 5;
    case PlcCode::SetTestMask: return kAnyLength;
    case PlcCode::NotRecognised: return kAnyLength;
    default: return kNotHandled;
    }
}

const QString kPassed = QStringLiteral("<пройден>");
const QString kFaulty = QStringLiteral("<неисправен>");

} // namespace

TargetLink::TargetLink(SessionState& state, SendQueues& queues, EventLog& log, platform::SocketPort& socket)
    : state_(state), queues_(queues), log_(log), socket_(socket)
{
}

// False without a panel too, so a true result also means that panel_ may be dereferenced.
bool TargetLink::PanelShowing() const
{
    return panel_ && panel_->IsShowing();
}

// Gives the same guarantee for dialog_ as PanelShowing does for panel_.
bool TargetLink::DialogShowing() const
{
    return dialog_ && dialog_->IsShowing();
}

// Does nothing when no progress display is attached, so handlers can call it without a test.
void TargetLink::StepProgress()
{
    if (progress_)
        progress_->StepProgress();
}

void TargetLink::Log(const QString& text, const QColor& color, bool withTime)
{
    log_.AppendLogLine(text, color, withTime);
}

void TargetLink::CliRead()
{
    const ReceivedPacket p = TakePendingPacket(socket_, LinkId::Target);
    // The count includes packets that the checks below reject.
    queues_.AddBytesRead(LinkId::Target, static_cast<quint64>(p.length));
    // Ensures that the four head bytes are there before the check and the reply code are read.
    if (p.length <= 3) {
        ReportLinkError(log_, LinkError::WrongSize, LinkId::Target);
        return;
    }
    if (!CheckByteValid(p.body.data())) {
        ReportLinkError(log_, LinkError::BadCheck, LinkId::Target);
        return;
    }
    // Comes before Dispatch, so a valid packet marks the link ready even if its code or length is
    // then refused, or its handler throws.
    queues_.SetReady(LinkId::Target);
    Dispatch(p);
}

void TargetLink::Dispatch(const ReceivedPacket& p)
{
    const auto code = static_cast<uint8_t>(p[0]);
    const int expected = ReplyLength(code);
    if (expected == kNotHandled) {
        ReportLinkError(log_, LinkError::UnhandledCode, LinkId::Target);
        return;
    }
    // Codes of any length pass: OnGreeting tests the length itself, and the SetClock, SetTestMask
    // and NotRecognised cases read no payload. A ReadIo reply of 62 bytes stops here, before
    // FromReply could read its last byte.
    if (expected != kAnyLength && p.length != expected) {
        ReportLinkError(log_, LinkError::WrongSize, LinkId::Target);
        return;
    }
    switch (code) {
    case PlcCode::Greeting: OnGreeting(p); break;
    case PlcCode::CheckLink: OnCheckLink(p); break;
    case PlcCode::ReadClock: OnReadClock(p); break;
    case PlcCode::SetClock:
        Log(QStringLiteral("Время целевого ПЛК синхронизировано с этим ПК!"), LogColor::Black, true);
        break;
    case PlcCode::ReadIdentity: OnReadIdentity(p); break;
    case PlcCode::WriteIdentity: OnWriteIdentity(p); break;
    case PlcCode::TestDoDi: OnTestDoDi(p); break;
    case PlcCode::TestComPorts: OnTestComPorts(p); break;
    case PlcCode::TestSdCard: OnTestSdCard(p); break;
    case PlcCode::ReadIo: OnReadIo(p); break;
    case PlcCode::SetDo: OnSetDo(p); break;
    case PlcCode::SetAllDo: OnSetAllDo(p); break;
    case PlcCode::SetAo: OnSetAo(p); break;
    case PlcCode::SetAiMode: OnSetAiMode(p); break;
    case PlcCode::ReadCalibration: OnReadCalibration(p); break;
    case PlcCode::WriteCalibration: OnWriteCalibration(p); break;
    // The service link treats its own SetTestMask reply in the same way, so a step that sends this
    // command to both PLCs can be moved on by either reply.
    case PlcCode::SetTestMask: state_.AdvanceSequences(); break;
    case PlcCode::NotRecognised:
        Log(QStringLiteral("ПЛК не распознал команду, возможно устаревшая прошивка/модуль регулировки!"), LogColor::Red,
            true);
        break;
    default: break;
    }
}

void TargetLink::OnGreeting(const ReceivedPacket& p)
{
    TargetIdentityData& id = state_.TargetIdentity;
    // Both lengths share one layout: version in bytes 4..7, factory number in 8..11 and the
    // CODESYS flag in 12. The fourteenth byte is not read; its presence alone sets IsCpu2.
    if (p.length == 13 || p.length == 14) {
        id.Received = true;
        id.CodesysRunning = p[12] == 1;
        for (int i = 0; i < 4; ++i)
            id.FirmwareVersion[i] = p.body[4 + i];
        id.FactoryNumber = GetU32(&p.body[8]);
        id.IsCpu2 = p.length == 14;
    } else {
        // A greeting of another length leaves no identity, but the link check still goes out.
        id = TargetIdentityData{};
    }
    // After a greeting of another length this is 0, and the log lines below show number 0 and
    // version 0.0.0.0.
    state_.LastFactoryNumber = id.FactoryNumber;
    Log(QStringLiteral("Заводской номер ПЛК: ") + QString::number(id.FactoryNumber), LogColor::Black, false);
    Log(QStringLiteral("Версия прошивки регулируемого ПЛК: ") + FormatFirmwareVersion(id), LogColor::Black, false);
    PlcPacket check;
    BuildCheckLink(check);
    // Queued on every greeting; OnCheckLink handles the reply and decides whether the link is
    // kept.
    queues_.Enqueue(check, LinkId::Target);
}

void TargetLink::OnCheckLink(const ReceivedPacket& p)
{
    if (p[4] == LinkCheckAnswer) {
        state_.TargetLinkChecked = true;
        // The "c" of "обмена c" is a Latin c in the operators' log, kept as it is.
        Log(QStringLiteral("Адекватность обмена c тестируемым ПЛК подтверждена"), LogColor::Black, true);
        return;
    }
    ReportLinkError(log_, LinkError::BadData, LinkId::Target);
    // The flag falls before the socket closes, so code run by the close does not find the link
    // still marked as checked.
    state_.TargetLinkChecked = false;
    socket_.Close();
}

void TargetLink::OnReadClock(const ReceivedPacket& p)
{
    // An impossible date or time throws here, before anything is shown.
    const QDate date = platform::EncodeDate(2000 + p[6], p[5], p[4]);
    const QTime time = platform::EncodeTime(p[7], p[8], p[9]);
    if (DialogShowing())
        dialog_->ShowPlcDateTime(date, time);
    if (PanelShowing())
        panel_->ShowPlcTime(time);
}

// Feeds the identity to whichever sequence takes replies, then to the run report, and last to the
// dialog, which needs no sequence. The MAC address is in bytes 8..13.
void TargetLink::OnReadIdentity(const ReceivedPacket& p)
{
    const uint32_t factoryNumber = GetU32(&p.body[4]);
    if (state_.TesterTakesReplies()) {
        ++state_.TestStep;
        state_.TestedFactoryNumber = factoryNumber;
        StepProgress();
    }
    if (state_.VerifierTakesReplies()) {
        ++state_.VerificationStep;
        state_.TestedFactoryNumber = factoryNumber;
        StepProgress();
    }
    // Asked again after the increments, so it judges the new steps: a tester that has just gone
    // from 38 to 39 no longer counts. TestedFactoryNumber is already updated when RecordIdentity
    // receives the state.
    if (state_.TesterTakesReplies() || state_.VerifierTakesReplies())
        Report().IdentityRead(RecordIdentity(state_, &p.body[8]));
    if (DialogShowing()) {
        std::array<uint8_t, 6> mac{};
        for (int i = 0; i < 6; ++i)
            mac[i] = p.body[8 + i];
        dialog_->ShowIdentity(factoryNumber, mac);
    }
}

void TargetLink::OnWriteIdentity(const ReceivedPacket& p)
{
    // The dialog enables its clock timer exactly when it is showing.
    if (dialog_)
        dialog_->OnIdentityWritten();
    QString text = QStringLiteral("Заводской номер и MAC-адрес установлены!");
    // The reply carries the reset byte of BuildWriteIdentity in byte 4; any other value leaves the
    // note about the tables out.
    if (p[4] == ResetConfirmByte)
        text += QStringLiteral(" [!] Таблица регулировок сброшена.");
    Log(text, LogColor::Black, true);
}

// Logs and reports the eight results whether or not the test is running; only the step and the
// blank line depend on that.
void TargetLink::OnTestDoDi(const ReceivedPacket& p)
{
    StepProgress();
    Log(QStringLiteral("Результаты теста DO->DI:"), LogColor::Black, false);
    for (int i = 1; i <= 8; ++i) {
        // Result i is in byte 3 + i, so DO1 is byte 4 and DO8 is byte 11, the last of the 12. Only
        // the value 3 passes.
        const bool passed = p[3 + i] == 3;
        Log(QStringLiteral("DO%1: ").arg(i) + (passed ? kPassed : kFaulty), passed ? LogColor::Black : LogColor::Red,
            false);
        Report().CheckCompleted(FlagCheck(QStringLiteral("DO%1->DI").arg(i), passed));
    }
    if (state_.TesterTakesReplies()) {
        ++state_.TestStep;
        log_.AppendPlainLine(QString());
    }
}

void TargetLink::OnTestComPorts(const ReceivedPacket& p)
{
    Log(QStringLiteral("Результаты теста COMx:"), LogColor::Black, false);
    StepProgress();
    for (int i = 1; i <= 4; ++i) {
        // Bytes 4..7 hold the results and 8..11 the port kinds, so COM3 uses bytes 6 and 10. Only
        // 1 passes, while any nonzero kind means RS485.
        const bool passed = p[3 + i] == 1;
        const QString kind = p[7 + i] != 0 ? QStringLiteral("RS485 (COM") : QStringLiteral("RS232 (COM");
        Log(kind + QString::number(i) + QStringLiteral("): ") + (passed ? kPassed : kFaulty),
            passed ? LogColor::Black : LogColor::Red, false);
        Report().CheckCompleted(FlagCheck(QStringLiteral("COM%1 ").arg(i) +
                                              (p[7 + i] != 0 ? QStringLiteral("RS485") : QStringLiteral("RS232")),
                                          passed));
    }
    // Comes after the loop, so the step moves on only when all four ports have been logged and
    // reported.
    if (state_.TesterTakesReplies()) {
        ++state_.TestStep;
        log_.AppendPlainLine(QString());
    }
}

void TargetLink::OnTestSdCard(const ReceivedPacket& p)
{
    // Any nonzero byte passes here, unlike the exact values the DO and COM tests ask for.
    const bool passed = p[4] != 0;
    Log(QStringLiteral("Результаты теста SD & FATFS: ") + (passed ? kPassed : QStringLiteral("<неисправно>")),
        passed ? LogColor::Black : LogColor::Red, false);
    Report().CheckCompleted(FlagCheck(QStringLiteral("SD card"), passed));
    // Progress is inside this test, so a card reply outside a run leaves it alone; the DO and COM
    // handlers step it each time.
    if (state_.TesterTakesReplies()) {
        StepProgress();
        ++state_.TestStep;
        log_.AppendPlainLine(QString());
    }
}

void TargetLink::OnReadIo(const ReceivedPacket& p)
{
    const IoStatus status = IoStatus::FromReply(p.body.data());
    // With no sequence taking replies, AiReadings keeps its values, so polling from the panel does
    // not overwrite them.
    if (state_.TesterTakesReplies() || state_.VerifierTakesReplies()) {
        StepProgress();
        for (int k = 0; k < 8; ++k)
            state_.AiReadings[k] = static_cast<double>(status.Ai[k].Value);
        // Must follow the copy: a sequence that sees its step change can then count on AiReadings
        // holding this reply.
        state_.AdvanceSequences();
    }
    // Separate from the sequences: the panel is refreshed during a run as well as outside one.
    if (PanelShowing())
        panel_->ShowIoStatus(status);
}

void TargetLink::OnSetDo(const ReceivedPacket& p)
{
    if (!PanelShowing())
        return;
    panel_->AppendPanelLog(QStringLiteral("DO%1 установлено в %2.").arg(p[4]).arg(p[5]));
    const RecorderState& rec = panel_->Recorder();
    // In phase 1 the recorder's timer is enabled again by each confirmed DO change; OnSetAllDo is
    // what brings the recorder into that phase.
    if (rec.Recording && rec.Phase == 1)
        panel_->EnableRecorderTimer();
}

void TargetLink::OnSetAllDo(const ReceivedPacket& p)
{
    if (!PanelShowing())
        return;
    panel_->AppendPanelLog(QStringLiteral("Все DO установлены в %1.").arg(p[4]));
    // A reference to the panel's own recorder, so the phase change below stays after this call.
    RecorderState& rec = panel_->Recorder();
    // Recording waits in phase 0 until the PLC confirms that all outputs are off. A reply with 1
    // in byte 4 is only logged and does not start it.
    if (rec.Recording && rec.Phase == 0 && p[4] == 0) {
        panel_->AppendPanelLog(
            QStringLiteral("Начата запись лога для всех каналов в кол-ве %1 замеров...").arg(rec.TargetCount));
        ++rec.Phase;
        panel_->EnableRecorderTimer();
    }
}

void TargetLink::OnSetAo(const ReceivedPacket& p)
{
    // The sequences are tested one by one because each also steps the progress display;
    // AdvanceSequences would move the steps but not the display.
    if (state_.TesterTakesReplies()) {
        ++state_.TestStep;
        StepProgress();
    }
    if (state_.VerifierTakesReplies()) {
        ++state_.VerificationStep;
        StepProgress();
    }
    if (PanelShowing())
        panel_->AppendPanelLog(QStringLiteral("AO%1 установлено ").arg(p[4]) +
                               platform::FormatFloat(GetF32(&p.body[5])) + QStringLiteral(" мА."));
}

// Bytes 4 and 5 carry the channel and the mode. Calling AdvanceSequences here would push the
// tester past a step that waits for another reply.
void TargetLink::OnSetAiMode(const ReceivedPacket& p)
{
    // The test does not wait for this reply; only the verification does.
    if (state_.VerifierTakesReplies())
        ++state_.VerificationStep;
    if (PanelShowing())
        panel_->AppendPanelLog(QStringLiteral("AI%1 установлено в режим ").arg(p[4]) + panel_->AiModeText(p[5]) +
                               QStringLiteral("."));
}

void TargetLink::OnReadCalibration(const ReceivedPacket& p)
{
    // Only the panel asks for the table; a late reply must not overwrite one
    // that the adjustment is preparing.
    if (!PanelShowing())
        return;
    // Reads bytes 4..75 into the shared table, and must precede ShowCalibrationTable, which gets
    // no table passed to it.
    state_.CalibrationTable.FromWire(&p.body[4]);
    panel_->ShowCalibrationTable();
    panel_->AppendPanelLog(QStringLiteral("Получены регулировочные таблицы."));
}

void TargetLink::OnWriteCalibration(const ReceivedPacket& p)
{
    // The reply itself does not say why the table was written, so the purpose set in SessionState
    // selects the message. With None, only the panel part below applies.
    if (state_.TableWritePurpose == TableWrite::ResetBeforeAdjustment) {
        Log(QStringLiteral("[!] Текущие регулировочные таблицы ПЛК стёрты."), LogColor::Red, false);
    } else if (state_.TableWritePurpose == TableWrite::AdjustedTableWritten) {
        // Only the adjusted table moves the test on; the reply to the reset leaves the step as it
        // is.
        if (state_.TesterTakesReplies())
            ++state_.TestStep;
        Log(QStringLiteral("[i] Новые регулировочные таблицы записаны в ПЛК."), LogColor::Green, false);
        // Records the table held in SessionState, not bytes from the reply, so it must stay
        // unchanged between sending and this reply.
        Report().TableWritten(RecordTable(state_.CalibrationTable));
    }
    // Each purpose serves one reply. Left set, it would make the next write from the panel look
    // like part of the adjustment.
    state_.TableWritePurpose = TableWrite::None;
    if (PanelShowing()) {
        // Byte 4 tells whether the table was also stored: 1 for applied and kept in ROM, anything
        // else for applied only.
        panel_->AppendPanelLog(p[4] == 1 ? QStringLiteral("Регулировочные таблицы применены и записаны в ПЗУ.")
                                         : QStringLiteral("Регулировочные таблицы применены."));
        panel_->ResetPollTicks();
    }
}
