#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace orvel {

class ControlBehaviour;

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
    double hoverAmount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_busy = false;
    double m_shimmer = 0.0;
    ControlBehaviour *m_behaviour = nullptr;
    QVariantAnimation *m_shimmerAnimation = nullptr;
};

} // namespace orvel
