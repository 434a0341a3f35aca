#include "platform/serial_ports.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The processes that hold `device` open, as "PID (name)", from /proc.
QStringList Holders(const QString& device)
{
    QStringList out;
    const QString target = QFileInfo(device).canonicalFilePath();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (ParseNumber(pid) < 0 || pid.toInt() == static_cast<int>(::getpid()))
            continue;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            if (QFileInfo(fds.filePath(fd)).symLinkTarget() != target)
                continue;
            QFile comm(proc.filePath(pid + QStringLiteral("/comm")));
            const QString name =
                comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
            out << QStringLiteral("%1 (%2)").arg(pid, name);
            break;
        }
    }
    return out;
}

QString NoPermission(const QString& device)
{
    struct stat st {};
    QString groupName;
    if (::stat(QFile::encodeName(device).constData(), &st) == 0)
        if (const struct group* g = ::getgrgid(st.st_gid))
            groupName = QString::fromLocal8Bit(g->gr_name);
    if (groupName.isEmpty())
        return QStringLiteral("нет прав на чтение и запись");
    return QStringLiteral("нет прав на чтение и запись: пользователь не в группе %1 (sudo usermod -aG %1 $USER, "
                          "затем войти заново)")
        .arg(groupName);
}

} // namespace

QString SerialPorts::OpenFailure(int n, const QString& mapFolder, const QString& devFolder)
{
    const QString name = QStringLiteral("COM%1").arg(n);
    QString device;
    if (QDir(mapFolder).exists()) {
        const QString entry = QDir(mapFolder).filePath(name);
        const QFileInfo info(entry);
        if (!info.isSymLink() && !info.exists())
            return QStringLiteral("%1: нет записи %1 в папке последовательных портов %2").arg(name, mapFolder);
        if (info.isSymLink() && !QFileInfo::exists(info.symLinkTarget()))
            return QStringLiteral("%1 (%2): ссылка ведёт на отсутствующее устройство %3 (адаптер отключён?)")
                .arg(name, entry, info.symLinkTarget());
        device = info.isSymLink() ? info.symLinkTarget() : entry;
    } else {
        for (const SerialPortEntry& e : Enumerate(mapFolder, devFolder))
            if (e.number == n)
                device = e.device;
        if (device.isEmpty())
            return QStringLiteral("%1: нет такого порта (папки последовательных портов %2 нет, а автоматическая "
                                  "нумерация /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* его не даёт)")
                .arg(name, mapFolder);
    }
    const QString where = QStringLiteral("%1 (%2): ").arg(name, device);
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return where + NoPermission(device);
        return where + QString::fromLocal8Bit(std::strerror(error));
    }
    QString reason;
    if (!::isatty(fd)) {
        reason = QStringLiteral("это не последовательный порт (не терминал)");
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const QStringList holders = Holders(device);
        reason = holders.isEmpty() ? QStringLiteral("порт занят другим процессом")
                                   : QStringLiteral("порт занят процессом %1").arg(holders.join(QStringLiteral(", ")));
    }
    ::close(fd);
    return reason.isEmpty() ? QString() : where + reason;
}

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
