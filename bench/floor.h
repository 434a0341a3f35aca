#pragma once
// A floor is what a run cannot go below whatever the machine: a phase measured
// under it means the floor counts a wait that never happens.

#include <QString>

#include <cstdio>

inline void PrintFloorError(const QString& phase, double measuredMs, double floorMs)
{
    if (floorMs > 0 && measuredMs < floorMs)
        std::printf("  ERROR of the floor: %s took %.0f ms, under its floor of %.0f ms (%.4f): the floor counts a "
                    "wait the run does not make\n",
                    qPrintable(phase), measuredMs, floorMs, measuredMs / floorMs);
}
