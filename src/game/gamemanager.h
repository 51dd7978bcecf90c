#pragma once

#include "data/gameprofile.h"
#include "data/manifest.h"
#include "game/gamestate.h"
#include "game/installjob.h"
#include "install/downloadmanager.h"
#include "install/installlock.h"
#include "install/verificationmanager.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class QNetworkAccessManager;

namespace orvel {

class ApiClient;
class ConfigManager;
class GameLauncher;
class InstallManager;
class UpdateManager;

namespace test {
class GameStateDriver;
}

// The coordinator between the interface and the game: follows the channel
// and the folder, runs update checks, starts one InstallJob at a time and
// the game through GameLauncher, and shows the state derived from what they
// report. Created once by the application.
class GameManager : public QObject
{
    Q_OBJECT

public:
    GameManager(ConfigManager *config, ApiClient *api, QNetworkAccessManager *network,
                QObject *parent = nullptr);
    ~GameManager() override;

    // Display text of a state; empty for a value outside the enum.
    static QString stateName(GameState state);
    // The states in which a job or a pass owns the game files: Downloading,
    // Installing, Verifying and Repairing. isBusy() is the part of them that
    // can be cancelled, all but Installing.
    static bool isBusyState(GameState state);
    // The folder the game installs into when none is configured.
    static QString defaultInstallPath();

    void start();
    void primaryAction();
    void cancel();
    void verifyFiles();
    void switchChannel(const QString &channelId);
    void setInstallPath(const QString &path);
    // Asks the server for the channel's build now.
    void checkForUpdates();
    // Starts the game; refused while the folder is not one whole build.
    void launch();
    // Where the free space of the installation folder is read; unset, from
    // its drive.
    void setFreeSpaceQuery(const InstallJob::SpaceQuery &query) { m_spaceQuery = query; }

    GameState state() const { return m_view.state; }
    QString stateDetail() const { return m_view.detail; }
    bool isBusy() const;
    QString installPath() const;
    QString currentChannel() const;
    ReleaseChannel currentChannelInfo() const;
    QString installedVersion() const;
    qint64 pendingDownloadBytes() const;

signals:
    void stateChanged(orvel::GameState state, const QString &detail);
    void downloadProgressChanged(const orvel::DownloadProgress &progress);
    void verificationProgressChanged(double fraction, const QString &currentFile);
    void serviceStatusChanged(orvel::ServiceStatus status, const QString &detail);
    void errorOccurred(const QString &message, const QString &detail);
    void verificationFinished(const orvel::VerificationResult &result);
    void installPathChanged(const QString &path);
    void channelChanged(const QString &channelId);

private:
    // Tests of the window put the orchestrator into the state they show.
    friend class test::GameStateDriver;

    void setState(GameState state, const QString &detail);
    void setServiceStatus(ServiceStatus status, const QString &detail);
    void refreshState();
    void installOrUpdate();
    void startJob(const InstallJob::Plan &plan);
    void onJobFinished();
    void onJobFailed(const InstallJob::Failure &failure);
    void applyChannel();
    QString installRoot() const;
    void onUpdateAvailable(const Manifest &latest, const QList<ManifestFile> &changedFiles);
    void onUpToDate(const Manifest &latest);
    void onCheckFailed(const QString &message, const QString &detail, bool offline);
    void takeCheckAnswer(const Manifest &latest, const QList<ManifestFile> &changedFiles);
    bool discardOutcomeOfAnotherChannel();
    QList<ManifestFile> changedFilesNow(const Manifest &latest,
                                        const QList<ManifestFile> &changedFiles) const;
    QList<ManifestFile> filesToFetch(const Manifest &latest,
                                     const QList<ManifestFile> &changedFiles) const;
    StateSnapshot snapshot() const;
    bool refuseChannelSwitch();
    void followChannel(const QString &previous, const QString &channelId);
    bool refuseFolderChange(const QString &root);
    void followInstallRoot(const QString &root);
    void onConfigurationReset();

    ConfigManager *m_config = nullptr;
    InstallManager *m_install = nullptr;
    UpdateManager *m_update = nullptr;
    DownloadManager *m_download = nullptr;
    VerificationManager *m_verify = nullptr;
    GameLauncher *m_launcher = nullptr;
    InstallJob *m_job = nullptr; // the one running, if any
    InstallLock m_lock;
    InstallJob::SpaceQuery m_spaceQuery;

    StateView m_view;
    ServiceStatus m_service = ServiceStatus::Connecting;
    Manifest m_recordedManifest;
    Manifest m_latestManifest;
    QList<ManifestFile> m_pendingFiles;
    // The channel the update check points at; after a reset of the stored
    // one it is what the launcher was following.
    QString m_channel;
    // An update that was replacing files when the launcher stopped: the
    // folder may mix two builds until it is finished.
    bool m_updateUnfinished = false;
    Manifest m_unfinishedTarget;
    // INSTALL pressed while the check was still to answer: shown as
    // checking, and acted on when the answer comes.
    bool m_pressAwaitsCheck = false;
    bool m_pressActsOnAnswer = false;
    // What the update check in flight was started for: its outcome describes
    // that channel and that folder's installed build.
    QString m_checkChannel;
    QString m_checkRoot;
    QJsonObject m_checkRecord;
};

} // namespace orvel
