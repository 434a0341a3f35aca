#pragma once
// Number, date and time texts as the system's locale writes them (LANG / LC_ALL).

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

namespace platform {

// The pattern "0.00000": five decimals, the locale's decimal separator, no grouping.
QString FormatFloat(double value, const QLocale& locale = QLocale::system());
// The system's short date, e.g. 05.03.2026 for ru_RU.
QString ShortDate(const QDate& date, const QLocale& locale = QLocale::system());
// The system's time with seconds and without a time-zone name, e.g. 14:05:09 for ru_RU.
QString TimeText(const QTime& time, const QLocale& locale = QLocale::system());
QString TimeFormat(const QLocale& locale = QLocale::system());
// General number format of the files meant for other programs: "." and at most
// 15 significant digits, no exponent where a plain number is as short.
QString GeneralNumber(double value);

} // namespace platform
