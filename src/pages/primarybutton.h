#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace orvel {

// The large button of the action bar. Three looks: enabled (filled, with
// an arrow that slides on hover), disabled, and busy (outlined, with a
// shimmer along its bottom edge).
class PrimaryButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit PrimaryButton(QWidget *parent = nullptr);
    ~PrimaryButton() override;

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    bool isShimmering() const;
    double hoverAmount() const { return m_hover; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_busy = false;
    double m_hover = 0.0;
    double m_shimmer = 0.0;
    bool m_keyboardFocus = false;
    QVariantAnimation *m_hoverAnimation = nullptr;
    QVariantAnimation *m_shimmerAnimation = nullptr;
};

} // namespace orvel
