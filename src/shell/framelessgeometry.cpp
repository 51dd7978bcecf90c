#include "shell/framelessgeometry.h"

#include <QVariant>
#include <QWidget>

#include <cmath>

namespace orvel {

int resizeBorderWidth(double ratio)
{
    return int(std::lround(6.0 * ratio));
}

WindowHit framelessHitTest(QWidget *window, const QList<QPointer<QWidget>> &captions,
                           const QRect &windowRect, const QPoint &cursor, double ratio,
                           bool maximized)
{
    if (ratio <= 0.0)
        ratio = 1.0;
    const int x = cursor.x();
    const int y = cursor.y();

    if (!maximized) {
        const int b = resizeBorderWidth(ratio);
        const int left = windowRect.left() + b;
        const int top = windowRect.top() + b;
        const int right = windowRect.left() + windowRect.width() - b;
        const int bottom = windowRect.top() + windowRect.height() - b;
        // Corners first, so a corner wins over both of its edges.
        if (y < top && x < left)
            return WindowHit::TopLeft;
        if (y < top && x >= right)
            return WindowHit::TopRight;
        if (y < bottom && x < left)
            return WindowHit::Left;
        if (y < bottom && x >= right)
            return WindowHit::Right;
        if (y >= bottom && x < left)
            return WindowHit::BottomLeft;
        if (y >= bottom && x >= right)
            return WindowHit::BottomRight;
        if (y < top)
            return WindowHit::Top;
        if (y >= bottom)
            return WindowHit::Bottom;
    }

    if (!window)
        return WindowHit::Client;
    const QPoint local(int(std::lround((x - windowRect.left()) / ratio)),
                       int(std::lround((y - windowRect.top()) / ratio)));

    for (const QPointer<QWidget> &caption : captions) {
        QWidget *widget = caption.data();
        // mapFrom() needs an ancestor; a widget moved elsewhere is no caption.
        if (!widget || !widget->isVisible() || !window->isAncestorOf(widget))
            continue;
        const QPoint inCaption = widget->mapFrom(window, local);
        if (!widget->rect().contains(inCaption))
            continue;
        QWidget *child = widget->childAt(inCaption);
        if (!child || child->property("captionPassthrough").toBool())
            return WindowHit::Caption;
        return WindowHit::Client;
    }
    return WindowHit::Client;
}

MaximizedTrack maximizedTrack(const QRect &monitor, const QRect &workArea,
                              const QSize &minimumLogical, double ratio)
{
    MaximizedTrack track;
    track.position = QPoint(workArea.left() - monitor.left(), workArea.top() - monitor.top());
    track.size = workArea.size();
    track.minimumTrack = QSize(int(std::lround(minimumLogical.width() * ratio)),
                               int(std::lround(minimumLogical.height() * ratio)));
    return track;
}

QRect maximizedClientArea(const QRect &proposed, int paddedBorder, int frameX, int frameY,
                          bool autoHideTaskbar)
{
    const int dx = paddedBorder + frameX;
    const int dy = paddedBorder + frameY;
    QRect area(proposed.left() + dx, proposed.top() + dy, proposed.width() - 2 * dx,
               proposed.height() - 2 * dy);
    if (autoHideTaskbar)
        area.setHeight(area.height() - 1);
    return area;
}

Qt::Edges resizeEdges(WindowHit hit)
{
    switch (hit) {
    case WindowHit::Left:
        return Qt::LeftEdge;
    case WindowHit::Right:
        return Qt::RightEdge;
    case WindowHit::Top:
        return Qt::TopEdge;
    case WindowHit::Bottom:
        return Qt::BottomEdge;
    case WindowHit::TopLeft:
        return Qt::TopEdge | Qt::LeftEdge;
    case WindowHit::TopRight:
        return Qt::TopEdge | Qt::RightEdge;
    case WindowHit::BottomLeft:
        return Qt::BottomEdge | Qt::LeftEdge;
    case WindowHit::BottomRight:
        return Qt::BottomEdge | Qt::RightEdge;
    case WindowHit::Client:
    case WindowHit::Caption:
        break;
    }
    return {};
}

Qt::CursorShape resizeCursor(WindowHit hit)
{
    switch (hit) {
    case WindowHit::Left:
    case WindowHit::Right:
        return Qt::SizeHorCursor;
    case WindowHit::Top:
    case WindowHit::Bottom:
        return Qt::SizeVerCursor;
    case WindowHit::TopLeft:
    case WindowHit::BottomRight:
        return Qt::SizeFDiagCursor;
    case WindowHit::TopRight:
    case WindowHit::BottomLeft:
        return Qt::SizeBDiagCursor;
    case WindowHit::Client:
    case WindowHit::Caption:
        break;
    }
    return Qt::ArrowCursor;
}

} // namespace orvel
