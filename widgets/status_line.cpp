#include "widgets/status_line.h"

#include <QColor>
#include <QLabel>
#include <QPalette>

namespace status_line {

void Show(QLabel* label, const QString& line, const QColor& colour)
{
    const QString text = line.trimmed();
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText,
               colour.isValid() ? colour : label->window()->palette().color(QPalette::WindowText));
    label->setPalette(p);
    // One line: the whole text is in the tooltip.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
    label->setToolTip(text);
}

} // namespace status_line
