/*
 * Splits pasted text into parts and reads them as hexadecimal MAC values. ForEachPart does the
 * scanning and hands each part to a callback; ParseMacText converts them with HexValue and stops
 * at the first that fails. IsMacText runs the same parse, so the menu check and the paste agree.
 */
#include "initplc/mac_text.h"

#include <limits>

namespace mac_text {

namespace {
bool IsBlank(QChar c)
{
    // NUL is left out because it ends the text.
    return c.unicode() >= 1 && c.unicode() <= ' ';
}
} // namespace

void ForEachPart(const QString& text, QChar delimiter, const std::function<bool(const QString& part)>& part)
{
    const QChar quote = u'"';
    // The platform's strings end at the first NUL, and so does a pasted text.
    qsizetype end = text.indexOf(QChar(u'\0'));
    if (end < 0)
        end = text.size();
    qsizetype p = 0;
    // Lets the code look one character ahead even when a quote is the last one.
    const auto at = [&](qsizetype i) { return i < end ? text[i] : QChar(u'\0'); };

    while (p < end && IsBlank(text[p]))
        ++p;
    while (p < end) {
        QString s;
        if (text[p] == quote) {
            ++p;
            while (p < end) {
                if (text[p] == quote) {
                    if (at(p + 1) == quote) {
                        s += quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                s += text[p++];
            }
        } else {
            // A delimiter right here gives an empty part: "00::1A" yields "00", "" and "1A", and
            // HexValue then refuses the middle one.
            const qsizetype start = p;
            while (p < end && !IsBlank(text[p]) && text[p] != delimiter)
                ++p;
            s = text.mid(start, p - start);
        }
        if (!part(s))
            return;
        while (p < end && IsBlank(text[p]))
            ++p;
        if (p < end && text[p] == delimiter) {
            // "00:" yields "00" and an empty part, which the loop would not reach by itself.
            if (p + 1 >= end) {
                part(QString());
                return;
            }
            do
                ++p;
            while (p < end && IsBlank(text[p]));
        }
    }
}

QStringList Split(const QString& text, QChar delimiter)
{
    QStringList parts;
    ForEachPart(text, delimiter, [&](const QString& s) {
        parts << s;
        return true;
    });
    return parts;
}

std::optional<int> HexValue(const QString& part)
{
    if (part.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : part) {
        int digit;
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
        // Checked after each digit, so the 64-bit value cannot overflow however long the part is.
        // "80000000" is already refused.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<std::array<int, 6>> ParseMacText(const QString& text)
{
    std::array<int, 6> mac{};
    qsizetype count = 0;
    bool allHex = true;
    // Every part must convert, not only the six that are used.
    ForEachPart(text, u':', [&](const QString& s) {
        const auto v = HexValue(s);
        if (!v) {
            allHex = false;
            return false;
        }
        // A seventh part is still converted and counted, but not stored.
        if (count < 6)
            mac[count] = *v;
        ++count;
        return true;
    });
    if (!allHex || count < 6)
        return std::nullopt;
    return mac;
}

bool IsMacText(const QString& text)
{
    return ParseMacText(text).has_value();
}

} // namespace mac_text
