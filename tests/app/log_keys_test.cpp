// The event log as an operator uses it from the keyboard: selecting with the
// movement keys, seeing that it has the focus, and saving a copy of the lines
// on a worker while the window goes on.
#include "app/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {

struct LogKeys : ::testing::Test {
    void SetUp() override
    {
        view.resize(400, 200);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        view.setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(view.hasFocus());
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(&view, key, modifiers); }
    LogView view;
};

TEST_F(LogKeys, ShiftWithTheMovementKeysSelectsAsInAnyTextView)
{
    view.AppendPlainLine(QStringLiteral("альфа"));
    view.AppendPlainLine(QStringLiteral("бета"));
    view.AppendPlainLine(QStringLiteral("гамма"));
    Key(Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 3; ++i)
        Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), QStringLiteral("аль"));
    Key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), QStringLiteral("альфа"));
    Key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), QStringLiteral("альфа\nбета"));
    Key(Qt::Key_Right, Qt::ShiftModifier); // past the line's end onto the next line
    EXPECT_EQ(view.SelectedText(), QStringLiteral("альфа\nбета\n"));
    Key(Qt::Key_Left, Qt::ShiftModifier);
    Key(Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), QStringLiteral("альфа\n"));
    // A move without Shift drops the selection; the next Shift move starts from the caret.
    Key(Qt::Key_Down);
    EXPECT_EQ(view.SelectedText(), QString());
    Key(Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(view.SelectedText(), QStringLiteral("гамма"));
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("гамма"));
}

TEST_F(LogKeys, PageKeysSelectAPageAndTheViewFollowsTheCaret)
{
    for (int i = 0; i < 200; ++i)
        view.AppendLogLine(QStringLiteral("строка %1").arg(i), LogColor::Black, false);
    Key(Qt::Key_Home, Qt::ControlModifier);
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    Key(Qt::Key_PageDown, Qt::ShiftModifier);
    const QStringList page = view.SelectedText().split(u'\n');
    EXPECT_GE(page.size(), 5);
    EXPECT_EQ(page.first(), QStringLiteral(" строка 0"));
    for (int i = 0; i < 10; ++i)
        Key(Qt::Key_PageDown, Qt::ShiftModifier);
    const QStringList more = view.SelectedText().split(u'\n');
    EXPECT_GT(more.size(), page.size() * 5);
    // The caret's line is in sight.
    const int caretLine = more.size() - 1;
    EXPECT_FALSE(view.LineRect(caretLine).isEmpty()) << caretLine << " first shown " << bar->value();
    EXPECT_TRUE(view.viewport()->rect().contains(view.LineRect(caretLine)));
    // New lines do not take the operator's place away while the log has the focus.
    const int shown = bar->value();
    view.AppendLogLine(QStringLiteral("новая"), LogColor::Black, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), shown);
    Key(Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), QString());
    EXPECT_EQ(bar->value(), 0);
    // Back on the last line the log follows its end again.
    Key(Qt::Key_End, Qt::ControlModifier);
    view.AppendLogLine(QStringLiteral("ещё"), LogColor::Black, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(view.LineRect(view.LineCount() - 1).isEmpty());
}

// A frame in the highlight colour while the log has the focus, none without.
TEST_F(LogKeys, TheFocusShowsAsAFrame)
{
    view.AppendPlainLine(QStringLiteral("строка"));
    const QColor highlight = view.palette().color(QPalette::Active, QPalette::Highlight);
    const auto corner = [&] { return view.viewport()->grab().toImage().pixelColor(0, view.viewport()->height() / 2); };
    EXPECT_EQ(corner(), highlight);
    view.clearFocus();
    ASSERT_FALSE(view.hasFocus());
    EXPECT_NE(corner(), highlight);
}

TEST(LogSave, TheWorkerWritesTheLinesAsTheyWereWhenSavingBegan)
{
    QTemporaryDir dir;
    LogView view;
    for (int i = 0; i < 100000; ++i)
        view.AppendLogLine(QStringLiteral("Тестирование AI%1: <пройден>").arg(i % 8 + 1), LogColor::Black, false);
    const QStringList expected = view.Lines();
    QString error = QStringLiteral("not called");
    QThread* calledOn = nullptr;
    view.SaveToFileInBackground(dir.filePath(QStringLiteral("log.txt")), [&](const QString& e) {
        error = e;
        calledOn = QThread::currentThread();
    });
    // Lines that come meanwhile belong to the next save.
    view.AppendLogLine(QStringLiteral("после"), LogColor::Red, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calledOn != nullptr; }, 20000));
    EXPECT_EQ(calledOn, QThread::currentThread());
    EXPECT_EQ(error, QString());
    EXPECT_FALSE(view.SaveUnderWay());
    QFile f(dir.filePath(QStringLiteral("log.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), (expected.join(u'\n') + u'\n').toUtf8());

    // A folder that is not there: the reason, in Russian, with the name.
    calledOn = nullptr;
    const QString missing = dir.filePath(QStringLiteral("нет/log.txt"));
    view.SaveToFileInBackground(missing, [&](const QString& e) {
        error = e;
        calledOn = QThread::currentThread();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return calledOn != nullptr; }, 20000));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось записать файл \"") + missing + u'"'))
        << error.toStdString();
}

} // namespace
