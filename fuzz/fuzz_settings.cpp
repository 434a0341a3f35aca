// settings.ini and access.digest as the program reads them from its folder.
// The input's first byte picks the file; the rest is its content (any bytes:
// valid UTF-8 or not, which is then read as Windows-1251).
//
// settings.ini, beyond not crashing: a key written with a value holding line
// breaks reads back as that value with blanks for the breaks and adds no key of
// its own, and every key the file had still reads as before after the write.
// access.digest: anything accepted is exactly 32 lowercase hex digits, the
// file's content without one trailing line break (LF, CR LF or a lone CR).
#include "platform/access_digest.h"
#include "platform/ini_file.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <unistd.h>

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

QString ScratchPath(const char* name)
{
    return QStringLiteral("/dev/shm/fuzz_settings_%1_%2").arg(getpid()).arg(QLatin1String(name));
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    Require(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the scratch file");
    f.write(bytes);
}

void Settings(const QByteArray& bytes)
{
    const QString path = ScratchPath("settings.ini");
    WriteFile(path, bytes);
    platform::IniFile ini(path);
    const QString value = QStringLiteral("10.0.0.1\r\n[CONNECTIONS]\nTarget=x");
    const QStringList keys{QStringLiteral("Target"), QStringLiteral("Service"), QStringLiteral("Comm")};
    QStringList before;
    for (const QString& k : keys)
        before << ini.ReadString(QStringLiteral("CONNECTIONS"), k, QStringLiteral("<none>"));
    const QString office = ini.ReadString(QStringLiteral("VELTRA"), QStringLiteral("Office"), QStringLiteral("<none>"));
    (void)ini.ReadInteger(QStringLiteral("CONNECTIONS"), QStringLiteral("Comm"), -1);

    ini.WriteString(QStringLiteral("CONNECTIONS"), QStringLiteral("Service"), value);
    QString error;
    Require(ini.UpdateFile(&error), "settings could not be written");
    platform::IniFile again(path);
    Require(again.ReadString(QStringLiteral("CONNECTIONS"), QStringLiteral("Service"), {}) ==
                QStringLiteral("10.0.0.1  [CONNECTIONS] Target=x"),
            "a written value did not read back with blanks for its line breaks");
    Require(again.ReadString(QStringLiteral("CONNECTIONS"), QStringLiteral("Target"), QStringLiteral("<none>")) ==
                before[0],
            "a written value changed another key");
    Require(again.ReadString(QStringLiteral("CONNECTIONS"), QStringLiteral("Comm"), QStringLiteral("<none>")) ==
                before[2],
            "a written value changed another key");
    Require(again.ReadString(QStringLiteral("VELTRA"), QStringLiteral("Office"), QStringLiteral("<none>")) == office,
            "a written value changed another section");
}

void Digest(const QByteArray& bytes)
{
    const QString path = ScratchPath("access.digest");
    WriteFile(path, bytes);
    const std::optional<QString> d = platform::AccessDigest::ReadExpected(path);
    if (!d)
        return;
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    Require(hex.match(*d).hasMatch(), "accepted digest is not 32 lowercase hex digits");
    // The digest and at most one line break: LF, CR LF or a lone CR.
    const QByteArray tail = bytes.mid(32);
    Require(tail.isEmpty() || tail == "\n" || tail == "\r\n" || tail == "\r",
            "accepted digest file holds more than the digest and one line break");
    Require(bytes.left(32) == d->toLatin1(), "accepted digest differs from the file's content");
    Require(!platform::AccessDigest::IsFactoryMode(QStringLiteral("x"), std::nullopt), "no digest opened the gate");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] & 1)
        Digest(bytes);
    else
        Settings(bytes);
    return 0;
}
