#pragma once

#include "data/manifest.h"
#include "install/commitqueue.h"
#include "install/partrecord.h"
#include "install/ratelimiter.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtGlobal>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace orvel {

class DownloadClient;
class InstallTree;

// The speed of a job over the last window of time, from (time, bytes)
// samples: the bytes between the oldest and the newest sample kept over the
// time between them. Fed by the job's tick; a test feeds known samples.
class SpeedEstimate
{
public:
    explicit SpeedEstimate(qint64 windowMs) : m_windowMs(windowMs) {}

    void clear() { m_samples.clear(); }
    // Adds a sample and returns bytes per second over the window, or -1 when
    // it cannot be told yet (one sample, no time passed, bytes going back).
    double add(qint64 timeMs, qint64 bytes);

private:
    qint64 m_windowMs;
    QList<QPair<qint64, qint64>> m_samples;
};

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
    // Bytes per second of the speed limit while it holds the job back, else 0.
    qint64 speedLimit = 0;
};

// Runs one download job: the files through one client, several in flight
// where the host allows it, with retries after increasing pauses per file
// and a smoothed speed estimate. Owned by the game orchestrator.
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
    // Forwarded to the client; see DownloadClient.
    void setStallTimeout(int milliseconds);
    void setFirstByteTimeout(int milliseconds);
    void setMaxInFlight(int requests);
    // Bytes per second, 0 for none; applies at once, to a job under way too.
    void setSpeedLimit(qint64 bytesPerSecond);
    qint64 speedLimit() const { return m_limiter.rate(); }

    // Called once per job, right before its first file replaces anything
    // on disk; false stops the job with the message and detail it gives.
    using ReplaceHook = std::function<bool(QString *message, QString *detail)>;
    void setBeforeFirstReplace(const ReplaceHook &hook) { m_beforeFirstReplace = hook; }

    static void registerMetaTypes();

signals:
    void progressChanged(const orvel::DownloadProgress &progress);
    void finished();
    void cancelled();
    void failed(const QString &message, const QString &detail);

private:
    // A file of the job on its way: waiting for room, in flight, or
    // retried after a pause.
    struct Pending
    {
        ManifestFile file;
        QString destination;
        int attempt = 0;
        bool fresh = false; // its folder is new and this is its first attempt
        bool mayBeInPlace = false;
        bool bypassCache = false; // answered with other bytes than listed before
    };

    // Starts files while the client has room for them.
    void fill();
    // The next file of the queue, checked; false when the job stopped.
    bool takeNext(Pending *next);
    void startFile(Pending pending);
    void onClientSettled(const FileOutcome &outcome);
    void updateProgress();
    void onTick();
    bool mayBeInPlace(const ManifestFile &file, const QString &destination);
    bool isNewFolder(const QString &folder);
    // False, with the refusal's texts, when a folder above destination
    // inside the install folder is a link.
    bool checkFolders(const QString &destination, QString *message, QString *detail);
    bool checkBeforeReplace(const QString &destination, QString *message, QString *detail);
    void stopJob();
    void failJob(const QString &path, const QString &message, const QString &detail);
    void completeIfDone();
    QUrl sourceFor(const ManifestFile &file, bool bypassCache) const;

    DownloadClient *m_client = nullptr;
    PartRecord m_partRecord;
    QList<ManifestFile> m_queue; // not started yet
    QList<Pending> m_retryReady; // their pause is over; they go first
    QMap<quint64, Pending> m_started; // by ticket, so oldest first
    int m_pausing = 0; // files waiting out a retry pause
    int m_mostInFlight = 0; // for the job's closing log line
    QString m_cleanRoot;
    // The job's files are reached through it alone.
    std::shared_ptr<InstallTree> m_tree;
    QUrl m_baseUrl;
    DownloadProgress m_progress;
    qint64 m_completedBytes = 0;
    QTimer m_tick;
    QElapsedTimer m_clock;
    SpeedEstimate m_speed{SpeedWindowMs};
    QList<int> m_retryPauses;
    // Counts jobs, so that a pause timer from an earlier job starts nothing.
    quint64 m_jobSerial = 0;
    bool m_running = false;
    bool m_replacedInJob = false;
    // Folders of this job's files: missing when the job first came to them
    // (so holding nothing but what this job wrote), or there already.
    QSet<QString> m_newFolders;
    QSet<QString> m_oldFolders;
    ReplaceHook m_beforeFirstReplace;
    RateLimiter m_limiter;
};

} // namespace orvel

Q_DECLARE_METATYPE(orvel::DownloadProgress)
