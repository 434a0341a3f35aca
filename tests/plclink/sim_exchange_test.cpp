// Every command of the catalogue, built by the program's builders, sent by its
// queues over its client sockets to the simulated PLCs, and the replies taken
// by its dispatchers. The simulator is written apart from this code, so a
// layout that both sides got wrong the same way cannot hide here.

#include "link_fakes.h"
#include "platform/app_events.h"
#include "plclink/target_commands.h"
#include "sim/sim_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocale>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

using namespace plclink_test;

namespace {

// The simulator's ports are fixed, so each run needs an address of its own.
// Runs going in parallel (several tests, several locales) take the first free
// one of 127.0.0.22..39, starting from a different place per test and locale.
std::string Address(int n)
{
    return "127.0.0." + std::to_string(22 + n % 18);
}

int FirstAddress(int test)
{
    // LANG may be unset, and building a std::string from a null pointer is undefined, hence the
    // check before the comparison. rfind with position 0 matches just at the start, so
    // "ru_RU.UTF-8" counts as Russian.
    const char* lang = std::getenv("LANG");
    const bool ru = lang && std::string(lang).rfind("ru", 0) == 0;
    // Test 0 starts at offset 0, or 2 under a Russian locale, and test 1 at 4 or 6. Parallel runs
    // therefore seldom have to try the same address first.
    return 4 * test + (ru ? 2 : 0);
}

// Turns an expected number into the form of the system locale: "12.50000" becomes "12,50000" where
// the decimal point is a comma.
QString Dec(const char* text)
{
    return QString::fromUtf8(text).replace(u'.', QLocale::system().decimalPoint());
}

// Both dispatchers on real client sockets, connected to one simulator process. Start must succeed
// before anything else is used; after that Pump does the work of the program's sender timer and
// event loop. The simulator is declared first and so destroyed last, after the sockets connected
// to it.
class SimRig {
public:
    std::unique_ptr<simtest::SimProcess> sim;
    SessionState state;
    SendQueues queues;
    RecordingLog log;
    platform::ClientSocket cli;
    platform::ClientSocket cliService;
    TargetLink target{state, queues, log, cli};
    ServiceLink service{state, queues, log, cliService};
    RunReport report;
    RunReplies runs{state, report};
    TestReplies testReplies{state, log, report};
    QTimer tester;
    FakePanel panel;
    FakeDialog dialog;
    FakeProgress progress;
    QStringList reports;

    bool Start(int test, const std::vector<std::string>& extra)
    {
        std::string address;
        // Eighteen tries with a rising n visit each of the eighteen addresses once. The loop ends
        // early as soon as sim holds a started process.
        for (int n = FirstAddress(test), tries = 0; tries < 18 && !sim; ++n, ++tries) {
            address = Address(n);
            std::vector<std::string> args = {"--address", address, "--no-calibrator", "--time-scale", "0.05",
                                             "--seed",    "7"};
            args.insert(args.end(), extra.begin(), extra.end());
            sim = std::make_unique<simtest::SimProcess>();
            // A failed start must clear sim again, because the loop condition and the check after
            // it both read a non-null sim as success.
            if (!sim->Start(args))
                sim.reset(); // most likely the address is taken by a parallel run
        }
        if (!sim)
            return false;
        tester.setInterval(3600 * 1000);
        state.tmTester = &tester;
        target.SetControlPanel(&panel);
        target.SetInitDialog(&dialog);
        runs.SetProgress(&progress);
        testReplies.SetProgress(&progress);
        target.SetRuns(&runs, &testReplies);
        service.SetRuns(&runs);
        platform::AppEvents::SetHandler([this](const QString& m) { reports << m; });
        queues.Attach(LinkId::Target, &cli);
        queues.Attach(LinkId::Service, &cliService);
        // The handlers are connected before the sockets are activated, because the PLCs greet on
        // connection and that first read event must find its dispatcher.
        QObject::connect(&cli, &platform::ClientSocket::DataPending, &cli, [this] { target.CliRead(); });
        QObject::connect(&cliService, &platform::ClientSocket::DataPending, &cliService,
                         [this] { service.CliServiceRead(); });
        cli.SetHost(QString::fromStdString(address));
        cli.SetPort(6613);
        cliService.SetHost(QString::fromStdString(address));
        cliService.SetPort(7714);
        cli.SetActive(true);
        cliService.SetActive(true);
        return true;
    }
    bool BothLinksChecked()
    {
        return Pump([this] { return state.TargetLinkChecked && state.ServiceLinkChecked; });
    }
    // The handler captures this, so it has to be removed before the rig goes away.
    ~SimRig() { platform::AppEvents::SetHandler(nullptr); }

    // Runs the sender and the sockets until the condition holds.
    template <class F> bool Pump(F condition, int ms = 5000)
    {
        QDeadlineTimer deadline(ms);
        // The condition is tested before the deadline, so one that already holds returns true
        // without a tick. Otherwise each round sends what the gates allow, delivers socket events
        // and sleeps 0.2 ms, until the time is up and the result is false.
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            queues.Tick();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::usleep(200);
        }
        return true;
    }

    // Until both queues are empty and the replies to what they sent are in.
    bool Settle()
    {
        // Empty queues are not enough: the last packet may have left while its reply is still on
        // the way, and SendReady stays false until that reply is taken. A reply that never comes
        // makes this return false after 5 seconds.
        return Pump([this] {
            return queues.QueueSize(LinkId::Target) == 0 && queues.QueueSize(LinkId::Service) == 0 &&
                   queues.SendReady(LinkId::Target) && queues.SendReady(LinkId::Service);
        });
    }

    // Empties the log as it returns it, so each later comparison sees just the lines written since
    // the previous call.
    std::vector<LogLine> TakeLog()
    {
        std::vector<LogLine> out;
        out.swap(log.lines);
        return out;
    }
};

} // namespace

// One connection serves all the sections below, so they build on each other. Each lets its replies
// come in before it checks, and takes the log where it expects lines, so that none spill into the
// next section.
TEST(SimExchange, EveryCatalogueCommandAgainstTheSimulatedPlcs)
{
    SimRig b;
    // The factory number 4000000001 is above 2147483647, so a signed 32-bit conversion anywhere on
    // the way would show. The port kinds and the failed port 2 come back in the COM test results
    // further down.
    ASSERT_TRUE(b.Start(0, {"--com-kinds", "0,1,0,1", "--failed-com", "2", "--factory-number", "4000000001"}));
    ASSERT_TRUE(b.BothLinksChecked());
    // The two links greet in parallel; each keeps its own order.
    std::vector<LogLine> targetLines, serviceLines;
    // Sorting by text is enough, because both expected service lines contain this word stem and
    // none of the target lines does.
    for (const LogLine& l : b.TakeLog())
        (l.text.contains(QStringLiteral("сервисн")) ? serviceLines : targetLines).push_back(l);
    EXPECT_EQ(targetLines, (std::vector{Black("Заводской номер ПЛК: 4000000001", false),
                                        Black("Версия прошивки регулируемого ПЛК: 1.3.0.12", false),
                                        Black("Адекватность обмена c тестируемым ПЛК подтверждена", true)}));
    EXPECT_EQ(serviceLines, (std::vector{Black("Версия ПО сервисного ПЛК: 2.0.1.5", true),
                                         Black("Адекватность обмена c сервисным ПЛК подтверждена", true)}));
    EXPECT_TRUE(b.state.TargetIdentity.Received);
    EXPECT_FALSE(b.state.TargetIdentity.IsCpu2);
    EXPECT_EQ(b.state.LastFactoryNumber, 4000000001u);

    // Identity and the sequence hand-shake.
    b.tester.start();
    b.state.TestStep = 1; // past its start checks
    b.dialog.showing = true;
    EnqueueReadIdentity(b.queues);
    // The identity reply moves the running sequence from step 1 to 2, so the step itself tells
    // that the reply has been handled.
    ASSERT_TRUE(b.Pump([&] { return b.state.TestStep == 2; }));
    EXPECT_EQ(b.state.TestedFactoryNumber, 4000000001u);
    EXPECT_EQ(b.dialog.mac, (std::array<uint8_t, 6>{0x00, 0x1A, 0xAB, 0xFF, 0x12, 0x34}));
    b.tester.stop();

    const std::array<uint8_t, 6> mac{0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
    EnqueueWriteIdentity(b.queues, 4321, mac, true);
    // Reading back after the write shows that the simulator took the new values; the dialog's
    // fields still hold the old identity until this reply arrives.
    EnqueueReadIdentity(b.queues);
    ASSERT_TRUE(b.Settle());
    ASSERT_TRUE(b.dialog.factoryNumber.has_value());
    EXPECT_EQ(*b.dialog.factoryNumber, 4321u);
    EXPECT_EQ(b.dialog.mac, mac);
    EXPECT_EQ(b.dialog.identityWritten, 1);
    EXPECT_EQ(b.TakeLog(),
              std::vector{Black("Заводской номер и MAC-адрес установлены! [!] Таблица регулировок сброшена.", true)});

    // Clock.
    b.panel.showing = true;
    EnqueueSetClock(b.queues, QDate(2031, 7, 15), QTime(10, 20, 30));
    EnqueueReadClock(b.queues);
    ASSERT_TRUE(b.Settle());
    EXPECT_EQ(b.TakeLog(), std::vector{Black("Время целевого ПЛК синхронизировано с этим ПК!", true)});
    ASSERT_TRUE(b.dialog.date.has_value());
    EXPECT_EQ(*b.dialog.date, QDate(2031, 7, 15));
    ASSERT_TRUE(b.panel.time.has_value());
    // The PLC's clock runs on between the write and the read, so the time is compared with a
    // tolerance of two seconds either way.
    EXPECT_LE(std::abs(b.panel.time->secsTo(QTime(10, 20, 30))), 2);

    // Self-tests, as the test runs them.
    b.tester.start();
    b.state.TestStep = 1; // past its start checks
    EnqueueTestDoDi(b.queues);
    EnqueueTestComPorts(b.queues);
    EnqueueTestSdCard(b.queues);
    ASSERT_TRUE(b.Settle());
    // Three self-test replies, one step each: 1 to 4.
    EXPECT_EQ(b.state.TestStep, 4);
    const std::vector<LogLine> self = b.TakeLog();
    // Eighteen lines: the DO heading with its eight results, a blank line, the COM heading with
    // its four ports, a blank line, the SD result and one closing line. The indexes below follow
    // from this order.
    ASSERT_EQ(self.size(), 9u + 1 + 5 + 1 + 1 + 1);
    EXPECT_EQ(self[0], Black("Результаты теста DO->DI:", false));
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(self[i], Black(QStringLiteral("DO%1: <пройден>").arg(i), false));
    EXPECT_EQ(self[9], Plain(""));
    EXPECT_EQ(self[10], Black("Результаты теста COMx:", false));
    EXPECT_EQ(self[11], Black("RS232 (COM1): <пройден>", false));
    EXPECT_EQ(self[12], Red("RS485 (COM2): <неисправен>", false));
    EXPECT_EQ(self[13], Black("RS232 (COM3): <пройден>", false));
    EXPECT_EQ(self[14], Black("RS485 (COM4): <пройден>", false));
    EXPECT_EQ(self[16], Black("Результаты теста SD & FATFS: <пройден>", false));
    b.tester.stop();

    // Outputs and modes, read back through ReadIo.
    EnqueueSetDo(b.queues, 2, true);
    EnqueueSetAllDo(b.queues, true);
    // The order matters: all outputs on gives 0xFF, and clearing DO0 afterwards leaves 0xFE, the
    // value checked below. Sent the other way round, the bits would read 0xFF.
    EnqueueSetDo(b.queues, 0, false);
    EnqueueSetAo(b.queues, 1, 12.5f);
    EnqueueSetAiMode(b.queues, 3, 2);
    EnqueueReadIo(b.queues);
    ASSERT_TRUE(b.Settle());
    EXPECT_EQ(b.panel.log,
              (QStringList{"DO2 установлено в 1.", "Все DO установлены в 1.", "DO0 установлено в 0.",
                           "AO1 установлено " + Dec("12.50000") + " мА.", "AI3 установлено в режим 0 . . 20 мА."}));
    ASSERT_TRUE(b.panel.io.has_value());
    EXPECT_EQ(b.panel.io->DoBits, 0xFE);
    // The simulator's inputs follow its outputs, as the DO->DI test needs. The mask keeps the
    // eight inputs that have an output behind them.
    EXPECT_EQ(b.panel.io->DiBits & 0xFF, 0xFE);
    // Outputs are numbered from 0 in the command, so AO1 comes back in the field Ao2.
    EXPECT_FLOAT_EQ(b.panel.io->Ao2, 12.5f);
    EXPECT_EQ(b.panel.io->Ai[3].Mode, 2);
    EXPECT_EQ(b.panel.io->Ai[0].Mode, 1); // "0 . . 5 В" after power-on

    // Adjustment table: written to working memory, read back.
    CalibrationTable table;
    for (int i = 0; i < 8; ++i) {
        // Every channel gets a value of its own, from 1.00 to 1.07 for current and from 0.990 down
        // to 0.983 for voltage, so swapped channels or swapped halves of the table would be
        // noticed.
        table.CurrentCoef[i] = 1.0f + 0.01f * i;
        table.VoltageCoef[i] = 0.99f - 0.001f * i;
    }
    table.Ao1Shift = 0.125f;
    table.Ao2Shift = -0.0625f;
    b.panel.log.clear();
    EnqueueWriteCalibration(b.queues, false, table);
    EnqueueReadCalibration(b.queues);
    ASSERT_TRUE(b.Settle());
    EXPECT_EQ(b.panel.log, (QStringList{"Регулировочные таблицы применены.", "Получены регулировочные таблицы."}));
    // Compared exactly, without a tolerance: the floats travel as raw 32-bit values and must come
    // back unchanged.
    EXPECT_EQ(b.state.CalibrationTable.CurrentCoef, table.CurrentCoef);
    EXPECT_EQ(b.state.CalibrationTable.VoltageCoef, table.VoltageCoef);
    EXPECT_EQ(b.state.CalibrationTable.Ao1Shift, 0.125f);
    EXPECT_EQ(b.state.CalibrationTable.Ao2Shift, -0.0625f);
    EXPECT_EQ(b.panel.pollTicksReset, 1);

    // Masks on both links advance a running sequence once each.
    b.tester.start();
    // An arbitrary step in mid-sequence; two replies, one per link, take it from 10 to 12.
    b.state.TestStep = 10;
    EnqueueSetTestMask(b.queues, 3);
    EnqueueSetRigMode(b.queues, RigModeCode::VoltageDirect);
    ASSERT_TRUE(b.Settle());
    EXPECT_EQ(b.state.TestStep, 12);
    b.tester.stop();

    // A code the target does not know comes back as NotRecognised.
    PlcPacket unknown;
    BuildCommand(unknown, 0x99);
    b.queues.Enqueue(unknown, LinkId::Target);
    // Settling also shows that the NotRecognised reply reopens the gate, so an unknown command
    // does not block the ones after it.
    ASSERT_TRUE(b.Settle());
    EXPECT_EQ(b.TakeLog(),
              std::vector{Red("ПЛК не распознал команду, возможно устаревшая прошивка/модуль регулировки!", true)});
    // An exception that left a read handler at any point of the test would have been collected
    // here.
    EXPECT_TRUE(b.reports.isEmpty()) << b.reports.join(QLatin1Char('\n')).toStdString();
}

TEST(SimExchange, Cpu2GreetingAndAFailedLinkCheck)
{
    SimRig b;
    ASSERT_TRUE(b.Start(1, {"--model", "cpu2", "--wrong-link-answer"}));
    // The target's check is meant to fail, so BothLinksChecked would run into its timeout. This
    // waits for the service link to pass, the target socket to close and the log lines to arrive,
    // in whatever order the two links deliver them.
    ASSERT_TRUE(b.Pump([&] { return b.state.ServiceLinkChecked && b.log.lines.size() >= 3 && !b.cli.Active(); }));
    EXPECT_TRUE(b.state.TargetIdentity.IsCpu2);
    EXPECT_TRUE(b.state.ServiceLinkChecked);
    EXPECT_FALSE(b.state.TargetLinkChecked);
    EXPECT_FALSE(b.cli.Active());
    const LogLine failed = Red("[!] Ошибка (Тестируемый ПЛК: некорректные данные в буфере).", true);
    // Counted rather than compared by position, because the lines of the two links may interleave
    // differently from run to run.
    EXPECT_EQ(std::count(b.log.lines.begin(), b.log.lines.end(), failed), 1);
}
