#pragma once

#include <QList>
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
};

// Debian's nginx (/usr/sbin/nginx, else the one on PATH), started on a free
// 127.0.0.1 port with TestCa::shared()'s server certificate, serving
// rootFolder with nginx's own Range support. Its configuration, pid file,
// logs and temp folders live in a temporary folder of the fixture. nginx runs
// in the foreground as our child (and dies with this process on Linux);
// stop() and the destructor end it and wait until its pid is gone.
//
// Run as root, nginx needs a "user" and its workers run as nobody. start()
// then adds read permission for others to everything under rootFolder and
// search permission to rootFolder's parents (bits are only added, never
// removed). Files created later with the usual umask (0644/0755) are fine;
// a file made with mode 0600 (e.g. by QTemporaryFile) must be chmod-ed by
// the caller before it is fetched.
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

    bool start(const QString &rootFolder, QString *error = nullptr);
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
    bool startOnce(const QString &rootFolder, QString *error, bool *portClash);
    bool makeReadableByWorkers(const QString &rootFolder, QString *error);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QProcess> m_process;
    qint64 m_rateLimit = 0;
    qint64 m_rateLimitAfter = 0;
    bool m_plainHttp = false;
    quint16 m_port = 0;
    quint16 m_plainPort = 0;
    qint64 m_pid = 0;
};

} // namespace orvel::test
