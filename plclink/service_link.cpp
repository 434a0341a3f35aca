/*
 * Takes the bytes pending on the service socket as one packet, counts them, checks length and
 * check byte, then acts on the code in byte 0. A packet that passes opens the service send gate,
 * so the next queued request can leave on a sender tick. A greeting queues the link check, and the
 * answer to it decides whether the link counts as checked or is closed.
 */
#include "plclink/service_link.h"

#include "platform/client_socket.h"
#include "platform/event_log.h"
#include "plclink/link_error.h"
#include "plclink/received_packet.h"
#include "plclink/reply_sinks.h"
#include "plclink/send_queues.h"
#include "plclink/session_state.h"
#include "plclink/target_commands.h"

ServiceLink::ServiceLink(SessionState& state, SendQueues& queues, EventLog& log, platform::SocketPort& socket)
    : state_(state), queues_(queues), log_(log), socket_(socket)
{
}

void ServiceLink::CliServiceRead()
{
    const ReceivedPacket p = TakePendingPacket(socket_, LinkId::Service);
    queues_.AddBytesRead(LinkId::Service, static_cast<quint64>(p.length));
    // A rejected packet is already in the byte counter, but the gate stays as it was, so a waiting
    // queue moves on only by a later valid reply or the tick fallback.
    if (p.length <= 3) {
        ReportLinkError(log_, LinkError::WrongSize, LinkId::Service);
        return;
    }
    if (!CheckByteValid(p.body.data())) {
        ReportLinkError(log_, LinkError::BadCheck, LinkId::Service);
        return;
    }
    // Opened before the code is looked at, so a reply of a wrong length or unknown code still ends
    // the wait.
    queues_.SetReady(LinkId::Service);

    switch (p[0]) {
    case PlcCode::SetTestMask:
        if (runs_)
            runs_->TestMaskSet();
        break;
    case PlcCode::CheckLink:
        if (p.length != 5) {
            ReportLinkError(log_, LinkError::WrongSize, LinkId::Service);
        } else if (p[4] == LinkCheckAnswer) {
            state_.ServiceLinkChecked = true;
            log_.AppendLogLine(QStringLiteral("Версия ПО сервисного ПЛК: ") +
                                   FormatVersionBytes(state_.ServiceIdentity.FirmwareVersion),
                               LogColor::Black, true);
            // The "c" of "обмена c" is a Latin c in the operators' log, kept as it is.
            log_.AppendLogLine(QStringLiteral("Адекватность обмена c сервисным ПЛК подтверждена"), LogColor::Black,
                               true);
        } else {
            ReportLinkError(log_, LinkError::BadData, LinkId::Service);
            // Cleared before Close, so code that runs during the close already finds the link
            // unchecked.
            state_.ServiceLinkChecked = false;
            socket_.Close();
        }
        break;
    case PlcCode::Greeting: {
        // Any length gets the link check; only a greeting of 8 bytes carries a
        // version, otherwise the one from before stays.
        PlcPacket check;
        BuildCheckLink(check);
        // 8 is the 4 bytes before the payload plus the 4 version bytes, p[4] to p[7].
        if (p.length == 8) {
            state_.ServiceIdentity.Received = true;
            for (int i = 0; i < 4; ++i)
                state_.ServiceIdentity.FirmwareVersion[i] = p.body[4 + i];
        }
        queues_.Enqueue(check, LinkId::Service);
        break;
    }
    default: ReportLinkError(log_, LinkError::UnhandledCode, LinkId::Service); break;
    }
}
