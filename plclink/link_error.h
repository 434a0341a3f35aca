#pragma once
// Errors the reply dispatchers report about what a PLC sent. Local codes, never
// on the wire.

#include "plclink/packet.h"

#include <QString>
#include <cstdint>

class EventLog;

enum class LinkError : uint8_t {
    WrongSize = 0x11,
    BadCheck = 0x22,
    UnhandledCode = 0x33,
    BadData = 0x44,
};

QString LinkErrorText(LinkError code);
// "[!] Ошибка (" + link prefix + text + ").", red, with time.
QString LinkErrorLine(LinkError code, LinkId link);
void ReportLinkError(EventLog& log, LinkError code, LinkId link);
