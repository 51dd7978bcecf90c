#include "install/downloadclient.h"

#include "app/logging.h"
#include "install/installtree.h"
#include "install/partrecord.h"
#include "install/pathguard.h"
#include "install/ratelimiter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cerrno>

namespace orvel {

namespace {

constexpr qint64 WriteBatchBytes = 128 * 1024;
// At most this much is written per turn of the event loop: h2 hands over a
// whole file of several MB at once, and a write that size can hold the GUI
// thread for tens of milliseconds while the disk is busy writing back.
constexpr qint64 WriteChunkBytes = 256 * 1024;
constexpr qint64 ReadBufferBytes = 1024 * 1024;
// Larger files go over HTTP/1.1, which holds back what is not yet read.
constexpr qint64 Http2MaxFileBytes = 16 * 1024 * 1024;
constexpr qint64 WriteBatchMs = 100;
// The window never shrinks below this: a few small files cost little even
// on a slow line, and a round trip saved is worth more there.
constexpr qint64 MinWindowBytes = 1024 * 1024;
// A request asked again this often without any answer fails like a stall.
constexpr int MaxFreshConnections = 2;
constexpr int MaxRefusedStreams = 3;
// A request without response headers this long after one sent later on the
// same connections got them is taken to be stuck behind a GOAWAY (Qt may
// leave a request unsent then) and asked again at once. Over h2 the host
// answers in any order, but a small file's headers are not a second apart.
constexpr qint64 OvertakenMs = 1000;

int httpStatusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isBodyStatus(int status)
{
    return status == 200 || status == 206;
}

// What the host may match a later If-Range against: a strong entity tag, or
// the modification time.
QByteArray validatorOf(const QNetworkReply *reply)
{
    const QByteArray tag = reply->rawHeader("ETag");
    if (!tag.isEmpty() && !tag.startsWith("W/"))
        return tag;
    return reply->rawHeader("Last-Modified");
}


// The host said it never served the request: it refused the stream as
// the connection went away (h2 GOAWAY), or outright (RST_STREAM with
// REFUSED_STREAM, which Qt reports only as a protocol failure with this
// text of its own; should the text change, such a refusal counts as a
// failed attempt again, as other protocol failures do).
bool wasRefusedUnserved(const QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::ContentReSendError)
        return true;
    return reply->error() == QNetworkReply::ProtocolFailure
        && reply->errorString() == QLatin1String("Server refused a stream");
}

} // namespace

DownloadClient::DownloadClient(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_network(network)
{
    m_watchdog.setTimerType(Qt::CoarseTimer);
    connect(&m_watchdog, &QTimer::timeout, this, &DownloadClient::onWatchdog);
    connect(&m_commits, &CommitQueue::settled, this, &DownloadClient::onSettled);
    m_throttle.setSingleShot(true);
    connect(&m_throttle, &QTimer::timeout, this, &DownloadClient::onThrottle);
}

std::vector<Transfer *> DownloadClient::slotsNow() const
{
    std::vector<Transfer *> transfers;
    transfers.reserve(m_slots.size());
    for (const auto &slot : m_slots)
        transfers.push_back(slot.get());
    return transfers;
}

void DownloadClient::onThrottle()
{
    for (Transfer *t : slotsNow()) {
        QNetworkReply *reply = t->reply;
        if (!reply)
            continue;
        // A reply still without bytes may not have its headers yet: looked
        // at now, it would be taken for an answer without a status.
        if (reply->isFinished())
            onReplyFinished(t, reply);
        else if (reply->bytesAvailable() > 0)
            onReadyRead(t, false);
    }
}

DownloadClient::~DownloadClient()
{
    cancel();
}

bool DownloadClient::isActive() const
{
    return transfersInFlight() > 0 || !m_commits.isEmpty();
}

int DownloadClient::transfersInFlight() const
{
    return int(std::count_if(m_slots.cbegin(), m_slots.cend(),
                             [](const auto &slot) { return slot->isActive(); }));
}

qint64 DownloadClient::bytesInFlight() const
{
    qint64 bytes = m_commits.pendingBytes();
    for (const auto &slot : m_slots) {
        if (slot->isActive())
            bytes += slot->received;
    }
    return bytes;
}

quint64 DownloadClient::oldestInFlight() const
{
    quint64 oldest = 0;
    for (const auto &slot : m_slots) {
        if (slot->isActive() && (oldest == 0 || slot->ticket < oldest))
            oldest = slot->ticket;
    }
    return oldest;
}

qint64 DownloadClient::windowBytes() const
{
    if (m_roundTripMs < 0 || m_bytesPerMs <= 0)
        return MaxUnverifiedBytes;
    const double roundTrip = m_bytesPerMs * m_roundTripMs;
    return std::clamp(qint64(roundTrip), MinWindowBytes, MaxUnverifiedBytes);
}

bool DownloadClient::hasRoomFor(qint64 expectedSize) const
{
    int active = 0;
    qint64 pending = m_commits.unverifiedBytes();
    for (const auto &slot : m_slots) {
        if (!slot->isActive())
            continue;
        // A large file holds the connection alone, as it always has.
        if (slot->overHttp11)
            return false;
        ++active;
        pending += std::max<qint64>(slot->expectedSize, slot->received);
    }
    // The digests must keep up; the bytes wait on disk, not in memory,
    // but a kill would throw them away.
    if (active == 0)
        return m_commits.unverifiedBytes() < MaxUnverifiedBytes;
    const bool large = expectedSize <= 0 || expectedSize > Http2MaxFileBytes;
    // Until the host has answered over h2, more requests would open more
    // connections; that swamps a slow line.
    if (large || !m_multiplexed || active >= m_maxInFlight)
        return false;
    return pending + expectedSize <= windowBytes();
}

Transfer *DownloadClient::freeSlot()
{
    for (const auto &slot : m_slots) {
        if (!slot->isActive())
            return slot.get();
    }
    m_slots.push_back(std::make_unique<Transfer>());
    return m_slots.back().get();
}

void DownloadClient::reset(Transfer *t)
{
    *t = Transfer();
}

quint64 DownloadClient::start(const QUrl &url, const QString &destination, qint64 expectedSize,
                              const QString &expectedSha256, bool executable, bool partMayExist,
                              bool mayBeInPlace)
{
    if (!isActive()) {
        // Connections made for a request that got no answer are done with.
        for (const QPointer<QNetworkAccessManager> &fresh : std::as_const(m_freshNetworks)) {
            if (fresh)
                fresh->deleteLater();
        }
        m_freshNetworks.clear();
    }
    const std::shared_ptr<const InstallTree> tree = m_tree
        ? m_tree
        : std::make_shared<const InstallTree>(QFileInfo(destination).absolutePath());
    const QString relative = tree->relativePath(destination);
    const quint64 ticket =
        m_commits.enqueue(tree, relative, destination, expectedSha256, expectedSize, executable);
    if (expectedSha256.isEmpty()) {
        m_commits.fail(ticket, tr("A game file could not be downloaded safely."),
                       QStringLiteral("Refusing to download %1 with no expected hash.")
                           .arg(destination),
                       false);
        return ticket;
    }
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        m_commits.fail(ticket, tr("A game file could not be downloaded safely."),
                       QStringLiteral("Refusing non-HTTPS download URL: %1").arg(url.toString()),
                       false);
        return ticket;
    }
    if (relative.isEmpty()) {
        m_commits.fail(ticket, tr("The update could not be applied safely and was stopped."),
                       QStringLiteral("Refusing to write outside the install folder: %1")
                           .arg(destination),
                       false);
        return ticket;
    }

    Transfer *t = freeSlot();
    t->tree = tree;
    t->relative = relative;
    t->ticket = ticket;
    t->url = url;
    t->destination = destination;
    t->expectedSize = expectedSize;
    probeThenFetch(t, partMayExist, mayBeInPlace);
    return ticket;
}

// The file in place, then a ".part" as long as the listed size, may each
// already be right; hashing them is far cheaper than fetching again, and
// runs off the GUI thread.
void DownloadClient::probeThenFetch(Transfer *t, bool partMayExist, bool inPlaceFirst)
{
    const quint64 ticket = t->ticket;
    t->phase = Transfer::Phase::Requested; // holds its place while a probe runs
    if (inPlaceFirst) {
        m_commits.probe(ticket, t->relative, [this, t, ticket, partMayExist](bool matches) {
            if (t->ticket != ticket)
                return;
            if (matches) {
                qCInfo(lcDownload) << "Already in place, not fetching again:"
                                   << QFileInfo(t->destination).fileName();
                reset(t);
                m_commits.settleInPlace(ticket);
                return;
            }
            probeThenFetch(t, partMayExist, false);
        });
        return;
    }
    const qint64 existing =
        partMayExist ? std::max<qint64>(t->tree->plainFileSize(t->partRelative()), 0) : 0;
    if (existing > 0 && existing == t->expectedSize) {
        m_commits.probe(ticket, t->partRelative(), [this, t, ticket](bool matches) {
            if (t->ticket != ticket)
                return;
            if (matches) {
                qCInfo(lcDownload) << "Keeping the complete .part of"
                                   << QFileInfo(t->destination).fileName();
                reset(t);
                emit transferred();
                m_commits.commitProven(ticket);
                return;
            }
            beginRequest(t, 0);
        });
        return;
    }
    beginRequest(t, existing);
}

QNetworkAccessManager *DownloadClient::networkFor(const Transfer *t)
{
    if (t->freshConnections == 0)
        return m_network;
    // The requests one GOAWAY left unsent come up in the same pass of the
    // watchdog; they share one new connection instead of one each. None of
    // them was on it before, so none can land where it was lost.
    if (m_freshThisPass)
        return m_freshThisPass;
    auto *fresh = new QNetworkAccessManager(this);
    fresh->setProxy(m_network->proxy());
    fresh->setRedirectPolicy(m_network->redirectPolicy());
    m_freshNetworks.append(fresh);
    m_freshThisPass = fresh;
    return fresh;
}

void DownloadClient::beginRequest(Transfer *t, qint64 existing)
{
    // A ".part" started for another digest holds another build's bytes.
    PartRecord::Entry known;
    if (existing > 0 && m_partRecord) {
        known = m_partRecord->find(t->destination);
        const QString expected = m_commits.expectedSha256(t->ticket);
        if (!known.sha256.isEmpty() && known.sha256 != expected) {
            qCInfo(lcDownload) << "The .part of" << QFileInfo(t->destination).fileName()
                               << "belongs to another build; starting it from zero";
            existing = 0;
            known = PartRecord::Entry();
        }
    }
    const bool resume = existing > 0 && (t->expectedSize <= 0 || existing < t->expectedSize);
    t->resumeFrom = resume ? existing : 0;
    t->received = t->resumeFrom;
    t->validator = resume ? known.validator : QByteArray();
    // Each request writes through a file of its own: the last bytes of one
    // may still be on their way to disk after the next has started.
    t->part = std::make_unique<QFile>(t->partPath());

    QNetworkRequest request = requestTemplate();
    request.setUrl(t->url);
    // Qt's h2 keeps taking a stream's data whether or not it is read, so a
    // disk slower than the network would pile a large file up in memory.
    // HTTP/1.1 stops reading the socket once the read buffer is full; the
    // limit costs a signal per piece, so smaller files go without it.
    // A speed limit holds the sender back the same way.
    const bool limiting = m_limiter && m_limiter->isLimiting();
    t->overHttp11 = limiting || t->expectedSize <= 0 || t->expectedSize > Http2MaxFileBytes;
    if (t->overHttp11)
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (resume) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(t->resumeFrom) + '-');
        // Should the file have changed on the host, the whole of it comes.
        if (!t->validator.isEmpty())
            request.setRawHeader("If-Range", t->validator);
    }

    // The request goes out before the .part is created (and before the log
    // line): anything done first would add to the round trip. No byte is
    // read before this returns to the event loop.
    QNetworkAccessManager *network = networkFor(t);
    QNetworkReply *reply = network->get(request);
    t->phase = Transfer::Phase::Requested;
    t->network = network;
    t->sent = ++m_requestsSent;
    t->sinceOvertaken.invalidate();
    t->sinceData.start();
    t->sinceRequest.start();
    // The first piece waits for a batch too: a small file is then written
    // once.
    t->sinceWrite.start();
    // One watchdog for the whole job rather than a transfer timeout per
    // request: Qt's makes, restarts and deletes a timer for every file.
    if (!m_watchdog.isActive())
        m_watchdog.start(watchdogInterval());
    const QString fileName = QFileInfo(t->destination).fileName();
    if (resume)
        qCInfo(lcDownload) << "Resuming" << fileName << "from byte" << t->resumeFrom;
    else
        qCInfo(lcDownload) << "Downloading" << fileName;
    if (t->overHttp11)
        reply->setReadBufferSize(limiting ? m_limiter->chunkBytes() : ReadBufferBytes);
    t->reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, t, reply] {
        if (t->reply == reply && t->phase == Transfer::Phase::Requested)
            noteAnswered(t);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, t, reply] {
        // Bytes past the declared length of a reply already done with are a
        // host out of line; nothing would read them.
        if (reply != t->reply)
            reply->abort();
        else
            onReadyRead(t, false);
    });
    connect(reply, &QNetworkReply::finished, this, [this, t, reply] { onReplyFinished(t, reply); });

    if (m_beforeWrite) {
        QString message;
        QString detail;
        if (!m_beforeWrite(t->destination, &message, &detail)) {
            fail(t, message, detail, false);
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
    if (!t->tree->openForWriting(*t->part, t->partRelative(), mode, true, &openError)) {
        if (openError.link)
            fail(t, pathguard::refusalMessage(openError.path),
                 pathguard::refusalDetail(openError.path), false);
        else
            fail(t, tr("The launcher could not write to the installation folder."),
                 QStringLiteral("Cannot open %1 for writing: %2").arg(t->partPath(), openError.reason),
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
        // The bytes as they are on the host: a range of compressed bytes
        // cannot be appended to a ".part", and the digest is of the file.
        request.setRawHeader("Accept-Encoding", "identity");
        m_requestTemplate = request;
        m_templateVersion = version;
        m_hasTemplate = true;
    }
    return m_requestTemplate;
}

bool DownloadClient::checkAnswer(Transfer *t)
{
    if (t->statusChecked)
        return true;
    QNetworkReply *reply = t->reply;
    t->statusChecked = true;
    if (t->phase == Transfer::Phase::Requested)
        noteAnswered(t);
    t->status = httpStatusOf(reply);
    if (reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool())
        m_multiplexed = true;
    const double sample = double(t->sinceRequest.elapsed());
    m_roundTripMs = m_roundTripMs < 0 ? sample : 0.8 * m_roundTripMs + 0.2 * sample;
    if (!isBodyStatus(t->status))
        return true;

    // Asked for as they are; an encoded answer (a cache that compresses
    // anyway) is no part of the file, and its range no part of the .part.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        t->part->close();
        t->tree->remove(t->partRelative(), true);
        fail(t, tr("A game file could not be downloaded. The launcher will try again."),
             QStringLiteral("Encoded answer (Content-Encoding: %1) for %2; the file starts over")
                 .arg(QString::fromLatin1(encoding), t->url.toString()),
             true);
        return false;
    }
    if (t->resumeFrom > 0 && t->status == 200) {
        qCInfo(lcDownload) << "Server ignored the range request; restarting the file from zero";
        t->part->resize(0);
        t->part->seek(0);
        t->resumeFrom = 0;
        t->received = 0;
    }
    // The answer that starts a .part says which build it belongs to.
    if (t->status == 200 && m_partRecord) {
        t->recordPending = true;
        t->answerValidator = validatorOf(reply);
    }
    bool declared = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&declared);
    t->endsAtListedSize = declared && t->expectedSize > 0
        && t->resumeFrom + length == t->expectedSize;
    return true;
}

// A host that sends more than the listed size must not fill the disk first:
// the file is wrong whatever follows.
bool DownloadClient::refuseOversized(Transfer *t, qint64 more)
{
    if (t->expectedSize <= 0 || t->received + more <= t->expectedSize)
        return false;
    const qint64 wouldHave = t->received + more;
    t->part->close();
    t->tree->remove(t->partRelative(), true);
    fail(t, tr("A game file downloaded incompletely. The launcher will try again."),
         QStringLiteral("Size mismatch for %1: expected %2 bytes, have %3")
             .arg(t->destination, QString::number(t->expectedSize), QString::number(wouldHave)),
         true);
    return true;
}

void DownloadClient::onReadyRead(Transfer *t, bool endOfTransfer)
{
    QNetworkReply *reply = t->reply;
    if (!reply || !t->partOpen())
        return;
    t->sinceData.start();

    if (!checkAnswer(t))
        return;
    // An error page (a 503's HTML, say) must never end up inside the game
    // file, where the retry would resume after it.
    if (!isBodyStatus(t->status)) {
        reply->readAll();
        return;
    }

    // Under a speed limit the bytes wait in the reply, whose bounded buffer
    // then holds the sender back; at most a chunk is read at a time.
    const bool limiting = m_limiter && m_limiter->isLimiting();
    if (limiting && holdBack(t))
        return;
    const qint64 available = reply->bytesAvailable();
    // The last call of a transfer that broke off keeps all it can.
    const qint64 readable = limiting ? std::min(available, m_limiter->chunkBytes())
        : endOfTransfer              ? available
                                     : std::min(available, WriteChunkBytes);

    if (t->endsAtListedSize && readable == available && t->received + available == t->expectedSize) {
        // Every byte the host declared, and the manifest lists, is in: the
        // transfer is over, though Qt has yet to say so. The reply is left
        // to end by itself (aborting it would close a connection that the
        // next file can use), and is deleted when it does.
        t->reply = nullptr;
        completeTransfer(t, reply);
        return;
    }

    // The network hands bytes over in pieces of a few kilobytes; writing
    // them in batches saves most of the system calls, and a small file is
    // written once. A slow transfer still reaches the disk (and the
    // progress) at least every WriteBatchMs.
    if (!limiting && !endOfTransfer && available < WriteBatchBytes
        && t->sinceWrite.elapsed() < WriteBatchMs) {
        return;
    }
    t->sinceWrite.start();

    const QByteArray data = reply->read(readable);
    if (data.isEmpty())
        return;
    if (m_limiter)
        m_limiter->charge(data.size());
    if (refuseOversized(t, data.size()))
        return;
    noteInRecord(t);
    const QString detail = writeAll(*t->part, t->partPath(), data);
    if (!detail.isEmpty()) {
        fail(t, shortWriteMessage(), detail, false);
        return;
    }
    t->received += data.size();
    noteSpeed(data.size());
    reportProgress(t);
    // What is left in the reply brings no readyRead of its own.
    if (t->reply && t->reply->bytesAvailable() > 0 && !m_throttle.isActive())
        m_throttle.start(limiting ? std::max(1, m_limiter->waitMs()) : 0);
}

bool DownloadClient::holdBack(Transfer *t)
{
    // A limit set during the transfer bounds what the reply keeps, too.
    const qint64 chunk = m_limiter->chunkBytes();
    if (t->reply->readBufferSize() == 0 || t->reply->readBufferSize() > chunk)
        t->reply->setReadBufferSize(chunk);
    const int wait = m_limiter->waitMs();
    if (wait == 0)
        return false;
    // Waiting on the limit is no stall of the host.
    t->sinceData.start();
    if (!m_throttle.isActive())
        m_throttle.start(wait);
    return true;
}

void DownloadClient::noteSpeed(qint64 bytes)
{
    m_speedBytes += bytes;
    if (!m_speedClock.isValid()) {
        m_speedClock.start();
        return;
    }
    const qint64 elapsed = m_speedClock.elapsed();
    if (elapsed < 200)
        return;
    const double sample = double(m_speedBytes) / double(elapsed);
    m_bytesPerMs = m_bytesPerMs < 0 ? sample : 0.7 * m_bytesPerMs + 0.3 * sample;
    m_speedBytes = 0;
    m_speedClock.start();
}

void DownloadClient::reportProgress(const Transfer *t)
{
    const qint64 total = t->expectedSize > 0
        ? t->expectedSize
        : t->resumeFrom + (t->reply ? t->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() : 0);
    emit progress(t->received, total);
}

void DownloadClient::noteInRecord(Transfer *t)
{
    if (!t->recordPending)
        return;
    t->recordPending = false;
    if (m_partRecord)
        m_partRecord->note(t->destination, m_commits.expectedSha256(t->ticket), t->answerValidator);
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

void DownloadClient::onReplyFinished(Transfer *t, QNetworkReply *reply)
{
    // The rest of a finished reply is written a chunk per turn (under a
    // speed limit, as the limit allows); the throttle timer comes back here.
    if (reply == t->reply && reply->error() == QNetworkReply::NoError
        && reply->bytesAvailable() > 0) {
        const bool limiting = m_limiter && m_limiter->isLimiting();
        if (limiting && holdBack(t))
            return;
        if (reply->bytesAvailable() > (limiting ? m_limiter->chunkBytes() : WriteChunkBytes)) {
            onReadyRead(t, false);
            if (t->reply == reply)
                return;
        }
    }
    reply->deleteLater();
    if (reply != t->reply)
        return; // given up, done with, or its slot reused

    // Details are filled with one multi-argument arg(): a path or an error
    // string may itself hold "%2" (a folder named "100%2", an encoded URL),
    // which chained calls would fill in as well.
    if (reply->error() != QNetworkReply::NoError) {
        // A stream the host refused was never served: asked again at once
        // (after a GOAWAY, Qt on a new connection), and not a failed attempt.
        if (wasRefusedUnserved(reply) && !t->statusChecked
            && httpStatusOf(reply) == 0 && t->refusedStreams < MaxRefusedStreams) {
            qCInfo(lcDownload) << "Asking again for" << QFileInfo(t->destination).fileName()
                               << "after the host stopped taking requests:" << reply->errorString();
            ++t->refusedStreams;
            t->reply = nullptr;
            if (t->partOpen())
                t->part->close();
            beginRequest(t, t->resumeFrom);
            return;
        }
        // What arrived before the break is kept for the resume.
        if (reply->bytesAvailable() > 0) {
            onReadyRead(t, true);
            // Every byte was there after all, or the bytes were refused.
            if (t->reply != reply)
                return;
        }
        const int status = httpStatusOf(reply);
        // A transfer that broke off after a good answer (reset, closed,
        // stalled) resumes from the .part file on the next try.
        bool retryable = status == 0 || status == 408 || status == 429 || status >= 500
            || (status >= 200 && status < 300);
        // The .part is as long as or longer than what the host has: asking
        // for the same range again would fail the same way forever.
        if (status == 416 && t->resumeFrom > 0) {
            t->part->close();
            t->tree->remove(t->partRelative(), true);
            retryable = true;
        }
        const QString error = t->stalled
            ? QStringLiteral("No data for %1 ms").arg(m_stallTimeoutMs)
            : reply->errorString();
        t->reply = nullptr;
        fail(t, tr("A game file could not be downloaded. The launcher will try again."),
             QStringLiteral("%1 (HTTP %2) for %3")
                 .arg(error, QString::number(status), reply->request().url().toString()),
             retryable);
        return;
    }
    t->reply = nullptr;
    completeTransfer(t, reply);
}

void DownloadClient::completeTransfer(Transfer *t, QNetworkReply *reply)
{
    // The bytes not yet written: the whole body of a small file.
    if (!t->statusChecked) {
        t->reply = reply;
        const bool accepted = checkAnswer(t);
        t->reply = nullptr;
        if (!accepted)
            return;
    }
    const QByteArray tail = isBodyStatus(t->status) ? reply->readAll() : QByteArray();
    if (m_limiter)
        m_limiter->charge(tail.size());
    if (refuseOversized(t, tail.size()))
        return;
    const qint64 have = t->received + tail.size();
    if (t->expectedSize > 0 && have != t->expectedSize) {
        // Kept for the resume.
        noteInRecord(t);
        const QString detail = writeAll(*t->part, t->partPath(), tail);
        if (!detail.isEmpty()) {
            fail(t, shortWriteMessage(), detail, false);
            return;
        }
        fail(t, tr("A game file downloaded incompletely. The launcher will try again."),
             QStringLiteral("Size mismatch for %1: expected %2 bytes, have %3")
                 .arg(t->destination, QString::number(t->expectedSize), QString::number(have)),
             true);
        return;
    }
    t->received = have;
    noteSpeed(tail.size());
    if (!tail.isEmpty())
        emit progress(have, t->expectedSize > 0 ? t->expectedSize : have);

    // The slot is free before the signal, so that the next request goes
    // out first; then the last bytes reach the disk and the digest is queued.
    const std::unique_ptr<QFile> file = std::move(t->part);
    const quint64 ticket = t->ticket;
    const QString part = t->partPath();
    const bool recordPending = t->recordPending && m_partRecord;
    const QString destination = t->destination;
    const QByteArray validator = t->answerValidator;
    const QString sha256 = recordPending ? m_commits.expectedSha256(ticket) : QString();
    reset(t);
    emit transferred();
    if (recordPending)
        m_partRecord->note(destination, sha256, validator);
    // Written even when the job was cancelled meanwhile: the bytes are good
    // for a later resume.
    const QString detail = writeAll(*file, part, tail);
    file->close();
    if (!detail.isEmpty()) {
        m_commits.fail(ticket, shortWriteMessage(), detail, false);
        return;
    }
    m_commits.commit(ticket, have);
}

void DownloadClient::noteAnswered(Transfer *t)
{
    t->phase = Transfer::Phase::Receiving;
    for (const auto &slot : m_slots) {
        Transfer *other = slot.get();
        if (other->phase == Transfer::Phase::Requested && other->reply
            && other->network == t->network && other->sent < t->sent
            && !other->sinceOvertaken.isValid()) {
            other->sinceOvertaken.start();
        }
    }
}

int DownloadClient::watchdogInterval() const
{
    const int shortest = m_stallTimeoutMs > 0 ? std::min(m_stallTimeoutMs, m_firstByteTimeoutMs)
                                              : m_firstByteTimeoutMs;
    return std::clamp(std::min(shortest, int(OvertakenMs)) / 4, 10, 1000);
}

void DownloadClient::setStallTimeout(int milliseconds)
{
    m_stallTimeoutMs = milliseconds;
    if (m_watchdog.isActive())
        m_watchdog.start(watchdogInterval());
}

// A transfer that receives nothing for the stall timeout (from the request
// on, so the handshake counts) is given up; it breaks off like a dropped
// connection, and the retry resumes from the ".part". One that never got
// its response headers is asked again first, on a fresh connection.
void DownloadClient::onWatchdog()
{
    m_freshThisPass = nullptr;
    bool any = false;
    for (Transfer *t : slotsNow()) {
        if (!t->isActive() || !t->reply)
            continue;
        any = true;
        if (t->phase == Transfer::Phase::Requested && t->freshConnections < MaxFreshConnections) {
            const auto fileName = [t] { return QFileInfo(t->destination).fileName(); };
            // Asked again after a GOAWAY refused it, it may be left unsent
            // once more, with every other request in flight beside it.
            const qint64 resent = std::max<qint64>(OvertakenMs, qint64(4 * m_roundTripMs));
            if (t->refusedStreams > 0 && t->freshConnections == 0
                && t->sinceRequest.elapsed() >= resent) {
                qCInfo(lcDownload).nospace()
                    << "No headers for " << fileName() << " " << t->sinceRequest.elapsed()
                    << " ms after the host refused it once; asking again on a fresh connection";
                askAgainOnFreshConnection(t);
                continue;
            }
            if (t->sinceOvertaken.isValid() && t->sinceOvertaken.elapsed() >= OvertakenMs) {
                qCInfo(lcDownload).nospace()
                    << fileName() << " is still unanswered, though one sent after it was answered "
                    << t->sinceOvertaken.elapsed() << " ms ago; asking again on a fresh connection";
                askAgainOnFreshConnection(t);
                continue;
            }
            if (m_firstByteTimeoutMs > 0 && t->sinceRequest.elapsed() >= m_firstByteTimeoutMs) {
                qCWarning(lcDownload) << "No answer for" << fileName() << "after"
                                      << t->sinceRequest.elapsed()
                                      << "ms; asking again on a fresh connection";
                askAgainOnFreshConnection(t);
                continue;
            }
        }
        if (m_stallTimeoutMs <= 0 || t->sinceData.elapsed() < m_stallTimeoutMs)
            continue;
        qCWarning(lcDownload) << "No data for" << m_stallTimeoutMs << "ms; breaking off the transfer";
        t->stalled = true;
        // What arrived is kept for the resume.
        QNetworkReply *reply = t->reply;
        onReadyRead(t, true);
        if (t->reply == reply)
            reply->abort();
    }
    m_freshThisPass = nullptr;
    if (!any)
        m_watchdog.stop(); // the next request winds it up again
}

void DownloadClient::askAgainOnFreshConnection(Transfer *t)
{
    QNetworkReply *reply = t->reply;
    t->reply = nullptr;
    reply->abort();
    if (t->partOpen())
        t->part->close();
    const int fresh = t->freshConnections + 1;
    const qint64 existing = t->resumeFrom;
    t->freshConnections = fresh;
    t->statusChecked = false;
    t->stalled = false;
    beginRequest(t, existing);
}

void DownloadClient::fail(Transfer *t, const QString &message, const QString &detail,
                          bool retryable)
{
    QNetworkReply *reply = t->reply;
    const quint64 ticket = t->ticket;
    if (t->partOpen())
        t->part->close();
    reset(t);
    if (reply)
        reply->abort();
    m_commits.fail(ticket, message, detail, retryable);
}

void DownloadClient::onSettled(const FileOutcome &outcome)
{
    emit settled(outcome);
    if (outcome.ok)
        emit finished();
    else
        emit failed(outcome.message, outcome.detail, outcome.retryable);
}

void DownloadClient::cancel()
{
    for (Transfer *t : slotsNow()) {
        if (!t->isActive())
            continue;
        QNetworkReply *reply = t->reply;
        // What arrived is kept for the resume (a short write only leaves less).
        if (reply && t->partOpen()) {
            if (checkAnswer(t) && t->partOpen() && isBodyStatus(t->status)) {
                const QByteArray rest = reply->readAll();
                if (t->expectedSize <= 0 || t->received + rest.size() <= t->expectedSize)
                    t->part->write(rest);
            }
        }
        reply = t->reply;
        if (t->partOpen())
            t->part->close();
        reset(t);
        if (reply)
            reply->abort();
    }
    m_commits.clear();
}

} // namespace orvel
