#pragma once

#include "data/manifest.h"

#include <QElapsedTimer>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtGlobal>

class QNetworkAccessManager;

namespace orvel {

class DownloadClient;

// Job-wide progress, sampled every 500 ms.
struct DownloadProgress
{
    qint64 bytesReceived = 0;
    qint64 bytesTotal = 0;
    double bytesPerSecond = 0.0;
    qint64 secondsRemaining = -1; // -1: unknown
    int filesDone = 0;
    int filesTotal = 0;
    QString currentFile;
};

// Runs one download job: the files one after another through one client,
// with retries after increasing pauses and a smoothed speed estimate. The
// next transfer starts as soon as the previous one is on disk, while its
// digest is still being checked. Owned by the game orchestrator.
class DownloadManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxAttempts = 4;
    static constexpr int TickIntervalMs = 500;
    static constexpr qint64 SpeedWindowMs = 6000;

    explicit DownloadManager(QNetworkAccessManager *network, QObject *parent = nullptr);
    ~DownloadManager() override;

    void start(const QList<ManifestFile> &files, const QString &installRoot, const QUrl &baseUrl);
    void cancel();
    bool isRunning() const { return m_running; }
    DownloadProgress currentProgress() const { return m_progress; }

    // The pauses before the second, third and fourth try (1000, 3000 and
    // 8000 ms); tests shorten them.
    static QList<int> defaultRetryPauses();
    void setRetryPauses(const QList<int> &milliseconds);
    QList<int> retryPauses() const { return m_retryPauses; }
    // Forwarded to the client; see DownloadClient::setStallTimeout.
    void setStallTimeout(int milliseconds);

    static void registerMetaTypes();

signals:
    void progressChanged(const orvel::DownloadProgress &progress);
    void finished();
    void cancelled();
    void failed(const QString &message, const QString &detail);

private:
    void startNextFile();
    void startCurrentFile();
    void onClientProgress(qlonglong received, qlonglong total);
    void onClientTransferred();
    void onClientFinished();
    void onClientFailed(const QString &message, const QString &detail, bool retryable);
    void onTick();
    void stopJob();
    void completeIfDone();
    QUrl sourceFor(const ManifestFile &file) const;

    // A file whose bytes are on disk and whose digest is being checked.
    struct Checking
    {
        ManifestFile file;
        QString destination;
        int attempt = 0;
    };

    QNetworkAccessManager *m_network = nullptr;
    DownloadClient *m_client = nullptr;
    QList<ManifestFile> m_queue;
    ManifestFile m_current; // the file being transferred (or waiting to retry)
    QList<Checking> m_checking; // oldest first, as the client reports them
    QString m_installRoot;
    QString m_cleanRoot;
    QString m_destination;
    QUrl m_baseUrl;
    DownloadProgress m_progress;
    qint64 m_completedBytes = 0;
    int m_attempt = 0;
    QTimer m_tick;
    QElapsedTimer m_clock;
    QList<QPair<qint64, qint64>> m_samples;
    QList<int> m_retryPauses;
    // Counts jobs, so that a pause timer from an earlier job starts nothing.
    quint64 m_jobSerial = 0;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_transferring = false; // m_current is being fetched or waits for its retry
};

} // namespace orvel

Q_DECLARE_METATYPE(orvel::DownloadProgress)
