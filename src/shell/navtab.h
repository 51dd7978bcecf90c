#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace orvel {

// One page tab of the title bar: an icon and a label, with a hover fade,
// a raised background and a dot under it while selected.
class NavTab : public QAbstractButton
{
    Q_OBJECT

public:
    NavTab(const QString &iconName, const QString &label, QWidget *parent = nullptr);
    ~NavTab() override;

    QString iconName() const { return m_iconName; }
    double hoverAmount() const { return m_hover; }
    double selectionAmount() const { return m_selection; }

    bool showsFocusFrame() const { return m_keyboardFocus && hasFocus(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void checkStateSet() override;

private:
    void followCheckedState();

    QString m_iconName;
    double m_hover = 0.0;
    double m_selection = 0.0;
    QVariantAnimation *m_hoverAnimation = nullptr;
    // The focus frame shows only for focus that came from the keyboard.
    bool m_keyboardFocus = false;
    QVariantAnimation *m_selectionAnimation = nullptr;
};

} // namespace orvel
