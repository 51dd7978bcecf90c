#pragma once

#include "shell/framelessgeometry.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace orvel {

// A top-level window that draws its own caption. Resizing from the borders,
// dragging by the caption widgets and maximising behave as with a system
// frame: on Windows through the native non-client messages, elsewhere
// through Qt's own frameless window and system move/resize.
class FramelessWindow : public QWidget, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit FramelessWindow(QWidget *parent = nullptr);
    ~FramelessWindow() override;

    // Widgets whose empty areas drag the window; MainWindow registers its
    // title bar. A null pointer or a widget already listed is ignored.
    void addCaptionWidget(QWidget *widget);
    QList<QPointer<QWidget>> captionWidgets() const { return m_captions; }

    // The hit test over this window's caption widgets (device pixels).
    WindowHit hitTest(const QRect &windowRect, const QPoint &cursor, double ratio,
                      bool maximized) const;
    // The same for a point in logical window coordinates, as Qt reports it.
    WindowHit hitTestLocal(const QPoint &local) const;

    bool nativeEventFilter(const QByteArray &eventType, void *message,
                           qintptr *result) override;

public slots:
    void toggleMaximized();

signals:
    void maximizedChanged(bool maximized);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleWindowMouse(QEvent *event);
    void showResizeCursor(WindowHit hit);

    QList<QPointer<QWidget>> m_captions;
    bool m_maximized = false;
    bool m_firstShowDone = false;
    // A left press on the caption waits for the first movement before the
    // system move starts: a move grabs the pointer, and the second press of
    // a double click would never reach us.
    bool m_movePending = false;
    QPoint m_pressPos;
    bool m_overrideCursor = false;
};

} // namespace orvel
