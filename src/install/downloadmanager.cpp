#include "install/downloadmanager.h"

#include "app/logging.h"
#include "install/downloadclient.h"

#include <QDir>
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
    m_baseUrl = baseUrl;
    m_running = true;
    m_cancelled = false;
    m_completedBytes = 0;
    m_attempt = 0;
    m_samples.clear();
    m_checking.clear();
    m_transferring = false;

    m_progress = DownloadProgress();
    m_progress.filesTotal = int(files.size());
    for (const ManifestFile &file : files)
        m_progress.bytesTotal += file.size;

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
    if (m_cancelled || !m_running)
        return;

    if (m_queue.isEmpty()) {
        completeIfDone();
        return;
    }

    m_current = m_queue.takeFirst();
    m_attempt = 0;
    m_progress.currentFile = m_current.path;

    const QString &root = m_cleanRoot;
    const QString destination = QDir::cleanPath(QDir(root).filePath(m_current.path));
    const bool inside = !m_current.path.isEmpty() && destination.size() > root.size()
        && destination.startsWith(root)
        && (root.endsWith(QLatin1Char('/')) || destination.at(root.size()) == QLatin1Char('/'));
    if (!inside) {
        stopJob();
        const QString detail =
            QStringLiteral("Manifest path escaped the install root: %1").arg(m_current.path);
        qCCritical(lcDownload) << "Giving up on" << m_current.path << ":" << detail;
        emit failed(tr("The update could not be applied safely and was stopped."), detail);
        return;
    }
    m_destination = destination;
    startCurrentFile();
}

void DownloadManager::completeIfDone()
{
    if (!m_running || m_transferring || !m_checking.isEmpty() || !m_queue.isEmpty())
        return;
    stopJob();
    m_progress.bytesReceived = m_progress.bytesTotal;
    m_progress.secondsRemaining = 0;
    m_progress.bytesPerSecond = 0.0;
    emit progressChanged(m_progress);
    qCInfo(lcDownload) << "Download job complete";
    emit finished();
}

QUrl DownloadManager::sourceFor(const ManifestFile &file) const
{
    if (!file.url.isEmpty())
        return m_baseUrl.resolved(QUrl(file.url, QUrl::TolerantMode));
    // A manifest path is a file name, not URL text: "#" or "%41" in it are
    // part of the name and must be encoded, never read as URL syntax.
    QUrl relative;
    relative.setPath(file.path, QUrl::DecodedMode);
    return m_baseUrl.resolved(relative);
}

void DownloadManager::startCurrentFile()
{
    m_transferring = true;
    m_client->start(sourceFor(m_current), m_destination, m_current.size, m_current.sha256,
                    m_current.executable);
}

void DownloadManager::onClientProgress(qlonglong received, qlonglong total)
{
    Q_UNUSED(total);
    m_progress.bytesReceived = m_completedBytes + received;
}

void DownloadManager::onClientTransferred()
{
    if (m_cancelled || !m_running)
        return;
    // On disk, though not yet proven: counted as received, not as done.
    m_transferring = false;
    m_checking.append({m_current, m_destination, m_attempt});
    m_completedBytes += m_current.size;
    m_progress.bytesReceived = m_completedBytes;
    startNextFile();
}

void DownloadManager::onClientFinished()
{
    if (m_cancelled || !m_running || m_checking.isEmpty())
        return;
    m_checking.removeFirst();
    ++m_progress.filesDone;
    completeIfDone();
}

void DownloadManager::onClientFailed(const QString &message, const QString &detail, bool retryable)
{
    if (m_cancelled || !m_running)
        return;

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
        m_progress.currentFile = m_current.path;
        m_progress.bytesReceived = m_completedBytes;
    }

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
    const qint64 now = m_clock.elapsed();
    m_samples.append({now, m_progress.bytesReceived});
    while (m_samples.size() >= 3 && now - m_samples.first().first > SpeedWindowMs)
        m_samples.removeFirst();

    if (m_samples.size() >= 2) {
        const qint64 dt = m_samples.last().first - m_samples.first().first;
        const qint64 db = m_samples.last().second - m_samples.first().second;
        if (dt > 0 && db >= 0) {
            m_progress.bytesPerSecond = double(db) * 1000.0 / double(dt);
            if (m_progress.bytesPerSecond > 1024.0) {
                m_progress.secondsRemaining = qint64(
                    double(m_progress.bytesTotal - m_progress.bytesReceived) / m_progress.bytesPerSecond);
            } else {
                m_progress.secondsRemaining = -1;
            }
        }
    }
    emit progressChanged(m_progress);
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
