#pragma once

#include "theme/theme.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <Qt>

class QWidget;

namespace orvel {

// The smallest window every page is laid out for.
inline constexpr QSize kMinimumWindowSize(theme::metric::windowMinimumWidth,
                                          theme::metric::windowMinimumHeight);
// Height of the custom title bar, the strip that must stay reachable.
inline constexpr int kTitleBarHeight = theme::metric::titleBarHeight;

// What a point of a frameless window is; the numbers are the Windows
// hit-test codes, so the native path can hand them on unchanged.
enum class WindowHit {
    Client = 1,
    Caption = 2,
    Left = 10,
    Right = 11,
    Top = 12,
    TopLeft = 13,
    TopRight = 14,
    Bottom = 15,
    BottomLeft = 16,
    BottomRight = 17,
};

// Width of the resize border in device pixels at a device pixel ratio.
int resizeBorderWidth(double ratio);

// The one hit test both platform paths use. windowRect and cursor are in
// device pixels (the right and bottom edges of windowRect exclusive: left +
// width); ratio converts them to the window's logical coordinates. Caption
// widgets are tried in order; destroyed, hidden or foreign ones are skipped.
WindowHit framelessHitTest(QWidget *window, const QList<QPointer<QWidget>> &captions,
                           const QRect &windowRect, const QPoint &cursor, double ratio,
                           bool maximized);

// The answers to the native size messages, as plain arithmetic so that they
// can be checked anywhere. Rectangles are device pixels with exclusive right
// and bottom edges (left + width).
struct MaximizedTrack
{
    QPoint position; // relative to the monitor's top-left corner
    QSize size;
    QSize minimumTrack;
};
MaximizedTrack maximizedTrack(const QRect &monitor, const QRect &workArea,
                              const QSize &minimumLogical, double ratio);
// The client area of a maximised window: the frame the system hangs outside
// the screen taken off each side, and one pixel less at the bottom when an
// auto-hiding taskbar sits on that monitor, so that it can still appear.
QRect maximizedClientArea(const QRect &proposed, int paddedBorder, int frameX, int frameY,
                          bool autoHideTaskbar);

// The edges a system resize starts from for a border hit; none otherwise.
Qt::Edges resizeEdges(WindowHit hit);
// The cursor shape shown over a border hit; the arrow otherwise.
Qt::CursorShape resizeCursor(WindowHit hit);

// Where a window goes at start, worked out from what was stored and the
// screens there are now. All rectangles are logical pixels.
struct StoredWindowGeometry
{
    QSize size;              // as stored (a first run stores the default size)
    QPoint position;         // as stored; meaningful only when hasPosition
    // False also where the position is not ours to choose (the setting is
    // off, or a compositor places windows).
    bool hasPosition = false;
    bool maximized = false;
};
struct WindowPlacement
{
    QRect geometry;          // the normal (un-maximised) geometry
    bool maximized = false;
};
// availableScreens: each screen's available geometry, the primary first.
// The size is fitted to the screen the window opens on, never larger; a
// stored position is kept only while the title bar stays reachable, else
// the window is centred on the primary screen. Where even the minimum does
// not fit, the placement is maximised.
WindowPlacement placeWindow(const QList<QRect> &availableScreens,
                            const StoredWindowGeometry &stored,
                            const QSize &minimum = kMinimumWindowSize);
// Whether a window at this rectangle could still be dragged by its title
// bar: enough of the top strip lies on one of the screens.
bool titleBarReachable(const QRect &window, const QList<QRect> &availableScreens);

} // namespace orvel
