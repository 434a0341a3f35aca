// The MAC text pasted into the initialisation dialog and the identity fields
// typed there. Input: a selector byte, then UTF-8 text; for the identity, the
// text is split at NUL bytes into the factory-number field and six MAC fields.
//
// Beyond not crashing: IsMacText and ParseMacText agree; an accepted text's six
// parts are hexadecimal values within the field conversion's range; Split gives
// the parts ForEachPart visits; the identity either converts completely or
// throws the conversion error, never anything else.
#include "initplc/identity_fields.h"
#include "initplc/mac_text.h"
#include "platform/convert.h"

#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void Mac(const QString& text)
{
    const bool accepted = mac_text::IsMacText(text);
    const auto parsed = mac_text::ParseMacText(text);
    Require(accepted == parsed.has_value(), "IsMacText and ParseMacText disagree");
    if (parsed) {
        const QStringList parts = mac_text::Split(text, QLatin1Char(':'));
        Require(parts.size() >= 6, "accepted text with fewer than six parts");
        for (int i = 0; i < 6; ++i) {
            Require((*parsed)[size_t(i)] >= 0, "negative MAC part");
            Require(mac_text::HexValue(parts[i]) == (*parsed)[size_t(i)], "part and parsed value differ");
        }
    }
    QStringList visited;
    mac_text::ForEachPart(text, QLatin1Char(':'), [&](const QString& part) {
        visited << part;
        return true;
    });
    Require(visited == mac_text::Split(text, QLatin1Char(':')), "Split and ForEachPart differ");
}

void Identity(const QString& text)
{
    QStringList fields = text.split(QChar(0));
    while (fields.size() < 7)
        fields << QString();
    std::array<QString, 6> mac;
    for (int i = 0; i < 6; ++i)
        mac[size_t(i)] = fields[i + 1];
    try {
        (void)IdentityFromFields(fields[0], mac, fields.size() % 2 == 0);
    } catch (const platform::EConvertError&) {
        // The operator sees the conversion error; nothing is sent.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] & 1)
        Identity(text);
    else
        Mac(text);
    return 0;
}
