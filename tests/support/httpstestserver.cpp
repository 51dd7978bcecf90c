#include "httpstestserver.h"

#include "http2session.h"
#include "testca.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <utility>

namespace orvel::test {

namespace {

// Used for the HTTP/1.1 status line only, as h2 sends no reason phrase. A status missing here gets
// a placeholder word, and a response's own reason takes precedence.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Lets prepare() leave alone a header that the test has set itself, however it is capitalised.
bool hasHeaderIn(const TestHeaders &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Gives the form used as a key for responses: "files/a?x=1" becomes "/files/a", and an empty path
// becomes "/". Lookups use the request's path without its query, so both sides match.
QString normalisedPath(const QString &path)
{
    QString result = path;
    const qsizetype query = result.indexOf(QLatin1Char('?'));
    if (query >= 0)
        result.truncate(query);
    if (!result.startsWith(QLatin1Char('/')))
        result.prepend(QLatin1Char('/'));
    return result;
}

// "bytes=N-" or "bytes=N-M"; false for anything else (then Range is ignored).
bool parseRange(const QByteArray &value, qint64 *first, qint64 *last)
{
    const QByteArray trimmed = value.trimmed();
    if (!trimmed.startsWith("bytes="))
        return false;
    const QByteArray bounds = trimmed.mid(6);
    const qsizetype dash = bounds.indexOf('-');
    // A dash at position 0 is the suffix form, as in "bytes=-500", and -1 means there is no dash;
    // a comma means several ranges. None of these is supported.
    if (dash <= 0 || bounds.contains(','))
        return false;
    bool ok = false;
    *first = bounds.left(dash).toLongLong(&ok);
    if (!ok || *first < 0)
        return false;
    const QByteArray end = bounds.mid(dash + 1);
    // An open end, as in "bytes=100-", is reported as -1, which prepare() replaces with the last
    // byte of the body.
    if (end.isEmpty()) {
        *last = -1;
        return true;
    }
    *last = end.toLongLong(&ok);
    // A reversed range such as "bytes=5-2" is refused. The outputs may have been written by then,
    // so they count only when the result is true.
    return ok && *last >= *first;
}

// Status, headers and body of an answer, the same over both protocols.
struct PreparedAnswer
{
    int status = 200;
    TestHeaders headers;
    QByteArray body;
};

// Applies a Range request and adds the headers that the response has not set itself. The body
// stays in place even for HEAD; the callers drop it later, so that HEAD announces the same
// Content-Length as GET.
PreparedAnswer prepare(const RecordedRequest &request, const TestResponse &response)
{
    PreparedAnswer answer;
    answer.status = response.status;
    answer.body = response.body;
    answer.headers = response.headers;
    qint64 first = 0;
    qint64 last = 0;
    const QByteArray range = request.header("Range");
    if (response.honourRange && !range.isEmpty() && parseRange(range, &first, &last)) {
        const qint64 size = response.body.size();
        if (first >= size) {
            answer.status = 416;
            answer.body.clear();
            answer.headers.emplaceBack("Content-Range", "bytes */" + QByteArray::number(size));
        } else {
            // For a 10-byte body, "bytes=4-" and "bytes=4-99" both end at byte 9. Both ends are
            // inclusive, hence the + 1 below: 6 bytes, announced as "bytes 4-9/10".
            if (last < 0 || last >= size)
                last = size - 1;
            answer.status = 206;
            answer.body = response.body.mid(first, last - first + 1);
            answer.headers.emplaceBack("Content-Range", "bytes " + QByteArray::number(first) + '-'
                                                             + QByteArray::number(last) + '/'
                                                             + QByteArray::number(size));
        }
    }
    if (response.honourRange && !hasHeaderIn(answer.headers, "Accept-Ranges"))
        answer.headers.emplaceBack("Accept-Ranges", "bytes");
    // Taken after the range has been applied. A body that is cut short later still announces its
    // full length here, which is how a client can tell that bytes are missing.
    if (!response.omitContentLength && !hasHeaderIn(answer.headers, "Content-Length"))
        answer.headers.emplaceBack("Content-Length", QByteArray::number(answer.body.size()));
    return answer;
}

// Where the body stops, and what happens there: the earliest limit wins, a
// close before a stall when both fall on the same byte.
struct BodyCut
{
    qint64 limit = -1;
    Http2Answer::AtLimit action = Http2Answer::AtLimit::Stall;
};

BodyCut cutOf(const TestResponse &response)
{
    BodyCut cut;
    // A negative limit is unset. The comparison is strict, so on a tie the one considered first
    // stays, and the order of the three calls below matters: close at 100 and stall at 50 gives a
    // stall at 50, while both at 50 gives a close.
    const auto consider = [&cut](qint64 limit, Http2Answer::AtLimit action) {
        if (limit >= 0 && (cut.limit < 0 || limit < cut.limit)) {
            cut.limit = limit;
            cut.action = action;
        }
    };
    consider(response.closeAfterBodyBytes, Http2Answer::AtLimit::CloseConnection);
    consider(response.resetAfterBodyBytes, Http2Answer::AtLimit::ResetStream);
    consider(response.stallAfterBodyBytes, Http2Answer::AtLimit::Stall);
    return cut;
}

} // namespace

// Returns the first match when a name is repeated. A missing header and an empty one look the same
// here; hasHeader() tells them apart.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

TestResponse TestResponse::json(const QByteArray &body, int status)
{
    TestResponse response;
    response.status = status;
    response.body = body;
    response.headers.emplaceBack("Content-Type", "application/json");
    return response;
}

// Turns on honourRange, so the body can be fetched in parts and a download resumed.
TestResponse TestResponse::file(const QByteArray &body)
{
    TestResponse response;
    response.body = body;
    response.honourRange = true;
    return response;
}

TestResponse TestResponse::redirect(const QByteArray &location, int status)
{
    TestResponse response;
    response.status = status;
    response.headers.emplaceBack("Location", location);
    return response;
}

// State of one accepted socket, owned by m_connections and deleted in dropConnection(). An h2
// connection uses only the h2 pointer; the other fields serve HTTP/1.1, which sends one answer at
// a time.
struct HttpsTestServer::Connection
{
    QByteArray buffer;
    bool busy = false;         // a response is being sent or withheld
    bool closeWhenDone = false;
    QByteArray body;           // what is left to send of the current body
    qint64 sent = 0;
    qint64 limit = -1;         // body bytes to send before stopping
    bool closeAtLimit = false; // else stall at the limit
    int chunkSize = 0;
    int chunkIntervalMs = 0;
    QTimer *pacing = nullptr;
    Http2Session *h2 = nullptr; // set when the connection took h2; a child of the socket
};

HttpsTestServer::HttpsTestServer(QObject *parent)
    : QSslServer(parent)
{
    setUp(TestCa::shared());
}

HttpsTestServer::HttpsTestServer(const TestCa &ca, QObject *parent)
    : QSslServer(parent)
{
    setUp(ca);
}

HttpsTestServer::~HttpsTestServer()
{
    // The Connection structs are not QObjects and would not go with their sockets, so they are
    // freed here, while the members that dropConnection() uses still exist.
    closeAllConnections();
}

void HttpsTestServer::setUp(const TestCa &ca)
{
    if (!ca.isValid()) {
        // A constructor cannot return failure, so the reason is kept and listen() then refuses to
        // start.
        m_error = QStringLiteral("test CA unusable: %1").arg(ca.error());
        return;
    }
    setSslConfiguration(ca.serverConfiguration());
    connect(this, &QTcpServer::pendingConnectionAvailable, this, &HttpsTestServer::onNewConnection);
}

bool HttpsTestServer::listen()
{
    if (!m_error.isEmpty())
        return false;
    // Port 0 lets the system pick a free port; port() and url() report the one chosen, so they are
    // of use only after this.
    if (!QSslServer::listen(QHostAddress::LocalHost, 0)) {
        m_error = QStringLiteral("cannot listen on 127.0.0.1: %1").arg(errorString());
        return false;
    }
    return true;
}

quint16 HttpsTestServer::port() const
{
    return serverPort();
}

QUrl HttpsTestServer::url(const QString &path) const
{
    QString target = path;
    if (!target.startsWith(QLatin1Char('/')))
        target.prepend(QLatin1Char('/'));
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(target));
}

void HttpsTestServer::setResponse(const QString &path, const TestResponse &response)
{
    m_responses.insert(normalisedPath(path), response);
}

void HttpsTestServer::queueResponse(const QString &path, const TestResponse &response)
{
    m_queued[normalisedPath(path)].enqueue(response);
}

void HttpsTestServer::setHandler(const QString &path, const Handler &handler)
{
    m_handlers.insert(normalisedPath(path), handler);
}

void HttpsTestServer::clearResponses()
{
    m_responses.clear();
    m_queued.clear();
    m_handlers.clear();
    // Held answers are dropped unsent. A connection waiting for one stays busy and hears nothing
    // more.
    m_held.clear();
}

QList<RecordedRequest> HttpsTestServer::requestsFor(const QString &path) const
{
    const QString wanted = normalisedPath(path);
    QList<RecordedRequest> result;
    for (const RecordedRequest &request : m_requests) {
        if (request.path == wanted)
            result.append(request);
    }
    return result;
}

int HttpsTestServer::requestCount(const QString &path) const
{
    return int(requestsFor(path).size());
}

void HttpsTestServer::clearRequests()
{
    m_requests.clear();
}

void HttpsTestServer::closeAllConnections()
{
    // A copy of the keys, because entries leave m_connections while the loop runs.
    const QList<QSslSocket *> sockets = m_connections.keys();
    for (QSslSocket *socket : sockets) {
        socket->abort();
        // abort() may already have dropped the connection through the disconnected signal; this
        // call then finds no entry and returns.
        dropConnection(socket);
    }
}

int HttpsTestServer::openConnectionCount() const
{
    return int(m_connections.size());
}

void HttpsTestServer::setHttp2(bool enabled)
{
    m_http2 = enabled;
    QSslConfiguration configuration = sslConfiguration();
    // An empty list offers no protocol by ALPN, which leaves clients with HTTP/1.1. Connections
    // that are already open keep the protocol they have.
    configuration.setAllowedNextProtocols(
        enabled ? QList<QByteArray>{QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1}
                : QList<QByteArray>{});
    setSslConfiguration(configuration);
}

// Adds the live sessions to closed, the tally that dropConnection() keeps for those already gone,
// so a count does not fall when a connection ends.
int HttpsTestServer::sumOverSessions(int (Http2Session::*counter)() const, int closed) const
{
    int sum = closed;
    for (const Connection *connection : m_connections) {
        if (connection->h2)
            sum += (connection->h2->*counter)();
    }
    return sum;
}

int HttpsTestServer::goAwayCount() const
{
    return sumOverSessions(&Http2Session::goAwaysSent, m_closedGoAways);
}

int HttpsTestServer::resetStreamCount() const
{
    return sumOverSessions(&Http2Session::resetsSent, m_closedResets);
}

void HttpsTestServer::onNewConnection()
{
    while (hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(nextPendingConnection());
        if (!socket)
            continue;
        ++m_connectionCount;
        auto *connection = new Connection;
        m_connections.insert(socket, connection);
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { dropConnection(socket); });
        if (m_http2 && socket->sslConfiguration().nextNegotiatedProtocol()
                           == QSslConfiguration::ALPNProtocolHTTP2) {
            // The GOAWAY setting is read once per connection, so a later change affects new
            // connections only.
            auto *session = new Http2Session(socket, m_goAwayAfterRequests);
            connection->h2 = session;
            // Connected before start(), which may already deliver requests that came in with the
            // end of the handshake.
            connect(session, &Http2Session::requestReady, this,
                    [this, socket, session](qint32 stream, const RecordedRequest &request) {
                        onHttp2Request(socket, session, stream, request);
                    });
            if (!session->start()) {
                qWarning() << "h2 test server: cannot start a session";
                socket->abort();
            }
            continue;
        }
        connect(socket, &QIODevice::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Data may have arrived together with the end of the handshake.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void HttpsTestServer::dropConnection(QSslSocket *socket)
{
    // Taking the entry out first makes a second call for the same socket harmless, and a second
    // call is normal: closeAllConnections() and the disconnected signal can both lead here.
    Connection *connection = m_connections.take(socket);
    if (!connection)
        return;
    // The timer is a child of the socket, which lives on until the event loop deletes it, so it
    // has to be stopped now.
    if (connection->pacing)
        connection->pacing->stop();
    if (connection->h2) {
        // Saved before the session goes with its socket, for goAwayCount() and resetStreamCount().
        m_closedGoAways += connection->h2->goAwaysSent();
        m_closedResets += connection->h2->resetsSent();
    }
    delete connection;
    // Deferred, because this often runs inside a signal of the same socket.
    socket->deleteLater();
}

void HttpsTestServer::onReadyRead(QSslSocket *socket)
{
    Connection *connection = m_connections.value(socket);
    if (!connection)
        return;
    // Collected even while an answer is under way; the loop below then does not run, and
    // sendBody() schedules another call once the answer is finished.
    connection->buffer += socket->readAll();

    // Takes one request per round. When respond() sends its whole answer at once, busy is false
    // again and the next round handles a pipelined request; otherwise the loop ends here.
    while (!connection->busy) {
        const qsizetype headerEnd = connection->buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Splitting at the line feed leaves a carriage return on each line, which the trimming
        // below removes.
        const QList<QByteArray> lines = connection->buffer.left(headerEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = QString::fromUtf8(requestLine.value(1));
        const qsizetype query = request.target.indexOf(QLatin1Char('?'));
        request.path = query >= 0 ? request.target.left(query) : request.target;
        request.query = query >= 0 ? request.target.mid(query + 1) : QString();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.emplaceBack(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        // A missing header converts to 0, so a request without one has no body.
        const qint64 contentLength = request.header("Content-Length").toLongLong();
        // The 4 is the blank line's marker: with it at 80 and a length of 20, 104 bytes are
        // needed. With fewer, the buffer is left as it is and parsed again from the start when
        // more arrives.
        if (connection->buffer.size() < headerEnd + 4 + contentLength)
            return;
        request.body = connection->buffer.mid(headerEnd + 4, contentLength);
        connection->buffer.remove(0, headerEnd + 4 + contentLength);
        connection->closeWhenDone = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;

        m_requests.append(request);
        // Set before the signal, so that if its receiver runs an event loop, newly arrived data is
        // only buffered and the next request is not started early.
        connection->busy = true;
        emit requestReceived(request);
        // The signal's receiver may have closed everything.
        if (!m_connections.contains(socket))
            return;
        respond(socket, request);
        if (!m_connections.contains(socket))
            return;
    }
}

// A handler comes first and hides anything else set for the path. Then queued responses are used
// up one per request, after which the fixed response applies again; 404 is the last resort.
TestResponse HttpsTestServer::responseFor(const RecordedRequest &request)
{
    const auto handler = m_handlers.constFind(request.path);
    if (handler != m_handlers.constEnd())
        return (*handler)(request);
    auto queue = m_queued.find(request.path);
    if (queue != m_queued.end() && !queue->isEmpty())
        return queue->dequeue();
    const auto response = m_responses.constFind(request.path);
    if (response != m_responses.constEnd())
        return *response;
    TestResponse notFound;
    notFound.status = 404;
    notFound.body = "not found";
    return notFound;
}

void HttpsTestServer::releaseHeld()
{
    // The list is emptied before anything is started, so an answer held while these run waits for
    // the next release.
    const QList<std::function<void()>> held = std::exchange(m_held, {});
    for (const std::function<void()> &start : held)
        start();
}

void HttpsTestServer::respond(QSslSocket *socket, const RecordedRequest &request)
{
    Connection *connection = m_connections.value(socket);
    const TestResponse response = responseFor(request);
    if (response.noResponse)
        return; // stays busy: the connection never hears back
    // HTTP/1.1 has no streams to refuse, so refuseStream closes the whole connection here.
    if (response.closeWithoutResponse || response.refuseStream) {
        socket->disconnectFromHost();
        return;
    }

    PreparedAnswer answer = prepare(request, response);
    // Without a Content-Length the client can find the body's end only by the close, so this
    // header and the closeWhenDone set below belong together.
    if (response.omitContentLength || connection->closeWhenDone)
        answer.headers.emplaceBack("Connection", "close");

    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' '
                      + (response.reason.isEmpty() ? reasonPhrase(answer.status) : response.reason) + "\r\n";
    for (const auto &header : std::as_const(answer.headers))
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";

    // HEAD keeps the headers, including the length, but sends no body. The total is then 0, so no
    // limit can cut it.
    connection->body = request.method == "HEAD" ? QByteArray() : answer.body;
    connection->sent = 0;
    connection->closeWhenDone = connection->closeWhenDone || response.omitContentLength;
    // One answer cannot be reset alone here: a reset closes the connection.
    const BodyCut cut = cutOf(response);
    connection->limit = cut.limit;
    connection->closeAtLimit = cut.limit >= 0 && cut.action != Http2Answer::AtLimit::Stall;
    connection->chunkSize = response.chunkSize;
    connection->chunkIntervalMs = response.chunkIntervalMs;

    const QPointer<QSslSocket> guard(socket);
    // May run much later, from a timer or releaseHeld(). Both checks are needed: a dropped socket
    // leaves m_connections at once but is deleted only afterwards, so the guard alone could still
    // point to it.
    auto start = [this, guard, head] {
        if (!guard || !m_connections.contains(guard))
            return;
        guard->write(head);
        sendBody(guard);
    };
    startWhenDue(response, socket, start);
}

void HttpsTestServer::startWhenDue(const TestResponse &response, QObject *context,
                                   const std::function<void()> &start)
{
    // Holding takes precedence over a delay. For a delayed start the context object cancels the
    // timer when it is destroyed; a held one has to check for itself that its target still exists.
    if (response.held)
        m_held.append(start);
    else if (response.delayMs > 0)
        QTimer::singleShot(response.delayMs, context, start);
    else
        start();
}

void HttpsTestServer::onHttp2Request(QSslSocket *socket, Http2Session *session, qint32 stream,
                                     const RecordedRequest &request)
{
    m_requests.append(request);
    // The session counts the requests that arrived together before it emits the first of them, so
    // openStreams() already shows how many were open at once.
    m_maxStreamsAtOnce = std::max(m_maxStreamsAtOnce, session->openStreams());
    emit requestReceived(request);
    // The signal's receiver may have closed everything.
    if (!m_connections.contains(socket))
        return;

    const TestResponse response = responseFor(request);
    if (response.noResponse)
        return; // the stream stays open and never hears back
    if (response.closeWithoutResponse) {
        // This ends the other streams on the connection too, unlike refuse() below, which ends
        // just this one.
        socket->disconnectFromHost();
        return;
    }
    if (response.refuseStream) {
        session->refuse(stream);
        return;
    }
    const PreparedAnswer prepared = prepare(request, response);
    Http2Answer answer;
    answer.status = prepared.status;
    answer.headers = prepared.headers;
    if (request.method != "HEAD")
        answer.body = prepared.body;
    const BodyCut cut = cutOf(response);
    answer.limit = cut.limit;
    answer.atLimit = cut.action;
    answer.chunkSize = response.chunkSize;
    answer.chunkIntervalMs = response.chunkIntervalMs;

    const QPointer<Http2Session> guard(session);
    auto start = [guard, stream, answer] {
        if (guard)
            guard->respond(stream, answer);
    };
    startWhenDue(response, session, start);
}

void HttpsTestServer::sendBody(QSslSocket *socket)
{
    Connection *connection = m_connections.value(socket);
    if (!connection)
        return;

    // Sends one piece per call. A 10-byte body with a chunkSize of 4 goes out as 4, 4 and 2; with
    // a limit of 6 it goes as 4 and 2 and then stops. A chunkSize of 0 sends everything up to the
    // end in one call.
    const qint64 total = connection->body.size();
    const qint64 end = connection->limit >= 0 ? qMin(connection->limit, total) : total;
    qint64 piece = end - connection->sent;
    if (connection->chunkSize > 0)
        piece = qMin<qint64>(piece, connection->chunkSize);
    if (piece > 0) {
        socket->write(connection->body.constData() + connection->sent, piece);
        connection->sent += piece;
    }

    if (connection->sent < end) {
        // Created once and reused for later answers on the same connection.
        if (!connection->pacing) {
            connection->pacing = new QTimer(socket);
            connection->pacing->setSingleShot(true);
            connect(connection->pacing, &QTimer::timeout, this, [this, socket] { sendBody(socket); });
        }
        connection->pacing->start(connection->chunkIntervalMs);
        return;
    }

    // A limit at or beyond the body's size cuts nothing, so such an answer finishes normally
    // below.
    if (connection->limit >= 0 && connection->limit < total) {
        if (connection->closeAtLimit)
            socket->disconnectFromHost();
        return; // stalled: stays busy, sends nothing more
    }

    connection->body.clear();
    // disconnectFromHost() still writes out what the socket has buffered, so the end of the body
    // is not lost.
    if (connection->closeWhenDone) {
        socket->disconnectFromHost();
        return;
    }
    // From here the next request may be taken. If this runs inside onReadyRead(), its loop does
    // so; after a paced or delayed answer no loop is waiting, so the call below restarts it. Going
    // through the event loop keeps onReadyRead() from being entered from within itself.
    connection->busy = false;
    // A pipelined next request may already be waiting.
    if (!connection->buffer.isEmpty())
        QTimer::singleShot(0, socket, [this, socket] { onReadyRead(socket); });
}

} // namespace orvel::test
