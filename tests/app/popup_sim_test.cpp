// The popup actions of the target indicator against the simulated PLCs: the
// real greeting and link check let them through to their dialogs.
#include "../sim/sim_process.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "ctrlpanel/form_ctrl_panel.h"
#include "initplc/form_init_plc.h"
#include "platform/client_socket.h"
#include "support.h"
#include "widgets/shape_indicator.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class PopupSimTest : public ::testing::Test {
protected:
    TformMain& Open(const QString& address)
    {
        TformMain& w = ShowWindows(windows, home);
        Control<QLineEdit>(w, "edPLCIP_Target")->setText(address);
        return w;
    }
    // Closes the dialog once it shows and remembers that it did.
    void CloseWhenShown(QDialog* dialog, bool& shown)
    {
        QObject::connect(&closer, &QTimer::timeout, [dialog, &shown] {
            if (dialog->isVisible()) {
                shown = true;
                dialog->reject();
            }
        });
        closer.start(5);
    }
    TestHome home;
    ScopedPrompts prompts;
    AppWindows windows;
    QTimer closer;
};

// Holds the popup's three-second link time-out back for as long as the test
// allows: the actions are to reach their dialogs through the link check, and a
// loaded machine must not turn a slow start of the simulated PLC into a
// time-out. The time-out itself is tested by the window's socket tests.
class HeldTimeout : public QObject {
public:
    explicit HeldTimeout(QTimer* timer, qint64 holdMs) : holdMs_(holdMs)
    {
        timer->installEventFilter(this);
        since_.start();
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        return event->type() == QEvent::Timer && since_.elapsed() < holdMs_;
    }
    void Restart() { since_.restart(); }

private:
    qint64 holdMs_;
    QElapsedTimer since_;
};

TEST_F(PopupSimTest, BothActionsReachTheirDialogsAfterTheLinkCheck)
{
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--address", "127.0.0.18", "--no-calibrator", "--factory-number", "4321"}));
    home.MakeFactory(QStringLiteral("bench"));
    TformMain& w = Open(QStringLiteral("127.0.0.18"));
    HeldTimeout held(Control<QTimer>(w, "PLCTargerTimeout"), 60000);
    for (bool panel : {false, true}) {
        held.Restart();
        bool shown = false;
        CloseWhenShown(panel ? static_cast<QDialog*>(windows.formCtrlPanel) : windows.formInitPLC, shown);
        if (panel)
            Control<QAction>(w, "N2")->trigger();
        else
            Control<QAction>(w, "B1")->trigger();
        closer.disconnect();
        EXPECT_TRUE(shown) << panel;
        EXPECT_TRUE(prompts.Messages().isEmpty()) << prompts.Messages().join("|").toStdString();
        EXPECT_TRUE(Control<ShapeIndicator>(w, "shCalibPLC")->isVisible());
        EXPECT_FALSE(w.Context().cli.Active()) << "the dialog closes the target link";
        EXPECT_EQ(w.State().LastFactoryNumber, 4321u);
    }
}

TEST_F(PopupSimTest, Trom2CpuGetsNoControlPanel)
{
    simtest::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--address", "127.0.0.19", "--no-calibrator", "--model", "cpu2"}));
    TformMain& w = Open(QStringLiteral("127.0.0.19"));
    HeldTimeout held(Control<QTimer>(w, "PLCTargerTimeout"), 60000);
    bool shown = false;
    CloseWhenShown(windows.formCtrlPanel, shown);
    Control<QAction>(w, "N2")->trigger();
    EXPECT_FALSE(shown);
    EXPECT_EQ(prompts.Messages(), QStringList({QStringLiteral("ТРОМ2 CPU не имеет контрольной панели!")}));
    EXPECT_FALSE(w.Context().cli.Active());
    EXPECT_TRUE(w.State().TargetIdentity.IsCpu2);
}

} // namespace
