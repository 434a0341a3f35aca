#pragma once
// Helpers of the main-window tests: a program folder of their own, scripted
// prompts, a serial device map with real pseudo-terminals, and the window's
// controls found by their object names.

#include "app/main_window.h"
#include "app/startup.h"
#include "platform/access_digest.h"
#include "support/controls.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <pty.h>
#include <unistd.h>
#include <vector>

class ScopedPrompts : public platform::ScriptedPrompts {
public:
    ScopedPrompts() { platform::Prompts::Install(this); }
    ~ScopedPrompts() override { platform::Prompts::Install(nullptr); }
};

class TestHome {
public:
    QString Path() const { return dir_.path(); }
    QString File(const QString& name) const { return dir_.filePath(name); }
    void Write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(File(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
    }
    QByteArray Read(const QString& name) const
    {
        QFile f(File(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // settings.ini with this Office text and access.digest matching it.
    void MakeFactory(const QString& office, const QByteArray& connections = {}) const
    {
        Write("settings.ini", "[CONNECTIONS]\n" + connections + "[VELTRA]\nOffice=" + office.toUtf8() + "\n");
        Write("access.digest", platform::AccessDigest::OfficeDigest(office).toLatin1() + "\n");
    }

private:
    QTemporaryDir dir_;
};

// SERIALCOMM_DIR pointing at a map with COMn links to real pseudo-terminals.
class PortMap {
public:
    explicit PortMap(std::initializer_list<int> ports)
    {
        QDir().mkpath(dir_.path());
        for (int n : ports) {
            int master = -1, slave = -1;
            char name[256] = {};
            if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
                continue;
            fds_.push_back(master);
            fds_.push_back(slave);
            QFile::link(QString::fromLocal8Bit(name), dir_.filePath(QStringLiteral("COM%1").arg(n)));
        }
        qputenv("SERIALCOMM_DIR", dir_.path().toLocal8Bit());
    }
    ~PortMap()
    {
        qunsetenv("SERIALCOMM_DIR");
        for (int fd : fds_)
            ::close(fd);
    }

private:
    QTemporaryDir dir_;
    std::vector<int> fds_;
};

// The windows created as the program creates them, for this program folder, with the main one shown.
inline TformMain& ShowWindows(AppWindows& windows, const TestHome& home)
{
    windows = CreateAppWindows(home.Path());
    windows.formMain->show();
    return *windows.formMain;
}
