/*
 * Turns a link error code into the Russian log line, naming the PLC it came from, and appends it
 * to the event log in red.
 */
#include "plclink/link_error.h"

#include "platform/event_log.h"

QString LinkErrorText(LinkError code)
{
    switch (code) {
    case LinkError::WrongSize: return QStringLiteral("неправильный размер пакета для данной команды");
    case LinkError::BadCheck: return QStringLiteral("ошибка CRC команды");
    case LinkError::UnhandledCode: return QStringLiteral("поступила неизвестная команда");
    case LinkError::BadData: return QStringLiteral("некорректные данные в буфере");
    }
    // Reached only by a value outside the enumeration; the line then has nothing after its prefix.
    return QString();
}

QString LinkErrorLine(LinkError code, LinkId link)
{
    const QString prefix =
        link == LinkId::Target ? QStringLiteral("Тестируемый ПЛК: ") : QStringLiteral("Сервисный ПЛК: ");
    return QStringLiteral("[!] Ошибка (") + prefix + LinkErrorText(code) + QStringLiteral(").");
}

void ReportLinkError(EventLog& log, LinkError code, LinkId link)
{
    log.AppendLogLine(LinkErrorLine(code, link), LogColor::Red, true);
}
