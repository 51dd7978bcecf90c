#pragma once

#include <QAccessible>

namespace orvel {

// Custom-painted controls would otherwise reach screen readers as anonymous
// "client" areas. A control registers its class once with the role it plays;
// the name and description come from the widget's accessibleName and
// accessibleDescription, and a widget with the dynamic property
// "accessibleChecked" reports itself checkable and checked accordingly.
void registerAccessibleRole(const char *className, QAccessible::Role role);

// Focus that arrived by Tab, Backtab or a shortcut: the only kind the
// custom controls mark with a focus cue, since a click needs no reminder.
bool isKeyboardFocusReason(Qt::FocusReason reason);

} // namespace orvel
