#include "game/gamemanager.h"

#include "app/configmanager.h"
#include "app/logging.h"
#include "app/paths.h"
#include "data/gameprofile.h"
#include "game/gamelauncher.h"
#include "install/downloadmanager.h"
#include "install/installmanager.h"
#include "install/updatemanager.h"
#include "install/verificationmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <utility>

namespace orvel {

GameManager::GameManager(ConfigManager *config, ApiClient *api, QNetworkAccessManager *network,
                         QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_install(new InstallManager(this))
    , m_update(new UpdateManager(api, this))
    , m_download(new DownloadManager(network, this))
    , m_verify(new VerificationManager(this))
    , m_launcher(new GameLauncher(this))
{
    qRegisterMetaType<GameState>("orvel::GameState");
    qRegisterMetaType<ServiceStatus>("orvel::ServiceStatus");

    applyChannel();

    connect(m_update, &UpdateManager::updateAvailable, this, &GameManager::onUpdateAvailable);
    connect(m_update, &UpdateManager::upToDate, this, &GameManager::onUpToDate);
    connect(m_update, &UpdateManager::checkFailed, this, &GameManager::onCheckFailed);

    connect(m_download, &DownloadManager::progressChanged, this,
            &GameManager::downloadProgressChanged);
    connect(m_verify, &VerificationManager::progressChanged, this,
            &GameManager::verificationProgressChanged);

    // A pass begun while the game was still starting keeps its state; its
    // outcome derives Running once it ends.
    connect(m_launcher, &GameLauncher::started, this, &GameManager::refreshState);
    connect(m_launcher, &GameLauncher::finished, this, &GameManager::refreshState);
    connect(m_launcher, &GameLauncher::failed, this,
            [this](const QString &message, const QString &detail) {
                emit errorOccurred(message, detail);
                refreshState();
            });

    connect(m_config, &ConfigManager::reset, this, &GameManager::onConfigurationReset);
}

// The launcher, a child, leaves a game that still runs to run on its own.
GameManager::~GameManager() = default;

QString GameManager::stateName(GameState state)
{
    return gamestate::name(state);
}

bool GameManager::isBusyState(GameState state)
{
    return gamestate::isBusy(state);
}

void GameManager::start()
{
    m_install->setInstallRoot(installRoot());
    refreshState();

    if (!m_config->boolValue(QStringLiteral("launcher.autoCheckUpdates"), true)) {
        setServiceStatus(ServiceStatus::Connecting, QStringLiteral("Update checking is turned off"));
        return;
    }
    checkForUpdates();
}

void GameManager::primaryAction()
{
    switch (m_view.state) {
    case GameState::NotInstalled:
    case GameState::UpdateAvailable:
        installOrUpdate();
        return;
    case GameState::Installed:
        launch();
        return;
    case GameState::Error:
        setState(GameState::Checking, QString());
        refreshState();
        checkForUpdates();
        return;
    default:
        qCInfo(lcGame) << "Primary action ignored in state" << stateName(m_view.state);
        return;
    }
}

void GameManager::cancel()
{
    if (m_job)
        m_job->cancel();
}

void GameManager::verifyFiles()
{
    if (m_job && m_job->isVerifying()) {
        qCInfo(lcGame) << "Verification already running";
        return;
    }
    // A pass over files that a running job is rewriting would report them as
    // damaged, and its repair could not start beside the running job.
    if (m_job) {
        emit errorOccurred(
            QStringLiteral("Finish or cancel the current download before verifying the game files."),
            QStringLiteral("Verification refused while in state %1").arg(stateName(m_view.state)));
        return;
    }

    // An unfinished update is judged against the build it was installing, so
    // that the repair finishes it.
    const bool towardsBuild = m_latestManifest.valid || m_unfinishedTarget.valid;
    const Manifest &manifest = m_latestManifest.valid ? m_latestManifest
        : m_unfinishedTarget.valid                    ? m_unfinishedTarget
                                                      : m_recordedManifest;
    if (!manifest.valid) {
        emit errorOccurred(
            QStringLiteral("The launcher does not have a file list to verify against yet.\n\n"
                           "Connect to the internet and check for updates first."),
            QStringLiteral("No valid manifest available for verification"));
        return;
    }

    InstallJob::Plan plan;
    plan.target = towardsBuild ? manifest : Manifest();
    plan.recorded = m_recordedManifest;
    plan.baseUrl = m_update->baseUrl();
    plan.verifyAgainst = manifest;
    plan.finishWhenWhole = m_updateUnfinished;
    startJob(plan);
}

void GameManager::switchChannel(const QString &channelId)
{
    const QString previous = currentChannel();
    if (channelId == previous)
        return;

    if (refuseChannelSwitch())
        return;

    m_config->setValue(QStringLiteral("game.channel"), channelId);
    followChannel(previous, channelId);
}

bool GameManager::refuseChannelSwitch()
{
    if (!isBusyState(m_view.state))
        return false;
    emit errorOccurred(
        QStringLiteral("Finish or cancel the current download before switching branch."),
        QStringLiteral("Channel switch refused while in state %1").arg(stateName(m_view.state)));
    return true;
}

void GameManager::followChannel(const QString &previous, const QString &channelId)
{
    qCInfo(lcGame) << "Switching branch from" << previous << "to" << channelId;
    m_latestManifest = Manifest();
    m_pendingFiles.clear();
    // A press meant the old branch's build.
    m_pressAwaitsCheck = m_pressActsOnAnswer = false;
    applyChannel();
    emit channelChanged(channelId);
    refreshState();
    checkForUpdates();
}

void GameManager::setInstallPath(const QString &path)
{
    const QString cleaned = QDir::cleanPath(path);
    if (refuseFolderChange(cleaned))
        return;
    m_config->setValue(QStringLiteral("game.installPath"), cleaned);
    followInstallRoot(cleaned);
}

bool GameManager::refuseFolderChange(const QString &root)
{
    // A running job writes into the folder it was started with, and a pass
    // judges that folder; their outcome would record a build, or repair
    // files, in the new folder that never received them.
    if (root == m_install->installRoot() || !m_job)
        return false;
    emit errorOccurred(
        QStringLiteral("Finish or cancel the current download before changing the "
                       "installation folder."),
        QStringLiteral("Installation folder change refused while in state %1")
            .arg(stateName(m_view.state)));
    return true;
}

void GameManager::followInstallRoot(const QString &root)
{
    const bool moved = root != m_install->installRoot();
    m_install->setInstallRoot(root);
    qCInfo(lcGame) << "Installation folder set to" << root;

    // The pending list was worked out against the old folder's build; only
    // those files fetched into a folder holding another build (or none) would
    // then be recorded as the complete build.
    if (moved && m_latestManifest.valid)
        m_pendingFiles = filesToFetch(m_latestManifest,
                                      UpdateManager::changedFiles(m_install->installedManifest(),
                                                                  m_latestManifest));

    emit installPathChanged(installPath());
    refreshState();
}

void GameManager::onConfigurationReset()
{
    // The store is back at its defaults; the folder and the branch in use
    // follow it as their setters would. A change refused in the middle of a
    // job is said so, and the store is given back what is really in use.
    const QString root = m_install->installRoot();
    if (!root.isEmpty() && installRoot() != root) {
        if (refuseFolderChange(installRoot()))
            m_config->setValue(QStringLiteral("game.installPath"), root);
        else
            followInstallRoot(installRoot());
    }

    const QString previous = m_channel;
    if (currentChannel() != previous) {
        if (refuseChannelSwitch())
            m_config->setValue(QStringLiteral("game.channel"), previous);
        else
            followChannel(previous, currentChannel());
    }
}

bool GameManager::isBusy() const
{
    return gamestate::isCancellable(m_view.state);
}

QString GameManager::installPath() const
{
    return m_config->stringValue(QStringLiteral("game.installPath"), QString());
}

QString GameManager::currentChannel() const
{
    const QString stored = m_config->stringValue(QStringLiteral("game.channel"), QString());
    return stored.isEmpty() ? GameProfile::instance().defaultChannel : stored;
}

ReleaseChannel GameManager::currentChannelInfo() const
{
    return GameProfile::instance().channel(currentChannel());
}

QString GameManager::installedVersion() const
{
    return m_recordedManifest.valid ? m_recordedManifest.version : QString();
}

qint64 GameManager::pendingDownloadBytes() const
{
    return Manifest::totalSize(m_pendingFiles);
}

void GameManager::setState(GameState state, const QString &detail)
{
    const StateView view = StateView::of(state, detail);
    if (view == m_view)
        return;
    m_view = view;
    qCInfo(lcGame) << "State:" << stateName(m_view.state) << "-" << m_view.detail;
    emit stateChanged(m_view.state, m_view.detail);
}

void GameManager::setServiceStatus(ServiceStatus status, const QString &detail)
{
    m_service = status;
    emit serviceStatusChanged(status, detail);
}

StateSnapshot GameManager::snapshot() const
{
    StateSnapshot snapshot;
    snapshot.hasRecord = m_install->hasInstalledRecord();
    snapshot.recorded = m_recordedManifest;
    snapshot.updateUnfinished = m_updateUnfinished;
    snapshot.latest = m_latestManifest;
    snapshot.pendingFiles = m_pendingFiles;
    const QString executable = m_install->executablePath();
    snapshot.executablePresent = !executable.isEmpty() && QFileInfo::exists(executable);
    snapshot.occupant = m_job                     ? Occupant::Job
        : m_launcher->isRunning()                 ? Occupant::GameRunning
        : m_launcher->isActive()                  ? Occupant::GameStarting
                                                  : Occupant::Nobody;
    snapshot.service = m_service;
    snapshot.pressAwaitsCheck = m_pressAwaitsCheck;
    snapshot.estimatedSize = GameProfile::instance().estimatedInstallSize;
    snapshot.title = GameProfile::instance().title;
    return snapshot;
}

void GameManager::refreshState()
{
    m_recordedManifest = m_install->installedManifest();
    m_updateUnfinished = m_install->hasPendingRecord();
    m_unfinishedTarget = m_updateUnfinished ? m_install->pendingManifest() : Manifest();
    // Stopped between writing the installed record and removing the
    // pending one: the update did finish.
    if (m_unfinishedTarget.valid && m_recordedManifest.valid
        && m_unfinishedTarget.toJson() == m_recordedManifest.toJson() && !m_job
        && m_install->clearPending()) {
        m_updateUnfinished = false;
        m_unfinishedTarget = Manifest();
    }

    if (const std::optional<StateView> view = gamestate::derive(snapshot()))
        setState(view->state, view->detail);
}

void GameManager::checkForUpdates()
{
    setServiceStatus(ServiceStatus::Connecting, QStringLiteral("Contacting the Orvel Games servers"));
    // A check already in flight carries on; it keeps what it was started for.
    if (!m_update->isBusy()) {
        m_checkChannel = currentChannel();
        m_checkRoot = m_install->installRoot();
        m_checkRecord = m_recordedManifest.toJson();
    }
    m_update->checkForUpdates(m_recordedManifest);
}

void GameManager::installOrUpdate()
{
    Manifest target;
    QList<ManifestFile> files;
    if (m_latestManifest.valid) {
        target = m_latestManifest;
        files = m_pendingFiles;
    } else if (m_unfinishedTarget.valid) {
        // Offline: the pending record names the build, and every file
        // already in place is kept after a hash.
        target = m_unfinishedTarget;
        files = target.files;
    }
    // A newer build may fetch nothing (it only drops files or names another
    // executable) and still has to be applied.
    const bool applyOnly = files.isEmpty() && target.valid
        && (m_updateUnfinished || gamestate::updateReadyWithoutDownload(snapshot()));
    if (files.isEmpty() && !applyOnly) {
        // Nothing known to fetch: the press waits for the check. One that
        // was already asked acts on its answer; one this press asks for
        // (checks are off) first shows what the install needs.
        m_pressActsOnAnswer = m_update->isBusy();
        m_pressAwaitsCheck = true;
        checkForUpdates();
        refreshState();
        return;
    }

    InstallJob::Plan plan;
    plan.target = target;
    plan.recorded = m_recordedManifest;
    plan.files = files;
    // What an unfinished update still needs beyond the files in place is at
    // most what the old build lacks.
    plan.needed = m_updateUnfinished ? UpdateManager::changedFiles(m_recordedManifest, target) : files;
    plan.baseUrl = m_update->baseUrl();
    startJob(plan);
}

void GameManager::startJob(const InstallJob::Plan &plan)
{
    m_job = new InstallJob(plan, {m_install, m_download, m_verify, &m_lock}, m_spaceQuery, this);
    connect(m_job, &InstallJob::stateChanged, this, &GameManager::setState);
    connect(m_job, &InstallJob::verificationFinished, this, &GameManager::verificationFinished);
    connect(m_job, &InstallJob::finished, this, &GameManager::onJobFinished);
    connect(m_job, &InstallJob::failed, this, &GameManager::onJobFailed);
    m_job->start();
}

void GameManager::onJobFinished()
{
    InstallJob *job = std::exchange(m_job, nullptr);
    job->deleteLater();
    if (job->downloaded()) {
        const Manifest &target = job->plan().target;
        if (target.valid) {
            m_config->setValue(QStringLiteral("game.installedVersion"), target.version);
            m_config->setValue(QStringLiteral("game.installedBuild"), target.build);
        }
        m_pendingFiles.clear();
    }
    refreshState();
}

void GameManager::onJobFailed(const InstallJob::Failure &failure)
{
    std::exchange(m_job, nullptr)->deleteLater();
    if (failure.cancelled) {
        refreshState();
        return;
    }
    if (!failure.stateDetail.isEmpty())
        setState(GameState::Error, failure.stateDetail);
    emit errorOccurred(failure.message, failure.detail);
}

void GameManager::applyChannel()
{
    const QString id = currentChannel();
    m_channel = id;
    const ReleaseChannel channel = GameProfile::instance().channel(id);
    m_update->setManifestUrl(channel.manifest);
    qCInfo(lcGame) << "Update channel is" << id << "->" << channel.manifest;
}

QString GameManager::installRoot() const
{
    const QString configured = installPath();
    return configured.isEmpty() ? defaultInstallPath() : configured;
}

QString GameManager::defaultInstallPath()
{
    return QDir(paths::defaultGamesDirectory()).filePath(GameProfile::instance().installFolderName);
}

void GameManager::launch()
{
    if (m_install->hasPendingRecord()) {
        setState(GameState::UpdateAvailable, QStringLiteral("The last update did not finish"));
        emit errorOccurred(
            QStringLiteral("The last update of the game did not finish, so its files may be a mix "
                           "of two versions.\n\nPress UPDATE to finish the update, then play."),
            QStringLiteral("Launch refused: pending update recorded in %1")
                .arg(m_install->pendingRecordPath()));
        return;
    }

    const QString executable = m_install->executablePath();
    if (executable.isEmpty() || !QFileInfo::exists(executable)) {
        setState(GameState::UpdateAvailable, QStringLiteral("Game files are incomplete"));
        emit errorOccurred(
            QStringLiteral("The game could not be started because its files are missing.\n\n"
                           "Verify the game files from Settings to repair the installation."),
            QStringLiteral("Executable not found at %1").arg(executable));
        return;
    }

    if (!m_pendingFiles.isEmpty()) {
        qCWarning(lcGame) << "Refusing to launch with a pending update";
        return;
    }

    setState(GameState::Launching, QStringLiteral("Starting %1").arg(GameProfile::instance().title));
    m_launcher->start(executable, QProcess::splitCommand(m_config->stringValue(
                                      QStringLiteral("game.launchArguments"), QString())));
}

// An outcome that arrives after a branch switch describes the old branch:
// taking it would fetch that branch's files from the new one's address.
bool GameManager::discardOutcomeOfAnotherChannel()
{
    if (m_checkChannel == currentChannel())
        return false;
    qCInfo(lcGame) << "Discarding the update check for branch" << m_checkChannel
                   << "after the switch to" << currentChannel();
    checkForUpdates();
    return true;
}

// The check compared the build that was on disk when it began. A folder
// change or a finished download since then leaves its list describing
// another build: fetched as it is, files would be missed or fetched twice.
QList<ManifestFile> GameManager::changedFilesNow(const Manifest &latest,
                                                 const QList<ManifestFile> &changedFiles) const
{
    const Manifest installed = m_install->installedManifest();
    if (m_checkRoot == m_install->installRoot() && installed.toJson() == m_checkRecord)
        return changedFiles;
    return UpdateManager::changedFiles(installed, latest);
}

// With a pending record the folder may hold files of either build, so every
// file of the latest one is listed; those in place are only hashed.
QList<ManifestFile> GameManager::filesToFetch(const Manifest &latest,
                                              const QList<ManifestFile> &changedFiles) const
{
    return m_install->hasPendingRecord() ? latest.files : changedFiles;
}

void GameManager::onUpdateAvailable(const Manifest &latest, const QList<ManifestFile> &changedFiles)
{
    if (!discardOutcomeOfAnotherChannel())
        takeCheckAnswer(latest, changedFiles);
}

void GameManager::onUpToDate(const Manifest &latest)
{
    if (!discardOutcomeOfAnotherChannel())
        takeCheckAnswer(latest, {});
}

void GameManager::takeCheckAnswer(const Manifest &latest, const QList<ManifestFile> &changedFiles)
{
    m_latestManifest = latest;
    m_pendingFiles = filesToFetch(latest, changedFilesNow(latest, changedFiles));
    setServiceStatus(ServiceStatus::Online, QStringLiteral("Connected to the Orvel Games servers"));
    const bool act = std::exchange(m_pressActsOnAnswer, false);
    m_pressAwaitsCheck = false;
    refreshState();
    const bool somethingToApply = !m_pendingFiles.isEmpty() || m_updateUnfinished
        || gamestate::updateReadyWithoutDownload(snapshot());
    if (act && somethingToApply
        && (m_view.state == GameState::NotInstalled || m_view.state == GameState::UpdateAvailable))
        installOrUpdate();
}

void GameManager::onCheckFailed(const QString &message, const QString &detail, bool offline)
{
    if (discardOutcomeOfAnotherChannel())
        return;
    m_pressAwaitsCheck = m_pressActsOnAnswer = false;
    setServiceStatus(offline ? ServiceStatus::Offline : ServiceStatus::Degraded, message);
    qCWarning(lcGame) << "Update check failed, continuing in offline mode:" << detail;
    refreshState();
}

} // namespace orvel
