#include "platform/shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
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
    if (Folder().isEmpty() && QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return Folder();
}

void ProgramFolder::Set(const QString& path)
{
    Folder() = path.isEmpty() ? QString() : QDir(path).absolutePath();
}

QString ProgramFolder::File(const QString& name)
{
    return QDir(Path()).filePath(name);
}

bool ShellOpen(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace platform
