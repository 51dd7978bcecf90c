#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace orvel {

// The install folder's lock, held while a download, verification or repair
// changes or judges its files, so that a second launcher on the same folder
// cannot append to the same ".part" files. A lock that no live process
// holds is taken over, whatever its age: by the system's own lock on the
// file where there is one, so that a reused pid, a pid of our own from
// another pid namespace, or a kill before the first write do not block the
// folder for good. Owned by the game orchestrator.
class InstallLock
{
public:
    // What the holder is doing, for the message a second launcher shows.
    enum class Activity { Updating, Verifying, Repairing };

    InstallLock();
    ~InstallLock();
    InstallLock(const InstallLock &) = delete;
    InstallLock &operator=(const InstallLock &) = delete;

    // The lock file inside stateDir, which must exist. True when held (also
    // when this object already held it); else message and detail say why.
    bool acquire(const QString &stateDir, QString *message, QString *detail,
                 Activity activity = Activity::Updating);
    // A held lock's holder turns to another task (a verification to its repair).
    void setActivity(Activity activity);
    void release();
    bool isHeld() const;

    static QString fileName() { return QStringLiteral("launcher.lock"); }
    // Beside the lock: what its holder is doing, and the holder's pid.
    static QString activityFileName() { return QStringLiteral("launcher.activity"); }
    // Content that names no owner is taken over only after this long: a
    // launcher that has just made the file may not have written it yet.
    static constexpr int UnreadableGraceMs = 3000;

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_path;
};

} // namespace orvel
