#pragma once

#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace orvel {

// The outcome of one service request.
struct ApiResult
{
    bool ok = false;
    QJsonObject json;    // also kept on a failed request whose body is an object
    QByteArray body;     // getBytes only: the body as received, unparsed
    QString message;     // for the player; empty when ok
    QString detail;      // for the log; empty when ok
    bool offline = false;
    int httpStatus = 0;  // 0 when there was no HTTP response
};

using ApiCallback = std::function<void(const ApiResult &result)>;

// The launcher's one client for its JSON web services, HTTPS only. Every call
// ends in exactly one later run of its callback on this object's thread, never
// inside the call itself. Owned by the application object.
class ApiClient : public QObject
{
    Q_OBJECT

public:
    // Service documents are small; a body beyond this is refused before it
    // is parsed, so a broken or hostile host cannot make the launcher hold
    // and parse gigabytes.
    static constexpr qint64 MaxBodyBytes = 16 * 1024 * 1024;

    explicit ApiClient(QObject *parent = nullptr);
    ~ApiClient() override;

    void getJson(const QString &url, ApiCallback done);
    // As getJson, but the body is handed over unparsed (ok when the
    // transfer succeeded), so that a large document can be parsed off the
    // GUI thread.
    void getBytes(const QString &url, ApiCallback done);
    void postJson(const QString &url, const QJsonObject &body, ApiCallback done);
    // Aborts every request in flight; their callbacks run before this returns.
    void abortAll();

    // A request with no byte for this long ends as unreachable; tests
    // shorten it.
    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int milliseconds) { m_timeoutMs = milliseconds; }
    int inFlightCount() const;

    static QString userMessageFor(QNetworkReply::NetworkError error, int httpStatus, bool *offline);

private:
    bool acceptUrl(const QString &url, const ApiCallback &done);
    QNetworkRequest buildRequest(const QString &url) const;
    void track(QNetworkReply *reply, bool isGet, ApiCallback done, bool raw = false);
    void onFinished(QNetworkReply *reply, bool isGet, bool raw, QByteArray early,
                    const ApiCallback &done);
    static ApiResult resultFor(QNetworkReply *reply, const QByteArray &body, bool raw);

    QNetworkAccessManager *m_manager = nullptr;
    QList<QPointer<QNetworkReply>> m_inFlight;
    int m_timeoutMs = 10000;
};

} // namespace orvel
