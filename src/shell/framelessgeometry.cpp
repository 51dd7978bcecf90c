/*
 * Works out where a frameless window can be grabbed and where it is placed, as functions that keep
 * no state between calls. The hit test turns a device-pixel point into a WindowHit, trying the
 * resize border first and the caption widgets second; resizeEdges() and resizeCursor() translate
 * that result for Qt. Two helpers compute the track and client rectangles of a maximised window.
 * placeWindow() fits a stored geometry to the present screens and relies on titleBarReachable() to
 * decide whether the old position may be kept.
 */
#include "shell/framelessgeometry.h"

#include <QRegion>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace orvel {

// Six logical pixels, rounded to whole device pixels: a ratio of 1.5 gives 9, and 1.25 gives 7.5,
// which rounds to 8.
int resizeBorderWidth(double ratio)
{
    return int(std::lround(6.0 * ratio));
}

WindowHit framelessHitTest(QWidget *window, const QList<QPointer<QWidget>> &captions,
                           const QRect &windowRect, const QPoint &cursor, double ratio,
                           bool maximized)
{
    // The ratio is a divisor further down, so zero or a negative value is treated as unscaled.
    if (ratio <= 0.0)
        ratio = 1.0;
    const int x = cursor.x();
    const int y = cursor.y();

    // A maximised window has no resize border, so its outermost pixels go straight to the caption
    // test.
    if (!maximized) {
        const int b = resizeBorderWidth(ratio);
        const int left = windowRect.left() + b;
        const int top = windowRect.top() + b;
        // Computed from left plus width because QRect::right() is one less than the exclusive
        // edge. With left 100, width 800 and a ratio of 1, right is 894, so x from 894 to 899 lies
        // on the border.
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
    // Widgets are laid out in logical pixels relative to the window. With the window at 100 and a
    // ratio of 1.5, a cursor at x 400 becomes (400 - 100) / 1.5 = 200.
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
        // childAt() returns null over an empty part of the caption, which drags the window. It
        // reports the innermost child, so the captionPassthrough property has to be set on that
        // very widget; setting it on a parent has no effect here.
        QWidget *child = widget->childAt(inCaption);
        if (!child || child->property("captionPassthrough").toBool())
            return WindowHit::Caption;
        // The first caption containing the point settles the answer, so a control on it stays
        // clickable and later captions are not asked.
        return WindowHit::Client;
    }
    return WindowHit::Client;
}

MaximizedTrack maximizedTrack(const QRect &monitor, const QRect &workArea,
                              const QSize &minimumLogical, double ratio)
{
    MaximizedTrack track;
    // The position is an offset within the monitor: a work area starting at (1920, 40) on a
    // monitor at (1920, 0) gives (0, 40).
    track.position = QPoint(workArea.left() - monitor.left(), workArea.top() - monitor.top());
    track.size = workArea.size();
    track.minimumTrack = QSize(int(std::lround(minimumLogical.width() * ratio)),
                               int(std::lround(minimumLogical.height() * ratio)));
    return track;
}

QRect maximizedClientArea(const QRect &proposed, int paddedBorder, int frameX, int frameY,
                          bool autoHideTaskbar)
{
    // Padding and frame are both taken off each side. A padding of 4 and a frame of 4 turn a
    // proposed 1936 x 1096 at (-8, -8) into 1920 x 1080 at (0, 0), or 1920 x 1079 with an
    // auto-hiding taskbar.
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

namespace {

// How much of the title bar must lie on one screen to be grabbed: a stretch
// wider than a tab, and at least half its height.
constexpr int kGripWidth = 120;
constexpr int kGripHeight = kTitleBarHeight / 2;

QRect titleStrip(const QRect &window)
{
    return QRect(window.left(), window.top(), window.width(), kTitleBarHeight);
}

// Works on one axis at a time. In an area from 0 to 1920, a length of 400 starting at 1800 moves
// to 1520; a length of 2500 first gives -580 and then ends at 0.
int clampInto(int start, int length, int areaStart, int areaLength)
{
    // Right or bottom first, so that a window larger than the area keeps its
    // top-left corner (and its title bar) on it.
    start = std::min(start, areaStart + areaLength - length);
    return std::max(start, areaStart);
}

} // namespace

bool titleBarReachable(const QRect &window, const QList<QRect> &availableScreens)
{
    const QRect strip = titleStrip(window);
    // A window narrower than the grip width only has to show its whole width.
    const int gripWidth = std::min(kGripWidth, window.width());
    for (const QRect &screen : availableScreens) {
        const QRect onScreen = strip.intersected(screen);
        // One screen has to hold the full grip by itself; pieces on two screens are not added up.
        if (onScreen.width() >= gripWidth && onScreen.height() >= kGripHeight)
            return true;
    }
    return false;
}

WindowPlacement placeWindow(const QList<QRect> &availableScreens,
                            const StoredWindowGeometry &stored, const QSize &minimum)
{
    // With no screen at all, a rectangle of the minimum size at the origin stands in, so the steps
    // below still yield a usable size.
    const QRect primary = availableScreens.isEmpty() ? QRect(QPoint(0, 0), minimum)
                                                     : availableScreens.first();
    const QSize wanted = stored.size.expandedTo(minimum);

    QRect screen = primary;
    bool keepPosition = false;
    if (stored.hasPosition) {
        const QRect asStored(stored.position, wanted);
        keepPosition = titleBarReachable(asStored, availableScreens);
        if (keepPosition) {
            // The screen that holds most of the title bar is the one it opens on.
            int best = -1;
            for (const QRect &candidate : availableScreens) {
                const QRect part = titleStrip(asStored).intersected(candidate);
                const int area = part.isEmpty() ? 0 : part.width() * part.height();
                // Starting from -1 makes the first candidate win at once, and the strict
                // comparison keeps the earlier screen on a tie, which favours the primary one.
                if (area > best) {
                    best = area;
                    screen = candidate;
                }
            }
        }
    }

    WindowPlacement placement;
    placement.maximized = stored.maximized;
    // Limited only after the screen is known, because a size that fitted a larger screen may not
    // fit this one: 2560 x 1440 on 1920 x 1040 becomes 1920 x 1040.
    QSize size = wanted.boundedTo(screen.size());
    const bool tooSmall = screen.width() < minimum.width() || screen.height() < minimum.height();
    if (tooSmall) {
        // Even the smallest layout does not fit: the screen is all there is.
        size = minimum;
        placement.maximized = true;
    }

    QRect geometry(QPoint(0, 0), size);
    if (tooSmall) {
        // Un-maximised later, the title bar is where it can be grabbed.
        geometry.moveTopLeft(screen.topLeft());
    } else if (keepPosition) {
        geometry.moveTopLeft(stored.position);
        // A window across two screens stays as it was put; one that hangs off
        // the desktop is pulled onto the screen it opens on.
        QRegion desktop;
        for (const QRect &candidate : availableScreens)
            desktop += candidate;
        // Tests against the union of all screens, so a window spanning two neighbours has nothing
        // left over and is not moved. On a single 1920 px screen, a 1200 px wide window stored at
        // x 1700 still shows 220 px of title bar, so its position is kept, but the overhang pulls
        // it to x 720.
        if (!QRegion(geometry).subtracted(desktop).isEmpty()) {
            geometry.moveTopLeft(
                QPoint(clampInto(geometry.left(), geometry.width(), screen.left(), screen.width()),
                       clampInto(geometry.top(), geometry.height(), screen.top(),
                                 screen.height())));
        }
    } else {
        // Without a kept position, screen is still the primary one chosen at the top.
        geometry.moveCenter(screen.center());
    }
    placement.geometry = geometry;
    return placement;
}

} // namespace orvel
