#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvel {

// The launcher's one dialog: a frameless, fixed-width box with a title, a
// body and one or two buttons. Run through confirm() or showError(), which
// keep it on their stack for the duration of exec().
class ModalDialog : public QDialog
{
    Q_OBJECT

public:
    enum Kind { Error, Confirm };
    Q_ENUM(Kind)

    ModalDialog(Kind kind, const QString &title, const QString &body, QWidget *parent);
    ~ModalDialog() override;

    // True exactly when the player accepted. An empty label keeps "Confirm".
    static bool confirm(QWidget *parent, const QString &title, const QString &body,
                        const QString &confirmLabel = QString());
    // An empty detail offers no "Show technical details" toggle.
    static void showError(QWidget *parent, const QString &title, const QString &message,
                          const QString &detail);

    Kind kind() const { return m_kind; }
    void setConfirmLabel(const QString &label);
    void setDetail(const QString &detail);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void toggleDetails();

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
