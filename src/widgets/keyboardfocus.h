#pragma once

class QFocusEvent;
class QWidget;

namespace orvel {

// When a control shows its keyboard focus mark: only while the player is
// working the keyboard. A focus that Qt moves on by itself (the focused
// button was disabled after a click) arrives with the same reason as a Tab
// press, so the last input decides. The answer is kept per window in
// Qt::WA_KeyboardFocusChange, the state styles read as
// QStyle::State_KeyboardFocusChange, and on the focused stock control as the
// dynamic property "keyboardFocus" that the stylesheet draws its ring by.
namespace keyboardfocus {

// Starts watching the application's input; idempotent. A control calls it
// when it is made, before the key press that may bring the focus to it.
void watch();

// Whether the control shows the mark after a focus event, given whether it
// showed it before. Focus that leaves for a popup or another window and
// comes back keeps the mark it had.
bool showsMark(bool before, const QFocusEvent &event);

// Whether widget shows its focus mark now: it has the focus, and its
// window's last focus change came from the keyboard.
bool showsMark(const QWidget &widget);

} // namespace keyboardfocus
} // namespace orvel
