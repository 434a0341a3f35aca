// A program folder the program may not write: it refuses to start with the
// folder, the system's reason and what to do, before any run begins.

#include "support/other_user.h"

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
    // The program and its library are copied where that user may reach them, whatever the
    // modes above the build; the folders there are root's, readable by all.
    testsupport::OtherUserFolder dir;
    if (!dir.Ok())
        GTEST_SKIP() << dir.Why().toStdString();
    const QString program = dir.CopyProgram(TRIMBENCH_PATH);
    ASSERT_FALSE(program.isEmpty()) << dir.Why().toStdString();
    const QString home = dir.MakeFolder("home");
    QProcess p;
    QProcessEnvironment env = dir.Environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.Path());
    p.setProcessEnvironment(env);
    const QStringList nobody = testsupport::OtherUserFolder::AsNobody();
    p.start(nobody[0], nobody.mid(1) + QStringList{program, "--home", home, "--run", "test"});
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
