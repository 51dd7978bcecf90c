#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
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

// The edges a system resize starts from for a border hit; none otherwise.
Qt::Edges resizeEdges(WindowHit hit);
// The cursor shape shown over a border hit; the arrow otherwise.
Qt::CursorShape resizeCursor(WindowHit hit);

} // namespace orvel
