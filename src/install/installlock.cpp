#include "install/installlock.h"

#include "app/atomicwrite.h"
#include "app/logging.h"
#include "app/statefile.h"
#include "install/pathguard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLockFile>
#include <QSet>
#include <QSysInfo>

namespace orvel {

namespace {

// A lock file holds a pid, a program and a host name, one a line.
constexpr qint64 kMaxLockBytes = 4096;

// The locks this process holds, so that one naming our own pid is told
// apart from one left by an earlier life of the same pid.
QSet<QString> &heldHere()
{
    static QSet<QString> paths;
    return paths;
}

QString activityWord(InstallLock::Activity activity)
{
    switch (activity) {
    case InstallLock::Activity::Verifying:
        return QStringLiteral("verifying");
    case InstallLock::Activity::Repairing:
        return QStringLiteral("repairing");
    case InstallLock::Activity::Updating:
        break;
    }
    return QStringLiteral("updating");
}

struct Owner
{
    bool readable = false;
    qint64 pid = 0;
    QString host;
};

Owner ownerOf(const QByteArray &bytes)
{
    Owner owner;
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 3)
        return owner;
    bool ok = false;
    owner.pid = lines.at(0).trimmed().toLongLong(&ok);
    owner.host = QString::fromUtf8(lines.at(2).trimmed());
    owner.readable = ok && owner.pid > 0;
    return owner;
}

// The holder's activity, trusted only when written by the pid in the lock.
InstallLock::Activity activityOf(const QString &stateDir, const Owner &owner)
{
    const statefile::Result read =
        statefile::read(QDir(stateDir).filePath(InstallLock::activityFileName()), kMaxLockBytes);
    const QList<QByteArray> lines = read.bytes.split('\n');
    if (read.status != statefile::Status::Read || lines.size() < 2 || !owner.readable
        || lines.at(1).trimmed().toLongLong() != owner.pid)
        return InstallLock::Activity::Updating;
    const QString word = QString::fromUtf8(lines.at(0).trimmed());
    for (const auto activity : {InstallLock::Activity::Verifying, InstallLock::Activity::Repairing}) {
        if (word == activityWord(activity))
            return activity;
    }
    return InstallLock::Activity::Updating;
}

QString busyMessage(InstallLock::Activity activity)
{
    switch (activity) {
    case InstallLock::Activity::Verifying:
        return QCoreApplication::translate("orvel::InstallLock",
                                           "Another launcher is verifying this installation.");
    case InstallLock::Activity::Repairing:
        return QCoreApplication::translate("orvel::InstallLock",
                                           "Another launcher is repairing this installation.");
    case InstallLock::Activity::Updating:
        break;
    }
    return QCoreApplication::translate("orvel::InstallLock",
                                       "Another launcher is updating this installation.");
}

// Whether the lock may be abandoned, judged from its content; the system's
// lock on the file has the last word (QLockFile::removeStaleLockFile fails
// while a live process holds the file).
bool mayBeAbandoned(const QString &path, const QByteArray &bytes, bool readable, QString *why)
{
    const Owner owner = readable ? ownerOf(bytes) : Owner();
    if (!owner.readable) {
        const qint64 age =
            QFileInfo(path).lastModified().msecsTo(QDateTime::currentDateTime());
        *why = QStringLiteral("its content names no owner");
        return age > InstallLock::UnreadableGraceMs || age < -InstallLock::UnreadableGraceMs;
    }
    // Another machine's lock over a shared folder: its holder cannot be
    // asked from here.
    if (!owner.host.isEmpty() && owner.host != QSysInfo::machineHostName())
        return false;
    if (owner.pid == QCoreApplication::applicationPid()) {
        *why = QStringLiteral("it names this process");
        return !heldHere().contains(path);
    }
    *why = QStringLiteral("its process %1 does not hold it").arg(owner.pid);
    return true;
}

} // namespace

InstallLock::InstallLock() = default;

InstallLock::~InstallLock()
{
    release();
}

bool InstallLock::acquire(const QString &stateDir, QString *message, QString *detail,
                          Activity activity)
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

    // A pipe or device there would block or flood the reads of the lock's
    // content; no launcher makes one, so it goes.
    QString damage;
    if (statefile::inspect(path, kMaxLockBytes, &damage) == statefile::Status::Damaged) {
        qCWarning(lcGame) << "Removing a damaged install folder lock" << path << damage;
        if (!QFile::remove(path)) {
            *message = QCoreApplication::translate(
                "orvel::InstallLock", "The launcher could not write to the installation folder.");
            *detail = QStringLiteral("Install folder lock %1 is damaged (%2) and could not be "
                                     "removed")
                          .arg(path, damage);
            qCWarning(lcGame) << "Install folder lock not taken:" << *detail;
            return false;
        }
    }

    auto lock = std::make_unique<QLockFile>(path);
    // Age never makes a lock stale: a long download keeps it legitimately.
    lock->setStaleLockTime(0);
    bool locked = lock->tryLock(0);
    if (!locked && lock->error() == QLockFile::LockFailedError) {
        const statefile::Result read = statefile::read(path, kMaxLockBytes);
        QString why;
        if (read.status != statefile::Status::Missing
            && mayBeAbandoned(path, read.bytes, read.status == statefile::Status::Read, &why)
            && lock->removeStaleLockFile()) {
            qCInfo(lcGame) << "Taking over an abandoned install folder lock" << path << "-"
                           << why;
            locked = lock->tryLock(0);
        } else if (read.status == statefile::Status::Missing) {
            // Released between the two looks.
            locked = lock->tryLock(0);
        }
    }
    if (!locked) {
        if (lock->error() == QLockFile::LockFailedError) {
            const statefile::Result read = statefile::read(path, kMaxLockBytes);
            const Owner owner = ownerOf(read.bytes);
            *message = busyMessage(activityOf(stateDir, owner));
            *detail = owner.readable
                ? QStringLiteral("Install folder lock %1 is held by process %2 on %3")
                      .arg(path, QString::number(owner.pid), owner.host)
                : QStringLiteral("Install folder lock %1 names no owner yet").arg(path);
        } else {
            *message = QCoreApplication::translate(
                "orvel::InstallLock", "The launcher could not write to the installation folder.");
            *detail = QStringLiteral("Install folder lock %1 could not be taken (error %2)")
                          .arg(path, QString::number(int(lock->error())));
        }
        qCWarning(lcGame) << "Install folder lock not taken:" << *detail;
        return false;
    }
    m_lock = std::move(lock);
    m_path = path;
    heldHere().insert(path);
    setActivity(activity);
    return true;
}

void InstallLock::setActivity(Activity activity)
{
    if (!m_lock)
        return;
    // Only a message depends on it, so a failure to write it is no failure.
    const QString activityPath = QFileInfo(m_path).dir().filePath(activityFileName());
    if (!pathguard::isLink(activityPath))
        writeFileAtomically(activityPath,
                            (activityWord(activity) + QLatin1Char('\n')
                             + QString::number(QCoreApplication::applicationPid())
                             + QLatin1Char('\n'))
                                .toUtf8());
}

void InstallLock::release()
{
    if (m_lock) {
        const QString activityPath =
            QFileInfo(m_path).dir().filePath(activityFileName());
        if (!pathguard::isLink(activityPath))
            QFile::remove(activityPath);
        m_lock->unlock();
        heldHere().remove(m_path);
    }
    m_lock.reset();
    m_path.clear();
}

bool InstallLock::isHeld() const
{
    return m_lock != nullptr;
}

} // namespace orvel
