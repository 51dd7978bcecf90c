#pragma once

#include "install/commitqueue.h"
#include "install/transfer.h"

#include <QElapsedTimer>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvel {

class InstallTree;
class PartRecord;
class RateLimiter;

// Fetches game files into "<destination>.part", resuming earlier attempts,
// and has the commit queue rename each into place only after its size and
// SHA-256 match. Never retries a failed file by itself (the download manager
// does).
//
// Several requests may be in flight at once: the caller asks hasRoomFor()
// before each start(). Where the host speaks h2 they share one connection;
// until it has, and for large files (kept on HTTP/1.1), one at a time. Every
// start() ends with one finished() or failed(), in the order of the starts,
// always posted (never inside start()), except after cancel().
class DownloadClient : public QObject
{
    Q_OBJECT

public:
    // A game-file request that receives nothing for this long is abandoned
    // and counts as a transfer that broke off.
    static constexpr int DefaultStallTimeoutMs = 60000;
    // A request without response headers for this long is asked again at
    // once on a fresh connection, without counting as a failed attempt:
    // a request issued as a connection is told to go away may never be sent.
    static constexpr int DefaultFirstByteTimeoutMs = 8000;
    static constexpr int MaxInFlight = 8;
    static constexpr qint64 MaxUnverifiedBytes = 64 * 1024 * 1024;

    explicit DownloadClient(QNetworkAccessManager *network, QObject *parent = nullptr);
    ~DownloadClient() override;

    // executable: on POSIX the file gets the execute bits once in place.
    // partMayExist false: the caller knows that no ".part" is there to
    // resume (its folder is new), which saves a look at the disk.
    // mayBeInPlace: the destination has the listed size and is hashed first
    // (off the GUI thread); when it matches, nothing is fetched.
    // Returns the ticket that the outcome carries.
    quint64 start(const QUrl &url, const QString &destination, qint64 expectedSize,
                  const QString &expectedSha256, bool executable = false,
                  bool partMayExist = true, bool mayBeInPlace = false);
    // Stops every transfer and drops the checks still pending, without a
    // signal; their ".part" files stay for a later attempt.
    void cancel();
    // A transfer or a check is still pending.
    bool isActive() const;
    // Whether a file of this size may start now without widening the
    // window past about one round trip's worth of bytes.
    bool hasRoomFor(qint64 expectedSize) const;
    int transfersInFlight() const;
    // Bytes in ".part" files of this client's pending files.
    qint64 bytesInFlight() const;
    // The ticket of the oldest request in flight; 0 when none is.
    quint64 oldestInFlight() const;

    // False fails the attempt (not retryable) with the message and detail
    // given.
    using PathCheck = CommitQueue::PathCheck;
    // Asked once the request is out, before the ".part" is opened.
    void setBeforeWrite(const PathCheck &check) { m_beforeWrite = check; }
    // Asked right before a verified file replaces its destination.
    void setBeforeReplace(const PathCheck &check) { m_commits.setBeforeReplace(check); }
    // Every file is reached through tree (see InstallTree); without one,
    // each file is reached through its destination's own folder.
    void setInstallTree(const std::shared_ptr<const InstallTree> &tree) { m_tree = tree; }
    // Reads wait for it while it limits; not owned, may be null.
    void setRateLimiter(RateLimiter *limiter) { m_limiter = limiter; }
    // Where the digest and validator of each ".part" are remembered; may
    // be null (nothing remembered).
    void setPartRecord(PartRecord *record) { m_partRecord = record; }

    // Tests lower these to keep stall cases short.
    void setStallTimeout(int milliseconds);
    int stallTimeout() const { return m_stallTimeoutMs; }
    void setFirstByteTimeout(int milliseconds) { m_firstByteTimeoutMs = milliseconds; }
    // At most this many requests at once (1 to MaxInFlight); a benchmark
    // measures the window against one at a time.
    void setMaxInFlight(int requests) { m_maxInFlight = std::clamp(requests, 1, int(MaxInFlight)); }

signals:
    void progress(qlonglong received, qlonglong total);
    // A transfer has every byte, and its place in the window is free; the
    // digest check runs on. The next start() may follow.
    void transferred();
    void finished();
    void failed(const QString &message, const QString &detail, bool retryable);
    // Emitted right before finished() or failed(), with the ticket.
    void settled(const orvel::FileOutcome &outcome);

private:
    Transfer *freeSlot();
    void reset(Transfer *t);
    void probeThenFetch(Transfer *t, bool partMayExist, bool inPlaceFirst);
    void beginRequest(Transfer *t, qint64 existing);
    QNetworkAccessManager *networkFor(const Transfer *t);
    const QNetworkRequest &requestTemplate();
    // Looks at the answer once per request, before the first byte is kept;
    // false when it refused the answer (the transfer is over).
    bool checkAnswer(Transfer *t);
    bool refuseOversized(Transfer *t, qint64 more);
    // endOfTransfer: write what is left, however little.
    void onReadyRead(Transfer *t, bool endOfTransfer);
    void reportProgress(const Transfer *t);
    void onWatchdog();
    // Under a speed limit: true, with the throttle timer armed, while reads must wait.
    bool holdBack(Transfer *t);
    void onThrottle();
    void askAgainOnFreshConnection(Transfer *t);
    // Response headers are in: the requests sent before it on the same
    // connections that have none are overtaken.
    void noteAnswered(Transfer *t);
    int watchdogInterval() const;
    // Tells the .part record which build the answer belongs to, once.
    void noteInRecord(Transfer *t);
    static QString shortWriteMessage();
    // Writes all of data; empty, or the detail of a short write.
    static QString writeAll(QFile &file, const QString &path, const QByteArray &data);
    void onReplyFinished(Transfer *t, QNetworkReply *reply);
    void completeTransfer(Transfer *t, QNetworkReply *reply);
    void fail(Transfer *t, const QString &message, const QString &detail, bool retryable);
    void onSettled(const FileOutcome &outcome);
    void noteSpeed(qint64 bytes);
    qint64 windowBytes() const;
    // The transfers as they are now: a reply that ends inside a loop over
    // them lets the next request out, which may add a slot.
    std::vector<Transfer *> slotsNow() const;

    QNetworkAccessManager *m_network = nullptr;
    // Made when a request got no answer, so that its retry cannot land on
    // the connection that swallowed it.
    QList<QPointer<QNetworkAccessManager>> m_freshNetworks;
    QPointer<QNetworkAccessManager> m_freshThisPass; // set during a watchdog pass
    QNetworkRequest m_requestTemplate;
    QString m_templateVersion;
    bool m_hasTemplate = false;
    // Stable addresses: reply handlers hold on to their slot.
    std::vector<std::unique_ptr<Transfer>> m_slots;
    CommitQueue m_commits;
    std::shared_ptr<const InstallTree> m_tree;
    PartRecord *m_partRecord = nullptr;
    RateLimiter *m_limiter = nullptr;
    QTimer m_throttle; // brings held-back replies back
    PathCheck m_beforeWrite;
    int m_stallTimeoutMs = DefaultStallTimeoutMs;
    int m_firstByteTimeoutMs = DefaultFirstByteTimeoutMs;
    QTimer m_watchdog;
    // The host answered over h2: requests share its one connection.
    bool m_multiplexed = false;
    int m_maxInFlight = MaxInFlight;
    quint64 m_requestsSent = 0;
    double m_roundTripMs = -1; // smoothed time to the response headers
    double m_bytesPerMs = -1; // smoothed receive speed
    QElapsedTimer m_speedClock;
    qint64 m_speedBytes = 0;
};

} // namespace orvel
