#include "game/gamemanager.h"

#include "app/configmanager.h"
#include "app/format.h"
#include "app/logging.h"
#include "app/paths.h"
#include "data/gameprofile.h"
#include "game/gameprocess.h"
#include "install/downloadmanager.h"
#include "install/installmanager.h"
#include "install/updatemanager.h"
#include "install/verificationmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace orvel {

GameManager::GameManager(ConfigManager *config, ApiClient *api, QNetworkAccessManager *network,
                         QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_api(api)
    , m_install(new InstallManager(this))
    , m_update(new UpdateManager(api, this))
    , m_download(new DownloadManager(network, this))
    , m_verify(new VerificationManager(this))
{
    qRegisterMetaType<GameState>("orvel::GameState");
    qRegisterMetaType<ServiceStatus>("orvel::ServiceStatus");

    applyChannel();

    connect(m_update, &UpdateManager::updateAvailable, this, &GameManager::onUpdateAvailable);
    connect(m_update, &UpdateManager::upToDate, this, &GameManager::onUpToDate);
    connect(m_update, &UpdateManager::checkFailed, this, &GameManager::onCheckFailed);

    connect(m_download, &DownloadManager::progressChanged, this,
            &GameManager::downloadProgressChanged);
    connect(m_download, &DownloadManager::finished, this, &GameManager::onDownloadFinished);
    connect(m_download, &DownloadManager::cancelled, this, &GameManager::onDownloadCancelled);
    connect(m_download, &DownloadManager::failed, this, &GameManager::onDownloadFailed);
    m_download->setBeforeFirstReplace([this](QString *message, QString *detail) {
        return recordPendingBeforeFirstReplace(message, detail);
    });

    connect(m_verify, &VerificationManager::progressChanged, this,
            &GameManager::verificationProgressChanged);
    connect(m_verify, &VerificationManager::finished, this,
            &GameManager::onVerificationFinished);

    connect(m_config, &ConfigManager::reset, this, &GameManager::onConfigurationReset);

    // The speed limit follows its setting at once, a job under way included.
    const auto applySpeedLimit = [this] {
        const double megabytes = m_config->value(QStringLiteral("launcher.downloadSpeedLimit"), 0).toDouble();
        m_download->setSpeedLimit(megabytes > 0 ? qint64(megabytes * 1e6) : 0);
    };
    applySpeedLimit();
    connect(m_config, &ConfigManager::changed, this, [applySpeedLimit](const QString &key) {
        if (key == QLatin1String("launcher.downloadSpeedLimit"))
            applySpeedLimit();
    });
    connect(m_config, &ConfigManager::reset, this, applySpeedLimit);
}

// Deleting the process object would kill a game that still runs and lose the
// player's unsaved progress; such a game is left to run on its own.
GameManager::~GameManager()
{
    if (m_gameProcess && m_gameProcess->state() != QProcess::NotRunning) {
        qCInfo(lcGame).noquote()
            << QStringLiteral("Leaving %1 running").arg(GameProfile::instance().title);
        gameprocess::leaveRunning(m_gameProcess);
        m_gameProcess = nullptr;
    }
}

QString GameManager::stateName(GameState state)
{
    switch (state) {
    case GameState::Checking:
        return QStringLiteral("Checking installation");
    case GameState::NotInstalled:
        return QStringLiteral("Not installed");
    case GameState::Installed:
        return QStringLiteral("Installed");
    case GameState::UpdateAvailable:
        return QStringLiteral("Update available");
    case GameState::Downloading:
        return QStringLiteral("Downloading");
    case GameState::Installing:
        return QStringLiteral("Installing");
    case GameState::Verifying:
        return QStringLiteral("Verifying files");
    case GameState::Repairing:
        return QStringLiteral("Repairing files");
    case GameState::Launching:
        return QStringLiteral("Launching");
    case GameState::Running:
        return QStringLiteral("Running");
    case GameState::Error:
        return QStringLiteral("Something went wrong");
    }
    return QString();
}

void GameManager::start()
{
    m_install->setInstallRoot(installRoot());
    m_recordedManifest = m_install->installedManifest();
    refreshState();

    if (!m_config->boolValue(QStringLiteral("launcher.autoCheckUpdates"), true)) {
        emit serviceStatusChanged(ServiceStatus::Connecting,
                                  QStringLiteral("Update checking is turned off"));
        return;
    }
    startUpdateCheck();
}

void GameManager::primaryAction()
{
    switch (m_state) {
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
        startUpdateCheck();
        return;
    default:
        qCInfo(lcGame) << "Primary action ignored in state" << stateName(m_state);
        return;
    }
}

void GameManager::cancel()
{
    if (m_download->isRunning())
        m_download->cancel();
    if (m_verify->isRunning())
        m_verify->cancel();
}

void GameManager::verifyFiles()
{
    if (m_verify->isRunning()) {
        qCInfo(lcGame) << "Verification already running";
        return;
    }
    // A pass over files that a running job is rewriting would report them as
    // damaged, and its repair could not start beside the running job.
    if (m_download->isRunning()) {
        emit errorOccurred(
            QStringLiteral("Finish or cancel the current download before verifying the game files."),
            QStringLiteral("Verification refused while in state %1").arg(stateName(m_state)));
        return;
    }

    // An unfinished update is judged against the build it was installing, so
    // that the repair finishes it.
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

    if (!takeInstallLock(InstallLock::Activity::Verifying))
        return;
    m_jobTarget = manifest.valid && (m_latestManifest.valid || m_unfinishedTarget.valid) ? manifest
                                                                                         : Manifest();
    setState(GameState::Verifying, QStringLiteral("Checking game files"));
    m_verify->verify(manifest, m_install->installRoot());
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
    if (!isBusyState(m_state))
        return false;
    emit errorOccurred(
        QStringLiteral("Finish or cancel the current download before switching branch."),
        QStringLiteral("Channel switch refused while in state %1").arg(stateName(m_state)));
    return true;
}

void GameManager::followChannel(const QString &previous, const QString &channelId)
{
    qCInfo(lcGame) << "Switching branch from" << previous << "to" << channelId;
    m_latestManifest = Manifest();
    m_pendingFiles.clear();
    applyChannel();
    emit channelChanged(channelId);
    refreshState();
    startUpdateCheck();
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
    if (root == m_install->installRoot() || (!m_download->isRunning() && !m_verify->isRunning()))
        return false;
    emit errorOccurred(
        QStringLiteral("Finish or cancel the current download before changing the "
                       "installation folder."),
        QStringLiteral("Installation folder change refused while in state %1")
            .arg(stateName(m_state)));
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

bool GameManager::isBusyState(GameState state)
{
    switch (state) {
    case GameState::Downloading:
    case GameState::Installing:
    case GameState::Verifying:
    case GameState::Repairing:
        return true;
    default:
        return false;
    }
}

bool GameManager::isBusy() const
{
    return isBusyState(m_state) && m_state != GameState::Installing;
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

qint64 GameManager::remainingDownloadBytes() const
{
    // After a cancelled or interrupted job part of the pending files is on
    // disk already: a ".part" resumes where it stopped, and with an
    // unfinished update a file in place at its full size is only hashed
    // again. Only without one can a file in place be the old build's.
    const QDir root(m_install->installRoot());
    qint64 left = 0;
    for (const ManifestFile &file : m_pendingFiles) {
        const QString path = root.filePath(file.path);
        if (m_updateUnfinished) {
            const QFileInfo done(path);
            if (done.isFile() && !done.isSymLink() && done.size() == file.size)
                continue;
        }
        const QFileInfo part(path + QStringLiteral(".part"));
        const qint64 have = part.isFile() && !part.isSymLink() ? part.size() : 0;
        left += std::max<qint64>(0, file.size - std::min(have, file.size));
    }
    return left;
}

void GameManager::setState(GameState state, const QString &detail)
{
    if (state == m_state && detail == m_detail)
        return;
    m_state = state;
    m_detail = detail.isEmpty() ? stateName(state) : detail;
    qCInfo(lcGame) << "State:" << stateName(m_state) << "-" << m_detail;
    emit stateChanged(m_state, m_detail);
}

void GameManager::refreshState()
{
    m_recordedManifest = m_install->installedManifest();
    m_updateUnfinished = m_install->hasPendingRecord();
    m_unfinishedTarget = m_updateUnfinished ? m_install->pendingManifest() : Manifest();
    // Stopped between writing the installed record and removing the
    // pending one: the update did finish, even if the note cannot go yet.
    if (m_updateUnfinished && !m_download->isRunning() && !updateLeftUnfinished()) {
        m_install->clearPending();
        m_updateUnfinished = false;
        m_unfinishedTarget = Manifest();
    }

    // While a job or a pass runs, its own outcome ends the state; a resting
    // state now (a late update check, a folder change) would hide the
    // progress and offer a second start beside the running one.
    if (m_download->isRunning() || m_verify->isRunning())
        return;

    // The same holds while the game is alive: the exit handler derives the
    // state instead.
    if (m_gameProcess && m_gameProcess->state() != QProcess::NotRunning) {
        const QString title = GameProfile::instance().title;
        if (m_gameProcess->state() == QProcess::Running)
            setState(GameState::Running, QStringLiteral("%1 is running").arg(title));
        else
            setState(GameState::Launching, QStringLiteral("Starting %1").arg(title));
        return;
    }

    if (!m_install->hasInstalledRecord()) {
        const qint64 required = m_latestManifest.valid
            ? m_latestManifest.totalSize()
            : GameProfile::instance().estimatedInstallSize;
        if (required < 1)
            setState(GameState::NotInstalled, QStringLiteral("Not installed"));
        else
            setState(GameState::NotInstalled,
                     QStringLiteral("%1 required").arg(format::bytes(required)));
        return;
    }

    if (m_updateUnfinished) {
        setState(GameState::UpdateAvailable, QStringLiteral("The last update did not finish"));
        return;
    }

    if (!m_pendingFiles.isEmpty()) {
        setState(GameState::UpdateAvailable,
                 QStringLiteral("%1 to download")
                     .arg(format::bytes(Manifest::totalSize(m_pendingFiles))));
        return;
    }

    // A record that is there but cannot be read leaves the build unknown:
    // UPDATE repairs it, PLAY could start any mix of files.
    if (!m_recordedManifest.valid) {
        setState(GameState::UpdateAvailable, QStringLiteral("The installed build could not be read"));
        return;
    }

    if (updateReadyWithoutDownload()) {
        setState(GameState::UpdateAvailable,
                 QStringLiteral("Version %1 is ready to install").arg(m_latestManifest.version));
        return;
    }

    const QString executable = m_install->executablePath();
    if (!executable.isEmpty() && QFileInfo::exists(executable)) {
        setState(GameState::Installed,
                 QStringLiteral("Version %1 installed").arg(m_recordedManifest.version));
        return;
    }

    setState(GameState::UpdateAvailable, QStringLiteral("Game files are incomplete"));
}

void GameManager::startUpdateCheck()
{
    emit serviceStatusChanged(ServiceStatus::Connecting,
                              QStringLiteral("Contacting the Orvel Games servers"));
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
        && (m_updateUnfinished || updateReadyWithoutDownload());
    if (files.isEmpty() && !applyOnly) {
        startUpdateCheck();
        return;
    }

    // The lock first: a second launcher on this folder must not even probe it.
    if (!takeInstallLock())
        return;
    QString error;
    if (!m_install->prepare(&error)) {
        m_lock.release();
        setState(GameState::Error, QStringLiteral("Installation folder is not usable"));
        emit errorOccurred(error,
                           QStringLiteral("prepare() failed for %1").arg(m_install->installRoot()));
        return;
    }

    // What an unfinished update still needs beyond the files in place is at
    // most what the old build lacks.
    const QList<ManifestFile> needed = m_updateUnfinished
        ? UpdateManager::changedFiles(m_recordedManifest, target)
        : files;
    if (!hasEnoughDiskSpace(needed)) {
        m_lock.release();
        return;
    }

    m_jobTarget = target;
    startDownload(files);
}

// With a pending record the folder may hold files of either build, so every
// file of the latest one is listed; those in place are only hashed.
QList<ManifestFile> GameManager::filesToFetch(const Manifest &latest,
                                              const QList<ManifestFile> &changedFiles) const
{
    return m_install->hasPendingRecord() ? latest.files : changedFiles;
}

bool GameManager::updateReadyWithoutDownload() const
{
    return m_pendingFiles.isEmpty() && m_latestManifest.valid && m_recordedManifest.valid
        && m_latestManifest.isNewerThan(m_recordedManifest);
}

bool GameManager::takeInstallLock(InstallLock::Activity activity)
{
    if (m_lock.isHeld())
        return true;
    if (!QFileInfo(m_install->stateDir()).isDir()) {
        QString error;
        if (!m_install->prepare(&error)) {
            setState(GameState::Error, QStringLiteral("Installation folder is not usable"));
            emit errorOccurred(error, QStringLiteral("prepare() failed for %1")
                                          .arg(m_install->installRoot()));
            return false;
        }
    }
    QString message;
    QString detail;
    if (m_lock.acquire(m_install->stateDir(), &message, &detail, activity))
        return true;
    emit errorOccurred(message, detail);
    return false;
}

// Files of the new build are about to replace those of the old one: from
// here on the folder is a mix until the installed record names the build.
bool GameManager::recordPendingBeforeFirstReplace(QString *message, QString *detail)
{
    if (!m_jobTarget.valid)
        return true;
    if (m_recordedManifest.valid && m_jobTarget.toJson() == m_recordedManifest.toJson())
        return true;
    QString error;
    if (m_install->recordPending(m_jobTarget, &error))
        return true;
    *message = QStringLiteral("The launcher could not write to the installation folder.");
    *detail = error;
    return false;
}

bool GameManager::hasEnoughDiskSpace(const QList<ManifestFile> &files)
{
    const qint64 required = m_install->requiredBytes(files);
    const qint64 available = availableSpace();
    const QString folder = m_install->installRoot();

    if (available < 0) {
        qCWarning(lcGame) << "Could not determine free space for" << folder;
        return true;
    }
    if (available < required) {
        setState(GameState::Error, QStringLiteral("Not enough disk space"));
        emit errorOccurred(
            QStringLiteral("There is not enough free space to install %1.\n\n"
                           "%2 is required and %3 is available on that drive.")
                .arg(GameProfile::instance().title, format::bytes(required),
                     format::bytes(available)),
            QStringLiteral("Required %1 bytes, available %2 bytes at %3")
                .arg(required)
                .arg(available)
                .arg(folder));
        return false;
    }
    return true;
}

qint64 GameManager::availableSpace() const
{
    return m_install->freeSpace();
}

void GameManager::startDownload(const QList<ManifestFile> &files)
{
    // A job with nothing to fetch only runs the finishing step.
    if (files.isEmpty())
        setState(GameState::Installing, QStringLiteral("Finishing installation"));
    else
        setState(GameState::Downloading,
                 QStringLiteral("%1 to download").arg(format::bytes(Manifest::totalSize(files))));
    m_download->start(files, m_install->installRoot(), m_update->baseUrl());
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

// A pending record that names the installed build is only a note left over.
bool GameManager::updateLeftUnfinished() const
{
    if (!m_install->hasPendingRecord())
        return false;
    const Manifest pending = m_install->pendingManifest();
    const Manifest installed = m_install->installedManifest();
    return !pending.valid || !installed.valid || pending.toJson() != installed.toJson();
}

void GameManager::launch()
{
    if (updateLeftUnfinished()) {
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

    const QString title = GameProfile::instance().title;
    setState(GameState::Launching, QStringLiteral("Starting %1").arg(title));

    const QStringList arguments = QProcess::splitCommand(
        m_config->stringValue(QStringLiteral("game.launchArguments"), QString()));

    if (!m_gameProcess) {
        m_gameProcess = new QProcess(this);
        connect(m_gameProcess, &QProcess::started, this, &GameManager::onProcessStarted);
        connect(m_gameProcess, &QProcess::errorOccurred, this, &GameManager::onProcessError);
        connect(m_gameProcess, &QProcess::finished, this, &GameManager::onProcessFinished);
        gameprocess::keepApart(m_gameProcess);
    }

    m_gameProcess->setWorkingDirectory(QFileInfo(executable).absolutePath());
    qCInfo(lcGame) << "Launching" << executable << arguments;
    m_gameProcess->setProgram(executable);
    m_gameProcess->setArguments(arguments);
    // Nobody reads the game's output; kept in pipes, all it ever prints
    // would pile up in the launcher's memory while the game runs.
    m_gameProcess->setStandardOutputFile(QProcess::nullDevice());
    m_gameProcess->setStandardErrorFile(QProcess::nullDevice());
    m_gameProcess->start();
}

// An outcome that arrives after a branch switch describes the old branch:
// taking it would fetch that branch's files from the new one's address.
bool GameManager::discardOutcomeOfAnotherChannel()
{
    if (m_checkChannel == currentChannel())
        return false;
    qCInfo(lcGame) << "Discarding the update check for branch" << m_checkChannel
                   << "after the switch to" << currentChannel();
    startUpdateCheck();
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

void GameManager::onUpdateAvailable(const Manifest &latest, const QList<ManifestFile> &changedFiles)
{
    if (discardOutcomeOfAnotherChannel())
        return;
    m_latestManifest = latest;
    m_pendingFiles = filesToFetch(latest, changedFilesNow(latest, changedFiles));
    emit serviceStatusChanged(ServiceStatus::Online,
                              QStringLiteral("Connected to the Orvel Games servers"));
    refreshState();
}

void GameManager::onUpToDate(const Manifest &latest)
{
    if (discardOutcomeOfAnotherChannel())
        return;
    m_latestManifest = latest;
    m_pendingFiles = filesToFetch(latest, changedFilesNow(latest, {}));
    emit serviceStatusChanged(ServiceStatus::Online,
                              QStringLiteral("Connected to the Orvel Games servers"));
    refreshState();
}

void GameManager::onCheckFailed(const QString &message, const QString &detail, bool offline)
{
    if (discardOutcomeOfAnotherChannel())
        return;
    emit serviceStatusChanged(offline ? ServiceStatus::Offline : ServiceStatus::Degraded, message);
    qCWarning(lcGame) << "Update check failed, continuing in offline mode:" << detail;
    refreshState();
}

void GameManager::onDownloadFinished()
{
    setState(GameState::Installing, QStringLiteral("Finishing installation"));
    const Manifest target = m_jobTarget;
    if (target.valid) {
        const auto fail = [this](const QString &state, const QString &message, const QString &detail) {
            m_lock.release();
            setState(GameState::Error, state);
            emit errorOccurred(message, detail);
        };
        // A build that only drops files changes the folder here first.
        QString message;
        QString detail;
        if (!recordPendingBeforeFirstReplace(&message, &detail)) {
            fail(QStringLiteral("The installation could not be recorded"), message, detail);
            return;
        }
        QString path;
        if (!m_install->removeDroppedFiles(m_recordedManifest, target, &path)) {
            fail(QStringLiteral("A file could not be removed"),
                 QStringLiteral("The launcher could not remove a file that the new version no "
                                "longer uses:\n%1\n\nClose any program that uses it, then press "
                                "UPDATE to try again.")
                     .arg(QDir::toNativeSeparators(path)),
                 QStringLiteral("Could not remove %1").arg(path));
            return;
        }
        if (!m_install->hasAllFiles(target, &path)) {
            fail(QStringLiteral("Game files are incomplete"),
                 QStringLiteral("Game files are incomplete: a file of the new version is missing "
                                "or has the wrong size:\n%1\n\nPress UPDATE to fetch it again.")
                     .arg(QDir::toNativeSeparators(path)),
                 QStringLiteral("Missing or wrong size before the record: %1").arg(path));
            return;
        }
        if (!m_install->flushFiles(target, &detail)) {
            fail(QStringLiteral("The installation could not be recorded"),
                 QStringLiteral("The game files could not be written to the disk.\n\n"
                                "Check the drive, then press UPDATE to try again."),
                 detail);
            return;
        }
        // Without its record the new build is not installed as far as any
        // later check, verification or launch can tell; saying so beats a
        // resting state that looks like success.
        if (!m_install->recordInstalled(target)) {
            m_lock.release();
            setState(GameState::Error, QStringLiteral("The installation could not be recorded"));
            emit errorOccurred(
                QStringLiteral("The game files were downloaded, but the launcher could not "
                               "record the installation.\n\nCheck that the installation folder "
                               "can be written to, then try again."),
                QStringLiteral("recordInstalled() failed for %1").arg(m_install->installRoot()));
            return;
        }
        m_config->setValue(QStringLiteral("game.installedVersion"), target.version);
        m_config->setValue(QStringLiteral("game.installedBuild"), target.build);
        if (!m_install->clearPending()) {
            // The build is installed and recorded; only the note is left.
            m_jobTarget = Manifest();
            m_lock.release();
            m_pendingFiles.clear();
            refreshState();
            emit errorOccurred(
                QStringLiteral("Version %1 is installed, but the launcher could not delete its "
                               "note of the unfinished update:\n%2\n\nCheck that the "
                               "installation folder can be written to.")
                    .arg(target.version, QDir::toNativeSeparators(m_install->pendingRecordPath())),
                QStringLiteral("clearPending() failed for %1").arg(m_install->pendingRecordPath()));
            return;
        }
    }
    m_jobTarget = Manifest();
    m_lock.release();
    m_pendingFiles.clear();
    refreshState();
}

void GameManager::onDownloadCancelled()
{
    m_lock.release();
    qCInfo(lcGame) << "Install cancelled; leaving partial files in place for resume";
    refreshState();
}

void GameManager::onDownloadFailed(const QString &message, const QString &detail)
{
    m_lock.release();
    // The action bar shows one line; the dialog shows the whole message.
    setState(GameState::Error, message.section(QStringLiteral("\n\n"), 0, 0));
    emit errorOccurred(message, detail);
}

void GameManager::onVerificationFinished(const VerificationResult &result)
{
    emit verificationFinished(result);

    if (result.cancelled) {
        m_lock.release();
        refreshState();
        return;
    }
    if (result.missing.isEmpty() && result.corrupt.isEmpty()) {
        qCInfo(lcGame) << "Verification passed:" << result.checked << "files";
        // Every file of the unfinished update's build is in place: only
        // the finishing step is left.
        if (m_updateUnfinished && m_jobTarget.valid) {
            startDownload({});
            return;
        }
        m_lock.release();
        refreshState();
        return;
    }

    const QList<ManifestFile> repair = result.missing + result.corrupt;
    qCWarning(lcGame) << "Verification found" << repair.size() << "files needing repair";
    setState(GameState::Repairing,
             QStringLiteral("Repairing %1 file%2")
                 .arg(repair.size())
                 .arg(repair.size() == 1 ? QString() : QStringLiteral("s")));
    startDownload(repair);
}

void GameManager::onProcessStarted()
{
    // A pass begun while the game was still starting keeps its state; its
    // outcome derives Running once it ends.
    if (m_download->isRunning() || m_verify->isRunning())
        return;
    setState(GameState::Running,
             QStringLiteral("%1 is running").arg(GameProfile::instance().title));
}

void GameManager::onProcessError(QProcess::ProcessError error)
{
    const QString errorText = m_gameProcess ? m_gameProcess->errorString() : QString();
    qCCritical(lcGame) << "Game process error:"
                       << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error)
                       << errorText;
    // The files are fine then; verifying them would not help.
    const bool argumentsTooLong = error == QProcess::FailedToStart && m_gameProcess
        && gameprocess::argumentsTooLong(m_gameProcess->program(), m_gameProcess->arguments());
    emit errorOccurred(
        argumentsTooLong
            ? QStringLiteral("The game could not be started because its launch arguments are "
                             "too long.\n\nShorten the launch arguments in Settings.")
            : QStringLiteral("The game could not be started.\n\n"
                             "If this keeps happening, verify the game files from Settings."),
        errorText);
    refreshState();
}

void GameManager::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    qCInfo(lcGame) << "Game exited with code" << exitCode
                   << (exitStatus == QProcess::CrashExit ? "(crashed)" : "(normal)");
    refreshState();
}

} // namespace orvel
