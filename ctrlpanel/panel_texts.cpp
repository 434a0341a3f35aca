/*
 * Formats readings and numbers for the panel and its files, and builds file names; the number
 * functions build on each other, with FileNumber as the locale-free base.
 */
#include "ctrlpanel/panel_texts.h"

#include "platform/formats.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace panel_texts {

QString AiUnit(int mode)
{
    return mode > 1 ? QStringLiteral(" мА") : QStringLiteral(" В");
}

QString AiReadingText(double value, int mode, const QLocale& locale)
{
    return platform::FormatFloat(value, locale) + AiUnit(mode);
}

QString FileNumber(double value)
{
    QString s = platform::GeneralNumber(value);
    // Spreadsheets and the older files write "1E-5", not "1e-05".
    static const QRegularExpression exponent(QStringLiteral("e([+-]?)0*(\\d+)$"));
    // The sign is kept only when negative and leading zeros are dropped, so "1e-05" becomes "1E-5"
    // and "1e+20" becomes "1E20".
    const QRegularExpressionMatch m = exponent.match(s);
    if (m.hasMatch()) {
        const QString sign = m.captured(1) == QLatin1String("-") ? QStringLiteral("-") : QString();
        s = s.left(m.capturedStart()) + u'E' + sign + m.captured(2);
    }
    return s;
}

QString GeneralNumberText(double value, const QLocale& locale)
{
    QString s = FileNumber(value);
    s.replace(u'.', locale.decimalPoint());
    return s;
}

QString WithExtension(const QString& path, const QString& ext)
{
    // Only the last path component is searched, so a dot in a directory name is not taken for an
    // extension.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0 && name.mid(dot).compare(ext, Qt::CaseInsensitive) == 0)
        return path;
    return path + ext;
}

QString ProposedFileName(const QString& prefix, const QString& factoryNumberText, const QString& ext,
                         const QDateTime& now)
{
    bool ok = false;
    // Text that is not an unsigned 32-bit number leaves ok false, and the name then carries 0.
    const quint32 number = factoryNumberText.trimmed().toUInt(&ok);
    return QStringLiteral("%1_%2_%3.%4")
        .arg(prefix)
        .arg(ok ? number : 0)
        .arg(now.toString(QStringLiteral("yyyy-MM-dd_HH-mm")), ext);
}

} // namespace panel_texts
