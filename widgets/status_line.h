#pragma once
// A dialog's one-line status: what the event log is told while the dialog
// covers it, elided to the label's width, whole in its tooltip.

class QColor;
class QLabel;
class QString;

namespace status_line {

// colour: the log line's; an invalid one shows in the window's own text colour.
void Show(QLabel* label, const QString& line, const QColor& colour);

} // namespace status_line
