/*
 * Runs the server side of one HTTP/2 connection on nghttp2. Bytes from the socket go into nghttp2,
 * whose receive callbacks build up a Stream per request and list the complete ones in m_arrived;
 * dispatchArrived() then emits them, and respond() or refuse() queues the answer. flush() writes
 * out what nghttp2 has ready, and nghttp2 pulls body bytes through readBody(), which can defer a
 * stream for pacing or at its limit. The receive callbacks only record what came in; acting on it
 * waits until nghttp2 has returned.
 */
#include "support/http2session.h"

#include <QSslSocket>
#include <QTimer>
#include <QtDebug>

#include <nghttp2/nghttp2.h>

#include <cstring>
#include <utility>
#include <vector>

namespace orvel::test {

namespace {

// Connection-specific fields have no place in h2; a client may take one
// for a protocol error.
bool isConnectionHeader(const QByteArray &lowerName)
{
    // The match is exact, so the name must already be in lower case; respond() sees to that.
    return lowerName == "connection" || lowerName == "keep-alive" || lowerName == "proxy-connection"
        || lowerName == "transfer-encoding" || lowerName == "upgrade";
}

// The result points into both arrays and owns nothing, so they must stay alive and unchanged until
// the fields have been submitted.
nghttp2_nv field(const QByteArray &name, const QByteArray &value)
{
    nghttp2_nv nv;
    nv.name = reinterpret_cast<uint8_t *>(const_cast<char *>(name.constData()));
    nv.value = reinterpret_cast<uint8_t *>(const_cast<char *>(value.constData()));
    nv.namelen = size_t(name.size());
    nv.valuelen = size_t(value.size());
    nv.flags = NGHTTP2_NV_FLAG_NONE;
    return nv;
}

} // namespace

// One request and its answer, kept from the opening HEADERS frame until nghttp2 reports the stream
// closed. sent and allowance count body bytes; pacing drops back to false each time its timer
// fires.
struct Http2Session::Stream
{
    RecordedRequest request;
    QByteArray authority;
    bool complete = false; // the request's END_STREAM is in
    bool counted = false;  // served, so one of openStreams()
    bool answered = false;
    Http2Answer answer;
    qint64 sent = 0;
    qint64 allowance = 0; // what the current piece may still send when paced
    bool pacing = false;  // a timer brings the next piece
    bool limitReached = false;
};

// nghttp2's C callbacks, each handing on to the session in user_data.
struct Http2Callbacks
{
    static Http2Session *session(void *user) { return static_cast<Http2Session *>(user); }

    static Http2Session::Stream *stream(void *user, int32_t id)
    {
        auto &streams = session(user)->m_streams;
        const auto it = streams.find(id);
        return it == streams.end() ? nullptr : it->second.get();
    }

    static int beginHeaders(nghttp2_session *, const nghttp2_frame *frame, void *user)
    {
        // Only a request's opening HEADERS makes an entry. Trailers come as HEADERS of another
        // category, and a new entry for them would wipe out the request gathered so far.
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
            session(user)->m_streams[frame->hd.stream_id] = std::make_unique<Http2Session::Stream>();
        return 0;
    }

    static int header(nghttp2_session *, const nghttp2_frame *frame, const uint8_t *name,
                      size_t nameLength, const uint8_t *value, size_t valueLength, uint8_t,
                      void *user)
    {
        Http2Session::Stream *s = frame->hd.type == NGHTTP2_HEADERS ? stream(user, frame->hd.stream_id) : nullptr;
        if (!s || s->complete)
            return 0; // trailers are of no interest
        const QByteArray key(reinterpret_cast<const char *>(name), qsizetype(nameLength));
        const QByteArray text(reinterpret_cast<const char *>(value), qsizetype(valueLength));
        // Pseudo-header fields go to their own members. Others that begin with a colon, such as
        // :scheme, are dropped, so the header list holds ordinary fields only.
        if (key == ":method")
            s->request.method = text;
        else if (key == ":path")
            s->request.target = QString::fromUtf8(text);
        else if (key == ":authority")
            s->authority = text;
        else if (!key.startsWith(':'))
            s->request.headers.emplaceBack(key, text);
        return 0;
    }

    static int dataChunk(nghttp2_session *, uint8_t, int32_t id, const uint8_t *data, size_t length,
                         void *user)
    {
        if (Http2Session::Stream *s = stream(user, id))
            s->request.body.append(reinterpret_cast<const char *>(data), qsizetype(length));
        return 0;
    }

    static int frameReceived(nghttp2_session *, const nghttp2_frame *frame, void *user)
    {
        // END_STREAM sits on the HEADERS frame when a request has no body and on the last DATA
        // frame otherwise, so both types count as a possible end.
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA)
            return 0;
        if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
            return 0;
        Http2Session::Stream *s = stream(user, frame->hd.stream_id);
        if (!s || s->complete)
            return 0;
        s->complete = true;
        RecordedRequest &request = s->request;
        // A target of "/a?b=1" gives the path "/a" and the query "b=1"; without a question mark
        // the whole target is the path.
        const qsizetype query = request.target.indexOf(QLatin1Char('?'));
        request.path = query >= 0 ? request.target.left(query) : request.target;
        request.query = query >= 0 ? request.target.mid(query + 1) : QString();
        // h2 names the host in :authority. It is recorded as a host header too, so that a handler
        // finds it where HTTP/1.1 puts it.
        if (!s->authority.isEmpty() && !request.hasHeader("host"))
            request.headers.prepend({QByteArray("host"), s->authority});
        // Only listed here. dispatchArrived() emits it after nghttp2_session_mem_recv() has
        // returned, so an answer is not submitted and flushed from within nghttp2's own callback.
        session(user)->m_arrived.append(frame->hd.stream_id);
        return 0;
    }

    static int frameSent(nghttp2_session *, const nghttp2_frame *frame, void *user)
    {
        // Counted when the frame is really sent, not when it is submitted, so frames that never
        // left are not included.
        if (frame->hd.type == NGHTTP2_GOAWAY)
            ++session(user)->m_goAwaysSent;
        else if (frame->hd.type == NGHTTP2_RST_STREAM)
            ++session(user)->m_resetsSent;
        return 0;
    }

    static int streamClosed(nghttp2_session *, int32_t id, uint32_t, void *user)
    {
        auto &streams = session(user)->m_streams;
        const auto it = streams.find(id);
        if (it == streams.end())
            return 0;
        // Streams opened beyond the GOAWAY were never added to the count, so they must not be
        // taken off it either.
        if (it->second->counted)
            --session(user)->m_openStreams;
        streams.erase(it);
        return 0;
    }

    static ssize_t read(nghttp2_session *, int32_t id, uint8_t *buffer, size_t length,
                        uint32_t *flags, nghttp2_data_source *, void *user)
    {
        return ssize_t(session(user)->readBody(id, buffer, length, flags));
    }
};

Http2Session::Http2Session(QSslSocket *socket, int goAwayAfterRequests)
    : QObject(socket), m_socket(socket), m_goAwayAfterRequests(goAwayAfterRequests)
{
}

Http2Session::~Http2Session()
{
    if (m_session)
        nghttp2_session_del(m_session);
}

bool Http2Session::start()
{
    nghttp2_session_callbacks *callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0)
        return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Http2Callbacks::beginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Http2Callbacks::header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Http2Callbacks::dataChunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Http2Callbacks::frameReceived);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Http2Callbacks::frameSent);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Http2Callbacks::streamClosed);
    // nghttp2 copies the callback table into the session, so the table can be freed right after,
    // whether or not the session was made.
    const int made = nghttp2_session_server_new(&m_session, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0) {
        m_session = nullptr;
        return false;
    }
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    // This only queues the SETTINGS frame; it leaves with the first flush(), directly or by way of
    // onReadyRead().
    if (nghttp2_submit_settings(m_session, NGHTTP2_FLAG_NONE, settings, 1) != 0)
        return false;
    connect(m_socket, &QIODevice::readyRead, this, &Http2Session::onReadyRead);
    // The client's preface may have come with the end of the handshake.
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    else
        flush();
    return true;
}

bool Http2Session::isUsable() const
{
    // m_closing is raised before the socket is shut, so anything that runs during the shutdown
    // already finds the session unusable. The QPointer covers a socket that has been destroyed.
    return m_session && !m_closing && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void Http2Session::onReadyRead()
{
    const QByteArray data = m_socket->readAll();
    if (!isUsable())
        return;
    const ssize_t used = nghttp2_session_mem_recv(m_session, reinterpret_cast<const uint8_t *>(data.constData()),
                                                  size_t(data.size()));
    if (used < 0) {
        qWarning() << "h2 test server: dropping a connection:" << nghttp2_strerror(int(used));
        m_closing = true;
        m_socket->abort();
        return;
    }
    dispatchArrived();
    flush();
}

void Http2Session::dispatchArrived()
{
    // What arrived together is open together, before any of it is answered.
    QList<qint32> served;
    for (const qint32 id : std::exchange(m_arrived, {})) {
        const auto it = m_streams.find(id);
        if (it == m_streams.end())
            continue; // reset by the client meanwhile
        // Sent before the client heard of the GOAWAY: never served; nghttp2
        // closes these streams once the GOAWAY is out.
        if (m_lastServed > 0 && id > m_lastServed)
            continue;
        it->second->counted = true;
        ++m_openStreams;
        ++m_requests;
        served.append(id);
        // Take a limit of 2 with streams 1, 3 and 5 arriving together: the second request puts 3
        // into the GOAWAY and m_lastServed, and 5 is then skipped by the check above. Comparing
        // ids works because a client's stream ids only rise.
        if (m_goAwayAfterRequests > 0 && m_requests == m_goAwayAfterRequests) {
            nghttp2_submit_goaway(m_session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR, nullptr, 0);
            m_lastServed = id;
        }
    }
    for (const qint32 id : std::as_const(served)) {
        // Whoever receives the signal may close the connection or end other streams, so the
        // session and the stream are checked afresh for each id instead of keeping iterators
        // across the emit.
        if (!isUsable())
            return;
        const auto it = m_streams.find(id);
        if (it == m_streams.end())
            continue;
        // A copy: answering may close the stream, and the stream with it.
        const RecordedRequest request = it->second->request;
        emit requestReady(id, request);
    }
}

void Http2Session::respond(qint32 id, const Http2Answer &answer)
{
    const auto it = m_streams.find(id);
    // An answer that was delayed or held may find its stream gone, and a second answer to the same
    // stream is ignored.
    if (it == m_streams.end() || it->second->answered || !isUsable())
        return;
    Stream &s = *it->second;
    // The answer has to be stored before the flush() at the end, because nghttp2 may call
    // readBody() for it right there.
    s.answered = true;
    s.answer = answer;
    // The first piece may go at once; the interval separates the later ones.
    s.allowance = answer.chunkSize;

    // nghttp2 copies the fields; these keep them alive until it has.
    std::vector<QByteArray> storage;
    // Room for a name and a value for the status and for each header, so 8 entries for three
    // headers. Skipped connection headers leave some of it unused.
    storage.reserve(2 + 2 * size_t(answer.headers.size()));
    std::vector<nghttp2_nv> fields;
    storage.push_back(":status");
    storage.push_back(QByteArray::number(answer.status));
    fields.push_back(field(storage.at(0), storage.at(1)));
    for (const auto &header : answer.headers) {
        // h2 requires lower-case field names, whatever the test wrote.
        const QByteArray name = header.first.toLower();
        if (isConnectionHeader(name))
            continue;
        storage.push_back(name);
        storage.push_back(header.second);
        fields.push_back(field(storage.at(storage.size() - 2), storage.back()));
    }
    nghttp2_data_provider provider;
    provider.source.ptr = nullptr;
    provider.read_callback = &Http2Callbacks::read;
    // Without a provider nghttp2 ends the stream on the HEADERS frame. readBody() is then not
    // called, so limit and atLimit have no effect on an empty body.
    const int submitted = nghttp2_submit_response(m_session, id, fields.data(), fields.size(),
                                                  answer.body.isEmpty() ? nullptr : &provider);
    if (submitted != 0)
        qWarning() << "h2 test server: cannot answer stream" << id << nghttp2_strerror(submitted);
    // This may finish the stream and erase its entry, so s must not be used afterwards.
    flush();
}

void Http2Session::refuse(qint32 id)
{
    const auto it = m_streams.find(id);
    if (it == m_streams.end() || it->second->answered || !isUsable())
        return;
    // Marks the stream as dealt with, so that a later respond() does nothing.
    it->second->answered = true;
    nghttp2_submit_rst_stream(m_session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
    flush();
}

qint64 Http2Session::readBody(qint32 id, quint8 *buffer, size_t length, quint32 *flags)
{
    const auto it = m_streams.find(id);
    // This error makes nghttp2 reset the one stream and keep the connection going.
    if (it == m_streams.end())
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    Stream &s = *it->second;
    const qint64 total = s.answer.body.size();
    // For a body of 10 bytes a limit of 4 is a cut, while 10 or -1 is not: the body is then sent
    // whole and the stream ends normally.
    const bool cut = s.answer.limit >= 0 && s.answer.limit < total;
    const qint64 end = cut ? s.answer.limit : total;
    if (s.sent >= end) {
        if (!cut) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            return 0;
        }
        // What happens at the limit waits until the bytes before it are
        // written out.
        if (!s.limitReached) {
            // Listed once per stream, so that flush() carries out the limit's action once.
            s.limitReached = true;
            m_atLimit.append(id);
        }
        // After a deferral nghttp2 leaves this stream's data alone until it is resumed; other
        // streams carry on.
        return NGHTTP2_ERR_DEFERRED;
    }
    qint64 piece = std::min(qint64(length), end - s.sent);
    if (s.answer.chunkSize > 0) {
        // With a chunkSize of 1000 and room for 600 bytes in a frame, one allowance goes out as
        // 600 and then 400. The next call finds 0 left, starts the timer and defers; pacing keeps
        // a second timer from being started meanwhile.
        if (s.allowance == 0) {
            if (!s.pacing) {
                s.pacing = true;
                QTimer::singleShot(s.answer.chunkIntervalMs, this, [this, id] {
                    // The stream may have closed while the timer ran, so it is looked up by id; a
                    // captured reference could dangle. A destroyed session cancels the timer,
                    // being its context object.
                    const auto paced = m_streams.find(id);
                    if (paced == m_streams.end())
                        return;
                    paced->second->pacing = false;
                    paced->second->allowance = paced->second->answer.chunkSize;
                    resume(id);
                });
            }
            return NGHTTP2_ERR_DEFERRED;
        }
        piece = std::min(piece, s.allowance);
        s.allowance -= piece;
    }
    std::memcpy(buffer, s.answer.body.constData() + s.sent, size_t(piece));
    s.sent += piece;
    // Compared with the total and not with end: a body that was cut must not carry END_STREAM, or
    // the client would take it for complete.
    if (s.sent == total)
        *flags |= NGHTTP2_DATA_FLAG_EOF;
    return piece;
}

void Http2Session::resume(qint32 id)
{
    if (!isUsable())
        return;
    // This only lifts the deferral; the flush() is what makes nghttp2 ask readBody() for more.
    nghttp2_session_resume_data(m_session, id);
    flush();
}

void Http2Session::flush()
{
    // Never from inside nghttp2's own send.
    if (m_flushing || !isUsable())
        return;
    // Calls that arrive while this is set return at once. The loop runs until nghttp2 has nothing
    // left, so what they queued still goes out, unless the connection is being closed.
    m_flushing = true;
    bool closeConnection = false;
    for (;;) {
        const uint8_t *data = nullptr;
        const ssize_t length = nghttp2_session_mem_send(m_session, &data);
        if (length < 0) {
            qWarning() << "h2 test server: dropping a connection:" << nghttp2_strerror(int(length));
            m_flushing = false;
            m_closing = true;
            m_socket->abort();
            return;
        }
        if (length > 0) {
            m_socket->write(reinterpret_cast<const char *>(data), length);
            continue;
        }
        // A length of 0 means that the bytes before any limit have been handed to the socket, so
        // the limit actions can run now. A reset queues a new frame, which is why the loop goes
        // round again.
        if (m_atLimit.isEmpty())
            break;
        for (const qint32 id : std::exchange(m_atLimit, {})) {
            const auto it = m_streams.find(id);
            if (it == m_streams.end())
                continue;
            switch (it->second->answer.atLimit) {
            case Http2Answer::AtLimit::Stall:
                break; // deferred for good; other streams go on
            case Http2Answer::AtLimit::ResetStream:
                nghttp2_submit_rst_stream(m_session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
                break;
            case Http2Answer::AtLimit::CloseConnection:
                closeConnection = true;
                break;
            }
        }
        // Leaves without asking for more frames. disconnectFromHost() below still writes out what
        // the socket has buffered, so the client gets the bytes up to the limit.
        if (closeConnection)
            break;
    }
    m_flushing = false;
    // After a GOAWAY, nghttp2 wants neither once the last served stream ends.
    if (closeConnection
        || (!nghttp2_session_want_read(m_session) && !nghttp2_session_want_write(m_session))) {
        m_closing = true;
        m_socket->disconnectFromHost();
    }
}

} // namespace orvel::test
