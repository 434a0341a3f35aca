#pragma once
// Conversions by the real LibreOffice, headless, each with a fresh profile of
// its own. LibreOffice's first start on a machine may abort before it writes
// anything (while the machine's caches are made, other starts beside it):
// ctest's fixture "libreoffice" starts it once before any conversion test,
// and a conversion that still ends without its output is tried once more.
// Every attempt's command output goes to the test's log.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace testsupport {

struct LibreOfficeRun {
    bool ok = false;   // every output written
    int attempts = 0;  // 2 when the first attempt wrote nothing
    QString log;       // what LibreOffice said, attempt by attempt
    QStringList files; // the outputs, one per input
};

inline QString Soffice()
{
    return QStandardPaths::findExecutable(QStringLiteral("soffice"));
}

// Converts each of `inputs` into outDir as --convert-to takes `filter`
// ("xlsx", "csv:Text - txt - csv (StarCalc):44,34,76,1"); the output names
// are the inputs' with the filter's extension. `extra` comes before the files
// (an --infilter, say).
inline LibreOfficeRun ConvertWithLibreOffice(const QStringList& inputs, const QString& filter, const QString& outDir,
                                             const QStringList& extra = {},
                                             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                                             int timeoutMs = 300000)
{
    LibreOfficeRun run;
    const QString ext = filter.section(QLatin1Char(':'), 0, 0);
    for (const QString& in : inputs)
        run.files << QDir(outDir).filePath(QFileInfo(in).completeBaseName() + QLatin1Char('.') + ext);
    const auto allWritten = [&] {
        for (const QString& f : run.files)
            if (!QFileInfo(f).isFile())
                return false;
        return true;
    };
    for (run.attempts = 1; run.attempts <= 2; ++run.attempts) {
        QTemporaryDir profile;
        QProcess lo;
        lo.setProcessEnvironment(env);
        lo.setProgram(Soffice());
        lo.setArguments(
            QStringList{QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                        QStringLiteral("--headless"), QStringLiteral("--norestore")} +
            extra + QStringList{QStringLiteral("--convert-to"), filter, QStringLiteral("--outdir"), outDir} + inputs);
        lo.setProcessChannelMode(QProcess::MergedChannels);
        lo.start();
        const bool finished = lo.waitForFinished(timeoutMs);
        if (!finished) {
            lo.kill();
            lo.waitForFinished(10000);
        }
        const QString said = QString::fromLocal8Bit(lo.readAll());
        QString status;
        if (!finished)
            status = QStringLiteral("did not finish within %1 s").arg(timeoutMs / 1000);
        else if (lo.exitStatus() == QProcess::CrashExit)
            status = QStringLiteral("crashed");
        else
            status = QStringLiteral("exit status %1").arg(lo.exitCode());
        const QString attempt = QStringLiteral("soffice, attempt %1: %2\n%3").arg(run.attempts).arg(status, said);
        run.log += attempt;
        std::fprintf(stdout, "%s", attempt.toLocal8Bit().constData());
        run.ok = finished && lo.exitStatus() == QProcess::NormalExit && lo.exitCode() == 0 && allWritten();
        // Only a run that wrote nothing is tried again: a wrong output is the test's to see.
        const bool wroteSomething =
            std::any_of(run.files.cbegin(), run.files.cend(), [](const QString& f) { return QFileInfo::exists(f); });
        if (run.ok || !finished || wroteSomething || run.attempts == 2)
            break;
        std::fprintf(stdout, "soffice wrote no output; trying once more\n");
        std::fflush(stdout);
    }
    return run;
}

} // namespace testsupport
