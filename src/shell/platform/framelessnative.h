#pragma once

#include <QtGlobal>

class QByteArray;

namespace orvel {

class FramelessWindow;

// The native side of the frameless window. Only Windows has one: elsewhere
// Qt's own frameless window does the work and these do nothing.
namespace frameless {

// Once, on the first show: give the native window the styles of a framed
// one, so that snapping, the system menu and the shadow still work.
void adjustNativeStyle(FramelessWindow *window);

// Answers the non-client messages addressed to window's own handle.
bool handleNativeEvent(FramelessWindow *window, const QByteArray &eventType, void *message,
                       qintptr *result);

} // namespace frameless
} // namespace orvel
