/*
 * Decides where the program keeps its files and opens documents through the desktop. Resolve only
 * works out a folder and the reason for it; Path and File follow it once the result is passed to
 * Set. ShellOpen first asks HasDefaultApplication, which starts a helper process and can block the
 * caller for some seconds.
 */
#include "platform/shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace platform {

namespace {
QString& Folder()
{
    static QString folder;
    return folder;
}
} // namespace

QString ProgramFolder::Path()
{
    // The executable's folder can be asked for only once the application object exists; before
    // that, an unset folder gives an empty path.
    if (Folder().isEmpty() && QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return Folder();
}

void ProgramFolder::Set(const QString& path)
{
    // A relative path is fixed against the current directory now, so a later change of directory
    // does not move it. An empty path brings back the executable's folder.
    Folder() = path.isEmpty() ? QString() : QDir(path).absolutePath();
}

QString ProgramFolder::File(const QString& name)
{
    return QDir(Path()).filePath(name);
}

ProgramFolder::Choice ProgramFolder::Resolve(const QString& homeOption, const QString& executableFolder,
                                             const QString& installedBinFolder, const QString& dataHome)
{
    if (!homeOption.isEmpty())
        return {QDir(homeOption).absolutePath(), Choice::Why::Home};
    // Canonical paths resolve symbolic links, so a program started through a link still compares
    // equal to its installed folder.
    const QString exe = QDir(executableFolder).canonicalPath();
    const bool installed = !installedBinFolder.isEmpty() && exe == QDir(installedBinFolder).canonicalPath();
    if (!installed) {
        const QFileInfo folder(exe);
        // Either condition is enough: a read-only folder with settings.ini still counts as
        // portable.
        if (QFileInfo::exists(QDir(exe).filePath(QStringLiteral("settings.ini"))) || folder.isWritable())
            return {exe, Choice::Why::Portable};
    }
    // Only the path is composed; the folder is not created here.
    return {QDir(dataHome).filePath(QStringLiteral("trimbench")), Choice::Why::DataHome};
}

QString ProgramFolder::DataHome()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir(QDir::homePath()).filePath(QStringLiteral(".local/share"));
}

QString ProgramFolder::InstalledBinFolder()
{
#ifdef TRIMBENCH_INSTALL_BINDIR
    return QStringLiteral(TRIMBENCH_INSTALL_BINDIR);
#else
    // An empty folder makes Resolve treat no executable as installed by its location.
    return QString();
#endif
}

QString ProgramFolder::Describe(Choice::Why why)
{
    switch (why) {
    case Choice::Why::Home: return QStringLiteral("given by --home");
    case Choice::Why::Portable: return QStringLiteral("the executable's folder (it holds settings.ini or is writable)");
    case Choice::Why::DataHome: return QStringLiteral("the user's data folder (installed program)");
    }
    return QString();
}

bool HasDefaultApplication(const QString& path)
{
    // xdg-open starts and succeeds whatever it then finds; the desktop's MIME
    // table says whether a program for this kind of file is there at all.
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
    const QMimeType kind = QMimeDatabase().mimeTypeForFile(path);
    // The default type is application/octet-stream, Qt's answer when it cannot tell the kind of
    // file.
    if (!kind.isValid() || kind.isDefault())
        return true; // no MIME database to ask: let the desktop try
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), kind.name()});
    // False covers both a timeout and a helper that did not start. After kill, the second wait
    // gives the process time to end before query is destroyed; together the waits take up to about
    // 4 seconds.
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return true; // no answer is no proof of absence: let the desktop try
    }
    // xdg-mime prints the name of a desktop entry, or nothing when none is set, so the output
    // decides and not the exit code.
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

bool ShellOpen(const QString& path)
{
    if (!HasDefaultApplication(path))
        return false;
    // fromLocalFile escapes characters such as # and %, which would otherwise be read as URL
    // syntax.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace platform
