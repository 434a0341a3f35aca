// trimbench --check and --where: the program folder rule, the factory-mode
// file that decides, the serial map with a real pseudo-terminal, and the PLC
// addresses over real loopback sockets.

#include "app/setup_check.h"
#include "check_support.h"
#include "platform/access_digest.h"
#include "platform/shell.h"
#include "support/other_user.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

using check_test::Dump;
using check_test::Find;
using check_test::Program;
using check_test::Pty;
using check_test::WriteFile;

using Level = CheckLine::Level;
using Choice = platform::ProgramFolder::Choice;

// A listener on a loopback address; with a full queue, SYNs to it are dropped,
// so a connect neither succeeds nor is refused: it times out.
class Listener {
public:
    // Nothing ever calls accept on this socket. The kernel completes the handshake for as long as
    // the queue has room, and that is enough for a connect to count as answered. The outcome is
    // left in ok_ and full_ for the test to assert, as a constructor returns nothing.
    Listener(const char* address, int port, bool fillQueue)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets the port be bound again while connections of an earlier listener on it are still in
        // TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        // A backlog of 0 keeps the queue as short as possible, so a few fillers are enough; 16
        // leaves room for the connects of several checks in a row.
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd_, fillQueue ? 0 : 16) == 0;
        // Connect until one stays pending: from then on the queue is full.
        for (int i = 0; ok_ && fillQueue && i < 8; ++i) {
            // Non-blocking, so that connect returns at once and the poll below does the waiting,
            // with a limit.
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            // Stored before the connect, so the destructor closes it whatever the outcome. A
            // filler has to stay open to keep its place in the queue.
            fillers_.push_back(c);
            ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            pollfd p{c, POLLOUT, 0};
            // A connect that gets through makes the socket writable and poll returns 1, so the
            // loop tries another. A result of 0 means 300 ms passed with the handshake still
            // pending, so the queue is full. On Linux a backlog of 0 holds one connection, which
            // leaves the second filler pending.
            if (::poll(&p, 1, 300) == 0) {
                full_ = true;
                break;
            }
        }
    }
    ~Listener()
    {
        for (int c : fillers_)
            ::close(c);
        ::close(fd_);
    }
    bool Ok() const { return ok_; }
    bool Full() const { return full_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    bool full_ = false;
    std::vector<int> fillers_;
};

// A private set of folders for the check, deleted with the object. In() builds fresh inputs on the
// same folders each time, so a test can change files between two checks, or alter one field of the
// returned copy.
struct Rig {
    QTemporaryDir home, map, dev, etc;
    SetupInputs In()
    {
        SetupInputs in;
        in.folder = {home.path(), Choice::Why::Home};
        in.mapFolder = map.path();
        in.devFolder = dev.path();
        // Neither the file nor its trimbench subfolder exists until a test creates them, so by
        // default there is no system-wide digest.
        in.systemDigest = etc.filePath(QStringLiteral("trimbench/access.digest"));
        in.target = in.service = QStringLiteral("127.0.0.189"); // nothing listens there
        // Bounds the wait for a PLC that stays silent. The timeout case below expects this value
        // in its text, as 0.5 s.
        in.connectTimeoutMs = 500;
        return in;
    }
};

// Resolve takes, in this order, the explicit home, the folder of the running binary, the folder of
// installed binaries and the data home. Each step below changes one of these or the binary folder
// itself, and checks which rule wins.
TEST(ProgramFolderRule, HomeThenPortableThenDataHome)
{
    QTemporaryDir exe, data;
    const QString bin = exe.path();
    const QString dataHome = data.path();
    const QString own = QDir(dataHome).filePath(QStringLiteral("trimbench"));

    auto r = platform::ProgramFolder::Resolve(QStringLiteral("/srv/bench"), bin, QString(), dataHome);
    EXPECT_EQ(r.path, QStringLiteral("/srv/bench"));
    EXPECT_EQ(r.why, Choice::Why::Home);

    // A folder of its own that the program may write: portable, as before.
    r = platform::ProgramFolder::Resolve(QString(), bin, QStringLiteral("/usr/bin"), dataHome);
    // The result is the canonical path, so the expectation is resolved too; otherwise a temporary
    // folder reached through a symbolic link would not compare equal.
    EXPECT_EQ(r.path, QDir(bin).canonicalPath());
    EXPECT_EQ(r.why, Choice::Why::Portable);

    // The installed binary folder never holds the files, also for root who could write it.
    r = platform::ProgramFolder::Resolve(QString(), bin, bin, dataHome);
    EXPECT_EQ(r.path, own);
    EXPECT_EQ(r.why, Choice::Why::DataHome);
    WriteFile(QDir(bin).filePath(QStringLiteral("settings.ini")), "[CONNECTIONS]\n");
    // Even with settings.ini in it, the installed binary folder is passed over.
    EXPECT_EQ(platform::ProgramFolder::Resolve(QString(), bin, bin, dataHome).why, Choice::Why::DataHome);

    // Elsewhere, a read-only folder with settings.ini stays portable; without it the data home is used.
    QFile::setPermissions(bin, QFile::ReadOwner | QFile::ExeOwner);
    // The settings.ini written above is still there and is what keeps the folder portable now that
    // its owner's write bit is gone.
    EXPECT_EQ(platform::ProgramFolder::Resolve(QString(), bin, QStringLiteral("/usr/bin"), dataHome).why,
              Choice::Why::Portable);
    QFile::remove(QDir(bin).filePath(QStringLiteral("settings.ini")));
    if (::geteuid() != 0) { // root may write any folder
        EXPECT_EQ(platform::ProgramFolder::Resolve(QString(), bin, QStringLiteral("/usr/bin"), dataHome).path, own);
    }
    // Gives the owner the write bit back so that QTemporaryDir can empty the folder at the end of
    // the test.
    QFile::setPermissions(bin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    qputenv("XDG_DATA_HOME", "relative/path"); // not absolute: ignored, as the XDG rules say
    EXPECT_EQ(platform::ProgramFolder::DataHome(), QDir::homePath() + QStringLiteral("/.local/share"));
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    EXPECT_EQ(platform::ProgramFolder::DataHome(), dataHome);
    // The environment belongs to the whole process, and the data folder is about to be deleted, so
    // later tests must not find it here.
    qunsetenv("XDG_DATA_HOME");
}

TEST(SetupCheck, SystemDigestDecidesAloneAndIsNeverShown)
{
    Rig b;
    // Made from the same text as the Office entry written next, so a digest file holding it
    // matches the settings.
    const QByteArray officeDigest = platform::AccessDigest::OfficeDigest(QStringLiteral("Завод")).toLatin1();
    WriteFile(b.home.filePath(QStringLiteral("settings.ini")), "[VELTRA]\nOffice=Завод\n");
    const QString local = b.home.filePath(QStringLiteral("access.digest"));

    // The program folder's file decides while there is no system-wide one.
    WriteFile(local, officeDigest + "\n");
    auto lines = RunSetupCheck(b.In());
    ASSERT_NE(Find(lines, QStringLiteral("mode")), nullptr);
    EXPECT_EQ(Find(lines, QStringLiteral("mode"))->level, Level::Ok) << Dump(lines);
    EXPECT_TRUE(Find(lines, QStringLiteral("mode"))->text.contains(QStringLiteral("program folder"))) << Dump(lines);

    // A system-wide file with another digest: restricted, and the local file is said to be ignored.
    ASSERT_TRUE(QDir(b.etc.path()).mkpath(QStringLiteral("trimbench")));
    const QString system = b.etc.filePath(QStringLiteral("trimbench/access.digest"));
    // Any text that differs from the office digest would do here; it stands for a file that grants
    // nothing.
    const QByteArray other = "0123456789abcdef0123456789abcdef";
    WriteFile(system, other + "\n");
    // Sets mode 0644, so the failure below comes from the digest itself and not from write bits of
    // group or others.
    QFile::setPermissions(system, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    lines = RunSetupCheck(b.In());
    const CheckLine* mode = Find(lines, QStringLiteral("mode"));
    // The local file still holds the matching digest, yet the mode fails: once a system-wide file
    // exists there is no falling back to the local one.
    EXPECT_EQ(mode->level, Level::Fail) << Dump(lines);
    EXPECT_TRUE(mode->text.contains(QStringLiteral("is ignored"))) << Dump(lines);

    // The system file with the right digest gives factory mode only when root owns it.
    WriteFile(system, officeDigest);
    lines = RunSetupCheck(b.In());
    mode = Find(lines, QStringLiteral("mode"));
    // The file belongs to the user running the test, so the accepted case can be reached only as
    // root. Other users check the refusal for the wrong owner instead.
    if (::geteuid() == 0) {
        EXPECT_EQ(mode->level, Level::Ok) << Dump(lines);
        EXPECT_TRUE(mode->text.contains(QStringLiteral("system-wide"))) << Dump(lines);
        // Writable by others: an operator could put their own digest there.
        QFile::setPermissions(system, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
        lines = RunSetupCheck(b.In());
        mode = Find(lines, QStringLiteral("mode"));
        EXPECT_EQ(mode->level, Level::Fail) << Dump(lines);
        EXPECT_TRUE(mode->text.contains(QStringLiteral("writable by group or others"))) << Dump(lines);
    } else {
        EXPECT_EQ(mode->level, Level::Fail) << Dump(lines);
        EXPECT_TRUE(mode->text.contains(QStringLiteral("not owned by root"))) << Dump(lines);
    }
    // At this point both digest files hold the office digest, so a leak from either one, in the
    // check or in the --where report, would be found.
    const std::string all = Dump(lines) + WhereReport(b.In()).toStdString();
    EXPECT_EQ(all.find(officeDigest.toStdString()), std::string::npos) << all;
    EXPECT_EQ(all.find(other.toStdString()), std::string::npos) << all;
}

// Each case gets its own Rig, so links do not pile up. No settings.ini is written, so COM3 gets
// selected without a Comm entry. In the third case COM3 leads to the terminal and COM12 dangles,
// which must not spoil the selected port.
TEST(SetupCheck, SerialMapEntries)
{
    Pty pty;
    ASSERT_FALSE(pty.Slave().isEmpty());
    struct Case {
        const char* name;
        bool good, dangling, noMap;
        Level com3, port; // the COM3 line (when there), the selected port
        const char* text;
    } cases[] = {
        {"good entry", true, false, false, Level::Ok, Level::Ok, "COM3 is selected and can be opened"},
        {"dangling link only", false, true, false, Level::Warn, Level::Fail, "no serial port to choose"},
        {"good and dangling", true, true, false, Level::Ok, Level::Ok, "dangling link to /nonexistent/ttyUSB7"},
        {"no map", false, false, true, Level::Ok, Level::Fail, "no serial map"},
    };
    for (const Case& c : cases) {
        Rig b;
        SetupInputs in = b.In();
        if (c.good) {
            ASSERT_TRUE(QFile::link(pty.Slave(), b.map.filePath(QStringLiteral("COM3"))));
        }
        if (c.dangling) {
            // A symbolic link can be made without its target existing, which is how an unplugged
            // adapter looks.
            ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/ttyUSB7"),
                                    b.map.filePath(c.good ? QStringLiteral("COM12") : QStringLiteral("COM3"))));
        }
        if (c.noMap)
            in.mapFolder = b.map.filePath(QStringLiteral("absent"));
        const auto lines = RunSetupCheck(in);
        const std::string dump = Dump(lines);
        const CheckLine* map = Find(lines, QStringLiteral("serial map"));
        ASSERT_NE(map, nullptr) << c.name;
        // This line judges the map folder alone: a map whose one link dangles is still Ok here,
        // and the COM3 line carries the warning.
        EXPECT_EQ(map->level, c.noMap ? Level::Warn : Level::Ok) << c.name << "\n" << dump;
        if (!c.noMap) {
            const CheckLine* com3 = Find(lines, QStringLiteral("COM3"));
            ASSERT_NE(com3, nullptr) << c.name << "\n" << dump;
            EXPECT_EQ(com3->level, c.com3) << c.name << "\n" << dump;
        }
        const CheckLine* port = Find(lines, QStringLiteral("calibrator port"));
        ASSERT_NE(port, nullptr) << c.name;
        EXPECT_EQ(port->level, c.port) << c.name << "\n" << dump;
        // Searched in the whole dump because the text sits on a different line from case to case:
        // in the third it is about COM12, which has no level check of its own.
        EXPECT_NE(dump.find(c.text), std::string::npos) << c.name << "\n" << dump;
    }
}

// The serial map's line, in the map's or the automatic numbering, and the
// port the window would select for each CONNECTIONS/Comm.
TEST(SetupCheck, SerialMapLineAndTheSelectedPortForEachComm)
{
    Pty pty;
    ASSERT_FALSE(pty.Slave().isEmpty());
    enum class Ports { Map, EmptyMap, NoMapNoDevices, NoMapOneDevice };
    struct Row {
        Ports ports;
        const char* comm; // null: no settings.ini
        Level map, port;
        const char* mapText;
        const char* portText;
    } rows[] = {
        {Ports::Map, nullptr, Level::Ok, Level::Ok, ": COM3, COM7", "COM3 is selected and can be opened\n"},
        {Ports::Map, "1", Level::Ok, Level::Ok, ": COM3, COM7", "COM7 is selected and can be opened\n"},
        {Ports::Map, "5", Level::Ok, Level::Ok, ": COM3, COM7",
         "COM3 is selected and can be opened (CONNECTIONS/Comm=5 is past the end of the list: the first port)"},
        {Ports::Map, "-1", Level::Ok, Level::Fail, ": COM3, COM7",
         "settings.ini selects no port (CONNECTIONS/Comm=-1 in "},
        {Ports::Map, "-1", Level::Ok, Level::Fail, ": COM3, COM7", "Comm=<its index> there (0 COM3, 1 COM7)"},
        {Ports::Map, "first", Level::Ok, Level::Warn, ": COM3, COM7", "CONNECTIONS/Comm=first in "},
        {Ports::Map, "first", Level::Ok, Level::Warn, ": COM3, COM7",
         "is not a number, so the first port, COM3, is selected (and can be opened)"},
        {Ports::EmptyMap, nullptr, Level::Fail, Level::Fail, " has no COMn entries: plug the calibrator's",
         "no serial port to choose: the run buttons are hidden; plug the calibrator's USB serial adapter in (its "
         "entry appears in "},
        {Ports::NoMapNoDevices, nullptr, Level::Warn, Level::Fail, "ttyUSB*, ttyACM*: none",
         "no serial port to choose: the run buttons are hidden; plug the calibrator's USB serial adapter in; with "
         "the package's udev rules"},
        {Ports::NoMapOneDevice, nullptr, Level::Warn, Level::Ok, "ttyUSB*, ttyACM*: COM33",
         "COM33 is selected and can be opened\n"},
    };
    for (const Row& row : rows) {
        Rig b;
        SetupInputs in = b.In();
        if (row.ports == Ports::Map) {
            // Made out of order: the line lists them by number.
            ASSERT_TRUE(QFile::link(pty.Slave(), b.map.filePath(QStringLiteral("COM7"))));
            ASSERT_TRUE(QFile::link(pty.Slave(), b.map.filePath(QStringLiteral("COM3"))));
        }
        if (row.ports == Ports::NoMapNoDevices || row.ports == Ports::NoMapOneDevice)
            in.mapFolder = b.map.filePath(QStringLiteral("absent"));
        if (row.ports == Ports::NoMapOneDevice) {
            ASSERT_TRUE(QFile::link(pty.Slave(), b.dev.filePath(QStringLiteral("ttyUSB0"))));
        }
        if (row.comm)
            WriteFile(b.home.filePath(QStringLiteral("settings.ini")),
                      QByteArray("[CONNECTIONS]\nComm=") + row.comm + "\n");
        const auto lines = RunSetupCheck(in);
        const std::string dump = Dump(lines);
        const std::string which = std::string(row.comm ? row.comm : "-") + " " + row.portText;
        const CheckLine* map = Find(lines, QStringLiteral("serial map"));
        const CheckLine* port = Find(lines, QStringLiteral("calibrator port"));
        ASSERT_TRUE(map && port) << which << "\n" << dump;
        EXPECT_EQ(map->level, row.map) << which << "\n" << dump;
        EXPECT_TRUE(map->text.contains(QString::fromUtf8(row.mapText))) << which << "\n" << dump;
        EXPECT_EQ(port->level, row.port) << which << "\n" << dump;
        EXPECT_NE(dump.find(row.portText), std::string::npos) << which << "\n" << dump;
    }
}

// Another process with the port open is named; the port still opens, so a run can use it.
TEST(SetupCheck, PortOpenInAnotherProcessIsNamed)
{
    Pty pty;
    ASSERT_FALSE(pty.Slave().isEmpty());
    QProcess holder;
    // With the terminal as its standard input, sleep holds it open for as long as it runs.
    holder.setStandardInputFile(pty.Slave());
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted());
    // Read while the process runs, since QProcess reports 0 once it has ended.
    const qint64 pid = holder.processId();
    Rig b;
    ASSERT_TRUE(QFile::link(pty.Slave(), b.map.filePath(QStringLiteral("COM3"))));
    const auto lines = RunSetupCheck(b.In());
    // Stopped before the assertions, so a failing ASSERT does not leave the test with the process
    // still running.
    holder.kill();
    holder.waitForFinished();
    const CheckLine* com3 = Find(lines, QStringLiteral("COM3"));
    ASSERT_NE(com3, nullptr) << Dump(lines);
    EXPECT_EQ(com3->level, Level::Warn) << Dump(lines);
    EXPECT_TRUE(com3->text.contains(QStringLiteral("also open in sleep (pid %1)").arg(pid))) << Dump(lines);
    EXPECT_EQ(Find(lines, QStringLiteral("calibrator port"))->level, Level::Ok) << Dump(lines);
}

TEST(SetupCheck, PlcAddressesAnswerRefuseOrTimeOut)
{
    Listener answers("127.0.0.181", 6613, false);
    Listener answersToo("127.0.0.181", 7714, false);
    Listener full("127.0.0.183", 6613, true);
    ASSERT_TRUE(answers.Ok() && answersToo.Ok() && full.Ok());
    ASSERT_TRUE(full.Full());
    struct Case {
        const char* address;
        Level level;
        const char* text;
    } cases[] = {
        {"127.0.0.181", Level::Ok, "127.0.0.181:6613 answers"},
        {"127.0.0.182", Level::Fail, "127.0.0.182:6613 refused the connection"},
        {"127.0.0.183", Level::Fail, "127.0.0.183:6613 did not answer within 0.5 s"},
        {"127.0.0.1.5", Level::Fail, "is not an IPv4 address"},
        {"127.000.000.181", Level::Ok, "answers"}, // leading zeros, as the address edits allow them
    };
    for (const Case& c : cases) {
        Rig b;
        SetupInputs in = b.In();
        in.target = QString::fromLatin1(c.address);
        in.service = QStringLiteral("127.0.0.181");
        const auto lines = RunSetupCheck(in);
        const CheckLine* target = Find(lines, QStringLiteral("target PLC"));
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->level, c.level) << c.address << "\n" << Dump(lines);
        EXPECT_TRUE(target->text.contains(QLatin1String(c.text))) << c.address << "\n" << Dump(lines);
        EXPECT_EQ(Find(lines, QStringLiteral("service PLC"))->level, Level::Ok) << Dump(lines);
    }
}

// The whole command as an operator runs it: a ready rig gives 0, and an
// entry the user may not open gives 1 with the reason.
TEST(SetupCheck, CommandReportsReadyAndWhyNot)
{
    Pty pty;
    ASSERT_FALSE(pty.Slave().isEmpty());
    Listener target("127.0.0.184", 6613, false);
    Listener service("127.0.0.184", 7714, false);
    ASSERT_TRUE(target.Ok() && service.Ok());
    // The rig lives where the other user of the second half may enter it, whatever
    // the modes of the folders above the build.
    testsupport::OtherUserFolder rigFolder;
    if (!rigFolder.Ok())
        GTEST_SKIP() << rigFolder.Why().toStdString();
    const QString home = rigFolder.MakeFolder(QStringLiteral("home"));
    const QString map = rigFolder.MakeFolder(QStringLiteral("serialcomm"));
    const QByteArray digest = platform::AccessDigest::OfficeDigest(QStringLiteral("x")).toLatin1();
    WriteFile(home + QStringLiteral("/settings.ini"),
              "[CONNECTIONS]\nTarget=127.0.0.184\nService=127.0.0.184\nComm=0\n[VELTRA]\nOffice=x\n");
    WriteFile(home + QStringLiteral("/access.digest"), digest + "\n");
    ASSERT_TRUE(QFile::link(pty.Slave(), map + QStringLiteral("/COM5")));
    ::chmod(QFile::encodeName(home + QStringLiteral("/access.digest")).constData(), 0644);
    ::chmod(QFile::encodeName(home + QStringLiteral("/settings.ini")).constData(), 0644);

    auto run = [&](const QString& program, const QStringList& prefix, QProcessEnvironment env, int* code) {
        QProcess p;
        env.insert(QStringLiteral("SERIALCOMM_DIR"), map);
        p.setProcessEnvironment(env);
        const QStringList check{QStringLiteral("--check"), QStringLiteral("--home"), home};
        if (prefix.isEmpty())
            p.start(program, check);
        else
            p.start(prefix[0], prefix.mid(1) + QStringList{program} + check);
        EXPECT_TRUE(p.waitForFinished(60000));
        *code = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
    };
    int code = -1;
    QString out = run(Program(), {}, QProcessEnvironment::systemEnvironment(), &code);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[ ok ] COM5: -> ") + pty.Slave() + QStringLiteral(", opens")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("verdict: ready for a run"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QString::fromLatin1(digest))) << out.toStdString();

    // The same rig for a user who may not open the terminal: as nobody when
    // we are root (a copy of the program and its library in the rig's folder),
    // else with the device's permissions taken away.
    QStringList prefix;
    QString program = Program();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            GTEST_SKIP() << "setpriv is needed to run as another user";
        program = rigFolder.CopyProgram(Program());
        ASSERT_FALSE(program.isEmpty()) << rigFolder.Why().toStdString();
        env = rigFolder.Environment();
        prefix = testsupport::OtherUserFolder::AsNobody();
    } else {
        ASSERT_EQ(::chmod(QFile::encodeName(pty.Slave()).constData(), 0), 0);
    }
    out = run(program, prefix, env, &code);
    EXPECT_EQ(code, 1) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[FAIL] calibrator port: COM5 is selected and cannot be used: "
                                            "permission denied: ") +
                             pty.Slave()))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("verdict: NOT ready for a run"))) << out.toStdString();
}

} // namespace
