#include "install/downloadmanager.h"

#include "app/logging.h"
#include "install/downloadclient.h"
#include "install/installtree.h"
#include "install/sourceurl.h"
#include "install/pathguard.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <algorithm>

namespace orvel {

DownloadManager::DownloadManager(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent),
      m_client(new DownloadClient(network, this)),
      m_retryPauses(defaultRetryPauses())
{
    registerMetaTypes();
    m_tick.setInterval(TickIntervalMs);
    connect(m_client, &DownloadClient::progress, this, &DownloadManager::updateProgress);
    connect(m_client, &DownloadClient::transferred, this, &DownloadManager::fill);
    connect(m_client, &DownloadClient::settled, this, &DownloadManager::onClientSettled);
    connect(&m_tick, &QTimer::timeout, this, &DownloadManager::onTick);
    m_client->setPartRecord(&m_partRecord);
    m_client->setRateLimiter(&m_limiter);
    m_client->setBeforeWrite([this](const QString &destination, QString *message, QString *detail) {
        return checkFolders(destination, message, detail);
    });
    m_client->setBeforeReplace([this](const QString &destination, QString *message, QString *detail) {
        return checkBeforeReplace(destination, message, detail);
    });
}

DownloadManager::~DownloadManager() = default;

void DownloadManager::registerMetaTypes()
{
    qRegisterMetaType<DownloadProgress>("orvel::DownloadProgress");
}

QList<int> DownloadManager::defaultRetryPauses()
{
    return {1000, 3000, 8000};
}

void DownloadManager::setRetryPauses(const QList<int> &milliseconds)
{
    m_retryPauses = milliseconds.isEmpty() ? defaultRetryPauses() : milliseconds;
}

void DownloadManager::setStallTimeout(int milliseconds)
{
    m_client->setStallTimeout(milliseconds);
}

void DownloadManager::setFirstByteTimeout(int milliseconds)
{
    m_client->setFirstByteTimeout(milliseconds);
}

void DownloadManager::setSpeedLimit(qint64 bytesPerSecond)
{
    if (bytesPerSecond != m_limiter.rate())
        qCInfo(lcDownload) << "Download speed limit:" << bytesPerSecond << "bytes per second";
    m_limiter.setRate(bytesPerSecond);
}

void DownloadManager::setMaxInFlight(int requests)
{
    m_client->setMaxInFlight(requests);
}

void DownloadManager::start(const QList<ManifestFile> &files, const QString &installRoot,
                            const QUrl &baseUrl)
{
    if (m_running) {
        qCWarning(lcDownload) << "start() called while a download job is already running; ignoring";
        return;
    }
    ++m_jobSerial;
    m_queue = files;
    m_retryReady.clear();
    m_started.clear();
    m_pausing = 0;
    m_cleanRoot = QDir::cleanPath(installRoot);
    m_tree = std::make_shared<InstallTree>(m_cleanRoot);
    m_client->setInstallTree(m_tree);
    m_baseUrl = baseUrl;
    m_running = true;
    m_completedBytes = 0;
    m_replacedInJob = false;
    m_newFolders.clear();
    m_oldFolders.clear();
    m_speed.clear();
    m_partRecord.open(m_tree);

    m_progress = DownloadProgress();
    m_limiter.takeHeldBack(); // an earlier job's
    m_progress.filesTotal = int(files.size());
    m_progress.bytesTotal = Manifest::totalSize(files);
    m_mostInFlight = 0;

    qCInfo(lcDownload) << "Starting download of" << files.size() << "files," << m_progress.bytesTotal
                       << "bytes into" << installRoot;
    m_clock.start();
    m_tick.start();
    fill();
}

void DownloadManager::stopJob()
{
    m_running = false;
    m_tick.stop();
    // Checks still pending belong to a job that is over.
    m_client->cancel();
    m_partRecord.close();
    m_queue.clear();
    m_retryReady.clear();
    m_started.clear();
    m_pausing = 0;
}

void DownloadManager::failJob(const QString &path, const QString &message, const QString &detail)
{
    stopJob();
    qCCritical(lcDownload) << "Giving up on" << path << ":" << detail;
    emit failed(message, detail);
}

bool DownloadManager::takeNext(Pending *next)
{
    const QString &root = m_cleanRoot;
    const QString path = m_queue.constFirst().path;
    const QString destination = QDir::cleanPath(QDir(root).filePath(path));
    const bool inside = !path.isEmpty() && destination.size() > root.size()
        && destination.startsWith(root)
        && (root.endsWith(QLatin1Char('/')) || destination.at(root.size()) == QLatin1Char('/'));
    if (!inside) {
        failJob(path, tr("The update could not be applied safely and was stopped."),
                QStringLiteral("Manifest path escaped the install root: %1").arg(path));
        return false;
    }
    // In a folder this job made, a file cannot be in place before the job
    // puts it there (a manifest lists each path once).
    next->fresh = isNewFolder(destination.left(destination.lastIndexOf(QLatin1Char('/'))));
    next->mayBeInPlace = !next->fresh && mayBeInPlace(m_queue.constFirst(), destination);
    // The text stays inside; the folders on disk must as well. A file to
    // fetch is checked by the client once its request is out, before its
    // ".part" is made.
    if (next->mayBeInPlace) {
        QString message;
        QString detail;
        if (!checkFolders(destination, &message, &detail)) {
            failJob(path, message, detail);
            return false;
        }
    }
    next->file = m_queue.takeFirst();
    next->destination = destination;
    next->attempt = 0;
    return true;
}

void DownloadManager::fill()
{
    // A loop, not recursion: a resumed job may find thousands of files
    // already in place.
    while (m_running) {
        if (!m_retryReady.isEmpty()) {
            if (!m_client->hasRoomFor(m_retryReady.constFirst().file.size))
                return;
            startFile(m_retryReady.takeFirst());
            continue;
        }
        if (m_queue.isEmpty()) {
            completeIfDone();
            return;
        }
        // A file waiting out its pause goes before the files after it, as
        // with one file at a time; those already in flight go on.
        if (m_pausing > 0)
            return;
        if (!m_client->hasRoomFor(m_queue.constFirst().size))
            return;
        Pending next;
        if (!takeNext(&next))
            return;
        startFile(next);
    }
}

void DownloadManager::startFile(Pending pending)
{
    // Only a first attempt in a new folder knows that no ".part" is there.
    const bool partMayExist = !pending.fresh;
    pending.fresh = false;
    const quint64 ticket =
        m_client->start(sourceFor(pending.file, pending.bypassCache), pending.destination, pending.file.size,
                        pending.file.sha256, pending.file.executable, partMayExist,
                        pending.mayBeInPlace);
    pending.mayBeInPlace = false;
    m_started.insert(ticket, pending);
    m_mostInFlight = std::max(m_mostInFlight, m_client->transfersInFlight());
    if (m_started.size() == 1 || m_progress.currentFile.isEmpty())
        m_progress.currentFile = pending.file.path;
}

// A file left by an earlier job (cancelled, failed or killed) with the
// listed size may already be the right one.
bool DownloadManager::mayBeInPlace(const ManifestFile &file, const QString &destination)
{
    // Looked at for every file of a job, so one stat; a link is never taken.
    return m_tree->plainFileSize(m_tree->relativePath(destination)) == file.size;
}

bool DownloadManager::isNewFolder(const QString &folder)
{
    if (m_newFolders.contains(folder))
        return true;
    if (m_oldFolders.contains(folder))
        return false;
    // One look per folder instead of two per file.
    if (folder.size() > m_cleanRoot.size()
        && m_tree->kindOf(m_tree->relativePath(folder)) == InstallTree::Kind::Missing) {
        m_newFolders.insert(folder);
        return true;
    }
    m_oldFolders.insert(folder);
    return false;
}

bool DownloadManager::checkFolders(const QString &destination, QString *message, QString *detail)
{
    const QString link = m_tree->firstLink(m_tree->relativePath(destination), false);
    if (link.isEmpty())
        return true;
    *message = pathguard::refusalMessage(link);
    *detail = pathguard::refusalDetail(link);
    return false;
}

bool DownloadManager::checkBeforeReplace(const QString &destination, QString *message,
                                         QString *detail)
{
    // Checked again right before the rename: the folders may have changed
    // during the transfer.
    if (!checkFolders(destination, message, detail))
        return false;
    if (!m_replacedInJob && m_beforeFirstReplace) {
        if (!m_beforeFirstReplace(message, detail))
            return false;
    }
    m_replacedInJob = true;
    return true;
}

void DownloadManager::completeIfDone()
{
    if (!m_running || !m_queue.isEmpty() || !m_retryReady.isEmpty() || m_pausing > 0
        || !m_started.isEmpty() || m_client->isActive()) {
        return;
    }
    stopJob();
    // Every .part of the job is in place: nothing left to remember.
    m_partRecord.discard();
    m_progress.bytesReceived = m_progress.bytesTotal;
    m_progress.secondsRemaining = 0;
    m_progress.bytesPerSecond = 0.0;
    m_progress.speedLimit = 0;
    emit progressChanged(m_progress);
    qCInfo(lcDownload).nospace() << "Download job complete: " << m_progress.filesTotal
                                 << " files, at most " << m_mostInFlight << " at once";
    emit finished();
}

QUrl DownloadManager::sourceFor(const ManifestFile &file, bool bypassCache) const
{
    QUrl source;
    if (!file.url.isEmpty()) {
        source = m_baseUrl.resolved(QUrl(file.url, QUrl::TolerantMode));
    } else {
        // A manifest path is a file name, not URL text: "#" or "%41" in it are
        // part of the name and must be encoded, never read as URL syntax.
        QUrl relative;
        relative.setPath(file.path, QUrl::DecodedMode);
        source = m_baseUrl.resolved(relative);
    }
    // Caches ignore the request's no-cache; one that served other bytes than
    // listed would serve them again for the same address.
    return bypassCache ? sourceurl::withDigest(source, file.sha256) : source;
}

void DownloadManager::updateProgress()
{
    // Files settled, and the bytes of those still on their way: on disk,
    // though not yet proven, they count as received, not as done.
    m_progress.bytesReceived = Manifest::addSizes(m_completedBytes, m_client->bytesInFlight());
    // The oldest file in flight, or else the oldest still being checked.
    const quint64 oldest = m_client->oldestInFlight();
    const auto it = oldest != 0 ? m_started.constFind(oldest) : m_started.constBegin();
    if (it != m_started.constEnd())
        m_progress.currentFile = it->file.path;
}

void DownloadManager::onClientSettled(const FileOutcome &outcome)
{
    if (!m_running)
        return;
    const auto it = m_started.find(outcome.ticket);
    if (it == m_started.end())
        return;
    Pending pending = it.value();
    m_started.erase(it);
    if (outcome.ok) {
        m_completedBytes = Manifest::addSizes(m_completedBytes, pending.file.size);
        ++m_progress.filesDone;
        updateProgress();
        fill();
        return;
    }

    // A failed attempt may leave a ".part" behind, and files go back in the
    // queue: from now on every file is looked for on disk.
    m_newFolders.clear();
    if (sourceurl::isWrongContent(outcome.detail))
        pending.bypassCache = true;
    const int before = pending.attempt;
    ++pending.attempt;
    if (outcome.retryable && pending.attempt < MaxAttempts && !m_retryPauses.isEmpty()) {
        const int index = std::clamp(before, 0, int(m_retryPauses.size()) - 1);
        const int pause = m_retryPauses.at(index);
        qCWarning(lcDownload) << "Retrying" << pending.file.path << "in" << pause << "ms"
                              << "(attempt" << pending.attempt + 1 << "of" << MaxAttempts << ")";
        // The others go on meanwhile; the file counts as under way, so the
        // job is not done before it.
        ++m_pausing;
        updateProgress();
        const quint64 serial = m_jobSerial;
        QTimer::singleShot(pause, Qt::PreciseTimer, this, [this, serial, pending] {
            if (!m_running || serial != m_jobSerial)
                return;
            --m_pausing;
            m_retryReady.append(pending);
            fill();
        });
        fill();
        return;
    }
    failJob(pending.file.path, outcome.message, outcome.detail);
}

void DownloadManager::onTick()
{
    updateProgress();
    const double speed = m_speed.add(m_clock.elapsed(), m_progress.bytesReceived);
    if (speed >= 0) {
        m_progress.bytesPerSecond = speed;
        if (speed > 1024.0) {
            m_progress.secondsRemaining =
                qint64(double(m_progress.bytesTotal - m_progress.bytesReceived) / speed);
        } else {
            m_progress.secondsRemaining = -1;
        }
    }
    m_progress.speedLimit = m_limiter.takeHeldBack() ? m_limiter.rate() : 0;
    emit progressChanged(m_progress);
}

double SpeedEstimate::add(qint64 timeMs, qint64 bytes)
{
    m_samples.append({timeMs, bytes});
    while (m_samples.size() >= 3 && timeMs - m_samples.first().first > m_windowMs)
        m_samples.removeFirst();
    if (m_samples.size() < 2)
        return -1;
    const qint64 dt = m_samples.last().first - m_samples.first().first;
    const qint64 db = m_samples.last().second - m_samples.first().second;
    if (dt <= 0 || db < 0)
        return -1;
    return double(db) * 1000.0 / double(dt);
}

void DownloadManager::cancel()
{
    if (!m_running)
        return;
    qCInfo(lcDownload) << "Download cancelled by the user";
    stopJob();
    emit cancelled();
}

} // namespace orvel
