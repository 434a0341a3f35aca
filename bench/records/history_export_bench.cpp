// --history-json and --export-history on histories of 10^4, 10^5 and 10^6
// runs (12 checks each): time, output size and the peak memory (VmHWM) of
// the process that runs the command. Figures only.
//
// Usage: history_export_bench [--sizes 10000,100000,1000000] [--folder DIR]
// (each command runs in a child: history_export_bench --measure json|export FOLDER)

#include "backlog.h"
#include "records/history_commands.h"
#include "records/station_history.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace records;

namespace {

// A stream that counts what it is given and keeps nothing.
class CountingDevice : public QIODevice {
public:
    // Total of the bytes handed over so far. QTextStream buffers its output, so the figure is
    // complete only after the stream has been flushed.
    qint64 written = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Reports the whole block as accepted, so the stream on top sees neither a short write nor an
    // error.
    qint64 writeData(const char*, qint64 n) override
    {
        written += n;
        return n;
    }
};

// Takes the high-water mark the kernel keeps for this process, covering everything since its
// start. mid(6) drops the six characters of "VmHWM:", and the value keeps its unit; "?" stands in
// when there is no such line.
QByteArray PeakMemory()
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed();
    return "?";
}

int Measure(const QString& mode, const QString& folder)
{
    // Only the json mode prints its result to this stream. The export goes to a file, which is why
    // the byte count below has two sources.
    CountingDevice sink;
    sink.open(QIODevice::WriteOnly);
    QTextStream out(&sink);
    const QString file = QDir(folder).filePath(QStringLiteral("export.jsonl"));
    const QStringList args = mode == QLatin1String("json") ? QStringList{QStringLiteral("--history-json")}
                                                           : QStringList{QStringLiteral("--export-history"), file};
    QElapsedTimer clock;
    clock.start();
    const int code = RunHistoryCommand(args, folder, out);
    // Must come before the count and the clock are read, or the buffered tail would be missing
    // from both.
    out.flush();
    const qint64 bytes = mode == QLatin1String("json") ? sink.written : QFileInfo(file).size();
    std::printf("%.1f s, %.1f MB out, peak %s (exit %d)\n", clock.elapsed() / 1000.0, bytes / 1e6,
                PeakMemory().constData(), code);
    // The folder is shared by all the measurements, so a large export must not stay behind and
    // take up disk space. After a json run there is normally nothing to remove.
    QFile::remove(file);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--measure"))
        return Measure(args[2], args[3]);
    QStringList sizes = {"10000", "100000", "1000000"};
    QString folder;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--sizes"))
            sizes = args[++i].split(',');
        else if (args[i] == QLatin1String("--folder"))
            folder = args[++i];
    }
    QTemporaryDir tmp(folder.isEmpty() ? QDir::tempPath() + QStringLiteral("/history_export_bench-XXXXXX")
                                       : QDir(folder).filePath(QStringLiteral("history_export_bench-XXXXXX")));
    const QString path = StationHistory::DefaultPath(tmp.path());
    // Runs already in the one history file, which grows from size to size: for 10000, 100000 and
    // 1000000, Make is asked for 10000, 90000 and 900000 runs. A size no larger than the last
    // makes nothing and measures the same history again.
    int have = 0;
    for (const QString& s : sizes) {
        const int want = s.toInt();
        QString error;
        QElapsedTimer made;
        made.start();
        if (want > have && !backlog::Make(path, want - have, &error)) {
            std::fprintf(stderr, "history_export_bench: %s\n", qPrintable(error));
            return 1;
        }
        have = std::max(have, want);
        std::printf("%d runs (history %.0f MB, made in %.0f s)\n", have, QFileInfo(path).size() / 1e6,
                    made.elapsed() / 1000.0);
        std::fflush(stdout);
        for (const char* mode : {"json", "export"}) {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedChannels);
            std::printf("  %-26s ", mode == QByteArray("json") ? "--history-json:" : "--export-history:");
            // The child writes to the same standard output, so the label has to leave this
            // process's buffer first, or it could appear after the figures it belongs to.
            std::fflush(stdout);
            // A process of its own for each command, because VmHWM never falls by itself: in one
            // process, a later command would show the peak of an earlier one or of making the
            // history.
            p.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--measure"), QLatin1String(mode), tmp.path()});
            // -1 waits without a limit; the default of 30 seconds could end the wait in the middle
            // of a large history.
            p.waitForFinished(-1);
        }
    }
    return 0;
}
