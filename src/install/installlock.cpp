#include "install/installlock.h"

#include "app/logging.h"
#include "install/pathguard.h"

#include <QDir>
#include <QLockFile>

namespace orvel {

InstallLock::InstallLock() = default;

InstallLock::~InstallLock() = default;

bool InstallLock::acquire(const QString &stateDir, QString *message, QString *detail)
{
    const QString path = QDir(stateDir).filePath(fileName());
    if (m_lock && m_path == path)
        return true;
    release();

    // The lock file is written like any other file of ours.
    if (pathguard::isLink(stateDir) || pathguard::isLink(path)) {
        const QString link = pathguard::isLink(stateDir) ? stateDir : path;
        *message = pathguard::refusalMessage(link);
        *detail = pathguard::refusalDetail(link);
        qCWarning(lcGame) << "Install folder lock refused:" << *detail;
        return false;
    }

    auto lock = std::make_unique<QLockFile>(path);
    // Only a lock whose process is gone is stale; a long download must not
    // look abandoned because of its age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString application;
        lock->getLockInfo(&pid, &host, &application);
        if (lock->error() == QLockFile::LockFailedError) {
            *message = QStringLiteral("Another launcher is updating this installation.");
            *detail = QStringLiteral("Install folder lock %1 is held by process %2 on %3")
                          .arg(path, QString::number(pid), host);
        } else {
            *message = QStringLiteral("The launcher could not write to the installation folder.");
            *detail = QStringLiteral("Install folder lock %1 could not be taken (error %2)")
                          .arg(path, QString::number(int(lock->error())));
        }
        qCWarning(lcGame) << "Install folder lock not taken:" << *detail;
        return false;
    }
    m_lock = std::move(lock);
    m_path = path;
    return true;
}

void InstallLock::release()
{
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
    m_path.clear();
}

bool InstallLock::isHeld() const
{
    return m_lock != nullptr;
}

} // namespace orvel
