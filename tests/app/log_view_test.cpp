#include "app/log_view.h"
#include "platform/formats.h"

#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

// hh:mm:ss as the locale writes it, then one space and the text.
const QRegularExpression kStamped(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d) (.*)$"));

TEST(LogView, LineFormatWithAndWithoutTime)
{
    LogView view;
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
    EXPECT_EQ(view.Lines(), QStringList({QStringLiteral("АТ-ТРОМ, версия 29"), QString()}));
    EXPECT_EQ(view.LineColor(0), QColor(0, 0, 0)) << "the banner is not in the colour of the last line";
    EXPECT_EQ(view.toPlainText(), QStringLiteral("АТ-ТРОМ, версия 29\n"));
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
    // The last line's block lies inside the viewport.
    const QTextBlock last = view.document()->lastBlock();
    EXPECT_EQ(last.text(), QStringLiteral(" строка 2999"));
    view.AppendLogLine(QStringLiteral("последняя"), LogColor::Red, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    const QRect lastRect = view.cursorRect(QTextCursor(view.document()->lastBlock()));
    EXPECT_TRUE(view.viewport()->rect().contains(lastRect.center()))
        << lastRect.y() << " not within " << view.viewport()->height();
}

TEST(LogView, ALongLineWrapsInTheViewAndStaysOneLineOfTheSavedLog)
{
    LogView view;
    view.resize(630, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QString line = QStringLiteral("[!] ОШИБКА! Системная информация: ") + QString(80, u'x');
    view.AppendLogLine(line, LogColor::Red, false);
    QCoreApplication::processEvents();
    // Nothing behind a horizontal scroll bar: the line is laid out on several rows.
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(view.document()->lastBlock().layout()->lineCount(), 1);
    EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(view.Lines(), QStringList{u' ' + line});
    QTemporaryDir dir;
    ASSERT_TRUE(view.SaveToFile(dir.filePath("log.txt"), nullptr));
    QFile f(dir.filePath("log.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), (u' ' + line + u'\n').toUtf8());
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
    EXPECT_EQ(view.LineCount(), 2);
}

TEST(LogView, MirrorGetsEveryLineAsShown)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    LogView::SetDefaultMirror(out);
    {
        LogView view; // the banner goes out as well
        LogView::SetDefaultMirror(nullptr);
        view.WriteBanner();
        view.AppendLogLine(QStringLiteral("с отметкой"), LogColor::Red, true);
        view.AppendLogLine(QStringLiteral("без отметки"), LogColor::Black, false);
        view.AppendPlainLine(QString());
        view.SetMirror(nullptr);
        view.AppendPlainLine(QStringLiteral("not mirrored"));
        std::rewind(out);
        QByteArray bytes;
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, out))
            bytes.append(buf, static_cast<qsizetype>(n));
        const QStringList lines = QString::fromUtf8(bytes).split(u'\n');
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

} // namespace
