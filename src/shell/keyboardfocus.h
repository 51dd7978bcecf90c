#pragma once

#include <Qt>

namespace orvel {

// Whether a focus change should show a focus frame: only when the player is
// working the keyboard. A focus that Qt moves on by itself (the focused
// button was disabled after a click) arrives with the same reason as a Tab
// press, so the last input decides.
namespace keyboardfocus {

// Starts watching the application's input; idempotent.
void watch();
bool isVisibleFor(Qt::FocusReason reason);

} // namespace keyboardfocus
} // namespace orvel
