/*
 * Lists the serial ports of the port map as Qt values and finds out, by really opening a device,
 * why a numbered port fails. A check goes from the number to a device, through the map folder when
 * that exists and otherwise through the enumerated list. It then tries open, terminal test and
 * lock in that order and reports the first failure. Nothing is kept between calls, so an answer
 * holds only for the moment it was made.
 */
#include "platform/serial_ports.h"

#include "largen7clx/port_map.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    // Nine digits reach at most 999999999, which fits a 32-bit int, so toInt cannot overflow. "0"
    // passes, "01" and the empty string give -1.
    if (digits.isEmpty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == u'0'))
        return -1;
    // Compared with the ASCII range because a Unicode digit test would also accept the digits of
    // other scripts.
    for (QChar c : digits)
        if (c < u'0' || c > u'9')
            return -1;
    return digits.toInt();
}

// The processes that hold `device` open, as "PID (name)", from /proc.
QStringList Holders(const QString& device)
{
    QStringList out;
    // The descriptor links in /proc show resolved paths, so a device given through a symbolic link
    // would match nothing unless resolved first.
    const QString target = QFileInfo(device).canonicalFilePath();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Entries such as "self" or "meminfo" are not numbers and drop out here, as does this
        // process, which has the device open itself during the check.
        if (ParseNumber(pid) < 0 || pid.toInt() == static_cast<int>(::getpid()))
            continue;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        // The System filter is what lets links to device files into the listing. A folder this
        // user may not read lists nothing, so its process goes unnamed.
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            if (QFileInfo(fds.filePath(fd)).symLinkTarget() != target)
                continue;
            QFile comm(proc.filePath(pid + QStringLiteral("/comm")));
            const QString name =
                comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
            out << QStringLiteral("%1 (%2)").arg(pid, name);
            // One matching descriptor is enough; a process with several appears once.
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
    // The name stays empty when stat fails or the group id has no entry; the text then leaves out
    // the usermod advice.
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
    // An existing map folder decides alone: an entry missing there is reported without trying the
    // automatic numbering.
    if (QDir(mapFolder).exists()) {
        const QString entry = QDir(mapFolder).filePath(name);
        const QFileInfo info(entry);
        // exists() follows links and is false for a dangling one, so the link test lets that case
        // through to its own message below.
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
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming the controlling terminal.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the calls that build the text may overwrite errno.
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return where + NoPermission(device);
        return where + QString::fromLocal8Bit(std::strerror(error));
    }
    QString reason;
    if (!::isatty(fd)) {
        reason = QStringLiteral("это не последовательный порт (не терминал)");
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Searched only after the lock was refused, since it walks the descriptors of the running
        // processes. The list can be empty, hence the text without a name.
        const QStringList holders = Holders(device);
        reason = holders.isEmpty() ? QStringLiteral("порт занят другим процессом")
                                   : QStringLiteral("порт занят процессом %1").arg(holders.join(QStringLiteral(", ")));
    }
    ::close(fd);
    return reason.isEmpty() ? QString() : where + reason;
}

QString SerialPorts::MapFolder()
{
    return QFile::decodeName(largen7clx::portmap::MapFolder().c_str());
}

int SerialPorts::NumberOf(const QString& name)
{
    return largen7clx::portmap::NumberOf(name.toStdString());
}

QList<SerialPortEntry> SerialPorts::Enumerate(const QString& mapFolder, const QString& devFolder)
{
    // A map that cannot be read lists nothing, as an empty one does.
    std::vector<largen7clx::portmap::Port> ports;
    largen7clx::portmap::List(QFile::encodeName(mapFolder).toStdString(), QFile::encodeName(devFolder).toStdString(),
                              ports);
    QList<SerialPortEntry> out;
    for (const auto& port : ports)
        out.push_back({port.number, QStringLiteral("COM%1").arg(port.number), QFile::decodeName(port.device.c_str())});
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
