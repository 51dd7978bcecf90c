#include "install/downloadmanager.h"

#include "app/logging.h"
#include "install/downloadclient.h"
#include "install/installtree.h"
#include "install/pathguard.h"
#include "install/sha256hasher.h"
#include "install/sourceurl.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <algorithm>

namespace orvel {

DownloadManager::DownloadManager(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent),
      m_network(network),
      m_client(new DownloadClient(network, this)),
      m_retryPauses(defaultRetryPauses())
{
    registerMetaTypes();
    m_tick.setInterval(TickIntervalMs);
    connect(m_client, &DownloadClient::progress, this, &DownloadManager::onClientProgress);
    connect(m_client, &DownloadClient::transferred, this, &DownloadManager::onClientTransferred);
    connect(m_client, &DownloadClient::finished, this, &DownloadManager::onClientFinished);
    connect(m_client, &DownloadClient::failed, this, &DownloadManager::onClientFailed);
    connect(&m_tick, &QTimer::timeout, this, &DownloadManager::onTick);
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

void DownloadManager::setSpeedLimit(qint64 bytesPerSecond)
{
    if (bytesPerSecond != m_limiter.rate())
        qCInfo(lcDownload) << "Download speed limit:" << bytesPerSecond << "bytes per second";
    m_limiter.setRate(bytesPerSecond);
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
    m_installRoot = installRoot;
    m_cleanRoot = QDir::cleanPath(installRoot);
    m_tree = std::make_shared<InstallTree>(m_cleanRoot);
    m_client->setInstallTree(m_tree);
    m_baseUrl = baseUrl;
    m_running = true;
    m_cancelled = false;
    m_completedBytes = 0;
    m_attempt = 0;
    m_replacedInJob = false;
    m_newFolders.clear();
    m_oldFolders.clear();
    m_speed.clear();
    m_checking.clear();
    m_transferring = false;

    m_progress = DownloadProgress();
    m_limiter.takeHeldBack(); // an earlier job's
    m_progress.filesTotal = int(files.size());
    m_progress.bytesTotal = Manifest::totalSize(files);

    qCInfo(lcDownload) << "Starting download of" << files.size() << "files," << m_progress.bytesTotal
                       << "bytes into" << installRoot;
    m_clock.start();
    m_tick.start();
    startNextFile();
}

void DownloadManager::stopJob()
{
    m_running = false;
    m_tick.stop();
    // Checks still pending belong to a job that is over.
    m_client->cancel();
    m_checking.clear();
    m_transferring = false;
}

void DownloadManager::startNextFile()
{
    // A loop, not recursion: a resumed job may find thousands of files
    // already in place one after another.
    for (;;) {
        if (m_cancelled || !m_running)
            return;
        if (m_queue.isEmpty()) {
            completeIfDone();
            return;
        }

        const QString &root = m_cleanRoot;
        const QString path = m_queue.constFirst().path;
        const QString destination = QDir::cleanPath(QDir(root).filePath(path));
        const bool inside = !path.isEmpty() && destination.size() > root.size()
            && destination.startsWith(root)
            && (root.endsWith(QLatin1Char('/')) || destination.at(root.size()) == QLatin1Char('/'));
        if (!inside) {
            stopJob();
            const QString detail = QStringLiteral("Manifest path escaped the install root: %1").arg(path);
            qCCritical(lcDownload) << "Giving up on" << path << ":" << detail;
            emit failed(tr("The update could not be applied safely and was stopped."), detail);
            return;
        }
        // In a folder this job made, a file cannot be in place before the
        // job puts it there (a manifest lists each path once).
        const bool fresh = isNewFolder(destination.left(destination.lastIndexOf(QLatin1Char('/'))));
        // A file found in place is hashed here, between events; the digests
        // still pending for earlier files land first, so that none of their
        // outcomes can arrive in the middle of it. onClientFinished comes
        // back here once they have.
        const bool candidate = !fresh && mayBeInPlace(m_queue.constFirst(), destination);
        if (candidate && !m_checking.isEmpty())
            return;

        // The text stays inside; the folders on disk must as well. A file to
        // fetch is checked by the client once its request is out, before
        // its ".part" is made.
        if (candidate) {
            QString message;
            QString detail;
            if (!checkFolders(destination, &message, &detail)) {
                stopJob();
                qCCritical(lcDownload) << "Giving up on" << path << ":" << detail;
                emit failed(message, detail);
                return;
            }
        }

        m_current = m_queue.takeFirst();
        m_attempt = 0;
        m_bypassCache = false;
        m_currentIsFresh = fresh;
        m_progress.currentFile = m_current.path;
        m_destination = destination;
        if (candidate) {
            const quint64 serial = m_jobSerial;
            const bool inPlace = isAlreadyInPlace(m_current, destination);
            if (serial != m_jobSerial || m_cancelled || !m_running)
                return;
            if (inPlace) {
                qCInfo(lcDownload) << "Already in place, not fetching again:" << m_current.path;
                m_completedBytes = Manifest::addSizes(m_completedBytes, m_current.size);
                ++m_progress.filesDone;
                m_progress.bytesReceived = m_completedBytes;
                continue;
            }
        }
        startCurrentFile();
        return;
    }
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

// Hashing such a file is far cheaper than fetching it again.
bool DownloadManager::isAlreadyInPlace(const ManifestFile &file, const QString &destination)
{
    const quint64 serial = m_jobSerial;
    QFile opened;
    if (!m_tree->openForReading(opened, m_tree->relativePath(destination)))
        return false;
    const QString digest =
        Sha256Hasher::hashFile(opened, nullptr, nullptr, [this, serial](qint64 bytesSoFar) {
            m_progress.bytesReceived = Manifest::addSizes(m_completedBytes, bytesSoFar);
            // Keeps the window painting while a large file is hashed here.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            return serial == m_jobSerial && !m_cancelled && m_running;
        });
    return Sha256Hasher::matches(digest, file.sha256);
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
    if (!m_running || m_transferring || !m_checking.isEmpty() || !m_queue.isEmpty())
        return;
    stopJob();
    m_progress.bytesReceived = m_progress.bytesTotal;
    m_progress.secondsRemaining = 0;
    m_progress.bytesPerSecond = 0.0;
    m_progress.speedLimit = 0;
    emit progressChanged(m_progress);
    qCInfo(lcDownload) << "Download job complete";
    emit finished();
}

QUrl DownloadManager::sourceFor(const ManifestFile &file) const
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
    return m_bypassCache ? sourceurl::withDigest(source, file.sha256) : source;
}

void DownloadManager::startCurrentFile()
{
    m_transferring = true;
    // Only a first attempt in a new folder knows that no ".part" is there.
    const bool partMayExist = !m_currentIsFresh;
    m_currentIsFresh = false;
    m_client->start(sourceFor(m_current), m_destination, m_current.size, m_current.sha256,
                    m_current.executable, partMayExist);
}

void DownloadManager::onClientProgress(qlonglong received, qlonglong total)
{
    Q_UNUSED(total);
    m_progress.bytesReceived = Manifest::addSizes(m_completedBytes, received);
}

void DownloadManager::onClientTransferred()
{
    if (m_cancelled || !m_running)
        return;
    // On disk, though not yet proven: counted as received, not as done.
    m_transferring = false;
    m_checking.append({m_current, m_destination, m_attempt, m_bypassCache});
    m_completedBytes = Manifest::addSizes(m_completedBytes, m_current.size);
    m_progress.bytesReceived = m_completedBytes;
    startNextFile();
}

void DownloadManager::onClientFinished()
{
    if (m_cancelled || !m_running || m_checking.isEmpty())
        return;
    m_checking.removeFirst();
    ++m_progress.filesDone;
    // A file found in place waits, untransferred, for the checks before it.
    if (!m_transferring && m_checking.isEmpty())
        startNextFile();
    else
        completeIfDone();
}

void DownloadManager::onClientFailed(const QString &message, const QString &detail, bool retryable)
{
    if (m_cancelled || !m_running)
        return;
    // A failed attempt may leave a ".part" behind, and files go back in the
    // queue: from now on every file is looked for on disk.
    m_newFolders.clear();

    if (!m_checking.isEmpty()) {
        // The oldest file failed its check while a later one may be under
        // way: stop that, put the later files back in order and retry the
        // failed one first, so that one transfer stays in flight.
        const Checking failedFile = m_checking.takeFirst();
        m_completedBytes -= failedFile.file.size;
        if (m_transferring)
            m_queue.prepend(m_current);
        for (auto it = m_checking.crbegin(); it != m_checking.crend(); ++it) {
            m_completedBytes -= it->file.size;
            m_queue.prepend(it->file);
        }
        m_checking.clear();
        m_client->cancel();
        m_transferring = false;
        m_current = failedFile.file;
        m_destination = failedFile.destination;
        m_attempt = failedFile.attempt;
        m_bypassCache = failedFile.bypassCache;
        m_progress.currentFile = m_current.path;
        m_progress.bytesReceived = m_completedBytes;
    }

    if (sourceurl::isWrongContent(detail))
        m_bypassCache = true;
    const int before = m_attempt;
    ++m_attempt;
    if (retryable && m_attempt < MaxAttempts && !m_retryPauses.isEmpty()) {
        const int index = std::clamp(before, 0, int(m_retryPauses.size()) - 1);
        const int pause = m_retryPauses.at(index);
        qCWarning(lcDownload) << "Retrying" << m_current.path << "in" << pause << "ms"
                              << "(attempt" << m_attempt + 1 << "of" << MaxAttempts << ")";
        // The file still counts as under way: the job is not done before it.
        m_transferring = true;
        const quint64 serial = m_jobSerial;
        QTimer::singleShot(pause, Qt::PreciseTimer, this, [this, serial] {
            if (m_running && !m_cancelled && serial == m_jobSerial)
                startCurrentFile();
        });
        return;
    }

    stopJob();
    qCCritical(lcDownload) << "Giving up on" << m_current.path << ":" << detail;
    emit failed(message, detail);
}

void DownloadManager::onTick()
{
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
    m_cancelled = true;
    m_tick.stop();
    m_client->cancel();
    m_queue.clear();
    m_checking.clear();
    m_transferring = false;
    m_running = false;
    emit cancelled();
}

} // namespace orvel
