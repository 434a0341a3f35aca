#pragma once
// Finding lines of the event log view by their text without the time stamp.

#include "app/log_view.h"

#include <QString>

// The first line from `from` on whose text ends with `tail`; -1 if none.
inline int FindLine(LogView& log, const QString& tail, int from = 0)
{
    for (int i = from; i < log.LineCount(); ++i)
        if (log.LineText(i).endsWith(tail))
            return i;
    return -1;
}

// The lines from `from` on whose text ends with `tail`.
inline int CountLines(LogView& log, const QString& tail, int from = 0)
{
    int n = 0;
    for (int i = from; i < log.LineCount(); ++i)
        n += log.LineText(i).endsWith(tail) ? 1 : 0;
    return n;
}
