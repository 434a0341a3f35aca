// Cost of appending one line to the event log at line 1,000 and at line 100,000.
// The log is never trimmed, so the second figure must stay close to the first.
// Then the memory a line holds, at 1,000,000 lines shown as a run shows them.

#include "app/log_view.h"
#include "platform/app_events.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace {

// Median cost in microseconds of `samples` appends made after the log holds `at` lines;
// with `paint` each append is followed by the layout and painting it causes.
double CostAt(LogView& view, int at, int samples, bool paint)
{
    const QColor colors[] = {LogColor::Black, LogColor::Red, LogColor::Green};
    int i = view.LineCount();
    for (; i < at; ++i)
        view.AppendLogLine(QStringLiteral("Тестирование AI%1: - напряжение (прямое):    <пройден>").arg(i % 8 + 1),
                           colors[i % 3], i % 2 == 0);
    std::vector<double> us;
    QElapsedTimer t;
    for (int k = 0; k < samples; ++k) {
        t.start();
        view.AppendLogLine(QStringLiteral(" - отклонение: 0,01234"), colors[k % 3], true);
        // Let the view lay out and paint the new line, as it would between events.
        if (paint)
            QCoreApplication::processEvents();
        us.push_back(t.nsecsElapsed() / 1000.0);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// Heap bytes in use, and the resident set.
struct Memory {
    double heap;
    double resident;
};

Memory MemoryNow()
{
    const struct mallinfo2 m = mallinfo2();
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return {double(m.uordblks + m.hblkhd), double(resident) * double(sysconf(_SC_PAGESIZE))};
}

} // namespace

int main(int argc, char** argv)
{
    platform::Application app(argc, argv);
    LogView view;
    view.resize(630, 390);
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
    view.WriteBanner();
    const double raw1k = CostAt(view, 1000, 200, false);
    const double at1k = CostAt(view, 1000 + 200, 200, true);
    const double raw100k = CostAt(view, 100000, 200, false);
    const double at100k = CostAt(view, 100000 + 200, 200, true);
    QCoreApplication::processEvents();
    const bool lastVisible = view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum();
    std::printf("log append, median of 200 appends   append only   append + layout and paint\n");
    std::printf("  at line   1,000:                  %8.1f us   %8.1f us\n", raw1k, at1k);
    std::printf("  at line 100,000:                  %8.1f us   %8.1f us\n", raw100k, at100k);
    std::printf("  ratio 100,000 / 1,000:            %8.2f      %8.2f     (limit 2.00)\n", raw100k / raw1k,
                at100k / at1k);
    std::printf("  last line at the bottom: %s\n", lastVisible ? "yes" : "no");

    // A fresh log filled the way a run fills it: lines arrive between passes of
    // the event loop, which scroll and paint the view.
    view.ClearLines();
    QCoreApplication::processEvents();
    const Memory before = MemoryNow();
    constexpr int kLines = 1000000;
    const QColor colors[] = {LogColor::Black, LogColor::Red, LogColor::Green};
    QElapsedTimer fill;
    fill.start();
    for (int i = 0; i < kLines; ++i) {
        view.AppendLogLine(QStringLiteral("Тестирование AI%1: - напряжение (прямое):    <пройден>").arg(i % 8 + 1),
                           colors[i % 3], i % 2 == 0);
        if (i % 100 == 99)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const Memory after = MemoryNow();
    std::printf("memory at %d lines: %.0f bytes per line on the heap, %.0f resident (target <= 250);"
                " filled in %.1f s\n",
                kLines, (after.heap - before.heap) / kLines, (after.resident - before.resident) / kLines,
                fill.elapsed() / 1000.0);
    return 0;
}
