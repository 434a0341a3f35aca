// The panel against trombench-sim's target PLC over real loopback sockets:
// the real dispatcher, the real send queues with their 1 ms sender, and a
// small time scale.

#include "panel_support.h"

#include "platform/formats.h"
#include "platform/time_scale.h"
#include "widgets/shape_indicator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Drives the control panel through its own widgets while a separate simulator process plays the
// PLC, and judges the outcome by what the panel shows and logs. A click goes through the send
// queues to the socket, and the reply comes back through the target link into lamps, boxes, grid
// and log. SimRig holds both ends for one test: the simulator must report itself ready before the
// socket is activated, and a test opens the panel after the link check. Replies arrive through the
// event loop, so tests poll with WaitFor after an action.
constexpr double kTimeScale = 0.05;

struct SimRig : ::testing::Test {
    PanelHarness h;
    TformCtrlPanel& p = *h.panel;
    QProcess sim;
    QByteArray simErrors;
    // Declared after h and therefore destroyed before it, so a late timeout cannot reach queues
    // that are already gone.
    QTimer tmSender;
    QString address;

    // Every case and locale runs its own simulator on the fixed ports, each on
    // an address of its own.
    virtual int AddressIndex() const = 0;

    void SetUp() override
    {
        const QString program = qEnvironmentVariable("TRIMBENCH_SIM");
        if (program.isEmpty() || !QFileInfo(program).isExecutable())
            GTEST_SKIP() << "trombench-sim is not built";
        const bool ru = qEnvironmentVariable("LANG").startsWith(QStringLiteral("ru"));
        address = QStringLiteral("127.0.0.%1").arg(51 + AddressIndex() + (ru ? 4 : 0));
        platform::TimeScale::SetFactor(kTimeScale);

        // Its standard error is passed on as it comes, and kept: a power cycle ends with a line there.
        QObject::connect(&sim, &QProcess::readyReadStandardError, [this] {
            const QByteArray bytes = sim.readAllStandardError();
            simErrors += bytes;
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        });
        sim.start(program, {QStringLiteral("--address"), address, QStringLiteral("--no-calibrator"),
                            QStringLiteral("--time-scale"), QString::number(kTimeScale),
                            QStringLiteral("--factory-number"), QStringLiteral("4242"),
                            QStringLiteral("--firmware-version"), QStringLiteral("1.3.0.12"), QStringLiteral("--noise"),
                            QStringLiteral("0"), QStringLiteral("--bench-voltage"), QStringLiteral("2.5")});
        ASSERT_TRUE(sim.waitForStarted(5000));
        QByteArray out;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                out += sim.readAllStandardOutput();
                return out.contains("READY");
            },
            10000))
            << out.constData();

        // What the main window does for the target link.
        h.queues.Attach(LinkId::Target, &h.cli);
        QObject::connect(&h.cli, &platform::ClientSocket::DataPending, [this] { h.targetLink.CliRead(); });
        QObject::connect(&h.cli, &platform::ClientSocket::Connected, [this] {
            h.state.TargetConnected = true;
            h.queues.SetReady(LinkId::Target);
        });
        QObject::connect(&h.cli, &platform::ClientSocket::Disconnected, [this] {
            h.state.TargetConnected = false;
            h.state.TargetLinkChecked = false;
        });
        h.targetLink.SetControlPanel(h.panel.get());
        QObject::connect(&tmSender, &QTimer::timeout, [this] { h.queues.Tick(); });
        tmSender.start(1);
        Connect();
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when the simulator was never started and there
        // is nothing to close.
        if (sim.state() == QProcess::NotRunning)
            return;
        // The panel closes while the sender and the simulator are still running; the process is
        // stopped last.
        p.close();
        tmSender.stop();
        sim.terminate();
        sim.waitForFinished(5000);
        // The factor is static and would otherwise carry over to later tests in the same process.
        platform::TimeScale::SetFactor(1.0);
    }

    // Activates the target socket, again if an attempt is refused, until the
    // link check has passed.
    void Connect()
    {
        h.cli.SetHost(address);
        h.cli.SetPort(6613);
        const bool checked = QTest::qWaitFor(
            [&] {
                // Runs again on each poll, so a refused attempt is repeated until the check passes
                // or ten seconds are over.
                if (!h.cli.Active())
                    h.cli.SetActive(true);
                return h.state.TargetLinkChecked;
            },
            10000);
        // A failure here leaves just this helper. Called last in SetUp, it still keeps the test
        // body from running.
        ASSERT_TRUE(checked) << "no link check";
    }

    // Shown as the main window shows it once the link is checked.
    void Open()
    {
        h.Show();
        // Keyboard focus needs an active window, and the range test sends a real key press.
        QApplication::setActiveWindow(&p);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
    }

    // Waits until `done` holds, pumping events (timers, sockets).
    template <class F> bool WaitFor(F done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

    // Searches the whole log, so a line from an earlier step matches as well; clear the log before
    // waiting for the same text again.
    bool LogHas(const QString& text) const { return p.mmLogCtrl->toPlainText().contains(text); }

    // Closing the panel drops the link, as it does for the operator; the
    // target then restarts from its ROM and the main window connects again.
    void PowerCycle()
    {
        p.close();
        ASSERT_FALSE(h.cli.Active());
        const qsizetype restarts = simErrors.count("target PLC restarted");
        ASSERT_EQ(::kill(static_cast<pid_t>(sim.processId()), SIGHUP), 0);
        ASSERT_TRUE(WaitFor([&] { return simErrors.count("target PLC restarted") > restarts; }))
            << "the simulator did not restart the target";
        Connect();
    }
};

struct SimOutputs : SimRig {
    int AddressIndex() const override { return 0; }
};
struct SimRanges : SimRig {
    int AddressIndex() const override { return 1; }
};
struct SimTables : SimRig {
    int AddressIndex() const override { return 2; }
};
struct SimRecorder : SimRig {
    int AddressIndex() const override { return 3; }
};

// The simulator wires the first eight inputs to the outputs, so a lamp in shDI proves that the
// command reached the PLC and its status came back.
TEST_F(SimOutputs, DoBoxesSwitchTheOutputsAndTheInputsFollow)
{
    Open();
    EXPECT_EQ(p.lbFactoryNumber->text(), QStringLiteral("4242"));
    EXPECT_EQ(p.lbFirmVersion->text(), QStringLiteral("1.3.0.12"));
    // The log counts from 0, so box 2 is reported as DO2, while the failure messages below count
    // from 1.
    p.chDO[2]->click();
    p.chDO[6]->click();
    ASSERT_TRUE(WaitFor([&] {
        return p.shDO[2]->BrushColor() == TformCtrlPanel::kLime && p.shDI[6]->BrushColor() == TformCtrlPanel::kLime;
    }));
    // The wait watched two lamps; this pass also proves that the other channels stayed off.
    for (int i = 0; i < 8; ++i) {
        const bool on = i == 2 || i == 6;
        EXPECT_EQ(p.shDO[i]->BrushColor(), on ? TformCtrlPanel::kLime : TformCtrlPanel::kRed) << "DO" << i + 1;
        EXPECT_EQ(p.shDI[i]->BrushColor(), on ? TformCtrlPanel::kLime : TformCtrlPanel::kRed) << "DI" << i + 1;
    }
    EXPECT_TRUE(LogHas(QStringLiteral("DO2 установлено в 1.")));
    EXPECT_TRUE(LogHas(QStringLiteral("DO6 установлено в 1.")));

    p.btnDOAllOn->click();
    ASSERT_TRUE(WaitFor([&] {
        return p.shDI[0]->BrushColor() == TformCtrlPanel::kLime && p.shDI[7]->BrushColor() == TformCtrlPanel::kLime;
    }));
    EXPECT_TRUE(LogHas(QStringLiteral("Все DO установлены в 1.")));
    EXPECT_EQ(p.shDI[8]->BrushColor(), TformCtrlPanel::kRed); // DI9..DI16 are not wired
    p.btnDOAllOff->click();
    ASSERT_TRUE(WaitFor([&] {
        for (int i = 0; i < 8; ++i)
            if (p.shDI[i]->BrushColor() != TformCtrlPanel::kRed)
                return false;
        return true;
    }));

    // An output set on AO1 comes back in the status.
    p.edAO1Val->setText(QLocale::system().toString(12.5));
    p.btnAO1Set->click();
    // The log names the first analog output AO0, counting from 0 as it does for the DO lines.
    ASSERT_TRUE(WaitFor([&] { return LogHas(QStringLiteral("AO0 установлено ")); }));
    ASSERT_TRUE(WaitFor([&] { return p.edAO1Val->text() == platform::FormatFloat(12.5); }));
    EXPECT_FALSE(LogHas(QStringLiteral("[!]")));
}

TEST_F(SimRanges, ARangeChosenByTheOperatorComesBackInTheNextStatus)
{
    Open();
    // The key press below moves one entry down, so the box must first show the PLC's own mode,
    // index 1, to end at index 2.
    ASSERT_TRUE(WaitFor([&] { return p.cbAIMode[4]->currentIndex() == 1; }));
    p.cbAIMode[4]->setFocus();
    ASSERT_TRUE(p.cbAIMode[4]->hasFocus());
    QTest::keyClick(p.cbAIMode[4], Qt::Key_Down); // "0 . . 20 мА"
    ASSERT_TRUE(WaitFor([&] { return LogHas(QStringLiteral("AI4 установлено в режим 0 . . 20 мА.")); }));
    // Only the status can restore the box once it is left.
    p.edAO2Val->setFocus();
    // Setting the index from code emits no activated signal, unlike the key press. The wait
    // succeeds if the PLC still holds mode 2 and the status writes it back.
    p.cbAIMode[4]->setCurrentIndex(0);
    ASSERT_TRUE(WaitFor([&] { return p.cbAIMode[4]->currentIndex() == 2; }));
    EXPECT_TRUE(p.lbAI[4]->text().endsWith(QStringLiteral(" мА"))) << p.lbAI[4]->text().toStdString();
    // The neighbouring channel keeps its volts, so the change hit one channel alone.
    EXPECT_TRUE(p.lbAI[3]->text().endsWith(QStringLiteral(" В")));
    EXPECT_TRUE(WaitFor([&] { return p.lbTimePLC->text() != QStringLiteral("00:00:00"); }));
}

TEST_F(SimTables, AppliedTablesAreHeldInWorkingMemoryOrRomAndReadBack)
{
    Open();
    ASSERT_TRUE(WaitFor([&] { return LogHas(QStringLiteral("Получены регулировочные таблицы.")); }));
    EXPECT_EQ(p.vlCurrent->item(0, 1)->text(), platform::FormatFloat(1.0));

    // Formatted the way the panel formats its cells, so that the texts can be compared exactly
    // after the round trip.
    const QString gain = platform::FormatFloat(1.01);
    const QString shift = platform::FormatFloat(-0.125);
    p.vlCurrent->item(0, 1)->setText(gain);
    p.edAO2Shift->setText(shift);
    p.btnApplyNoRecROM->click();
    ASSERT_TRUE(WaitFor([&] { return LogHas(QStringLiteral("Регулировочные таблицы применены.")); }));
    // Whatever the grid shows now is replaced by what the PLC holds three ticks later.
    p.vlCurrent->item(0, 1)->setText(QStringLiteral("9"));
    // The 9 typed above is not applied, so the gain can return to this cell only by being read
    // back.
    ASSERT_TRUE(WaitFor([&] { return p.vlCurrent->item(0, 1)->text() == gain; }));
    EXPECT_EQ(p.edAO2Shift->text(), shift);

    // Working memory only: a power cycle brings back the table in ROM.
    PowerCycle();
    // The first connection logged the same line, which could otherwise satisfy the wait below too
    // early.
    p.mmLogCtrl->clear();
    Open();
    ASSERT_TRUE(WaitFor([&] { return LogHas(QStringLiteral("Получены регулировочные таблицы.")); }));
    EXPECT_EQ(p.vlCurrent->item(0, 1)->text(), platform::FormatFloat(1.0));
    EXPECT_EQ(p.edAO2Shift->text(), platform::FormatFloat(0.0));

    p.vlCurrent->item(0, 1)->setText(gain);
    p.edAO2Shift->setText(shift);
    p.btnRecToROM->click();
    ASSERT_TRUE(WaitFor([&] { return LogHas(QStringLiteral("Регулировочные таблицы применены и записаны в ПЗУ.")); }));
    PowerCycle();
    Open();
    ASSERT_TRUE(WaitFor([&] { return LogHas(QStringLiteral("Получены регулировочные таблицы.")); }));
    EXPECT_EQ(p.vlCurrent->item(0, 1)->text(), gain);
    EXPECT_EQ(p.edAO2Shift->text(), shift);
}

TEST_F(SimRecorder, ARecordingOfAllEightChannelsCompletes)
{
    Open();
    p.edTargerCnt->setText(QStringLiteral("2"));
    p.edChTime->setText(QStringLiteral("200"));
    p.cbRecInterval->setCurrentIndex(3); // 200 ms
    p.btnLogStart->click();
    // A longer limit than usual, because the recorder steps through the outputs and waits on each.
    ASSERT_TRUE(WaitFor([&] { return p.RecorderValues().BufferValid; }, 30000))
        << p.mmLogCtrl->toPlainText().toStdString();
    EXPECT_TRUE(LogHas(QStringLiteral("Начата запись лога для всех каналов в кол-ве 2 замеров...")));
    const QStringList& b = p.RecorderValues().Buffer;
    ASSERT_EQ(b.size(), 12) << b.join(u'\n').toStdString();
    EXPECT_EQ(b[2], QStringLiteral("Заводской номер ПЛК: 4242"));
    // Two measurements were asked for, so two data rows follow the header lines, each with eight
    // separators and thus nine fields.
    for (int line : {8, 9})
        EXPECT_EQ(b[line].count(u';'), 8) << b[line].toStdString();
    // Counts single readings: 8 channels times 2 measurements is 16.
    EXPECT_EQ(p.lbRecCount->text(), QStringLiteral("Замеров: 16"));
    EXPECT_EQ(p.btnLogStart->text(), QStringLiteral("Начать запись"));
    EXPECT_TRUE(p.gbDO->isEnabled());
    // Every output was switched on in turn and all are off at the end.
    for (int k = 1; k <= 8; ++k)
        EXPECT_TRUE(LogHas(QStringLiteral("DO%1 установлено в 1.").arg(k - 1))) << k;
    // The lamps follow the status, which may arrive after the buffer has become valid, so this is
    // polled too.
    ASSERT_TRUE(WaitFor([&] {
        for (int i = 0; i < 8; ++i)
            if (p.shDO[i]->BrushColor() != TformCtrlPanel::kRed)
                return false;
        return true;
    }));
}

} // namespace
