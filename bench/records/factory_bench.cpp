// Factory scale: N simulated benches (one trombench-sim and one unattended
// trimbench each, on their own loopback address, at a small time scale) run
// test after test at once against one PostgreSQL server of the benchmark's
// own. Reports the runs per minute, whether every record arrived exactly
// once, and the server's statement latency for the inserts (from its own
// log_min_duration_statement log). Figures only.
//
// Usage: factory_bench [--benches N] [--runs M] [--scale F]
// (each bench is a worker process of this program: factory_bench --worker I ...)

#include "pg_server.h"
#include "rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Loads one PostgreSQL server from many processes at once and then checks from the server's side
// what arrived. The same program plays both parts: without --worker, main starts the server and
// one copy of itself per bench; with it, main only calls Worker, which runs the tests one after
// another on its own rig and answers through its exit code. The parent waits for all the workers,
// then queries the tables and reads the server's log. The server must be configured before it
// starts, and the workers must be done before the rows are counted.
int Worker(int index, int runs, double scale, const QString& socketDir)
{
    e2e::Rig rig(scale);
    QString error;
    // Each bench gets its own factory number, 70000 for bench 0 and 70019 for bench 19, so the
    // count of distinct units in the report shows how many benches got through to the server.
    if (!rig.StartSim({QStringLiteral("--factory-number"), QString::number(70000 + index)}, unsigned(index), &error)) {
        std::printf("bench %d: no simulator: %s\n", index, qPrintable(error));
        return 1;
    }
    QFile ini(QDir(rig.Home()).filePath(QStringLiteral("settings.ini")));
    if (!ini.open(QIODevice::Append))
        return 1;
    // Host is a directory, not a machine name: the PostgreSQL client library takes a host that
    // begins with a slash as the folder of a Unix socket.
    ini.write(QStringLiteral("[FACTORY_HISTORY]\nHost=%1\nPort=%2\nDatabase=postgres\nUser=%3\n")
                  .arg(socketDir)
                  .arg(PgServer::kPort)
                  .arg(QLatin1String(PgServer::kUser))
                  .toUtf8());
    // Closed before the first run, so that the text is on disk when the started program reads its
    // settings.
    ini.close();
    int passed = 0;
    for (int i = 0; i < runs; ++i) {
        const e2e::RunResult r = rig.Run({QStringLiteral("--run"), QStringLiteral("test")}, 600000);
        passed += r.exitCode == 0 ? 1 : 0;
        // A failed run prints its transcript and the loop goes on, so one failure does not lighten
        // the load on the server.
        if (r.exitCode != 0)
            std::printf("bench %d run %d: exit %d\n%s\n", index, i + 1, r.exitCode, qPrintable(r.Transcript()));
    }
    std::printf("bench %d on %s: %d of %d runs passed\n", index, qPrintable(rig.Address()), passed, runs);
    // The parent sees only this code: a single failed run makes the whole bench count as failed.
    return passed == runs ? 0 : 1;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A worker index of -1 means this process is the parent; --worker 0 is already a real bench.
    int benches = 20, runs = 3, worker = -1;
    double scale = 0.05;
    QString socketDir;
    const QStringList args = app.arguments();
    // Every option takes a value, so the loop stops one short of the end: an option in last place
    // has no value and is passed over.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--benches"))
            benches = args[++i].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--scale"))
            scale = args[++i].toDouble();
        else if (args[i] == QLatin1String("--worker"))
            worker = args[++i].toInt();
        else if (args[i] == QLatin1String("--socket"))
            socketDir = args[++i];
    }
    // Branches off before the server object exists, so only the parent ever creates one.
    if (worker >= 0)
        return Worker(worker, runs, scale, socketDir);

    PgServer server;
    QString error;
    if (!server.Init(&error)) {
        std::fprintf(stderr, "factory_bench: %s\n", qPrintable(error));
        return 1;
    }
    {
        // The file exists only after Init, and the server reads max_connections only when it
        // starts, so the lines go in between the two. A threshold of 0 logs the duration of every
        // statement, which the insert figures below depend on. The block closes the file, and so
        // writes it out, before Start.
        QFile conf(server.Path("data/postgresql.conf"));
        conf.open(QIODevice::Append);
        conf.write("log_min_duration_statement = 0\nmax_connections = 200\n");
    }
    if (!server.Start(&error)) {
        std::fprintf(stderr, "factory_bench: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%d benches x %d test runs at time scale %g against PostgreSQL 15 (Unix socket %s)\n", benches, runs,
                scale, qPrintable(server.SocketDir()));
    // Flushed before the workers start, because they write to the same output and their lines
    // could otherwise come out ahead of this heading.
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < benches; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--worker"), QString::number(i), QStringLiteral("--runs"), QString::number(runs),
                  QStringLiteral("--scale"), QString::number(scale), QStringLiteral("--socket"), server.SocketDir()});
        workers.push_back(std::move(p));
    }
    int failedBenches = 0;
    // Waiting in index order costs nothing: the workers run side by side, and the loop ends when
    // the slowest one does. There is no time limit here.
    for (auto& p : workers) {
        p->waitForFinished(-1);
        // A crash counts as a failure even if the exit code reads 0, hence the test of both.
        failedBenches += p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0 ? 0 : 1;
    }
    // Taken before the database is queried, so the wall time covers the workers from start to exit
    // and not the evaluation.
    const double minutes = double(clock.elapsed()) / 60000.0;

    // These stay at -1 if the query fails, so the comparison with the expected number cannot pass
    // by accident.
    qint64 rows = -1, distinct = -1, units = -1, checks = -1;
    double arrivalP50 = 0, arrivalMax = 0;
    {
        // The block makes the query and the database handle go away before removeDatabase below;
        // Qt warns and leaves queries unusable if a connection is removed while still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench"));
        db.setHostName(server.SocketDir());
        db.setPort(PgServer::kPort);
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QLatin1String(PgServer::kUser));
        if (!db.open()) {
            std::fprintf(stderr, "factory_bench: %s\n", qPrintable(db.lastError().text()));
            return 1;
        }
        QSqlQuery q(db);
        // Rows and distinct ids are both needed: a lost record makes both too small, while a
        // record stored twice makes rows larger than distinct ids. The delay from ended to
        // received comes back in seconds and is turned into milliseconds below.
        if (q.exec(QStringLiteral("SELECT count(*), count(DISTINCT id), count(DISTINCT factory_number), "
                                  "(SELECT count(*) FROM checks), "
                                  "percentile_cont(0.5) WITHIN GROUP (ORDER BY extract(epoch FROM received - ended)), "
                                  "max(extract(epoch FROM received - ended)) FROM runs")) &&
            q.next()) {
            rows = q.value(0).toLongLong();
            distinct = q.value(1).toLongLong();
            units = q.value(2).toLongLong();
            checks = q.value(3).toLongLong();
            arrivalP50 = q.value(4).toDouble() * 1000;
            arrivalMax = q.value(5).toDouble() * 1000;
        } else {
            std::fprintf(stderr, "factory_bench: %s\n", qPrintable(q.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));

    // The server's own durations of the statements that insert. Qt's driver
    // prepares with PREPARE name AS INSERT ... and runs EXECUTE name (...):
    // the durations of those EXECUTEs (and of any plain INSERT) are the inserts.
    std::vector<double> inserts;
    QFile log(server.Path("data/server.log"));
    if (log.open(QIODevice::ReadOnly)) {
        static const QRegularExpression duration(QStringLiteral("duration: ([0-9.]+) ms\\s+statement: (.*)$"));
        static const QRegularExpression prepare(QStringLiteral("^PREPARE (\\w+) AS INSERT"),
                                                QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression execute(QStringLiteral("^EXECUTE (\\w+)"),
                                                QRegularExpression::CaseInsensitiveOption);
        // The names prepared for an INSERT so far. The log is read from top to bottom, so a
        // PREPARE is met before the EXECUTEs that use its name.
        QSet<QString> insertNames;
        for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))) {
            const auto m = duration.match(line);
            if (!m.hasMatch())
                continue;
            const QString statement = m.captured(2);
            // After "PREPARE p1 AS INSERT ..." a line with "EXECUTE p1 (...)" adds its duration,
            // while an EXECUTE of a name prepared for a SELECT falls through uncounted. The
            // PREPARE itself adds no duration.
            if (const auto p = prepare.match(statement); p.hasMatch())
                insertNames.insert(p.captured(1));
            else if (const auto e = execute.match(statement); e.hasMatch() && insertNames.contains(e.captured(1)))
                inserts.push_back(m.captured(1).toDouble());
            else if (statement.startsWith(QStringLiteral("INSERT"), Qt::CaseInsensitive))
                inserts.push_back(m.captured(1).toDouble());
        }
    } else {
        std::printf("server log %s: %s\n", qPrintable(log.fileName()), qPrintable(log.errorString()));
    }
    // Widened before the multiplication, so a large product does not overflow int. The defaults
    // give 20 x 3 = 60.
    const qint64 expected = qint64(benches) * runs;
    std::printf("\nruns: %lld expected, %lld rows on the server, %lld distinct ids, %lld units, %lld check rows "
                "(%s)\n",
                static_cast<long long>(expected), static_cast<long long>(rows), static_cast<long long>(distinct),
                static_cast<long long>(units), static_cast<long long>(checks),
                rows == expected && distinct == expected ? "every record exactly once" : "NOT exactly once");
    std::printf("benches with a failed run: %d\n", failedBenches);
    // The rate is worked out from the runs asked for, not from the rows that arrived: 60 runs in
    // 1.5 minutes print as 40.0.
    std::printf("wall time %.2f min: %.1f runs per minute\n", minutes, double(expected) / minutes);
    std::printf("server insert statements: %zu, p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n", inserts.size(),
                Percentile(inserts, 0.5), Percentile(inserts, 0.9), Percentile(inserts, 0.99),
                inserts.empty() ? 0 : *std::max_element(inserts.begin(), inserts.end()));
    std::printf("run end to arrival on the server: median %.0f ms, max %.0f ms\n", arrivalP50, arrivalMax);
    return 0;
}
