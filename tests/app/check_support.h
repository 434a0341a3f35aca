#pragma once
// What the command-line, set-up check and adapter check tests share: the
// program beside the tests, a file written whole, a real pseudo-terminal, and
// the check's lines found and printed.

#include "app/setup_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace check_test {

// The trimbench binary of this build: TRIMBENCH_SIM names a file in the folder that holds every binary.
inline QString Program()
{
    const QString sim = qEnvironmentVariable("TRIMBENCH_SIM");
    const QString dir = sim.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(sim).absolutePath();
    return QDir(dir).filePath(QStringLiteral("trimbench"));
}

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// A real pseudo-terminal: its slave side is what a serial map entry or an adapter's tty points at.
class Pty {
public:
    Pty()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slave_ = QString::fromLocal8Bit(::ptsname(master_));
    }
    ~Pty()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const QString& Slave() const { return slave_; }

private:
    int master_ = -1;
    QString slave_;
};

inline const CheckLine* Find(const QList<CheckLine>& lines, const QString& item)
{
    for (const CheckLine& l : lines)
        if (l.item == item)
            return &l;
    return nullptr;
}

inline std::string Dump(const QList<CheckLine>& lines)
{
    int code = 0;
    return FormatCheck(lines, &code).toStdString();
}

} // namespace check_test
