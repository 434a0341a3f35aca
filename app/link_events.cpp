/*
 * Turns the socket events of the tested and the service PLC into indicator colours, log lines and
 * the link flags in the shared SessionState. Either link's connection enables the sender, while of
 * the two disconnect handlers the tested PLC's alone disables it. That handler also closes the
 * open dialogs and forgets the PLC's identity.
 */
#include "app/link_events.h"

#include "platform/client_socket.h"
#include "platform/event_log.h"
#include "plclink/reply_sinks.h"
#include "plclink/session_state.h"

LinkEvents::LinkEvents(SessionState& state, EventLog& log, platform::SocketPort& cli)
    : state_(state), log_(log), cli_(cli)
{
}

void LinkEvents::CliConnecting()
{
    emit TargetIndicator(ShapeColor::Yellow);
    log_.AppendLogLine(QStringLiteral("Запрос подключения к тестируемому/регулируемому ПЛК..."), LogColor::Olive, true);
}

void LinkEvents::CliConnect()
{
    emit SenderEnabled(true);
    emit TargetIndicator(ShapeColor::Lime);
    log_.AppendLogLine(QStringLiteral("Успешное подключение к тестируемому/регулируемому ПЛК..."), LogColor::Green,
                       true);
    // Set after the signals, so a slot called directly from them still sees the old flags. A new
    // connection starts unchecked, whatever the previous one had reached.
    state_.TargetConnected = true;
    state_.TargetLinkChecked = false;
}

void LinkEvents::CliDisconnect()
{
    // The one sender timer serves both links, so the service link pauses too
    // until either link connects again.
    emit SenderEnabled(false);
    emit TargetIndicator(ShapeColor::Red);
    log_.AppendLogLine(QStringLiteral("Отключен тестируемый/регулируемый ПЛК..."), LogColor::Red, true);
    state_.TargetConnected = false;
    state_.TargetLinkChecked = false;
    // Both pointers are null until SetDialogs is called. TargetConnected is already false when the
    // windows close.
    if (dialog_ && dialog_->IsShowing())
        dialog_->CloseDialog();
    if (panel_ && panel_->IsShowing())
        panel_->ClosePanel();
    TargetIdentityData& id = state_.TargetIdentity;
    // The next PLC on this link may be another unit, so its predecessor's version and factory
    // number must not remain.
    id.Received = false;
    id.CodesysRunning = false;
    id.FirmwareVersion = {};
    id.FactoryNumber = 0;
}

void LinkEvents::CliError(int code)
{
    log_.AppendLogLine(QStringLiteral("[!] Ошибка связи с тестируемым/регулируемым ПЛК, код: %1.").arg(code),
                       LogColor::Red, true);
    // The flags and the indicator are left alone here; CliDisconnect is what resets them.
    cli_.Close();
}

void LinkEvents::CliServiceConnecting()
{
    emit ServiceIndicator(ShapeColor::Yellow);
    log_.AppendLogLine(QStringLiteral("Запрос подключения к сервисному ПЛК..."), LogColor::Olive, true);
}

void LinkEvents::CliServiceConnect()
{
    emit SenderEnabled(true);
    emit ServiceIndicator(ShapeColor::Lime);
    log_.AppendLogLine(QStringLiteral("Успешное подключение к сервисному ПЛК..."), LogColor::Green, true);
    state_.ServiceConnected = true;
    state_.ServiceLinkChecked = false;
}

void LinkEvents::CliServiceDisconnect()
{
    emit ServiceIndicator(ShapeColor::Red);
    log_.AppendLogLine(QStringLiteral("Отключен сервисный ПЛК..."), LogColor::Red, true);
    state_.ServiceConnected = false;
    state_.ServiceLinkChecked = false;
}

void LinkEvents::CliServiceError(int code)
{
    // Left open here: the socket layer has already given up a failed connect.
    log_.AppendLogLine(QStringLiteral("[!] Ошибка связи с сервисным ПЛК, код: %1.").arg(code), LogColor::Red, true);
}
