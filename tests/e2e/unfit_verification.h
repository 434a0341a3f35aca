#pragma once
// One PLC with one input and one output out of their limits (AI5 reads 1 %
// high in every range, AO2 drives 0.05 mA high; the adjustment table stays
// neutral): a test run, then a verification with its record and report. The
// runs take minutes, so they are made once, by the case
// UnfitVerificationRun.TestThenVerificationOfOnePlc (ctest's fixture
// "unfit_verification"), which leaves what they wrote in Folder(); the cases
// of the suite UnfitVerification read it: the workbook through LibreOffice,
// the HTML report, the history, and the program's own verdicts against the
// workbook's formulas.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace e2e::unfit {

constexpr int kFactoryNumber = 7004;
constexpr int kGainChannel = 5;
constexpr double kGainError = 0.01;
constexpr int kAoChannel = 2;
constexpr double kAoError = 0.05;
constexpr double kScale = 0.1; // the verification runs' scale (see verification_test.cpp)

// Under the build tree, made anew by each run of the setup case.
inline QString Folder()
{
    return QStringLiteral(E2E_UNFIT_DIR);
}
// The program folder as the runs left it: settings, history, "Поверки".
inline QString Home()
{
    return QDir(Folder()).filePath(QStringLiteral("home"));
}
inline QString Workbooks()
{
    return QDir(Home()).filePath(QStringLiteral("Поверки"));
}
inline QString RecordPath()
{
    return QDir(Folder()).filePath(QStringLiteral("verify.json"));
}
inline QString ReportPath()
{
    return QDir(Folder()).filePath(QStringLiteral("verify.html"));
}

// What the runs did, as the setup case wrote it down (outcome.json, written last).
struct Outcome {
    int testExit = -1;
    int verifyExit = -1;
    QStringList verifyLines; // standard output of the verification
    QString verifyErrors;    // its standard error
    QString transcript;      // both runs, for a failure message
};

inline bool Load(Outcome* o, QString* why)
{
    QFile f(QDir(Folder()).filePath(QStringLiteral("outcome.json")));
    if (!f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("no %1: the case UnfitVerificationRun.TestThenVerificationOfOnePlc makes it "
                              "(ctest runs it first, as the fixture unfit_verification)")
                   .arg(f.fileName());
        return false;
    }
    // Outputs of an earlier build would judge another program.
    const QFileInfo made(f.fileName()), self(QCoreApplication::applicationFilePath());
    if (made.lastModified() < self.lastModified()) {
        *why = QStringLiteral("%1 is older than %2: run UnfitVerificationRun.TestThenVerificationOfOnePlc again")
                   .arg(f.fileName(), self.filePath());
        return false;
    }
    const QJsonObject j = QJsonDocument::fromJson(f.readAll()).object();
    o->testExit = j[QStringLiteral("test_exit")].toInt(-1);
    o->verifyExit = j[QStringLiteral("verify_exit")].toInt(-1);
    o->verifyLines = j[QStringLiteral("verify_stdout")].toString().split(QLatin1Char('\n'));
    o->verifyErrors = j[QStringLiteral("verify_stderr")].toString();
    o->transcript = j[QStringLiteral("transcript")].toString();
    return true;
}

} // namespace e2e::unfit

// Loads the runs' outcome into `o` or fails the case with where it should have come from.
#define E2E_UNFIT_OUTCOME(o)                                                                                           \
    ::e2e::unfit::Outcome o;                                                                                           \
    do {                                                                                                               \
        QString why_;                                                                                                  \
        ASSERT_TRUE(::e2e::unfit::Load(&o, &why_)) << why_.toStdString();                                              \
    } while (0)
