#pragma once

#include <QAbstractButton>
#include <QAccessible>

namespace orvel {

class ControlBehaviour;

// What the title bar's page tabs and window buttons share: Tab reaches them
// but a click leaves the focus where it was; hover, Enter and the focus
// frame come from their ControlBehaviour.
class TitleBarControl : public QAbstractButton
{
    Q_OBJECT

public:
    ~TitleBarControl() override;

    double hoverAmount() const;
    bool showsFocusFrame() const;

protected:
    TitleBarControl(QAccessible::Role role, QWidget *parent);

private:
    ControlBehaviour *m_behaviour = nullptr;
};

} // namespace orvel
