#pragma once

#include "support/httpstestserver.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

class QSslSocket;
struct nghttp2_session;

namespace orvel::test {

// One answer as an h2 stream sends it: the headers, then the body up to
// limit bytes (-1: all of it), and then what atLimit says.
struct Http2Answer
{
    enum class AtLimit { Stall, CloseConnection, ResetStream };

    int status = 200;
    TestHeaders headers;
    QByteArray body;
    qint64 limit = -1;
    AtLimit atLimit = AtLimit::Stall;
    int chunkSize = 0;
    int chunkIntervalMs = 0;
};

// The server side of one h2 connection of HttpsTestServer: nghttp2 reads the
// frames from the socket and writes them to it, and keeps flow control;
// every complete request comes out as requestReady(), in arrival order.
// A child of its socket, so that it goes when the socket does.
class Http2Session : public QObject
{
    Q_OBJECT

public:
    // goAwayAfterRequests > 0: the request with that number is the last one
    // served; the later ones are refused and the connection then closes.
    Http2Session(QSslSocket *socket, int goAwayAfterRequests);
    ~Http2Session() override;

    // Sends the server's SETTINGS and takes what has arrived; false when the
    // session could not be made.
    bool start();
    // Nothing happens when the stream has been closed meanwhile.
    void respond(qint32 stream, const Http2Answer &answer);
    // Resets the stream unanswered with REFUSED_STREAM.
    void refuse(qint32 stream);

    int openStreams() const { return m_openStreams; }
    int goAwaysSent() const { return m_goAwaysSent; }
    int resetsSent() const { return m_resetsSent; }

signals:
    void requestReady(qint32 stream, const orvel::test::RecordedRequest &request);

private:
    struct Stream;

    void onReadyRead();
    void dispatchArrived();
    void flush();
    // Bytes for one DATA frame, or NGHTTP2_ERR_DEFERRED.
    qint64 readBody(qint32 streamId, quint8 *buffer, size_t length, quint32 *flags);
    void resume(qint32 streamId);
    bool isUsable() const;

    QPointer<QSslSocket> m_socket;
    nghttp2_session *m_session = nullptr;
    std::map<qint32, std::unique_ptr<Stream>> m_streams;
    QList<qint32> m_arrived; // complete requests not yet handed on
    QList<qint32> m_atLimit; // streams whose body reached its limit
    bool m_flushing = false;
    bool m_closing = false;
    int m_goAwayAfterRequests = 0;
    int m_requests = 0;
    qint32 m_lastServed = 0; // 0: no GOAWAY yet
    int m_openStreams = 0;
    int m_goAwaysSent = 0;
    int m_resetsSent = 0;

    friend struct Http2Callbacks;
};

} // namespace orvel::test
