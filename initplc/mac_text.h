#pragma once
// MAC addresses pasted from the clipboard: "00:1A:AB:FF:12:34" and the like.

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

namespace mac_text {

// Splits a delimited text: the delimiter and blanks (any character up to ' ')
// separate parts, double quotes group a part ("" inside is one quote), blanks around parts are skipped, a
// delimiter at the very end adds an empty part, and the text ends at a NUL.
// `part` is called for each part in order; returning false stops the split.
void ForEachPart(const QString& text, QChar delimiter, const std::function<bool(const QString& part)>& part);
QStringList Split(const QString& text, QChar delimiter);

// A part as a hexadecimal number: one or more hex digits and nothing else,
// at most 0x7FFFFFFF (the integer range of the field conversion).
std::optional<int> HexValue(const QString& part);

// At least six ':'-separated parts and every one of them hexadecimal.
bool IsMacText(const QString& text);

// The first six parts of an accepted text, not limited to 255; nothing for a
// text that IsMacText refuses.
std::optional<std::array<int, 6>> ParseMacText(const QString& text);

} // namespace mac_text
