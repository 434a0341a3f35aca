/*
 * Exercises the log window and the line store LogLines. Lines are appended to a LogView and read
 * back as text, colour, row count and rectangle, as a saved file, through the mirror stream or
 * from the clipboard. Tests that depend on layout first show the view and wait until it is
 * exposed, then let pending events run before they read geometry. LogLines is tested without a
 * window, with enough text to go far beyond one chunk.
 */
#include "app/log_lines.h"
#include "app/log_view.h"
#include "platform/formats.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

// hh:mm:ss as the locale writes it, then one space and the text.
const QRegularExpression kStamped(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d) (.*)$"));

TEST(LogView, LineFormatWithAndWithoutTime)
{
    LogView view;
    // Taken before the line is written, so the stamp can be compared with it; two seconds of
    // difference are allowed for a slow run.
    const QTime before = QTime::currentTime();
    view.AppendLogLine(QStringLiteral("Запрос подключения к сервисному ПЛК..."), LogColor::Olive, true);
    view.AppendLogLine(QStringLiteral("Ожидание подключения всех устройств..."), LogColor::Black, false);
    view.AppendPlainLine(QString());
    view.AppendPlainLine(QStringLiteral("plain"));
    ASSERT_EQ(view.LineCount(), 4);

    const auto m = kStamped.match(view.LineText(0));
    ASSERT_TRUE(m.hasMatch()) << view.LineText(0).toStdString();
    EXPECT_EQ(m.captured(2), QStringLiteral("Запрос подключения к сервисному ПЛК..."));
    const QTime stamp = QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss"));
    ASSERT_TRUE(stamp.isValid());
    EXPECT_LE(std::abs(before.secsTo(stamp)), 2);
    EXPECT_EQ(m.captured(1), platform::TimeText(stamp));

    // Without a time the line still starts with one space, while AppendPlainLine adds nothing.
    // Expected texts further down rely on this space.
    EXPECT_EQ(view.LineText(1), QStringLiteral(" Ожидание подключения всех устройств..."));
    EXPECT_EQ(view.LineText(2), QString());
    EXPECT_EQ(view.LineText(3), QStringLiteral("plain"));
}

TEST(LogView, EachLineKeepsItsColour)
{
    LogView view;
    const QColor colors[] = {LogColor::Red, LogColor::Black, LogColor::Green, LogColor::Olive, LogColor::Purple};
    for (const QColor& c : colors)
        view.AppendLogLine(QStringLiteral("line"), c, false);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(view.LineColor(i), colors[i]) << i;
    // The numbers are written out here because the loop above compares the constants only with
    // themselves and would not notice a changed shade.
    EXPECT_EQ(view.LineColor(0), QColor(255, 0, 0));
    EXPECT_EQ(view.LineColor(2), QColor(0, 128, 0));
    EXPECT_EQ(view.LineColor(3), QColor(128, 128, 0));
    EXPECT_EQ(view.LineColor(4), QColor(128, 0, 128));
}

TEST(LogView, BannerAfterClearing)
{
    LogView view;
    view.AppendLogLine(QStringLiteral("[!] ошибка"), LogColor::Red, true);
    view.WriteBanner();
    // WriteBanner() empties the log first: the red line is gone and just the title and an empty
    // line remain.
    EXPECT_EQ(view.Lines(), QStringList({QStringLiteral("АТ-ТРОМ, версия 29"), QString()}));
    EXPECT_EQ(view.LineColor(0), QColor(0, 0, 0)) << "the banner is not in the colour of the last line";
}

// The last line lies wholly inside the viewport.
void ExpectLastLineShown(const LogView& view, const char* where)
{
    // LineRect() gives an empty rectangle for a line that is out of view, so emptiness is checked
    // first. Without that check a missing line could be reported only as a puzzling position.
    const QRect last = view.LineRect(view.LineCount() - 1);
    EXPECT_FALSE(last.isEmpty()) << where;
    EXPECT_TRUE(view.viewport()->rect().contains(last))
        << where << ": " << last.y() << "+" << last.height() << " not within " << view.viewport()->height();
}

TEST(LogView, LastLineStaysVisible)
{
    LogView view;
    view.resize(400, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 3000; ++i)
        view.AppendLogLine(QStringLiteral("строка %1").arg(i), LogColor::Black, false);
    QCoreApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(view.LineText(view.LineCount() - 1), QStringLiteral(" строка 2999"));
    ExpectLastLineShown(view, "after 3000 lines");
    EXPECT_TRUE(view.LineRect(0).isEmpty()) << "the first line has scrolled away";

    // Scrolled up by the operator, the next line brings the end back.
    bar->setValue(10);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.LineRect(10).isEmpty());
    view.AppendLogLine(QStringLiteral("последняя"), LogColor::Red, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    ExpectLastLineShown(view, "after one more");

    // Made narrower and lower, long lines wrap onto more rows and the end stays in sight.
    for (int i = 0; i < 20; ++i)
        view.AppendLogLine(QStringLiteral("длинная строка, которая в узком окне займёт несколько рядов %1").arg(i),
                           LogColor::Green, true);
    QCoreApplication::processEvents();
    // Read before the resize, as the same line must take more rows once the view goes from 400 to
    // 160 pixels wide.
    const int wideRows = view.LineRows(view.LineCount() - 1);
    view.resize(160, 120);
    QCoreApplication::processEvents();
    EXPECT_GT(view.LineRows(view.LineCount() - 1), wideRows);
    ExpectLastLineShown(view, "after the resize");
}

TEST(LogView, ALongLineWrapsInTheViewAndStaysOneLineOfTheSavedLog)
{
    LogView view;
    view.resize(630, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QString line = QStringLiteral("[!] ОШИБКА! Системная информация: ") + QString(80, u'x');
    view.AppendLogLine(line, LogColor::Red, false);
    // A word longer than the whole view wraps as well.
    view.AppendLogLine(QString(400, u'y'), LogColor::Red, false);
    QCoreApplication::processEvents();
    // Nothing behind a horizontal scroll bar: the lines are laid out on several rows.
    EXPECT_EQ(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_GT(view.LineRows(0), 1);
    // A word of 400 letters has no place to break, so it has to be split inside the word, and at
    // this width it needs more than two rows.
    EXPECT_GT(view.LineRows(1), 2);
    EXPECT_LE(view.LineRect(0).right(), view.viewport()->width());
    EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(view.Lines(), QStringList({u' ' + line, u' ' + QString(400, u'y')}));
    QTemporaryDir dir;
    ASSERT_TRUE(view.SaveToFile(dir.filePath("log.txt"), nullptr));
    QFile f(dir.filePath("log.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The rows exist only on screen: the file has one line break per appended line and none where
    // the view wrapped the text.
    EXPECT_EQ(f.readAll(), (u' ' + line + u'\n' + u' ' + QString(400, u'y') + u'\n').toUtf8());
}

TEST(LogView, SaveWritesEveryLineAsUtf8)
{
    LogView view;
    view.WriteBanner();
    view.AppendLogLine(QStringLiteral("Тестирование окончено..."), LogColor::Green, false);
    view.AppendPlainLine(QString());
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    {
        // The old file is longer than the new log, so any part of it that was not cut off would
        // show up in the comparison. The block closes it before the save.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older and much longer file that is overwritten completely\n");
    }
    QString error;
    ASSERT_TRUE(view.SaveToFile(path, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QStringLiteral("АТ-ТРОМ, версия 29\n\n Тестирование окончено...\n\n").toUtf8());
}

TEST(LogView, SaveFailureSaysWhy)
{
    LogView view;
    view.WriteBanner();
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(view.SaveToFile(dir.filePath("missing/log.txt"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing/log.txt"))) << error.toStdString();
    // A failed save must leave the log as it was, with the two lines of the banner.
    EXPECT_EQ(view.LineCount(), 2);
}

TEST(LogView, MirrorGetsEveryLineAsShown)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    LogView::SetDefaultMirror(out);
    {
        // The view takes the default mirror when it is built, so resetting the default on the next
        // line does not stop its output; it only keeps later views from writing to this file. The
        // block also destroys the view before the file is closed.
        LogView view; // the banner goes out as well
        LogView::SetDefaultMirror(nullptr);
        view.WriteBanner();
        view.AppendLogLine(QStringLiteral("с отметкой"), LogColor::Red, true);
        view.AppendLogLine(QStringLiteral("без отметки"), LogColor::Black, false);
        view.AppendPlainLine(QString());
        view.SetMirror(nullptr);
        view.AppendPlainLine(QStringLiteral("not mirrored"));
        // Moves back to the start of the file. A stream that was written to must be repositioned
        // or flushed before it is read.
        std::rewind(out);
        QByteArray bytes;
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, out))
            bytes.append(buf, static_cast<qsizetype>(n));
        const QStringList lines = QString::fromUtf8(bytes).split(u'\n');
        // Five lines were mirrored, two from the banner and three appended, each ended by a line
        // break. Splitting at the breaks therefore gives six pieces, the last one empty.
        ASSERT_EQ(lines.size(), 6) << bytes.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("АТ-ТРОМ, версия 29"));
        EXPECT_EQ(lines[1], QString());
        EXPECT_EQ(lines[2], view.LineText(2));
        EXPECT_TRUE(kStamped.match(lines[2]).hasMatch());
        EXPECT_EQ(lines[3], QStringLiteral(" без отметки"));
        EXPECT_EQ(lines[4], QString());
        EXPECT_EQ(lines[5], QString()) << "ends with the line break of the last line";
    }
    std::fclose(out);
}

TEST(LogLines, KeepsEveryLineWholeAcrossItsChunks)
{
    // Lines of every kind, among them longer than a chunk, empty ones and
    // colours with alpha, stored far past the first chunk.
    LogLines store;
    // Each of these letters takes two bytes in UTF-8, so the line has 300 * 1024 * 2 + 10 = 614410
    // bytes. It is used whenever i % 1000 is 3, which makes 40 such lines.
    const QString huge = QString(300 * 1024, u'ж') + QStringLiteral("конец");
    std::vector<std::pair<QString, QRgb>> expected;
    for (int i = 0; i < 40000; ++i) {
        QString text;
        switch (i % 5) {
        case 0: text = QStringLiteral("Тестирование AI%1: - напряжение (прямое):    <пройден>").arg(i); break;
        case 1: text = QString(); break;
        // The last character takes two units in a QString but four bytes in UTF-8, so a length
        // counted in bytes or in characters would differ from the one expected below.
        case 2: text = QStringLiteral("ascii %1 \u00e9\U0001F600").arg(i); break;
        case 3: text = i % 1000 == 3 ? huge : QStringLiteral(" - отклонение: 0,01234"); break;
        // The length runs from 0 to 96. For i = 194 it is 0, which puts another empty line among
        // the others.
        default: text = QString(i % 97, u'x'); break;
        }
        // The parts change at different speeds, so neighbouring lines differ. For i = 1000 the
        // colour is (232, 142, 128) with alpha 10; odd lines have alpha 255.
        const QRgb colour = qRgba(i % 256, (i / 7) % 256, 128, i % 2 ? 255 : 10);
        const QByteArray bytes = store.Append(text, colour);
        ASSERT_EQ(bytes, text.toUtf8()) << i;
        expected.emplace_back(text, colour);
    }
    ASSERT_EQ(store.Count(), static_cast<int>(expected.size()));
    // Reading starts only after the last append, so this also shows that early lines survive the
    // growth of the store.
    for (int i = 0; i < store.Count(); ++i) {
        ASSERT_EQ(store.Text(i), expected[i].first) << i;
        ASSERT_EQ(store.Length(i), expected[i].first.size()) << i;
        ASSERT_EQ(store.Utf8(i), expected[i].first.toUtf8()) << i;
        ASSERT_EQ(store.Colour(i), expected[i].second) << i;
    }
    // After clearing, numbering starts again at 0 and nothing of the old lines may show through.
    store.Clear();
    EXPECT_EQ(store.Count(), 0);
    store.Append(QStringLiteral("снова"), qRgb(255, 0, 0));
    EXPECT_EQ(store.Text(0), QStringLiteral("снова"));
    EXPECT_EQ(store.Colour(0), qRgb(255, 0, 0));
}

TEST(LogView, TextIsSelectedAndCopiedAsShown)
{
    LogView view;
    view.resize(630, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.AppendLogLine(QStringLiteral("первая строка"), LogColor::Red, false);
    view.AppendLogLine(QStringLiteral("вторая строка"), LogColor::Black, false);
    view.AppendLogLine(QStringLiteral("третья"), LogColor::Green, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.SelectedText(), QString());

    // From the start of the first line to the middle of the second.
    const QRect first = view.LineRect(0);
    const QRect second = view.LineRect(1);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    QWidget* vp = view.viewport();
    // The positions below are counted in widths of this one letter, so they fit only a font whose
    // characters are equally wide.
    const int charWidth = QFontMetrics(view.font()).horizontalAdvance(u'в');
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(first.left(), first.center().y()));
    // The second line starts with a space, so " вторая" is seven characters. A quarter of a width
    // past the seventh is still nearer to that boundary than to the next one, and the selection
    // ends there.
    QTest::mouseMove(vp, QPoint(second.left() + 7 * charWidth + charWidth / 4, second.center().y()));
    QTest::mouseRelease(vp, Qt::LeftButton, {},
                        QPoint(second.left() + 7 * charWidth + charWidth / 4, second.center().y()));
    EXPECT_EQ(view.SelectedText(), QStringLiteral(" первая строка\n вторая"));

    // Ctrl+C puts it on the clipboard; Ctrl+A takes every line.
    QGuiApplication::clipboard()->clear();
    // The clipboard was emptied just before, so the text found next can only come from this key
    // press.
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral(" первая строка\n вторая"));
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.SelectedText(), view.Lines().join(u'\n'));

    // The menu's Copy acts on the selection; clearing the log drops it.
    std::unique_ptr<QMenu> menu(view.createStandardContextMenu());
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_TRUE(menu->actions().front()->isEnabled());
    menu->actions().front()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), view.Lines().join(u'\n'));
    view.WriteBanner();
    // The old selection pointed into lines that no longer exist, so clearing the log has to drop
    // it.
    EXPECT_EQ(view.SelectedText(), QString());
    std::unique_ptr<QMenu> after(view.createStandardContextMenu());
    EXPECT_FALSE(after->actions().front()->isEnabled()) << "nothing to copy after clearing";

    // A double click takes the word under the pointer.
    view.AppendLogLine(QStringLiteral("слово другое"), LogColor::Black, false);
    QCoreApplication::processEvents();
    const QRect word = view.LineRect(2);
    // The leading space is column 0, the first word fills columns 1 to 5 and the second 7 to 12.
    // Nine and a half widths is the middle of column 9, inside the second word, and the selection
    // must leave out the space before it.
    QTest::mouseDClick(vp, Qt::LeftButton, {}, QPoint(word.left() + 9 * charWidth + charWidth / 2, word.center().y()));
    EXPECT_EQ(view.SelectedText(), QStringLiteral("другое"));
}

} // namespace
