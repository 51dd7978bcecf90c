#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace orvel {

// One of the three window buttons at the right end of the title bar,
// painted with a hover fade; the close button fades to the danger colour.
class TitleBarButton : public QAbstractButton
{
    Q_OBJECT

public:
    enum Kind { Minimize = 0, Maximize = 1, Restore = 2, Close = 3 };
    Q_ENUM(Kind)

    TitleBarButton(Kind kind, QWidget *parent = nullptr);
    ~TitleBarButton() override;

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    double hoverAmount() const { return m_hover; }

    bool showsFocusFrame() const { return m_keyboardFocus && hasFocus(); }

    QSize sizeHint() const override;

    static QString toolTipFor(Kind kind);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    Kind m_kind;
    double m_hover = 0.0;
    QVariantAnimation *m_hoverAnimation = nullptr;
    // The focus frame shows only for focus that came from the keyboard.
    bool m_keyboardFocus = false;
};

} // namespace orvel
