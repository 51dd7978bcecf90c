#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <Qt>

class QWidget;

namespace orvel {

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

} // namespace orvel
