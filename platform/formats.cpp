#include "platform/formats.h"

#include <QRegularExpression>
#include <cmath>

namespace platform {

QString FormatFloat(double value, const QLocale& locale)
{
    // The number pattern's own forms, not the C library's "nan" and "inf".
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    QLocale l = locale;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    QString s = l.toString(value, 'f', 5);
    // A value that rounds to zero prints without a sign: "-0,00000" would read
    // as a reading below zero.
    if (s.startsWith(l.negativeSign()) && std::fabs(value) < 0.000005)
        s.remove(0, l.negativeSign().size());
    return s;
}

QString ShortDate(const QDate& date, const QLocale& locale)
{
    return locale.toString(date, QLocale::ShortFormat);
}

QString TimeFormat(const QLocale& locale)
{
    QString f = locale.timeFormat(QLocale::LongFormat);
    // Drop any time-zone part ("t", "tt", ...) and the blanks around it.
    f.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?\\s*")));
    return f.trimmed();
}

QString TimeText(const QTime& time, const QLocale& locale)
{
    // Every time-stamped log line comes here; the format is made once per locale.
    thread_local QLocale cachedLocale(QLocale::c());
    thread_local QString cachedFormat = TimeFormat(cachedLocale);
    if (locale != cachedLocale) {
        cachedLocale = locale;
        cachedFormat = TimeFormat(locale);
    }
    return locale.toString(time, cachedFormat);
}

QString GeneralNumber(double value)
{
    if (value == 0)
        return QStringLiteral("0");
    QString s = QString::number(value, 'g', 15);
    return s;
}

} // namespace platform
