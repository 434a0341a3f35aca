/*
 * Finds out whether this computer, used by the current user, is ready for a run, and says in one
 * line per finding what is wrong and what mends it. RunSetupCheck is the entry: it calls the line
 * builders in turn, which return CheckLines of level Ok, Warn or Fail, and FormatCheck turns the
 * list into text and an exit code. The settings are parsed once and handed to the builders that
 * need them. Where they can, the builders try the real operation, such as opening the port or
 * connecting to the PLC. WhereReport stands apart and just lists the paths in use.
 */
#include "app/setup_check.h"

#include "app/adapter_check.h"
#include "app/ip_address.h"
#include "platform/access_digest.h"
#include "platform/ini_file.h"
#include "platform/serial_ports.h"
#include "records/factory_history.h"
#include "records/history_db.h"
#include "records/station_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <limits>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using Level = CheckLine::Level;

QString SettingsPath(const SetupInputs& in)
{
    return QDir(in.folder.path).filePath(QStringLiteral("settings.ini"));
}

// Goes by the effective user, the one whose rights decide the opens below, and not by $USER; under
// sudo this is root. A uid without a passwd entry is shown as its number, which chown also
// accepts.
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

// Whether this process itself carries the group, which is what the kernel looks at when a device
// is opened. The effective group is compared separately because getgroups need not list it.
bool InSessionGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    gid_t groups[256];
    // getgroups returns -1 when there are more than 256 supplementary groups. std::max(n, 0) then
    // makes the range empty, so the answer is false and no pointer runs before the array.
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
    // The list comes from the group database and not from the running process, so a group added
    // with usermod shows here before the next login. PortProblem compares this with InSessionGroup
    // to tell the two cases apart. The result is negative when 256 places are too few, and that
    // counts as not a member.
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups, &n) < 0)
        return false;
    return std::find(groups, groups + n, gid) != groups + n;
}

// The mode as ls prints it for a character device; the leading c is fixed because PortProblem has
// already made sure of the type.
QString ModeText(mode_t m)
{
    QString s = QStringLiteral("c---------");
    const char* bits = "rwxrwxrwx";
    // Bit 0400 is the owner's read right, and each shift goes one right further along rwxrwxrwx.
    // For 0660 the bits 0400, 0200, 0040 and 0020 are set, so places 1, 2, 4 and 5 are filled and
    // the text is crw-rw----.
    for (int i = 0; i < 9; ++i)
        if (m & (0400 >> i))
            s[i + 1] = QLatin1Char(bits[i]);
    return s;
}

// The system's reason for an error number, in English whatever the locale, as
// the rest of the line is.
QString Reason(int err)
{
    const char* d = ::strerrordesc_np(err);
    // strerrordesc_np gives null for a number it does not know; the line then shows the bare
    // number.
    return d ? QString::fromLatin1(d) : QStringLiteral("error %1").arg(err);
}

// A path as a shell word, for the commands the lines suggest.
QString Sh(const QString& s)
{
    // The characters listed mean nothing special to a shell inside a word, so such a path stays
    // readable without quotes. The pattern wants at least one character, so an empty string is
    // quoted too and still counts as an argument.
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9_@%+=:,./-]+$)"));
    if (plain.match(s).hasMatch())
        return s;
    QString q = s;
    // A single quote cannot stand inside single quotes, so each one closes the quoted part, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// "root:root, mode 0600" of a path, or empty when it cannot be looked at.
QString OwnerAndMode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    // Octal with four places and zero fill turns 0600 into "0600" and not "600".
    return QStringLiteral("%1:%2, mode %3")
        .arg(OwnerName(st.st_uid), GroupName(st.st_gid))
        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

// The command that gives a file (or folder) of the program folder back to this user.
QString GiveToUserFix(const QString& path, bool folder)
{
    struct stat st {};
    // The owner may change the mode without sudo, so a path already owned gets the plain chmod.
    // When stat fails the owner is unknown, and the longer command with sudo is suggested.
    const bool own = ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == ::geteuid();
    const QString mode = folder ? QStringLiteral("755") : QStringLiteral("644");
    if (own)
        return QStringLiteral("chmod %1 %2").arg(mode, Sh(path));
    // The colon after the user name with no group behind it makes chown set the user's login group
    // as well. The chmod runs only if the chown succeeded.
    return QStringLiteral("sudo chown %1: %2 && sudo chmod %3 %2").arg(UserName(), Sh(path), mode);
}

// Empty when this user can open the path for reading; else the system's reason.
QString ReadFailure(const QString& path)
{
    // Really opening the file takes in what the mode bits alone do not show, such as access lists
    // or a folder on the way that may not be entered. A folder opens for reading too, so
    // SettingsLine rules folders out before it asks.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return QString();
    }
    // errno still belongs to the failed open here; any system call put in between could replace
    // it.
    return Reason(errno);
}

// A running process as /proc shows it. The name is its comm text and stays empty when that cannot
// be read, for instance because the process has just ended.
struct Process {
    int pid;
    QString name;
};

// A snapshot: SerialLines takes it once and passes it to all the port checks, so that /proc is not
// walked again for each port. Processes that start or end later are not reflected.
QList<Process> Processes()
{
    QList<Process> out;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& e : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int pid = e.toInt(&ok);
        // /proc also holds folders that are no processes, such as sys or net; their names do not
        // convert to a number. This process is left out so that the check does not report itself
        // as a holder of a port.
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
            // The links in /proc/PID/fd name the device itself, so the caller must pass the
            // resolved target, such as /dev/ttyUSB0, and not the COMn link. One match is enough;
            // the break keeps a process with several descriptors on the device from being listed
            // twice.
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
    // The kernel cuts comm to 15 characters; this name has 12, so it arrives whole and can be
    // compared in full.
    return name.compare(QLatin1String("ModemManager"), Qt::CaseInsensitive) == 0;
}

// Empty when the current user can open the device for a run; otherwise why not.
// *note is set when the port opens and the text is only worth knowing: another
// process has it open too (a terminal program, or the simulator keeping its
// pseudo-terminal alive), which a run survives unless that process talks on it.
QString PortProblem(const QString& entryPath, const QList<Process>& processes, bool* note)
{
    *note = false;
    // A map entry is normally a link such as COM3 to /dev/ttyUSB0. The resolved target goes into
    // the texts and into the search for holders, while the checks and the open use the entry, as a
    // run would.
    const QFileInfo link(entryPath);
    const QString target = link.isSymLink() ? link.symLinkTarget() : entryPath;
    // exists() follows the link, so it is false for an entry whose device has gone. It has to come
    // before the stat below, which would fail as well and give the less telling "not a serial
    // device".
    if (!QFileInfo::exists(entryPath))
        return QStringLiteral("dangling link to %1: the device is gone (adapter unplugged?)").arg(target);
    struct stat st {};
    // stat follows the link, so st describes the device. It must be filled before the open,
    // because a refused open explains itself from this owner, group and mode.
    if (::stat(QFile::encodeName(entryPath).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return QStringLiteral("%1 is not a serial device").arg(target);
    // O_NONBLOCK keeps the open from waiting for a carrier signal, which could hang the check.
    // O_NOCTTY keeps the port from becoming the controlling terminal of this process.
    const int fd = ::open(QFile::encodeName(entryPath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Saved at once, since the calls made while the text is built may change errno.
    const int err = errno;
    if (fd < 0) {
        if (err == EACCES || err == EPERM) {
            const QString group = GroupName(st.st_gid);
            QString why = QStringLiteral("permission denied: %1 is %2 %3:%4")
                              .arg(target, ModeText(st.st_mode), OwnerName(st.st_uid), group);
            // The order matters: a device whose group has no rights at all is not opened by
            // joining the group, so that case goes first. After it come a session that has the
            // group already, a user who was added to it but has not logged in again, and a user
            // outside the group. For crw-rw---- root:dialout and a user in no such group, the last
            // branch suggests the usermod command.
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
        // A serial device that a process has put into exclusive mode refuses further opens with
        // EBUSY. The holders are named as far as /proc shows them; for another user's process the
        // text may have to do without a name.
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
    // The open succeeded, so what follows concerns sharing. A serial port can be open in several
    // processes at once, and each of them may take bytes the other waits for.
    const QList<Process> holders = Holders(target, processes);
    if (!holders.isEmpty()) {
        QString why = QStringLiteral("opens, also open in ") + Describe(holders);
        *note = true;
        for (const Process& p : holders)
            if (IsModemManager(p.name)) {
                // ModemManager writes to the port by itself, so its presence is not merely worth
                // knowing. Setting *note back to false makes SelectedPortLine report the port as
                // unusable, although it opened.
                why += QStringLiteral(" (ModemManager probes serial adapters and garbles the exchange: stop it or "
                                      "mark the adapter with ID_MM_DEVICE_IGNORE)");
                *note = false;
                break;
            }
        return why;
    }
    return QString();
}

// How a connection attempt ended. PlcLine has a different advice for each; Failed covers every
// other system error and is explained by the detail text.
enum class Reach { Answers, Refused, TimedOut, BadAddress, Failed };

// One TCP connection attempt with a limit on the wait, closed again without sending anything.
// *detail is filled with the system's words on Refused and Failed, and may be left empty for the
// other results.
Reach Connect(const QString& address, int port, int timeoutMs, QString* detail)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // Checked before the socket is made, so this return has nothing to close. It also guarantees
    // the four numeric parts that the loop below relies on.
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
        // A non-blocking connect normally reports EINPROGRESS and goes on in the background. Any
        // other error is already the final result, as a refusal on the local machine may be.
        if (errno != EINPROGRESS) {
            r = errno == ECONNREFUSED ? Reach::Refused : Reach::Failed;
            *detail = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            // The socket becomes writable when the attempt has ended, whether well or badly, so
            // poll alone does not tell success. Zero means that timeoutMs passed without a result.
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, timeoutMs);
            if (n == 0) {
                r = Reach::TimedOut;
            } else {
                // SO_ERROR holds the outcome of the background connect: 0 for a connection,
                // otherwise the error number. ETIMEDOUT here is the system's own limit running out
                // before ours, and is reported as the same time-out.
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

// source names where the address comes from, for a malformed one.
CheckLine PlcLine(const QString& item, const QString& address, int port, int timeoutMs, const QString& source)
{
    // Stays empty unless Connect has system words to add; the last return shows it for
    // Reach::Failed.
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
        // Dividing by 1000.0 keeps the fraction, so a limit of 1500 ms reads as 1.5 s.
        return {Level::Fail, item,
                QStringLiteral("%1 did not answer within %2 s (PLC off, cable, wrong address or a firewall?)")
                    .arg(where)
                    .arg(timeoutMs / 1000.0)};
    case Reach::BadAddress:
        return {Level::Fail, item,
                QStringLiteral("\"%2\" (%1) is not an IPv4 address: write four numbers 0..255 separated by dots "
                               "there, or type the address in the window")
                    .arg(source, address)};
    case Reach::Failed: break;
    }
    return {Level::Fail, item, QStringLiteral("%1 cannot be reached: %2").arg(where, detail)};
}

// The nearest folder that exists on the way up, for a folder still to be made.
QString ExistingAncestor(QString path)
{
    // Goes up one folder at a time: for /home/u/a/b with only /home/u present it tries b, then a,
    // and returns /home/u. At the root the parent equals the path itself, and the break ends the
    // loop there.
    while (!QFileInfo(path).exists()) {
        const QString up = QFileInfo(path).absolutePath();
        if (up == path)
            break;
        path = up;
    }
    return path;
}

// Whether the program folder exists, or can be made, and takes new files. A folder that is missing
// is acceptable just for the DataHome choice, where the program makes it on its first start; a
// folder chosen in another way has to be there already.
CheckLine FolderLine(const SetupInputs& in)
{
    const QString path = in.folder.path;
    const QString why = platform::ProgramFolder::Describe(in.folder.why);
    const QFileInfo fi(path);
    if (!fi.exists()) {
        if (in.folder.why == platform::ProgramFolder::Choice::Why::DataHome) {
            // The right to make the folder depends on the nearest parent that exists, since the
            // folders in between are made along with it. That parent is therefore what the failure
            // line names and what its command changes.
            const QString up = ExistingAncestor(path);
            if (QFileInfo(up).isDir() && QFileInfo(up).isWritable())
                return {Level::Ok, QStringLiteral("program folder"),
                        QStringLiteral("%1, %2: not there yet, made on the first start").arg(path, why)};
            return {Level::Fail, QStringLiteral("program folder"),
                    QStringLiteral("%1, %2: cannot be made, %3 is not writable (%4): %5, or give --home DIR")
                        .arg(path, why, up, OwnerAndMode(up), GiveToUserFix(up, true))};
        }
        return {Level::Fail, QStringLiteral("program folder"),
                QStringLiteral("%1 does not exist: mkdir -p %2, or give another --home DIR").arg(path, Sh(path))};
    }
    // The constructor creates nothing yet; open() below replaces the X's and makes the file, and
    // the destructor removes it. Making a real file also detects a read-only mount, which the
    // permission bits do not show.
    QTemporaryFile probe(QDir(path).filePath(QStringLiteral(".trimbench-check-XXXXXX")));
    if (!fi.isDir())
        return {Level::Fail, QStringLiteral("program folder"),
                QStringLiteral("%1 (%2) is not a folder: move it aside, or give another --home DIR").arg(path, why)};
    if (!probe.open())
        return {Level::Fail, QStringLiteral("program folder"),
                QStringLiteral("%1 (%2) is not writable (%3): settings, logs and workbooks cannot be saved: %4")
                    .arg(path, why, OwnerAndMode(path), GiveToUserFix(path, true))};
    return {Level::Ok, QStringLiteral("program folder"), QStringLiteral("%1 (%2) is writable").arg(path, why)};
}

// *unreadable is set when the file is there and cannot be read: then the
// settings it holds (the Office text among them) are unknown.
CheckLine SettingsLine(const SetupInputs& in, bool* unreadable)
{
    *unreadable = false;
    const QString path = SettingsPath(in);
    QFile f(path);
    if (!f.exists())
        return {
            Level::Warn, QStringLiteral("settings"),
            QStringLiteral("%1 is not there yet: defaults are used (both PLCs 127.0.0.1, the first port)").arg(path)};
    // Has to come before ReadFailure, which would open a folder without complaint. *unreadable is
    // set so that ModeLine does not blame a missing Office key for it.
    if (QFileInfo(path).isDir()) {
        *unreadable = true;
        return {Level::Fail, QStringLiteral("settings"),
                QStringLiteral("%1 is a folder, not a file: move it aside (mv %2 %2.old); the program writes a new "
                               "one on close")
                    .arg(path, Sh(path))};
    }
    // ReadFailure goes first because it gives the system's own reason. If it finds nothing and the
    // QFile still does not open, why is empty and the text falls back to f.errorString().
    if (const QString why = ReadFailure(path); !why.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        *unreadable = true;
        return {Level::Fail, QStringLiteral("settings"),
                QStringLiteral("%1 cannot be read: %2 (%3); the program reads and writes it as user %4: %5")
                    .arg(path, why.isEmpty() ? f.errorString() : why, OwnerAndMode(path), UserName(),
                         GiveToUserFix(path, false))};
    }
    bool legacy = false;
    const QString text = platform::IniFile::DecodeBytes(f.readAll(), &legacy);
    QStringList odd;
    const QStringList lines = text.split(QLatin1Char('\n'));
    static const QRegularExpression section(QStringLiteral(R"(^\s*\[[^\]]*\]\s*$)"));
    // Collects the numbers of lines that fit no form of an INI file, counted from 1 as editors do.
    // Blank lines and comments with ; or # pass. The equals sign must not be the first character:
    // Comm=2 passes, while =2 has no key and is listed.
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
    // A warning and not a failure, since a run needs the settings read and not written. It stands
    // after the line check, so a file with both problems reports its odd lines first.
    if (::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return {Level::Warn, QStringLiteral("settings"),
                QStringLiteral("%1 reads cleanly but cannot be written (%2, %3): the addresses and the port chosen in "
                               "the window are not kept on close; if they should be: %4")
                    .arg(path, Reason(errno), OwnerAndMode(path), GiveToUserFix(path, false))};
    if (legacy)
        return {Level::Ok, QStringLiteral("settings"),
                QStringLiteral("%1 reads cleanly (as Windows-1251; saved as UTF-8 on close)").arg(path)};
    return {Level::Ok, QStringLiteral("settings"), QStringLiteral("%1 reads cleanly").arg(path)};
}

// The commands that make a factory-mode file from the Office text. The text
// itself is never written into a line: it is what the digest guards.
QString MakeDigestCommand(const QString& file, bool system)
{
    // printf %s adds no line break, so the digest is that of the text alone; echo would give a
    // different one. md5sum prints a file name behind the digest, and cut keeps the 32 digits.
    const QString digest = QStringLiteral("printf %s '<the Office text>' | md5sum | cut -c1-32");
    if (!system)
        return QStringLiteral("%1 > %2").arg(digest, Sh(file));
    const QString dir = QFileInfo(file).absolutePath();
    // The file is written through sudo tee because a plain redirection would be done by the user's
    // own shell, without root's rights. chmod 644 lets the program read the file as an ordinary
    // user.
    return QStringLiteral("sudo install -d -m 755 %1 && %2 | sudo tee %3 >/dev/null && sudo chmod 644 %3")
        .arg(Sh(dir), digest, Sh(file));
}

// What to do about a factory-mode file that gives no digest.
QString DigestFix(const SetupInputs& in, const platform::AccessDigest::Source& source)
{
    // Follows one file through the reasons it can fail, from missing through wrong type, owner or
    // rights to wrong content, and returns the command for the first that applies. The order
    // counts: the last text, about the 32 digits, is reached only when nothing before it explains
    // the problem.
    const QString file = source.path;
    const QByteArray name = QFile::encodeName(file);
    struct stat st {};
    // lstat looks at the link itself, so a link that leads nowhere counts as there. In the
    // system-wide case it then fails the plain-file test and is to be removed, and is not taken
    // for a missing file.
    const bool there = ::lstat(name.constData(), &st) == 0;
    if (!there) {
        // The installed program's folder is the user's own: the administrator
        // gives the bench factory mode with the system-wide file.
        if (in.folder.why == platform::ProgramFolder::Choice::Why::DataHome)
            return QStringLiteral("for the installed program an administrator makes %1: %2")
                .arg(in.systemDigest, MakeDigestCommand(in.systemDigest, true));
        return QStringLiteral("make it: %1 (or, for every user of this PC, %2: %3)")
            .arg(MakeDigestCommand(file, false), in.systemDigest, MakeDigestCommand(in.systemDigest, true));
    }
    if (source.system) {
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("replace it with a plain file: sudo rm %1, then %2")
                .arg(Sh(file), MakeDigestCommand(file, true));
        // The system-wide file has to belong to root and be writable by root alone, or an ordinary
        // user could choose the digest. A mode of 0664, for example, has the group's write bit set
        // and leads to this command.
        if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
            return QStringLiteral("it is %1: sudo chown root:root %2 && sudo chmod 644 %2")
                .arg(OwnerAndMode(file), Sh(file));
        // The folder is held to the same rule as the file: whoever may write in it can replace the
        // file without having any rights on the file itself.
        const QString dir = QFileInfo(file).absolutePath();
        struct stat ds {};
        if (::stat(QFile::encodeName(dir).constData(), &ds) == 0 &&
            (ds.st_uid != 0 || (ds.st_mode & (S_IWGRP | S_IWOTH))))
            return QStringLiteral("%1 is %2: sudo chown root:root %3 && sudo chmod 755 %3")
                .arg(dir, OwnerAndMode(dir), Sh(dir));
        if (!ReadFailure(file).isEmpty())
            return QStringLiteral("it is %1 and the program reads it as user %2 (the digest is not the Office "
                                  "text): sudo chmod 644 %3")
                .arg(OwnerAndMode(file), UserName(), Sh(file));
        return QStringLiteral("it must hold 32 lowercase hexadecimal digits and an optional line break: %1")
            .arg(MakeDigestCommand(file, true));
    }
    if (!ReadFailure(file).isEmpty())
        return QStringLiteral("it is %1: %2").arg(OwnerAndMode(file), GiveToUserFix(file, false));
    return QStringLiteral("it must hold 32 lowercase hexadecimal digits and an optional line break: %1")
        .arg(MakeDigestCommand(file, false));
}

// Says whether the program would offer runs. Success is tested first; the branches after it look
// for the reason of a refusal, from no usable digest through unreadable settings and a missing key
// to a text that does not match.
CheckLine ModeLine(const SetupInputs& in, const platform::IniFile& settings, bool settingsUnreadable)
{
    // The result names the file that decides. It also holds the expected digest or, without one,
    // the problem, and tells whether a file in the program folder was passed over.
    const auto source = platform::AccessDigest::Locate(in.folder.path, in.systemDigest);
    const QString office = settings.ReadString(QStringLiteral("VELTRA"), QStringLiteral("Office"), QString());
    QString from = source.system ? QStringLiteral("system-wide file %1").arg(source.path)
                                 : QStringLiteral("program folder's file %1").arg(source.path);
    if (source.ignoredLocal)
        from += QStringLiteral("; %1 in the program folder is ignored because the system-wide file decides")
                    .arg(QLatin1String(platform::AccessDigest::kFileName));
    if (platform::AccessDigest::IsFactoryMode(office, source.expected))
        return {Level::Ok, QStringLiteral("mode"), QStringLiteral("factory mode (%1)").arg(from)};
    // Takes the part of from after its first "; ", which is the remark about the ignored local
    // file, so that the failure lines repeat it in brackets without naming the deciding file
    // twice.
    const QString ignored = source.ignoredLocal
                                ? QStringLiteral(" (") + from.section(QStringLiteral("; "), 1) + QStringLiteral(")")
                                : QString();
    if (!source.expected)
        return {Level::Fail, QStringLiteral("mode"),
                QStringLiteral("restricted mode, runs are not offered: %1%2: %3")
                    .arg(source.problem, ignored, DigestFix(in, source))};
    // The Office text is unknown while settings.ini cannot be read: its own line says what to do.
    if (settingsUnreadable)
        return {Level::Warn, QStringLiteral("mode"),
                QStringLiteral("not decided: settings.ini cannot be read (see its line above); until it can, the "
                               "program runs in restricted mode")};
    const QString settingsPath = SettingsPath(in);
    // A missing key and a wrong text both end in restricted mode but need different advice. With
    // the key absent there is nothing to compare, so the line tells how to add it.
    if (!settings.KeyExists(QStringLiteral("VELTRA"), QStringLiteral("Office")))
        return {Level::Fail, QStringLiteral("mode"),
                QStringLiteral("restricted mode, runs are not offered: %1 has no [VELTRA] Office= (the file is made on "
                               "the first start; the key is written by hand): add a line [VELTRA] and under it "
                               "Office=<the text the digest of %2 was made from>%3")
                    .arg(settingsPath, source.path, ignored)};
    return {Level::Fail, QStringLiteral("mode"),
            QStringLiteral("restricted mode, runs are not offered: VELTRA/Office of %1 does not match the expected "
                           "digest of %2%3: write in Office= the text the digest was made from (blanks around it "
                           "and one pair of quotes are dropped, letter case counts), or make the digest anew from "
                           "the text: %4")
                .arg(settingsPath, source.path, ignored, MakeDigestCommand(source.path, source.system))};
}

// ModemManager probes USB serial adapters and can hold the calibrator's port.
std::optional<CheckLine> ModemManagerLine(const QList<Process>& processes)
{
    // One process is enough for the warning, so the first match is returned. With none, nullopt
    // lets SerialLines leave the line out altogether.
    for (const Process& p : processes)
        if (IsModemManager(p.name))
            return CheckLine{Level::Warn, QStringLiteral("modem manager"),
                             QStringLiteral("ModemManager (pid %1) runs; it probes USB serial adapters and can hold "
                                            "the calibrator's port (the package's udev rules tell it to leave them "
                                            "alone)")
                                 .arg(p.pid)};
    return std::nullopt;
}

// A port the check looks at: a serial map entry, or a device numbered automatically.
struct PortEntry {
    int number;
    QString name, path;
};

// The map's COMn entries, by number.
QList<PortEntry> MapEntries(const QString& mapFolder)
{
    QList<PortEntry> entries;
    const QDir dir(mapFolder);
    // QDir::System is needed so that links whose device has gone are listed too; without it
    // PortProblem would have no chance to call them dangling.
    for (const QString& e : dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const int n = platform::SerialPorts::NumberOf(e);
        // A negative number marks a name that is no COMn entry; such files are passed over.
        if (n >= 0)
            entries.push_back({n, e, dir.filePath(e)});
    }
    // The folder lists by name, which puts COM10 before COM2; sorting by number gives COM2, COM10.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    return entries;
}

// The serial map's line, and the ports to look at: the map's entries, or
// without a map the devices the automatic numbering lists.
CheckLine SerialMapLine(const SetupInputs& in, const QList<platform::SerialPortEntry>& listed,
                        QList<PortEntry>& entries)
{
    // An existing map decides alone: if it is empty the check fails and does not fall back to the
    // automatic numbering. entries is filled here, so this has to run before PortLines.
    if (QFileInfo(in.mapFolder).isDir()) {
        entries = MapEntries(in.mapFolder);
        QStringList names;
        for (const PortEntry& e : entries)
            names << e.name;
        if (entries.isEmpty())
            return {Level::Fail, QStringLiteral("serial map"),
                    QStringLiteral("%1 has no COMn entries: plug the calibrator's USB serial adapter in (sudo udevadm "
                                   "trigger --subsystem-match=tty fills the map for one already plugged in)")
                        .arg(in.mapFolder)};
        return {Level::Ok, QStringLiteral("serial map"),
                QStringLiteral("%1: %2").arg(in.mapFolder, names.join(QStringLiteral(", ")))};
    }
    QStringList names;
    for (const auto& e : listed) {
        names << e.name;
        entries.push_back({e.number, e.name, e.device});
    }
    // A missing map is just a warning, because the ports found in the device folder can be used
    // all the same. Their numbers come from the automatic numbering then.
    return {Level::Warn, QStringLiteral("serial map"),
            QStringLiteral("no serial map %1 (install the package's udev rules); ports are numbered from %2/ttyS*, "
                           "ttyUSB*, ttyACM*: %3")
                .arg(in.mapFolder, in.devFolder,
                     names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")))};
}

// What PortProblem found on one port. An empty problem means that the port opens and nobody else
// holds it; a problem with note set is a remark, and without note the port cannot be used.
struct PortResult {
    QString problem;
    bool note = false; // the problem does not keep the port from opening
};

// A line a port, and what was found on each, by name.
QHash<QString, PortResult> PortLines(const QList<PortEntry>& entries, const QList<Process>& processes,
                                     QList<CheckLine>& out)
{
    QHash<QString, PortResult> results;
    for (const PortEntry& e : entries) {
        const QFileInfo fi(e.path);
        const QString target = fi.isSymLink() ? fi.symLinkTarget() : e.path;
        PortResult r;
        r.problem = PortProblem(e.path, processes, &r.note);
        results.insert(e.name, r);
        // A bad port is at most a warning here, since a run uses just one of them. Whether the
        // selected one is usable is decided by SelectedPortLine, which can fail the check.
        out.push_back({r.problem.isEmpty() ? Level::Ok : Level::Warn, e.name,
                       r.problem.isEmpty() ? QStringLiteral("-> %1, opens").arg(target)
                                           : QStringLiteral("-> %1: %2").arg(target, r.problem)});
    }
    return results;
}

// An empty list leaves nothing to select. With a map folder present the advice is to plug the
// adapter in; without one it also tells how to install the udev rules that fill the map.
CheckLine NoPortToChooseLine(const SetupInputs& in)
{
    const QString fix =
        QFileInfo(in.mapFolder).isDir()
            ? QStringLiteral("plug the calibrator's USB serial adapter in (its entry appears in %1); trimbench "
                             "--list-ports shows what the program sees")
                  .arg(in.mapFolder)
            : QStringLiteral("plug the calibrator's USB serial adapter in; with the package's udev rules "
                             "(/usr/lib/udev/rules.d/99-serialcomm.rules, or from a source tree: sudo cp "
                             "scripts/udev/99-serialcomm.rules /etc/udev/rules.d/ && sudo udevadm control "
                             "--reload) it appears in %1; trimbench --list-ports shows what the program sees")
                  .arg(in.mapFolder);
    return {Level::Fail, QStringLiteral("calibrator port"),
            QStringLiteral("no serial port to choose: the run buttons are hidden; %1").arg(fix)};
}

// The port the window would select, chosen as the window chooses it.
CheckLine SelectedPortLine(const SetupInputs& in, const platform::IniFile& settings,
                           const QList<platform::SerialPortEntry>& listed, const QHash<QString, PortResult>& results,
                           const QList<Process>& processes)
{
    // Comm is an index into the listed ports and not a COM number: with COM3 and COM7 listed,
    // Comm=1 means COM7. Because of this the lines spell out the choices as "0 COM3, 1 COM7".
    const QString item = QStringLiteral("calibrator port");
    if (listed.isEmpty())
        return NoPortToChooseLine(in);
    const QString settingsPath = SettingsPath(in);
    const QString raw = settings.ReadString(QStringLiteral("CONNECTIONS"), QStringLiteral("Comm"), QString());
    // Passed as the default, so that a value that is no number can be told from a real 0. A
    // missing or blank Comm gives the same default; the test of raw below keeps that case from
    // being called "not a number".
    constexpr int kNotANumber = std::numeric_limits<int>::min();
    int comm = settings.ReadInteger(QStringLiteral("CONNECTIONS"), QStringLiteral("Comm"), kNotANumber);
    // The window reads a Comm that is not a number as 0, without a word.
    const bool notANumber = comm == kNotANumber && !raw.trimmed().isEmpty();
    if (comm == kNotANumber)
        comm = 0;
    QStringList order;
    for (int i = 0; i < listed.size(); ++i)
        order << QStringLiteral("%1 %2").arg(i).arg(listed[i].name);
    const QString choices = order.join(QStringLiteral(", "));
    // A negative index means that no port is selected, which is different from an index past the
    // end. It must be caught before the lookup below, which checks the upper bound only.
    if (comm < 0)
        return {Level::Fail, item,
                QStringLiteral("settings.ini selects no port (CONNECTIONS/Comm=%1 in %2): pick the port in the "
                               "window, or write Comm=<its index> there (%3)")
                    .arg(comm)
                    .arg(settingsPath, choices)};
    // An index past the end falls back to the first port: with two ports listed, Comm=5 selects
    // listed[0]. The list is known not to be empty here, so index 0 exists.
    const auto& chosen = listed[comm < listed.size() ? comm : 0];
    PortResult r;
    // Uses what PortLines has already found, so the port is not opened a second time. A listed
    // port that has no entry there is probed now.
    if (results.contains(chosen.name))
        r = results.value(chosen.name);
    else
        r.problem = PortProblem(chosen.device, processes, &r.note);
    // A problem with note set does not count: the port opens, and its own line has already named
    // the other process.
    if (!r.problem.isEmpty() && !r.note)
        return {Level::Fail, item, QStringLiteral("%1 is selected and cannot be used: %2").arg(chosen.name, r.problem)};
    if (notANumber)
        return {Level::Warn, item,
                QStringLiteral("CONNECTIONS/Comm=%1 in %2 is not a number, so the first port, %3, is selected (and "
                               "can be opened); write Comm=<its index> (%4)")
                    .arg(raw, settingsPath, chosen.name, choices)};
    return {Level::Ok, item,
            QStringLiteral("%1 is selected and can be opened%2")
                .arg(chosen.name, comm >= listed.size()
                                      ? QStringLiteral(" (CONNECTIONS/Comm=%1 is past the end of the list: the "
                                                       "first port)")
                                            .arg(comm)
                                      : QString())};
}

// The order of calls is fixed by the data: SerialMapLine fills entries, PortLines turns them into
// results, and SelectedPortLine reads those. All the port checks share one process list.
QList<CheckLine> SerialLines(const SetupInputs& in, const platform::IniFile& settings)
{
    QList<CheckLine> out;
    const QList<Process> processes = Processes();
    if (auto modemManager = ModemManagerLine(processes))
        out.push_back(*modemManager);
    const QList<platform::SerialPortEntry> listed = platform::SerialPorts::Enumerate(in.mapFolder, in.devFolder);
    QList<PortEntry> entries;
    out.push_back(SerialMapLine(in, listed, entries));
    const QHash<QString, PortResult> results = PortLines(entries, processes, out);
    out.push_back(SelectedPortLine(in, settings, listed, results, processes));
    return out;
}

// ---- history (the station's and, when configured, the factory's) ----

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kHistoryFailFree = 20 * kMiB;  // a few runs' records and the workbooks
constexpr qint64 kHistoryNoteFree = 200 * kMiB; // soon too little

QString Size(qint64 bytes)
{
    // Whole units, rounded down. GiB is used from 10 GiB on, so 10239 MiB is still shown in MiB
    // and the loss by rounding stays below a tenth.
    if (bytes >= 10 * 1024 * kMiB)
        return QStringLiteral("%1 GiB").arg(bytes / (1024 * kMiB));
    return QStringLiteral("%1 MiB").arg(bytes / kMiB);
}

// Goes from the outside in: history switched off, driver missing, disk space, file rights, then
// the database itself. Each step relies on those before it, and the first failure is the one
// reported.
CheckLine StationHistoryLine(const SetupInputs& in)
{
    const QString item = QStringLiteral("station history");
    if (!qEnvironmentVariableIsEmpty("TRIMBENCH_NO_HISTORY"))
        return {Level::Warn, item, QStringLiteral("off (TRIMBENCH_NO_HISTORY is set): runs are not kept")};
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return {Level::Fail, item,
                QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed: no run can be kept and every run logs "
                               "it: sudo apt install libqt6sql6-sqlite")};
    const QString path = records::StationHistory::DefaultPath(in.folder.path);
    // statvfs needs a path that exists, so for a program folder still to be made the disk of its
    // nearest existing parent is measured.
    const QString folder = ExistingAncestor(in.folder.path);
    struct statvfs vfs {};
    qint64 free = -1;
    // f_bavail counts the blocks an ordinary user may still take, without root's reserve. 5120
    // blocks of 4096 bytes are 20 MiB, which is just not below kHistoryFailFree and gives the
    // low-space note. If statvfs fails, free stays -1 and space is not judged.
    if (::statvfs(QFile::encodeName(folder).constData(), &vfs) == 0)
        free = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    const QString freeText = free >= 0 ? QStringLiteral("%1 free").arg(Size(free)) : QString();
    if (free >= 0 && free < kHistoryFailFree)
        return {Level::Fail, item,
                QStringLiteral("only %1 free on the disk of %2: records, logs and workbooks cannot be kept; free "
                               "some space there (df -h %3 shows it)")
                    .arg(Size(free), folder, Sh(folder))};
    const QString lowNote =
        free >= 0 && free < kHistoryNoteFree ? QStringLiteral("; the disk is nearly full, free some space") : QString();
    const Level okLevel = lowNote.isEmpty() ? Level::Ok : Level::Warn;
    if (!QFileInfo::exists(path))
        return {okLevel, item,
                QStringLiteral("%1 is not there yet, made at the first run (%2)%3").arg(path, freeText, lowNote)};

    // The rights are checked before SQLite is asked, because its own message for a file it may not
    // open does not name the cause or the owner.
    if (const QString why = ReadFailure(path); !why.isEmpty())
        return {Level::Fail, item,
                QStringLiteral("%1 cannot be read: %2 (%3): %4")
                    .arg(path, why, OwnerAndMode(path), GiveToUserFix(path, false))};
    if (::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return {Level::Fail, item,
                QStringLiteral("%1 cannot be written: %2 (%3): %4")
                    .arg(path, Reason(errno), OwnerAndMode(path), GiveToUserFix(path, false))};

    // Read only: the check changes nothing, and a running program's writes go on.
    records::SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("trimbench-check-"));
    QSqlDatabase& db = c.db();
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
    const QString aside = QStringLiteral("keep the file for the service engineer and move it aside (mv %1 %1.broken); "
                                         "the next run starts a new history")
                              .arg(Sh(path));
    if (!db.open())
        return {Level::Fail, item,
                QStringLiteral("%1 cannot be opened: %2: %3").arg(path, db.lastError().text().trimmed(), aside)};
    QSqlQuery q(db);
    // This is the real test of the file: SQLite opens almost anything and reads the header at the
    // first statement, so a damaged or foreign file is found here and not at db.open().
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return {
            Level::Fail, item,
            QStringLiteral("%1 is not a readable database: %2: %3").arg(path, q.lastError().text().trimmed(), aside)};
    // A database that nobody has given a version reads as 0. Such a file is taken as empty, and
    // the count of runs below is skipped because there may be no runs table yet.
    const int version = q.value(0).toInt();
    if (version > records::StationSchemaVersion())
        return {Level::Fail, item,
                QStringLiteral("%1 was written by a newer program (history version %2, this one knows %3): run that "
                               "program's version, or move the file aside (mv %4 %4.new)")
                    .arg(path)
                    .arg(version)
                    .arg(records::StationSchemaVersion())
                    .arg(Sh(path))};
    QString mode;
    if (q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next())
        mode = q.value(0).toString().toLower();
    qint64 runs = -1;
    if (version > 0 && q.exec(QStringLiteral("SELECT count(*) FROM runs")) && q.next())
        runs = q.value(0).toLongLong();
    q.finish();
    const QString what = version == 0 ? QStringLiteral("empty, its tables are made at the next run")
                                      : QStringLiteral("%1 run(s)").arg(runs);
    if (mode != QLatin1String("wal"))
        return {Level::Warn, item,
                QStringLiteral("%1 opens (%2, %3) but is in journal mode %4, not WAL: the next run switches it to "
                               "WAL; if it stays so, the folder's file system cannot keep WAL (a network share?): "
                               "give --home a local folder")
                    .arg(path, what, freeText, mode.isEmpty() ? QStringLiteral("unknown") : mode)};
    return {okLevel, item, QStringLiteral("%1 opens (%2, WAL, %3)%4").arg(path, what, freeText, lowNote)};
}

// What to do when the factory server cannot be reached, from the server's own words.
QString FactoryUnreachableFix(const QString& why, const records::FactorySettings& f, int seconds)
{
    // The words are looked for in lower case, in the order password, database, role. A message
    // saying that role "bench" does not exist gets the createuser command; a text that matches
    // none of the three gets the general network advice.
    const QString lower = why.toLower();
    if (lower.contains(QLatin1String("password")))
        return QStringLiteral("put the password in ~/.pgpass of user %1 (a line %2:%3:%4:%5:<password>, "
                              "chmod 600 ~/.pgpass), or in the file PGPASSFILE names")
            .arg(UserName(), f.host)
            .arg(f.port)
            .arg(f.database, f.user);
    if (lower.contains(QLatin1String("database")) && lower.contains(QLatin1String("does not exist")))
        return QStringLiteral("the server's administrator makes it: createdb -O %1 %2").arg(f.user, f.database);
    if (lower.contains(QLatin1String("role")) && lower.contains(QLatin1String("does not exist")))
        return QStringLiteral("the server's administrator makes the role: createuser -P %1").arg(f.user);
    return QStringLiteral("the server is down, the name or port is wrong, or a firewall is in the way (within "
                          "%1 s); records wait on this bench and are sent at the next start that reaches it")
        .arg(seconds);
}

// The factory server's schema and the role's rights on it, from an open connection.
class FactorySchemaCheck {
public:
    FactorySchemaCheck(QSqlDatabase& db, const records::FactorySettings& f, const QString& server)
        : q_(db), f_(f), server_(server)
    {
    }

    // Asks the server step by step and returns at the first obstacle: schema table present,
    // version readable, version not too new, rights to insert. An older schema is just a warning
    // and is tested last, so that missing rights are reported before it.
    CheckLine Line()
    {
        // to_regclass gives NULL for a table that does not exist, where naming the table directly
        // would raise an error. A failing query therefore means a real problem, and false means
        // that no record has been stored yet.
        if (!Scalar(QStringLiteral("SELECT to_regclass('trimbench_schema') IS NOT NULL")))
            return Fail(
                QStringLiteral("%1 answers but cannot be queried: %2").arg(server_, q_.lastError().text().trimmed()));
        if (!value_.toBool())
            return NoTablesYet();
        if (!Scalar(QStringLiteral("SELECT coalesce(max(version), 0) FROM trimbench_schema")))
            return Fail(QStringLiteral("%1: role %2 cannot read the schema version: %3: GRANT SELECT ON "
                                       "trimbench_schema TO %2")
                            .arg(server_, f_.user, q_.lastError().text().trimmed()));
        // Copied out of value_, because the rights queries below go through Scalar too and
        // overwrite it.
        const int version = value_.toInt();
        if (version > kKnown)
            return Fail(QStringLiteral("%1 holds schema version %2, newer than this program's %3: records stay on "
                                       "this bench until the program is upgraded")
                            .arg(server_)
                            .arg(version)
                            .arg(kKnown));
        if (const QStringList missing = MissingInsertRights(); !missing.isEmpty())
            return Fail(QStringLiteral("%1 (schema version %2): role %3 lacks %4: records stay on this bench; the "
                                       "administrator runs: GRANT INSERT ON runs, checks TO %3")
                            .arg(server_)
                            .arg(version)
                            .arg(f_.user, missing.join(QStringLiteral(", "))));
        if (version < kKnown)
            return {Level::Warn, kItem,
                    QStringLiteral("%1 answers with schema version %2; the first record brings it to %3 (role %4 "
                                   "needs the rights for that)")
                        .arg(server_)
                        .arg(version)
                        .arg(kKnown)
                        .arg(f_.user)};
        return {Level::Ok, kItem,
                QStringLiteral("%1 answers, schema version %2, role %3 may write records")
                    .arg(server_)
                    .arg(version)
                    .arg(f_.user)};
    }

private:
    CheckLine Fail(const QString& text) const { return {Level::Fail, kItem, text}; }

    // Runs a query and keeps the first column of its first row in value_. False stands for an
    // error as well as for no row, and value_ then still holds the earlier result, so callers must
    // not read it after a false.
    bool Scalar(const QString& sql)
    {
        if (!q_.exec(sql) || !q_.next())
            return false;
        value_ = q_.value(0);
        return true;
    }

    // The first record makes the tables; the role needs CREATE for that.
    CheckLine NoTablesYet()
    {
        if (!Scalar(QStringLiteral("SELECT has_schema_privilege('public', 'CREATE')")) || !value_.toBool())
            return Fail(QStringLiteral("%1 answers and has no tables yet, and role %2 may not create them in schema "
                                       "public: the administrator runs records/sql/factory-%3.sql there once, or: "
                                       "GRANT CREATE ON SCHEMA public TO %2")
                            .arg(server_, f_.user)
                            .arg(kKnown));
        return {Level::Ok, kItem,
                QStringLiteral("%1 answers; its tables are made at the first record (role %2 may create them)")
                    .arg(server_, f_.user)};
    }

    QStringList MissingInsertRights()
    {
        QStringList missing;
        // A query that fails counts as a missing right: PostgreSQL raises an error when the table
        // itself is absent, and the bench could not insert there either.
        for (const char* table : {"runs", "checks"})
            if (!Scalar(QStringLiteral("SELECT has_table_privilege('%1', 'INSERT')").arg(QLatin1String(table))) ||
                !value_.toBool())
                missing << QStringLiteral("INSERT ON %1").arg(QLatin1String(table));
        return missing;
    }

    const QString kItem = QStringLiteral("factory history");
    const int kKnown = records::FactoryHistory::SchemaVersion();
    QSqlQuery q_;
    // References to the caller's objects, so the check must not outlive them. FactoryHistoryLine
    // uses it as a temporary inside its return statement, which keeps to that.
    const records::FactorySettings& f_;
    const QString& server_;
    QVariant value_;
};

// When settings.ini names a factory server: its driver, the server within the
// time-out, the schema version and the rights of the bench's role. Looks only:
// the tables are made by the first record, not here.
std::optional<CheckLine> FactoryHistoryLine(const SetupInputs& in, const platform::IniFile& settings)
{
    const QString item = QStringLiteral("factory history");
    const QString section = QString::fromLatin1(records::kFactorySection);
    // The callback answers nullopt for a key that is absent and a text, perhaps empty, for one
    // that is there, so the reader can tell the two apart.
    const auto result = records::ReadFactorySettings([&](const QString& key) -> std::optional<QString> {
        if (!settings.KeyExists(section, key))
            return std::nullopt;
        return settings.ReadString(section, key, QString());
    });
    // No settings and no error means that no factory server is configured, which is normal: no
    // line is made. No settings with an error is a section that was begun but cannot be used.
    if (!result.settings && result.error.isEmpty())
        return std::nullopt;
    if (!result.settings)
        return CheckLine{Level::Fail, item,
                         QStringLiteral("[%1] of %2 is malformed (%3): records stay on this bench; write Host=, "
                                        "Database=, User= and optionally Port= there, the password in ~/.pgpass (see "
                                        "trimbench(1))")
                             .arg(section, SettingsPath(in), result.error)};
    const records::FactorySettings& f = *result.settings;
    const QString server = QStringLiteral("%1@%2:%3/%4").arg(f.user, f.host).arg(f.port).arg(f.database);
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return CheckLine{Level::Fail, item,
                         QStringLiteral("%1 is set up, but Qt's PostgreSQL driver (QPSQL) is not installed: records "
                                        "stay on this bench; sudo apt install libqt6sql6-psql")
                             .arg(server)};
    records::SqlConnection c(QStringLiteral("QPSQL"), QStringLiteral("trimbench-check-"));
    QSqlDatabase& db = c.db();
    db.setHostName(f.host);
    db.setPort(f.port);
    db.setDatabaseName(f.database);
    db.setUserName(f.user);
    // libpq takes whole seconds, so the limit is rounded up: 2500 ms give (2500 + 999) / 1000 = 3,
    // while 500 ms give 1 and are raised to 2.
    const int seconds = std::max(2, (in.connectTimeoutMs + 999) / 1000); // libpq's shortest
    db.setConnectOptions(QStringLiteral("connect_timeout=%1;application_name=trimbench-check").arg(seconds));
    if (!db.open()) {
        // The server's message may run over several lines; joining them keeps the finding on one
        // line of the report.
        const QString why = db.lastError().text().trimmed().replace(QLatin1Char('\n'), QLatin1Char(' '));
        return CheckLine{
            Level::Fail, item,
            QStringLiteral("%1 cannot be reached: %2: %3").arg(server, why, FactoryUnreachableFix(why, f, seconds))};
    }
    // The temporary and the query in it are gone before c is destroyed, as Qt wants queries gone
    // before their connection is removed.
    return FactorySchemaCheck(db, f, server).Line();
}

} // namespace

// Lists the paths the program would use, without judging them: a path that is missing is marked
// and not treated as a failure. The digest file is looked up as in ModeLine, so both name the same
// one.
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

// The order is also the order of the report, and some of it is needed: SettingsLine tells ModeLine
// whether the settings could be read, and the parsed settings must exist before the mode, port,
// factory and PLC lines. The PLCs come last and are tried one after the other, so two silent ones
// take twice the time-out.
QList<CheckLine> RunSetupCheck(const SetupInputs& in)
{
    QList<CheckLine> out;
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty() ? qEnvironmentVariable("DISPLAY")
                                                                              : qEnvironmentVariable("WAYLAND_DISPLAY");
    // A platform asked for explicitly goes before the environment, so an offscreen run passes on a
    // machine without any display. Otherwise WAYLAND_DISPLAY is preferred to DISPLAY, and the
    // check fails if both are empty.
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

    // The font database needs a QGuiApplication. When the check runs under a plain
    // QCoreApplication the fonts line is left out.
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
    bool settingsUnreadable = false;
    out.push_back(SettingsLine(in, &settingsUnreadable));
    const platform::IniFile settings(SettingsPath(in));
    out.push_back(ModeLine(in, settings, settingsUnreadable));
    out += SerialLines(in, settings);
    out += adaptercheck::Lines(in, settings);
    out.push_back(StationHistoryLine(in));
    if (auto factory = FactoryHistoryLine(in, settings))
        out.push_back(*factory);

    const QString target =
        !in.target.isEmpty()
            ? in.target
            : settings.ReadString(QStringLiteral("CONNECTIONS"), QStringLiteral("Target"), QStringLiteral("127.0.0.1"));
    const QString service = !in.service.isEmpty()
                                ? in.service
                                : settings.ReadString(QStringLiteral("CONNECTIONS"), QStringLiteral("Service"),
                                                      QStringLiteral("127.0.0.1"));
    // Keeps its %1 open here; the two calls below fill in Target or Service.
    const QString fromSettings = QStringLiteral("CONNECTIONS/%1 in ") + SettingsPath(in);
    out.push_back(
        PlcLine(QStringLiteral("target PLC"), target, in.targetPort, in.connectTimeoutMs,
                in.target.isEmpty() ? fromSettings.arg(QStringLiteral("Target")) : QStringLiteral("--target")));
    out.push_back(
        PlcLine(QStringLiteral("service PLC"), service, in.servicePort, in.connectTimeoutMs,
                in.service.isEmpty() ? fromSettings.arg(QStringLiteral("Service")) : QStringLiteral("--service")));
    return out;
}

// Only Fail lines count towards the verdict: a list with three notes and no FAIL is ready and
// gives 0, and a single FAIL gives 1. An empty list is ready as well. exitCode may be null when
// just the text is wanted.
QString FormatCheck(const QList<CheckLine>& lines, int* exitCode)
{
    QString out;
    int failed = 0;
    for (const CheckLine& l : lines) {
        const char* tag = l.level == Level::Ok ? "[ ok ]" : l.level == Level::Warn ? "[note]" : "[FAIL]";
        if (l.level == Level::Fail)
            ++failed;
        // The three texts go in with one arg call, which replaces them in a single pass, so a %1
        // inside a path or message is left as it is.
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
