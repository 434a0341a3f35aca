#include "verification/print_copy.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

QString MakePdfCopy(const QString& workbookPath, QString* pdfPath)
{
    const QFileInfo book(workbookPath);
    const QString pdf = book.dir().filePath(book.completeBaseName() + QStringLiteral(".pdf"));
    if (pdfPath)
        pdfPath->clear();
    if (QFileInfo::exists(pdf) && !QFile::remove(pdf))
        return QStringLiteral("прежнюю копию %1 не удалось удалить").arg(pdf);
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return QStringLiteral("LibreOffice (soffice) не установлен");
    // Plain names: the profile goes to LibreOffice as a URL, and the application's
    // own name (with a blank and Cyrillic letters) would otherwise name the folders.
    QTemporaryDir profile(QDir::tempPath() + QStringLiteral("/trimbench-lo-XXXXXX"));
    QTemporaryDir out(QDir::tempPath() + QStringLiteral("/trimbench-pdf-XXXXXX"));
    if (!profile.isValid() || !out.isValid())
        return QStringLiteral("нет временной папки");
    QProcess lo;
    lo.setProgram(soffice);
    lo.setArguments(
        {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(QUrl::FullyEncoded),
         QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
         QStringLiteral("pdf"), QStringLiteral("--outdir"), out.path(), workbookPath});
    lo.setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own: soffice starts soffice.bin, and a stuck one is ended with all it started.
    lo.setChildProcessModifier([] { ::setpgid(0, 0); });
    lo.start();
    // LibreOffice's first start in a fresh profile takes a few seconds; a stuck one is given up.
    if (!lo.waitForFinished(180000)) {
        if (lo.processId() > 0)
            ::kill(-pid_t(lo.processId()), SIGKILL);
        lo.waitForFinished(5000);
        return QStringLiteral("LibreOffice не ответил за 3 минуты");
    }
    const QString made = QDir(out.path()).filePath(book.completeBaseName() + QStringLiteral(".pdf"));
    if (lo.exitStatus() != QProcess::NormalExit || lo.exitCode() != 0 || !QFileInfo::exists(made))
        return QStringLiteral("LibreOffice: ") + QString::fromLocal8Bit(lo.readAll()).trimmed();
    // Made in a folder of its own, then moved beside the workbook in one rename where the disk allows.
    if (!QFile::rename(made, pdf) && !QFile::copy(made, pdf))
        return QStringLiteral("копию не удалось записать в %1").arg(pdf);
    if (pdfPath)
        *pdfPath = pdf;
    return {};
}
