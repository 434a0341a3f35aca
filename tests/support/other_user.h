#pragma once
// Running a program of this build as another user (nobody, through setpriv).
// That user may not enter the folders of the clone: a clone under mktemp -d or
// a home folder is mode 0700. So everything the program needs (itself, the
// libraries of this build it loads, the sanitizer's suppression file, its
// program folder) is copied into a folder every user may enter, and its
// environment points there. Nothing then depends on the folders above the clone.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

// The first folder from path up to / that a user who is neither its owner nor
// in its group may not enter, with its mode ("/tmp/tmp.x1 (mode 0700)"); empty
// when every folder on the way may be entered.
inline QString ClosedToOthers(const QString& path)
{
    QString dir = QFileInfo(path).absoluteFilePath();
    while (!dir.isEmpty()) {
        struct stat st {};
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
            return dir + QStringLiteral(" (cannot be read)");
        if (S_ISDIR(st.st_mode) && !(st.st_mode & S_IXOTH))
            return QStringLiteral("%1 (mode %2)").arg(dir).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        if (dir == QLatin1String("/"))
            break;
        dir = QFileInfo(dir).absolutePath();
    }
    return {};
}

class OtherUserFolder {
public:
    // Made under the first of the temporary folder, /tmp, /var/tmp and /dev/shm
    // that every user may reach; Ok() is false otherwise, and Why() names the
    // folders and their modes (a reason to skip).
    OtherUserFolder()
    {
        QStringList closed;
        for (const QString& base :
             {QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/dev/shm")}) {
            const QString why = ClosedToOthers(base);
            if (!why.isEmpty()) {
                closed << why;
                continue;
            }
            auto dir = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("trimbench-other-XXXXXX")));
            if (!dir->isValid()) {
                closed << base + QStringLiteral(" (") + dir->errorString() + QLatin1Char(')');
                continue;
            }
            OpenToAll(dir->path(), 0755);
            dir_ = std::move(dir);
            return;
        }
        why_ = QStringLiteral("no folder that another user may enter: ") + closed.join(QStringLiteral(", "));
    }

    bool Ok() const { return dir_ != nullptr; }
    QString Why() const { return why_; }
    QString Path() const { return dir_ ? dir_->path() : QString(); }
    QString FilePath(const QString& name) const { return QDir(Path()).filePath(name); }

    // A folder inside, that every user may enter and write (a program folder
    // the other user's program writes into).
    QString MakeFolder(const QString& name, bool writable = false)
    {
        const QString path = FilePath(name);
        QDir().mkpath(path);
        OpenToAll(path, writable ? 0777 : 0755);
        return path;
    }

    // Copies a program of this build and the libraries it loads from outside
    // the system's folders; the copy's path, or empty with Why() on failure.
    QString CopyProgram(const QString& program)
    {
        const QString bin = MakeFolder(QStringLiteral("bin"));
        const QString copy = QDir(bin).filePath(QFileInfo(program).fileName());
        if (!QFile::copy(program, copy)) {
            why_ = QStringLiteral("cannot copy %1 to %2").arg(program, bin);
            return {};
        }
        OpenToAll(copy, 0755);
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {program});
        if (!ldd.waitForFinished(30000)) {
            why_ = QStringLiteral("ldd did not finish for ") + program;
            return {};
        }
        static const QRegularExpression line(QStringLiteral(R"(=>\s+(/\S+)\s+\()"));
        for (const QString& l : QString::fromLocal8Bit(ldd.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QString lib = line.match(l).captured(1);
            if (lib.isEmpty() || lib.startsWith(QLatin1String("/lib")) || lib.startsWith(QLatin1String("/usr/")))
                continue;
            const QString libCopy = QDir(bin).filePath(QFileInfo(lib).fileName());
            if (!QFile::exists(libCopy) && !QFile::copy(lib, libCopy)) {
                why_ = QStringLiteral("cannot copy %1 to %2").arg(lib, bin);
                return {};
            }
            OpenToAll(libCopy, 0755);
        }
        return copy;
    }

    // The environment for the copied programs: the copied libraries first, and
    // the sanitizer's suppression file (in the clone) copied in as well.
    QProcessEnvironment Environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), FilePath(QStringLiteral("bin")));
        QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
        static const QRegularExpression supp(QStringLiteral("suppressions=([^:]+)"));
        const QString file = supp.match(lsan).captured(1);
        if (!file.isEmpty()) {
            const QString copy = FilePath(QStringLiteral("lsan.supp"));
            if (QFile::exists(copy) || QFile::copy(file, copy)) {
                OpenToAll(copy, 0644);
                lsan.replace(file, copy);
                env.insert(QStringLiteral("LSAN_OPTIONS"), lsan);
            }
        }
        return env;
    }

    // The command that runs what follows it as nobody.
    static QStringList AsNobody()
    {
        return {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups")};
    }

    static void OpenToAll(const QString& path, mode_t mode) { ::chmod(QFile::encodeName(path).constData(), mode); }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString why_;
};

} // namespace testsupport
