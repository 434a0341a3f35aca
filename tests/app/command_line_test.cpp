// The program's own command line, run as a process.

#include "check_support.h"
#include "platform/access_digest.h"
#include "platform/ini_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <pty.h>
#include <unistd.h>

namespace {

using check_test::Program;

// What a finished process left behind. The code stays -1 when the program did not start, ran out
// of time or crashed, so no expected exit code can match by accident.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// No display at all: neither X nor Wayland nor a platform chosen by the environment.
QProcessEnvironment WithoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: set to offscreen on a build machine, it would hide the missing
    // display from the tests that are about it.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// Runs a program to its end and collects its exit code and both output streams. The default
// arguments are evaluated at each call, so the program's path and the environment are read afresh
// each time.
Outcome Start(const QStringList& args, int waitMs = 20000, const QString& program = Program(),
              const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Outcome r;
    // Also reached when the program could not be started. The second wait lets the killed process
    // end before QProcess is destroyed; whatever was printed is dropped.
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // After a crash exitCode() means nothing, so -1 is given instead.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(CommandLine, HelpListsEveryOption)
{
    // Tells a missing binary, with its path, from a program that fails: without this line both
    // would show up as a wrong exit code.
    ASSERT_TRUE(QFileInfo(Program()).isExecutable()) << Program().toStdString();
    const Outcome r = Start({QStringLiteral("--help")});
    EXPECT_EQ(r.code, 0);
    for (const char* option : {"--home", "--target", "--service", "--port", "--time-scale", "--log-stdout", "--run",
                               "--auto-adjust", "--interactive", "--help", "-platform offscreen"})
        EXPECT_TRUE(r.out.contains(QLatin1String(option))) << option;
}

// Each row has to end with 3 and a message under the program's name. The rows mix bad values with
// combinations that do not go together. For --time-scale, 0 and 1.5 lie outside 0 < F <= 1, and x
// is no number.
TEST(CommandLine, RefusedOptionsExitWithThree)
{
    const QStringList cases[] = {
        {"--run", "test"},
        {"--run", "verify", "--auto-adjust"},
        {"--run", "other"},
        {"--time-scale", "0"},
        {"--time-scale", "1.5"},
        {"--time-scale", "x"},
        {"--home"},
    };
    // Taken by value because the platform arguments are appended to it. They let the rows run on a
    // machine without a display.
    for (QStringList args : cases) {
        args << QStringLiteral("-platform") << QStringLiteral("offscreen");
        const Outcome r = Start(args);
        EXPECT_EQ(r.code, 3) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("trimbench: "))) << r.err.toStdString();
    }
}

// Both programs give their usage on --help and refuse what they do not know
// in one way: exit 2, the program's name, the word refused and a pointer to --help.
TEST(CommandLine, BothProgramsAgreeOnHelpAndUnknownOptions)
{
    // The simulator is looked for beside trimbench, in the folder Program() finds.
    const QString dir = QFileInfo(Program()).absolutePath();
    for (const char* name : {"trimbench", "trombench-sim"}) {
        const QString program = QDir(dir).filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
        // Without a display, so usage and refusals have to be printed before a window system is
        // needed. That standard error stays empty also rules out complaints from Qt.
        const Outcome help = Start({QStringLiteral("--help")}, 20000, program, WithoutDisplay());
        EXPECT_EQ(help.code, 0) << name;
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: %1 ").arg(QLatin1String(name)))) << name;
        EXPECT_TRUE(help.err.isEmpty()) << name << help.err.toStdString();
        // One unknown option with dashes and one stray word: both must be quoted back in the
        // message.
        for (const char* refused : {"--no-such-option", "stray"}) {
            const Outcome r = Start({QString::fromLatin1(refused)}, 20000, program, WithoutDisplay());
            EXPECT_EQ(r.code, 2) << name << " " << refused;
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("%1: ").arg(QLatin1String(name)))) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QLatin1String(refused))) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("(see --help)"))) << r.err.toStdString();
            // A refusal goes to standard error alone, so a script that reads standard output gets
            // nothing it could take for a result.
            EXPECT_TRUE(r.out.isEmpty()) << name << " " << refused;
        }
    }
}

// The whole output is compared: the name, a space, the number and one line end, as in "trimbench
// 29". The banner test at the end of the file expects the same number, so the two have to be
// changed together.
TEST(CommandLine, EveryProgramTellsItsNameAndVersionWithoutADisplay)
{
    const QString dir = QFileInfo(Program()).absolutePath();
    for (const char* name : {"trimbench", "trombench-sim", "trombench-clx-sim"}) {
        const QString program = QDir(dir).filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
        const Outcome r = Start({QStringLiteral("--version")}, 20000, program, WithoutDisplay());
        EXPECT_EQ(r.code, 0) << name << r.err.toStdString();
        EXPECT_EQ(r.out, QString::fromLatin1(name) + QStringLiteral(" 29\n")) << name;
    }
    // Looks for the two options that HelpListsEveryOption leaves out, this time without a display.
    const Outcome help = Start({QStringLiteral("--help")}, 20000, Program(), WithoutDisplay());
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--version")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("--list-ports")));
}

// Both starts end with 3, so the exit code does not tell them apart; the messages do. The window
// stops at the missing display, while the unattended run gets past that point and is refused for a
// missing file in the empty home folder.
TEST(CommandLine, WithoutADisplayTheWindowSaysSoAndAnUnattendedRunGoesOffscreen)
{
    QTemporaryDir home;
    const Outcome window = Start({"--home", home.path()}, 20000, Program(), WithoutDisplay());
    EXPECT_EQ(window.code, 3);
    // Exactly one line: Qt's own report about a platform it cannot load would add more.
    EXPECT_EQ(window.err.count(u'\n'), 1) << window.err.toStdString();
    EXPECT_TRUE(window.err.startsWith(QStringLiteral("trimbench: no display"))) << window.err.toStdString();

    // The run gets as far as the factory-mode gate, which refuses it and says why.
    const Outcome run = Start({"--home", home.path(), "--run", "test"}, 20000, Program(), WithoutDisplay());
    EXPECT_EQ(run.code, 3);
    EXPECT_FALSE(run.err.contains(QStringLiteral("no display"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("trimbench: ограниченный режим: нет файла "))) << run.err.toStdString();
}

TEST(CommandLine, ATraceFileThatCannotBeOpenedIsReportedAtStartUp)
{
    QTemporaryDir home;
    QProcessEnvironment env = WithoutDisplay();
    // The folder in both paths is never made, so neither file can be created.
    env.insert(QStringLiteral("TRIMBENCH_BYTE_TRACE"), home.filePath("no-such-folder/plc.trace"));
    env.insert(QStringLiteral("LARGEN7CLX_TRACE"), home.filePath("no-such-folder/clx.trace"));
    const Outcome r = Start({"--home", home.path(), "--run", "test"}, 20000, Program(), env);
    // An empty home folder gives 3 for --run test even without trace files, as the test above
    // shows. The proof is therefore in the messages checked below.
    EXPECT_EQ(r.code, 3);
    // Each message repeats the variable and its value. The value begins with the home folder, so
    // matching up to there is enough.
    for (const char* variable : {"TRIMBENCH_BYTE_TRACE", "LARGEN7CLX_TRACE"})
        EXPECT_TRUE(r.err.contains(QStringLiteral("trimbench: %1=%2").arg(QLatin1String(variable), home.path())))
            << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("the trace file cannot be opened")));
}

// A port the window does not list cannot be chosen: the run does not start at all.
TEST(CommandLine, AnUnattendedRunOnAPortThatIsNotListedCannotStart)
{
    QTemporaryDir home;
    QTemporaryDir map; // an empty port map: no port is listed
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SERIALCOMM_DIR"), map.path());
    const Outcome r = Start({"-platform", "offscreen", "--home", home.path(), "--port", "COM77", "--run", "test"},
                            20000, Program(), env);
    // 3 means that the run was never begun. The next test, where the port is listed but the
    // devices do not answer, expects 2.
    EXPECT_EQ(r.code, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("trimbench: port COM77 is not in the list of serial ports\n")))
        << r.err.toStdString();
    // This second message would mean that the unknown port had been passed over and the start
    // attempted after all.
    EXPECT_FALSE(r.err.contains(QStringLiteral("the run cannot start here"))) << "refused before the run is tried";
}

// Takes an unattended run past the factory-mode gate, with a digest that fits the settings, and
// then lets all three devices fail: a silent terminal for the calibrator and two addresses where
// nothing listens. Each must get its own line on standard error, while the general message goes to
// standard output.
TEST(CommandLine, ARefusedUnattendedRunSaysOnStandardErrorWhichDeviceFailedAndWhy)
{
    QTemporaryDir home;
    // Has to be the same word as Office in the settings written below, because the digest is made
    // from it. If they differ, the run stops at the gate and never gets to the devices.
    const QString office = QStringLiteral("bench");
    {
        // The enclosing braces matter: both files are closed, and their buffers written out,
        // before the program is started.
        QFile settings(QDir(home.path()).filePath("settings.ini"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[VELTRA]\nOffice=bench\n");
        QFile digest(QDir(home.path()).filePath("access.digest"));
        ASSERT_TRUE(digest.open(QIODevice::WriteOnly));
        digest.write(platform::AccessDigest::OfficeDigest(office).toLatin1() + "\r\n"); // written on Windows
    }
    // A real pseudo-terminal that nothing answers on, registered as COM5.
    int master = -1, slave = -1;
    // openpty is not told the size of this array, so it has to be roomy enough for a device path.
    char name[256] = {};
    // Both ends stay open until the program has ended. With the master closed the port would
    // report a hang-up instead of staying silent, which is a different failure.
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    QTemporaryDir map;
    ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(name), QDir(map.path()).filePath("COM5")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SERIALCOMM_DIR"), map.path());
    // The wait is 60 seconds and not the usual 20, as the run has three devices to try before it
    // gives up.
    const Outcome r = Start({"-platform", "offscreen", "--home", home.path(), "--port", "COM5", "--target", "127.0.0.8",
                             "--service", "127.0.0.8", "--time-scale", "0.05", "--run", "test"},
                            60000, Program(), env);
    ::close(master);
    ::close(slave);
    // Unknown options exit with 2 as well, so the texts below are needed to show that the run
    // itself was refused.
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral(" Один или несколько узлов тестирования не подключен(ы)!\n")))
        << r.out.toStdString();
    const QStringList lines = r.err.split(u'\n');
    // Looks for one line with both the given start and the given end. The middle is left open, so
    // the wording of the socket error between the address and the number in brackets may vary.
    const auto has = [&](const QString& start, const QString& end) {
        for (const QString& l : lines)
            if (l.startsWith(start) && l.endsWith(end))
                return true;
        return false;
    };
    // The path shown is the entry in the map folder, not the pseudo-terminal it links to.
    EXPECT_TRUE(has(QStringLiteral("trimbench: калибратор: COM5 (%1/COM5): ").arg(map.path()),
                    QStringLiteral("калибратор не отвечает")))
        << r.err.toStdString();
    EXPECT_TRUE(has(QStringLiteral("trimbench: регулируемый ПЛК: ошибка сокета при подключении к 127.0.0.8:6613: "),
                    QStringLiteral("(10061)")))
        << r.err.toStdString();
    EXPECT_TRUE(has(QStringLiteral("trimbench: сервисный ПЛК: ошибка сокета при подключении к 127.0.0.8:7714: "),
                    QStringLiteral("(10061)")))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("ограниченный режим"))) << "CR LF digest accepted";
}

// Each row breaks one rule: too few parts, a part above 255, a host name, a trailing space that is
// not trimmed away, and a minus sign. In the last row the target is good, which shows that the
// service address is checked in its own right.
TEST(CommandLine, AddressesAreCheckedAsTheAddressEditsCheckThem)
{
    QTemporaryDir home;
    const QStringList bad[] = {
        {"--target", "192.168.1"},
        {"--target", "1.2.3.256"},
        {"--service", "localhost"},
        {"--service", "1.2.3.4 "},
        {"--target", "1.2.3.4", "--service", "-1.2.3.4"},
    };
    for (QStringList args : bad) {
        args << "--home" << home.path() << "-platform"
             << "offscreen";
        const Outcome r = Start(args);
        EXPECT_EQ(r.code, 3) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("is not an IPv4 address"))) << r.err.toStdString();
    }
}

// How the options are read: which take a value (even one with a leading
// dash), which of Qt's are stepped over, which go together, and what each
// refusal exits with. --where stands in for a start that parsed cleanly.
TEST(CommandLine, OptionsAreReadAndRefusedAsEachRowSays)
{
    // Shared by all the rows: those with code 0 only print folders or usage, and the others are
    // refused.
    QTemporaryDir home;
    struct Row {
        QStringList args;
        int code;
        const char* says; // in standard output for 0, else in standard error
    };
    // Some rows prove more than they say. If -style did not take fusion with it, fusion would be a
    // stray argument and the exit code 2. --owner accepts -dash as its value. With -x and --nope
    // together the message names --nope, so an unknown option with a single dash is passed over,
    // as -k is. Unknown names exit with 2, wrong values and combinations with 3.
    const Row rows[] = {
        {{"-h"}, 0, "Usage: trimbench [options]"},
        {{"--where"}, 0, "program folder:    "},
        {{"--where", "-style", "fusion", "-geometry", "10x10", "-reverse"}, 0, "settings file:     "},
        {{"--where", "--owner", "-dash", "--tax-number", " 77 ", "--manufactured", "01.02.2020"}, 0, "program folder:"},
        {{"--where", "--manufactured", "2020-02-01", "--conditions", "t=21.5,rh=45,p=100.2,u=220"}, 0, "serial map:"},
        {{"--where", "--time-scale", "0.5", "--target", "127.0.0.42", "--service", "127.0.0.43"},
         0,
         "history database:"},
        {{"--where", "stray"}, 2, "trimbench: unknown argument stray (see --help)"},
        {{"--where", "-x", "--nope"}, 2, "trimbench: unknown option --nope (see --help)"},
        {{"--where", "-k"}, 0, "program folder:"},
        {{"--run"}, 3, "trimbench: Missing value after '--run' (see --help)"},
        {{"--where=1"}, 3, "trimbench: Unexpected value after '--where' (see --help)"},
        {{"--auto-adjust"}, 3, "trimbench: --auto-adjust and --interactive go with --run"},
        {{"--interactive"}, 3, "trimbench: --auto-adjust and --interactive go with --run"},
        {{"--record", "r.json"}, 3, "trimbench: --record and --junit go with --run"},
        {{"--junit", "r.xml"}, 3, "trimbench: --record and --junit go with --run"},
        {{"--run-id", "ab", "--run", "test"},
         3,
         "trimbench: --run-id, --last and --history-report do not go with --run"},
        {{"--last", "--run", "verify"}, 3, "trimbench: --run-id, --last and --history-report do not go with --run"},
        {{"--conditions", "t=x"}, 3, "trimbench: --conditions: "},
        {{"--manufactured", "2020-13-01"}, 3, "trimbench: --manufactured needs a date, YYYY-MM-DD or DD.MM.YYYY"},
        {{"--target", "1.2.3"}, 3, "trimbench: --target 1.2.3 is not an IPv4 address"},
        {{"--service", "1.2.3.4.5"}, 3, "trimbench: --service 1.2.3.4.5 is not an IPv4 address"},
        {{"--time-scale", "2"}, 3, "trimbench: --time-scale needs a number F with 0 < F <= 1"},
        {{"--run", "tests"}, 3, "trimbench: --run needs test or verify"},
    };
    for (const Row& row : rows) {
        // --home comes first so that the row ends the command line. After a bare --run it would be
        // taken as the value of --run, and the missing value would go unnoticed.
        const QStringList args = QStringList{"--home", home.path()} + row.args;
        const Outcome r = Start(args, 20000, Program(), WithoutDisplay());
        const std::string which = args.join(' ').toStdString();
        EXPECT_EQ(r.code, row.code) << which << "\n" << r.err.toStdString();
        // Rows that succeed are judged by standard output, refusals by standard error.
        const QString& said = row.code == 0 ? r.out : r.err;
        EXPECT_TRUE(said.contains(QString::fromUtf8(row.says))) << which << "\n" << said.toStdString();
        if (row.code != 0) {
            // A refusal is a single line, with neither the usage text nor a message from Qt after
            // it.
            EXPECT_EQ(r.err.count(u'\n'), 1) << which << "\n" << r.err.toStdString();
        }
    }
}

// --check and --where run offscreen; the platform asked for is what the check reports.
TEST(CommandLine, CheckReportsThePlatformAskedForAndRunsOffscreen)
{
    QTemporaryDir home;
    const Outcome r = Start(
        {"--check", "--home", home.path(), "-platform", "xcb", "--target", "127.0.0.44", "--service", "127.0.0.44"},
        60000, Program(), WithoutDisplay());
    // Qt aborts when it is started on xcb without a display, and that would give -1 here. Exit
    // code 1 together with the line below shows that the check ran to its end and only reported
    // the platform.
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("platform xcb is asked for\n"))) << r.out.toStdString();
}

TEST(CommandLine, ListPortsNamesEachPortItsDeviceAndWhereTheListCameFrom)
{
    QTemporaryDir map;
    // The link leads to /dev/null, which is no terminal: listing goes by the entries of the map
    // folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), QDir(map.path()).filePath("COM7")));
    QProcessEnvironment env = WithoutDisplay();
    env.insert(QStringLiteral("SERIALCOMM_DIR"), map.path());
    const Outcome r = Start({QStringLiteral("--list-ports")}, 20000, Program(), env);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("serial ports from the serial map folder %1").arg(map.path())))
        << r.out.toStdString();
    // The line ends on both sides make this a match of the whole line. The device is given as the
    // path of the map entry, not as /dev/null behind it.
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nCOM7 %1/COM7\n").arg(map.path()))) << r.out.toStdString();

    // A map folder that does not exist is no error: the list falls back to automatic numbering and
    // the exit code stays 0.
    env.insert(QStringLiteral("SERIALCOMM_DIR"), QDir(map.path()).filePath("none"));
    const Outcome automatic = Start({QStringLiteral("--list-ports")}, 20000, Program(), env);
    EXPECT_EQ(automatic.code, 0);
    EXPECT_TRUE(automatic.out.startsWith(QStringLiteral("serial ports by automatic numbering")))
        << automatic.out.toStdString();
}

// Uses QProcess directly, because Start waits for the end and this program has to be signalled
// while it runs. The test follows the addresses from the command line through the window to
// settings.ini.
TEST(CommandLine, OptionsFillTheWindowAndAStopSignalClosesIt)
{
    QTemporaryDir home;
    QProcess p;
    p.start(Program(), {"-platform", "offscreen", "--home", home.path(), "--target", "10.0.0.7", "--service",
                        "10.0.0.8", "--log-stdout"});
    ASSERT_TRUE(p.waitForStarted());
    // The banner on standard output says the window is up.
    QByteArray out;
    // The banner may arrive in pieces, so it is gathered up to the empty line after it. The loop
    // also ends when nothing comes for 20 seconds or the program exits; the next check then fails.
    while (!out.contains("\n\n") && p.waitForReadyRead(20000))
        out += p.readAllStandardOutput();
    // Has to come before the signal: until a program has set up its handling of SIGTERM, the
    // signal simply kills it.
    ASSERT_TRUE(out.startsWith(QStringLiteral("АТ-ТРОМ, версия 29\n\n").toUtf8())) << out.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    // Death by the signal would be a CrashExit, so this shows that the window closed in the
    // ordinary way.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    // Opened only now, after the program has ended, so that what it saved on closing is in the
    // file.
    platform::IniFile ini(QDir(home.path()).filePath(QStringLiteral("settings.ini")));
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Target", ""), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Service", ""), QStringLiteral("10.0.0.8"));
}

} // namespace
