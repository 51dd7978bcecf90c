#pragma once

#include "shell/titlebarcontrol.h"

namespace orvel {

// One of the three window buttons at the right end of the title bar,
// painted with a hover fade; the close button fades to the danger colour.
class TitleBarButton : public TitleBarControl
{
    Q_OBJECT

public:
    enum Kind { Minimize = 0, Maximize = 1, Restore = 2, Close = 3 };
    Q_ENUM(Kind)

    TitleBarButton(Kind kind, QWidget *parent = nullptr);
    ~TitleBarButton() override;

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);

    QSize sizeHint() const override;

    static QString toolTipFor(Kind kind);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
};

} // namespace orvel
