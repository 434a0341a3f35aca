/*
 * Turns typed text and separate date or time fields into checked values. Text is trimmed, parsed
 * into a type at least as wide as the result, and range-checked before it is narrowed. Failures
 * throw EConvertError, and for numbers the message quotes the text as given, blanks included.
 */
#include "platform/convert.h"

#include <cmath>
#include <limits>

namespace platform {

int StrToInt(const QString& text)
{
    const QString t = text.trimmed();
    bool ok = false;
    qlonglong v = 0;
    if (t.startsWith(u'$'))
        v = t.mid(1).toLongLong(&ok, 16);
    else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&ok, 16);
    else if (!t.isEmpty() && !t.contains(u' '))
        v = t.toLongLong(&ok, 10);
    // The parse is 64 bits wide, so 2147483648 is refused here instead of wrapping; $FFFFFFFF is
    // refused too, not read as -1.
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw EConvertError(QStringLiteral("'%1' не является правильным целым числом").arg(text));
    return static_cast<int>(v);
}

double StrToFloat(const QString& text, const QLocale& locale)
{
    const QString t = text.trimmed();
    bool ok = false;
    double v = 0;
    if (!t.isEmpty()) {
        QLocale strict = locale;
        // Without this an English locale would take "1,234" as 1234; here it is a conversion
        // error.
        strict.setNumberOptions(QLocale::RejectGroupSeparator);
        v = strict.toDouble(t, &ok);
    }
    if (!ok || !std::isfinite(v))
        throw EConvertError(QStringLiteral("'%1' не является правильным числом").arg(text));
    return v;
}

uint32_t StrToUInt32(const QString& text)
{
    const QString t = text.trimmed();
    bool ok = false;
    // Text turned away here leaves ok false, so this 0 is never returned as a result.
    const qulonglong v =
        t.isEmpty() || t.contains(u' ') || t.startsWith(u'-') || t.startsWith(u'+') ? 0 : t.toULongLong(&ok, 10);
    if (!ok || v > std::numeric_limits<uint32_t>::max())
        throw EConvertError(QStringLiteral("'%1' не является правильным целым числом").arg(text));
    return static_cast<uint32_t>(v);
}

float StrToFloat32(const QString& text, const QLocale& locale)
{
    const double v = StrToFloat(text, locale);
    // Checked before the cast: 1e39 is a valid double that no float can hold.
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
        throw EConvertError(QStringLiteral("'%1' не является правильным числом").arg(text));
    return static_cast<float>(v);
}

QDate EncodeDate(int year, int month, int day)
{
    const QDate d(year, month, day);
    // QDate itself accepts years outside 1 to 9999.
    if (!d.isValid() || year < 1 || year > 9999)
        throw EConvertError(QStringLiteral("Недопустимая дата"));
    return d;
}

QTime EncodeTime(int hour, int minute, int second, int msec)
{
    const QTime t(hour, minute, second, msec);
    if (!t.isValid())
        throw EConvertError(QStringLiteral("Недопустимое время"));
    return t;
}

} // namespace platform
