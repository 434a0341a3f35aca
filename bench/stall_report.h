#pragma once
// What the program's stall probe (TRIMBENCH_STALL_PROBE) wrote on standard error,
// printed for a benchmark run: the worst lateness of the heartbeat, then each
// gap over one frame next to the log line written just before it.

#include "rig.h"

#include <QRegularExpression>

#include <cstdio>

inline void PrintStallReport(const e2e::RunResult& r)
{
    static const QRegularExpression probe(
        QStringLiteral("stall probe: worst lateness (\\d+) ms at (\\d+) ms of (\\d+) ms, (\\d+) beats"));
    const auto m = probe.match(r.errors);
    if (m.hasMatch())
        std::printf(
            "GUI thread: worst lateness of a 5 ms heartbeat %s ms (at %s ms of %s ms, %s beats; target <= 16 ms)\n",
            qPrintable(m.captured(1)), qPrintable(m.captured(2)), qPrintable(m.captured(3)), qPrintable(m.captured(4)));
    else
        std::printf("GUI thread: no stall probe report on standard error\n");

    // The probe's clock starts when the program does, shortly after this one's.
    static const QRegularExpression stall(
        QStringLiteral("stall probe: late (\\d+) ms at (\\d+) ms, thread CPU ([0-9.]+) ms in the gap"));
    const qint64 offset = m.hasMatch() ? r.elapsedMs - m.captured(3).toLongLong() : 0;
    for (auto it = stall.globalMatch(r.errors); it.hasNext();) {
        const auto s = it.next();
        const qint64 at = s.captured(2).toLongLong() + offset;
        int before = 0;
        while (before + 1 < r.lines.size() && r.lineMs[before + 1] <= at)
            ++before;
        std::printf("  late %4s ms at %7lld ms (thread CPU %6s ms in the gap), after line %d \"%s\"\n",
                    qPrintable(s.captured(1)), static_cast<long long>(at), qPrintable(s.captured(3)), before,
                    qPrintable(r.lines.value(before)));
    }
}
