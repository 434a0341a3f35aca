/*
 * Paints one shape in the current brush colour and turns context-menu events into a signal; a
 * colour change schedules the repaint.
 */
#include "widgets/shape_indicator.h"

#include <QContextMenuEvent>
#include <QPainter>

ShapeIndicator::ShapeIndicator(Kind kind, const QColor& brush, QWidget* parent)
    : QWidget(parent), kind_(kind), brush_(brush)
{
}

void ShapeIndicator::SetBrushColor(const QColor& color)
{
    if (color == brush_)
        return;
    brush_ = color;
    update();
}

void ShapeIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(brush_);
    // The half-pixel inset keeps the 1-wide outline inside the widget: 40 by 20 becomes 39 by 19,
    // giving a centred circle of diameter 19.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (kind_ == Kind::Circle) {
        const qreal d = qMin(r.width(), r.height());
        p.drawEllipse(QRectF(r.center().x() - d / 2, r.center().y() - d / 2, d, d));
    } else {
        p.drawRoundedRect(r, 8, 8);
    }
}

void ShapeIndicator::contextMenuEvent(QContextMenuEvent* event)
{
    emit ContextPopup(event->globalPos());
    event->accept();
}
