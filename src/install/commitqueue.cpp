#include "install/commitqueue.h"

#include "app/logging.h"
#include "install/installtree.h"
#include "install/pathguard.h"
#include "install/sha256hasher.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>

namespace orvel {

namespace {

// Up to this size the digest is taken on the GUI thread: waking a hash
// thread and hearing back from it costs more than reading a few pages that
// are still in the cache (a quarter of a millisecond at most).
constexpr qint64 InlineDigestBytes = 256 * 1024;

// size is what the transfer wrote, or -1 to take the file as it is. Empty
// with *ok false when the file cannot be read back whole or the check was
// cancelled.
QString hashFile(const InstallTree &tree, const QString &relative, qint64 size,
                 const std::atomic<bool> &cancelled, bool *ok, QString *link = nullptr)
{
    *ok = false;
    QFile file;
    TreeError error;
    if (!tree.openForReading(file, relative, &error)) {
        if (error.link && link)
            *link = error.path;
        return QString();
    }
    qint64 read = 0;
    const QString digest = Sha256Hasher::hashFile(file, &read, nullptr, [&cancelled](qint64) {
        return !cancelled.load(std::memory_order_relaxed);
    });
    // A file that ends before (or goes on after) what was written cannot be
    // read back whole.
    *ok = !digest.isEmpty() && (size < 0 || read == size);
    return *ok ? digest : QString();
}

enum class Replace { Done, OldStays, RenameFailed, LinkRefused };

// Puts part in destination's place, whatever was there (a file, a link):
// one step, so the player never sees the file missing.
Replace replaceWithPart(const InstallTree &tree, const QString &part, const QString &destination,
                        TreeError *error)
{
    if (tree.rename(part, destination, error))
        return Replace::Done;
    if (error->link)
        return Replace::LinkRefused;
    return tree.kindOf(destination) != InstallTree::Kind::Missing ? Replace::OldStays
                                                                   : Replace::RenameFailed;
}


bool replaceIsRefusedBySystem(int code)
{
#ifdef Q_OS_UNIX
    return code == EIO || code == EPERM || code == EACCES || code == EROFS;
#else
    // Elsewhere a failed replace is reported as EACCES, which is most often
    // a file held open by another program.
    return code == EIO || code == EPERM || code == EROFS;
#endif
}

} // namespace

CommitQueue::CommitQueue(QObject *parent) : QObject(parent)
{
    m_pool.setObjectName(QStringLiteral("orvel-download-hash"));
    m_pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

CommitQueue::~CommitQueue()
{
    clear();
    // A digest still running posts to this object; wait until none can.
    m_pool.waitForDone();
}

quint64 CommitQueue::enqueue(const std::shared_ptr<const InstallTree> &tree,
                             const QString &relative, const QString &destination,
                             const QString &expectedSha256, qint64 size, bool executable)
{
    auto entry = std::make_shared<Entry>();
    entry->outcome.ticket = m_nextTicket++;
    entry->tree = tree;
    entry->relative = relative;
    entry->destination = destination;
    entry->expectedSha256 = expectedSha256.toLower();
    entry->size = size;
    entry->executable = executable;
    m_entries.append(entry);
    return entry->outcome.ticket;
}

CommitQueue::EntryPtr CommitQueue::find(quint64 ticket) const
{
    for (const EntryPtr &entry : m_entries) {
        if (entry->outcome.ticket == ticket)
            return entry;
    }
    return nullptr;
}

QString CommitQueue::expectedSha256(quint64 ticket) const
{
    const EntryPtr entry = find(ticket);
    return entry ? entry->expectedSha256 : QString();
}

qint64 CommitQueue::unverifiedBytes() const
{
    qint64 bytes = 0;
    for (const EntryPtr &entry : m_entries) {
        if (!entry->done && entry->written > 0)
            bytes += entry->written;
    }
    return bytes;
}

qint64 CommitQueue::pendingBytes() const
{
    qint64 bytes = 0;
    for (const EntryPtr &entry : m_entries) {
        if (entry->written > 0)
            bytes += entry->written;
    }
    return bytes;
}

void CommitQueue::commit(quint64 ticket, qint64 written)
{
    const EntryPtr entry = find(ticket);
    if (!entry || entry->done)
        return;
    entry->written = written;
    const QString part = entry->relative + QStringLiteral(".part");
    const CancelToken cancelled = m_cancel;
    if (written <= InlineDigestBytes) {
        bool ok = false;
        QString link;
        const QString digest = hashFile(*entry->tree, part, written, *cancelled, &ok, &link);
        onDigest(entry, digest, ok, link);
        return;
    }
    // Read back from disk on a worker, so that the window never waits for
    // it and the transfers run meanwhile.
    m_pool.start([this, entry, part, written, cancelled] {
        bool ok = false;
        QString link;
        const QString digest = hashFile(*entry->tree, part, written, *cancelled, &ok, &link);
        if (cancelled->load())
            return;
        QMetaObject::invokeMethod(
            this, [this, entry, digest, ok, link] { onDigest(entry, digest, ok, link); },
            Qt::QueuedConnection);
    });
}

void CommitQueue::probe(quint64 ticket, const QString &relative,
                        const std::function<void(bool)> &then)
{
    const EntryPtr entry = find(ticket);
    if (!entry || entry->done)
        return;
    const CancelToken cancelled = m_cancel;
    const QString expected = entry->expectedSha256;
    m_pool.start([this, entry, relative, expected, then, cancelled] {
        bool ok = false;
        const QString digest = hashFile(*entry->tree, relative, -1, *cancelled, &ok);
        if (cancelled->load())
            return;
        const bool matches = ok && Sha256Hasher::matches(digest, expected);
        QMetaObject::invokeMethod(
            this,
            [this, entry, then, matches] {
                if (m_entries.contains(entry) && !entry->done)
                    then(matches);
            },
            Qt::QueuedConnection);
    });
}

void CommitQueue::commitProven(quint64 ticket)
{
    if (const EntryPtr entry = find(ticket); entry && !entry->done) {
        entry->written = entry->size;
        putInPlace(entry);
    }
}

void CommitQueue::settleInPlace(quint64 ticket)
{
    if (const EntryPtr entry = find(ticket); entry && !entry->done) {
        entry->outcome.inPlace = true;
        settle(entry, true);
    }
}

void CommitQueue::fail(quint64 ticket, const QString &message, const QString &detail,
                       bool retryable)
{
    if (const EntryPtr entry = find(ticket); entry && !entry->done)
        settle(entry, false, message, detail, retryable);
}

void CommitQueue::onDigest(const EntryPtr &entry, const QString &digest, bool readOk,
                           const QString &link)
{
    if (!m_entries.contains(entry) || entry->done)
        return; // cleared meanwhile
    const QString part = entry->destination + QStringLiteral(".part");
    if (!link.isEmpty()) {
        settle(entry, false, pathguard::refusalMessage(link), pathguard::refusalDetail(link), false);
        return;
    }
    if (!readOk) {
        settle(entry, false, tr("A downloaded game file could not be read back for verification."),
               QStringLiteral("Failed to hash %1").arg(part), true);
        return;
    }
    if (!Sha256Hasher::matches(digest, entry->expectedSha256)) {
        entry->tree->remove(entry->relative + QStringLiteral(".part"), true);
        settle(entry, false, tr("A downloaded game file failed verification and was discarded."),
               QStringLiteral("Hash mismatch for %1: expected %2, got %3")
                   .arg(entry->destination, entry->expectedSha256, digest),
               true);
        return;
    }
    putInPlace(entry);
}

struct CommitQueue::Replaced
{
    int result = 0;
    TreeError error;
    bool modeSet = true;
    TreeError modeError;
};

void CommitQueue::putInPlace(const EntryPtr &entry)
{
    if (m_beforeReplace) {
        QString message;
        QString detail;
        if (!m_beforeReplace(entry->destination, &message, &detail)) {
            settle(entry, false, message, detail, false);
            return;
        }
    }
    if (entry->written <= InlineDigestBytes) {
        onReplaced(entry, replaceOnDisk(*entry));
        return;
    }
    // A rename waits on the file system's journal, which a disk busy
    // writing back a large job holds for tens of milliseconds: off the GUI
    // thread, ahead of the digests queued there (its file holds the window).
    const CancelToken cancelled = m_cancel;
    m_pool.start(
        [this, entry, cancelled] {
            const Replaced replaced = replaceOnDisk(*entry);
            if (cancelled->load())
                return;
            QMetaObject::invokeMethod(
                this, [this, entry, replaced] { onReplaced(entry, replaced); },
                Qt::QueuedConnection);
        },
        1);
}

CommitQueue::Replaced CommitQueue::replaceOnDisk(const Entry &entry)
{
    Replaced replaced;
    const InstallTree &tree = *entry.tree;
    replaced.result = int(replaceWithPart(tree, entry.relative + QStringLiteral(".part"),
                                          entry.relative, &replaced.error));
    // Whoever may read the file may run it, as with any installed program.
    if (replaced.result == int(Replace::Done) && entry.executable)
        replaced.modeSet = tree.setExecutable(entry.relative, &replaced.modeError);
    return replaced;
}

void CommitQueue::onReplaced(const EntryPtr &entry, const Replaced &replaced)
{
    if (!m_entries.contains(entry) || entry->done)
        return; // cleared meanwhile
    const QString &destination = entry->destination;
    const QString part = destination + QStringLiteral(".part");
    const TreeError &replaceError = replaced.error;
    switch (Replace(replaced.result)) {
    case Replace::Done:
        break;
    case Replace::LinkRefused:
        settle(entry, false, pathguard::refusalMessage(replaceError.path),
               pathguard::refusalDetail(replaceError.path), false);
        return;
    case Replace::OldStays:
        // A disk error or a file the system will not let go of is no file in
        // use; saying so would send the player the wrong way.
        if (replaceIsRefusedBySystem(replaceError.code)) {
            settle(entry, false,
                   tr("The launcher could not replace a game file: %1.").arg(replaceError.reason),
                   QStringLiteral("Could not replace existing %1: %2")
                       .arg(destination, replaceError.reason),
                   false);
            return;
        }
        settle(entry, false, tr("The launcher could not replace a game file. It may be in use."),
               QStringLiteral("Could not remove existing %1").arg(destination), false);
        return;
    case Replace::RenameFailed:
        settle(entry, false, tr("The launcher could not finish writing a game file."),
               QStringLiteral("Rename %1 -> %2 failed: %3").arg(part, destination, replaceError.reason),
               false);
        return;
    }
    if (!replaced.modeSet)
        qCWarning(lcDownload) << "Could not mark" << destination
                              << "executable:" << InstallTree::describe(replaced.modeError);
    settle(entry, true);
}

void CommitQueue::settle(const EntryPtr &entry, bool ok, const QString &message,
                         const QString &detail, bool retryable)
{
    if (!ok)
        qCWarning(lcDownload) << "Download failed:" << detail;
    entry->done = true;
    entry->outcome.ok = ok;
    entry->outcome.message = message;
    entry->outcome.detail = detail;
    entry->outcome.retryable = retryable;
    scheduleDelivery();
}

void CommitQueue::scheduleDelivery()
{
    if (m_deliveryPosted || m_entries.isEmpty() || !m_entries.constFirst()->done)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(this, &CommitQueue::deliver, Qt::QueuedConnection);
}

void CommitQueue::deliver()
{
    m_deliveryPosted = false;
    // Taken off the list before the signal: a receiver may enqueue or clear.
    while (!m_entries.isEmpty() && m_entries.constFirst()->done) {
        const EntryPtr entry = m_entries.takeFirst();
        emit settled(entry->outcome);
    }
}

void CommitQueue::clear()
{
    m_cancel->store(true);
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_entries.clear();
}

} // namespace orvel
