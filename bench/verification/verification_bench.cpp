// One complete verification against trombench-sim, timed against its floor:
// the tick intervals, settling pauses, AO reading gaps and the calibrator's
// settling of every changed set point, phase by phase. Also reports the
// longest stall of the program's GUI thread during the run. Figures only; the
// program fails only when the run itself cannot be made.
//
// Usage: verification_bench [--scale F] [--line-timing]
// (--line-timing: the simulated calibrator paces its bytes as at 9600 baud)

#include "bench/floor.h"
#include "bench/stall_report.h"
#include "rig.h"
#include "sim/calibrator/sim_calibrator.h"
#include "verification/verification_sequence.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// The sequence's own waits (its table of constants).
constexpr int kSettlingPauseMs = 3000;
constexpr int kAoOutputs = 2;
constexpr int kAoPoints = 5;
constexpr int kAoReadings = 5;
constexpr int kAoReadingGapMs = 100;
constexpr int kChannels = 8;
constexpr int kPoints = 5;
constexpr int kReadings = 4;

// What the calibrator is set to, range by range ('I' current, 'U' voltage).
struct RangeSet {
    const char* heading; // the line that opens the range
    char kind;
    double points[kPoints];
};
const RangeSet kRanges[4] = {
    {"Поверка AI в режиме измерения тока, диапазон 4..20 мА.", 'I', {4, 8, 12, 16, 20}},
    {"Поверка AI в режиме измерения тока, диапазон 0..20 мА.", 'I', {0, 5, 10, 15, 20}},
    {"Поверка AI в режиме измерения напряжения, диапазон 0..5 В.", 'U', {0, 1.25, 2.5, 3.75, 5}},
    // The calibrator gives the magnitude; the rig reverses the polarity.
    {"Поверка AI в режиме измерения напряжения, диапазон -5..5 В.", 'U', {5, 2.5, 0, 2.5, 5}},
};

struct Phase {
    QString name;
    int from; // line indexes of the landmarks that bound it
    int to;
    double floorMs;
    QString breakdown;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double scale = 1.0;
    QStringList simArgs;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--scale") && i + 1 < args.size())
            scale = args[++i].toDouble();
        else if (args[i] == QLatin1String("--line-timing"))
            simArgs << QStringLiteral("--calibrator-line-timing");
        else {
            std::fprintf(stderr, "usage: verification_bench [--scale F] [--line-timing]\n");
            return 2;
        }
    }
    if (!(scale > 0 && scale <= 1)) {
        std::fprintf(stderr, "verification_bench: --scale needs 0 < F <= 1\n");
        return 2;
    }

    e2e::Rig rig(scale);
    QString error;
    if (!rig.StartSim(simArgs, 0, &error)) {
        std::fprintf(stderr, "verification_bench: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("verification at time scale %g%s against trombench-sim on %s ...\n", scale,
                simArgs.isEmpty() ? "" : ", calibrator at 9600 baud", qPrintable(rig.Address()));
    std::fflush(stdout);
    const e2e::RunResult r = rig.Run({QStringLiteral("--run"), QStringLiteral("verify")}, 3600000, {},
                                     {QStringLiteral("TRIMBENCH_STALL_PROBE=1")});
    rig.StopSim();

    const int waiting = r.Find(QStringLiteral(" Ожидание подключения всех устройств..."));
    const int start = r.FindContaining(QStringLiteral("Начало ПОВЕРКИ ТРОМ, заводской номер: "));
    int heading[4];
    for (int k = 0; k < 4; ++k)
        heading[k] = r.FindContaining(QString::fromUtf8(kRanges[k].heading));
    const int end = r.FindContaining(QStringLiteral("Поверка завершена!"));
    bool found = waiting >= 0 && start >= 0 && end >= 0;
    for (int h : heading)
        found = found && h >= 0;
    if (r.exitCode != 0 || !found) {
        std::fprintf(stderr, "verification_bench: the run did not complete:\n%s\n", qPrintable(r.Transcript()));
        return 1;
    }

    const double tick = VerificationSequence::kRunInterval * scale;
    const double startTick = VerificationSequence::kStartInterval * scale;
    const double pause = kSettlingPauseMs * scale;
    const double settle = sim::SimCalibratorOptions{}.settleMs * scale;

    std::vector<Phase> phases;
    phases.push_back({QStringLiteral("start (click to step 2)"), waiting, start, 2 * startTick,
                      QStringLiteral("2 x %1 ms start ticks").arg(startTick)});
    // Per output: step 3, five times steps 5 and 7, step 5 once more; then step 9.
    // The timer runs through step 7's pause and readings, so the step 5 after
    // it comes at once: no tick of its own.
    const int aoTicks = kAoOutputs * (2 + kAoPoints) + 1;
    const int aoPoints = kAoOutputs * kAoPoints;
    phases.push_back({QStringLiteral("AO (steps 3-7)"), start, heading[0],
                      aoTicks * tick + aoPoints * (pause + kAoReadings * kAoReadingGapMs * scale),
                      QStringLiteral("%1 ticks + %2 x (pause + %3 x %4 ms readings)")
                          .arg(aoTicks)
                          .arg(aoPoints)
                          .arg(kAoReadings)
                          .arg(kAoReadingGapMs * scale)});
    // The calibrator settles each time its set point changes. A change of
    // function starts from 0, so a first point of 0 lands at once.
    char kind = 0;
    double value = 0;
    int ticksTotal = 2 + aoTicks, pauses = aoPoints, settles = 0;
    for (int k = 0; k < 4; ++k) {
        int changes = 0;
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < kPoints; ++i) {
                if (kRanges[k].kind != kind) {
                    kind = kRanges[k].kind;
                    value = 0;
                }
                if (kRanges[k].points[i] != value)
                    ++changes;
                value = kRanges[k].points[i];
            }
        // A point: its step and a request and a record per reading; the last
        // range sends its rig code before every point. Then the next range's
        // heading, or the completion.
        const int perPoint = 1 + 2 * kReadings + (k == 3 ? 1 : 0);
        const int ticks = kChannels * kPoints * perPoint + (k == 3 ? 0 : 1);
        const int points = kChannels * kPoints;
        ticksTotal += ticks;
        pauses += points;
        settles += changes;
        phases.push_back({QStringLiteral("AI range %1").arg(k + 1), heading[k], k < 3 ? heading[k + 1] : end,
                          ticks * tick + points * pause + changes * settle,
                          QStringLiteral("%1 ticks + %2 pauses + %3 settlings").arg(ticks).arg(points).arg(changes)});
    }

    std::printf("\n%-26s %10s %10s %8s  %s\n", "phase", "measured", "floor", "ratio", "floor made of");
    double floorTotal = 0;
    for (const Phase& p : phases) {
        const double measured = double(r.lineMs[p.to] - r.lineMs[p.from]);
        floorTotal += p.floorMs;
        std::printf("%-26s %8.0f ms %8.0f ms %8.4f  %s\n", qPrintable(p.name), measured, p.floorMs,
                    measured / p.floorMs, qPrintable(p.breakdown));
        PrintFloorError(p.name, measured, p.floorMs);
    }
    const double measured = double(r.lineMs[end] - r.lineMs[waiting]);
    std::printf("%-26s %8.0f ms %8.0f ms %8.4f  (target <= 1.002)\n", "whole run", measured, floorTotal,
                measured / floorTotal);
    PrintFloorError(QStringLiteral("whole run"), measured, floorTotal);
    std::printf("\nfloor: 2 x %g ms start ticks + %d x %g ms ticks + %d x %g ms pauses + %d x %g ms AO readings"
                " + %d x %g ms calibrator settling = %.0f ms\n",
                startTick, ticksTotal - 2, tick, pauses, pause, aoPoints * kAoReadings, kAoReadingGapMs * scale,
                settles, settle, floorTotal);
    std::printf("program's own wall time: %lld ms from start to exit\n", static_cast<long long>(r.elapsedMs));

    PrintStallReport(r);
    return 0;
}
