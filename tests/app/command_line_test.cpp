// The program's own command line, run as a process.

#include "platform/ini_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QString Program()
{
    // TRIMBENCH_SIM names a file in the folder that holds every binary.
    const QString sim = qEnvironmentVariable("TRIMBENCH_SIM");
    const QString dir = sim.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(sim).absolutePath();
    return QDir(dir).filePath(QStringLiteral("trimbench"));
}

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

Outcome Start(const QStringList& args, int waitMs = 20000)
{
    QProcess p;
    p.start(Program(), args);
    Outcome r;
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(CommandLine, HelpListsEveryOption)
{
    ASSERT_TRUE(QFileInfo(Program()).isExecutable()) << Program().toStdString();
    const Outcome r = Start({QStringLiteral("--help")});
    EXPECT_EQ(r.code, 0);
    for (const char* option : {"--home", "--target", "--service", "--port", "--time-scale", "--log-stdout", "--run",
                               "--auto-adjust", "--interactive", "--help", "-platform offscreen"})
        EXPECT_TRUE(r.out.contains(QLatin1String(option))) << option;
}

TEST(CommandLine, RefusedOptionsExitWithThree)
{
    const QStringList cases[] = {
        {"--run", "test"},       {"--run", "verify", "--auto-adjust"},
        {"--run", "other"},      {"--time-scale", "0"},
        {"--time-scale", "1.5"}, {"--time-scale", "x"},
        {"--no-such-option"},    {"--home"},
    };
    for (QStringList args : cases) {
        args << QStringLiteral("-platform") << QStringLiteral("offscreen");
        const Outcome r = Start(args);
        EXPECT_EQ(r.code, 3) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("trimbench: "))) << r.err.toStdString();
    }
}

TEST(CommandLine, OptionsFillTheWindowAndAStopSignalClosesIt)
{
    QTemporaryDir home;
    QProcess p;
    p.start(Program(), {"-platform", "offscreen", "--home", home.path(), "--target", "10.0.0.7", "--service",
                        "10.0.0.8", "--log-stdout"});
    ASSERT_TRUE(p.waitForStarted());
    // The banner on standard output says the window is up.
    QByteArray out;
    while (!out.contains("\n\n") && p.waitForReadyRead(20000))
        out += p.readAllStandardOutput();
    ASSERT_TRUE(out.startsWith(QStringLiteral("АТ-ТРОМ, версия 29\n\n").toUtf8())) << out.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    platform::IniFile ini(QDir(home.path()).filePath(QStringLiteral("settings.ini")));
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Target", ""), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Service", ""), QStringLiteral("10.0.0.8"));
}

} // namespace
