#include "game/installjob.h"

#include "app/format.h"
#include "app/logging.h"
#include "install/downloadclient.h"
#include "data/gameprofile.h"
#include "install/downloadmanager.h"
#include "install/installlock.h"
#include "install/installmanager.h"
#include "install/updatemanager.h"
#include "install/verificationmanager.h"
#include "net/apiclient.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

namespace orvel {

std::optional<InstallJob::Plan> InstallJob::planUpdate(const StateSnapshot &snapshot)
{
    Plan plan;
    plan.recorded = snapshot.folder.recorded;
    if (snapshot.latest.valid) {
        plan.target = snapshot.latest;
        plan.files = snapshot.pendingFiles;
    } else if (snapshot.folder.unfinished.valid) {
        // Offline: the pending record names the build, and every file
        // already in place is kept after a hash.
        plan.target = snapshot.folder.unfinished;
        plan.files = snapshot.folder.unfinished.files;
    }
    // A newer build may fetch nothing (it only drops files or names another
    // executable) and still has to be applied.
    const bool applyOnly = plan.files.isEmpty() && plan.target.valid
        && (snapshot.folder.updateUnfinished || gamestate::updateReadyWithoutDownload(snapshot));
    if (plan.files.isEmpty() && !applyOnly)
        return std::nullopt;
    // What an unfinished update still needs beyond the files in place is at
    // most what the old build lacks.
    plan.needed = snapshot.folder.updateUnfinished
        ? UpdateManager::changedFiles(snapshot.folder.recorded, plan.target)
        : plan.files;
    return plan;
}

std::optional<InstallJob::Plan> InstallJob::planVerification(const StateSnapshot &snapshot)
{
    // An unfinished update is judged against the build it was installing, so
    // that the repair finishes it.
    const bool towardsBuild = snapshot.latest.valid || snapshot.folder.unfinished.valid;
    const Manifest &manifest = snapshot.latest.valid ? snapshot.latest
        : snapshot.folder.unfinished.valid                  ? snapshot.folder.unfinished
                                                     : snapshot.folder.recorded;
    if (!manifest.valid)
        return std::nullopt;
    Plan plan;
    plan.target = towardsBuild ? manifest : Manifest();
    plan.recorded = snapshot.folder.recorded;
    plan.verifyAgainst = manifest;
    plan.finishWhenWhole = snapshot.folder.updateUnfinished;
    return plan;
}

InstallJob::Failure InstallJob::downloadFailure(const QString &message, const QString &detail)
{
    Failure failure{message, detail};
    // The texts of a failed attempt promise the next one; the download only
    // gives up once the retries are spent, and then nothing tries again.
    const std::pair<QString, QString> finalTexts[] = {
        {DownloadClient::tr("A game file could not be downloaded. The launcher will try again."),
         tr("A game file could not be downloaded. Press RETRY to try again.")},
        {DownloadClient::tr("A game file downloaded incompletely. The launcher will try again."),
         tr("A game file downloaded incompletely. Press RETRY to try again.")},
    };
    for (const auto &[attempt, spent] : finalTexts) {
        if (failure.message == attempt)
            failure.message = spent;
    }
    // The action bar shows one line; the dialog shows the whole message.
    failure.stateDetail = failure.message.section(QStringLiteral("\n\n"), 0, 0);

    // A request that met no answer (HTTP 0), broke off after a good one, or
    // was answered with an error.
    static const QRegularExpression requestFailed(QStringLiteral("\\(HTTP (\\d+)\\) for "));
    const QRegularExpressionMatch match = requestFailed.match(detail);
    if (match.hasMatch()) {
        const int status = match.captured(1).toInt();
        bool offline = false;
        failure.statusMessage = ApiClient::userMessageFor(status >= 400
                                                              ? QNetworkReply::UnknownServerError
                                                              : QNetworkReply::UnknownNetworkError,
                                                          status, &offline);
        failure.serviceFault = true;
        failure.status = offline ? ServiceStatus::Offline : ServiceStatus::Degraded;
    }
    return failure;
}

InstallJob::InstallJob(const Plan &plan, const Workers &workers, const SpaceQuery &space,
                       QObject *parent)
    : QObject(parent)
    , m_plan(plan)
    , m_workers(workers)
    , m_space(space)
{
    qRegisterMetaType<InstallJob::Failure>("orvel::InstallJob::Failure");
}

// The workers outlive a running job: the orchestrator deletes it first.
InstallJob::~InstallJob()
{
    if (!m_ended)
        end();
}

void InstallJob::start()
{
    connect(m_workers.download, &DownloadManager::finished, this, &InstallJob::onDownloadFinished);
    connect(m_workers.download, &DownloadManager::cancelled, this, [this] {
        qCInfo(lcGame) << "Install cancelled; leaving partial files in place for resume";
        fail(Failure::cancellation());
    });
    connect(m_workers.download, &DownloadManager::failed, this,
            [this](const QString &message, const QString &detail) {
                fail(downloadFailure(message, detail));
            });
    connect(m_workers.verify, &VerificationManager::finished, this, &InstallJob::onVerified);
    m_workers.download->setBeforeFirstReplace([this](QString *message, QString *detail) {
        return recordPendingBeforeFirstReplace(message, detail);
    });

    // The lock first: a second launcher on this folder must not even probe it.
    if (!takeLock())
        return;
    if (m_plan.verifyAgainst.valid) {
        m_verifying = true;
        emit stateChanged(GameState::Verifying, tr("Checking game files"));
        m_workers.verify->verify(m_plan.verifyAgainst, m_workers.install->installRoot());
        return;
    }
    if (!prepareFolder() || !hasEnoughSpace())
        return;
    download(m_plan.files);
}

void InstallJob::cancel()
{
    if (m_workers.download->isRunning())
        m_workers.download->cancel();
    if (m_workers.verify->isRunning())
        m_workers.verify->cancel();
}

bool InstallJob::takeLock()
{
    if (m_workers.lock->isHeld())
        return true;
    if (!QFileInfo(m_workers.install->stateDir()).isDir() && !prepareFolder())
        return false;
    Failure refusal;
    const InstallLock::Activity activity = m_plan.verifyAgainst.valid
        ? InstallLock::Activity::Verifying
        : InstallLock::Activity::Updating;
    if (m_workers.lock->acquire(m_workers.install->stateDir(), &refusal.message, &refusal.detail,
                                activity))
        return true;
    fail(refusal);
    return false;
}

bool InstallJob::prepareFolder()
{
    QString error;
    if (m_workers.install->prepare(&error))
        return true;
    fail({error, QStringLiteral("prepare() failed for %1").arg(m_workers.install->installRoot()),
          tr("Installation folder is not usable")});
    return false;
}

bool InstallJob::hasEnoughSpace()
{
    const qint64 required = InstallManager::requiredBytes(m_plan.needed);
    const QString folder = m_workers.install->installRoot();
    const qint64 available = m_space ? m_space(folder) : m_workers.install->freeSpace();

    if (available < 0) {
        qCWarning(lcGame) << "Could not determine free space for" << folder;
        return true;
    }
    if (available >= required)
        return true;
    fail({tr("There is not enough free space to install %1.\n\n"
             "%2 is required and %3 is available on that drive.")
              .arg(GameProfile::instance().title, format::bytes(required), format::bytes(available)),
          QStringLiteral("Required %1 bytes, available %2 bytes at %3")
              .arg(required)
              .arg(available)
              .arg(folder),
          tr("Not enough disk space")});
    return false;
}

// Files of the new build are about to replace those of the old one: from
// here on the folder is a mix until the installed record names the build.
bool InstallJob::recordPendingBeforeFirstReplace(QString *message, QString *detail)
{
    const Manifest &target = m_plan.target;
    if (!target.valid)
        return true;
    if (m_plan.recorded.valid && target.toJson() == m_plan.recorded.toJson())
        return true;
    QString error;
    if (m_workers.install->recordPending(target, &error))
        return true;
    *message = tr("The launcher could not write to the installation folder.");
    *detail = error;
    return false;
}

void InstallJob::download(const QList<ManifestFile> &files)
{
    m_verifying = false;
    // A job with nothing to fetch only runs the finishing step.
    if (files.isEmpty())
        emit stateChanged(GameState::Installing, tr("Finishing installation"));
    else
        emit stateChanged(GameState::Downloading, tr("%1 to download")
                                                      .arg(format::bytes(Manifest::totalSize(files))));
    m_workers.download->start(files, m_workers.install->installRoot(), m_plan.baseUrl);
}

void InstallJob::onDownloadFinished()
{
    if (m_ended)
        return;
    m_downloaded = true;
    emit stateChanged(GameState::Installing, tr("Finishing installation"));
    const Manifest &target = m_plan.target;
    if (!target.valid) {
        succeed();
        return;
    }
    InstallManager *install = m_workers.install;
    // A build that only drops files changes the folder here first.
    QString message;
    QString detail;
    if (!recordPendingBeforeFirstReplace(&message, &detail)) {
        fail({message, detail, tr("The installation could not be recorded")});
        return;
    }
    QString path;
    if (!install->removeDroppedFiles(m_plan.recorded, target, &path)) {
        fail({tr("The launcher could not remove a file that the new version no "
                 "longer uses:\n%1\n\nClose any program that uses it, then press "
                 "UPDATE to try again.")
                  .arg(QDir::toNativeSeparators(path)),
              QStringLiteral("Could not remove %1").arg(path),
              tr("A file could not be removed")});
        return;
    }
    if (!install->hasAllFiles(target, &path)) {
        fail({tr("Game files are incomplete: a file of the new version is missing "
                 "or has the wrong size:\n%1\n\nPress UPDATE to fetch it again.")
                  .arg(QDir::toNativeSeparators(path)),
              QStringLiteral("Missing or wrong size before the record: %1").arg(path),
              tr("Game files are incomplete")});
        return;
    }
    if (!install->flushFiles(target, &detail)) {
        fail({tr("The game files could not be written to the disk.\n\n"
                 "Check the drive, then press UPDATE to try again."),
              detail, tr("The installation could not be recorded")});
        return;
    }
    // Without its record the new build is not installed as far as any later
    // check, verification or launch can tell; saying so beats a resting
    // state that looks like success.
    if (!install->recordInstalled(target)) {
        fail({tr("The game files were downloaded, but the launcher could not "
                 "record the installation.\n\nCheck that the installation folder "
                 "can be written to, then try again."),
              QStringLiteral("recordInstalled() failed for %1").arg(install->installRoot()),
              tr("The installation could not be recorded")});
        return;
    }
    if (!install->clearPending()) {
        // The build is installed and recorded; only the note is left.
        m_notice = {tr("Version %1 is installed, but the launcher could not delete its "
                       "note of the unfinished update:\n%2\n\nCheck that the "
                       "installation folder can be written to.")
                        .arg(target.version, QDir::toNativeSeparators(install->pendingRecordPath())),
                    QStringLiteral("clearPending() failed for %1").arg(install->pendingRecordPath())};
    }
    succeed();
}

void InstallJob::onVerified(const VerificationResult &result)
{
    if (m_ended || !m_verifying)
        return;
    emit verificationFinished(result);

    if (result.cancelled) {
        fail(Failure::cancellation());
        return;
    }
    if (result.missing.isEmpty() && result.corrupt.isEmpty()) {
        qCInfo(lcGame) << "Verification passed:" << result.checked << "files";
        // Every file of the unfinished update's build is in place: only the
        // finishing step is left.
        if (m_plan.finishWhenWhole && m_plan.target.valid)
            download({});
        else
            succeed();
        return;
    }

    const QList<ManifestFile> repair = result.missing + result.corrupt;
    qCWarning(lcGame) << "Verification found" << repair.size() << "files needing repair";
    m_workers.lock->setActivity(InstallLock::Activity::Repairing);
    emit stateChanged(GameState::Repairing,
                      repair.size() == 1 ? tr("Repairing 1 file")
                                         : tr("Repairing %1 files").arg(repair.size()));
    download(repair);
}

void InstallJob::end()
{
    m_ended = true;
    // The hook points into this job, which may be deleted before the
    // download manager.
    m_workers.download->setBeforeFirstReplace({});
    m_workers.lock->release();
}

void InstallJob::succeed()
{
    end();
    emit finished();
}

void InstallJob::fail(const Failure &failure)
{
    if (m_ended)
        return;
    end();
    emit failed(failure);
}

} // namespace orvel
