// The control panel's poll period against trombench-sim's target PLC over
// loopback, at full time scale: each period against 200 ms plus the round trip
// of the status request it waited for. Figures only.
//
// Usage: panel_poll_bench [--periods N] [--address 127.0.0.x]

#include "ctrlpanel/form_ctrl_panel.h"
#include "platform/app_events.h"
#include "platform/client_socket.h"
#include "platform/event_log.h"
#include "plclink/link_context.h"
#include "plclink/send_queues.h"
#include "plclink/service_link.h"
#include "plclink/session_state.h"
#include "plclink/target_link.h"
#include "tests/support/scripted_prompts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Drives the real panel and target link against a simulator process and records three series of
// times on one clock: poll ticks, first replies and timer restarts. Entry k of each series belongs
// to the same period, and the handlers in main keep them aligned. A bare timer is measured first,
// for comparison. The link must have passed its check before the panel is shown and polling is
// counted, and the figures are worked out after the simulator has stopped. This log drops its
// lines, so logging adds next to nothing to the times.
class QuietLog : public EventLog {
public:
    void AppendLogLine(const QString&, const QColor&, bool) override {}
    void AppendPlainLine(const QString&) override {}
};

// Runs a real event loop until done() holds, as the program's own loop would.
// QTest::qWaitFor sleeps 10 ms between its passes, which every timer and reply
// measured here would then carry.
template <typename Done> bool RunUntil(Done done, int timeoutMs)
{
    // The condition is tested every 50 ms, so the return may come that much late; the measured
    // times are taken in signal handlers and do not carry this delay. The condition may have side
    // effects, as the wait for the simulator's output does.
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (done())
        return true;
    check.start(50);
    deadline.start(timeoutMs);
    loop.exec();
    // Tested once more, so a condition that became true just before the deadline still counts as
    // success.
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this variable when the application object is built, so it is set first; a platform
    // chosen by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int periods = 200;
    QString address = QStringLiteral("127.0.0.90");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // A name without a value after it falls through to the usage message.
        if (args[i] == QLatin1String("--periods") && i + 1 < args.size())
            periods = std::max(10, args[++i].toInt());
        else if (args[i] == QLatin1String("--address") && i + 1 < args.size())
            address = args[++i];
        else {
            std::fprintf(stderr, "usage: panel_poll_bench [--periods N] [--address 127.0.0.x]\n");
            return 2;
        }
    }

    // The machine's own floor: how late a bare precise 200 ms timer comes here.
    std::vector<double> bareLateMs;
    {
        QElapsedTimer bare;
        QTimer t;
        t.setTimerType(Qt::PreciseTimer);
        t.setSingleShot(true);
        t.setInterval(200);
        // The single-shot timer is started again by its own handler, so one late tick does not
        // shorten the next interval. 25 ticks take about 5 s.
        QObject::connect(&t, &QTimer::timeout, [&] {
            bareLateMs.push_back(bare.nsecsElapsed() / 1e6 - 200.0);
            bare.start();
            t.start();
        });
        bare.start();
        t.start();
        (void)RunUntil([&] { return bareLateMs.size() >= 25; }, 20000);
    }

    QProcess sim;
    // Errors go straight to this program's stderr, while stdout stays readable for the READY line.
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(TROMBENCH_SIM_PATH),
              {QStringLiteral("--address"), address, QStringLiteral("--no-calibrator")});
    QByteArray out;
    if (!sim.waitForStarted(5000) || !RunUntil(
                                         [&] {
                                             // Output is collected across calls because READY may
                                             // arrive split between two reads.
                                             out += sim.readAllStandardOutput();
                                             return out.contains("READY");
                                         },
                                         10000)) {
        std::fprintf(stderr, "panel_poll_bench: trombench-sim did not start: %s\n", out.constData());
        return 1;
    }

    // The links and the context are built from the objects declared above them, and locals are
    // destroyed in reverse, so keep this order.
    SessionState state;
    SendQueues queues;
    QuietLog log;
    platform::ClientSocket cli, cliService;
    TargetLink targetLink{state, queues, log, cli};
    ServiceLink serviceLink{state, queues, log, cliService};
    LinkContext context{state, queues, log, cli, cliService, targetLink, serviceLink};
    platform::ScriptedPrompts prompts;
    platform::Prompts::Install(&prompts);
    TformCtrlPanel panel(context);
    targetLink.SetControlPanel(&panel);

    // What the main window does for the target link.
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> ticksNs, repliesNs, restartsNs;
    queues.Attach(LinkId::Target, &cli);
    QObject::connect(&cli, &platform::ClientSocket::DataPending, [&] {
        // The first data after a tick is the status reply it asked for.
        if (repliesNs.size() < ticksNs.size())
            repliesNs.push_back(clock.nsecsElapsed());
        // Sampled before CliRead, because reading the reply is what may start the timer; a change
        // from stopped to running marks the restart.
        const bool polling = panel.tmOpros->isActive();
        targetLink.CliRead();
        // The status reply restarts the poll timer.
        if (!polling && panel.tmOpros->isActive() && restartsNs.size() < ticksNs.size())
            restartsNs.push_back(clock.nsecsElapsed());
    });
    QObject::connect(&cli, &platform::ClientSocket::Connected, [&] {
        state.TargetConnected = true;
        queues.SetReady(LinkId::Target);
    });
    QTimer tmSender;
    tmSender.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tmSender, &QTimer::timeout, [&] { queues.Tick(); });
    // The queues are ticked every millisecond, so a queued request can wait about that long, and
    // the measured round trip includes it.
    tmSender.start(1);
    cli.SetHost(address);
    cli.SetPort(6613);
    if (!RunUntil(
            [&] {
                // The connection is asked for again at each test while the socket is not active,
                // until the link check passes.
                if (!cli.Active())
                    cli.SetActive(true);
                return state.TargetLinkChecked;
            },
            10000)) {
        std::fprintf(stderr, "panel_poll_bench: no link check with the target\n");
        return 1;
    }

    // A tick is recorded only when every earlier tick has its reply, so ticks are at most one
    // ahead of replies and the same index always means the same period.
    QObject::connect(panel.tmOpros, &QTimer::timeout, [&] {
        // Dropped if the reply before never came (the timer would not run then).
        if (repliesNs.size() == ticksNs.size())
            ticksNs.push_back(clock.nsecsElapsed());
    });
    panel.show();
    std::printf("control panel polling trombench-sim on %s, %d periods ...\n", qPrintable(address), periods);
    std::fflush(stdout);
    // N periods after the 3 skipped ones need N + 4 ticks: for 200, ticks 0 to 203, giving periods
    // 3 to 202. The time limit allows 400 ms a period with 20 to spare, 88 s here.
    if (!RunUntil([&] { return int(ticksNs.size()) > periods + 3; }, (periods + 20) * 400))
        std::fprintf(stderr, "panel_poll_bench: fewer periods than asked for\n");
    panel.close();
    // Sending stops before the simulator is ended, so the queues are not ticked while the far end
    // goes away.
    tmSender.stop();
    sim.terminate();
    sim.waitForFinished(5000);

    // The first three periods carry the table request; they are left out.
    std::vector<double> ratio, periodMs, tripMs, lateMs;
    int under200 = 0;
    // Period k runs from tick k to tick k + 1, so the last tick only closes a period. With ticks
    // at 1000 and 1204 ms, a reply at 1003 and a restart at 1003.2, the period is 204, the trip 3,
    // the ratio 204 / 203 = 1.005 and the lateness 0.8 ms.
    for (size_t k = 3; k + 1 < ticksNs.size() && k < repliesNs.size(); ++k) {
        const double period = (ticksNs[k + 1] - ticksNs[k]) / 1e6;
        const double trip = (repliesNs[k] - ticksNs[k]) / 1e6;
        periodMs.push_back(period);
        tripMs.push_back(trip);
        ratio.push_back(period / (200.0 + trip));
        if (k < restartsNs.size())
            lateMs.push_back((ticksNs[k + 1] - restartsNs[k]) / 1e6 - 200.0);
        under200 += period < 200.0 ? 1 : 0;
    }
    // The statistics read the first and last element, so an empty series must not reach them; the
    // restart series is checked separately for the same reason.
    if (ratio.empty()) {
        std::fprintf(stderr, "panel_poll_bench: no poll periods measured\n");
        return 1;
    }
    // Sorts its own copy. With 200 values p95 is index 200 * 95 / 100 = 190, and the integer
    // division keeps the index below the count.
    auto stats = [](std::vector<double> v, const char* what, const char* unit) {
        std::sort(v.begin(), v.end());
        std::printf("  %-34s min %8.4f  median %8.4f  p95 %8.4f  max %8.4f %s\n", what, v.front(), v[v.size() / 2],
                    v[v.size() * 95 / 100], v.back(), unit);
    };
    std::printf("%zu periods:\n", ratio.size());
    stats(periodMs, "period", "ms");
    stats(tripMs, "round trip of the status request", "ms");
    stats(ratio, "period / (200 ms + round trip)", "(target 1.000 .. 1.01)");
    stats(bareLateMs, "a bare 200 ms timer, less 200 ms", "ms (the machine's floor)");
    if (!lateMs.empty())
        stats(lateMs, "tick after the restart, less 200 ms", "ms (the timer's own lateness)");
    std::printf("  periods under 200 ms: %d\n", under200);
    return 0;
}
