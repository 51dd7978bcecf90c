#include "game/gameprocess.h"

#include <QList>
#include <QProcess>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace orvel::gameprocess {

namespace {

// Reachable to the very end, static destructors included, so the process
// objects are neither destroyed nor reported as leaked.
QList<QProcess *> &released()
{
    static auto *processes = new QList<QProcess *>;
    return *processes;
}

} // namespace

void keepApart(QProcess *process)
{
#if defined(Q_OS_WIN)
    // CREATE_NEW_PROCESS_GROUP: a console interrupt for the launcher's
    // group does not reach the game.
    constexpr unsigned long newProcessGroup = 0x00000200;
    process->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= newProcessGroup;
    });
#elif defined(Q_OS_UNIX)
    // Runs in the child between fork and exec; setsid is safe there.
    process->setChildProcessModifier([] { ::setsid(); });
#else
    Q_UNUSED(process);
#endif
}

void leaveRunning(QProcess *process)
{
    // Its output already goes to the null device, so nothing the game
    // writes later can block on a pipe that nobody reads.
    process->disconnect();
    process->setParent(nullptr);
    released().append(process);
}

} // namespace orvel::gameprocess
