#pragma once
// The main event log reLogView: one coloured line per event, never trimmed.
// Built on the plain-text view, whose line-by-line layout keeps appending
// cheap however long the log grows.

#include "platform/event_log.h"

#include <QPlainTextEdit>
#include <QStringList>
#include <cstdio>

class LogView : public QPlainTextEdit, public EventLog {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    // EventLog
    void AppendLogLine(const QString& text, const QColor& color, bool withTime) override;
    void AppendPlainLine(const QString& text) override;

    // Removes every line, then writes "АТ-ТРОМ, версия " with the program version and an empty line.
    void WriteBanner();
    void ClearLines();

    int LineCount() const { return lines_; }
    QString LineText(int index) const;
    QColor LineColor(int index) const;
    QStringList Lines() const;

    // Writes every line as UTF-8 text, one line per log line; false with the reason.
    bool SaveToFile(const QString& path, QString* error) const;

    // Every line is also written to this stream exactly as the view shows it
    // (unattended runs use standard output); null turns it off.
    void SetMirror(std::FILE* stream) { mirror_ = stream; }
    // The mirror of views made from now on, so that the banner goes out too.
    static void SetDefaultMirror(std::FILE* stream) { defaultMirror_ = stream; }

    static constexpr int kVersion = TRIMBENCH_VERSION;

private:
    void AddLine(const QString& line, const QColor& color);
    void ScrollToEnd();

    int lines_ = 0;
    QColor lastColor_{0, 0, 0};
    bool scrollPending_ = false;
    std::FILE* mirror_ = nullptr;
    static inline std::FILE* defaultMirror_ = nullptr;
};
