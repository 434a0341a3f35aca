#pragma once
// A PostgreSQL server of a test's own, stopped as a frozen machine would be
// (every process of it SIGSTOPped) and let go on again.

#include "pg_server.h"

#include <QDirIterator>
#include <signal.h>
#include <vector>

// The server's processes: the postmaster and every process it started.
inline std::vector<pid_t> ServerProcesses(const PgServer& server)
{
    std::vector<pid_t> out;
    QFile pidFile(server.Path("data/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return out;
    const pid_t master = pid_t(pidFile.readLine().trimmed().toLongLong());
    out.push_back(master);
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        bool ok = false;
        const pid_t pid = pid_t(it.next().section(QLatin1Char('/'), -1).toLongLong(&ok));
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so count from its closing parenthesis.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && pid_t(rest[1].toLongLong()) == master)
            out.push_back(pid);
    }
    return out;
}

// Stops the server's processes as a frozen machine would; they go on when this goes out of scope.
class Frozen {
public:
    explicit Frozen(const PgServer& server) : pids_(ServerProcesses(server))
    {
        for (pid_t p : pids_)
            ::kill(p, SIGSTOP);
    }
    ~Frozen() { Thaw(); }
    void Thaw()
    {
        for (pid_t p : pids_)
            ::kill(p, SIGCONT);
        pids_.clear();
    }
    size_t Count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

