#pragma once
// Text-to-number and date conversions of operator input and PLC data. They
// throw EConvertError with the message the operator sees in the event log.

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>
#include <stdexcept>

namespace platform {

class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Decimal integer in the signed 32-bit range, blanks around it allowed;
// "$" or "0x" prefixes a hexadecimal number.
int StrToInt(const QString& text);
// A number with the system's decimal separator (or "." where it is ".").
double StrToFloat(const QString& text, const QLocale& locale = QLocale::system());
// StrToFloat for a value that goes to a PLC as a single-precision float: a
// number beyond its range is a conversion error, never an infinity on the wire.
// A decimal number 0..4294967295 (a factory number), blanks around it allowed.
uint32_t StrToUInt32(const QString& text);
float StrToFloat32(const QString& text, const QLocale& locale = QLocale::system());
QDate EncodeDate(int year, int month, int day);
QTime EncodeTime(int hour, int minute, int second, int msec = 0);

} // namespace platform
