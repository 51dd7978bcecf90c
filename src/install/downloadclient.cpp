#include "install/downloadclient.h"

#include "app/logging.h"
#include "install/installtree.h"
#include "install/pathguard.h"
#include "install/ratelimiter.h"
#include "install/sha256hasher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <cstdio>
#endif

namespace orvel {

namespace {

constexpr qint64 WriteBatchBytes = 128 * 1024;
constexpr qint64 ReadBufferBytes = 1024 * 1024;
// Larger files go over HTTP/1.1, which holds back what is not yet read.
constexpr qint64 Http2MaxFileBytes = 16 * 1024 * 1024;
constexpr qint64 WriteBatchMs = 100;
// Up to this size the digest is taken on the GUI thread: waking the hash
// thread and hearing back from it costs more than reading a few pages that
// are still in the cache (a quarter of a millisecond at most).
constexpr qint64 InlineDigestBytes = 256 * 1024;

int httpStatusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isBodyStatus(int status)
{
    return status == 200 || status == 206;
}

// Runs on the hash thread (small files: the GUI thread). size is what the
// transfer wrote, or -1 to look. Empty with *ok false when the file cannot be
// read back whole or the check was cancelled.
QString hashFile(const InstallTree &tree, const QString &relative, qint64 size,
                 const std::atomic<bool> &cancelled, bool *ok, QString *link)
{
    *ok = false;
    QFile file;
    TreeError error;
    if (!tree.openForReading(file, relative, &error)) {
        if (error.link)
            *link = error.path;
        return QString();
    }
    if (size < 0)
        size = file.size();
    qint64 read = 0;
    const QString digest = Sha256Hasher::hashFile(file, &read, nullptr, [&cancelled](qint64) {
        return !cancelled.load(std::memory_order_relaxed);
    });
    // A file that ends before (or goes on after) what was written cannot be
    // read back whole.
    *ok = !digest.isEmpty() && read == size;
    return *ok ? digest : QString();
}

enum class Replace { Done, OldStays, RenameFailed, LinkRefused };

// Puts part in destination's place, whatever was there (a file, a link):
// one step, so the player never sees the file missing.
Replace replaceWithPart(const InstallTree &tree, const QString &part, const QString &destination,
                        TreeError *error)
{
    if (tree.rename(part, destination, error))
        return Replace::Done;
    if (error->link)
        return Replace::LinkRefused;
    return tree.kindOf(destination) != InstallTree::Kind::Missing ? Replace::OldStays
                                                                   : Replace::RenameFailed;
}

bool replaceIsRefusedBySystem(int code)
{
#ifdef Q_OS_UNIX
    return code == EIO || code == EPERM || code == EACCES || code == EROFS;
#else
    // Elsewhere a failed replace is reported as EACCES, which is most often
    // a file held open by another program.
    return code == EIO || code == EPERM || code == EROFS;
#endif
}

} // namespace

DownloadClient::DownloadClient(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_network(network)
{
    m_hashPool.setMaxThreadCount(1);
    m_watchdog.setTimerType(Qt::CoarseTimer);
    connect(&m_watchdog, &QTimer::timeout, this, &DownloadClient::onWatchdog);
    m_throttle.setSingleShot(true);
    connect(&m_throttle, &QTimer::timeout, this, [this] {
        if (m_reply && m_reply->isFinished())
            onReplyFinished(m_reply);
        else if (m_reply)
            onReadyRead(false);
    });
    m_hashPool.setObjectName(QStringLiteral("orvel-download-hash"));
}

DownloadClient::~DownloadClient()
{
    cancel();
    // A digest still running posts to this object; wait until none can.
    m_hashPool.waitForDone();
}

QString DownloadClient::partPath() const
{
    return m_destination + QStringLiteral(".part");
}

QString DownloadClient::partRelative() const
{
    return m_relative + QStringLiteral(".part");
}

void DownloadClient::start(const QUrl &url, const QString &destination, qint64 expectedSize,
                           const QString &expectedSha256, bool executable, bool partMayExist)
{
    m_destination = destination;
    m_expectedSize = expectedSize;
    m_expectedSha256 = expectedSha256.toLower();
    m_executable = executable;
    m_resumeFrom = 0;
    m_received = 0;
    m_aborting = false;
    m_stalled = false;
    m_bodyChecked = false;
    m_endsAtListedSize = false;
    // The first piece waits for a batch too: a small file is then written
    // once, after the next request has gone out.
    m_sinceWrite.start();
    m_transferring = true;
    auto attempt = std::make_shared<Attempt>();
    attempt->destination = destination;
    attempt->expectedSha256 = m_expectedSha256;
    attempt->expectedSize = expectedSize;
    attempt->executable = executable;
    m_attemptTree = m_tree ? m_tree
                           : std::make_shared<const InstallTree>(QFileInfo(destination).absolutePath());
    m_relative = m_attemptTree->relativePath(destination);
    attempt->tree = m_attemptTree;
    attempt->relative = m_relative;
    m_attempts.append(attempt);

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
    if (m_relative.isEmpty()) {
        fail(tr("The update could not be applied safely and was stopped."),
             QStringLiteral("Refusing to write outside the install folder: %1").arg(destination),
             false);
        return;
    }

    // Each attempt writes through a file of its own: the last bytes of one
    // may still be on their way to disk after the next has started.
    if (partOpen())
        m_partFile->close();
    m_partFile = std::make_unique<QFile>(partPath());

    const qint64 existing =
        partMayExist ? std::max<qint64>(m_attemptTree->plainFileSize(partRelative()), 0) : 0;
    const bool resume = existing > 0 && (m_expectedSize <= 0 || existing < m_expectedSize);

    m_resumeFrom = resume ? existing : 0;
    m_received = m_resumeFrom;

    QNetworkRequest request = requestTemplate();
    request.setUrl(url);
    // Qt's h2 keeps taking a stream's data whether or not it is read, so a
    // disk slower than the network would pile a large file up in memory.
    // HTTP/1.1 stops reading the socket once the read buffer is full; the
    // limit costs a signal per piece, so smaller files go without it.
    // A speed limit holds the sender back the same way.
    const bool limiting = m_limiter && m_limiter->isLimiting();
    const bool bounded = limiting || m_expectedSize <= 0 || m_expectedSize > Http2MaxFileBytes;
    if (bounded)
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    if (resume)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumeFrom) + '-');

    // The request goes out before the .part is created (and before the log
    // line): with one transfer in flight, anything done first would add to
    // every round trip. No byte is read before this returns to the event loop.
    QNetworkReply *reply = m_network->get(request);
    m_sinceData.start();
    // One watchdog for the whole job rather than a transfer timeout per
    // request: Qt's makes, restarts and deletes a timer for every file.
    if (m_stallTimeoutMs > 0 && !m_watchdog.isActive())
        m_watchdog.start(watchdogInterval());
    const QString fileName = QFileInfo(destination).fileName();
    if (resume)
        qCInfo(lcDownload) << "Resuming" << fileName << "from byte" << m_resumeFrom;
    else
        qCInfo(lcDownload) << "Downloading" << fileName;
    if (bounded)
        reply->setReadBufferSize(limiting ? m_limiter->chunkBytes() : ReadBufferBytes);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        // Bytes past the declared length of a reply already done with are a
        // host out of line; nothing would read them.
        if (reply != m_reply)
            reply->abort();
        else
            onReadyRead(false);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });

    if (m_beforeWrite) {
        QString message;
        QString detail;
        if (!m_beforeWrite(destination, &message, &detail)) {
            m_aborting = true;
            reply->abort();
            fail(message, detail, false);
            return;
        }
    }

    // Unbuffered, so that a failed write (full disk) shows in write()'s own
    // result instead of disappearing into a buffer flushed later.
    const QIODevice::OpenMode mode = QIODevice::Unbuffered
        | (resume ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate));
    // The folders are made when the file cannot be opened without them. A
    // link at the .part or at any folder above it is refused, not followed.
    TreeError openError;
    if (!m_attemptTree->openForWriting(*m_partFile, partRelative(), mode, true, &openError)) {
        m_aborting = true;
        reply->abort();
        if (openError.link)
            fail(pathguard::refusalMessage(openError.path), pathguard::refusalDetail(openError.path),
                 false);
        else
            fail(tr("The launcher could not write to the installation folder."),
                 QStringLiteral("Cannot open %1 for writing: %2").arg(partPath(), openError.reason),
                 false);
    }
}

// What every request carries; made once instead of once per file.
const QNetworkRequest &DownloadClient::requestTemplate()
{
    const QString version = QCoreApplication::applicationVersion();
    if (!m_hasTemplate || version != m_templateVersion) {
        QNetworkRequest request;
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QStringLiteral("OrvelLauncher/%1").arg(version));
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        m_requestTemplate = request;
        m_templateVersion = version;
        m_hasTemplate = true;
    }
    return m_requestTemplate;
}

bool DownloadClient::partOpen() const
{
    return m_partFile && m_partFile->isOpen();
}

void DownloadClient::checkStatus(const QNetworkReply *reply)
{
    if (m_bodyChecked)
        return;
    m_status = httpStatusOf(reply);
    m_bodyChecked = true;
    if (m_resumeFrom > 0 && m_status == 200) {
        qCInfo(lcDownload) << "Server ignored the range request; restarting the file from zero";
        m_partFile->resize(0);
        m_partFile->seek(0);
        m_resumeFrom = 0;
        m_received = 0;
    }
    bool declared = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&declared);
    m_endsAtListedSize = declared && isBodyStatus(m_status) && m_expectedSize > 0
        && m_resumeFrom + length == m_expectedSize;
}

// A host that sends more than the listed size must not fill the disk first:
// the file is wrong whatever follows.
bool DownloadClient::refuseOversized(qint64 more)
{
    if (m_expectedSize <= 0 || m_received + more <= m_expectedSize)
        return false;
    const qint64 wouldHave = m_received + more;
    m_aborting = true;
    if (m_reply)
        m_reply->abort();
    m_partFile->close();
    m_attemptTree->remove(partRelative(), true);
    fail(tr("A game file downloaded incompletely. The launcher will try again."),
         QStringLiteral("Size mismatch for %1: expected %2 bytes, have %3")
             .arg(m_destination, QString::number(m_expectedSize), QString::number(wouldHave)),
         true);
    return true;
}

void DownloadClient::onReadyRead(bool endOfTransfer)
{
    if (!m_reply || !partOpen() || m_aborting)
        return;
    m_sinceData.start();

    checkStatus(m_reply);
    // An error page (a 503's HTML, say) must never end up inside the game
    // file, where the retry would resume after it.
    if (!isBodyStatus(m_status)) {
        m_reply->readAll();
        return;
    }

    // Under a speed limit the bytes wait in the reply, whose bounded buffer
    // then holds the sender back; at most a chunk is read at a time.
    const bool limiting = m_limiter && m_limiter->isLimiting();
    if (limiting && holdBack())
        return;
    const qint64 available = m_reply->bytesAvailable();
    const qint64 readable = limiting ? std::min(available, m_limiter->chunkBytes()) : available;

    if (m_endsAtListedSize && readable == available && m_received + available == m_expectedSize) {
        finishEarly();
        return;
    }

    // The network hands bytes over in pieces of a few kilobytes; writing
    // them in batches saves most of the system calls, and a small file is
    // written once. A slow transfer still reaches the disk (and the
    // progress) at least every WriteBatchMs.
    if (!limiting && !endOfTransfer && available < WriteBatchBytes
        && m_sinceWrite.elapsed() < WriteBatchMs) {
        return;
    }
    m_sinceWrite.start();

    const QByteArray data = m_reply->read(readable);
    if (data.isEmpty())
        return;
    if (m_limiter)
        m_limiter->charge(data.size());

    if (refuseOversized(data.size()))
        return;

    const QString detail = writeAll(*m_partFile, partPath(), data);
    if (!detail.isEmpty()) {
        m_aborting = true;
        m_reply->abort();
        fail(shortWriteMessage(), detail, false);
        return;
    }

    m_received += data.size();
    reportProgress(m_reply);
    // What is left in the reply brings no readyRead of its own.
    if (limiting && m_reply && m_reply->bytesAvailable() > 0 && !m_throttle.isActive())
        m_throttle.start(std::max(1, m_limiter->waitMs()));
}

bool DownloadClient::holdBack()
{
    // A limit set during the transfer bounds what the reply keeps, too.
    const qint64 chunk = m_limiter->chunkBytes();
    if (m_reply->readBufferSize() == 0 || m_reply->readBufferSize() > chunk)
        m_reply->setReadBufferSize(chunk);
    const int wait = m_limiter->waitMs();
    if (wait == 0)
        return false;
    // Waiting on the limit is no stall of the host.
    m_sinceData.start();
    if (!m_throttle.isActive())
        m_throttle.start(wait);
    return true;
}

void DownloadClient::reportProgress(const QNetworkReply *reply)
{
    const qint64 total = m_expectedSize > 0
        ? m_expectedSize
        : m_resumeFrom + reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    emit progress(m_received, total);
}

QString DownloadClient::shortWriteMessage()
{
    return tr("The launcher ran out of space, or could not write to the installation folder.");
}

QString DownloadClient::writeAll(QFile &file, const QString &path, const QByteArray &data)
{
    if (data.isEmpty())
        return QString();
    const qint64 written = file.write(data);
    if (written == data.size())
        return QString();
    return QStringLiteral("Short write to %1: wrote %2 of %3 bytes (%4)")
        .arg(path, QString::number(written), QString::number(data.size()), file.errorString());
}

void DownloadClient::onReplyFinished(QNetworkReply *reply)
{
    // Under a speed limit the rest of a finished reply is read as the limit
    // allows; the throttle timer comes back here.
    if (reply == m_reply && !m_aborting && reply->error() == QNetworkReply::NoError && m_limiter
        && m_limiter->isLimiting() && reply->bytesAvailable() > 0) {
        if (holdBack())
            return;
        if (reply->bytesAvailable() > m_limiter->chunkBytes()) {
            onReadyRead(false);
            if (m_reply == reply && !m_aborting)
                return;
        }
    }
    reply->deleteLater();
    if (reply != m_reply)
        return; // an earlier attempt's reply, already given up
    m_reply = nullptr;

    if (m_aborting) {
        if (partOpen())
            m_partFile->close();
        return;
    }

    // Details are filled with one multi-argument arg(): a path or an error
    // string may itself hold "%2" (a folder named "100%2", an encoded URL),
    // which chained calls would fill in as well.
    if (reply->error() != QNetworkReply::NoError) {
        // What arrived before the break is kept for the resume.
        if (reply->bytesAvailable() > 0) {
            m_reply = reply;
            onReadyRead(true);
            // Every byte was there after all: the file is being checked,
            // and the next may already be under way.
            if (m_reply != reply)
                return;
            m_reply = nullptr;
            if (m_aborting)
                return;
        }
        const int status = httpStatusOf(reply);
        // A transfer that broke off after a good answer (reset, closed,
        // stalled) resumes from the .part file on the next try.
        bool retryable = status == 0 || status == 408 || status == 429 || status >= 500
            || (status >= 200 && status < 300);
        // The .part is as long as or longer than what the host has: asking
        // for the same range again would fail the same way forever.
        if (status == 416 && m_resumeFrom > 0) {
            m_partFile->close();
            m_attemptTree->remove(partRelative(), true);
            retryable = true;
        }
        const QString error = m_stalled
            ? QStringLiteral("No data for %1 ms").arg(m_stallTimeoutMs)
            : reply->errorString();
        fail(tr("A game file could not be downloaded. The launcher will try again."),
             QStringLiteral("%1 (HTTP %2) for %3")
                 .arg(error, QString::number(status), reply->request().url().toString()),
             retryable);
        return;
    }

    completeTransfer(reply);
}

// Every byte the host declared, and the manifest lists, is in: the transfer
// is over, though Qt has yet to say so. Waiting for its finished() would add
// a turn of the event loop to every file's round trip.
void DownloadClient::finishEarly()
{
    // The reply is left to end by itself (aborting it would close a
    // connection that the next file can use), and is deleted when it does.
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    completeTransfer(reply);
}

void DownloadClient::completeTransfer(QNetworkReply *reply)
{
    // The bytes not yet written: the whole body of a small file.
    checkStatus(reply);
    const QByteArray tail = isBodyStatus(m_status) ? reply->readAll() : QByteArray();
    if (m_limiter)
        m_limiter->charge(tail.size());
    if (refuseOversized(tail.size()))
        return;
    const qint64 have = m_received + tail.size();
    if (m_expectedSize > 0 && have != m_expectedSize) {
        // Kept for the resume.
        const QString detail = writeAll(*m_partFile, partPath(), tail);
        if (!detail.isEmpty()) {
            fail(shortWriteMessage(), detail, false);
            return;
        }
        fail(tr("A game file downloaded incompletely. The launcher will try again."),
             QStringLiteral("Size mismatch for %1: expected %2 bytes, have %3")
                 .arg(m_destination, QString::number(m_expectedSize), QString::number(have)),
             true);
        return;
    }
    m_received = have;
    if (!tail.isEmpty())
        reportProgress(reply);
    m_attempts.constLast()->written = have;

    // With one transfer in flight every file waits for the one before it:
    // the next request goes out first, then the last bytes reach the disk
    // and the digest is queued.
    const std::unique_ptr<QFile> file = std::move(m_partFile);
    const AttemptPtr attempt = m_attempts.constLast();
    m_transferring = false;
    emit transferred();
    // Written even when the job was cancelled meanwhile: the bytes are good
    // for a later resume.
    const QString detail = writeAll(*file, attempt->destination + QStringLiteral(".part"), tail);
    file->close();
    if (!m_attempts.contains(attempt))
        return;
    if (!detail.isEmpty()) {
        failAttempt(attempt, shortWriteMessage(), detail, false);
        return;
    }
    startDigest(attempt);
}

int DownloadClient::watchdogInterval() const
{
    return std::clamp(m_stallTimeoutMs / 4, 10, 1000);
}

void DownloadClient::setStallTimeout(int milliseconds)
{
    m_stallTimeoutMs = milliseconds;
    if (m_watchdog.isActive()) {
        if (milliseconds > 0)
            m_watchdog.start(watchdogInterval());
        else
            m_watchdog.stop();
    }
}

// A transfer that receives nothing for the stall timeout (from the request
// on, so the handshake counts) is given up; it breaks off like a dropped
// connection, and the retry resumes from the ".part".
void DownloadClient::onWatchdog()
{
    if (!m_transferring || !m_reply || m_aborting) {
        m_watchdog.stop(); // the next start() winds it up again
        return;
    }
    if (m_sinceData.elapsed() < m_stallTimeoutMs)
        return;
    qCWarning(lcDownload) << "No data for" << m_stallTimeoutMs << "ms; breaking off the transfer";
    m_stalled = true;
    // What arrived is kept for the resume.
    QNetworkReply *reply = m_reply;
    onReadyRead(true);
    if (m_reply == reply && !m_aborting)
        reply->abort();
}

void DownloadClient::startDigest(const AttemptPtr &attempt)
{
    const QString part = attempt->relative + QStringLiteral(".part");
    const std::shared_ptr<std::atomic<bool>> cancelled = m_cancelChecks;
    if (attempt->expectedSize > 0 && attempt->expectedSize <= InlineDigestBytes) {
        bool ok = false;
        QString link;
        const QString digest =
            hashFile(*attempt->tree, part, attempt->written, *cancelled, &ok, &link);
        // Posted all the same, so that the outcome never arrives inside the
        // call that started the next transfer.
        QMetaObject::invokeMethod(
            this, [this, attempt, digest, ok, link] { finishChecks(attempt, digest, ok, link); },
            Qt::QueuedConnection);
        return;
    }
    // The digest is read back from disk, on a thread of its own, so that the
    // window never waits for it and the next transfer runs meanwhile.
    m_hashPool.start([this, attempt, part, cancelled] {
        bool ok = false;
        QString link;
        const QString digest =
            hashFile(*attempt->tree, part, attempt->written, *cancelled, &ok, &link);
        if (cancelled->load())
            return;
        QMetaObject::invokeMethod(
            this, [this, attempt, digest, ok, link] { finishChecks(attempt, digest, ok, link); },
            Qt::QueuedConnection);
    });
}

void DownloadClient::finishChecks(const AttemptPtr &attempt, const QString &digest, bool readOk,
                                  const QString &link)
{
    if (!m_attempts.contains(attempt))
        return; // cancelled meanwhile
    const QString destination = attempt->destination;
    const QString part = destination + QStringLiteral(".part");
    if (!link.isEmpty()) {
        failAttempt(attempt, pathguard::refusalMessage(link), pathguard::refusalDetail(link), false);
        return;
    }
    if (!readOk) {
        failAttempt(attempt, tr("A downloaded game file could not be read back for verification."),
                    QStringLiteral("Failed to hash %1").arg(part), true);
        return;
    }
    const InstallTree &tree = *attempt->tree;
    const QString partRelative = attempt->relative + QStringLiteral(".part");
    if (!Sha256Hasher::matches(digest, attempt->expectedSha256)) {
        tree.remove(partRelative, true);
        failAttempt(attempt, tr("A downloaded game file failed verification and was discarded."),
                    QStringLiteral("Hash mismatch for %1: expected %2, got %3")
                        .arg(destination, attempt->expectedSha256, digest),
                    true);
        return;
    }

    if (m_beforeReplace) {
        QString message;
        QString detail;
        if (!m_beforeReplace(destination, &message, &detail)) {
            failAttempt(attempt, message, detail, false);
            return;
        }
    }

    TreeError replaceError;
    switch (replaceWithPart(tree, partRelative, attempt->relative, &replaceError)) {
    case Replace::Done:
        break;
    case Replace::LinkRefused:
        failAttempt(attempt, pathguard::refusalMessage(replaceError.path),
                    pathguard::refusalDetail(replaceError.path), false);
        return;
    case Replace::OldStays:
        // A disk error or a file the system will not let go of is no file in
        // use; saying so would send the player the wrong way.
        if (replaceIsRefusedBySystem(replaceError.code)) {
            failAttempt(attempt,
                        tr("The launcher could not replace a game file: %1.").arg(replaceError.reason),
                        QStringLiteral("Could not replace existing %1: %2")
                            .arg(destination, replaceError.reason),
                        false);
            return;
        }
        failAttempt(attempt, tr("The launcher could not replace a game file. It may be in use."),
                    QStringLiteral("Could not remove existing %1").arg(destination), false);
        return;
    case Replace::RenameFailed:
        failAttempt(attempt, tr("The launcher could not finish writing a game file."),
                    QStringLiteral("Rename %1 -> %2 failed: %3")
                        .arg(part, destination, replaceError.reason),
                    false);
        return;
    }

    TreeError modeError;
    if (attempt->executable && !tree.setExecutable(attempt->relative, &modeError))
        qCWarning(lcDownload) << "Could not mark" << destination
                              << "executable:" << InstallTree::describe(modeError);

    attempt->done = true;
    attempt->ok = true;
    emitOutcomes();
}

// The transfer's own failure.
void DownloadClient::fail(const QString &message, const QString &detail, bool retryable)
{
    if (partOpen())
        m_partFile->close();
    m_transferring = false;
    if (!m_attempts.isEmpty())
        failAttempt(m_attempts.constLast(), message, detail, retryable);
}

void DownloadClient::failAttempt(const AttemptPtr &attempt, const QString &message,
                                 const QString &detail, bool retryable)
{
    qCWarning(lcDownload) << "Download failed:" << detail;
    attempt->done = true;
    attempt->ok = false;
    attempt->message = message;
    attempt->detail = detail;
    attempt->retryable = retryable;
    emitOutcomes();
}

void DownloadClient::emitOutcomes()
{
    // Taken off the list before the signal: a receiver may start or cancel.
    while (!m_attempts.isEmpty() && m_attempts.constFirst()->done) {
        const AttemptPtr attempt = m_attempts.takeFirst();
        if (attempt->ok)
            emit finished();
        else
            emit failed(attempt->message, attempt->detail, attempt->retryable);
    }
}

void DownloadClient::cancel()
{
    if (!isActive())
        return;
    // What arrived is kept for the resume (a short write only leaves less).
    if (m_reply && m_transferring && partOpen()) {
        checkStatus(m_reply);
        if (isBodyStatus(m_status)) {
            const QByteArray rest = m_reply->readAll();
            if (m_expectedSize <= 0 || m_received + rest.size() <= m_expectedSize)
                m_partFile->write(rest);
        }
    }
    m_aborting = true;
    if (m_reply)
        m_reply->abort();
    if (partOpen())
        m_partFile->close();
    m_transferring = false;
    m_cancelChecks->store(true);
    m_cancelChecks = std::make_shared<std::atomic<bool>>(false);
    m_attempts.clear();
}

} // namespace orvel
