// The runs that the UnfitVerification cases read (see unfit_verification.h):
// made here once against the simulated rig, their outputs and the program
// folder kept under the build tree. This case fails only when the runs did
// not end by themselves (a crash, a hang, a sanitizer report) or wrote
// nothing; what they should have done is the readers' to judge.

#include "e2e_case.h"
#include "unfit_verification.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace e2e {
namespace {

constexpr int kRunLimitMs = 300000;

// Copies the files and folders under `from` (not the links: the serial map's
// entries point at the simulator's terminal, which ends with it).
bool CopyTree(const QString& from, const QString& to, QString* why)
{
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(path));
        const QFileInfo info = it.fileInfo();
        if (info.isDir()) {
            if (!QDir().mkpath(target)) {
                *why = QStringLiteral("cannot make ") + target;
                return false;
            }
        } else if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(path, target)) {
            *why = QStringLiteral("cannot copy %1 to %2").arg(path, target);
            return false;
        }
    }
    return true;
}

TEST(UnfitVerificationRun, TestThenVerificationOfOnePlc)
{
    using namespace unfit;
    // Nothing of an earlier run may stand in for this one.
    QDir folder(Folder());
    ASSERT_TRUE(folder.removeRecursively() || !folder.exists()) << Folder().toStdString();
    ASSERT_TRUE(QDir().mkpath(Folder()));

    Rig rig(kScale);
    E2E_START_SIM(rig, "--factory-number", QString::number(kFactoryNumber), "--ai-gain-error",
                  QStringLiteral("%1=%2").arg(kGainChannel).arg(kGainError), "--ao-error",
                  QStringLiteral("%1=%2").arg(kAoChannel).arg(kAoError));
    const RunResult test = rig.Run({QStringLiteral("--run"), QStringLiteral("test")}, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(test));
    const RunResult verify = rig.Run({QStringLiteral("--run"), QStringLiteral("verify"), QStringLiteral("--record"),
                                      RecordPath(), QStringLiteral("--report"), ReportPath()},
                                     kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(verify)) << "\n--- simulator ---\n" << rig.SimErrors().toStdString();
    EXPECT_TRUE(QFileInfo::exists(RecordPath())) << Dump(verify);
    EXPECT_TRUE(QFileInfo::exists(ReportPath())) << Dump(verify);

    QString why;
    ASSERT_TRUE(CopyTree(rig.Home(), Home(), &why)) << why.toStdString();
    QJsonObject outcome{
        {QStringLiteral("test_exit"), test.exitCode},
        {QStringLiteral("verify_exit"), verify.exitCode},
        {QStringLiteral("verify_stdout"), verify.lines.join(QLatin1Char('\n'))},
        {QStringLiteral("verify_stderr"), verify.errors},
        {QStringLiteral("transcript"), QStringLiteral("--- test run ---\n") + test.Transcript() +
                                           QStringLiteral("\n--- verification ---\n") + verify.Transcript() +
                                           QStringLiteral("\n--- simulator ---\n") + rig.SimErrors()},
    };
    QFile f(QDir(Folder()).filePath(QStringLiteral("outcome.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(outcome).toJson());
}

} // namespace
} // namespace e2e
