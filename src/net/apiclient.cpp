/*
 * Sends GET and POST requests and turns each reply into one ApiResult for the caller's callback.
 * The public calls share a path: acceptUrl() screens the address, buildRequest() sets headers and
 * timeout, track() lists the reply and wires its signals, and onFinished() has resultFor() build
 * the result, drops the reply from the list and runs the callback. Refused addresses, oversized
 * bodies, aborts and network errors reach the caller through that same callback. abortAll() and
 * the destructor work from the list in m_inFlight.
 */
#include "net/apiclient.h"

#include "app/logging.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace orvel {

namespace {

// Dynamic property that marks a reply aborted for its size, so that resultFor() can tell this
// abort from any other.
const char *const OversizeProperty = "orvel.oversize";

} // namespace

ApiClient::ApiClient(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
    // acceptUrl() sees only the first address; this policy makes Qt refuse a redirect from https
    // to http further on.
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!QSslSocket::supportsSsl()) {
        qCWarning(lcNet()) << "TLS support is unavailable in this build; online features will fail."
                           << "Built against" << QSslSocket::sslLibraryBuildVersionString();
    }
}

ApiClient::~ApiClient()
{
    // The callbacks of pending requests run here, while the members still exist, so whatever they
    // capture must outlive the client.
    abortAll();
}

int ApiClient::inFlightCount() const
{
    int count = 0;
    // A reply deleted in the meantime reads as null and is not counted.
    for (const QPointer<QNetworkReply> &reply : m_inFlight) {
        if (reply)
            ++count;
    }
    return count;
}

void ApiClient::getJson(const QString &url, ApiCallback done)
{
    // An empty callback stops a debug build. In a release build the assertion is gone, and the
    // tests before each call of done let the request run without one.
    Q_ASSERT_X(done, "ApiClient::getJson", "a request needs a callback");
    if (!acceptUrl(url, done))
        return;
    const QNetworkRequest request = buildRequest(url);
    qCInfo(lcNet()) << "GET" << url;
    track(m_manager->get(request), true, std::move(done));
}

void ApiClient::getBytes(const QString &url, ApiCallback done)
{
    Q_ASSERT_X(done, "ApiClient::getBytes", "a request needs a callback");
    if (!acceptUrl(url, done))
        return;
    const QNetworkRequest request = buildRequest(url);
    qCInfo(lcNet()) << "GET" << url;
    // The last argument selects raw mode: the body is collected as it arrives and is not parsed.
    track(m_manager->get(request), true, std::move(done), true);
}

void ApiClient::postJson(const QString &url, const QJsonObject &body, ApiCallback done)
{
    Q_ASSERT_X(done, "ApiClient::postJson", "a request needs a callback");
    if (!acceptUrl(url, done))
        return;
    QNetworkRequest request = buildRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray text = QJsonDocument(body).toJson(QJsonDocument::Compact);
    qCInfo(lcNet()) << "POST" << url << text.size() << "bytes";
    // Passing false marks the request as no GET, so onFinished() logs its failure but not its
    // success.
    track(m_manager->post(request, text), false, std::move(done));
}

void ApiClient::abortAll()
{
    // Each abort finishes its reply at once, and the completion handler edits
    // the list, so work on a copy. Only the aborted entries are dropped: a
    // request that a callback issues meanwhile stays tracked.
    const QList<QPointer<QNetworkReply>> snapshot = m_inFlight;
    for (const QPointer<QNetworkReply> &reply : snapshot) {
        if (reply)
            reply->abort();
    }
    // onFinished() has already removed the replies it handled; this clears what is left of the
    // snapshot along with null entries.
    m_inFlight.removeIf([&snapshot](const QPointer<QNetworkReply> &reply) {
        return !reply || snapshot.contains(reply);
    });
}

bool ApiClient::acceptUrl(const QString &url, const ApiCallback &done)
{
    ApiResult refused;
    if (url.isEmpty()) {
        refused.message = tr("No Orvel Games service address is configured for this build.");
        refused.detail = QStringLiteral("Empty endpoint in the game profile.");
        // Only a missing address counts as offline; a refused one leaves the flag false, so
        // callers can tell the two apart.
        refused.offline = true;
    } else {
        const QUrl parsed(url, QUrl::TolerantMode);
        // The scheme is compared without regard to case, so "HTTPS" passes, while "http" or no
        // scheme at all is refused.
        if (parsed.isValid() && parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
            return true;
        refused.message = tr("The launcher refused to contact an insecure service address.");
        refused.detail = QStringLiteral("Rejected non-HTTPS or malformed URL: %1").arg(url);
        qCWarning(lcNet()) << refused.detail;
    }
    // The client is the timer's context: a result still pending when the
    // client goes away is dropped with it.
    QTimer::singleShot(0, this, [done, refused] {
        if (done)
            done(refused);
    });
    // The timer holds its own copy of done, so the caller must return without using the callback
    // again, or it would run twice.
    return false;
}

QNetworkRequest ApiClient::buildRequest(const QString &url) const
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("OrvelLauncher/%1").arg(QCoreApplication::applicationVersion()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Read once per request: setTimeoutMs() affects requests built afterwards, not those in
    // flight.
    request.setTransferTimeout(m_timeoutMs);
    return request;
}

void ApiClient::track(QNetworkReply *reply, bool isGet, ApiCallback done, bool raw)
{
    m_inFlight.append(QPointer<QNetworkReply>(reply));
    // Stopped as soon as the announced or the received length passes the
    // limit; the abort then finishes the reply like any other.
    connect(reply, &QNetworkReply::downloadProgress, this,
            [reply](qint64 received, qint64 total) {
                // total is -1 when the server announces no length, and then only the received
                // count can trip the limit. A body of exactly 16777216 bytes passes; one byte more
                // does not.
                if ((received > MaxBodyBytes || total > MaxBodyBytes)
                    && !reply->property(OversizeProperty).toBool()) {
                    // Must be set before abort(), which runs the finished handler at once;
                    // resultFor() reads the property there.
                    reply->setProperty(OversizeProperty, true);
                    reply->abort();
                }
            });
    // A raw body is taken as it arrives: the reply would otherwise hold it
    // in pieces and join them at the end, twice its size for a moment.
    auto early = std::make_shared<QByteArray>();
    // Both handlers share the buffer through its pointer. For a JSON request it stays empty, and
    // onFinished() reads the body in one go.
    if (raw) {
        connect(reply, &QNetworkReply::readyRead, this, [reply, early] {
            if (reply->property(OversizeProperty).toBool())
                return;
            // Without the header this is 0 and nothing is reserved; the buffer then grows as data
            // comes in. The upper bound keeps a huge announced length from causing a huge
            // allocation.
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (early->isEmpty() && announced > 0 && announced <= MaxBodyBytes)
                early->reserve(qsizetype(announced));
            early->append(reply->readAll());
        });
    }
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, isGet, raw, early, done = std::move(done)] {
                // Moving the buffer out relies on finished() being emitted once per reply.
                onFinished(reply, isGet, raw, std::move(*early), done);
            });
}

void ApiClient::onFinished(QNetworkReply *reply, bool isGet, bool raw, QByteArray early,
                           const ApiCallback &done)
{
    // An aborted reply is already closed; reading it only earns a Qt warning.
    if (reply->isOpen())
        early.append(reply->readAll());
    // In raw mode this is now the pieces taken on readyRead plus whatever was still unread.
    const QByteArray body = std::move(early);
    const ApiResult result = resultFor(reply, body, raw);
    if (!result.ok)
        qCWarning(lcNet()) << "Request failed:" << result.detail;
    else if (isGet)
        qCInfo(lcNet()) << "OK" << reply->request().url().toString() << body.size() << "bytes";
    // Removed before the callback runs, so that inFlightCount() no longer includes this request
    // and a callback that calls abortAll() does not abort it again.
    m_inFlight.removeAll(QPointer<QNetworkReply>(reply));
    // Deferred because this code runs inside a signal of the reply itself; a direct delete would
    // destroy the sender in mid-emission.
    reply->deleteLater();
    if (done)
        done(result);
}

ApiResult ApiClient::resultFor(QNetworkReply *reply, const QByteArray &body, bool raw)
{
    ApiResult result;
    result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    // Must come before the error test. The abort has set an error as well, and with HTTP 200
    // userMessageFor() would report the oversized body as an unreachable server.
    if (reply->property(OversizeProperty).toBool()) {
        result.message = tr("The Orvel Games servers returned an unexpected response.");
        result.detail = QStringLiteral("Response body larger than %1 bytes (HTTP %2) for %3")
                            .arg(QString::number(MaxBodyBytes), QString::number(result.httpStatus),
                                 reply->request().url().toString());
        return result;
    }

    // A raw request that failed falls through to the error branch below.
    if (raw && reply->error() == QNetworkReply::NoError) {
        result.ok = true;
        result.body = body;
        return result;
    }
    QJsonParseError parseError;
    // In raw mode parseError keeps its default of no error, but an empty document is not an
    // object, so isObject is still false.
    const QJsonDocument document = raw ? QJsonDocument() : QJsonDocument::fromJson(body, &parseError);
    const bool isObject = parseError.error == QJsonParseError::NoError && document.isObject();

    if (reply->error() != QNetworkReply::NoError) {
        result.message = userMessageFor(reply->error(), result.httpStatus, &result.offline);
        // One multi-argument arg(): chained calls would also fill any "%2"
        // that the error string carries, such as an encoded "/" in the URL.
        result.detail = QStringLiteral("%1 (Qt error %2, HTTP %3) for %4")
                            .arg(reply->errorString(), QString::number(int(reply->error())),
                                 QString::number(result.httpStatus),
                                 reply->request().url().toString());
        if (isObject)
            result.json = document.object();
        return result;
    }
    if (isObject) {
        result.ok = true;
        result.json = document.object();
        return result;
    }
    // A successful reply with an empty body, such as HTTP 204, also ends here with ok false, since
    // a JSON request needs an object.
    result.message = tr("The Orvel Games servers returned an unexpected response.");
    // Well-formed JSON that is not an object has no parser error of its own;
    // "no error occurred" would mislead whoever reads the log.
    const QString reason = parseError.error == QJsonParseError::NoError
                               ? QStringLiteral("the document is not an object")
                               : parseError.errorString();
    result.detail = QStringLiteral("JSON parse failed at offset %1: %2")
                        .arg(QString::number(parseError.offset), reason);
    return result;
}

// Maps a Qt error to a text for the player and tells whether it counts as being offline. The
// offline pointer may be null.
QString ApiClient::userMessageFor(QNetworkReply::NetworkError error, int httpStatus, bool *offline)
{
    bool isOffline = false;
    QString message;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        message = tr("Unable to connect to the Orvel Games servers. Check your internet connection and try again.");
        isOffline = true;
        break;
    case QNetworkReply::SslHandshakeFailedError:
        message = tr("The secure connection to the Orvel Games servers could not be verified. This can be caused by antivirus software or a proxy inspecting traffic.");
        break;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        message = tr("The connection was blocked by a proxy server. Check your network settings and try again.");
        isOffline = true;
        break;
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::AuthenticationRequiredError:
        message = tr("Access to this Orvel Games service was denied.");
        break;
    case QNetworkReply::ContentNotFoundError:
        message = tr("The requested Orvel Games service could not be found. The launcher may need updating.");
        break;
    default:
        // Errors without a case of their own are sorted by HTTP status: 503 gives the server text
        // and 429 the rejection. Anything below 400, including 0 for no response, counts as
        // offline.
        if (httpStatus >= 500) {
            message = tr("The Orvel Games servers are not responding correctly right now. Please try again shortly.");
        } else if (httpStatus >= 400) {
            message = tr("The Orvel Games servers rejected the request.");
        } else {
            message = tr("Unable to reach the Orvel Games servers.");
            isOffline = true;
        }
        break;
    }
    if (offline)
        *offline = isOffline;
    return message;
}

} // namespace orvel
