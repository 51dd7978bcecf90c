#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace orvel::test {

// One line of the fixture's access log.
struct NginxAccessEntry
{
    QString method;
    QString path;    // the request target as sent, query included
    int status = 0;
    QString range;   // the request's "Range" header, empty when absent
    qint64 bodyBytesSent = 0;
    qint64 bytesSent = 0; // headers included
    QString protocol; // "HTTP/2.0" or "HTTP/1.1"
    qint64 connection = 0; // nginx's serial number of the connection
    QString ifRange; // the request's "If-Range" header
    QString contentEncoding; // of the answer, empty when it had none
};

// Debian's nginx (/usr/sbin/nginx, else the one on PATH), started on a free
// 127.0.0.1 port with TestCa::shared()'s server certificate, offering HTTP/2
// and HTTP/1.1 (ALPN) and serving root() with nginx's own Range support. The
// served folder, the configuration, pid file, logs and temp folders live in
// one temporary folder of the fixture. nginx runs in the foreground as our
// child (and dies with this process on Linux); stop() and the destructor end
// it and wait until its pid is gone.
//
// Run as root, nginx needs a "user" and its workers run as nobody. The
// fixture's folder is made readable and searchable by others, and start()
// adds read permission for others to what lies under root(); nothing outside
// the fixture's folder is changed. A temporary folder whose parents others
// cannot search is reported by start() (point TMPDIR elsewhere). Files
// written under root() after start() with the usual umask are fine; a file
// made with mode 0600 (e.g. by QTemporaryFile) needs a chmod.
class NginxFixture
{
public:
    NginxFixture();
    ~NginxFixture();
    NginxFixture(const NginxFixture &) = delete;
    NginxFixture &operator=(const NginxFixture &) = delete;

    // Set before start(). Bytes per second per connection (0: unlimited),
    // optionally only after the first rateLimitAfter bytes of a response.
    void setRateLimit(qint64 bytesPerSecond, qint64 rateLimitAfter = 0);
    // Also listen without TLS on a second free port (see httpUrl()).
    void setPlainHttpEnabled(bool enabled);
    // Offer h2 beside HTTP/1.1 on the TLS port (the default); off, only
    // HTTP/1.1 is offered.
    void setHttp2Enabled(bool enabled);
    // Requests served on one connection before nginx closes it (over h2 with
    // GOAWAY); 0 keeps nginx's default of 1000.
    void setKeepaliveRequests(int requests);
    // Compress answers of these MIME types ("gzip on") for clients that
    // accept it, as many hosts are set up to.
    void setGzipTypes(const QString &types);
    // Extra "location PREFIX { DIRECTIVES }" blocks, for answers a static
    // folder cannot give (a fixed status, a proxy to a test server).
    void addLocation(const QString &prefix, const QString &directives);

    // The folder served as "/", created empty with the fixture's folder on
    // first use; fill it before or after start(). Empty when no folder could
    // be made (start() then says why).
    QString root();
    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    quint16 plainHttpPort() const { return m_plainPort; }
    // https://127.0.0.1:port/path
    QUrl url(const QString &path) const;
    // http://127.0.0.1:plainport/path; needs setPlainHttpEnabled(true).
    QUrl httpUrl(const QString &path) const;

    // The access log as parsed now. nginx writes a line when a request ends,
    // so a test may need waitForAccessLogEntries() after a cancelled transfer.
    QList<NginxAccessEntry> accessLog() const;
    bool waitForAccessLogEntries(int count, int timeoutMs = 5000) const;

    qint64 pid() const { return m_pid; }
    QString folder() const;
    QString accessLogPath() const;
    QString errorLogPath() const;
    QString errorLogText() const;
    static QString executable();

private:
    bool makeFolder(QString *error);
    bool startOnce(QString *error, bool *portClash);
    QString configuration() const;

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_folderError;
    QList<QPair<QString, QString>> m_locations;
    std::unique_ptr<QProcess> m_process;
    qint64 m_rateLimit = 0;
    qint64 m_rateLimitAfter = 0;
    bool m_plainHttp = false;
    bool m_http2 = true;
    int m_keepaliveRequests = 0;
    QString m_gzipTypes;
    quint16 m_port = 0;
    quint16 m_plainPort = 0;
    qint64 m_pid = 0;
};

} // namespace orvel::test
