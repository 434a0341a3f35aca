#include "platform/access_digest.h"

#include <QCryptographicHash>
#include <QFile>

namespace platform {

std::optional<QString> AccessDigest::ReadExpected(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Anything longer than a digest and a line break is not a digest file.
    QByteArray bytes = f.read(34);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.size() != 32 || !f.atEnd())
        return std::nullopt;
    for (char c : bytes)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    return QString::fromLatin1(bytes);
}

QString AccessDigest::OfficeDigest(const QString& office)
{
    return QString::fromLatin1(QCryptographicHash::hash(office.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool AccessDigest::IsFactoryMode(const QString& office, const std::optional<QString>& expected)
{
    return expected.has_value() && OfficeDigest(office) == *expected;
}

} // namespace platform
