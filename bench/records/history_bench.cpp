// The station history at factory size: a history of N runs (100,000 by
// default, C checks each) is made once in a temporary folder, then
//   - `--history 1234` is timed as the command runs it (open, query, table);
//   - one check is added the way a run adds it: the sequence's side (the
//     recorder queues it) and the history thread's side (one transaction);
// Figures only.
//
// Usage: history_bench [--runs N] [--checks C] [--keep DIR]

#include "records/history_commands.h"
#include "records/history_db.h"
#include "records/run_recorder.h"
#include "records/station_history.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace records;

namespace {

// Times the station history on a database of realistic size, first for reading and then for
// writing. Fill writes the rows straight through SQL, which is far quicker than playing every run
// through the recorder; main then times the history command, and afterwards a live run added
// through RunRecorder and StationHistory. MakeCheck supplies the check results for both the bulk
// rows and the live run. The database must be filled before either timing, and the live run comes
// last, so its rows are not there while the command is timed.
CheckResult MakeCheck(int i, double reading)
{
    CheckResult c;
    c.name = QStringLiteral("AI%1 current").arg(i % 8 + 1);
    c.nominal = 12;
    c.reading = reading;
    c.deviation = 12 - reading;
    c.low = 7;
    c.high = 17;
    c.unit = QStringLiteral("mA");
    c.passed = true;
    c.at = QDateTime::currentDateTime();
    return c;
}

// Takes element q x n of the sorted copy, held to the last one: of 2000 values, 0.5 gives index
// 1000, and 1.0 gives index 2000 cut to 1999, the maximum. The vector must not be empty, since
// v.size() - 1 would wrap around.
double Quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

bool Fill(const QString& path, int runs, int checks)
{
    SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill-"));
    QString why;
    if (!OpenStationDb(c, path, false, &why)) {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(why));
        return false;
    }
    QSqlDatabase& db = c.db();
    // One transaction around all the rows: the default size means 3.5 million inserts, and a
    // commit for each would take far too long. Leaving early with false skips the commit.
    db.transaction();
    QSqlQuery run(db), check(db);
    // Prepared once and bound again for each row. The values are bound by position, so the
    // addBindValue calls below must keep the order of the question marks; the columns given as
    // constants here have no bind.
    run.prepare(QStringLiteral("INSERT INTO runs (id, kind, outcome, started, started_ms, ended, factory_number,"
                               " worst_share, failed_checks, check_count, header, sent)"
                               " VALUES (?, 'test', 'passed', ?, ?, ?, ?, ?, 0, ?, ?, 1)"));
    check.prepare(
        QStringLiteral("INSERT INTO checks (run_id, seq, passed, share, at_ms, body) VALUES (?, ?, 1, ?, ?, ?)"));
    // The fixed seed gives the same factory numbers and readings every time, so two fillings are
    // comparable; the ids and dates still differ.
    QRandomGenerator rng(17);
    // The runs start 400 days back and follow each other every 300 s. 100,000 of them span about
    // 347 days, so the last still lies in the past, and at 240 s each they do not overlap.
    QDateTime t = QDateTime::currentDateTime().addDays(-400);
    for (int r = 0; r < runs; ++r) {
        RunRecord rec;
        rec.id = RunRecord::NewId();
        rec.started = t.addSecs(qint64(r) * 300);
        rec.ended = rec.started.addSecs(240);
        rec.outcome = RunOutcome::Passed;
        rec.programVersion = QStringLiteral("29");
        rec.host = QStringLiteral("bench-01");
        // The upper bound is excluded, so the numbers are 1 to 5000: with 100,000 runs each number
        // has about 20 on average.
        rec.plc.factoryNumber = quint32(rng.bounded(1, 5001));
        run.addBindValue(rec.id);
        run.addBindValue(IsoTime(rec.started));
        run.addBindValue(rec.started.toMSecsSinceEpoch());
        run.addBindValue(IsoTime(rec.ended));
        run.addBindValue(qint64(*rec.plc.factoryNumber));
        run.addBindValue(0.3);
        run.addBindValue(checks);
        run.addBindValue(QString::fromUtf8(QJsonDocument(ToJson(rec, false)).toJson(QJsonDocument::Compact)));
        if (!run.exec())
            return false;
        for (int k = 1; k <= checks; ++k) {
            // The readings fall between 11.5 and 12.5, well inside the limits of 7 and 17, which
            // agrees with the passed flag written as a constant.
            const CheckResult ck = MakeCheck(k, 12 + rng.generateDouble() - 0.5);
            check.addBindValue(rec.id);
            check.addBindValue(k);
            check.addBindValue(ck.LimitShare());
            // The checks are one second apart, so 34 of them end 34 s into a run of 240 s.
            check.addBindValue(rec.started.toMSecsSinceEpoch() + k * 1000);
            check.addBindValue(QString::fromUtf8(QJsonDocument(CheckToJson(ck)).toJson(QJsonDocument::Compact)));
            if (!check.exec())
                return false;
        }
    }
    return db.commit();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 100000;
    int checks = 34; // a TROM-100 test run: 8 x 3 AI checks, 4 AO checks, DO/DI, COM, SD ... rounded
    QString keep;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--checks"))
            checks = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--keep"))
            keep = args[i + 1];
    }
    QTemporaryDir tmp;
    // The temporary folder is deleted when main returns; a folder given with --keep stays, along
    // with its history.
    const QString folder = keep.isEmpty() ? tmp.path() : keep;
    const QString path = StationHistory::DefaultPath(folder);
    QElapsedTimer clock;
    // A history already in the folder is used as it is, and --runs and --checks then have no
    // effect. This saves the long filling when the benchmark is repeated with --keep.
    if (!QFile::exists(path)) {
        clock.start();
        if (!Fill(path, runs, checks)) {
            std::fprintf(stderr, "could not fill the history\n");
            return 1;
        }
        std::printf("history: %d runs x %d checks made in %.1f s (%.1f MB)\n", runs, checks, clock.elapsed() / 1000.0,
                    QFileInfo(path).size() / 1e6);
    }

    std::vector<double> times;
    int rows = 0;
    // The first of the 30 passes is also printed by itself, because later ones can profit from
    // what the system has cached by then.
    for (int i = 0; i < 30; ++i) {
        QString text;
        QTextStream out(&text);
        clock.start();
        RunHistoryCommand({QStringLiteral("--history"), QStringLiteral("1234")}, folder, out);
        out.flush();
        times.push_back(clock.nsecsElapsed() / 1e6);
        // One line of the output is taken as not being a run: 21 line ends count as 20 runs.
        rows = int(text.count(QLatin1Char('\n'))) - 1;
    }
    std::printf("--history 1234: %d runs listed; first %.2f ms, median %.2f ms, p90 %.2f ms (aim < 50 ms)\n", rows,
                times[0], Quantile(times, 0.5), Quantile(times, 0.9));

    // One check as a run adds it: a run of its own, then 2000 checks one at a time.
    std::vector<double> queued, written;
    {
        // Declared before the recorder that holds a pointer to it, so the recorder is destroyed
        // first.
        StationHistory history(path, nullptr);
        RunRecorder rec(&history, QStringLiteral("29"));
        rec.RunStarted(RunKind::Test, RunOptions{}, QStringLiteral("COM3"));
        // Waits for the start of the run to be dealt with, so that its cost does not land in the
        // first check's figure.
        history.Flush(10000);
        for (int i = 0; i < 2000; ++i) {
            clock.start();
            // Building the check is inside the timed span too, so the queued figure is slightly
            // above the recorder's own share.
            rec.CheckCompleted(MakeCheck(i, 12.1));
            queued.push_back(clock.nsecsElapsed() / 1e6);
            clock.start();
            // Flushing after every check keeps the queue from building up, so each figure belongs
            // to one check. It includes the hand-over to the history thread and the wait for it,
            // not just the writing.
            history.Flush(10000);
            written.push_back(clock.nsecsElapsed() / 1e6);
        }
        rec.RunEnded(RunOutcome::Passed);
    }
    std::printf("one check, sequence side (queued): median %.4f ms, p90 %.4f ms, max %.4f ms\n", Quantile(queued, 0.5),
                Quantile(queued, 0.9), Quantile(queued, 1.0));
    std::printf("one check, history thread (own transaction, WAL): median %.3f ms, p90 %.3f ms, max %.3f ms"
                " (aim p90 < 1 ms)\n",
                Quantile(written, 0.5), Quantile(written, 0.9), Quantile(written, 1.0));
    return 0;
}
