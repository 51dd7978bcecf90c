#pragma once

#include "data/gameprofile.h"
#include "data/manifest.h"
#include "game/folderrecords.h"
#include "game/gamestate.h"
#include "game/installjob.h"
#include "install/downloadmanager.h"
#include "install/installlock.h"
#include "install/verificationmanager.h"

#include <QList>
#include <QObject>
#include <QString>

class QNetworkAccessManager;

namespace orvel {

class ApiClient;
class ConfigManager;
class GameLauncher;
class InstallManager;
class UpdateCheck;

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
    static QString stateName(GameState state) { return gamestate::name(state); }
    // The states in which a job or a pass owns the game files: Downloading,
    // Installing, Verifying and Repairing. isBusy() is the part of them that
    // can be cancelled, all but Installing.
    static bool isBusyState(GameState state) { return gamestate::isBusy(state); }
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
    bool isBusy() const { return gamestate::isCancellable(m_view.state); }
    QString installPath() const;
    QString currentChannel() const;
    ReleaseChannel currentChannelInfo() const;
    QString installedVersion() const
    {
        return m_folder.recorded.valid ? m_folder.recorded.version : QString();
    }
    qint64 pendingDownloadBytes() const { return Manifest::totalSize(m_pendingFiles); }
    // The part of the pending files still to be fetched, less what earlier
    // attempts left on disk.
    qint64 remainingDownloadBytes() const;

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
    void startJob(InstallJob::Plan plan);
    void onJobFinished();
    void onJobFailed(const InstallJob::Failure &failure);
    QString installRoot() const;
    void onCheckAnswered(const Manifest &latest, const QList<ManifestFile> &filesToFetch);
    void onCheckFailed(const QString &message, const QString &detail, bool offline);
    StateSnapshot snapshot() const;
    bool refuseChannelSwitch();
    void refuseWhileBusy(const QString &message, const QString &name);
    void followChannel(const QString &previous, const QString &channelId);
    bool refuseFolderChange(const QString &root);
    void followInstallRoot(const QString &root);
    void onConfigurationReset();

    ConfigManager *m_config = nullptr;
    InstallManager *m_install = nullptr;
    UpdateCheck *m_check = nullptr;
    DownloadManager *m_download = nullptr;
    VerificationManager *m_verify = nullptr;
    GameLauncher *m_launcher = nullptr;
    InstallJob *m_job = nullptr; // the one running, if any
    InstallLock m_lock;
    InstallJob::SpaceQuery m_spaceQuery;

    StateView m_view;
    ServiceStatus m_service = ServiceStatus::Connecting;
    FolderRecords m_folder;
    Manifest m_latestManifest;
    QList<ManifestFile> m_pendingFiles;
    // INSTALL pressed while the check was still to answer: shown as
    // checking, and acted on when the answer comes.
    bool m_pressAwaitsCheck = false;
    bool m_pressActsOnAnswer = false;
};

} // namespace orvel
