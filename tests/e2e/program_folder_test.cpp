// A program folder the program may not write: it refuses to start with the
// folder, the system's reason and what to do, before any run begins.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(ProgramFolderE2eTest, AFolderThatCannotBeWrittenIsRefusedWithTheReason)
{
    // Root writes anywhere, so the program runs as an ordinary user against a folder it may only read.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther);
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadOther | QFileDevice::ExeOther);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.path());
    p.setProcessEnvironment(env);
    p.start("setpriv",
            {"--reuid=nobody", "--regid=nogroup", "--clear-groups", TRIMBENCH_PATH, "--home", home, "--run", "test"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 3) << err.toStdString();
    EXPECT_TRUE(err.contains("Не удалось занять папку программы " + home)) << err.toStdString();
    // The system's reason, in the program's language.
    EXPECT_TRUE(err.contains("(Доступ запрещён)") || err.contains("(Permission denied)")) << err.toStdString();
    EXPECT_TRUE(err.contains("--home")) << err.toStdString();
    EXPECT_FALSE(QFile::exists(QDir(home).filePath("trimbench.lock")));
}

} // namespace
