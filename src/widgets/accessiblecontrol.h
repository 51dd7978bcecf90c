#pragma once

#include <QAccessible>

class QWidget;

namespace orvel {

// Custom-painted controls would otherwise reach screen readers as anonymous
// "client" areas. A control registers its class once with the role it plays
// and, when it can be pressed, what a press does. The name and description
// come from the widget's accessibleName and accessibleDescription (a button
// without a name is named by its text); a checkable button, or a widget
// with the dynamic property "accessibleChecked", reports itself checkable
// and checked (page tabs also selected); a widget with the dynamic property
// "accessibleValue" (0 to 100) offers a value.
using AccessiblePress = void (*)(QWidget *widget);
void registerAccessibleRole(const char *className, QAccessible::Role role,
                            AccessiblePress press = nullptr);

// Gives one widget of a stock class a role of its own, such as a framed
// card that screen readers should announce as a group by its name.
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

} // namespace orvel
