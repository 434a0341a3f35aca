/*
 * Shows the log as a scrolling, selectable list of coloured entries that wrap at the view's width,
 * and copies them to a mirror stream or a file. AddLine stores an entry and queues one
 * ScrollToEnd, which updates the scroll range and repaints. The scroll bar counts entries, not
 * pixels, so painting, hit testing and scrolling add up row heights from the first visible entry.
 * Those heights come from layouts made on demand and cached by entry index. Selection is the span
 * between anchor_ and caret_, shared by mouse and keyboard.
 */
#include "app/log_view.h"

#include "platform/formats.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QSaveFile>
#include <QScrollBar>
#include <QTime>

#include <algorithm>

namespace {

// Blank space round the text, as a text document keeps it.
constexpr int kMargin = 4;
// Width of the frame drawn while the log has the focus, inside the margin.
constexpr int kFocusFrame = 2;
// Layouts kept about the lines on screen before the far ones are dropped.
constexpr size_t kLayoutsKept = 512;
// Entries kept on either side of the visible range when the cache is thinned out, so short scrolls
// need no new layouts.
constexpr int kLayoutReach = 128;

} // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent), mirror_(defaultMirror_)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Long lines wrap at the view's width; each entry stays one line of a saved log.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // One step is one entry, however many rows it wraps to.
    verticalScrollBar()->setSingleStep(1);
    viewport()->setCursor(Qt::IBeamCursor);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(9);
    setFont(font);
    UpdateScrollRange();
}

LogView::~LogView()
{
    // The worker uses this view, and destroying a std::thread that is still joinable ends the
    // program. Closing the view therefore waits for a running save.
    if (saver_.joinable())
        saver_.join();
}

void LogView::AddLine(const QString& line, const QColor& color)
{
    // Stored before LineAdded is emitted, so a slot that reads the log finds the new line in it.
    const QByteArray bytes = lines_.Append(line, color.rgba());
    lastColor_ = color;
    emit LineAdded(line, color);
    // Once per pass of the event loop however many lines came: a burst of
    // lines only needs its last one shown.
    if (!scrollPending_) {
        scrollPending_ = true;
        QMetaObject::invokeMethod(this, &LogView::ScrollToEnd, Qt::QueuedConnection);
    }
    if (mirror_) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), mirror_);
        std::fputc('\n', mirror_);
        // Flushed after each line, so a reader of the mirror does not wait for the stream's buffer
        // to fill.
        std::fflush(mirror_);
    }
}

void LogView::AppendLogLine(const QString& text, const QColor& color, bool withTime)
{
    const QString stamp = withTime ? platform::TimeText(QTime::currentTime()) : QString();
    // The space stays when there is no time, so such a line starts with a blank.
    AddLine(stamp + u' ' + text, color);
}

void LogView::AppendPlainLine(const QString& text)
{
    // The plain append does not set a colour; the line goes on in the one before.
    AddLine(text, lastColor_);
}

void LogView::ClearLines()
{
    lines_.Clear();
    // Layouts are found by entry index, and the indexes start again from 0. An old layout would
    // otherwise show its former text for a new line.
    ForgetLayouts();
    anchor_ = caret_ = Spot{};
    selecting_ = false;
    lastColor_ = QColor(0, 0, 0);
    UpdateScrollRange();
    viewport()->update();
}

void LogView::WriteBanner()
{
    ClearLines();
    AddLine(QStringLiteral("АТ-ТРОМ, версия %1").arg(kVersion), lastColor_);
    AddLine(QString(), lastColor_);
}

QString LogView::LineText(int index) const
{
    // The store does not check its index, so the check is made here.
    if (index < 0 || index >= LineCount())
        return {};
    return lines_.Text(index);
}

QColor LogView::LineColor(int index) const
{
    if (index < 0 || index >= LineCount())
        return {};
    return QColor::fromRgba(lines_.Colour(index));
}

QStringList LogView::Lines() const
{
    QStringList out;
    out.reserve(LineCount());
    for (int i = 0; i < LineCount(); ++i)
        out << lines_.Text(i);
    return out;
}

namespace {

bool WriteLogFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile f(path);
    // QSaveFile writes to a temporary file and puts it in place on commit. A failed or short write
    // leaves an existing file at this path as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = QStringLiteral("Не удалось записать файл \"%1\": %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

} // namespace

bool LogView::SaveToFile(const QString& path, QString* error) const
{
    return WriteLogFile(path, lines_.AllUtf8(), error);
}

void LogView::SaveToFileInBackground(const QString& path, std::function<void(const QString& error)> done)
{
    // One save runs at a time: a second call blocks here until the first worker has finished.
    // Assigning to a thread that is still joinable would end the program.
    if (saver_.joinable())
        saver_.join();
    // Only the lines' small records are copied here; the text is put together
    // and written on the worker.
    saveDone_ = false;
    saver_ = std::thread([this, path, snapshot = lines_.TakeSnapshot(), done = std::move(done)]() mutable {
        QString error;
        WriteLogFile(path, snapshot.Utf8(), &error);
        // Gives up the shared text on the worker, before the result is reported. If the log was
        // cleared meanwhile, this can be what frees its memory.
        snapshot = {};
        // Queued to this view: dropped if it is gone by then (it waits for this thread first).
        QMetaObject::invokeMethod(
            this,
            [this, error, done = std::move(done)] {
                saveDone_ = true;
                if (done)
                    done(error);
            },
            Qt::QueuedConnection);
    });
}

// Layout

int LogView::TextWidth() const
{
    // At least 1, so a view narrower than its margins still gives the layout a usable width.
    return std::max(1, viewport()->width() - 2 * kMargin);
}

int LogView::RowHeight() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

int LogView::VisibleRows() const
{
    // A view 200 pixels high with rows of 15 holds (200 - 8) / 15 = 12 whole rows. The minimum of
    // 1 keeps the page step and the scrolling loops working in a very low view.
    return std::max(1, (viewport()->height() - 2 * kMargin) / RowHeight());
}

const QTextLayout& LogView::LayoutOf(int index) const
{
    // Layouts made for another width are of no use.
    if (layoutWidth_ != TextWidth()) {
        // Clears the cache, so a reference returned earlier is dead after a width change.
        // KeepLayoutsNear and ForgetLayouts end such references too; use one before calling them.
        layouts_.clear();
        layoutWidth_ = TextWidth();
    }
    auto it = layouts_.find(index);
    if (it != layouts_.end())
        return *it->second;
    auto layout = std::make_unique<QTextLayout>(lines_.Text(index), font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    const int width = TextWidth();
    int y = 0;
    for (;;) {
        // Each pass takes as much text as fits the width, until none is left. Rows are placed
        // RowHeight apart, the same step that painting and SpotAt count with.
        QTextLine row = layout->createLine();
        if (!row.isValid())
            break;
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += RowHeight();
    }
    layout->endLayout();
    return *layouts_.emplace(index, std::move(layout)).first->second;
}

int LogView::LineRows(int index) const
{
    if (index < 0 || index >= LineCount())
        return 0;
    // An entry takes up at least one row, so an empty line keeps its place on the screen.
    return std::max(1, LayoutOf(index).lineCount());
}

void LogView::ForgetLayouts()
{
    layouts_.clear();
}

void LogView::KeepLayoutsNear(int first, int last)
{
    if (layouts_.size() <= kLayoutsKept)
        return;
    for (auto it = layouts_.begin(); it != layouts_.end();) {
        // With entries 1000 to 1040 in view, the layouts of 872 to 1168 stay.
        if (it->first < first - kLayoutReach || it->first > last + kLayoutReach)
            it = layouts_.erase(it);
        else
            ++it;
    }
}

// The first line of the view when it shows the end of the log: as many whole
// lines as fit, the last one always.
int LogView::FirstLineShowingEnd() const
{
    const int rows = VisibleRows();
    int used = 0;
    int first = LineCount();
    while (first > 0) {
        const int r = LineRows(first - 1);
        // Walks up from the end, so just the last entries need a layout. With 10 rows and entries
        // of 3, 4 and 5 rows counted from the end, 3 + 4 fits and 5 more does not, so the view
        // starts at the entry of 4 rows. The second condition lets in a last entry taller than the
        // view.
        if (used + r > rows && first != LineCount())
            break;
        used += r;
        --first;
    }
    return std::min(first, std::max(0, LineCount() - 1));
}

void LogView::UpdateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    const int rows = VisibleRows();
    bar->setPageStep(rows);
    // The maximum is the entry at the top when the end is shown. Qt pulls the current value back
    // if it lies beyond the new range.
    bar->setRange(0, FirstLineShowingEnd());
}

void LogView::ScrollToEnd()
{
    // Cleared first, so the next AddLine queues another pass.
    scrollPending_ = false;
    UpdateScrollRange();
    QScrollBar* bar = verticalScrollBar();
    // An operator reading or selecting with the keyboard keeps the place; the
    // log follows its end again once the caret is back on the last line or
    // the log loses the focus.
    if (!(holdPlace_ && hasFocus()))
        bar->setValue(bar->maximum());
    KeepLayoutsNear(bar->value(), LineCount() - 1);
    viewport()->update();
}

QRect LogView::LineRect(int index) const
{
    const int first = verticalScrollBar()->value();
    // Entries above the view, below it or outside the log give an empty rectangle. The last
    // visible one may reach past the lower edge.
    if (index < first || index >= LineCount())
        return {};
    int y = kMargin;
    for (int i = first; i < index; ++i) {
        y += LineRows(i) * RowHeight();
        if (y >= viewport()->height())
            return {};
    }
    return QRect(kMargin, y, TextWidth(), LineRows(index) * RowHeight());
}

void LogView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const int first = verticalScrollBar()->value();
    const int height = viewport()->height();
    const bool selected = !(anchor_ == caret_);
    // The caret may lie before the anchor when the selection was made upwards, so the two are put
    // in order here.
    const Spot from = std::min(anchor_, caret_);
    const Spot to = std::max(anchor_, caret_);
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    int y = kMargin;
    int i = first;
    for (; i < LineCount() && y < height; ++i) {
        const QTextLayout& layout = LayoutOf(i);
        QList<QTextLayout::FormatRange> marks;
        if (selected && i >= from.line && i <= to.line) {
            const int start = i == from.line ? from.offset : 0;
            const int end = i == to.line ? to.offset : lines_.Length(i);
            if (end > start) {
                QTextLayout::FormatRange r;
                r.start = start;
                r.length = end - start;
                r.format.setBackground(palette().brush(group, QPalette::Highlight));
                r.format.setForeground(palette().brush(group, QPalette::HighlightedText));
                marks << r;
            }
        }
        p.setPen(QColor::fromRgba(lines_.Colour(i)));
        layout.draw(&p, QPointF(kMargin, y), marks);
        // Where keyboard selection goes on from.
        if (hasFocus() && i == caret_.line)
            layout.drawCursor(&p, QPointF(kMargin, y), caret_.offset);
        y += std::max(1, layout.lineCount()) * RowHeight();
    }
    // Thinned out after the loop, because the loop still uses references to cached layouts. Here i
    // is one past the last painted entry.
    KeepLayoutsNear(first, i);
    // The log's own frame shows the focus, which the view has no other way to show.
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), kFocusFrame));
        p.setBrush(Qt::NoBrush);
        // A pen draws centred on its path. Moving the path in by half the width, 1 pixel, keeps
        // the whole frame inside the viewport.
        p.drawRect(QRectF(viewport()->rect())
                       .adjusted(kFocusFrame / 2.0, kFocusFrame / 2.0, -kFocusFrame / 2.0, -kFocusFrame / 2.0));
    }
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    // Read before the range is updated, since a new height or width changes the maximum. A view
    // that showed the end goes on showing it.
    const bool atEnd = bar->value() == bar->maximum();
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRange();
    if (atEnd)
        bar->setValue(bar->maximum());
    viewport()->update();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The cache notices a new width but not a new font, so the layouts are dropped by hand.
        ForgetLayouts();
        UpdateScrollRange();
        viewport()->update();
    }
}

void LogView::scrollContentsBy(int, int)
{
    // The view scrolls by whole lines, which need not be rows of equal height.
    viewport()->update();
}

// Selecting and copying

LogView::Spot LogView::SpotAt(QPoint pos) const
{
    if (LineCount() == 0)
        return {};
    const int first = verticalScrollBar()->value();
    // A pointer above or below the view counts as being at its edge, so a drag beyond the edge
    // still gives a spot.
    const int yPos = std::clamp(pos.y(), 0, viewport()->height());
    int y = kMargin;
    for (int i = first; i < LineCount(); ++i) {
        const QTextLayout& layout = LayoutOf(i);
        const int rows = std::max(1, layout.lineCount());
        const int bottom = y + rows * RowHeight();
        if (yPos < bottom || i == LineCount() - 1) {
            // Below the text of the last entry, the spot is that entry's end.
            if (yPos >= bottom)
                return {i, lines_.Length(i)};
            // For an entry starting at y = 4 with rows of 15, a pointer at 40 is in row (40 - 4) /
            // 15 = 2, the third. xToCursor then gives an offset in the whole entry, not in the
            // row.
            const int row = std::clamp((yPos - y) / RowHeight(), 0, rows - 1);
            const QTextLine line = layout.lineAt(row);
            return {i, line.isValid() ? line.xToCursor(pos.x() - kMargin) : 0};
        }
        y = bottom;
    }
    return {LineCount() - 1, lines_.Length(LineCount() - 1)};
}

QString LogView::SelectedText() const
{
    if (anchor_ == caret_ || LineCount() == 0)
        return {};
    const Spot from = std::min(anchor_, caret_);
    const Spot to = std::max(anchor_, caret_);
    QString out;
    for (int i = from.line; i <= to.line && i < LineCount(); ++i) {
        const QString text = lines_.Text(i);
        const int start = i == from.line ? from.offset : 0;
        const int end = i == to.line ? to.offset : text.size();
        out += text.mid(start, end - start);
        // Breaks go between entries only; the rows of a wrapped entry are copied as one line.
        if (i != to.line)
            out += u'\n';
    }
    return out;
}

void LogView::SelectAll()
{
    if (LineCount() == 0)
        return;
    anchor_ = Spot{0, 0};
    caret_ = Spot{LineCount() - 1, lines_.Length(LineCount() - 1)};
    viewport()->update();
}

void LogView::Copy() const
{
    const QString text = SelectedText();
    // With nothing selected the clipboard keeps what it had.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

QMenu* LogView::createStandardContextMenu()
{
    auto* menu = new QMenu(this);
    // The text view's own words, so that Qt's translation names them.
    QAction* copy =
        menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this, [this] { Copy(); });
    copy->setShortcut(QKeySequence::Copy);
    // The state is fixed when the menu is made, so make a new menu for each use. The caller
    // deletes it.
    copy->setEnabled(!(anchor_ == caret_));
    menu->addSeparator();
    QAction* all =
        menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this, [this] { SelectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(LineCount() > 0);
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    menu->exec(event->globalPos());
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        Copy();
        event->accept();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        SelectAll();
        event->accept();
        return;
    }
    // The count is tested first because MoveCaret needs at least one line: its clamps have no
    // valid range in an empty log. Keys it does not handle go to the base class.
    if (LineCount() == 0 || !MoveCaret(event->key(), event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // As in any text view: Shift extends the selection, a plain move drops it.
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor_ = caret_;
    // Above the last line, the view stops following new lines in ScrollToEnd while it has the
    // focus.
    holdPlace_ = caret_.line < LineCount() - 1;
    ShowLine(caret_.line);
    viewport()->update();
    event->accept();
}

bool LogView::MoveCaret(int key, bool wholeLog)
{
    const int last = LineCount() - 1;
    // Brings the caret into the log's range before any key is applied, so the index arithmetic
    // below starts from a valid spot.
    caret_.line = std::clamp(caret_.line, 0, last);
    caret_.offset = std::clamp(caret_.offset, 0, lines_.Length(caret_.line));
    const auto toLine = [this](int line) {
        caret_.line = std::clamp(line, 0, LineCount() - 1);
        // The column is cut to the new line's length and not remembered. From offset 40 over a
        // line of 10 characters, the caret goes on at 10.
        caret_.offset = std::min(caret_.offset, lines_.Length(caret_.line));
    };
    switch (key) {
    case Qt::Key_Left:
        // At the start of a line, Left goes to the end of the line before; Right does the reverse
        // at a line's end. At either end of the log the key is still taken but moves nothing.
        if (caret_.offset > 0)
            --caret_.offset;
        else if (caret_.line > 0)
            caret_ = {caret_.line - 1, lines_.Length(caret_.line - 1)};
        return true;
    case Qt::Key_Right:
        if (caret_.offset < lines_.Length(caret_.line))
            ++caret_.offset;
        else if (caret_.line < last)
            caret_ = {caret_.line + 1, 0};
        return true;
    case Qt::Key_Up: toLine(caret_.line - 1); return true;
    case Qt::Key_Down: toLine(caret_.line + 1); return true;
    // Paging moves by as many entries as the view has rows, so with wrapped entries it goes
    // further than one screen.
    case Qt::Key_PageUp: toLine(caret_.line - VisibleRows()); return true;
    case Qt::Key_PageDown: toLine(caret_.line + VisibleRows()); return true;
    case Qt::Key_Home: caret_ = wholeLog ? Spot{0, 0} : Spot{caret_.line, 0}; return true;
    case Qt::Key_End:
        caret_ = wholeLog ? Spot{last, lines_.Length(last)} : Spot{caret_.line, lines_.Length(caret_.line)};
        return true;
    default: return false;
    }
}

void LogView::ShowLine(int line)
{
    // Lines may have come since the last pass of the event loop.
    UpdateScrollRange();
    QScrollBar* bar = verticalScrollBar();
    // A line above the view becomes its top line.
    if (line < bar->value()) {
        bar->setValue(line);
        return;
    }
    // The first line from which `line` still fits in whole.
    int used = 0;
    int first = line;
    while (first >= 0) {
        used += LineRows(first);
        if (used > VisibleRows())
            break;
        --first;
    }
    first = std::min(first + 1, line);
    if (bar->value() < first)
        bar->setValue(first);
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The caret, the frame and the selection colours all depend on the focus.
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // A menu or a message box over the window is not leaving the log.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        holdPlace_ = false;
    viewport()->update();
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    caret_ = SpotAt(event->position().toPoint());
    // With Shift the anchor stays, so the click extends the selection; without it, both ends meet
    // at the click and nothing is selected.
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor_ = caret_;
    selecting_ = true;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    // Dragging past the edge scrolls on, a line per move.
    const QPoint pos = event->position().toPoint();
    QScrollBar* bar = verticalScrollBar();
    if (pos.y() < 0)
        bar->setValue(bar->value() - 1);
    else if (pos.y() > viewport()->height())
        bar->setValue(bar->value() + 1);
    // Taken after scrolling, because SpotAt counts from the entry now at the top.
    caret_ = SpotAt(pos);
    viewport()->update();
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !selecting_)
        return;
    selecting_ = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Fills the separate mouse selection where the platform has one, for pasting with the middle
    // button. The ordinary clipboard is left to Copy.
    if (clipboard->supportsSelection() && !(anchor_ == caret_))
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || LineCount() == 0)
        return;
    // The word under the pointer.
    const Spot at = SpotAt(event->position().toPoint());
    const QString text = lines_.Text(at.line);
    int start = std::clamp(at.offset, 0, static_cast<int>(text.size()));
    int end = start;
    // Grows both ways over letters and digits: in "COM33: ok" offset 2 selects "COM33". Directly
    // after a word, the walk back still selects that word; between two other characters the
    // selection is empty.
    while (start > 0 && text[start - 1].isLetterOrNumber())
        --start;
    while (end < text.size() && text[end].isLetterOrNumber())
        ++end;
    anchor_ = Spot{at.line, start};
    caret_ = Spot{at.line, end};
    // Ends the drag state, so moving the mouse before the button is released does not change the
    // chosen word.
    selecting_ = false;
    viewport()->update();
}
