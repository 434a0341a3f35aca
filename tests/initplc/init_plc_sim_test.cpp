// The dialog against the simulated bench, over real loopback sockets: the
// dispatcher hands it the replies as in the program.
#include "initplc/form_init_plc.h"

#include "platform/app_events.h"
#include "platform/client_socket.h"
#include "platform/event_log.h"
#include "platform/formats.h"
#include "platform/time_scale.h"
#include "plclink/link_context.h"
#include "plclink/reply_sinks.h"
#include "plclink/send_queues.h"
#include "plclink/service_link.h"
#include "plclink/session_state.h"
#include "plclink/target_commands.h"
#include "plclink/target_link.h"
#include "support/scripted_prompts.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Keeps the log texts in arrival order so that a test can look for a line; colour and flag are
// dropped.
class RecordingLog : public EventLog {
public:
    void AppendLogLine(const QString& text, const QColor&, bool) override { lines << text; }
    void AppendPlainLine(const QString& text) override { lines << text; }
    QStringList lines;
};

// Stands in for the control panel only so that ReadCalibration replies are
// taken into the table, which shows what the PLC holds.
class TableReader : public ControlPanelSink {
public:
    bool IsShowing() const override { return true; }
    void AppendPanelLog(const QString&) override {}
    void ShowIoStatus(const IoStatus&) override {}
    void ShowPlcTime(const QTime&) override {}
    // Counts finished table readings, which lets a test wait for the first and later the second
    // reply.
    void ShowCalibrationTable() override { ++tables; }
    void ResetPollTicks() override {}
    QString AiModeText(int) const override { return {}; }
    RecorderState& Recorder() override { return recorder; }
    void EnableRecorderTimer() override {}
    void ClosePanel() override {}
    RecorderState recorder;
    int tables = 0;
};

// Owns one simulator process: Start launches it with the bench settings as arguments, the
// destructor stops it.
class Simulator {
public:
    bool Start(const QStringList& args)
    {
        // Without this variable there is nothing to run, and the ASSERT_TRUE around Start fails
        // the test.
        const QString program = qEnvironmentVariable("TRIMBENCH_SIM");
        if (program.isEmpty())
            return false;
        process_.setProgram(program);
        process_.setArguments(args);
        // The simulator's errors go to the test's own stderr, while its stdout stays readable here
        // for the READY line.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(5000))
            return false;
        // Each poll takes at most one line off stdout, so lines printed before READY are dropped.
        // A started process need not be listening yet, hence the wait.
        return QTest::qWaitFor([&] { return process_.canReadLine() && process_.readLine().startsWith("READY"); },
                               10000);
    }
    // Asks the process to end, kills it if it has not done so after 5 s, and then waits up to 2 s
    // more.
    ~Simulator()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000))
                process_.kill();
            process_.waitForFinished(2000);
        }
    }

private:
    QProcess process_;
};

class InitPlcOnSimulatedBench : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::TimeScale::SetFactor(0.1);
        // This and the report handler are installed through static functions and refer to the
        // fixture, so TearDown has to clear them before the fixture goes.
        platform::Prompts::Install(&prompts);
        platform::AppEvents::SetHandler([this](const QString& m) { reports << m; });
        queues.Attach(LinkId::Target, &cli);
        sender.setInterval(1);
        QObject::connect(&sender, &QTimer::timeout, [this] { queues.Tick(); });
        QObject::connect(&cli, &platform::ClientSocket::DataPending, [this] { targetLink.CliRead(); });
        QObject::connect(&cli, &platform::ClientSocket::Connected, [this] {
            state.TargetConnected = true;
            // A new connection has to pass its own link check; a result left from an earlier one
            // must not satisfy Connect.
            state.TargetLinkChecked = false;
            sender.start();
        });
        QObject::connect(&cli, &platform::ClientSocket::Disconnected, [this] {
            sender.stop();
            state.TargetConnected = false;
            state.TargetLinkChecked = false;
            if (dialog->IsShowing())
                dialog->CloseDialog();
        });
        dialog = std::make_unique<TformInitPLC>(ctx);
        targetLink.SetInitDialog(dialog.get());
    }
    void TearDown() override
    {
        // The link has to forget the dialog before the dialog is destroyed, otherwise it would
        // keep a dangling pointer.
        targetLink.SetInitDialog(nullptr);
        dialog.reset();
        platform::Prompts::Install(nullptr);
        platform::AppEvents::SetHandler(nullptr);
        platform::TimeScale::SetFactor(1);
    }

    // As the popup does: connect and wait for the link check.
    bool Connect(const QString& host)
    {
        cli.SetHost(host);
        cli.SetPort(6613);
        cli.SetActive(true);
        // The wait runs the event loop, which serves the socket signals and the send timer; a
        // plain sleep would stall them.
        return QTest::qWaitFor([&] { return state.TargetLinkChecked; }, 5000);
    }
    bool Idle()
    {
        return QTest::qWaitFor(
            [&] { return queues.QueueSize(LinkId::Target) == 0 && queues.SendReady(LinkId::Target); }, 5000);
    }

    // Matches both widget type and object name. findChild gives null if nothing fits, so names
    // must be spelt as in the form.
    template <class T> T* Get(const char* name) { return dialog->findChild<T*>(QString::fromLatin1(name)); }
    QLineEdit* Field(const char* name) { return Get<QLineEdit>(name); }
    // Joins the seven fields into one text, such as 1234 0 26 171 255 18 52, so that one
    // comparison can wait for all of them.
    QString Identity()
    {
        QStringList parts{Field("edFactoryNumber")->text()};
        for (int i = 1; i <= 6; ++i)
            parts << Get<QLineEdit>(QStringLiteral("edMAC%1").arg(i).toLatin1().constData())->text();
        return parts.join(u' ');
    }
    void Type(const QString& factory, const QStringList& mac)
    {
        Field("edFactoryNumber")->setText(factory);
        for (int i = 0; i < 6; ++i)
            Get<QLineEdit>(QStringLiteral("edMAC%1").arg(i + 1).toLatin1().constData())->setText(mac[i]);
    }

    SessionState state;
    SendQueues queues;
    RecordingLog log;
    platform::ClientSocket cli;
    platform::ClientSocket cliService;
    TargetLink targetLink{state, queues, log, cli};
    ServiceLink serviceLink{state, queues, log, cliService};
    LinkContext ctx{state, queues, log, cli, cliService, targetLink, serviceLink};
    QTimer sender;
    platform::ScriptedPrompts prompts;
    QStringList reports;
    std::unique_ptr<TformInitPLC> dialog;
};

TEST_F(InitPlcOnSimulatedBench, InitialisesIdentityResetsTablesAndSetsTheClock)
{
    Simulator sim;
    ASSERT_TRUE(sim.Start({"--address", "127.0.0.61", "--no-calibrator", "--factory-number", "1234", "--mac",
                           "00:1A:AB:FF:12:34", "--firmware-version", "1.3.0.12"}));
    ASSERT_TRUE(Connect("127.0.0.61"));

    // An adjusted table in the PLC's ROM, read back to see that it is there.
    TableReader tables;
    // The reader is a local object, so it is taken off the link again after the last table
    // reading.
    targetLink.SetControlPanel(&tables);
    CalibrationTable adjusted;
    // Values away from the neutral 1 and 0, so that the later reset has a visible effect.
    adjusted.CurrentCoef[0] = 1.02f;
    adjusted.VoltageCoef[7] = 0.97f;
    adjusted.Ao2Shift = 0.05f;
    EnqueueWriteCalibration(queues, true, adjusted);
    EnqueueReadCalibration(queues);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tables.tables == 1; }, 5000));
    EXPECT_FLOAT_EQ(state.CalibrationTable.CurrentCoef[0], 1.02f);
    EXPECT_FLOAT_EQ(state.CalibrationTable.Ao2Shift, 0.05f);
    // Lets the calibration traffic finish before the dialog adds its own requests to the same
    // queue.
    ASSERT_TRUE(Idle());

    // Opening shows what the PLC reports.
    dialog->SetClockSource([] { return QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)); });
    dialog->show();
    // The MAC given to the simulator in hex appears in decimal: 1A is 26, AB is 171, FF is 255, 12
    // is 18 and 34 is 52.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Identity() == "1234 0 26 171 255 18 52"; }, 5000))
        << Identity().toStdString();
    EXPECT_EQ(Get<QLabel>("lbPLCFirmwareInfo")->text(), QStringLiteral("1.3.0.12"));

    // Clock: set from the (fixed) PC time, then shown ticking from there.
    const QString day = platform::ShortDate(QDate(2026, 3, 5)) + QStringLiteral(", ");
    auto* clock = Get<QLabel>("lbDateTimeView");
    QTest::mouseClick(Get<QPushButton>("btnTimeSync"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->text().startsWith(day); }, 5000)) << clock->text().toStdString();
    EXPECT_TRUE(log.lines.contains(QStringLiteral("Время целевого ПЛК синхронизировано с этим ПК!")));
    const QTime first = QTime::fromString(clock->text().mid(day.size()), platform::TimeFormat());
    ASSERT_TRUE(first.isValid()) << clock->text().toStdString();
    EXPECT_LE(QTime(14, 7, 9).secsTo(first), 3);
    // Waits for another displayed value, then requires it to be later, so the label has to move
    // forward.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->text() != day + platform::TimeText(first); }, 5000));
    const QTime later = QTime::fromString(clock->text().mid(day.size()), platform::TimeFormat());
    EXPECT_TRUE(clock->text().startsWith(day));
    EXPECT_GT(first.secsTo(later), 0) << clock->text().toStdString();

    // Initialisation with the reset: the fields are filled by the read-back,
    // not by what was typed, so clobber them before the replies come.
    Type("4321", {"2", "4", "6", "8", "10", "300"});
    // Clicks 5 pixels from the left edge at half height, where the box itself is, and not in the
    // middle of a possibly wide widget.
    QTest::mouseClick(Get<QCheckBox>("cbCalibrationReset"), Qt::LeftButton, {},
                      QPoint(5, Get<QCheckBox>("cbCalibrationReset")->height() / 2));
    ASSERT_TRUE(Get<QCheckBox>("cbCalibrationReset")->isChecked());
    // The answer has to be in place before the click that may raise the prompt.
    prompts.answers = {true};
    QTest::mouseClick(Get<QPushButton>("Button1"), Qt::LeftButton);
    Type("0", {"0", "0", "0", "0", "0", "0"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Identity() == "4321 2 4 6 8 10 44"; }, 5000)) << Identity().toStdString();
    EXPECT_TRUE(log.lines.contains(
        QStringLiteral("Заводской номер и MAC-адрес установлены! [!] Таблица регулировок сброшена.")))
        << log.lines.join(u'\n').toStdString();
    // The clock refresh goes on after the confirmation.
    const QString before = clock->text();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->text() != before; }, 5000));

    // The tables are neutral again.
    ASSERT_TRUE(Idle());
    EnqueueReadCalibration(queues);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tables.tables == 2; }, 5000));
    for (float c : state.CalibrationTable.CurrentCoef)
        EXPECT_FLOAT_EQ(c, 1.0f);
    for (float c : state.CalibrationTable.VoltageCoef)
        EXPECT_FLOAT_EQ(c, 1.0f);
    EXPECT_FLOAT_EQ(state.CalibrationTable.Ao2Shift, 0.0f);
    targetLink.SetControlPanel(nullptr);

    // Closing drops the link; the next connection greets with the new number.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(cli.Active());
    // The handler that clears TargetConnected also clears TargetLinkChecked, so after this wait
    // the second Connect cannot pass on the first check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.TargetConnected; }, 5000));
    ASSERT_TRUE(Connect("127.0.0.61"));
    // The simulator process has kept running and was started with 1234, so 4321 is the number
    // written through the dialog.
    EXPECT_EQ(state.TargetIdentity.FactoryNumber, 4321u);
    EXPECT_TRUE(reports.isEmpty()) << reports.join(u'\n').toStdString();
}

// The reset box is disabled for this model, so the same button writes the identity without a
// prompt, and the log line lacks the note on the table.
TEST_F(InitPlcOnSimulatedBench, Cpu2InitialisesWithoutTheReset)
{
    Simulator sim;
    ASSERT_TRUE(sim.Start({"--address", "127.0.0.62", "--no-calibrator", "--model", "cpu2"}));
    ASSERT_TRUE(Connect("127.0.0.62"));
    ASSERT_TRUE(state.TargetIdentity.IsCpu2);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Field("edFactoryNumber")->text() == "1234"; }, 5000));
    EXPECT_FALSE(Get<QCheckBox>("cbCalibrationReset")->isEnabled());
    Type("77", {"1", "2", "3", "4", "5", "6"});
    QTest::mouseClick(Get<QPushButton>("Button1"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.lines.contains(QStringLiteral("Заводской номер и MAC-адрес установлены!")); }, 5000))
        << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(prompts.asked.empty());
}

} // namespace
