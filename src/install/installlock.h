#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace orvel {

// The install folder's lock, held while a download, verification or repair
// changes or judges its files, so that a second launcher on the same folder
// cannot append to the same ".part" files. A lock left by a process that no
// longer runs is taken over. Owned by the game orchestrator.
class InstallLock
{
public:
    InstallLock();
    ~InstallLock();
    InstallLock(const InstallLock &) = delete;
    InstallLock &operator=(const InstallLock &) = delete;

    // The lock file inside stateDir, which must exist. True when held (also
    // when this object already held it); else message and detail say why.
    bool acquire(const QString &stateDir, QString *message, QString *detail);
    void release();
    bool isHeld() const;

    static QString fileName() { return QStringLiteral("launcher.lock"); }

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_path;
};

} // namespace orvel
