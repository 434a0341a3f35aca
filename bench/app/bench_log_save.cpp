// Saving a long event log: how long the window's thread is held. The whole
// save on the window's thread, against the background save, whose window part
// is only the copy of the lines; 10^6 lines as a run writes them.

#include "app/log_view.h"
#include "platform/app_events.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    platform::Application app(argc, argv);
    QTemporaryDir dir;
    LogView view;
    constexpr int kLines = 1000000;
    const QColor colors[] = {LogColor::Black, LogColor::Red, LogColor::Green};
    for (int i = 0; i < kLines; ++i)
        view.AppendLogLine(QStringLiteral("Тестирование AI%1: - напряжение (прямое):    <пройден>").arg(i % 8 + 1),
                           colors[i % 3], i % 2 == 0);
    QCoreApplication::processEvents();

    QElapsedTimer t;
    t.start();
    QString error;
    view.SaveToFile(dir.filePath(QStringLiteral("sync.txt")), &error);
    const double whole = t.nsecsElapsed() / 1e6;

    bool done = false;
    t.start();
    view.SaveToFileInBackground(dir.filePath(QStringLiteral("async.txt")), [&](const QString&) { done = true; });
    const double held = t.nsecsElapsed() / 1e6;
    while (!done)
        QTest::qWait(1);
    const double total = t.nsecsElapsed() / 1e6;

    std::printf("saving a log of %d lines\n", kLines);
    std::printf("  on the window's thread:           %8.1f ms held\n", whole);
    std::printf("  on a worker: window's thread held %8.1f ms (%.0f %% of the above), done after %.1f ms\n", held,
                100.0 * held / whole, total);
    return 0;
}
