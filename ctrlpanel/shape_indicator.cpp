/*
 * A lamp widget whose colour is its only state; a changed colour schedules a repaint.
 */
#include "ctrlpanel/shape_indicator.h"

#include <QPainter>

ShapeIndicator::ShapeIndicator(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {}

void ShapeIndicator::SetColor(const QColor& color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

void ShapeIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    p.setBrush(color_);
    // The half-pixel inset keeps the one-pixel outline inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}
