/*
 * Coordinates installing, updating, verifying and launching the game. Signals from the check, the
 * job and the launcher change the known manifest, the pending files, the service status or m_job;
 * refreshState then rereads the folder records and derives the visible state from a snapshot of
 * them. primaryAction chooses its step from that state. A single InstallJob is held in m_job, and
 * while it is set a folder change or a new verification is refused. start() must run first, since
 * it gives the install manager its folder.
 */
#include "game/gamemanager.h"

#include "app/configmanager.h"
#include "app/logging.h"
#include "app/paths.h"
#include "game/gamelauncher.h"
#include "game/speedlimit.h"
#include "game/updatecheck.h"
#include "install/installmanager.h"

#include <QDir>
#include <QProcess>

#include <utility>

namespace orvel {

// Members are initialised in the order of their declaration, so m_install has to be declared
// before m_check, which takes its pointer.
GameManager::GameManager(ConfigManager *config, ApiClient *api, QNetworkAccessManager *network,
                         QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_install(new InstallManager(this))
    , m_check(new UpdateCheck(api, m_install, this))
    , m_download(new DownloadManager(network, this))
    , m_verify(new VerificationManager(this))
    , m_launcher(new GameLauncher(this))
{
    qRegisterMetaType<GameState>("orvel::GameState");
    qRegisterMetaType<ServiceStatus>("orvel::ServiceStatus");

    // The check remembers the branch in use, which onConfigurationReset later compares with the
    // store.
    m_check->follow(currentChannel());
    connect(m_check, &UpdateCheck::asked, this, [this] {
        setServiceStatus(ServiceStatus::Connecting, tr("Contacting the Orvel Games servers"));
    });
    connect(m_check, &UpdateCheck::answered, this, &GameManager::onCheckAnswered);
    connect(m_check, &UpdateCheck::failed, this, &GameManager::onCheckFailed);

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

    speedlimit::follow(m_config, m_download, this);
}

// A running job goes before the workers it borrows. The launcher, a child,
// leaves a game that still runs to run on its own.
GameManager::~GameManager()
{
    delete m_job;
}

void GameManager::start()
{
    // The root has to be set before refreshState, which reads the folder's records through
    // m_install.
    m_install->setInstallRoot(installRoot());
    refreshState();

    // This skips the automatic check alone; installOrUpdate still asks for one when a press finds
    // nothing to plan.
    if (!m_config->boolValue(QStringLiteral("launcher.autoCheckUpdates"), true)) {
        setServiceStatus(ServiceStatus::Connecting, tr("Update checking is turned off"));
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
        // Leaves Error explicitly, because refreshState keeps the current state when it derives no
        // new one.
        setState(GameState::Checking, QString());
        refreshState();
        checkForUpdates();
        return;
    default:
        qCInfo(lcGame) << "Primary action ignored in state" << stateName(m_view.state);
        return;
    }
}

// The job is not released here; onJobFailed does that and, for a cancelled job, refreshes the
// state without an error message.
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
        refuseWhileBusy(
            tr("Finish or cancel the current download before verifying the game files."),
            QStringLiteral("Verification"));
        return;
    }

    std::optional<InstallJob::Plan> plan = InstallJob::planVerification(snapshot());
    if (!plan) {
        emit errorOccurred(
            tr("The launcher does not have a file list to verify against yet.\n\n"
               "Connect to the internet and check for updates first."),
            QStringLiteral("No valid manifest available for verification"));
        return;
    }
    startJob(*plan);
}

void GameManager::switchChannel(const QString &channelId)
{
    const QString previous = currentChannel();
    // Choosing the branch already in use returns before the busy test, so it raises no error even
    // during a job.
    if (channelId == previous)
        return;

    if (refuseChannelSwitch())
        return;

    // Once this is stored currentChannel() gives the new branch, so the old one is passed along
    // separately.
    m_config->setValue(QStringLiteral("game.channel"), channelId);
    followChannel(previous, channelId);
}

bool GameManager::refuseChannelSwitch()
{
    if (!isBusyState(m_view.state))
        return false;
    refuseWhileBusy(tr("Finish or cancel the current download before switching branch."),
                    QStringLiteral("Channel switch"));
    return true;
}

void GameManager::refuseWhileBusy(const QString &message, const QString &name)
{
    emit errorOccurred(message,
                       QStringLiteral("%1 refused while in state %2").arg(name, stateName(m_view.state)));
}

void GameManager::followChannel(const QString &previous, const QString &channelId)
{
    qCInfo(lcGame) << "Switching branch from" << previous << "to" << channelId;
    // Cleared before the new check answers, as the old branch's manifest and file list would
    // otherwise enter the next snapshot and could be planned as an install.
    m_latestManifest = Manifest();
    m_pendingFiles.clear();
    // A press meant the old branch's build.
    m_pressAwaitsCheck = m_pressActsOnAnswer = false;
    m_check->follow(channelId);
    emit channelChanged(channelId);
    refreshState();
    checkForUpdates();
}

void GameManager::setInstallPath(const QString &path)
{
    // Cleaning makes "C:/Games/" and "C:/Games" the same text, so the comparisons of folders below
    // do not see a move where there is none.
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
    refuseWhileBusy(tr("Finish or cancel the current download before changing the installation "
                       "folder."),
                    QStringLiteral("Installation folder change"));
    return true;
}

void GameManager::followInstallRoot(const QString &root)
{
    // Has to be worked out before the next line replaces the root it compares with.
    const bool moved = root != m_install->installRoot();
    m_install->setInstallRoot(root);
    qCInfo(lcGame) << "Installation folder set to" << root;

    // The pending list was worked out against the old folder's build; only
    // those files fetched into a folder holding another build (or none) would
    // then be recorded as the complete build.
    if (moved && m_latestManifest.valid)
        m_pendingFiles = m_check->filesToFetch(m_latestManifest);

    // Sends the stored setting, which can be empty while root is the default folder.
    emit installPathChanged(installPath());
    refreshState();
}

void GameManager::onConfigurationReset()
{
    // The store is back at its defaults; the folder and the branch in use
    // follow it as their setters would. A change refused in the middle of a
    // job is said so, and the store is given back what is really in use.
    const QString root = m_install->installRoot();
    // With no root set yet there is nothing to move; start() reads the store itself.
    if (!root.isEmpty() && installRoot() != root) {
        if (refuseFolderChange(installRoot()))
            m_config->setValue(QStringLiteral("game.installPath"), root);
        else
            followInstallRoot(installRoot());
    }

    // The store no longer holds the branch in use, so it is taken from the check.
    const QString previous = m_check->channel();
    if (currentChannel() != previous) {
        if (refuseChannelSwitch())
            m_config->setValue(QStringLiteral("game.channel"), previous);
        else
            followChannel(previous, currentChannel());
    }
}

// The raw setting, possibly empty; installRoot() puts the default folder in its place.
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

// Relies on the unfinished-update flag from the last refreshState; that flag decides whether
// full-size files in place count as done.
qint64 GameManager::remainingDownloadBytes() const
{
    return FolderRecords::remainingBytes(m_install->installRoot(), m_pendingFiles,
                                         m_folder.updateUnfinished);
}

// An unchanged view ends here, so refreshState can be called freely without repeating
// stateChanged.
void GameManager::setState(GameState state, const QString &detail)
{
    const StateView view = StateView::of(state, detail);
    if (view == m_view)
        return;
    m_view = view;
    qCInfo(lcGame) << "State:" << stateName(m_view.state) << "-" << m_view.detail;
    emit stateChanged(m_view.state, m_view.detail);
}

// Unlike setState this emits on each call, even when the status and text are the same.
void GameManager::setServiceStatus(ServiceStatus status, const QString &detail)
{
    m_service = status;
    emit serviceStatusChanged(status, detail);
}

// The order decides: a job outranks the game, and isRunning is asked before isActive because a
// running game is active too.
StateSnapshot GameManager::snapshot() const
{
    const Occupant occupant = m_job   ? Occupant::Job
        : m_launcher->isRunning()     ? Occupant::GameRunning
        : m_launcher->isActive()      ? Occupant::GameStarting
                                      : Occupant::Nobody;
    const GameProfile &profile = GameProfile::instance();
    return {m_folder,    m_latestManifest, m_pendingFiles, occupant, m_service, m_pressAwaitsCheck,
            profile.estimatedInstallSize, profile.title};
}

// The records are read before the snapshot, which copies m_folder. Passing m_job tells read()
// whether a leftover pending record may be removed.
void GameManager::refreshState()
{
    m_folder = FolderRecords::read(*m_install, m_job);
    if (const std::optional<StateView> view = gamestate::derive(snapshot()))
        setState(view->state, view->detail);
}

// Hands over the installed record as the last refreshState read it, so a change on disk needs a
// refresh before this call.
void GameManager::checkForUpdates()
{
    m_check->ask(m_folder.recorded);
}

void GameManager::installOrUpdate()
{
    std::optional<InstallJob::Plan> plan = InstallJob::planUpdate(snapshot());
    if (!plan) {
        // Nothing known to fetch: the press waits for the check. One that
        // was already asked acts on its answer; one this press asks for
        // (checks are off) first shows what the install needs.
        m_pressActsOnAnswer = m_check->isBusy();
        m_pressAwaitsCheck = true;
        // The busy flag is read before this call, which may itself make the check busy and so blur
        // whose question is being answered.
        checkForUpdates();
        refreshState();
        return;
    }
    startJob(*plan);
}

// m_job must be null on entry, since the pointer is overwritten; verifyFiles tests it, while
// installOrUpdate is reached through the state.
void GameManager::startJob(InstallJob::Plan plan)
{
    plan.baseUrl = m_check->baseUrl();
    m_job = new InstallJob(plan, {m_install, m_download, m_verify, &m_lock}, m_spaceQuery, this);
    connect(m_job, &InstallJob::stateChanged, this, &GameManager::setState);
    connect(m_job, &InstallJob::verificationFinished, this, &GameManager::verificationFinished);
    connect(m_job, &InstallJob::finished, this, &GameManager::onJobFinished);
    connect(m_job, &InstallJob::failed, this, &GameManager::onJobFailed);
    // Comes last, so that a job reporting from within start() finds its connections made and m_job
    // set.
    m_job->start();
}

void GameManager::onJobFinished()
{
    // Cleared before refreshState, or the snapshot would still name the job as occupant. The
    // object is read further down and is the sender of this signal, hence deleteLater.
    InstallJob *job = std::exchange(m_job, nullptr);
    job->deleteLater();
    // A pass that downloaded nothing leaves the recorded version and the pending files as they
    // were.
    if (job->downloaded()) {
        const Manifest &target = job->plan().target;
        if (target.valid) {
            m_config->setValue(QStringLiteral("game.installedVersion"), target.version);
            m_config->setValue(QStringLiteral("game.installedBuild"), target.build);
        }
        m_pendingFiles.clear();
    }
    refreshState();
    // Sent after the refresh, so a handler of the message finds the new state in place.
    if (!job->notice().message.isEmpty())
        emit errorOccurred(job->notice().message, job->notice().detail);
}

void GameManager::onJobFailed(const InstallJob::Failure &failure)
{
    // Deletion waits for the event loop, so failure stays readable below even if the job owns it.
    std::exchange(m_job, nullptr)->deleteLater();
    if (failure.cancelled) {
        refreshState();
        return;
    }
    if (failure.serviceFault)
        setServiceStatus(failure.status, failure.statusMessage);
    // Set directly, because the snapshot carries no trace of the failure from which refreshState
    // could derive Error.
    if (!failure.stateDetail.isEmpty())
        setState(GameState::Error, failure.stateDetail);
    emit errorOccurred(failure.message, failure.detail);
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
    // Looks at the disk again, as the files may have changed since the Installed state was
    // derived.
    if (const std::optional<GameLauncher::Refusal> refusal = GameLauncher::refusal(*m_install)) {
        setState(GameState::UpdateAvailable, refusal->stateDetail);
        emit errorOccurred(refusal->message, refusal->detail);
        return;
    }
    // Covers an update that is known but not begun, which leaves no pending record for the test
    // above to find.
    if (!m_pendingFiles.isEmpty()) {
        qCWarning(lcGame) << "Refusing to launch with a pending update";
        return;
    }

    // Set before the start, because a failure may be reported from within it and the refresh that
    // follows must have the last word.
    setState(GameState::Launching, tr("Starting %1").arg(GameProfile::instance().title));
    // The stored text is split as a command line: -name "Big Map" becomes two arguments, -name and
    // Big Map.
    m_launcher->start(m_install->executablePath(),
                      QProcess::splitCommand(m_config->stringValue(
                          QStringLiteral("game.launchArguments"), QString())));
}

void GameManager::onCheckAnswered(const Manifest &latest, const QList<ManifestFile> &filesToFetch)
{
    m_latestManifest = latest;
    m_pendingFiles = filesToFetch;
    setServiceStatus(ServiceStatus::Online, tr("Connected to the Orvel Games servers"));
    // Taken and cleared at once, so one press starts at most one install.
    const bool act = std::exchange(m_pressActsOnAnswer, false);
    // Part of the snapshot, so it has to be cleared before the refresh.
    m_pressAwaitsCheck = false;
    refreshState();
    // The state may have moved on since the press. Without a plan installOrUpdate would only ask
    // for another check, hence the last test.
    if (act && (m_view.state == GameState::NotInstalled || m_view.state == GameState::UpdateAvailable)
        && InstallJob::planUpdate(snapshot()))
        installOrUpdate();
}

// The manifest and pending files of an earlier answer are kept, so an install can still be planned
// from them; a waiting press is dropped.
void GameManager::onCheckFailed(const QString &message, const QString &detail, bool offline)
{
    m_pressAwaitsCheck = m_pressActsOnAnswer = false;
    setServiceStatus(offline ? ServiceStatus::Offline : ServiceStatus::Degraded, message);
    qCWarning(lcGame) << "Update check failed, continuing in offline mode:" << detail;
    refreshState();
}

} // namespace orvel
