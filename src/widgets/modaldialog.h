#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScreen;

namespace orvel {

// The launcher's one dialog: a frameless, fixed-width box with a title, a
// body and one or two buttons. confirm() and showError() return at once:
// they never turn an event loop of their own, since they are called from
// signal handlers (an error, a close, a reset) that must not see other
// slots run inside them. Their dialogs open one after another, each once
// the one before has been answered, and delete themselves afterwards.
class ModalDialog : public QDialog
{
    Q_OBJECT

public:
    enum Kind { Error, Confirm };
    Q_ENUM(Kind)

    ModalDialog(Kind kind, const QString &title, const QString &body, QWidget *parent);
    ~ModalDialog() override;

    using Answer = std::function<void(bool accepted)>;

    // answered runs once, with true exactly when the player accepted; not at
    // all when the parent goes first. An empty label keeps "Confirm".
    static ModalDialog *confirm(QWidget *parent, const QString &title, const QString &body,
                                const QString &confirmLabel, Answer answered);
    // An empty detail offers no "Show technical details" toggle.
    static ModalDialog *showError(QWidget *parent, const QString &title, const QString &message,
                                  const QString &detail);
    // The dialog on screen, or null; the others wait behind it.
    static ModalDialog *current();
    static int waiting();

    Kind kind() const { return m_kind; }
    void setConfirmLabel(const QString &label);
    void setDetail(const QString &detail);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void toggleDetails();
    void placeOverParent();
    static QRect keptOnScreen(QRect placed, const QScreen *screen);
    // Queues the dialog behind those already open or waiting.
    static void present(ModalDialog *dialog);
    static void openNext();

    Kind m_kind;
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    QPushButton *m_detailsToggle = nullptr;
    QPlainTextEdit *m_details = nullptr;
    QPushButton *m_confirm = nullptr;
    QPushButton *m_cancel = nullptr;
    QPoint m_dragOffset;
};

} // namespace orvel
