#pragma once

#include <QAccessible>

namespace orvel {

// Custom-painted controls would otherwise reach screen readers as anonymous
// "client" areas. A control registers its class once with the role it plays;
// the name and description come from the widget's accessibleName and
// accessibleDescription, and a widget with the dynamic property
// "accessibleChecked" reports itself checkable and checked accordingly.
void registerAccessibleRole(const char *className, QAccessible::Role role);

} // namespace orvel
