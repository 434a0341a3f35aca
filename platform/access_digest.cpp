#include "platform/access_digest.h"

#include <QCryptographicHash>
#include <QFile>

namespace platform {

std::optional<QString> AccessDigest::ReadExpected(const QString& path, FileState* state)
{
    auto fail = [state](FileState why) {
        if (state)
            *state = why;
        return std::nullopt;
    };
    QFile f(path);
    if (!f.exists())
        return fail(FileState::Missing);
    if (!f.open(QIODevice::ReadOnly))
        return fail(FileState::Unreadable);
    // Anything longer than a digest and a line break is not a digest file; the
    // line break may be a Windows one.
    QByteArray bytes = f.read(35);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    if (bytes.size() != 32 || !f.atEnd())
        return fail(FileState::Malformed);
    for (char c : bytes)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return fail(FileState::Malformed);
    if (state)
        *state = FileState::Valid;
    return QString::fromLatin1(bytes);
}

QString AccessDigest::RestrictedReason(const QString& path, const QString& office)
{
    FileState state = FileState::Valid;
    const auto expected = ReadExpected(path, &state);
    switch (state) {
    case FileState::Missing: return QStringLiteral("ограниченный режим: нет файла %1").arg(path);
    case FileState::Unreadable: return QStringLiteral("ограниченный режим: файл %1 не читается").arg(path);
    case FileState::Malformed:
        return QStringLiteral("ограниченный режим: файл %1 повреждён (нужны 32 строчные шестнадцатеричные цифры "
                              "и, по желанию, перевод строки)")
            .arg(path);
    case FileState::Valid: break;
    }
    if (IsFactoryMode(office, expected))
        return {};
    // Which of the two is wrong cannot be told, and neither value is shown.
    return QStringLiteral("ограниченный режим: значение VELTRA/Office в settings.ini не соответствует файлу %1")
        .arg(path);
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
