// The floor view at factory scale: 200 stations in bench_status and 10^5 runs
// on a PostgreSQL server of the benchmark's own. Reports /api/benches and the
// floor page's time to the first byte (min / median / p95 / max over many
// requests), and what the status writes of 20 live benches cost the server
// (CPU of its processes as a share of one core). Figures only.
//
// Usage: fleet_bench [--requests N] [--live-seconds S]

#include "fleet/fleet_server.h"
#include "fleet/fleet_store.h"
#include "pg_server.h"
#include "records/bench_status.h"
#include "records/factory_history.h"
#include "records/history_db.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Starts its own PostgreSQL server, seeds it, and serves it through a FleetServer that runs on
// this same thread. FirstByteMs sends the requests and spins the event loop that also answers
// them, and Report turns the samples into order statistics. A second phase feeds run changes to 20
// publishers and takes ServerCpuSeconds before and after, so the difference is the cost of that
// phase. The order matters: tables first, then rows, then the web server, and the publishers last
// so that they do not disturb the request timings.
constexpr char kAddress[] = "127.0.0.153";

// The host is a socket directory, not a network name: libpq treats an absolute path there as the
// place of the Unix-domain socket, and the port selects the socket file in it. Callers differ only
// in the station they pass.
records::FactorySettings Settings(const PgServer& server, const QString& station)
{
    records::FactorySettings s;
    s.host = server.SocketDir();
    s.port = PgServer::kPort;
    s.database = QStringLiteral("postgres");
    s.user = QLatin1String(PgServer::kUser);
    s.station = station;
    return s;
}

// The false result lets the seeding chain in main stop at the first statement that fails. Only the
// first 200 characters of the statement are printed, as the inserts are long.
bool Exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        std::printf("SQL failed: %s\n%s\n", qPrintable(q.lastError().text()), qPrintable(sql.left(200)));
        return false;
    }
    return true;
}

// Milliseconds to the first byte of the answer to a GET of path, on a fresh
// connection each time (as a browser's poll after an idle second would be).
double FirstByteMs(quint16 port, const QByteArray& path, QByteArray* body = nullptr)
{
    QTcpSocket s;
    QElapsedTimer clock;
    // The clock starts before the connection is made, so each figure includes the connection
    // set-up as well as the server's work.
    clock.start();
    s.connectToHost(QHostAddress(QLatin1String(kAddress)), port);
    // The server runs on this thread's event loop: wait by running it.
    QEventLoop loop;
    // A negative value means no byte has arrived yet; the readyRead handler tests it so that only
    // the first chunk sets the time.
    double first = -1;
    QByteArray got;
    QObject::connect(&s, &QTcpSocket::connected,
                     [&] { s.write("GET " + path + " HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n"); });
    QObject::connect(&s, &QTcpSocket::readyRead, [&] {
        if (first < 0)
            first = clock.nsecsElapsed() / 1e6;
        got += s.readAll();
        // Done once the body its Content-Length announces is in (the server may keep the connection).
        const int end = got.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Header names are case-insensitive in HTTP, so the head is lowered before the search.
        const QByteArray head = got.left(end).toLower();
        const int at = head.indexOf("content-length:");
        if (at >= 0) {
            // 15 is the length of "content-length:". For "content-length: 1234" the slice is "
            // 1234", trimmed to 1234; with the head ending at 150, the loop quits once 150 + 4 +
            // 1234 = 1388 bytes are in, the 4 being the blank line's separator.
            const qint64 length = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            if (got.size() >= end + 4 + length)
                loop.quit();
        }
    });
    // An answer without a length ends with the disconnect, and the 30 s timer bounds the wait if
    // neither end condition is met.
    QObject::connect(&s, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    // The caller gets the status line and headers together with the content, so the page size
    // printed by main counts them too.
    if (body)
        *body = got;
    return first;
}

// Takes the samples by value, so sorting leaves the caller's order alone. There must be at least
// one sample. A quantile is the element at q times the count, capped at the last: of 400 samples
// the median is index 200 and p95 is index 380.
void Report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%-28s n=%zu  min %.2f  median %.2f  p95 %.2f  max %.2f ms\n", what, ms.size(), ms.front(), at(0.5),
                at(0.95), ms.back());
}

// CPU seconds used so far by every process of the cluster (the postmaster and its children).
double ServerCpuSeconds(const PgServer& server)
{
    // The first line of postmaster.pid is the process id of the postmaster, whose direct children
    // are the server's other processes.
    QFile pidFile(server.Path("data/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return 0;
    const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
    double ticks = 0;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        QFile stat(dir + QStringLiteral("/stat"));
        // Entries of /proc that are not processes, and processes that end during the walk, have no
        // readable stat and are passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name sits in parentheses and may itself hold spaces or brackets, so fields
        // are split only after the last one. Counted from there, f[0] is the state and f[1] the
        // parent's id.
        const int close = line.lastIndexOf(')');
        const QList<QByteArray> f = line.mid(close + 2).split(' ');
        if (f.size() < 15)
            continue;
        const qint64 pid = QFileInfo(dir).fileName().toLongLong();
        const qint64 ppid = f[1].toLongLong();
        if (pid != postmaster && ppid != postmaster)
            continue;
        ticks += f[11].toDouble() + f[12].toDouble(); // utime, stime
    }
    // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    return ticks / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int requests = 400;
    int liveSeconds = 30;
    // Arguments are read as name and value pairs; an unknown name is skipped with its value. The
    // minimum of 20 requests leaves 5 for the page loop, which runs a quarter as many.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--requests") == 0)
            requests = std::max(20, atoi(argv[i + 1]));
        else if (qstrcmp(argv[i], "--live-seconds") == 0)
            liveSeconds = std::max(5, atoi(argv[i + 1]));
    }
    PgServer server;
    QString error;
    if (!server.Init(&error) || !server.Start(&error)) {
        std::printf("no server: %s\n", qPrintable(error));
        return 1;
    }
    {
        // Nothing else here creates tables on the new server, so this connection must succeed
        // before the inserts. It is closed again at the end of the block.
        records::FactoryHistory first(Settings(server, QStringLiteral("init")));
        if (!first.Connect(&error)) {
            std::printf("no schema: %s\n", qPrintable(error));
            return 1;
        }
    }
    records::SqlConnection c(QStringLiteral("QPSQL"), QStringLiteral("fleet-bench-"));
    QSqlDatabase& db = c.db();
    db.setHostName(server.SocketDir());
    db.setPort(PgServer::kPort);
    db.setDatabaseName(QStringLiteral("postgres"));
    db.setUserName(QLatin1String(PgServer::kUser));
    if (!db.open()) {
        std::printf("no connection: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    // 10^5 runs over 100 days, 1,000 a day, across 200 stations; one in ten failed.
    const QString record = QStringLiteral("'{\"schema\":\"trimbench.run/1\"}'::jsonb");
    // Integer division and remainder spread the rows. Run 12345 falls 12 days back at 345 * 80 =
    // 27600 s, which is 07:40, on station-145 with factory number 106172. A day's last run starts
    // at 999 * 80 = 79920 s, so 1,000 starts fit in one day. ANALYZE then gives the planner
    // statistics for the new rows before anything is timed.
    if (!Exec(db,
              QStringLiteral("INSERT INTO runs (id, kind, outcome, started, ended, factory_number, host,"
                             " program_version, failed_checks, worst_share, record, station)"
                             " SELECT gen_random_uuid(), CASE WHEN n % 5 = 0 THEN 'verification' ELSE 'test' END,"
                             " CASE WHEN n % 10 = 0 THEN 'failed' ELSE 'passed' END,"
                             " date_trunc('day', now()) - (n / 1000) * interval '1 day' + (n % 1000) * interval '80 s',"
                             " date_trunc('day', now()) - (n / 1000) * interval '1 day' + (n % 1000) * interval '80 s'"
                             "   + interval '100 s',"
                             " 100000 + n / 2, 'host-' || (n % 200), '29', CASE WHEN n % 10 = 0 THEN 1 ELSE 0 END,"
                             " 0.5, ") +
                  record +
                  QStringLiteral(", 'station-' || lpad((n % 200)::text, 3, '0') FROM generate_series(0, 99999) n")) ||
        !Exec(db, QStringLiteral("INSERT INTO bench_status (station, host, program_version, state, kind,"
                                 " factory_number, run_id, started, progress, phase, last_outcome, last_ended)"
                                 " SELECT 'station-' || lpad(n::text, 3, '0'), 'host-' || n, '29',"
                                 " CASE WHEN n % 3 = 0 THEN 'idle' ELSE 'running' END, 'test', 200000 + n,"
                                 " gen_random_uuid(), now() - interval '30 s', 0.4, 'AI3 current', 'passed', now()"
                                 " FROM generate_series(0, 199) n")) ||
        !Exec(db, QStringLiteral("ANALYZE"))) {
        return 1;
    }
    std::printf("seeded 100000 runs and 200 stations in %.1f s\n", clock.elapsed() / 1000.0);

    fleet::FleetStore store(Settings(server, QString()));
    fleet::FleetServer http(store);
    auto* tcp = new QTcpServer(&http);
    // Port 0 lets the system pick a free port, so the number can be read only after listen() has
    // succeeded.
    if (!tcp->listen(QHostAddress(QLatin1String(kAddress)), 0)) {
        std::printf("cannot listen: %s\n", qPrintable(tcp->errorString()));
        return 1;
    }
    http.bind(tcp);
    const quint16 port = tcp->serverPort();
    QByteArray body;
    FirstByteMs(port, "/api/benches", &body); // connects the store
    std::vector<double> benches, page;
    for (int i = 0; i < requests; ++i)
        benches.push_back(FirstByteMs(port, "/api/benches"));
    for (int i = 0; i < requests / 4; ++i)
        page.push_back(FirstByteMs(port, "/", &body));
    Report("/api/benches (first byte)", benches);
    Report("/ (first byte)", page);
    std::printf("page size %lld bytes\n", static_cast<long long>(body.size()));

    // 20 live benches publishing as they do during runs: a change every 100 ms.
    std::vector<std::unique_ptr<records::BenchStatusPublisher>> live;
    // Each publisher has a station name of its own, apart from the seeded station-NNN names.
    for (int i = 0; i < 20; ++i)
        live.push_back(std::make_unique<records::BenchStatusPublisher>(
            Settings(server, QStringLiteral("live-%1").arg(i)), QStringLiteral("29"), QString()));
    // Gives the publishers time to start before the first CPU reading; writes made by then are
    // subtracted through writesBefore.
    QThread::sleep(2);
    records::RunRecord r;
    r.id = records::RunRecord::NewId();
    r.started = QDateTime::currentDateTime();
    const double before = ServerCpuSeconds(server);
    QElapsedTimer wall;
    wall.start();
    int writesBefore = 0;
    for (auto& p : live)
        writesBefore += p->Writes();
    while (wall.elapsed() < liveSeconds * 1000) {
        // The number of checks goes 1, 2, ... 40, 0 and round again, so every pass hands the
        // publishers a record that differs from the last.
        r.checks.resize((r.checks.size() + 1) % 41);
        for (auto& p : live)
            p->RunChanged(r);
        QThread::msleep(100);
    }
    const double cpu = ServerCpuSeconds(server) - before;
    const double seconds = wall.elapsed() / 1000.0;
    int writes = 0;
    for (auto& p : live)
        writes += p->Writes();
    std::printf(
        "20 live benches for %.0f s: %d status writes (%.1f a second), server CPU %.3f s = %.2f %% of one core\n",
        seconds, writes - writesBefore, (writes - writesBefore) / seconds, cpu, 100 * cpu / seconds);
    // The publishers must outlive the second CPU reading: the sum covers only processes that still
    // exist, so closing the connections earlier would drop their server processes' time from it.
    live.clear();
    return 0;
}
