#include "widgets/screen_fit.h"

#include <QGuiApplication>
#include <QList>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace screen_fit {

namespace {

QScreen* ScreenOf(const QWidget* window)
{
    QScreen* s = window->screen();
    return s ? s : QGuiApplication::primaryScreen();
}

// The frame's extra size, once a window manager has framed the window.
QSize FrameExtra(const QWidget* window)
{
    if (!window->isVisible())
        return {0, 0};
    return window->frameGeometry().size() - window->geometry().size();
}

int Place(int at, int size, int areaStart, int areaSize)
{
    if (size >= areaSize)
        return areaStart;
    return std::clamp(at, areaStart, areaStart + areaSize - size);
}

} // namespace

void KeepOnScreen(QWidget* window, bool centre)
{
    const QScreen* screen = ScreenOf(window);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize outer = window->size() + FrameExtra(window);
    QPoint at = window->pos();
    if (centre)
        at = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
    window->move(Place(at.x(), outer.width(), area.left(), area.width()),
                 Place(at.y(), outer.height(), area.top(), area.height()));
}

bool ScrollWhenTooLarge(QWidget* window)
{
    const QScreen* screen = ScreenOf(window);
    if (!screen)
        return false;
    const QSize area = screen->availableGeometry().size();
    // Room for a title bar that the window manager adds.
    constexpr int kTitleBar = 32;
    const QSize room(area.width(), area.height() - kTitleBar);
    const QSize size = window->size();
    if (size.width() <= room.width() && size.height() <= room.height())
        return false;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("screenFitContent"));
    const QList<QWidget*> children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (child->isWindow())
            continue; // menus and other windows keep their owner
        const bool hidden = child->isHidden();
        const QRect place = child->geometry();
        child->setParent(content);
        child->setGeometry(place);
        child->setVisible(!hidden);
    }
    content->setFixedSize(size);
    auto* scroll = new QScrollArea(window);
    scroll->setObjectName(QStringLiteral("screenFitScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    // As large as the area allows, with the scroll bars inside it.
    const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize fitted(std::min(size.width() + (size.height() > room.height() ? bar : 0), room.width()),
                       std::min(size.height() + (size.width() > room.width() ? bar : 0), room.height()));
    window->setFixedSize(fitted);
    scroll->setGeometry(0, 0, fitted.width(), fitted.height());
    return true;
}

} // namespace screen_fit
