#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The folder's descriptor, closed on every way out.
class Folder {
public:
    explicit Folder(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~Folder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int Fd() const { return fd_; }
    // A writer holds it shared from creating its temporary file until that file
    // is locked, the clean-up exclusively: so the clean-up never sees a
    // temporary file that is made but not yet locked.
    void Lock(int how) const
    {
        if (fd_ >= 0)
            while (::flock(fd_, how) != 0 && errno == EINTR) {
            }
    }
    void Unlock() const
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_UN);
    }

private:
    int fd_;
};

[[noreturn]] void Fail(const QString& path, const QString& what)
{
    throw std::runtime_error((path + QStringLiteral(": ") + what).toStdString());
}

QString Errno(const char* what)
{
    return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

void WriteFileAtomically(const QString& path, const QByteArray& bytes, bool sync)
{
    const Folder folder(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    folder.Lock(LOCK_SH);
    const bool opened = file.open(QIODevice::WriteOnly);
    if (opened)
        ::flock(file.handle(), LOCK_EX);
    folder.Unlock();
    if (!opened)
        Fail(path, QStringLiteral("cannot create a temporary file: ") + file.errorString());

    if (file.write(bytes) != bytes.size() || !file.flush())
        Fail(path, QStringLiteral("cannot write: ") + file.errorString());
    // On disk before the name points at it, so a power cut leaves the old or the new file.
    if (sync && ::fdatasync(file.handle()) != 0)
        Fail(path, Errno("cannot flush"));
    if (!file.commit())
        Fail(path, QStringLiteral("cannot replace: ") + file.errorString());
    if (sync && folder.Fd() >= 0)
        ::fsync(folder.Fd());
}

void RemoveLeftoverTemporaries(const QString& path)
{
    const QFileInfo info(path);
    const QString name = QRegularExpression::escape(info.fileName());
    const QRegularExpression temporary(QStringLiteral("^(?:%1\\.[A-Za-z0-9]{6}|\\.%1\\..+\\.tmp)$").arg(name));
    QDir dir(info.absolutePath());
    const Folder folder(dir.absolutePath());
    folder.Lock(LOCK_EX);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!temporary.match(entry).hasMatch())
            continue;
        const QByteArray leftover = QFile::encodeName(dir.filePath(entry));
        const int fd = ::open(leftover.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {};
        struct stat named {};
        // A lock that cannot be had is a writer still at work; the file goes only
        // if the name still belongs to the file that was locked.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(leftover.constData(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlink(leftover.constData());
        ::close(fd);
    }
    folder.Unlock();
}

} // namespace platform
