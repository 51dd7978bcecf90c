#pragma once

class QFocusEvent;

namespace orvel {

// When a custom-painted control shows its keyboard focus mark: only while
// the player is working the keyboard. A focus that Qt moves on by itself
// (the focused button was disabled after a click) arrives with the same
// reason as a Tab press, so the last input decides.
namespace keyboardfocus {

// Starts watching the application's input; idempotent. A control calls it
// when it is made, before the key press that may bring the focus to it.
void watch();

// Whether the control shows the mark after a focus event, given whether it
// showed it before. Focus that leaves for a popup or another window and
// comes back keeps the mark it had.
bool showsMark(bool before, const QFocusEvent &event);

} // namespace keyboardfocus
} // namespace orvel
