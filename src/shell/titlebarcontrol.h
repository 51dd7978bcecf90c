#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace orvel {

// What the title bar's page tabs and window buttons share: Tab reaches them
// but a click leaves the focus where it was, the pointer fades a hover in
// and out, Enter presses like Space, and the focus frame is only for focus
// that came from the keyboard.
class TitleBarControl : public QAbstractButton
{
    Q_OBJECT

public:
    ~TitleBarControl() override;

    double hoverAmount() const { return m_hover; }
    bool showsFocusFrame() const { return m_keyboardFocus && hasFocus(); }

protected:
    explicit TitleBarControl(QWidget *parent);

    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    double m_hover = 0.0;
    QVariantAnimation *m_hoverAnimation = nullptr;
    bool m_keyboardFocus = false;
};

} // namespace orvel
