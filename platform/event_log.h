#pragma once
// The one way to write to the main event log.

#include <QColor>
#include <QString>

namespace LogColor {
inline const QColor Black{0, 0, 0};
inline const QColor Green{0, 128, 0};
inline const QColor Red{255, 0, 0};
inline const QColor Olive{128, 128, 0};
inline const QColor Purple{128, 0, 128};
} // namespace LogColor

class EventLog {
public:
    virtual ~EventLog() = default;
    // Optional time stamp, one space, the text; scrolls to the new line.
    virtual void AppendLogLine(const QString& text, const QColor& color, bool withTime) = 0;
    // The view's plain line-append: no time stamp, no leading space, colour unchanged.
    virtual void AppendPlainLine(const QString& text) = 0;
};
