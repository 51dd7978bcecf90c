#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvel {

// Fetches one game file into "<destination>.part", resuming an earlier
// attempt, and renames it into place only after its size and SHA-256 match.
// One attempt at a time; never retries by itself (the download manager does).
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
    void start(const QUrl &url, const QString &destination, qint64 expectedSize,
               const QString &expectedSha256, bool executable = false);
    void cancel();
    bool isActive() const { return m_active; }

    // Asked right before a verified file replaces its destination; false
    // fails the attempt (not retryable) with the message and detail given.
    using ReplaceCheck =
        std::function<bool(const QString &destination, QString *message, QString *detail)>;
    void setBeforeReplace(const ReplaceCheck &check) { m_beforeReplace = check; }

    // Tests lower this to keep stall cases short.
    void setStallTimeout(int milliseconds) { m_stallTimeoutMs = milliseconds; }
    int stallTimeout() const { return m_stallTimeoutMs; }

signals:
    void progress(qlonglong received, qlonglong total);
    void finished();
    void failed(const QString &message, const QString &detail, bool retryable);

private:
    void onReadyRead();
    void onReplyFinished();
    void finishChecks();
    // Empty when the file cannot be read back (or the attempt was cancelled
    // while hashing).
    QString hashPartFile(bool *ok);
    void fail(const QString &message, const QString &detail, bool retryable);
    QString partPath() const;

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QFile m_partFile;
    QString m_destination;
    QString m_expectedSha256;
    qint64 m_expectedSize = 0;
    qint64 m_resumeFrom = 0;
    qint64 m_received = 0;
    bool m_aborting = false;
    bool m_active = false;
    bool m_executable = false;
    int m_stallTimeoutMs = DefaultStallTimeoutMs;
    ReplaceCheck m_beforeReplace;
};

} // namespace orvel
