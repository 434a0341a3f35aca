// The factory backlog: a station history holding N finished runs (12 checks
// each) that never reached the server, sent by the history's forwarding
// thread to a PostgreSQL 15 server of the benchmark's own, at several batch
// sizes. Reports records per second. Figures only.
//
// Usage: backlog_bench [--runs N] [--batches 1,50,200,1000]

#include "backlog.h"
#include "pg_server.h"
#include "records/station_history.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

using namespace records;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 10000;
    QStringList batches = {"1", "50", "200", "1000"};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--batches"))
            batches = args[++i].split(',');
    }
    PgServer server;
    QString error;
    if (!server.Init(&error) || !server.Start(&error)) {
        std::fprintf(stderr, "backlog_bench: %s\n", qPrintable(error));
        return 1;
    }
    const FactorySettings settings{server.SocketDir(), PgServer::kPort, QStringLiteral("postgres"),
                                   QLatin1String(PgServer::kUser)};
    std::printf("backlog of %d runs x 12 checks to PostgreSQL 15 over a Unix socket\n", runs);
    for (const QString& b : batches) {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite");
        if (!backlog::Make(path, runs, &error)) {
            std::fprintf(stderr, "backlog_bench: %s\n", qPrintable(error));
            return 1;
        }
        QStringList lines;
        QElapsedTimer clock;
        clock.start();
        {
            StationHistory history(
                path, [&lines](const QString& l) { lines << l; }, settings);
            history.ForwardBatch = b.toInt();
            history.Recover();
            if (!history.Flush(3600 * 1000)) {
                std::fprintf(stderr, "backlog_bench: not sent within an hour\n");
                return 1;
            }
        }
        const double s = clock.elapsed() / 1000.0;
        std::printf("batch %5d: %8.2f s, %9.0f records/s%s\n", b.toInt(), s, runs / s,
                    lines.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + lines.join("; ") + ")"));
        std::fflush(stdout);
    }
    return 0;
}
