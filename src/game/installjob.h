#pragma once

#include "data/manifest.h"
#include "game/gamestate.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace orvel {

class DownloadManager;
class InstallLock;
class InstallManager;
class VerificationManager;
struct VerificationResult;

// One change of the game files, from the lock to the installed record:
// lock -> folder -> space -> pending record -> download -> stale removal ->
// installed record, or lock -> verification -> repair. Started by the
// orchestrator, which owns the workers it borrows, and ends in exactly one
// finished() or failed().
class InstallJob : public QObject
{
    Q_OBJECT

public:
    struct Plan
    {
        // The build recorded at the end; invalid for a repair that records
        // nothing.
        Manifest target;
        // The build the installed record names as the job starts.
        Manifest recorded;
        // Fetched; those already in place are only hashed.
        QList<ManifestFile> files;
        // What has to fit on the drive.
        QList<ManifestFile> needed;
        QUrl baseUrl;
        // Valid: judge the files against it first and repair what is
        // damaged instead of fetching files.
        Manifest verifyAgainst;
        // After a whole verification, only the finishing step is left (an
        // update that stopped after its last file).
        bool finishWhenWhole = false;
    };

    struct Failure
    {
        Failure(const QString &message = QString(), const QString &detail = QString(),
                const QString &stateDetail = QString())
            : message(message), detail(detail), stateDetail(stateDetail)
        {
        }
        static Failure cancellation()
        {
            Failure failure;
            failure.cancelled = true;
            return failure;
        }

        QString message;
        QString detail;
        // The action bar's line; empty when the state is left as it is.
        QString stateDetail;
        bool cancelled = false;
        // The host could not be reached or answered with an error: the
        // status badge says so, as after an update check.
        bool serviceFault = false;
        ServiceStatus status = ServiceStatus::Online;
        QString statusMessage;
    };

    // How the job ends after the download gave up on a file.
    static Failure downloadFailure(const QString &message, const QString &detail);

    struct Workers
    {
        InstallManager *install = nullptr;
        DownloadManager *download = nullptr;
        VerificationManager *verify = nullptr;
        InstallLock *lock = nullptr;
    };

    // Free bytes on the drive of a folder, or -1 when unknown.
    using SpaceQuery = std::function<qint64(const QString &folder)>;

    // What INSTALL or UPDATE fetches and records now; nothing while nothing
    // is known to fetch, so that a check has to answer first.
    static std::optional<Plan> planUpdate(const StateSnapshot &snapshot);
    // A pass over the files against the build the folder should hold;
    // nothing without a file list.
    static std::optional<Plan> planVerification(const StateSnapshot &snapshot);

    InstallJob(const Plan &plan, const Workers &workers, const SpaceQuery &space,
               QObject *parent = nullptr);
    ~InstallJob() override;

    void start();
    void cancel();

    bool isVerifying() const { return m_verifying; }
    // Files were fetched (or the finishing step ran): the pending list is
    // used up.
    bool downloaded() const { return m_downloaded; }
    const Plan &plan() const { return m_plan; }
    // What a finished job has to tell besides: the build is installed, but
    // something around it could not be done.
    const Failure &notice() const { return m_notice; }

signals:
    void stateChanged(orvel::GameState state, const QString &detail);
    void verificationFinished(const orvel::VerificationResult &result);
    void finished();
    void failed(const orvel::InstallJob::Failure &failure);

private:
    bool takeLock();
    bool prepareFolder();
    bool hasEnoughSpace();
    bool recordPendingBeforeFirstReplace(QString *message, QString *detail);
    void download(const QList<ManifestFile> &files);
    void onDownloadFinished();
    void onVerified(const VerificationResult &result);
    void end();
    void succeed();
    void fail(const Failure &failure);

    Plan m_plan;
    Workers m_workers;
    SpaceQuery m_space;
    bool m_verifying = false;
    bool m_downloaded = false;
    bool m_ended = false;
    Failure m_notice;
};

} // namespace orvel

Q_DECLARE_METATYPE(orvel::InstallJob::Failure)
