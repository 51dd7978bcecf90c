/*
 * Empty native hooks for platforms other than Windows, where no message is answered.
 */
#include "shell/platform/framelessnative.h"

#ifndef Q_OS_WIN

namespace orvel::frameless {

void adjustNativeStyle(FramelessWindow *) {}

bool handleNativeEvent(FramelessWindow *, const QByteArray &, void *, qintptr *)
{
    return false;
}

} // namespace orvel::frameless

#endif
