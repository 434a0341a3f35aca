#include "platform/formats.h"

#include <QRegularExpression>
#include <cmath>

namespace platform {

QString FormatFloat(double value, const QLocale& locale)
{
    QLocale l = locale;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    QString s = l.toString(value, 'f', 5);
    // Negative zero after rounding prints as "0,00000" in the original tool too.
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
