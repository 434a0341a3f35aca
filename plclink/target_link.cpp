/*
 * Turns each packet from the target PLC into log lines, shared session state and calls to the
 * panel, the dialog and the runs. CliRead takes the pending bytes, counts them, checks them and
 * opens the send gate; Dispatch then compares the length with the one its code requires and picks
 * the handler. The handlers rely on that comparison and index the payload, which starts at byte 4,
 * without further checks. Sinks are optional, so each is tested before use, and windows also have
 * to be showing, except for the notice that the identity was written. A greeting starts the link
 * check, whose answer confirms or closes the connection.
 */
#include "plclink/target_link.h"

#include "platform/client_socket.h"
#include "platform/convert.h"
#include "platform/event_log.h"
#include "platform/formats.h"
#include "plclink/link_error.h"
#include "plclink/received_packet.h"
#include "plclink/reply_sinks.h"
#include "plclink/send_queues.h"
#include "plclink/session_state.h"
#include "plclink/target_commands.h"

namespace {

// Packets that reach Dispatch have at least 4 bytes, so neither -1 nor 0 can be mistaken for a
// required length.
constexpr int kAnyLength = -1;
constexpr int kNotHandled = 0;

// The reply length each code must have; any = not examined.
int ReplyLength(uint8_t code)
{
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
    // 4 + 72 = 76: the table is 8 + 8 + 2 = 18 floats of 4 bytes.
    case PlcCode::ReadCalibration: return 4 + CalibrationTable::kWireSize;
    case PlcCode::WriteCalibration: return 5;
    case PlcCode::SetTestMask: return kAnyLength;
    case PlcCode::NotRecognised: return kAnyLength;
    default: return kNotHandled;
    }
}

} // namespace

TargetLink::TargetLink(SessionState& state, SendQueues& queues, EventLog& log, platform::SocketPort& socket)
    : state_(state), queues_(queues), log_(log), socket_(socket)
{
}

bool TargetLink::PanelShowing() const
{
    // Asked anew for each reply, because a window can be hidden between a request and its answer.
    return panel_ && panel_->IsShowing();
}

bool TargetLink::DialogShowing() const
{
    return dialog_ && dialog_->IsShowing();
}

void TargetLink::Log(const QString& text, const QColor& color, bool withTime)
{
    log_.AppendLogLine(text, color, withTime);
}

void TargetLink::CliRead()
{
    const ReceivedPacket p = TakePendingPacket(socket_, LinkId::Target);
    queues_.AddBytesRead(LinkId::Target, static_cast<quint64>(p.length));
    // Both early returns leave the send gate untouched; the bytes have been counted all the same.
    if (p.length <= 3) {
        ReportLinkError(log_, LinkError::WrongSize, LinkId::Target);
        return;
    }
    if (!CheckByteValid(p.body.data())) {
        ReportLinkError(log_, LinkError::BadCheck, LinkId::Target);
        return;
    }
    // Has to precede Dispatch: a clock reply can throw there, and the gate would then stay shut
    // until the fallback ticks ran out.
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
    // This is what makes the fixed offsets in the handlers valid: ReadClock reads up to p[9], and
    // only a packet of exactly 10 bytes gets that far. Of the codes with any length, only the
    // greeting has its payload read, and OnGreeting tests the length itself.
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
    // The arrival alone moves the run on; the payload is not read.
    case PlcCode::SetTestMask:
        if (runs_)
            runs_->TestMaskSet();
        break;
    case PlcCode::NotRecognised:
        Log(QStringLiteral("ПЛК не распознал команду, возможно устаревшая прошивка/модуль регулировки!"), LogColor::Red,
            true);
        break;
    // Not reached: ReplyLength has already turned away the codes without a case here.
    default: break;
    }
}

void TargetLink::OnGreeting(const ReceivedPacket& p)
{
    TargetIdentityData& id = state_.TargetIdentity;
    // 13 bytes are 4 of head, 4 of version, 4 of factory number and the running flag at p[12]. A
    // 14th byte marks the CPU2 variant by its presence; its value is not read.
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
    // After a greeting of another length the identity has just been reset, so this stores 0 and
    // the log line below shows 0.
    state_.LastFactoryNumber = id.FactoryNumber;
    Log(QStringLiteral("Заводской номер ПЛК: ") + QString::number(id.FactoryNumber), LogColor::Black, false);
    Log(QStringLiteral("Версия прошивки регулируемого ПЛК: ") + FormatFirmwareVersion(id), LogColor::Black, false);
    PlcPacket check;
    BuildCheckLink(check);
    // Appended behind whatever the queue already holds, so the check goes out after those
    // requests.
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
    // Cleared before Close, as on the service link. A wrong answer byte ends the connection, while
    // a wrong length was only logged in Dispatch.
    state_.TargetLinkChecked = false;
    socket_.Close();
}

// Bytes 4 to 9 are day, month, year less 2000, hour, minute and second: 5, 3, 24, 14, 30, 0 means
// 5 March 2024, 14:30:00.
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

void TargetLink::OnReadIdentity(const ReceivedPacket& p)
{
    // The number fills bytes 4 to 7 and the MAC bytes 8 to 13, which together with the head make
    // the required 14.
    const uint32_t factoryNumber = GetU32(&p.body[4]);
    std::array<uint8_t, 6> mac{};
    for (int i = 0; i < 6; ++i)
        mac[i] = p.body[8 + i];
    // The run gets the identity whether or not the dialog is open; the dialog only displays it.
    if (runs_)
        runs_->IdentityRead(factoryNumber, mac);
    if (DialogShowing())
        dialog_->ShowIdentity(factoryNumber, mac);
}

void TargetLink::OnWriteIdentity(const ReceivedPacket& p)
{
    // The dialog enables its clock timer exactly when it is showing.
    if (dialog_)
        dialog_->OnIdentityWritten();
    QString text = QStringLiteral("Заводской номер и MAC-адрес установлены!");
    // The reply's byte 4 tells whether the adjustment tables were reset, so the text follows what
    // the PLC answered, not what was requested.
    if (p[4] == ResetConfirmByte)
        text += QStringLiteral(" [!] Таблица регулировок сброшена.");
    Log(text, LogColor::Black, true);
}

void TargetLink::OnTestDoDi(const ReceivedPacket& p)
{
    // The eight codes are bytes 4 to 11 and go to the test uninterpreted; without a test sink the
    // reply is dropped.
    std::array<uint8_t, 8> codes{};
    for (int i = 0; i < 8; ++i)
        codes[i] = p[4 + i];
    if (test_)
        test_->DoDiTested(codes);
}

void TargetLink::OnTestComPorts(const ReceivedPacket& p)
{
    // Entries with the same index belong together: entry 2 is the code in byte 6 and the kind in
    // byte 10.
    std::array<uint8_t, 4> codes{}, kinds{};
    for (int i = 0; i < 4; ++i) {
        codes[i] = p[4 + i];
        kinds[i] = p[8 + i];
    }
    if (test_)
        test_->ComPortsTested(codes, kinds);
}

void TargetLink::OnTestSdCard(const ReceivedPacket& p)
{
    if (test_)
        test_->SdCardTested(p[4]);
}

void TargetLink::OnReadIo(const ReceivedPacket& p)
{
    // Decoded once, so the run and the panel work from the same snapshot.
    const IoStatus status = IoStatus::FromReply(p.body.data());
    if (runs_)
        runs_->IoRead(status);
    if (PanelShowing())
        panel_->ShowIoStatus(status);
}

void TargetLink::OnSetDo(const ReceivedPacket& p)
{
    if (!PanelShowing())
        return;
    panel_->AppendPanelLog(QStringLiteral("DO%1 установлено в %2.").arg(p[4]).arg(p[5]));
    // In phase 1 the recorder timer is enabled again only when the PLC confirms a DO change, so
    // the recorder's next step follows the confirmed output.
    const RecorderState& rec = panel_->Recorder();
    if (rec.Recording && rec.Phase == 1)
        panel_->EnableRecorderTimer();
}

void TargetLink::OnSetAllDo(const ReceivedPacket& p)
{
    if (!PanelShowing())
        return;
    panel_->AppendPanelLog(QStringLiteral("Все DO установлены в %1.").arg(p[4]));
    RecorderState& rec = panel_->Recorder();
    // Recording leaves phase 0 only on the confirmation that all DO are 0. A reply for switching
    // them all on is logged and leaves the phase alone. From phase 1 on, OnSetDo enables the
    // timer.
    if (rec.Recording && rec.Phase == 0 && p[4] == 0) {
        panel_->AppendPanelLog(
            QStringLiteral("Начата запись лога для всех каналов в кол-ве %1 замеров...").arg(rec.TargetCount));
        ++rec.Phase;
        panel_->EnableRecorderTimer();
    }
}

void TargetLink::OnSetAo(const ReceivedPacket& p)
{
    // The run is told before the panel and regardless of it, so a sequence goes on with the panel
    // closed.
    if (runs_)
        runs_->AoSet();
    // Byte 4 is the output number and bytes 5 to 8 are the value as a float, 9 bytes with the
    // head.
    if (PanelShowing())
        panel_->AppendPanelLog(QStringLiteral("AO%1 установлено ").arg(p[4]) +
                               platform::FormatFloat(GetF32(&p.body[5])) + QStringLiteral(" мА."));
}

void TargetLink::OnSetAiMode(const ReceivedPacket& p)
{
    if (runs_)
        runs_->AiModeSet();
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
    // Reads 72 bytes, p[4] to p[75], the whole payload of a 76-byte reply. The shared table is
    // filled first because the panel call below passes no table.
    state_.CalibrationTable.FromWire(&p.body[4]);
    panel_->ShowCalibrationTable();
    panel_->AppendPanelLog(QStringLiteral("Получены регулировочные таблицы."));
}

void TargetLink::OnWriteCalibration(const ReceivedPacket& p)
{
    // The purpose must be handed over before it is cleared below; the other way round the test
    // would get None for each write.
    if (test_)
        test_->TableWritten(state_.TableWritePurpose);
    // The write is answered, whatever it was for.
    state_.TableWritePurpose = TableWrite::None;
    if (PanelShowing()) {
        // Byte 4 is 1 when the table was also kept in ROM; another value is reported as applied
        // only.
        panel_->AppendPanelLog(p[4] == 1 ? QStringLiteral("Регулировочные таблицы применены и записаны в ПЗУ.")
                                         : QStringLiteral("Регулировочные таблицы применены."));
        panel_->ResetPollTicks();
    }
}
