// Twenty benches, each a simulated rig and an unattended program, forward to
// one real PostgreSQL server; trimbench-fleet serves the floor, and a headless
// Chromium keeps the page open and watches it change by itself.

#include "devtools.h"
#include "e2e/rig.h"
#include "records/pg_server.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Each index from 0 to 19 picks one rig, one station name, one thread and one slot in the results,
// so these stay paired by index throughout the test.
constexpr int kBenches = 20;
// Has to be below kBenches, otherwise no program is killed and the wait for the offline state runs
// to its limit.
constexpr int kKilled = 7; // this bench's program is killed in the middle of its run
// Large enough that the page is seen in every state even on a loaded machine.
constexpr double kScale = 0.2;
// Ten minutes for one bench's run, passed to Rig::Run separately for each bench.
constexpr int kRunLimitMs = 600000;
constexpr char kFleetAddress[] = "127.0.0.152";
// The floor view's own promise: a silent bench shows as such within 15 s.
constexpr qint64 kOfflineWithinMs = 15000;

// Zero-padded to two digits, so bench 7 is "стенд-07". The same string goes into the bench's
// settings and is looked up as data-station on the page, so both sides must take it from here.
QString Station(int i)
{
    return QStringLiteral("стенд-%1").arg(i, 2, 10, QLatin1Char('0'));
}

// SIGKILL for the trimbench that runs in this program folder.
bool KillProgramOf(const QString& home)
{
    // Without a subdirectory flag the iterator stays at the top level of /proc, where the numeric
    // names are process ids.
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        bool numeric = false;
        const int pid = QFileInfo(dir).fileName().toInt(&numeric);
        if (!numeric)
            continue;
        // A process may end between the listing and this read; the open then fails and the search
        // moves on.
        QFile cmd(dir + QStringLiteral("/cmdline"));
        if (!cmd.open(QIODevice::ReadOnly))
            continue;
        // The arguments in cmdline are separated by NUL bytes, so an argument containing spaces
        // stays in one piece.
        const QList<QByteArray> args = cmd.readAll().split('\0');
        // Matching the end of argv[0] accepts any install folder yet passes over trimbench-fleet,
        // which must survive the kill.
        if (args.isEmpty() || !args[0].endsWith("trimbench"))
            continue;
        // The value after --home tells the twenty otherwise similar programs apart. The bound k +
        // 1 keeps a trailing --home without a value from reading past the list.
        for (int k = 0; k + 1 < args.size(); ++k)
            if (args[k] == "--home" && QString::fromLocal8Bit(args[k + 1]) == home)
                return ::kill(pid, SIGKILL) == 0;
    }
    // Reached when no process matched. A failed kill() also gives false, so the caller notes a
    // kill time only for a signal that was really sent.
    return false;
}

// Port 0 lets the system choose. The probe closes when it leaves scope, which releases the port
// for the fleet process to bind; a result of 0 means the address could not be listened on.
int FreePort(const QString& address)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(address), 0))
        return 0;
    return probe.serverPort();
}

TEST(FloorViewE2e, EveryBenchGoesRunningThenIdleOnTheOpenPageAndAKilledOneShowsWithoutConnection)
{
    // A missing PostgreSQL skips the test, while a missing Chromium below fails it.
    if (!PgServer::Installed())
        GTEST_SKIP() << "postgresql-15 is not installed";
    ASSERT_FALSE(DevTools::ChromiumPath().isEmpty())
        << "chromium is not installed; scripts/install-deps.sh installs it";
    PgServer server;
    QString error;
    ASSERT_TRUE(server.Init(&error)) << error.toStdString();
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    // The benches and the fleet get this same text, which is what points them at one database.
    const QString section = server.FactorySection();

    std::vector<std::unique_ptr<e2e::Rig>> rigs;
    for (int i = 0; i < kBenches; ++i) {
        auto rig = std::make_unique<e2e::Rig>(kScale);
        rig->UseAddresses(200, 40);
        ASSERT_TRUE(
            rig->StartSim({QStringLiteral("--factory-number"), QString::number(60100 + i)}, unsigned(i), &error))
            << error.toStdString();
        // arg() binds to the literal alone, so a percent sign inside the section text is left as
        // it is.
        ASSERT_TRUE(rig->AppendSettings(section + QStringLiteral("Station=%1\n").arg(Station(i))));
        rigs.push_back(std::move(rig));
    }

    // The fleet, as a service would start it.
    QTemporaryDir fleetDir;
    const QString fleetIni = fleetDir.filePath(QStringLiteral("fleet.ini"));
    {
        QFile f(fleetIni);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(section.toUtf8());
    }
    const int port = FreePort(QLatin1String(kFleetAddress));
    ASSERT_GT(port, 0);
    QProcess fleet;
    // Standard error is merged in so that a start-up failure appears in the message of the
    // assertion below.
    fleet.setProcessChannelMode(QProcess::MergedChannels);
    fleet.start(QStringLiteral(TRIMBENCH_FLEET_PATH),
                {QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(QLatin1String(kFleetAddress)).arg(port),
                 QStringLiteral("--settings"), fleetIni});
    // Also ends when the process dies, so a fleet that cannot start fails at once and not after a
    // minute.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fleet.canReadLine() || fleet.state() == QProcess::NotRunning; }, 60000));
    ASSERT_TRUE(fleet.readLine().contains("serving")) << fleet.readAll().toStdString();
    const QString floor = QStringLiteral("http://%1:%2/").arg(QLatin1String(kFleetAddress)).arg(port);

    DevTools browser;
    ASSERT_TRUE(browser.Start(QLatin1String(kFleetAddress), &error)) << error.toStdString();
    ASSERT_TRUE(browser.Navigate(floor, &error)) << error.toStdString() << browser.Output().toStdString();
    const auto title = browser.Evaluate(QStringLiteral("document.title"), &error);
    ASSERT_TRUE(title && title->toString() == QStringLiteral("Участок: стенды Trimbench"))
        << (title ? title->toString().toStdString() : error.toStdString());
    // Gone if the page were ever loaded again.
    ASSERT_TRUE(browser.Evaluate(QStringLiteral("window.floorMark = 4711"), &error)) << error.toStdString();

    // Written by the killed bench's thread; -1 means not killed yet. It is measured on the same
    // clock as offlineAtMs, so the two can be subtracted.
    std::atomic<qint64> killedAtMs{-1};
    QElapsedTimer clock;
    clock.start();
    // Sized before the threads start: each thread writes only its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<e2e::RunResult> results(kBenches);
    std::vector<std::thread> runs;
    for (int i = 0; i < kBenches; ++i) {
        // The index is captured by value because the loop variable changes while the threads run.
        // From here to waiter.join() the test must not return early: destroying a std::thread that
        // is still joinable ends the whole process.
        runs.emplace_back([&, i] {
            // Staggered as on a real floor, so that the page shows benches in every state at once.
            std::this_thread::sleep_for(std::chrono::seconds(i));
            e2e::Rig& rig = *rigs[size_t(i)];
            results[size_t(i)] = rig.Run(
                {QStringLiteral("--run"), QStringLiteral("test")}, kRunLimitMs, [&, i](const QString& line, qint64) {
                    // Waiting for this output line puts the kill inside the run. The check on
                    // killedAtMs stops further attempts after a success, while a failed attempt is
                    // repeated at the next matching line.
                    if (i == kKilled && killedAtMs < 0 && line.contains(QStringLiteral("в режиме измерения тока")) &&
                        KillProgramOf(rig.Home()))
                        killedAtMs = clock.elapsed();
                    return e2e::LineAction::Continue;
                });
        });
    }
    // Joining happens on a separate thread so that this one stays free to poll the browser and run
    // the Qt event loop.
    std::atomic<int> finished{0};
    std::thread waiter([&] {
        for (auto& t : runs)
            t.join();
        finished = 1;
    });

    // What the open page shows, read four times a second.
    const QString read = QStringLiteral(
        "(function(){var out={mark:window.floorMark,tiles:[]};"
        "document.querySelectorAll('.tile').forEach(function(t){out.tiles.push("
        "[t.getAttribute('data-station'),t.getAttribute('data-state'),t.getAttribute('data-outcome')]);});"
        "return out;})()");
    std::map<QString, QStringList> seen; // station -> its states in the order they were seen
    std::map<QString, QString> outcome;
    qint64 offlineAtMs = -1;
    bool reloaded = false;
    bool shoot = false;
    // One poll of the page. A failed evaluation just drops that sample, since the next poll comes
    // soon and returning from the test is not allowed here.
    auto look = [&] {
        QString why;
        const auto v = browser.Evaluate(read, &why);
        if (!v)
            return;
        const QJsonObject o = v->toObject();
        // A reloaded page has no floorMark, toInt() then gives 0, and the flag stays set for the
        // rest of the test.
        if (o[QStringLiteral("mark")].toInt() != 4711)
            reloaded = true;
        for (const QJsonValue& t : o[QStringLiteral("tiles")].toArray()) {
            const QJsonArray a = t.toArray();
            const QString station = a[0].toString(), state = a[1].toString();
            // Only changes are recorded: polls of running, running, idle leave the list "running
            // idle".
            if (seen[station].isEmpty() || seen[station].back() != state)
                seen[station] << state;
            outcome[station] = a[2].toString();
            // Keeps the time of the first sighting only; later polls do not move it. The time
            // includes up to one polling interval of delay.
            if (station == Station(kKilled) && state == QLatin1String("offline") && offlineAtMs < 0) {
                offlineAtMs = clock.elapsed();
                shoot = true;
            }
        }
    };
    // TRIMBENCH_REPORT_SHOTS=DIR keeps a picture of the floor as it was when the killed bench went silent.
    const QString shots = qEnvironmentVariable("TRIMBENCH_REPORT_SHOTS");
    // The flag is cleared before the attempt, so the picture is tried once, and a failure is
    // printed without failing the test.
    while (!finished) {
        look();
        if (shoot && !shots.isEmpty()) {
            shoot = false;
            QString why;
            if (!browser.Screenshot(QDir(shots).filePath(QStringLiteral("floor.png")), 1280, 1100, &why))
                std::printf("no screenshot of the floor: %s\n", why.toUtf8().constData());
        }
        QTest::qWait(250);
    }
    // After this the results are complete and belong to this thread alone.
    waiter.join();
    // The last runs' ends, and the killed bench's silence, reach the page.
    (void)QTest::qWaitFor(
        [&] {
            look();
            if (offlineAtMs < 0)
                return false;
            // The killed bench is left out because it ends offline and would hold up the wait. The
            // outcome of the wait is ignored: the checks below name the station that fell short.
            for (int i = 0; i < kBenches; ++i)
                if (i != kKilled && (seen[Station(i)].isEmpty() || seen[Station(i)].back() != QLatin1String("idle")))
                    return false;
            return true;
        },
        60000);

    EXPECT_FALSE(reloaded);
    for (int i = 0; i < kBenches; ++i) {
        const QString s = Station(i);
        const e2e::RunResult& r = results[size_t(i)];
        if (i == kKilled) {
            // Without a kill the delay below would mean nothing, so the test stops here and shows
            // the bench's transcript.
            ASSERT_GE(killedAtMs.load(), 0) << r.Transcript().toStdString();
            EXPECT_TRUE(seen[s].contains(QStringLiteral("running"))) << seen[s].join(u' ').toStdString();
            // value() gives an empty string for index -1, so a station that never appeared fails
            // the comparison and does not crash.
            EXPECT_EQ(seen[s].value(seen[s].size() - 1), QStringLiteral("offline")) << seen[s].join(u' ').toStdString();
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << s.toStdString() << r.Transcript().toStdString();
        const QStringList& states = seen[s];
        // indexOf() gives -1 when the state was never seen. Together with idle as the last state,
        // finding it proves that running came before the final idle.
        const int running = int(states.indexOf(QStringLiteral("running")));
        EXPECT_GE(running, 0) << s.toStdString() << ": " << states.join(u' ').toStdString();
        EXPECT_EQ(states.value(states.size() - 1), QStringLiteral("idle")) << s.toStdString();
        EXPECT_EQ(outcome[s], QStringLiteral("passed")) << s.toStdString();
    }
    ASSERT_GE(offlineAtMs, 0);
    EXPECT_LE(offlineAtMs - killedAtMs, kOfflineWithinMs);
    std::printf("killed bench shown without connection %lld ms after its kill\n",
                static_cast<long long>(offlineAtMs - killedAtMs));
    // Stopped here, while the PostgreSQL server it uses is still in scope.
    fleet.terminate();
    fleet.waitForFinished(10000);
}

} // namespace
