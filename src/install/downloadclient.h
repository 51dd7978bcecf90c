#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvel {

class RateLimiter;

// Fetches one game file into "<destination>.part", resuming an earlier
// attempt, and renames it into place only after its size and SHA-256 match.
// One transfer at a time; never retries by itself (the download manager does).
//
// The digest of a finished transfer is taken from the ".part" on a worker
// thread. Once transferred() is emitted the next start() may begin while the
// earlier file is still being checked, so a job hashes one file while it
// fetches the next. Every attempt ends with one finished() or failed(), in
// the order the attempts were started.
class InstallTree;

class DownloadClient : public QObject
{
    Q_OBJECT

public:
    // A game-file request that receives nothing for this long is abandoned
    // and counts as a transfer that broke off.
    static constexpr int DefaultStallTimeoutMs = 60000;

    explicit DownloadClient(QNetworkAccessManager *network, QObject *parent = nullptr);
    ~DownloadClient() override;

    // executable: on POSIX the file gets the execute bits once in place.
    // partMayExist false: the caller knows that no ".part" is there to
    // resume (its folder is new), which saves a look at the disk.
    void start(const QUrl &url, const QString &destination, qint64 expectedSize,
               const QString &expectedSha256, bool executable = false, bool partMayExist = true);
    // Stops the transfer and drops the checks still pending, without a
    // signal; their ".part" files stay for a later attempt.
    void cancel();
    // A transfer or a check is still pending.
    bool isActive() const { return m_transferring || !m_attempts.isEmpty(); }
    bool isTransferring() const { return m_transferring; }

    // False fails the attempt (not retryable) with the message and detail
    // given.
    using PathCheck =
        std::function<bool(const QString &destination, QString *message, QString *detail)>;
    // Asked once the request is out, before the ".part" is opened.
    void setBeforeWrite(const PathCheck &check) { m_beforeWrite = check; }
    // Asked right before a verified file replaces its destination.
    void setBeforeReplace(const PathCheck &check) { m_beforeReplace = check; }

    // Every file is reached through tree (see InstallTree); without one,
    // each attempt works in its destination's own folder.
    void setInstallTree(const std::shared_ptr<const InstallTree> &tree) { m_tree = tree; }

    // Reads wait for it while it limits; not owned, may be null.
    void setRateLimiter(RateLimiter *limiter) { m_limiter = limiter; }

    // Tests lower this to keep stall cases short.
    void setStallTimeout(int milliseconds);
    int stallTimeout() const { return m_stallTimeoutMs; }

signals:
    void progress(qlonglong received, qlonglong total);
    // Every byte has arrived and the count is right; the last of them are
    // written to the ".part" right after this returns, then the digest check
    // runs on. The next start() may follow.
    void transferred();
    void finished();
    void failed(const QString &message, const QString &detail, bool retryable);

private:
    struct Attempt
    {
        QString destination;
        std::shared_ptr<const InstallTree> tree;
        QString relative; // destination, inside tree
        QString expectedSha256;
        qint64 expectedSize = 0;
        bool executable = false;
        qint64 written = -1; // bytes in the ".part" once transferred
        bool done = false; // outcome known, waiting for earlier attempts
        bool ok = false;
        QString message;
        QString detail;
        bool retryable = false;
    };
    using AttemptPtr = std::shared_ptr<Attempt>;

    bool partOpen() const;
    const QNetworkRequest &requestTemplate();
    // Looks at the status once per attempt, before the first byte is kept.
    void checkStatus(const QNetworkReply *reply);
    // Fails the attempt when `more` bytes would exceed the listed size.
    bool refuseOversized(qint64 more);
    // endOfTransfer: write what is left, however little.
    void onReadyRead(bool endOfTransfer);
    void reportProgress(const QNetworkReply *reply);
    void onWatchdog();
    // Under a speed limit: true, with the throttle timer armed, while reads must wait.
    bool holdBack();
    int watchdogInterval() const;
    static QString shortWriteMessage();
    // Writes all of data; empty, or the detail of a short write.
    static QString writeAll(QFile &file, const QString &path, const QByteArray &data);
    void onReplyFinished(QNetworkReply *reply);
    void finishEarly();
    void completeTransfer(QNetworkReply *reply);
    void startDigest(const AttemptPtr &attempt);
    // link: the read-back met a link there, and is refused.
    void finishChecks(const AttemptPtr &attempt, const QString &digest, bool readOk,
                      const QString &link);
    void fail(const QString &message, const QString &detail, bool retryable);
    void failAttempt(const AttemptPtr &attempt, const QString &message, const QString &detail,
                     bool retryable);
    void emitOutcomes();
    QString partPath() const;
    QString partRelative() const;

    QNetworkAccessManager *m_network = nullptr;
    QNetworkRequest m_requestTemplate;
    QString m_templateVersion;
    bool m_hasTemplate = false;
    QPointer<QNetworkReply> m_reply;
    std::shared_ptr<const InstallTree> m_tree;
    std::shared_ptr<const InstallTree> m_attemptTree; // the current attempt's
    QString m_relative; // the current destination, inside m_attemptTree
    std::unique_ptr<QFile> m_partFile;
    QString m_destination;
    QString m_expectedSha256;
    qint64 m_expectedSize = 0;
    qint64 m_resumeFrom = 0;
    qint64 m_received = 0;
    int m_status = 0;
    bool m_bodyChecked = false; // status looked at for this attempt
    // The declared length ends the body exactly at the listed size.
    bool m_endsAtListedSize = false;
    QElapsedTimer m_sinceWrite;
    bool m_aborting = false;
    bool m_transferring = false;
    bool m_executable = false;
    int m_stallTimeoutMs = DefaultStallTimeoutMs;
    QTimer m_watchdog;
    QElapsedTimer m_sinceData; // since the request, or the last bytes
    bool m_stalled = false;
    RateLimiter *m_limiter = nullptr;
    QTimer m_throttle; // brings a held-back reply back
    PathCheck m_beforeWrite;
    PathCheck m_beforeReplace;
    // Attempts without an emitted outcome, oldest first; the transfer's is last.
    QList<AttemptPtr> m_attempts;
    // Set by cancel(); a running digest stops at its next block.
    std::shared_ptr<std::atomic<bool>> m_cancelChecks = std::make_shared<std::atomic<bool>>(false);
    // One thread, so that digests finish in the order they were queued.
    QThreadPool m_hashPool;
};

} // namespace orvel
