// The main window under a real X server: which field looks entered, where the
// focus is after a run, and where the windows are at the normal and a double scale.
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/run_controller.h"
#include "app/startup.h"
#include "ctrlpanel/form_ctrl_panel.h"
#include "initplc/form_init_plc.h"
#include "platform/prompts.h"
#include "platform/time_scale.h"
#include "support.h"
#include "support/wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

const QColor kAqua(0, 255, 255), kRed(255, 0, 0);

using testsupport::WaitFor;

// The colour on the X server's screen inside the edit, right of its text.
QColor Painted(QLineEdit* edit)
{
    QWidget* window = edit->window();
    const QPoint at = edit->mapTo(window, QPoint(edit->width() - 6, edit->height() / 2));
    const QImage image = window->screen()->grabWindow(window->winId(), at.x(), at.y(), 1, 1).toImage();
    return image.isNull() ? QColor() : image.pixelColor(0, 0);
}

// Acknowledges every message box that comes up, as the operator does with Enter.
class BoxAnswerer {
public:
    BoxAnswerer()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (!box->isActiveWindow()) {
                box->activateWindow();
                return;
            }
            texts << box->text();
            QWidget* under = box->parentWidget() ? box->parentWidget()->window() : nullptr;
            QTest::keyClick(box, Qt::Key_Return);
            // Without a window manager nobody gives the window below the focus back;
            // a window manager does it a moment after the box is gone.
            if (under)
                QTimer::singleShot(100, under, [under] { under->activateWindow(); });
        });
        timer_.start(20);
    }
    QStringList texts;

private:
    QTimer timer_;
};

struct Display : ::testing::Test {
    void SetUp() override
    {
        // Real message boxes: the focus leaves the main window and comes back.
        platform::Prompts::Install(nullptr);
        home.MakeFactory(QStringLiteral("bench"), "Target=127.0.32.20\nService=127.0.32.20\nComm=0\n");
    }
    void TearDown() override { platform::TimeScale::SetFactor(1.0); }
    TformMain& Open()
    {
        windows = CreateAppWindows(home.Path());
        TformMain& w = *windows.formMain;
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }
    TestHome home;
    AppWindows windows;
};

// Only the field with the focus is aqua; a field whose address failed is red.
// Painted colours are read back from the X server.
TEST_F(Display, OnlyTheAddressFieldWithTheFocusLooksEntered)
{
    TformMain& w = Open();
    BoxAnswerer answerer;
    QLineEdit* target = Control<QLineEdit>(w, "edPLCIP_Target");
    QLineEdit* service = Control<QLineEdit>(w, "edPLCIP_Service");
    QTest::mouseClick(target, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return target->hasFocus() && Painted(target) == kAqua; }));
    target->selectAll();
    QTest::keyClicks(target, QStringLiteral("192.168.1"));
    QTest::keyClick(target, Qt::Key_Tab);
    // The message, acknowledged; the focus is back in the target field, which is red.
    ASSERT_TRUE(WaitFor([&] { return !answerer.texts.isEmpty() && w.isActiveWindow() && target->hasFocus(); }));
    EXPECT_EQ(answerer.texts, QStringList{QStringLiteral("Неверный формат IP-адреса: \"192.168.1\"!")});
    EXPECT_TRUE(WaitFor([&] { return Painted(target) == kRed && Painted(service) != kAqua; }, 3000))
        << Painted(target).name().toStdString() << " " << Painted(service).name().toStdString();
    EXPECT_NE(service->palette().color(QPalette::Base), kAqua);

    // Mended and left: the service field is entered, the target field plain.
    target->selectAll();
    QTest::keyClicks(target, QStringLiteral("10.0.0.1"));
    QTest::keyClick(target, Qt::Key_Tab);
    ASSERT_TRUE(WaitFor([&] { return service->hasFocus(); }));
    EXPECT_TRUE(WaitFor([&] { return Painted(service) == kAqua && Painted(target) != kAqua; }, 3000))
        << Painted(target).name().toStdString() << " " << Painted(service).name().toStdString();
    EXPECT_NE(Painted(target), kRed);

    // A message box over the window and gone again: the field with the focus is still the entered one.
    const int shown = answerer.texts.size();
    QTimer::singleShot(0, [] { platform::Prompts::Current().Message(QStringLiteral("Проверка")); });
    ASSERT_TRUE(WaitFor([&] { return answerer.texts.size() > shown && w.isActiveWindow(); }));
    ASSERT_TRUE(WaitFor([&] { return service->hasFocus(); }));
    EXPECT_TRUE(WaitFor([&] { return Painted(service) == kAqua && Painted(target) != kAqua; }, 3000))
        << Painted(target).name().toStdString() << " " << Painted(service).name().toStdString();
}

// At a run's end, refused here for want of devices, Space starts the next run
// of the same kind: the focus is back on the button that started it.
TEST_F(Display, AfterARunTheFocusIsBackOnTheButtonThatStartedIt)
{
    platform::TimeScale::SetFactor(0.02);
    PortMap ports{52};
    TformMain& w = Open();
    QPushButton* btnStartTest = Control<QPushButton>(w, "btnStartTest");
    ASSERT_EQ(Control<QComboBox>(w, "cbCommSelect")->currentText(), QStringLiteral("COM52"));
    ASSERT_TRUE(Control<QPushButton>(w, "btnExcelPov")->isEnabled());
    for (QPushButton* button : {btnStartTest, Control<QPushButton>(w, "btnExcelPov"), btnStartTest}) {
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return button->hasFocus(); }));
        const int before = Control<LogView>(w, "reLogView")->LineCount();
        QTest::keyClick(button, Qt::Key_Space);
        ASSERT_FALSE(button->isEnabled()) << button->text().toStdString() << ": Space did not start the run";
        ASSERT_TRUE(WaitFor([&] { return btnStartTest->isEnabled(); }, 20000));
        EXPECT_GT(Control<LogView>(w, "reLogView")->LineCount(), before);
        EXPECT_TRUE(WaitFor([&] { return button->hasFocus(); }, 2000))
            << button->text().toStdString() << ": the focus is on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        EXPECT_FALSE(Control<QCheckBox>(w, "cbPause")->isChecked()) << "Space must not tick the interactive mode";
    }
}

// At the normal scale on a 1600 x 1000 screen everything fits as drawn.
TEST_F(Display, AtTheNormalScaleTheWindowsAreCentredAsDrawn)
{
    TformMain& w = Open();
    const QRect area = w.screen()->availableGeometry();
    EXPECT_EQ(w.size(), QSize(TformMain::kClientWidth, TformMain::kClientHeight));
    EXPECT_TRUE(area.contains(w.frameGeometry())) << w.frameGeometry().y();
    EXPECT_LE(std::abs(w.frameGeometry().center().y() - area.center().y()), 2);
    TformCtrlPanel* panel = windows.formCtrlPanel;
    EXPECT_EQ(panel->findChild<QScrollArea*>(QStringLiteral("screenFitScroll")), nullptr);
    EXPECT_EQ(panel->size(), QSize(817, 718));
}

} // namespace

// A double scale factor on the same screen: 800 x 500 device-independent pixels.
TEST(AtDoubleScale, EveryWindowStaysInsideTheScreenAndEveryButtonInReach)
{
    ASSERT_EQ(qEnvironmentVariable("QT_SCALE_FACTOR"), QStringLiteral("2"));
    TestHome home;
    home.MakeFactory(QStringLiteral("bench"));
    ScopedPrompts prompts;
    AppWindows windows = CreateAppWindows(home.Path());
    TformMain& w = *windows.formMain;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect area = w.screen()->availableGeometry();
    ASSERT_LT(area.height(), 600) << "the screen is not scaled";
    const auto inside = [&](QWidget* widget) {
        const QRect r(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        return area.contains(r);
    };
    EXPECT_TRUE(area.contains(w.frameGeometry())) << w.frameGeometry().x() << "," << w.frameGeometry().y() << " "
                                                  << w.frameGeometry().width() << "x" << w.frameGeometry().height();
    for (QWidget* widget : std::initializer_list<QWidget*>{
             Control<QLineEdit>(w, "edPLCIP_Target"), Control<QLineEdit>(w, "edPLCIP_Service"),
             Control<QPushButton>(w, "btnStartTest"), Control<QPushButton>(w, "btnSaveLog"),
             Control<QPushButton>(w, "btnExcelPov"), Control<QPushButton>(w, "btnExit")})
        EXPECT_TRUE(inside(widget)) << widget->metaObject()->className();
    EXPECT_GE(Control<LogView>(w, "reLogView")->height(), 100);

    // The control panel does not fit: it scrolls, and its exit button comes into view.
    TformCtrlPanel* panel = windows.formCtrlPanel;
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_TRUE(area.contains(panel->frameGeometry()))
        << panel->frameGeometry().x() << "," << panel->frameGeometry().y() << " " << panel->frameGeometry().width()
        << "x" << panel->frameGeometry().height();
    auto* scroll = panel->findChild<QScrollArea*>(QStringLiteral("screenFitScroll"));
    ASSERT_NE(scroll, nullptr);
    QPushButton* exit = nullptr;
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Выход (Esc)"))
            exit = b;
    ASSERT_NE(exit, nullptr);
    scroll->ensureWidgetVisible(exit);
    QCoreApplication::processEvents();
    const QRect exitOnScreen(exit->mapToGlobal(QPoint(0, 0)), exit->size());
    EXPECT_TRUE(area.contains(exitOnScreen));
    EXPECT_TRUE(
        QRect(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size()).contains(exitOnScreen));
    QTest::mouseClick(exit, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !panel->isVisible(); }, 3000));

    TformInitPLC* init = windows.formInitPLC;
    init->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(init));
    EXPECT_TRUE(area.contains(init->frameGeometry()));
    init->close();
}
