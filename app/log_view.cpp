#include "app/log_view.h"

#include "platform/formats.h"

#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTime>

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent), mirror_(defaultMirror_)
{
    setReadOnly(true);
    // An undo record per line would grow with the log for nothing.
    setUndoRedoEnabled(false);
    // Long lines wrap at the view's width; each entry stays one block, one line of a saved log.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(9);
    setFont(font);
}

void LogView::AddLine(const QString& line, const QColor& color)
{
    QTextCharFormat format;
    format.setForeground(color);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (lines_ > 0)
        cursor.insertBlock(QTextBlockFormat(), format);
    else
        cursor.setBlockCharFormat(format);
    cursor.insertText(line, format);
    ++lines_;
    lastColor_ = color;
    // Once per pass of the event loop however many lines came: moving the view
    // lays it out, and a burst of lines only needs its last one shown.
    if (!scrollPending_) {
        scrollPending_ = true;
        QMetaObject::invokeMethod(this, &LogView::ScrollToEnd, Qt::QueuedConnection);
    }
    if (mirror_) {
        const QByteArray bytes = line.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), mirror_);
        std::fputc('\n', mirror_);
        std::fflush(mirror_);
    }
}

void LogView::ScrollToEnd()
{
    scrollPending_ = false;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogView::AppendLogLine(const QString& text, const QColor& color, bool withTime)
{
    const QString stamp = withTime ? platform::TimeText(QTime::currentTime()) : QString();
    AddLine(stamp + u' ' + text, color);
}

void LogView::AppendPlainLine(const QString& text)
{
    // The plain append does not set a colour; the line goes on in the one before.
    AddLine(text, lastColor_);
}

void LogView::ClearLines()
{
    clear();
    lines_ = 0;
    lastColor_ = QColor(0, 0, 0);
}

void LogView::WriteBanner()
{
    ClearLines();
    AddLine(QStringLiteral("АТ-ТРОМ, версия %1").arg(kVersion), lastColor_);
    AddLine(QString(), lastColor_);
}

QString LogView::LineText(int index) const
{
    if (index < 0 || index >= lines_)
        return {};
    return document()->findBlockByNumber(index).text();
}

QColor LogView::LineColor(int index) const
{
    if (index < 0 || index >= lines_)
        return {};
    const QTextBlock block = document()->findBlockByNumber(index);
    const QTextBlock::iterator it = block.begin();
    if (!it.atEnd())
        return it.fragment().charFormat().foreground().color();
    return block.charFormat().foreground().color();
}

QStringList LogView::Lines() const
{
    QStringList out;
    out.reserve(lines_);
    for (QTextBlock b = document()->begin(); b.isValid() && out.size() < lines_; b = b.next())
        out << b.text();
    return out;
}

bool LogView::SaveToFile(const QString& path, QString* error) const
{
    QByteArray bytes;
    for (const QString& line : Lines()) {
        bytes += line.toUtf8();
        bytes += '\n';
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = QStringLiteral("Cannot create file \"%1\". %2").arg(path, f.errorString());
        return false;
    }
    return true;
}
