#pragma once

#include "data/gameprofile.h"
#include "data/manifest.h"
#include "install/downloadmanager.h"
#include "install/installlock.h"
#include "install/verificationmanager.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QProcess>
#include <QString>

class QNetworkAccessManager;

namespace orvel {

class ApiClient;
class ConfigManager;
class InstallManager;
class UpdateManager;

// What the launcher is doing with the game; stateName() gives the texts.
enum class GameState {
    Checking,
    NotInstalled,
    Installed,
    UpdateAvailable,
    Downloading,
    Installing,
    Verifying,
    Repairing,
    Launching,
    Running,
    Error,
};

// Reachability of the studio's services, as the status badge shows it.
enum class ServiceStatus {
    Connecting,
    Online,
    Offline,
    Maintenance,
    Degraded,
};

// The hub between the install pipeline and the interface: owns the four
// workers and the game process, turns their outcomes into one GameState and
// decides what the primary button does. Created once by the application.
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

    GameState state() const { return m_state; }
    QString stateDetail() const { return m_detail; }
    bool isBusy() const;
    QString installPath() const;
    QString currentChannel() const;
    ReleaseChannel currentChannelInfo() const;
    QString installedVersion() const;
    qint64 pendingDownloadBytes() const;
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

protected:
    // The steps below are the state machine's internals; they are protected
    // so that a test can drive one step at a time.
    void setState(GameState state, const QString &detail);
    void refreshState();
    void startUpdateCheck();
    void installOrUpdate();
    bool hasEnoughDiskSpace(const QList<ManifestFile> &files);
    void startDownload(const QList<ManifestFile> &files);
    void applyChannel();
    void launch();

    // Free bytes for the installation folder; a test overrides it to
    // provoke the space check without filling a disk.
    virtual qint64 availableSpace() const;

    QString installRoot() const;

private:
    void onUpdateAvailable(const Manifest &latest, const QList<ManifestFile> &changedFiles);
    void onUpToDate(const Manifest &latest);
    void onCheckFailed(const QString &message, const QString &detail, bool offline);
    void onDownloadFinished();
    void onDownloadCancelled();
    void onDownloadFailed(const QString &message, const QString &detail);
    void onVerificationFinished(const VerificationResult &result);
    void onProcessStarted();
    void onProcessError(QProcess::ProcessError error);
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    bool discardOutcomeOfAnotherChannel();
    QList<ManifestFile> changedFilesNow(const Manifest &latest,
                                        const QList<ManifestFile> &changedFiles) const;
    QList<ManifestFile> filesToFetch(const Manifest &latest,
                                     const QList<ManifestFile> &changedFiles) const;
    bool updateReadyWithoutDownload() const;
    bool updateLeftUnfinished() const;
    bool takeInstallLock(InstallLock::Activity activity = InstallLock::Activity::Updating);
    bool recordPendingBeforeFirstReplace(QString *message, QString *detail);
    bool refuseChannelSwitch();
    void followChannel(const QString &previous, const QString &channelId);
    bool refuseFolderChange(const QString &root);
    void followInstallRoot(const QString &root);
    void onConfigurationReset();

    ConfigManager *m_config = nullptr;
    ApiClient *m_api = nullptr;
    InstallManager *m_install = nullptr;
    UpdateManager *m_update = nullptr;
    DownloadManager *m_download = nullptr;
    VerificationManager *m_verify = nullptr;
    QProcess *m_gameProcess = nullptr;

    GameState m_state = GameState::Checking;
    QString m_detail;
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
    // The build the running job installs; invalid for a repair that records
    // nothing.
    Manifest m_jobTarget;
    InstallLock m_lock;
    // What the update check in flight was started for: its outcome describes
    // that channel and that folder's installed build.
    QString m_checkChannel;
    QString m_checkRoot;
    QJsonObject m_checkRecord;
};

} // namespace orvel

Q_DECLARE_METATYPE(orvel::GameState)
Q_DECLARE_METATYPE(orvel::ServiceStatus)
