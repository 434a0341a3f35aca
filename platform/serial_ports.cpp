#include "platform/serial_ports.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <sys/stat.h>

namespace platform {

namespace {

// Digits only, no leading zero (port n is opened through the entry COMn, so
// COM01 would name a port nobody can open), and small enough for an int.
int ParseNumber(const QString& digits)
{
    if (digits.isEmpty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == u'0'))
        return -1;
    for (QChar c : digits)
        if (c < u'0' || c > u'9')
            return -1;
    return digits.toInt();
}

bool IsCharacterDevice(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

void SortByNumber(QList<SerialPortEntry>& list)
{
    std::stable_sort(list.begin(), list.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
        return a.number != b.number ? a.number < b.number : a.name < b.name;
    });
}

} // namespace

QString SerialPorts::MapFolder()
{
    const QString dir = qEnvironmentVariable("SERIALCOMM_DIR");
    return dir.isEmpty() ? QStringLiteral("/dev/serialcomm") : dir;
}

int SerialPorts::NumberOf(const QString& name)
{
    if (!name.startsWith(QLatin1String("COM")))
        return -1;
    return ParseNumber(name.mid(3));
}

QList<SerialPortEntry> SerialPorts::Enumerate(const QString& mapFolder, const QString& devFolder)
{
    QList<SerialPortEntry> out;
    const QFileInfo map(mapFolder);
    if (map.isDir()) {
        const QDir dir(mapFolder);
        for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const int n = NumberOf(entry);
            if (n < 0)
                continue;
            const QString path = dir.filePath(entry);
            if (!QFileInfo(path).isSymLink() || !IsCharacterDevice(path))
                continue;
            out.push_back({n, entry, path});
        }
        SortByNumber(out);
        return out;
    }

    struct Family {
        const char* prefix;
        int first;
    };
    static constexpr Family families[] = {{"ttyS", 1}, {"ttyUSB", 33}, {"ttyACM", 65}};
    const QDir dev(devFolder);
    for (const QString& entry : dev.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        for (const Family& f : families) {
            const QLatin1String prefix(f.prefix);
            if (!entry.startsWith(prefix))
                continue;
            const int k = ParseNumber(entry.mid(prefix.size()));
            if (k >= 0)
                out.push_back({f.first + k, QStringLiteral("COM%1").arg(f.first + k), dev.filePath(entry)});
        }
    }
    SortByNumber(out);
    return out;
}

QStringList SerialPorts::Names(const QList<SerialPortEntry>& entries)
{
    QStringList names;
    for (const auto& e : entries)
        names << e.name;
    return names;
}

} // namespace platform
