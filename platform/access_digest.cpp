/*
 * Decides between factory and restricted mode by comparing the MD5 of the office text with a
 * digest read from a small file. Locate picks the deciding file, the system-wide one before the
 * program folder's, and records either the expected digest or a problem text. ReadExpected does
 * the strict parsing for both Locate and RestrictedReason, and IsFactoryMode makes the final
 * comparison. Whatever goes wrong leaves the expected digest empty, which can never match, so
 * failures end in restricted mode.
 */
#include "platform/access_digest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<QString> AccessDigest::ReadExpected(const QString& path, FileState* state)
{
    // Records the reason if the caller asked for one; state may be null, as in the calls from
    // Locate.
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
    // The order matters: a Windows ending is CR then LF, so LF must go first. 32 digits with CR LF
    // are 34 bytes and shrink to 32; a full read of 35 bytes still leaves at least 33 and is
    // refused.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    if (bytes.size() != 32 || !f.atEnd())
        return fail(FileState::Malformed);
    // Uppercase digits are refused because OfficeDigest yields lowercase and the comparison is
    // exact.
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

QString AccessDigest::SystemPath()
{
#ifdef TRIMBENCH_SYSCONFDIR
    return QStringLiteral(TRIMBENCH_SYSCONFDIR "/trimbench/access.digest");
#else
    return QStringLiteral("/etc/trimbench/access.digest");
#endif
}

namespace {

// Why a file that exists gives no digest: the system's reason when it cannot
// be read (in English, whatever the locale), else that it holds none.
QString NoDigest(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since building the message may itself change errno.
        const int err = errno;
        // Both values go into one arg call, so a "%2" inside the path is not taken for a
        // placeholder.
        return QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromLatin1(::strerrordesc_np(err)));
    }
    ::close(fd);
    return QStringLiteral("%1 does not hold a digest").arg(path);
}

// Empty when root owns the path and neither group nor others may write it.
QString Untrusted(const QString& path)
{
    struct stat st {};
    // lstat examines the entry itself and does not follow a symbolic link.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1 cannot be read").arg(path);
    if (st.st_uid != 0)
        return QStringLiteral("%1 is not owned by root").arg(path);
    // Mode 0644 passes, while 0664 fails on the group write bit.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 is writable by group or others").arg(path);
    return QString();
}

} // namespace

AccessDigest::Source AccessDigest::Locate(const QString& programFolder, const QString& systemPath)
{
    Source s;
    const QString local = QDir(programFolder).filePath(QLatin1String(kFileName));
    const QFileInfo system(systemPath);
    // exists() follows links and is false for a dangling one; the isSymLink test keeps such an
    // entry deciding, instead of falling back to the program folder.
    if (system.exists() || system.isSymLink()) {
        s.path = systemPath;
        s.system = true;
        s.ignoredLocal = QFileInfo::exists(local);
        if (system.isSymLink() || !system.isFile())
            s.problem = QStringLiteral("%1 is not a plain file").arg(systemPath);
        else
            s.problem = Untrusted(systemPath);
        // Whoever can write to the folder could replace the file, whatever the file's own
        // permissions.
        if (s.problem.isEmpty())
            s.problem = Untrusted(system.absolutePath());
        if (s.problem.isEmpty()) {
            s.expected = ReadExpected(systemPath);
            if (!s.expected)
                s.problem = NoDigest(systemPath);
        }
        return s;
    }
    s.path = local;
    s.expected = ReadExpected(local);
    if (!s.expected)
        s.problem = QFileInfo::exists(local) ? NoDigest(local) : QStringLiteral("no %1").arg(local);
    return s;
}

} // namespace platform
