// CPU used by Trimbench with both PLC links open and idle. Two loopback
// listeners accept the links and stay silent; the main window runs as it
// would, and the process CPU time is measured over a few seconds. The same is
// measured with a bare 1 ms timer ticking all the time, for comparison.
// Usage: bench_idle_cpu [seconds]   (uses 127.0.0.19)

#include "app/main_window.h"
#include "platform/app_events.h"
#include "platform/client_socket.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double WallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Percent of one core used while the event loop runs for `seconds`.
double Measure(double seconds)
{
    const double c0 = CpuSeconds(), w0 = WallSeconds();
    // A plain event loop, as the program runs; QTest::qWait naps between its rounds.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return 100.0 * (CpuSeconds() - c0) / (WallSeconds() - w0);
}

} // namespace

int main(int argc, char** argv)
{
    platform::Application app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const QHostAddress address(QStringLiteral("127.0.0.19"));

    // The accepted sockets stay children of their server.
    int accepted = 0;
    QTcpServer target, service;
    for (auto [server, port] : {std::pair{&target, 6613}, std::pair{&service, 7714}}) {
        if (!server->listen(address, port)) {
            std::fprintf(stderr, "cannot listen on 127.0.0.19:%d\n", port);
            return 1;
        }
        QObject::connect(server, &QTcpServer::newConnection, [server, &accepted] {
            while (server->nextPendingConnection())
                ++accepted;
        });
    }

    QTemporaryDir home;
    TformMain w(home.path());
    w.show();
    w.Context().cli.SetHost(address.toString());
    w.Context().cliService.SetHost(address.toString());
    w.Context().cli.SetActive(true);
    w.Context().cliService.SetActive(true);
    for (int i = 0; i < 200 && !(w.State().TargetConnected && w.State().ServiceConnected); ++i)
        QTest::qWait(10);
    if (!(w.State().TargetConnected && w.State().ServiceConnected)) {
        std::fprintf(stderr, "links did not connect\n");
        return 1;
    }
    QTest::qWait(200);
    const double idle = Measure(seconds);
    std::printf("both links open and idle (%d accepted), sender enabled (%s): %.2f %% of one core over %.0f s\n",
                accepted, w.SenderEnabled() ? "yes" : "no", idle, seconds);
    std::fflush(stdout);

    for (auto type : {Qt::PreciseTimer, Qt::CoarseTimer}) {
        QTimer bare;
        bare.setTimerType(type);
        bare.setInterval(1);
        unsigned long ticks = 0;
        QObject::connect(&bare, &QTimer::timeout, [&ticks] { ++ticks; });
        bare.start();
        const double busy = Measure(seconds);
        std::printf("same, plus a bare 1 ms %s timer ticking: %.2f %% of one core (%.0f ticks/s)\n",
                    type == Qt::PreciseTimer ? "precise" : "coarse", busy, ticks / seconds);
        std::fflush(stdout);
    }
    w.close();
    return 0;
}
