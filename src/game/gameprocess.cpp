#include "game/gameprocess.h"

#include <QList>
#include <QProcess>

#include <QFile>
#include <QStringList>

#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>

extern char **environ;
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

bool argumentsTooLong(const QString &program, const QStringList &arguments)
{
#ifdef Q_OS_WIN
    // CreateProcess takes at most 32767 characters, quotes and spaces
    // included.
    qsizetype length = program.size() + 3;
    for (const QString &argument : arguments)
        length += argument.size() + 3;
    return length > 32767;
#else
    // Linux takes one string of at most 32 pages, and all of them with the
    // environment and their pointers within ARG_MAX.
    constexpr qsizetype maxOneArgument = 32 * 4096;
    qsizetype total = QFile::encodeName(program).size() + 1;
    qsizetype strings = 1;
    for (const QString &argument : arguments) {
        const qsizetype length = QFile::encodeName(argument).size() + 1;
        if (length > maxOneArgument)
            return true;
        total += length;
        ++strings;
    }
    for (char **entry = environ; entry && *entry; ++entry) {
        total += qsizetype(std::strlen(*entry)) + 1;
        ++strings;
    }
    total += (strings + 2) * qsizetype(sizeof(char *));
    const long limit = ::sysconf(_SC_ARG_MAX);
    return limit > 0 && total > limit;
#endif
}

} // namespace orvel::gameprocess
