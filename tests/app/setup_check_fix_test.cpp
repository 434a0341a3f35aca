// trimbench --check: every FAIL line names the file or setting, the system's
// reason and what to do; unreadable files as a user who cannot read them; the
// station history in a real SQLite file and the factory history against a real
// PostgreSQL server.

#include "app/setup_check.h"
#include "check_support.h"
#include "platform/access_digest.h"
#include "records/factory_history.h"
#include "records/pg_server.h"
#include "records/station_history.h"
#include "support/other_user.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using check_test::Dump;
using check_test::Find;
using check_test::WriteFile;

using Level = CheckLine::Level;
using Choice = platform::ProgramFolder::Choice;

// A pseudo-terminal stands in for the calibrator's tty.
struct Pty {
    // Both stay -1, and path stays empty, when openpty fails; close on -1 then just returns an
    // error.
    int master = -1, slave = -1;
    QString path;
    // Opens both ends and keeps them open as long as the object lives, so the slave's device path
    // stays usable for a program that opens it by name.
    Pty()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = QString::fromLocal8Bit(name);
    }
    // Closing both ends makes the slave's device path vanish, so a link to it must not be used
    // after the Bench that holds this object is gone.
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

struct Bench {
    QTemporaryDir home, map, dev, etc;
    Pty pty;
    Bench()
    {
        // QTemporaryDir makes its folders for the owner alone (0700). The helper run as another
        // user has to enter them, so they are opened to 0755.
        for (const QString& d : {home.path(), map.path(), dev.path(), etc.path()})
            ::chmod(QFile::encodeName(d).constData(), 0755);
        // The only port of the bench. COM3 therefore has index 0 in the list, which is why Comm=0
        // selects it and the Comm=-5 case expects the hint "(0 COM3)".
        QFile::link(pty.path, map.filePath(QStringLiteral("COM3")));
    }
    QString Settings() const { return home.filePath(QStringLiteral("settings.ini")); }
    // The trimbench subfolder does not exist until MakeSystemDigest() makes it, so a plain bench
    // has no system-wide digest.
    QString SystemDigest() const { return etc.filePath(QStringLiteral("trimbench/access.digest")); }
    // Builds the inputs of the check from the temporary folders, so that the digest, ports and
    // settings of the machine running the test play no part. The reason for the folder choice is
    // passed in because the advice for a missing digest depends on it.
    SetupInputs In(Choice::Why why = Choice::Why::Home) const
    {
        SetupInputs in;
        in.folder = {home.path(), why};
        in.mapFolder = map.path();
        in.devFolder = dev.path();
        in.systemDigest = SystemDigest();
        // Both addresses are set here, which keeps the PLC lines the same whatever settings.ini
        // says. A test that wants the Target from the file has to clear the field first.
        in.target = in.service = QStringLiteral("127.0.0.187"); // refused at once
        in.connectTimeoutMs = 500;
        return in;
    }
    // A bench in factory mode with the program folder's file.
    void Ready(const QByteArray& connections = "Comm=0\n")
    {
        // The argument lands inside [CONNECTIONS] and must end with a line break, or the [VELTRA]
        // header would be glued to its last line.
        WriteFile(Settings(), "[CONNECTIONS]\n" + connections + "[VELTRA]\nOffice=Завод\n");
        // The digest is made from the same Office text as written above, so the two match until a
        // test overwrites one of them.
        WriteFile(home.filePath(QStringLiteral("access.digest")),
                  platform::AccessDigest::OfficeDigest(QStringLiteral("Завод")).toLatin1() + "\n");
    }
    // Adds the system-wide digest with exact permissions. The modes are set with chmod after the
    // files exist, because the umask would otherwise strip bits such as the group write of 0664
    // that a case depends on. A failed ASSERT in here leaves this helper, not the calling test.
    void MakeSystemDigest(const QByteArray& bytes, int mode, int dirMode = 0755)
    {
        ASSERT_TRUE(QDir(etc.path()).mkpath(QStringLiteral("trimbench")));
        WriteFile(SystemDigest(), bytes);
        ::chmod(QFile::encodeName(SystemDigest()).constData(), mode);
        ::chmod(QFile::encodeName(etc.filePath(QStringLiteral("trimbench"))).constData(), dirMode);
    }
};

// Each failure of the set-up an operator meets: its line, its level, and that
// the line says what to do.
TEST(SetupCheckFixes, EveryFailSaysWhatToDo)
{
    // Serves twice: as the valid content of digest files, and at the end of each case as the text
    // that must not appear in the output.
    const QByteArray digest = platform::AccessDigest::OfficeDigest(QStringLiteral("Завод")).toLatin1();
    // One broken set-up: arrange damages a fresh Bench, then the line named by item must have the
    // given level and contain all of the texts. Only that line is judged; others, such as the PLCs
    // that refuse the connection, may fail as well.
    struct Case {
        const char* name;
        std::function<void(Bench&)> arrange;
        Choice::Why why;
        const char* item;
        Level level;
        std::vector<QString> texts; // each must be in the line
    };
    // The files belong to whoever runs the test. For root the ownership is right and the write
    // permission is what gets reported; for an ordinary user the wrong owner is reported, so the
    // two system-wide cases expect different texts.
    const bool root = ::geteuid() == 0;
    const std::vector<Case> cases = {
        {"installed program without a factory-mode file",
         [](Bench& b) { WriteFile(b.Settings(), "[VELTRA]\nOffice=Завод\n"); },
         Choice::Why::DataHome,
         "mode",
         Level::Fail,
         {QStringLiteral("for the installed program an administrator makes "),
          QStringLiteral("sudo install -d -m 755 "), QStringLiteral("md5sum | cut -c1-32 | sudo tee "),
          QStringLiteral("sudo chmod 644 ")}},
        {"own folder without a factory-mode file",
         [](Bench& b) { WriteFile(b.Settings(), "[VELTRA]\nOffice=Завод\n"); },
         Choice::Why::Home,
         "mode",
         Level::Fail,
         {QStringLiteral("make it: printf %s '<the Office text>' | md5sum | cut -c1-32 > ")}},
        {"system-wide digest writable by its group",
         [&](Bench& b) {
             // The program folder's own digest is valid here, so the expected FAIL can come only
             // from the system-wide file.
             b.Ready();
             b.MakeSystemDigest(digest, 0664);
         },
         Choice::Why::Home,
         "mode",
         Level::Fail,
         {root ? QStringLiteral("writable by group or others") : QStringLiteral("is not owned by root"),
          QStringLiteral("sudo chown root:root "), QStringLiteral(" && sudo chmod 644 ")}},
        {"system-wide folder writable by others",
         [&](Bench& b) {
             // The file itself has the accepted mode 0644; just the folder is open to others, who
             // could replace the file in it. The advice must therefore be about the folder, with
             // 755.
             b.Ready();
             b.MakeSystemDigest(digest, 0644, 0777);
         },
         Choice::Why::Home,
         "mode",
         Level::Fail,
         {root ? QStringLiteral("sudo chmod 755 ") : QStringLiteral("sudo chown root:root ")}},
        {"malformed digest",
         [](Bench& b) {
             // The replacement has the right length, 32 hexadecimal digits, but its letters are
             // upper case. This pins down that the form is checked strictly and that the line
             // names the expected form instead of reporting a mismatch.
             b.Ready();
             WriteFile(b.home.filePath(QStringLiteral("access.digest")), "0123456789ABCDEF0123456789ABCDEF\n");
         },
         Choice::Why::Home,
         "mode",
         Level::Fail,
         {QStringLiteral("does not hold a digest"), QStringLiteral("32 lowercase hexadecimal digits"),
          QStringLiteral("md5sum")}},
        {"no Office key",
         [&](Bench& b) {
             // The digest is valid, so what is missing is the Office key alone.
             WriteFile(b.Settings(), "[CONNECTIONS]\nComm=0\n");
             WriteFile(b.home.filePath(QStringLiteral("access.digest")), digest);
         },
         Choice::Why::Home,
         "mode",
         Level::Fail,
         {QStringLiteral("has no [VELTRA] Office="), QStringLiteral("add a line [VELTRA]")}},
        {"Office text that does not match",
         [&](Bench& b) {
             // Differs from the text behind the digest just in the case of its first letter, the
             // mistake that the expected hint "letter case counts" is for.
             WriteFile(b.Settings(), "[VELTRA]\nOffice=завод\n");
             WriteFile(b.home.filePath(QStringLiteral("access.digest")), digest);
         },
         Choice::Why::Home,
         "mode",
         Level::Fail,
         {QStringLiteral("does not match"), QStringLiteral("letter case counts"),
          QStringLiteral("make the digest anew")}},
        {"no serial port",
         [](Bench& b) {
             // Removes the bench's single COM link; the device folder is empty too, so there is
             // nothing left to choose from.
             b.Ready();
             QFile::remove(b.map.filePath(QStringLiteral("COM3")));
         },
         Choice::Why::Home,
         "calibrator port",
         Level::Fail,
         {QStringLiteral("no serial port to choose"), QStringLiteral("plug the calibrator's USB serial adapter in"),
          QStringLiteral("trimbench --list-ports")}},
        {"Comm=-5",
         [](Bench& b) { b.Ready("Comm=-5\n"); },
         Choice::Why::Home,
         "calibrator port",
         Level::Fail,
         {QStringLiteral("CONNECTIONS/Comm=-5 in "), QStringLiteral("settings.ini"),
          QStringLiteral("write Comm=<its index> there (0 COM3)")}},
        {"Comm=abc",
         [](Bench& b) { b.Ready("Comm=abc\n"); },
         Choice::Why::Home,
         "calibrator port",
         Level::Warn,
         {QStringLiteral("CONNECTIONS/Comm=abc in "), QStringLiteral("is not a number, so the first port, COM3")}},
        {"malformed Target",
         [](Bench& b) { b.Ready("Comm=0\nTarget=192.168.1\n"); },
         Choice::Why::Home,
         "target PLC",
         Level::Fail,
         {QStringLiteral("\"192.168.1\" (CONNECTIONS/Target in "), QStringLiteral("settings.ini) is not an IPv4"),
          QStringLiteral("write four numbers 0..255")}},
    };
    for (const Case& c : cases) {
        // A new bench for each case, so that no file of an earlier case can influence a later one.
        Bench b;
        c.arrange(b);
        SetupInputs in = b.In(c.why);
        // In() presets a loopback address, which would hide the malformed Target of settings.ini.
        // With the field empty the check takes the address from the file.
        if (QLatin1String(c.item) == QLatin1String("target PLC"))
            in.target.clear(); // from settings.ini
        const auto lines = RunSetupCheck(in);
        const CheckLine* line = Find(lines, QString::fromLatin1(c.item));
        // Must be an ASSERT: the lines below dereference the pointer. It ends the whole test, so
        // the cases after it are not run.
        ASSERT_NE(line, nullptr) << c.name << "\n" << Dump(lines);
        EXPECT_EQ(line->level, c.level) << c.name << "\n" << Dump(lines);
        for (const QString& t : c.texts)
            EXPECT_TRUE(line->text.contains(t)) << c.name << ": no \"" << t.toStdString() << "\"\n" << Dump(lines);
        // The whole output is searched, not just the line under test: advice about the digest must
        // not give away the digest itself or the Office setting it is made from.
        const std::string all = Dump(lines);
        EXPECT_EQ(all.find(digest.toStdString()), std::string::npos) << c.name;
        EXPECT_EQ(all.find("Office=Завод"), std::string::npos) << c.name << ": the Office text is shown\n" << all;
    }
}

// Result of one helper process. The code stays -1, which no test here expects, when the process
// did not start or did not finish in time.
struct Helper {
    QString out;
    int code = -1;
};

// Runs the check in a process of its own, for what cannot be changed inside the test: the user,
// the locale and Qt's plugin path. A prefix is a command that starts the helper, as setpriv does;
// its first element becomes the program, and the helper's path and arguments follow its options.
Helper RunHelper(const QStringList& prefix, const Bench& b, const QString& program = QStringLiteral(SETUP_CHECK_HELPER),
                 const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    // The order is the helper's command line: program folder, system-wide digest, COM links,
    // devices.
    const QStringList args{b.home.path(), b.SystemDigest(), b.map.path(), b.dev.path()};
    if (prefix.isEmpty())
        p.start(program, args);
    else
        p.start(prefix[0], prefix.mid(1) + QStringList{program} + args);
    Helper h;
    // On a time-out after 60 s the default result is returned, and the destructor of QProcess
    // kills a helper that is still running.
    if (!p.waitForFinished(60000))
        return h;
    h.code = p.exitCode();
    // Standard error comes after all of standard output, so the order of lines holds within each
    // stream but not between them.
    h.out = QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
    return h;
}

// Picks the lines that begin with the given text and keeps their order, which lets a test address
// the first FAIL by index.
QStringList Lines(const QString& out, const QString& start)
{
    QStringList found;
    for (const QString& l : out.split(u'\n'))
        if (l.startsWith(start))
            found << l;
    return found;
}

// A file the user cannot read: one FAIL line with the file, the system's reason
// (in English under any locale) and the command that mends it; nothing else
// fails because of it.
TEST(SetupCheckFixes, UnreadableFilesAsAnotherUser)
{
    // Root is needed to give files away with chown and to switch users. Root itself reads files
    // whatever their mode, so the check cannot run in this process either.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files another user cannot read";
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "setpriv is needed to run as another user";
    const QStringList nobody = testsupport::OtherUserFolder::AsNobody();
    // The helper and the library it loads, where that user may reach them.
    testsupport::OtherUserFolder runFolder;
    if (!runFolder.Ok())
        GTEST_SKIP() << runFolder.Why().toStdString();
    const QString helper = runFolder.CopyProgram(QStringLiteral(SETUP_CHECK_HELPER));
    ASSERT_FALSE(helper.isEmpty()) << runFolder.Why().toStdString();
    QProcessEnvironment env = runFolder.Environment();
    // A Russian locale is requested on purpose: the system's reason is still expected as
    // "Permission denied".
    env.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
    const QByteArray digest = platform::AccessDigest::OfficeDigest(QStringLiteral("Завод")).toLatin1();
    const passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    // The program folder and the calibrator's tty are the user's; only the file under test is not.
    auto give = [pw](const Bench& b) {
        // The chown is not recursive: files already in the program folder stay root's. Without the
        // pty in this list the calibrator port would add a FAIL of its own and upset the count
        // below.
        for (const QString& p : {b.home.path(), b.pty.path})
            ASSERT_EQ(::chown(QFile::encodeName(p).constData(), pw->pw_uid, pw->pw_gid), 0);
    };

    {
        Bench b;
        b.Ready();
        // Comes after Ready(), but settings.ini keeps its owner root, so mode 0600 shuts the user
        // out although the folder is his.
        give(b);
        ::chmod(QFile::encodeName(b.Settings()).constData(), 0600);
        const Helper h = RunHelper(nobody, b, helper, env);
        EXPECT_EQ(h.code, 1) << h.out.toStdString();
        const QStringList fails = Lines(h.out, QStringLiteral("[FAIL]"));
        ASSERT_EQ(fails.size(), 3) << h.out.toStdString(); // settings, and both PLCs refusing
        // The line is compared from its start and at its end, so the file, reason, owner, mode and
        // the complete command are all pinned down.
        EXPECT_TRUE(fails[0].startsWith(QStringLiteral("[FAIL] settings: ") + b.Settings() +
                                        QStringLiteral(" cannot be read: Permission denied (root:root, mode 0600); ")))
            << h.out.toStdString();
        EXPECT_TRUE(fails[0].endsWith(QStringLiteral("sudo chown nobody: ") + b.Settings() +
                                      QStringLiteral(" && sudo chmod 644 ") + b.Settings()))
            << h.out.toStdString();
        // Without the Office text there is nothing to compare the digest with. The mode has to be
        // a note, since a FAIL would send the operator after a second problem that may not exist.
        EXPECT_TRUE(h.out.contains(QStringLiteral("[note] mode: not decided: settings.ini cannot be read")))
            << h.out.toStdString();
        EXPECT_FALSE(h.out.contains(QStringLiteral("does not match"))) << h.out.toStdString();
    }
    {
        // The system-wide file at mode 600: root's own, so the operator's program cannot read it.
        Bench b;
        b.Ready();
        give(b);
        // The content is valid and matches; only the mode 0600 stands in the way. The folder keeps
        // 0755, so the user gets as far as the file.
        b.MakeSystemDigest(digest, 0600);
        const Helper h = RunHelper(nobody, b, helper, env);
        EXPECT_EQ(h.code, 1) << h.out.toStdString();
        const QStringList mode = Lines(h.out, QStringLiteral("[FAIL] mode: "));
        ASSERT_EQ(mode.size(), 1) << h.out.toStdString();
        EXPECT_TRUE(mode[0].contains(b.SystemDigest() + QStringLiteral(" cannot be read: Permission denied")))
            << h.out.toStdString();
        // A file that could not be read must not be reported as one with bad content, which would
        // lead the operator to make a new digest for nothing.
        EXPECT_FALSE(mode[0].contains(QStringLiteral("does not hold a digest"))) << h.out.toStdString();
        EXPECT_TRUE(mode[0].endsWith(QStringLiteral("sudo chmod 644 ") + b.SystemDigest())) << h.out.toStdString();
        EXPECT_FALSE(h.out.contains(QString::fromLatin1(digest))) << h.out.toStdString();
    }
}

TEST(SetupCheckFixes, StationHistory)
{
    {
        Bench b;
        b.Ready();
        // Points into the list returned by the check. Assigning a new list to lines invalidates
        // it, so it has to be looked up again after each run.
        const CheckLine* l = nullptr;
        auto lines = RunSetupCheck(b.In());
        ASSERT_NE(l = Find(lines, QStringLiteral("station history")), nullptr) << Dump(lines);
        EXPECT_EQ(l->level, Level::Ok) << Dump(lines);
        // A missing history is a normal state of a new bench, hence Ok and not a warning.
        EXPECT_TRUE(l->text.contains(QStringLiteral("is not there yet, made at the first run"))) << Dump(lines);

        // A history written by the program: opens, WAL, its runs counted.
        {
            // The block closes the history before the check opens the same file. Messages of the
            // history are dropped; a failure to write shows in the result of Flush.
            records::StationHistory h(records::StationHistory::DefaultPath(b.home.path()), [](const QString&) {});
            records::RunRecord r;
            r.id = QStringLiteral("5b0c7a52-1a38-4a53-9d1e-6a1b8bd0c001");
            r.kind = records::RunKind::Test;
            r.started = QDateTime::currentDateTimeUtc();
            r.outcome = records::RunOutcome::Passed;
            r.ended = r.started;
            h.EndRun(r);
            // The record must be in the file before the check counts it, or the expected "1
            // run(s)" would depend on timing.
            ASSERT_TRUE(h.Flush(20000));
        }
        lines = RunSetupCheck(b.In());
        l = Find(lines, QStringLiteral("station history"));
        EXPECT_EQ(l->level, Level::Ok) << Dump(lines);
        EXPECT_TRUE(l->text.contains(QStringLiteral("opens (1 run(s), WAL, "))) << Dump(lines);
    }
    // Histories that must be refused. Non-empty bytes are written as the file itself; empty bytes
    // mean that a real SQLite file with a higher version is made instead.
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* text;
    } cases[] = {
        {"damaged", QByteArray(8192, 'x'), "move it aside (mv "},
        {"newer program", QByteArray(), "was written by a newer program (history version 99"},
    };
    for (const Case& c : cases) {
        Bench b;
        b.Ready();
        const QString path = records::StationHistory::DefaultPath(b.home.path());
        if (!c.bytes.isEmpty()) {
            WriteFile(path, c.bytes);
        } else {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            // SQLite keeps user_version in the file's header, so the number outlives this
            // connection and is what the check reports as history version 99.
            QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=99"));
            db.close();
            // Qt wants no QSqlDatabase copy left when a connection is removed, so the handle is
            // emptied first. The queries above were temporaries and are already gone.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        }
        const auto lines = RunSetupCheck(b.In());
        const CheckLine* l = Find(lines, QStringLiteral("station history"));
        ASSERT_NE(l, nullptr) << c.name;
        EXPECT_EQ(l->level, Level::Fail) << c.name << "\n" << Dump(lines);
        EXPECT_TRUE(l->text.contains(QLatin1String(c.text))) << c.name << "\n" << Dump(lines);
    }
}

// Without Qt's SQLite driver (as with --no-install-recommends before the
// package depended on it) the check fails and names the package.
TEST(SetupCheckFixes, NoSqliteDriverFails)
{
    Bench b;
    b.Ready();
    // Qt reads qt.conf from the folder of the executable. The helper is copied so that the file
    // next to it affects this run and not the built helper.
    QTemporaryDir bin;
    const QString helper = bin.filePath(QStringLiteral("setup_check_helper"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SETUP_CHECK_HELPER), helper));
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::ExeOwner);
    // Qt looks for its plugins, the SQL drivers among them, where qt.conf says.
    WriteFile(bin.filePath(QStringLiteral("qt.conf")), "[Paths]\nPlugins=" + bin.filePath("none").toUtf8() + "\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable would add another plugin folder to the search and could bring the SQLite
    // driver back.
    env.remove(QStringLiteral("QT_PLUGIN_PATH"));
    const Helper h = RunHelper({}, b, helper, env);
    EXPECT_EQ(h.code, 1) << h.out.toStdString();
    EXPECT_TRUE(h.out.contains(QStringLiteral("[FAIL] station history: Qt's SQLite driver (QSQLITE) is not installed"
                                              ": no run can be kept and every run logs it: sudo apt install "
                                              "libqt6sql6-sqlite")))
        << h.out.toStdString();
}

// The factory history against a real server: reachable without tables,
// reachable with them, a role without rights, a wrong login, a stopped server,
// a malformed section, a missing database, a schema newer or older than ours.
TEST(SetupCheckFixes, FactoryHistory)
{
    if (!PgServer::Installed())
        GTEST_SKIP() << "PostgreSQL 15 is not installed";
    // One server for the whole test, and the steps build on each other: first without tables, then
    // with them, then with changed versions, and stopped at the end. They cannot be reordered
    // freely.
    PgServer pg;
    QString error;
    ASSERT_TRUE(pg.Init(&error)) << error.toStdString();
    ASSERT_TRUE(pg.Start(&error)) << error.toStdString();
    // A second role that may log in and read, but not write records.
    {
        // Appends, so that the entries already in the password file stay. The fields are host,
        // port, database, user and password; the star lets the login serve for each database. The
        // role itself is created further down.
        QFile pass(pg.Path("pgpass"));
        ASSERT_TRUE(pass.open(QIODevice::Append));
        pass.write(QStringLiteral("%1:%2:*:clerk:clerk-secret\n").arg(pg.SocketDir()).arg(PgServer::kPort).toUtf8());
    }
    // The extra text comes last and so falls into [FACTORY_HISTORY]. The host is a folder, which
    // PostgreSQL's client takes as the place of a Unix socket. User and extra are filled in by one
    // call, so a percent sign in the first is not taken for a placeholder.
    auto settings = [&](const QString& user, const QString& extra = QString()) {
        return QStringLiteral("[CONNECTIONS]\nComm=0\n[VELTRA]\nOffice=Завод\n[FACTORY_HISTORY]\nHost=%1\nPort=%2\n"
                              "Database=postgres\nUser=%3\n%4")
            .arg(pg.SocketDir())
            .arg(PgServer::kPort)
            .arg(user, extra)
            .toUtf8();
    };
    auto check = [&](const QByteArray& ini) {
        Bench b;
        b.Ready();
        // Replaces the settings that Ready() wrote but repeats their Office text, so the digest
        // still matches.
        WriteFile(b.Settings(), ini);
        return RunSetupCheck(b.In());
    };
    // The pointer found here lives as long as the list passed in, which is a temporary of the
    // calling line. A failed ASSERT leaves just this lambda, and the remaining steps still run.
    auto expect = [&](const char* name, const QList<CheckLine>& lines, Level level, const QString& text) {
        const CheckLine* l = Find(lines, QStringLiteral("factory history"));
        ASSERT_NE(l, nullptr) << name << "\n" << Dump(lines);
        EXPECT_EQ(l->level, level) << name << "\n" << Dump(lines);
        EXPECT_TRUE(l->text.contains(text)) << name << ": no \"" << text.toStdString() << "\"\n" << Dump(lines);
    };

    // Not configured: no line.
    {
        Bench b;
        b.Ready();
        EXPECT_EQ(Find(RunSetupCheck(b.In()), QStringLiteral("factory history")), nullptr);
    }
    // Has to come before the block that connects a FactoryHistory, since that leaves the tables in
    // this database.
    expect("no tables yet", check(settings(QStringLiteral("bench"))), Level::Ok,
           QStringLiteral("its tables are made at the first record"));
    // The administrator's statements, as the server's own user.
    const auto admin = [&](const QStringList& statements) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        db.setHostName(pg.SocketDir());
        db.setPort(PgServer::kPort);
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QStringLiteral("bench"));
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        // The statements are sent one at a time. PostgreSQL refuses CREATE DATABASE inside a
        // transaction block, and several statements in one string would run as one.
        for (const QString& sql : statements)
            EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        q.finish();
        db.close();
        // The handle is released before the connection is removed, which leaves the name "admin"
        // free for the next call.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    };
    {
        records::FactorySettings f{pg.SocketDir(), PgServer::kPort, QStringLiteral("postgres"), QStringLiteral("bench"),
                                   QStringLiteral("bench")};
        // Connecting creates the tables, which the GRANT below names and would fail without.
        records::FactoryHistory fh(f);
        ASSERT_TRUE(fh.Connect(&error)) << error.toStdString();
    }
    // The role can read the schema version and both record tables but gets no INSERT. The check
    // should thus get past the version and name exactly the two missing rights.
    admin({QStringLiteral("CREATE ROLE clerk LOGIN PASSWORD 'clerk-secret'"),
           QStringLiteral("GRANT SELECT ON trimbench_schema, runs, checks TO clerk")});
    expect("schema in place", check(settings(QStringLiteral("bench"))), Level::Ok,
           QStringLiteral("answers, schema version %1, role bench may write records")
               .arg(records::FactoryHistory::SchemaVersion()));
    expect("role without rights", check(settings(QStringLiteral("clerk"))), Level::Fail,
           QStringLiteral("role clerk lacks INSERT ON runs, INSERT ON checks: records stay on this bench; the "
                          "administrator runs: GRANT INSERT ON runs, checks TO clerk"));
    // No password for this user is added to the file here, and the role is never created.
    expect("no password", check(settings(QStringLiteral("stranger"))), Level::Fail,
           QStringLiteral("put the password in ~/.pgpass"));
    // The same settings that passed before with one Password line more, so that line alone makes
    // the section malformed.
    expect("malformed section", check(settings(QStringLiteral("bench"), QStringLiteral("Password=x\n"))), Level::Fail,
           QStringLiteral("is malformed"));
    // Swaps the database name in otherwise equal settings; the text replaced must stay the same as
    // in the settings lambda above.
    const auto onDatabase = [&](const QString& user, const char* database) {
        return settings(user).replace("Database=postgres", QByteArray("Database=") + database);
    };
    expect("no such database", check(onDatabase(QStringLiteral("bench"), "nosuch")), Level::Fail,
           QStringLiteral("the server's administrator makes it: createdb -O bench nosuch"));
    // A role that may log in and nothing more, and a database without tables.
    {
        QFile pass(pg.Path("pgpass"));
        ASSERT_TRUE(pass.open(QIODevice::Append));
        pass.write(QStringLiteral("%1:%2:*:reader:reader-secret\n").arg(pg.SocketDir()).arg(PgServer::kPort).toUtf8());
    }
    const int known = records::FactoryHistory::SchemaVersion();
    // The reader gets no grant at all. The new database belongs to the bench role, and from
    // PostgreSQL 15 on an ordinary role may not create tables in the schema public by default.
    admin(
        {QStringLiteral("CREATE ROLE reader LOGIN PASSWORD 'reader-secret'"), QStringLiteral("CREATE DATABASE empty")});
    expect("no tables, no right to make them", check(onDatabase(QStringLiteral("reader"), "empty")), Level::Fail,
           QStringLiteral("has no tables yet, and role reader may not create them in schema public: the administrator "
                          "runs records/sql/factory-%1.sql there once, or: GRANT CREATE ON SCHEMA public TO reader")
               .arg(known));
    // The same role on the database that does have tables: it logs in but has no SELECT on
    // trimbench_schema, a different failure from missing tables.
    expect("schema version unreadable", check(settings(QStringLiteral("reader"))), Level::Fail,
           QStringLiteral("role reader cannot read the schema version: "));
    // Rows already in the table are left, and the check is expected to report the higher version
    // just added. The steps that need a matching schema have to be done by now.
    admin({QStringLiteral("INSERT INTO trimbench_schema (version) VALUES (%1)").arg(known + 1)});
    expect("newer schema", check(settings(QStringLiteral("bench"))), Level::Fail,
           QStringLiteral("holds schema version %1, newer than this program's %2: records stay on this bench until "
                          "the program is upgraded")
               .arg(known + 1)
               .arg(known));
    // The table is emptied first, or the higher version of the previous step would still be found.
    admin({QStringLiteral("DELETE FROM trimbench_schema"),
           QStringLiteral("INSERT INTO trimbench_schema (version) VALUES (%1)").arg(known - 1)});
    // A warning and not a FAIL: an older schema is brought up to date by the first record,
    // provided that the role has the rights.
    expect("older schema", check(settings(QStringLiteral("bench"))), Level::Warn,
           QStringLiteral("answers with schema version %1; the first record brings it to %2 (role bench needs the "
                          "rights for that)")
               .arg(known - 1)
               .arg(known));
    // Stopped last, as no step after it needs an answer. The settings used next are the ones that
    // passed while the server ran, so only its absence can make them fail.
    ASSERT_TRUE(pg.Stop(&error)) << error.toStdString();
    expect("server stopped", check(settings(QStringLiteral("bench"))), Level::Fail,
           QStringLiteral("cannot be reached: "));
}

} // namespace
