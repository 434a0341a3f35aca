// One complete test run against trombench-sim, timed against its floor: the
// tick intervals, settling pauses, AO reading gaps and calibrator settling
// that the sequence has to wait through whatever the machine. Also reports
// the longest stall of the program's GUI thread during the run. Figures
// only; the program fails only when the run itself cannot be made.
//
// Usage: testrun_bench [--scale F] [--auto-adjust] [--line-timing] [--history-ab N]
//                      [--adapter-latency MS [--adapter-low-latency]] [--adapter-cases N]
// (--line-timing: the simulated calibrator paces its bytes as at 9600 baud;
// --history-ab N: N pairs of complete runs, the station history on and off in
// turn, in this one benchmark run; the ratio of their median times;
// --adapter-latency: the calibrator behind a USB serial adapter with that latency
// timer, --adapter-low-latency with its driver in low-latency mode;
// --adapter-cases N: N rounds of complete runs at 9600 baud without an adapter,
// behind a 16 ms adapter, the same in low-latency mode, and a 1 ms adapter, in
// turn; each case's median against the run without an adapter)

#include "bench/floor.h"
#include "bench/stall_report.h"
#include "rig.h"
#include "sim/calibrator/sim_calibrator.h"
#include "tester/tester_sequence.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The sequence's own waits (its table of constants).
constexpr int kSettlingPauseMs = 3000;
constexpr int kAoReadings = 5;
constexpr int kAoReadingGapMs = 200;

struct Phase {
    const char* name;
    int from; // line indexes of the landmarks that bound it
    int to;
    double floorMs;
    QString breakdown;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Pairs of runs with the history on and off, alternating (which goes first
// alternates too), so that the machine's load falls on both alike.
int HistoryAb(e2e::Rig& rig, const QStringList& runArgs, int pairs)
{
    std::vector<double> on, off;
    for (int i = 0; i < 2 * pairs; ++i) {
        const bool withHistory = (i % 2 == 0) == (i / 2 % 2 == 0);
        QStringList env;
        if (!withHistory)
            env << QStringLiteral("TRIMBENCH_NO_HISTORY=1");
        const e2e::RunResult r = rig.Run(runArgs, 900000, {}, env);
        const int waiting = r.Find(QStringLiteral(" Ожидание подключения всех устройств..."));
        const int end = r.FindContaining(QStringLiteral("Тестирование окончено..."));
        if (r.exitCode != 0 || waiting < 0 || end < 0) {
            std::fprintf(stderr, "testrun_bench: the run did not pass:\n%s\n", qPrintable(r.Transcript()));
            return 1;
        }
        const double ms = double(r.lineMs[end] - r.lineMs[waiting]);
        (withHistory ? on : off).push_back(ms);
        std::printf("run %2d history %-3s %8.0f ms\n", i + 1, withHistory ? "on" : "off", ms);
        std::fflush(stdout);
    }
    const double mOn = Median(on), mOff = Median(off);
    std::printf("\nmedian with history %.0f ms, without %.0f ms (%d runs each): ratio on/off %.4f (aim <= 1.005)\n",
                mOn, mOff, pairs, mOn / mOff);
    std::printf("history file: %s\n", qPrintable(QDir(rig.Home()).filePath(QStringLiteral("history.sqlite"))));
    return 0;
}

// Rounds of the adapter cases, one simulator for each run so that its options
// can differ; the order within a round turns so that no case always goes first.
int AdapterCases(double scale, const QStringList& runArgs, int rounds)
{
    struct Case {
        const char* name;
        QStringList simArgs;
        std::vector<double> ms;
    };
    const QString line = QStringLiteral("--calibrator-line-timing");
    const QString latency = QStringLiteral("--adapter-latency");
    std::vector<Case> cases{
        {"no adapter", {line}, {}},
        {"adapter 16 ms", {line, latency, QStringLiteral("16")}, {}},
        {"adapter 16 ms, low latency",
         {line, latency, QStringLiteral("16"), QStringLiteral("--adapter-low-latency")},
         {}},
        {"adapter 1 ms", {line, latency, QStringLiteral("1")}, {}},
    };
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < cases.size(); ++k) {
            Case& c = cases[(k + static_cast<size_t>(round)) % cases.size()];
            e2e::Rig rig(scale);
            QString error;
            if (!rig.StartSim(c.simArgs, 0, &error)) {
                std::fprintf(stderr, "testrun_bench: %s\n", qPrintable(error));
                return 1;
            }
            const e2e::RunResult r = rig.Run(runArgs, 900000);
            rig.StopSim();
            const int waiting = r.Find(QStringLiteral(" Ожидание подключения всех устройств..."));
            const int end = r.FindContaining(QStringLiteral("Тестирование окончено..."));
            if (r.exitCode != 0 || waiting < 0 || end < 0) {
                std::fprintf(stderr, "testrun_bench: the run did not pass:\n%s\n", qPrintable(r.Transcript()));
                return 1;
            }
            c.ms.push_back(double(r.lineMs[end] - r.lineMs[waiting]));
            std::printf("round %d %-28s %8.0f ms\n", round + 1, c.name, c.ms.back());
            std::fflush(stdout);
        }
    }
    const double base = Median(cases[0].ms);
    std::printf("\n%-28s %10s %8s  (medians of %d run(s); aim: the mended cases <= 1.01)\n", "case", "run", "ratio",
                rounds);
    for (const Case& c : cases)
        std::printf("%-28s %8.0f ms %8.4f\n", c.name, Median(c.ms), Median(c.ms) / base);
    return 0;
}

int CountBetween(const e2e::RunResult& r, int from, int to, const QRegularExpression& re)
{
    int n = 0;
    for (int i = from; i >= 0 && i < to && i < r.lines.size(); ++i)
        n += re.match(r.lines[i]).hasMatch() ? 1 : 0;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double scale = 1.0;
    bool adjust = false;
    int historyPairs = 0;
    int adapterRounds = 0;
    QStringList simArgs;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--scale") && i + 1 < args.size())
            scale = args[++i].toDouble();
        else if (args[i] == QLatin1String("--auto-adjust"))
            adjust = true;
        else if (args[i] == QLatin1String("--history-ab") && i + 1 < args.size())
            historyPairs = args[++i].toInt();
        else if (args[i] == QLatin1String("--line-timing"))
            simArgs << QStringLiteral("--calibrator-line-timing");
        else if (args[i] == QLatin1String("--adapter-latency") && i + 1 < args.size()) {
            simArgs << args[i] << args[i + 1];
            ++i;
        } else if (args[i] == QLatin1String("--adapter-low-latency"))
            simArgs << args[i];
        else if (args[i] == QLatin1String("--adapter-cases") && i + 1 < args.size())
            adapterRounds = args[++i].toInt();
        else {
            std::fprintf(stderr, "usage: testrun_bench [--scale F] [--auto-adjust] [--line-timing] [--history-ab N]\n"
                                 "                     [--adapter-latency MS [--adapter-low-latency]] "
                                 "[--adapter-cases N]\n");
            return 2;
        }
    }
    if (!(scale > 0 && scale <= 1)) {
        std::fprintf(stderr, "testrun_bench: --scale needs 0 < F <= 1\n");
        return 2;
    }

    if (adapterRounds > 0) {
        QStringList runArgs{QStringLiteral("--run"), QStringLiteral("test")};
        if (adjust)
            runArgs << QStringLiteral("--auto-adjust");
        std::printf("test runs at time scale %g%s against trombench-sim, calibrator at 9600 baud, %d round(s) of "
                    "the adapter cases ...\n",
                    scale, adjust ? " with adjustment" : "", adapterRounds);
        std::fflush(stdout);
        return AdapterCases(scale, runArgs, adapterRounds);
    }

    e2e::Rig rig(scale);
    QString error;
    if (!rig.StartSim(simArgs, 0, &error)) {
        std::fprintf(stderr, "testrun_bench: %s\n", qPrintable(error));
        return 1;
    }
    QStringList runArgs{QStringLiteral("--run"), QStringLiteral("test")};
    if (adjust)
        runArgs << QStringLiteral("--auto-adjust");
    std::printf("test run at time scale %g%s against trombench-sim on %s%s%s ...\n", scale,
                adjust ? " with adjustment" : "", qPrintable(rig.Address()), simArgs.isEmpty() ? "" : " with ",
                qPrintable(simArgs.join(QLatin1Char(' '))));
    std::fflush(stdout);
    if (historyPairs > 0) {
        const int code = HistoryAb(rig, runArgs, historyPairs);
        rig.StopSim();
        return code;
    }
    const e2e::RunResult r = rig.Run(runArgs, 900000, {}, {QStringLiteral("TRIMBENCH_STALL_PROBE=1")});
    rig.StopSim();

    const int waiting = r.Find(QStringLiteral(" Ожидание подключения всех устройств..."));
    const int start = r.FindContaining(QStringLiteral("Начало тестирования ТРОМ, заводской номер: "));
    const int voltage = r.Find(QStringLiteral(" Тестирование AI в режиме измерения напряжения"));
    const int current = r.Find(QStringLiteral(" Тестирование AI в режиме измерения тока"));
    const int ao = r.Find(QStringLiteral(" Тестирование AO"));
    const int end = r.FindContaining(QStringLiteral("Тестирование окончено..."));
    if (r.exitCode != 0 || waiting < 0 || start < 0 || voltage < 0 || current < 0 || ao < 0 || end < 0) {
        std::fprintf(stderr, "testrun_bench: the run did not pass:\n%s\n", qPrintable(r.Transcript()));
        return 1;
    }

    // What the log says was done: channels and AO points.
    static const QRegularExpression aiLine(QStringLiteral("^ Тестирование AI[1-8]:$"));
    static const QRegularExpression aoLine(QStringLiteral("^ Тестирование AO[12]:$"));
    const int nv = CountBetween(r, voltage, current, aiLine);
    const int nc = CountBetween(r, current, ao, aiLine);
    const int nao = CountBetween(r, ao, end, aoLine);

    const double tick = TestSequence::kRunInterval * scale;
    const double startTick = TestSequence::kStartInterval * scale;
    const double pause = kSettlingPauseMs * scale;
    const double aoGaps = kAoReadings * kAoReadingGapMs * scale;
    const double settle = sim::SimCalibratorOptions{}.settleMs * scale;

    std::vector<Phase> phases{
        {"start (click to step 2)", waiting, start, 2 * startTick, QStringLiteral("2 x %1 start ticks").arg(startTick)},
        {"self-tests (steps 2-6)", start, voltage, 3 * tick, QStringLiteral("3 ticks")},
        {"AI voltage", voltage, current, nv * (5 * tick + 2 * pause) + settle,
         QStringLiteral("%1 channels x (5 ticks + 2 pauses) + calibrator settling").arg(nv)},
        {"AI current", current, ao, nc * (3 * tick + pause) + settle,
         QStringLiteral("%1 channels x (3 ticks + 1 pause) + calibrator settling").arg(nc)},
        // The check after each AO pause comes at once: the timer runs through the pause.
        {"AO and end", ao, end, nao * (2 * tick + pause + aoGaps) + tick,
         QStringLiteral("%1 points x (2 ticks + 1 pause + %2 x %3 ms readings) + 1 tick")
             .arg(nao)
             .arg(kAoReadings)
             .arg(kAoReadingGapMs * scale)},
    };

    std::printf("\n%-26s %10s %10s %8s  %s\n", "phase", "measured", "floor", "ratio", "floor made of");
    double floorTotal = 0;
    for (const Phase& p : phases) {
        const double measured = double(r.lineMs[p.to] - r.lineMs[p.from]);
        floorTotal += p.floorMs;
        std::printf("%-26s %8.0f ms %8.0f ms %8.4f  %s\n", p.name, measured, p.floorMs, measured / p.floorMs,
                    qPrintable(p.breakdown));
        PrintFloorError(QString::fromUtf8(p.name), measured, p.floorMs);
    }
    const double measured = double(r.lineMs[end] - r.lineMs[waiting]);
    const int ticks = 3 + 5 * nv + 3 * nc + 2 * nao + 2;
    std::printf("%-26s %8.0f ms %8.0f ms %8.4f  (target <= 1.002)\n", "whole run", measured, floorTotal,
                measured / floorTotal);
    PrintFloorError(QStringLiteral("whole run"), measured, floorTotal);
    std::printf("\nfloor: %d x %g ms start ticks + %d x %g ms ticks + %d x %g ms pauses + %d x %g ms AO readings"
                " + 2 x %g ms calibrator settling = %.0f ms\n",
                2, startTick, ticks - 1, tick, 2 * nv + nc + nao, pause, nao * kAoReadings, kAoReadingGapMs * scale,
                settle, floorTotal);
    std::printf("program's own wall time: %lld ms from start to exit\n", static_cast<long long>(r.elapsedMs));

    PrintStallReport(r);
    return 0;
}
