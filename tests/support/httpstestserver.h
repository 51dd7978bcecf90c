#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QQueue>
#include <QSslServer>
#include <QString>
#include <QUrl>

#include <functional>

class QSslSocket;

namespace orvel::test {

class Http2Session;
class TestCa;

using TestHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the server received it.
struct RecordedRequest
{
    QByteArray method;
    QString path;     // without the query
    QString query;    // without the '?', empty when there is none
    QString target;   // the request target as sent: path and query
    TestHeaders headers; // names as sent, in order
    QByteArray body;

    // First value of a header, matched case-insensitively; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// What the server answers on one path. The defaults give "200 OK" with the
// body and a Content-Length.
struct TestResponse
{
    int status = 200;
    QByteArray reason;   // empty: the usual phrase for the status (h2 sends none)
    TestHeaders headers; // Content-Length is added unless set here or omitted
    QByteArray body;

    // Answer "Range: bytes=N-" (and N-M) with 206 and Content-Range, and a
    // range past the end with 416. When false, Range is ignored and the whole
    // body is sent with the status above.
    bool honourRange = false;
    // Send no Content-Length (the body ends when the connection closes; over
    // h2, with the stream).
    bool omitContentLength = false;
    // After this many body bytes, close the connection (-1: never). Over h2
    // the whole connection closes, with every stream on it.
    qint64 closeAfterBodyBytes = -1;
    // After this many body bytes, send nothing more and keep the connection
    // open (-1: never; 0: after the headers). Over h2 only this stream
    // stalls; the others on the connection keep flowing.
    qint64 stallAfterBodyBytes = -1;
    // h2: after this many body bytes, reset this stream (RST_STREAM with
    // INTERNAL_ERROR) and keep the connection (-1: never). Over HTTP/1.1,
    // where one answer cannot be reset alone, the connection closes.
    qint64 resetAfterBodyBytes = -1;
    // h2: refuse the stream unanswered (RST_STREAM with REFUSED_STREAM), as
    // a host at its limit of streams does; the client may ask again. Over
    // HTTP/1.1 the connection closes without an answer.
    bool refuseStream = false;
    // Never answer at all; the connection (h2: the stream) stays open.
    bool noResponse = false;
    // Close the connection at once, without sending anything (over h2 with
    // every stream on it).
    bool closeWithoutResponse = false;
    // Wait this long before sending the headers.
    int delayMs = 0;
    // Send nothing until releaseHeld() is called: for an answer that must
    // arrive after something else, however slow the machine.
    bool held = false;
    // Send the body in pieces of this size, one piece every chunkIntervalMs
    // (0: all at once). Lets a test watch progress or cancel mid-body.
    int chunkSize = 0;
    int chunkIntervalMs = 0;

    static TestResponse json(const QByteArray &body, int status = 200);
    // A file as a static host serves it: 200 with the body, Range honoured.
    static TestResponse file(const QByteArray &body);
    static TestResponse redirect(const QByteArray &location, int status = 302);
};

// An HTTPS server in this process and thread, on 127.0.0.1 with a free port,
// using TestCa::shared() unless given another CA. It speaks HTTP/1.1, and
// after setHttp2(true) h2 as well to the clients that choose it by ALPN.
// Answers are scripted per path (the query is ignored for matching) and mean
// the same over both; unknown paths get 404. Every request is recorded.
// Keep-alive is supported.
class HttpsTestServer : public QSslServer
{
    Q_OBJECT

public:
    using Handler = std::function<TestResponse(const RecordedRequest &request)>;

    explicit HttpsTestServer(QObject *parent = nullptr);
    // Serves the certificate of ca instead of the shared one.
    explicit HttpsTestServer(const TestCa &ca, QObject *parent = nullptr);
    ~HttpsTestServer() override;

    // Listens on 127.0.0.1 on a free port; false with error() set otherwise.
    bool listen();
    quint16 port() const;
    QString error() const { return m_error; }
    // https://127.0.0.1:port/path (path with or without leading '/', may
    // carry a query).
    QUrl url(const QString &path) const;

    // The answer for every request on path (replaces an earlier one).
    void setResponse(const QString &path, const TestResponse &response);
    // Answers used once each, in order, before the setResponse() one.
    void queueResponse(const QString &path, const TestResponse &response);
    // Computes the answer per request; takes precedence over both.
    void setHandler(const QString &path, const Handler &handler);
    void clearResponses();

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requestsFor(const QString &path) const;
    int requestCount(const QString &path) const;
    void clearRequests();

    // Sends the answers kept back by TestResponse::held, in arrival order.
    void releaseHeld();
    int heldCount() const { return int(m_held.size()); }

    // Closes every open connection (e.g. stalled ones) at once.
    void closeAllConnections();
    int openConnectionCount() const;

    // Offers "h2", then "http/1.1", by ALPN to the connections accepted from
    // now on; a connection that takes h2 is served by an Http2Session.
    void setHttp2(bool enabled);
    // h2: the n-th request on each connection is its last one served: GOAWAY
    // names its stream, the streams up to it are finished, the later ones
    // refused, and then the connection closes (0: never).
    void setGoAwayAfterRequests(int requests) { m_goAwayAfterRequests = requests; }

    // Connections accepted since the server started, of both protocols.
    int connectionCount() const { return m_connectionCount; }
    // The most requests open at once on one h2 connection, each from its
    // arrival to the end of its stream.
    int maxStreamsAtOnce() const { return m_maxStreamsAtOnce; }
    // The GOAWAY and RST_STREAM frames sent.
    int goAwayCount() const;
    int resetStreamCount() const;

signals:
    void requestReceived(const orvel::test::RecordedRequest &request);

private:
    struct Connection;

    void setUp(const TestCa &ca);
    void onNewConnection();
    void onReadyRead(QSslSocket *socket);
    void respond(QSslSocket *socket, const RecordedRequest &request);
    void onHttp2Request(QSslSocket *socket, Http2Session *session, qint32 stream,
                        const RecordedRequest &request);
    // Sums a counter over the h2 connections, closed ones included.
    int sumOverSessions(int (Http2Session::*counter)() const, int closed) const;
    // Now, after delayMs, or when released (held).
    void startWhenDue(const TestResponse &response, QObject *context, const std::function<void()> &start);
    void sendBody(QSslSocket *socket);
    void dropConnection(QSslSocket *socket);
    TestResponse responseFor(const RecordedRequest &request);

    QString m_error;
    QHash<QString, TestResponse> m_responses;
    QHash<QString, QQueue<TestResponse>> m_queued;
    QHash<QString, Handler> m_handlers;
    QList<RecordedRequest> m_requests;
    QHash<QSslSocket *, Connection *> m_connections;
    QList<std::function<void()>> m_held;
    bool m_http2 = false;
    int m_goAwayAfterRequests = 0;
    int m_connectionCount = 0;
    int m_maxStreamsAtOnce = 0;
    // What the h2 connections already closed counted.
    int m_closedGoAways = 0;
    int m_closedResets = 0;
};

} // namespace orvel::test

Q_DECLARE_METATYPE(orvel::test::RecordedRequest)
