#pragma once

#include <QAccessible>

class QFocusEvent;

namespace orvel {

// Custom-painted controls would otherwise reach screen readers as anonymous
// "client" areas. A control registers its class once with the role it plays;
// the name and description come from the widget's accessibleName and
// accessibleDescription, and a widget with the dynamic property
// "accessibleChecked" reports itself checkable and checked accordingly.
void registerAccessibleRole(const char *className, QAccessible::Role role);

// Whether a control shows its focus cue after a focus event, given whether
// it showed it before. Only focus that arrives by Tab, Backtab or a
// shortcut is marked, since a click needs no reminder; focus that leaves
// for a popup or another window and comes back keeps the mark it had.
bool keyboardFocusCue(bool before, const QFocusEvent &event);

} // namespace orvel
