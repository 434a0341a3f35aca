#pragma once
// A painted indicator: a circle or a rounded rectangle filled with one colour.

#include <QColor>
#include <QWidget>

class ShapeIndicator : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Circle, RoundRect };
    ShapeIndicator(Kind kind, const QColor& brush, QWidget* parent = nullptr);

    void SetBrushColor(const QColor& color);
    QColor BrushColor() const { return brush_; }

signals:
    // A right click (or the context-menu key) at this global position.
    void ContextPopup(const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Kind kind_;
    QColor brush_;
};
