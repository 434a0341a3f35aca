// A bench program in miniature for the history tests: it records one test run
// into the history given on its command line and prints what it has done, so
// that a test can kill it at a known point or watch it meet a broken database.
//
//   history_writer_helper DB hang N   N checks written for sure ("written N"),
//                                     then more checks forever until killed
//                                     ("added K" after each)
//   history_writer_helper DB whole    a complete run; prints every log line
//   history_writer_helper DB recover  the start-up's recovery only ("recovered"), then waits until killed
//
// Like the program, it holds the lock of the history's folder while it runs
// (where the folder lets it: a read-only folder's history is written without).

#include "records/run_recorder.h"
#include "records/station_history.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>
#include <cstdio>

using namespace records;

static CheckResult Check(int i)
{
    CheckResult c;
    c.name = QStringLiteral("AI%1 current").arg(i);
    c.nominal = 12;
    c.reading = 12.0 + i * 0.001;
    c.deviation = c.nominal - c.reading;
    c.low = 7;
    c.high = 17;
    c.unit = QStringLiteral("mA");
    c.passed = true;
    return c;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 3;
    QLockFile folderLock(QFileInfo(args[1]).absoluteDir().filePath(QStringLiteral("trimbench.lock")));
    folderLock.setStaleLockTime(0);
    folderLock.tryLock(0);
    StationHistory history(args[1], [](const QString& line) {
        std::printf("log %s\n", line.toUtf8().constData());
        std::fflush(stdout);
    });
    history.ExitWaitMs = 500;
    history.RetryIntervalMs = 100;
    if (args[2] == QLatin1String("recover")) {
        history.Recover();
        std::printf("recovered\n");
        std::fflush(stdout);
        for (;;)
            QThread::msleep(100);
    }
    RunRecorder rec(&history, QStringLiteral("29"));
    rec.RunStarted(RunKind::Test, RunOptions{}, QStringLiteral("COM3"));
    rec.IdentityRead(
        PlcIdentity{4321, QStringLiteral("00:00:00:00:00:01"), QStringLiteral("1.0.0.0"), QStringLiteral("TROM-100")});
    if (args[2] == QLatin1String("hang")) {
        const int n = args.value(3).toInt();
        for (int i = 1; i <= n; ++i)
            rec.CheckCompleted(Check(i));
        if (!history.Flush(20000))
            return 4;
        std::printf("written %d\n", n);
        std::fflush(stdout);
        for (int i = n + 1;; ++i) {
            rec.CheckCompleted(Check(i));
            std::printf("added %d\n", i);
            std::fflush(stdout);
            QThread::msleep(2);
        }
    }
    for (int i = 1; i <= 5; ++i)
        rec.CheckCompleted(Check(i));
    rec.RunEnded(RunOutcome::Passed);
    std::printf("flushed %d\n", history.Flush(1500) ? 1 : 0);
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
