#include "app/setup_check.h"

#include "app/adapter_check.h"
#include "app/ip_address.h"
#include "platform/access_digest.h"
#include "platform/ini_file.h"
#include "platform/serial_ports.h"
#include "records/station_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Level = CheckLine::Level;

QString SettingsPath(const SetupInputs& in)
{
    return QDir(in.folder.path).filePath(QStringLiteral("settings.ini"));
}

QString UserName()
{
    if (const passwd* pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
}

QString GroupName(gid_t gid)
{
    if (const group* g = ::getgrgid(gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(gid);
}

QString OwnerName(uid_t uid)
{
    if (const passwd* pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

bool InSessionGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    return std::find(groups, groups + std::max(n, 0), gid) != groups + std::max(n, 0);
}

// Member by the group database, whether or not this session has picked it up yet.
bool InGroupDatabase(gid_t gid)
{
    const passwd* pw = ::getpwuid(::geteuid());
    if (!pw)
        return false;
    gid_t groups[256];
    int n = 256;
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups, &n) < 0)
        return false;
    return std::find(groups, groups + n, gid) != groups + n;
}

QString ModeText(mode_t m)
{
    QString s = QStringLiteral("c---------");
    const char* bits = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (m & (0400 >> i))
            s[i + 1] = QLatin1Char(bits[i]);
    return s;
}

struct Process {
    int pid;
    QString name;
};

QList<Process> Processes()
{
    QList<Process> out;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& e : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int pid = e.toInt(&ok);
        if (!ok || pid == ::getpid())
            continue;
        QFile comm(proc.filePath(e + QStringLiteral("/comm")));
        QString name;
        if (comm.open(QIODevice::ReadOnly))
            name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        out.push_back({pid, name});
    }
    return out;
}

// Other processes that hold the device open, as far as /proc lets us see them
// (all of them for root, our own ones otherwise).
QList<Process> Holders(const QString& device, const QList<Process>& processes)
{
    QList<Process> out;
    for (const Process& p : processes) {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(p.pid));
        for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            if (fd.symLinkTarget() == device) {
                out.push_back(p);
                break;
            }
        }
    }
    return out;
}

QString Describe(const QList<Process>& holders)
{
    QStringList parts;
    for (const Process& p : holders)
        parts << QStringLiteral("%1 (pid %2)").arg(p.name).arg(p.pid);
    return parts.join(QStringLiteral(", "));
}

bool IsModemManager(const QString& name)
{
    return name.compare(QLatin1String("ModemManager"), Qt::CaseInsensitive) == 0;
}

// Empty when the current user can open the device for a run; otherwise why not.
// *note is set when the port opens and the text is only worth knowing: another
// process has it open too (a terminal program, or the simulator keeping its
// pseudo-terminal alive), which a run survives unless that process talks on it.
QString PortProblem(const QString& entryPath, const QList<Process>& processes, bool* note)
{
    *note = false;
    const QFileInfo link(entryPath);
    const QString target = link.isSymLink() ? link.symLinkTarget() : entryPath;
    if (!QFileInfo::exists(entryPath))
        return QStringLiteral("dangling link to %1: the device is gone (adapter unplugged?)").arg(target);
    struct stat st {};
    if (::stat(QFile::encodeName(entryPath).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return QStringLiteral("%1 is not a serial device").arg(target);
    const int fd = ::open(QFile::encodeName(entryPath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int err = errno;
    if (fd < 0) {
        if (err == EACCES || err == EPERM) {
            const QString group = GroupName(st.st_gid);
            QString why = QStringLiteral("permission denied: %1 is %2 %3:%4")
                              .arg(target, ModeText(st.st_mode), OwnerName(st.st_uid), group);
            if (!(st.st_mode & S_IRWXG))
                why += QStringLiteral("; its group may not open it (install the udev rules of the package)");
            else if (InSessionGroup(st.st_gid))
                why += QStringLiteral("; user %1 is in group %2").arg(UserName(), group);
            else if (InGroupDatabase(st.st_gid))
                why += QStringLiteral("; user %1 was added to group %2 but this session predates it: log out "
                                      "and in again")
                           .arg(UserName(), group);
            else
                why += QStringLiteral("; user %1 is not in group %2: sudo usermod -aG %2 %1, then log in again")
                           .arg(UserName(), group);
            return why;
        }
        if (err == EBUSY) {
            const QList<Process> holders = Holders(target, processes);
            QString why = QStringLiteral("busy (opened exclusively)");
            if (!holders.isEmpty())
                why += QStringLiteral(", held by ") + Describe(holders);
            return why;
        }
        return QStringLiteral("cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(err)));
    }
    ::close(fd);
    const QList<Process> holders = Holders(target, processes);
    if (!holders.isEmpty()) {
        QString why = QStringLiteral("opens, also open in ") + Describe(holders);
        *note = true;
        for (const Process& p : holders)
            if (IsModemManager(p.name)) {
                why += QStringLiteral(" (ModemManager probes serial adapters and garbles the exchange: stop it or "
                                      "mark the adapter with ID_MM_DEVICE_IGNORE)");
                *note = false;
                break;
            }
        return why;
    }
    return QString();
}

enum class Reach { Answers, Refused, TimedOut, BadAddress, Failed };

Reach Connect(const QString& address, int port, int timeoutMs, QString* detail)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (!IpAddressTextValid(address))
        return Reach::BadAddress;
    // Decimal parts, leading zeros allowed as the address edits allow them.
    uint32_t host = 0;
    for (const QString& part : address.split(QLatin1Char('.')))
        host = (host << 8) | part.toUInt();
    sa.sin_addr.s_addr = htonl(host);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *detail = QString::fromLocal8Bit(std::strerror(errno));
        return Reach::Failed;
    }
    Reach r = Reach::Answers;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            r = errno == ECONNREFUSED ? Reach::Refused : Reach::Failed;
            *detail = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, timeoutMs);
            if (n == 0) {
                r = Reach::TimedOut;
            } else {
                int soerr = 0;
                socklen_t len = sizeof soerr;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
                if (n < 0)
                    soerr = errno;
                if (soerr != 0) {
                    r = soerr == ECONNREFUSED ? Reach::Refused : soerr == ETIMEDOUT ? Reach::TimedOut : Reach::Failed;
                    *detail = QString::fromLocal8Bit(std::strerror(soerr));
                }
            }
        }
    }
    ::close(fd);
    return r;
}

CheckLine PlcLine(const QString& item, const QString& address, int port, int timeoutMs)
{
    QString detail;
    const QString where = QStringLiteral("%1:%2").arg(address).arg(port);
    switch (Connect(address, port, timeoutMs, &detail)) {
    case Reach::Answers: return {Level::Ok, item, QStringLiteral("%1 answers").arg(where)};
    case Reach::Refused:
        return {Level::Fail, item,
                QStringLiteral("%1 refused the connection: the address is up but nothing listens there (PLC "
                               "program not running, or the wrong address?)")
                    .arg(where)};
    case Reach::TimedOut:
        return {Level::Fail, item,
                QStringLiteral("%1 did not answer within %2 s (PLC off, cable, wrong address or a firewall?)")
                    .arg(where)
                    .arg(timeoutMs / 1000.0)};
    case Reach::BadAddress: return {Level::Fail, item, QStringLiteral("\"%1\" is not an IPv4 address").arg(address)};
    case Reach::Failed: break;
    }
    return {Level::Fail, item, QStringLiteral("%1 cannot be reached: %2").arg(where, detail)};
}

// The nearest folder that exists on the way up, for a folder still to be made.
QString ExistingAncestor(QString path)
{
    while (!QFileInfo(path).exists()) {
        const QString up = QFileInfo(path).absolutePath();
        if (up == path)
            break;
        path = up;
    }
    return path;
}

CheckLine FolderLine(const SetupInputs& in)
{
    const QString path = in.folder.path;
    const QString why = platform::ProgramFolder::Describe(in.folder.why);
    const QFileInfo fi(path);
    if (!fi.exists()) {
        if (in.folder.why == platform::ProgramFolder::Choice::Why::DataHome) {
            const QString up = ExistingAncestor(path);
            if (QFileInfo(up).isDir() && QFileInfo(up).isWritable())
                return {Level::Ok, QStringLiteral("program folder"),
                        QStringLiteral("%1, %2: not there yet, made on the first start").arg(path, why)};
            return {Level::Fail, QStringLiteral("program folder"),
                    QStringLiteral("%1, %2: cannot be made, %3 is not writable").arg(path, why, up)};
        }
        return {Level::Fail, QStringLiteral("program folder"), QStringLiteral("%1 does not exist").arg(path)};
    }
    QTemporaryFile probe(QDir(path).filePath(QStringLiteral(".trimbench-check-XXXXXX")));
    if (!fi.isDir() || !probe.open())
        return {Level::Fail, QStringLiteral("program folder"),
                QStringLiteral("%1 (%2) is not writable: settings, logs and workbooks cannot be saved").arg(path, why)};
    return {Level::Ok, QStringLiteral("program folder"), QStringLiteral("%1 (%2) is writable").arg(path, why)};
}

CheckLine SettingsLine(const SetupInputs& in)
{
    const QString path = SettingsPath(in);
    QFile f(path);
    if (!f.exists())
        return {
            Level::Warn, QStringLiteral("settings"),
            QStringLiteral("%1 is not there yet: defaults are used (both PLCs 127.0.0.1, the first port)").arg(path)};
    if (!f.open(QIODevice::ReadOnly))
        return {Level::Fail, QStringLiteral("settings"),
                QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString())};
    bool legacy = false;
    const QString text = platform::IniFile::DecodeBytes(f.readAll(), &legacy);
    QStringList odd;
    const QStringList lines = text.split(QLatin1Char('\n'));
    static const QRegularExpression section(QStringLiteral(R"(^\s*\[[^\]]*\]\s*$)"));
    for (int i = 0; i < lines.size(); ++i) {
        const QString l = lines[i].trimmed();
        if (l.isEmpty() || l.startsWith(QLatin1Char(';')) || l.startsWith(QLatin1Char('#')) ||
            section.match(l).hasMatch() || l.indexOf(QLatin1Char('=')) > 0)
            continue;
        odd << QString::number(i + 1);
    }
    if (!odd.isEmpty())
        return {Level::Warn, QStringLiteral("settings"),
                QStringLiteral("%1: line(s) %2 are neither [section] nor key=value and are ignored")
                    .arg(path, odd.join(QStringLiteral(", ")))};
    if (legacy)
        return {Level::Ok, QStringLiteral("settings"),
                QStringLiteral("%1 reads cleanly (as Windows-1251; saved as UTF-8 on close)").arg(path)};
    return {Level::Ok, QStringLiteral("settings"), QStringLiteral("%1 reads cleanly").arg(path)};
}

CheckLine ModeLine(const SetupInputs& in, const platform::IniFile& settings)
{
    const auto source = platform::AccessDigest::Locate(in.folder.path, in.systemDigest);
    const QString office = settings.ReadString(QStringLiteral("VELTRA"), QStringLiteral("Office"), QString());
    QString from = source.system ? QStringLiteral("system-wide file %1").arg(source.path)
                                 : QStringLiteral("program folder's file %1").arg(source.path);
    if (source.ignoredLocal)
        from += QStringLiteral("; %1 in the program folder is ignored because the system-wide file decides")
                    .arg(QLatin1String(platform::AccessDigest::kFileName));
    if (platform::AccessDigest::IsFactoryMode(office, source.expected))
        return {Level::Ok, QStringLiteral("mode"), QStringLiteral("factory mode (%1)").arg(from)};
    const QString why = !source.expected ? source.problem
                                         : QStringLiteral("VELTRA/Office of settings.ini does not match the "
                                                          "expected digest of %1")
                                               .arg(source.path);
    return {Level::Fail, QStringLiteral("mode"),
            QStringLiteral("restricted mode, runs are not offered: %1%2")
                .arg(why, source.ignoredLocal
                              ? QStringLiteral(" (") + from.section(QStringLiteral("; "), 1) + QStringLiteral(")")
                              : QString())};
}

QList<CheckLine> SerialLines(const SetupInputs& in, const platform::IniFile& settings)
{
    QList<CheckLine> out;
    const QList<Process> processes = Processes();
    for (const Process& p : processes)
        if (IsModemManager(p.name)) {
            out.push_back({Level::Warn, QStringLiteral("modem manager"),
                           QStringLiteral("ModemManager (pid %1) runs; it probes USB serial adapters and can hold "
                                          "the calibrator's port (the package's udev rules tell it to leave them "
                                          "alone)")
                               .arg(p.pid)});
            break;
        }

    const QFileInfo map(in.mapFolder);
    QList<platform::SerialPortEntry> listed = platform::SerialPorts::Enumerate(in.mapFolder, in.devFolder);
    struct Entry {
        int number;
        QString name, path;
    };
    QList<Entry> entries;
    if (map.isDir()) {
        const QDir dir(in.mapFolder);
        for (const QString& e : dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const int n = platform::SerialPorts::NumberOf(e);
            if (n >= 0)
                entries.push_back({n, e, dir.filePath(e)});
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.number < b.number; });
        QStringList names;
        for (const Entry& e : entries)
            names << e.name;
        out.push_back({entries.isEmpty() ? Level::Fail : Level::Ok, QStringLiteral("serial map"),
                       entries.isEmpty()
                           ? QStringLiteral("%1 has no COMn entries (no adapter plugged in?)").arg(in.mapFolder)
                           : QStringLiteral("%1: %2").arg(in.mapFolder, names.join(QStringLiteral(", ")))});
    } else {
        QStringList names;
        for (const auto& e : listed) {
            names << e.name;
            entries.push_back({e.number, e.name, e.device});
        }
        out.push_back({Level::Warn, QStringLiteral("serial map"),
                       QStringLiteral("no serial map %1 (install the package's udev rules); ports are numbered "
                                      "from %2/ttyS*, ttyUSB*, ttyACM*: %3")
                           .arg(in.mapFolder, in.devFolder,
                                names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")))});
    }

    struct Result {
        QString problem;
        bool note = false;
    };
    QHash<QString, Result> results;
    for (const Entry& e : entries) {
        const QFileInfo fi(e.path);
        const QString target = fi.isSymLink() ? fi.symLinkTarget() : e.path;
        Result r;
        r.problem = PortProblem(e.path, processes, &r.note);
        results.insert(e.name, r);
        out.push_back({r.problem.isEmpty() ? Level::Ok : Level::Warn, e.name,
                       r.problem.isEmpty() ? QStringLiteral("-> %1, opens").arg(target)
                                           : QStringLiteral("-> %1: %2").arg(target, r.problem)});
    }

    // The port the window would select, chosen as the window chooses it.
    if (listed.isEmpty()) {
        out.push_back({Level::Fail, QStringLiteral("calibrator port"),
                       QStringLiteral("no serial port to choose: the run buttons are hidden")});
        return out;
    }
    const int comm = settings.ReadInteger(QStringLiteral("CONNECTIONS"), QStringLiteral("Comm"), 0);
    const int index = comm < listed.size() ? comm : 0;
    if (index < 0) {
        out.push_back({Level::Fail, QStringLiteral("calibrator port"),
                       QStringLiteral("settings.ini selects no port (CONNECTIONS/Comm=%1)").arg(comm)});
        return out;
    }
    const auto& chosen = listed[index];
    Result r;
    if (results.contains(chosen.name))
        r = results.value(chosen.name);
    else
        r.problem = PortProblem(chosen.device, processes, &r.note);
    if (r.problem.isEmpty() || r.note)
        out.push_back({Level::Ok, QStringLiteral("calibrator port"),
                       QStringLiteral("%1 is selected and can be opened").arg(chosen.name)});
    else
        out.push_back({Level::Fail, QStringLiteral("calibrator port"),
                       QStringLiteral("%1 is selected and cannot be used: %2").arg(chosen.name, r.problem)});
    return out;
}

} // namespace

QString WhereReport(const SetupInputs& in)
{
    const QString folder = in.folder.path;
    auto state = [](const QString& path) {
        return QFileInfo::exists(path) ? QString() : QStringLiteral(" (not there yet)");
    };
    const auto digest = platform::AccessDigest::Locate(folder, in.systemDigest);
    const QString workbooks = QDir(folder).filePath(QStringLiteral("Поверки"));
    const QString history = records::StationHistory::DefaultPath(folder);
    QString out;
    out += QStringLiteral("program folder:    %1 (%2)%3\n")
               .arg(folder, platform::ProgramFolder::Describe(in.folder.why), state(folder));
    out += QStringLiteral("settings file:     %1%2\n").arg(SettingsPath(in), state(SettingsPath(in)));
    out += QStringLiteral("workbook folder:   %1%2\n").arg(workbooks, state(workbooks));
    out += QStringLiteral("history database:  %1%2\n").arg(history, state(history));
    out += QStringLiteral("serial map:        %1%2\n")
               .arg(in.mapFolder, QFileInfo(in.mapFolder).isDir()
                                      ? QString()
                                      : QStringLiteral(" (not there: ports numbered from /dev/tty*)"));
    out += QStringLiteral("factory-mode file: %1%2\n")
               .arg(digest.path, digest.system ? QStringLiteral(" (system-wide, decides alone)") : state(digest.path));
    return out;
}

QList<CheckLine> RunSetupCheck(const SetupInputs& in)
{
    QList<CheckLine> out;
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty() ? qEnvironmentVariable("DISPLAY")
                                                                              : qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!in.platform.isEmpty())
        out.push_back({Level::Ok, QStringLiteral("display"),
                       QStringLiteral("platform %1 is asked for%2")
                           .arg(in.platform, in.platform == QLatin1String("offscreen")
                                                 ? QStringLiteral(" (no window is shown: unattended runs)")
                                                 : QString())});
    else if (!display.isEmpty())
        out.push_back({Level::Ok, QStringLiteral("display"), QStringLiteral("%1").arg(display)});
    else
        out.push_back({Level::Fail, QStringLiteral("display"),
                       QStringLiteral("no display (DISPLAY and WAYLAND_DISPLAY are unset): the window cannot open; "
                                      "unattended runs work with -platform offscreen")});

    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QStringList families = QFontDatabase::families(QFontDatabase::Cyrillic);
        if (families.isEmpty())
            out.push_back({Level::Fail, QStringLiteral("fonts"),
                           QStringLiteral("no font with Cyrillic letters: the Russian texts cannot be shown "
                                          "(install fonts-dejavu-core or fonts-liberation)")});
        else
            out.push_back({Level::Ok, QStringLiteral("fonts"),
                           QStringLiteral("%1 with Cyrillic letters, among them %2")
                               .arg(families.size())
                               .arg(families.mid(0, 3).join(QStringLiteral(", ")))});
    }

    out.push_back(FolderLine(in));
    out.push_back(SettingsLine(in));
    const platform::IniFile settings(SettingsPath(in));
    out.push_back(ModeLine(in, settings));
    out += SerialLines(in, settings);
    out += adaptercheck::Lines(in, settings);

    const QString target =
        !in.target.isEmpty()
            ? in.target
            : settings.ReadString(QStringLiteral("CONNECTIONS"), QStringLiteral("Target"), QStringLiteral("127.0.0.1"));
    const QString service = !in.service.isEmpty()
                                ? in.service
                                : settings.ReadString(QStringLiteral("CONNECTIONS"), QStringLiteral("Service"),
                                                      QStringLiteral("127.0.0.1"));
    out.push_back(PlcLine(QStringLiteral("target PLC"), target, in.targetPort, in.connectTimeoutMs));
    out.push_back(PlcLine(QStringLiteral("service PLC"), service, in.servicePort, in.connectTimeoutMs));
    return out;
}

QString FormatCheck(const QList<CheckLine>& lines, int* exitCode)
{
    QString out;
    int failed = 0;
    for (const CheckLine& l : lines) {
        const char* tag = l.level == Level::Ok ? "[ ok ]" : l.level == Level::Warn ? "[note]" : "[FAIL]";
        if (l.level == Level::Fail)
            ++failed;
        out += QStringLiteral("%1 %2: %3\n").arg(QLatin1String(tag), l.item, l.text);
    }
    if (failed == 0)
        out += QStringLiteral("verdict: ready for a run\n");
    else
        out += QStringLiteral("verdict: NOT ready for a run (%1 item(s) marked FAIL)\n").arg(failed);
    if (exitCode)
        *exitCode = failed == 0 ? 0 : 1;
    return out;
}
