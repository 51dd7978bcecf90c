#include "install/downloadclient.h"

#include "app/logging.h"
#include "install/pathguard.h"
#include "install/sha256hasher.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace orvel {

namespace {

int httpStatusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isBodyStatus(int status)
{
    return status == 200 || status == 206;
}

} // namespace

DownloadClient::DownloadClient(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_network(network)
{
}

DownloadClient::~DownloadClient()
{
    cancel();
}

QString DownloadClient::partPath() const
{
    return m_destination + QStringLiteral(".part");
}

void DownloadClient::start(const QUrl &url, const QString &destination, qint64 expectedSize,
                           const QString &expectedSha256, bool executable)
{
    m_destination = destination;
    m_expectedSize = expectedSize;
    m_expectedSha256 = expectedSha256.toLower();
    m_executable = executable;
    m_resumeFrom = 0;
    m_received = 0;
    m_aborting = false;
    m_active = true;

    if (m_expectedSha256.isEmpty()) {
        fail(tr("A game file could not be downloaded safely."),
             QStringLiteral("Refusing to download %1 with no expected hash.").arg(destination),
             false);
        return;
    }
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        fail(tr("A game file could not be downloaded safely."),
             QStringLiteral("Refusing non-HTTPS download URL: %1").arg(url.toString()), false);
        return;
    }

    QDir().mkpath(QFileInfo(destination).absolutePath());
    if (m_partFile.isOpen())
        m_partFile.close();
    m_partFile.setFileName(partPath());

    const qint64 existing = QFileInfo(partPath()).isFile() ? QFileInfo(partPath()).size() : 0;
    const bool resume = existing > 0 && (m_expectedSize <= 0 || existing < m_expectedSize);

    // Unbuffered, so that a failed write (full disk) shows in write()'s own
    // result instead of disappearing into a buffer flushed later.
    const QIODevice::OpenMode mode = QIODevice::Unbuffered
        | (resume ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate));
    bool linkRefused = false;
    QString openError;
    if (!pathguard::openForWriting(m_partFile, mode, &linkRefused, &openError)) {
        if (linkRefused)
            fail(pathguard::refusalMessage(partPath()), pathguard::refusalDetail(partPath()), false);
        else
            fail(tr("The launcher could not write to the installation folder."),
                 QStringLiteral("Cannot open %1 for writing: %2").arg(partPath(), openError), false);
        return;
    }
    m_resumeFrom = resume ? existing : 0;
    m_received = m_resumeFrom;

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("OrvelLauncher/%1").arg(QCoreApplication::applicationVersion()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    if (m_stallTimeoutMs > 0)
        request.setTransferTimeout(m_stallTimeoutMs);

    const QString fileName = QFileInfo(destination).fileName();
    if (resume) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumeFrom) + '-');
        qCInfo(lcDownload) << "Resuming" << fileName << "from byte" << m_resumeFrom;
    } else {
        qCInfo(lcDownload) << "Downloading" << fileName;
    }

    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadClient::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadClient::onReplyFinished);
}

void DownloadClient::onReadyRead()
{
    if (!m_reply || !m_partFile.isOpen() || m_aborting)
        return;

    const int status = httpStatusOf(m_reply);
    // An error page (a 503's HTML, say) must never end up inside the game
    // file, where the retry would resume after it.
    if (!isBodyStatus(status)) {
        m_reply->readAll();
        return;
    }

    if (m_resumeFrom > 0 && m_received == m_resumeFrom && status == 200) {
        qCInfo(lcDownload) << "Server ignored the range request; restarting the file from zero";
        m_partFile.resize(0);
        m_partFile.seek(0);
        m_resumeFrom = 0;
        m_received = 0;
    }

    const QByteArray data = m_reply->readAll();
    if (data.isEmpty())
        return;

    const qint64 written = m_partFile.write(data);
    if (written != data.size()) {
        const QString error = m_partFile.errorString();
        m_aborting = true;
        m_reply->abort();
        fail(tr("The launcher ran out of space, or could not write to the installation folder."),
             QStringLiteral("Short write to %1: wrote %2 of %3 bytes (%4)")
                 .arg(partPath(), QString::number(written), QString::number(data.size()), error),
             false);
        return;
    }

    m_received += written;
    const qint64 total = m_expectedSize > 0
        ? m_expectedSize
        : m_resumeFrom + m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    emit progress(m_received, total);
}

void DownloadClient::onReplyFinished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();

    if (m_aborting) {
        if (m_partFile.isOpen())
            m_partFile.close();
        return;
    }

    // Bytes that arrived together with the end of the transfer.
    if (reply->bytesAvailable() > 0) {
        m_reply = reply;
        onReadyRead();
        m_reply = nullptr;
        if (m_aborting)
            return;
    }

    // Details are filled with one multi-argument arg(): a path or an error
    // string may itself hold "%2" (a folder named "100%2", an encoded URL),
    // which chained calls would fill in as well.
    if (reply->error() != QNetworkReply::NoError) {
        const int status = httpStatusOf(reply);
        // A transfer that broke off after a good answer (reset, closed,
        // stalled) resumes from the .part file on the next try.
        const bool retryable = status == 0 || status == 408 || status == 429 || status >= 500
            || (status >= 200 && status < 300);
        fail(tr("A game file could not be downloaded. The launcher will try again."),
             QStringLiteral("%1 (HTTP %2) for %3")
                 .arg(reply->errorString(), QString::number(status),
                      reply->request().url().toString()),
             retryable);
        return;
    }

    m_partFile.close();
    finishChecks();
}

void DownloadClient::finishChecks()
{
    const QString part = partPath();
    const qint64 onDisk = QFileInfo(part).size();
    if (m_expectedSize > 0 && onDisk != m_expectedSize) {
        fail(tr("A game file downloaded incompletely. The launcher will try again."),
             QStringLiteral("Size mismatch for %1: expected %2 bytes, have %3")
                 .arg(m_destination, QString::number(m_expectedSize), QString::number(onDisk)),
             true);
        return;
    }

    bool readOk = false;
    const QString digest = hashPartFile(&readOk);
    if (m_aborting) {
        // Cancelled while hashing: the .part stays for a later attempt.
        m_active = false;
        return;
    }
    if (!readOk) {
        fail(tr("A downloaded game file could not be read back for verification."),
             QStringLiteral("Failed to hash %1").arg(part), true);
        return;
    }
    if (!Sha256Hasher::matches(digest, m_expectedSha256)) {
        QFile::remove(part);
        fail(tr("A downloaded game file failed verification and was discarded."),
             QStringLiteral("Hash mismatch for %1: expected %2, got %3")
                 .arg(m_destination, m_expectedSha256, digest),
             true);
        return;
    }

    if (m_beforeReplace) {
        QString message;
        QString detail;
        if (!m_beforeReplace(m_destination, &message, &detail)) {
            fail(message, detail, false);
            return;
        }
    }

    if (QFileInfo::exists(m_destination) || QFileInfo(m_destination).isSymLink()) {
        if (!QFile::remove(m_destination)) {
            fail(tr("The launcher could not replace a game file. It may be in use."),
                 QStringLiteral("Could not remove existing %1").arg(m_destination), false);
            return;
        }
    }
    if (!QFile::rename(part, m_destination)) {
        fail(tr("The launcher could not finish writing a game file."),
             QStringLiteral("Rename %1 -> %2 failed").arg(part, m_destination), false);
        return;
    }

#ifdef Q_OS_UNIX
    if (m_executable) {
        QFile file(m_destination);
        QFileDevice::Permissions permissions = file.permissions() | QFileDevice::ExeOwner
            | QFileDevice::ExeUser;
        if (permissions & QFileDevice::ReadGroup)
            permissions |= QFileDevice::ExeGroup;
        if (permissions & QFileDevice::ReadOther)
            permissions |= QFileDevice::ExeOther;
        if (!file.setPermissions(permissions))
            qCWarning(lcDownload) << "Could not mark" << m_destination << "executable:"
                                  << file.errorString();
    }
#endif

    m_active = false;
    emit finished();
}

QString DownloadClient::hashPartFile(bool *ok)
{
    // Between blocks, keeps the window painting and timers running while a
    // large file is hashed on this thread.
    const qint64 size = QFileInfo(partPath()).size();
    qint64 read = 0;
    const QString digest =
        Sha256Hasher::hashFile(partPath(), &read, nullptr, [this](qint64) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            return !m_aborting;
        });
    // A file that ends before the size it had cannot be read back whole.
    *ok = !digest.isEmpty() && read == size;
    return digest;
}

void DownloadClient::fail(const QString &message, const QString &detail, bool retryable)
{
    qCWarning(lcDownload) << "Download failed:" << detail;
    if (m_partFile.isOpen())
        m_partFile.close();
    m_active = false;
    emit failed(message, detail, retryable);
}

void DownloadClient::cancel()
{
    if (!m_active)
        return;
    m_aborting = true;
    if (m_reply)
        m_reply->abort();
    if (m_partFile.isOpen())
        m_partFile.close();
    m_active = false;
}

} // namespace orvel
