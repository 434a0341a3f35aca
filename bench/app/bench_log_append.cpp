// Cost of appending one line to the event log at line 1,000 and at line 100,000.
// The log is never trimmed, so the second figure must stay close to the first.

#include "app/log_view.h"
#include "platform/app_events.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>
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
    return 0;
}
