#pragma once
// The main event log reLogView: one coloured line per event, never trimmed.
// The lines live in a compact store of our own and only the lines on screen
// are laid out, so a log of millions of lines costs little more than its
// text, and appending stays cheap however long it grows. The view scrolls by
// whole log lines; a line longer than the view's width wraps onto more rows.

#include "app/log_lines.h"
#include "platform/event_log.h"

#include <QAbstractScrollArea>
#include <QStringList>
#include <QTextLayout>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>

class QMenu;

class LogView : public QAbstractScrollArea, public EventLog {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // EventLog
    void AppendLogLine(const QString& text, const QColor& color, bool withTime) override;
    void AppendPlainLine(const QString& text) override;

    // Removes every line, then writes "АТ-ТРОМ, версия " with the program version and an empty line.
    void WriteBanner();
    void ClearLines();

    int LineCount() const { return lines_.Count(); }
    QString LineText(int index) const;
    QColor LineColor(int index) const;
    QStringList Lines() const;

    // Writes every line as UTF-8 text, one line per log line; false with the reason.
    bool SaveToFile(const QString& path, QString* error) const;
    // The same from a copy of the lines taken now, written on a worker thread so
    // that a long log does not hold up the window; `done` comes on the window's
    // thread with an empty text or the reason. A save still under way is
    // finished first; the view waits for it when it goes.
    void SaveToFileInBackground(const QString& path, std::function<void(const QString& error)> done);
    bool SaveUnderWay() const { return saver_.joinable() && !saveDone_; }

    // Every line is also written to this stream exactly as the view shows it
    // (unattended runs use standard output); null turns it off.
    void SetMirror(std::FILE* stream) { mirror_ = stream; }
    // The mirror of views made from now on, so that the banner goes out too.
    static void SetDefaultMirror(std::FILE* stream) { defaultMirror_ = stream; }

    // Where a line is drawn in the viewport (empty when it is scrolled out of
    // sight), and on how many rows it wraps at the view's width.
    QRect LineRect(int index) const;
    int LineRows(int index) const;

    // Selecting with the mouse or the keyboard, and copying to the clipboard.
    QString SelectedText() const;
    void SelectAll();
    void Copy() const;
    // Copy and Select All, in the program's language.
    QMenu* createStandardContextMenu();

    static constexpr int kVersion = TRIMBENCH_VERSION;

signals:
    // Every line as the view shows it (time stamp and leading space included).
    void LineAdded(const QString& line, const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A place in the log: a line and a character of it.
    struct Spot {
        int line = 0;
        int offset = 0;
        bool operator<(const Spot& o) const { return line < o.line || (line == o.line && offset < o.offset); }
        bool operator==(const Spot& o) const { return line == o.line && offset == o.offset; }
    };

    void AddLine(const QString& line, const QColor& color);
    void ScrollToEnd();
    void UpdateScrollRange();
    void ForgetLayouts();
    void KeepLayoutsNear(int first, int last);
    const QTextLayout& LayoutOf(int index) const;
    int TextWidth() const;
    int RowHeight() const;
    // Whole rows that fit in the viewport, at least one.
    int VisibleRows() const;
    int FirstLineShowingEnd() const;
    Spot SpotAt(QPoint pos) const;
    // Moves the caret for a movement key (Ctrl: Home and End of the whole log); false for other keys.
    bool MoveCaret(int key, bool wholeLog);
    // Scrolls as little as needed to show the line in whole.
    void ShowLine(int line);

    LogLines lines_;
    QColor lastColor_{0, 0, 0};
    bool scrollPending_ = false;
    std::FILE* mirror_ = nullptr;
    static inline std::FILE* defaultMirror_ = nullptr;

    // Layouts of the lines on screen and about them, made as they are needed.
    mutable std::unordered_map<int, std::unique_ptr<QTextLayout>> layouts_;
    mutable int layoutWidth_ = 0;
    Spot anchor_;
    Spot caret_;
    bool selecting_ = false;
    bool holdPlace_ = false; // the keyboard's caret is off the last line: new lines do not scroll

    std::thread saver_;
    std::atomic<bool> saveDone_ = true;
};
