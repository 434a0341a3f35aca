#pragma once
// A real PostgreSQL 15 server of the test's own: a fresh cluster in a
// temporary folder, listening only on a Unix socket in that folder, with a
// password login for the user "bench" that the client finds in a PGPASSFILE.
// initdb refuses to run as root, so as root the server runs as the package's
// "postgres" user, in a folder that user may enter.

#include "../support/other_user.h" // also included by the benchmarks, from another folder
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <pwd.h>
#include <unistd.h>

class PgServer {
public:
    static constexpr char kBin[] = "/usr/lib/postgresql/15/bin";
    static constexpr int kPort = 5432; // only names the socket file; no TCP port is opened
    static constexpr char kUser[] = "bench";
    static constexpr char kPassword[] = "bench-secret";

    static bool Installed() { return QFile::exists(QStringLiteral("%1/initdb").arg(QLatin1String(kBin))); }

    bool Init(QString* error)
    {
        if (!tmp_.Ok())
            return Fail(error, tmp_.Why());
        QDir(tmp_.Path()).mkpath(QStringLiteral("data"));
        QDir(tmp_.Path()).mkpath(QStringLiteral("sock"));
        QFile pw(Path("pw"));
        pw.open(QIODevice::WriteOnly);
        pw.write(kPassword);
        pw.close();
        if (::geteuid() == 0) {
            const passwd* pg = ::getpwnam("postgres");
            if (!pg)
                return Fail(error, QStringLiteral("no postgres user"));
            for (const char* p : {"data", "sock", "pw"})
                if (::chown(Path(p).toLocal8Bit().constData(), pg->pw_uid, pg->pw_gid) != 0)
                    return Fail(error, QStringLiteral("chown failed"));
        }
        if (!Run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), Path("data"), QStringLiteral("-U"), QLatin1String(kUser),
                  QStringLiteral("--pwfile=") + Path("pw"), QStringLiteral("--auth=scram-sha-256"),
                  QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
                 error))
            return false;
        QFile conf(Path("data/postgresql.conf"));
        conf.open(QIODevice::Append);
        conf.write(QStringLiteral("listen_addresses = ''\nunix_socket_directories = '%1'\nport = %2\nfsync = off\n")
                       .arg(SocketDir())
                       .arg(kPort)
                       .toUtf8());
        conf.close();
        QFile pass(Path("pgpass"));
        pass.open(QIODevice::WriteOnly);
        pass.write(QStringLiteral("%1:%2:*:%3:%4\n")
                       .arg(SocketDir())
                       .arg(kPort)
                       .arg(QLatin1String(kUser), QLatin1String(kPassword))
                       .toUtf8());
        pass.close();
        QFile::setPermissions(Path("pgpass"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        qputenv("PGPASSFILE", Path("pgpass").toLocal8Bit());
        return true;
    }

    bool Start(QString* error)
    {
        // With -w the call returns once the server accepts connections; its 60 s limit stays below
        // the 120 s in Run.
        return Run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), Path("data"), QStringLiteral("-l"), Path("data/server.log"),
                    QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                   error);
    }

    bool Stop(QString* error = nullptr)
    {
        // Fast mode disconnects clients instead of waiting for them to leave.
        return Run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), Path("data"), QStringLiteral("-m"), QStringLiteral("fast"),
                    QStringLiteral("-w"), QStringLiteral("stop")},
                   error);
    }

    ~PgServer()
    {
        // The pid file exists only while a server runs, so nothing is stopped after a failed Init
        // or an earlier Stop.
        if (QFile::exists(Path("data/postmaster.pid")))
            Stop();
    }

    QString SocketDir() const { return Path("sock"); }
    // The section of settings.ini that points a bench at this server, as its user.
    QString FactorySection() const
    {
        return QStringLiteral("[FACTORY_HISTORY]\nHost=%1\nPort=%2\nDatabase=postgres\nUser=%3\n")
            .arg(SocketDir())
            .arg(kPort)
            .arg(QLatin1String(kUser));
    }
    QString Path(const char* name) const { return tmp_.FilePath(QString::fromLatin1(name)); }

private:
    static bool Fail(QString* error, const QString& why)
    {
        if (error)
            *error = why;
        return false;
    }

    bool Run(const QString& tool, const QStringList& args, QString* error)
    {
        QProcess p;
        p.setWorkingDirectory(tmp_.Path());
        const QString exe = QStringLiteral("%1/%2").arg(QLatin1String(kBin), tool);
        if (::geteuid() == 0)
            p.start(QStringLiteral("runuser"),
                    QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), exe} + args);
        else
            p.start(exe, args);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return Fail(error, tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAllStandardError()) +
                                   QString::fromLocal8Bit(p.readAllStandardOutput()));
        return true;
    }

    // The server's user must reach its folder, whatever the modes above the temporary folder.
    testsupport::OtherUserFolder tmp_;
};
