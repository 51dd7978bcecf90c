#pragma once

#include "shell/titlebarcontrol.h"

class QVariantAnimation;

namespace orvel {

// One page tab of the title bar: an icon and a label, with a hover fade,
// a raised background and a dot under it while selected.
class NavTab : public TitleBarControl
{
    Q_OBJECT

public:
    NavTab(const QString &iconName, const QString &label, QWidget *parent = nullptr);
    ~NavTab() override;

    QString iconName() const { return m_iconName; }
    double selectionAmount() const { return m_selection; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;

private:
    void followCheckedState();

    QString m_iconName;
    double m_selection = 0.0;
    QVariantAnimation *m_selectionAnimation = nullptr;
};

} // namespace orvel
