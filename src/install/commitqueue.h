#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

namespace orvel {

class InstallTree;

// How one file of the download client ended.
struct FileOutcome
{
    quint64 ticket = 0;
    bool ok = false;
    bool inPlace = false; // found right on disk, nothing fetched
    QString message;
    QString detail;
    bool retryable = false;
};

// Proves downloaded files and puts them in place, in the order they were
// queued: each ".part" is hashed on a worker thread (small ones right away),
// renamed over its destination once its digest matches, and marked
// executable where the manifest says so. Outcomes are posted, never given
// inside the call that caused them, and the oldest one waits for nothing
// but itself: a later file that is proven first is held back until then.
class CommitQueue : public QObject
{
    Q_OBJECT

public:
    using PathCheck =
        std::function<bool(const QString &destination, QString *message, QString *detail)>;

    explicit CommitQueue(QObject *parent = nullptr);
    ~CommitQueue() override;

    // Takes the next place in the order of outcomes. relative is
    // destination inside tree, through which every file step goes.
    quint64 enqueue(const std::shared_ptr<const InstallTree> &tree, const QString &relative,
                    const QString &destination, const QString &expectedSha256, qint64 size,
                    bool executable);
    // The ".part" holds the whole file, `written` bytes: prove it, put it in place.
    void commit(quint64 ticket, qint64 written);
    // Hashes relative (inside the ticket's tree) on a worker thread and
    // calls then(matches) on this thread. The ticket keeps its place meanwhile.
    void probe(quint64 ticket, const QString &relative, const std::function<void(bool)> &then);
    // A ".part" already proven by probe(): put it in place.
    void commitProven(quint64 ticket);
    // The destination was found right by probe().
    void settleInPlace(quint64 ticket);
    void fail(quint64 ticket, const QString &message, const QString &detail, bool retryable);
    // Drops every pending file without an outcome; their ".part" files stay.
    void clear();

    bool isEmpty() const { return m_entries.isEmpty(); }
    // In lower case; empty for a ticket not pending.
    QString expectedSha256(quint64 ticket) const;
    // Bytes written to ".part" files whose digest is not yet known.
    qint64 unverifiedBytes() const;
    // Bytes of every file written and not yet settled, proven or not.
    qint64 pendingBytes() const;

    void setBeforeReplace(const PathCheck &check) { m_beforeReplace = check; }

signals:
    void settled(const orvel::FileOutcome &outcome);

private:
    struct Entry
    {
        FileOutcome outcome;
        std::shared_ptr<const InstallTree> tree;
        QString relative;
        QString destination;
        QString expectedSha256;
        qint64 size = 0;
        bool executable = false;
        qint64 written = -1; // set once the bytes are in
        bool done = false;
    };
    using EntryPtr = std::shared_ptr<Entry>;
    using CancelToken = std::shared_ptr<std::atomic<bool>>;

    EntryPtr find(quint64 ticket) const;
    // link: the read-back met a link there, and is refused.
    void onDigest(const EntryPtr &entry, const QString &digest, bool readOk, const QString &link);
    void putInPlace(const EntryPtr &entry);
    // What the rename (and the execute bits) of a proven file came to.
    struct Replaced;
    static Replaced replaceOnDisk(const Entry &entry);
    void onReplaced(const EntryPtr &entry, const Replaced &replaced);
    void settle(const EntryPtr &entry, bool ok, const QString &message = QString(),
                const QString &detail = QString(), bool retryable = false);
    void scheduleDelivery();
    void deliver();

    QList<EntryPtr> m_entries; // oldest first
    quint64 m_nextTicket = 1;
    bool m_deliveryPosted = false;
    PathCheck m_beforeReplace;
    // Set by clear(); a running digest stops at its next block.
    CancelToken m_cancel = std::make_shared<std::atomic<bool>>(false);
    // Several threads, so that digests keep up with the network on a
    // processor without SHA instructions; the order is kept by m_entries.
    QThreadPool m_pool;
};

} // namespace orvel
