#pragma once
// A coloured rounded rectangle used as a lamp (the panel's "sh" controls).

#include <QColor>
#include <QWidget>

class ShapeIndicator : public QWidget {
    Q_OBJECT
public:
    ShapeIndicator(const QColor& color, QWidget* parent = nullptr);

    void SetColor(const QColor& color);
    QColor Color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};
