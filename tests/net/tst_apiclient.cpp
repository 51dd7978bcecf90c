/*
 * Drives ApiClient against a local HTTPS server and checks the ApiResult a request ends with, the
 * lines it logs and what the server recorded. A typical test sets canned responses by path, sends
 * through a client of its own and waits on an Outcome, whose callback copies the result. The log
 * capture is shared by the whole run and cleared before each test, while the server is made anew.
 * The test CA has to be trusted before the first client connects. The mapping from error code and
 * status to message is also checked on its own, without traffic.
 */
#include "net/apiclient.h"

#include "support/httpstestserver.h"
#include "support/logcapture.h"
#include "support/nginxfixture.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orvel;
using namespace orvel::test;

namespace {

// The expected texts are spelled out in full, so a change of wording in the client fails here
// until both sides agree.
const char *const kNoAddress = "No Orvel Games service address is configured for this build.";
const char *const kInsecure = "The launcher refused to contact an insecure service address.";
const char *const kUnexpected = "The Orvel Games servers returned an unexpected response.";
const char *const kCannotConnect =
    "Unable to connect to the Orvel Games servers. Check your internet connection and try again.";
const char *const kNotVerified =
    "The secure connection to the Orvel Games servers could not be verified. This can be caused by "
    "antivirus software or a proxy inspecting traffic.";
const char *const kProxy = "The connection was blocked by a proxy server. Check your network settings and try again.";
const char *const kDenied = "Access to this Orvel Games service was denied.";
const char *const kNotFound =
    "The requested Orvel Games service could not be found. The launcher may need updating.";
const char *const kServerTrouble =
    "The Orvel Games servers are not responding correctly right now. Please try again shortly.";
const char *const kRejected = "The Orvel Games servers rejected the request.";
const char *const kUnreachable = "Unable to reach the Orvel Games servers.";

// Collects the callbacks of one client.
struct Outcome
{
    // A count rather than a flag, so that a callback run twice shows.
    int calls = 0;
    ApiResult result;
    // The returned function keeps a pointer to this Outcome, which must therefore stay in place
    // for as long as a request can still call back.
    ApiCallback callback()
    {
        return [this](const ApiResult &result) {
            ++calls;
            this->result = result;
        };
    }
    // Runs the event loop while it waits, since results are delivered from there. Returns true at
    // once if a callback has already come, and false when the time is up.
    bool wait(int timeoutMs = 8000) { return QTest::qWaitFor([this] { return calls > 0; }, timeoutMs); }
};

// A port on 127.0.0.1 on which nothing listens.
quint16 closedPort()
{
    // Port 0 makes the system choose a free port. The probe stops listening when it goes out of
    // scope, so a later connection to that number is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Qt Test runs the private slots as tests and feeds each one from the slot of the same name ending
// in _data, if there is one. init() and cleanup() run around every data row, not just around every
// function.
class tst_ApiClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void refusedAddresses_data();
    void refusedAddresses();
    void refusedResultDroppedWithClient();
    void getBuildsRequestAndSucceeds();
    void postSendsCompactJson();
    void uppercaseSchemeAccepted();
    void httpErrors_data();
    void httpErrors();
    void detailKeepsPercentSigns();
    void unexpectedBody_data();
    void unexpectedBody();
    void bodySizeLimit_data();
    void bodySizeLimit();
    void connectionFailuresAreOffline();
    void stalledTransferTimesOut();
    void untrustedCertificateFails();
    void redirects();
    void abortAllRunsCallbacksBeforeReturning();
    void destructionAbortsRequests();
    void realServer();
    void errorMapping_data();
    void errorMapping();

private:
    // Lives from initTestCase() to cleanupTestCase(); several tests compare all lines of a
    // category, so init() has to clear it.
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<HttpsTestServer> m_server;
};

void tst_ApiClient::initTestCase()
{
    // The User-Agent checks rely on this value: they expect "OrvelLauncher/0.1.0".
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    // The clients in these tests are given no certificate settings, so the CA is made trusted once
    // for all of them, before any connects.
    TestCa::shared().trustInDefaultConfiguration();
    m_log = std::make_unique<LogCapture>();
}

void tst_ApiClient::cleanupTestCase()
{
    m_log.reset();
}

void tst_ApiClient::init()
{
    m_log->clear();
    // With a new server no response or recorded request carries over, which checks such as
    // requests().size() and requests().first() depend on.
    m_server = std::make_unique<HttpsTestServer>();
    QVERIFY2(m_server->listen(), qPrintable(m_server->error()));
}

void tst_ApiClient::cleanup()
{
    // Runs after a failed test as well, so no server outlives the test it was made for.
    m_server.reset();
}

void tst_ApiClient::refusedAddresses_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("offline");

    const QString insecure = QString::fromLatin1(kInsecure);
    for (bool post : {false, true}) {
        const char *method = post ? "POST " : "GET ";
        // An empty address counts as offline, while the refused ones below do not.
        QTest::addRow("%sempty", method) << post << QString() << QString::fromLatin1(kNoAddress)
                                         << QStringLiteral("Empty endpoint in the game profile.") << true;
        // "%1" is the place for the live server's port, filled in by the test. Two rows are
        // malformed rather than insecure: port 99999 is above 65535, and the last one lacks the
        // closing bracket. The one starting with "//" has no scheme at all.
        for (const char *url : {"http://127.0.0.1:%1/manifest.json", "ftp://127.0.0.1:%1/x", "//127.0.0.1:%1/x",
                                "https://127.0.0.1:99999/x", "https://[::1/x"}) {
            // The address is an argument and not part of the format string, so its "%1" stays in
            // the row name as it is.
            QTest::addRow("%s%s", method, url)
                << post << QString::fromLatin1(url) << insecure
                << QStringLiteral("Rejected non-HTTPS or malformed URL: ") + QString::fromLatin1(url) << false;
        }
    }
}

void tst_ApiClient::refusedAddresses()
{
    QFETCH(bool, post);
    QFETCH(QString, url);
    QFETCH(QString, message);
    QFETCH(QString, detail);
    QFETCH(bool, offline);
    // Point the refused addresses at the live server, so traffic would show.
    if (url.contains(QLatin1String("%1"))) {
        url = url.arg(m_server->port());
        // The detail quotes the address and needs the same port. Rows without "%1" skip both
        // calls, because arg() prints a warning when it finds no place to fill.
        detail = detail.arg(m_server->port());
    }

    ApiClient client;
    Outcome outcome;
    if (post)
        client.postJson(url, QJsonObject{{QStringLiteral("a"), 1}}, outcome.callback());
    else
        client.getJson(url, outcome.callback());
    QCOMPARE(outcome.calls, 0); // never inside the call
    QVERIFY(outcome.wait(1000));
    // Time for a second callback to show up, which the count below would reveal.
    QTest::qWait(50);
    QCOMPARE(outcome.calls, 1);

    const ApiResult &result = outcome.result;
    QVERIFY(!result.ok);
    QCOMPARE(result.message, message);
    QCOMPARE(result.detail, detail);
    QCOMPARE(result.offline, offline);
    QCOMPARE(result.httpStatus, 0);
    QVERIFY(result.json.isEmpty());
    QCOMPARE(client.inFlightCount(), 0);
    QCOMPARE(m_server->requests().size(), 0);

    // The empty address is left to the caller to log; a refused one is logged once.
    const QStringList expectedLog = url.isEmpty()
        ? QStringList() : QStringList{QStringLiteral("WARN \"%1\"").arg(detail)};
    QCOMPARE(m_log->lines(QStringLiteral("orvel.net")), expectedLog);
}

void tst_ApiClient::refusedResultDroppedWithClient()
{
    Outcome outcome;
    {
        ApiClient client;
        // The result of a refused address is delivered later from the event loop. The client is
        // destroyed at the end of this scope, before the loop runs again, so the callback must
        // never be called.
        client.getJson(QString(), outcome.callback());
    }
    QTest::qWait(50);
    QCOMPARE(outcome.calls, 0);
}

void tst_ApiClient::getBuildsRequestAndSucceeds()
{
    // The response is set for the path alone. The query "?t=1" does not affect the match but still
    // shows in the recorded target.
    m_server->setResponse(QStringLiteral("/channels/live/manifest.json"),
                          TestResponse::json(R"({"version":"1.2.3","files":[]})"));
    ApiClient client;
    // The default, read before anything sets another value.
    QCOMPARE(client.timeoutMs(), 10000);
    Outcome outcome;
    const QString url = m_server->url(QStringLiteral("/channels/live/manifest.json?t=1")).toString();
    client.getJson(url, outcome.callback());
    QCOMPARE(outcome.calls, 0);
    QCOMPARE(client.inFlightCount(), 1);
    QVERIFY(outcome.wait());

    const ApiResult &result = outcome.result;
    QVERIFY2(result.ok, qPrintable(result.detail));
    QCOMPARE(result.json.value(QStringLiteral("version")).toString(), QStringLiteral("1.2.3"));
    QVERIFY(result.message.isEmpty());
    QVERIFY(result.detail.isEmpty());
    QVERIFY(!result.offline);
    QCOMPARE(result.httpStatus, 200);
    QCOMPARE(client.inFlightCount(), 0);

    QCOMPARE(m_server->requests().size(), 1);
    const RecordedRequest request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QStringLiteral("/channels/live/manifest.json?t=1"));
    QCOMPARE(request.header("User-Agent"), QByteArray("OrvelLauncher/0.1.0"));
    // A GET carries no body, so it must not name a content type.
    QVERIFY(!request.hasHeader("Content-Type"));

    // The 30 bytes are the length of the body set above, {"version":"1.2.3","files":[]}.
    QCOMPARE(m_log->lines(QStringLiteral("orvel.net")), (QStringList{QStringLiteral("INFO GET \"%1\"").arg(url),
                                      QStringLiteral("INFO OK \"%1\" 30 bytes").arg(url)}));

    // The version is read per request, not once.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.1-beta"));
    Outcome second;
    client.getJson(url, second.callback());
    // Put back before the event loop runs again. The header still has to say 2.0.1-beta, which
    // shows that it is fixed inside getJson() and not when the bytes go out. Later tests also need
    // 0.1.0 again.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QVERIFY(second.wait());
    QCOMPARE(m_server->requests().last().header("User-Agent"), QByteArray("OrvelLauncher/2.0.1-beta"));
}

void tst_ApiClient::postSendsCompactJson()
{
    // Status 201 shows that success is not tied to 200.
    m_server->setResponse(QStringLiteral("/session"), TestResponse::json(R"({"accepted":true})", 201));
    ApiClient client;
    Outcome outcome;
    const QJsonObject body{{QStringLiteral("name"), QStringLiteral("a b")},
                           {QStringLiteral("list"), QJsonArray{1, 2}}};
    const QString url = m_server->url(QStringLiteral("/session")).toString();
    client.postJson(url, body, outcome.callback());
    QCOMPARE(outcome.calls, 0);
    QVERIFY(outcome.wait());

    QVERIFY2(outcome.result.ok, qPrintable(outcome.result.detail));
    QCOMPARE(outcome.result.httpStatus, 201);
    QVERIFY(outcome.result.json.value(QStringLiteral("accepted")).toBool());

    const RecordedRequest request = m_server->requests().first();
    // "name" was inserted first, but QJsonObject keeps its keys sorted, so "list" leads and the
    // bytes are predictable. This text is 27 bytes long, the number the log line must give.
    const QByteArray compact = R"({"list":[1,2],"name":"a b"})";
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.body, compact);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("User-Agent"), QByteArray("OrvelLauncher/0.1.0"));
    // A successful POST logs only its start.
    QCOMPARE(m_log->lines(QStringLiteral("orvel.net")), QStringList{QStringLiteral("INFO POST \"%1\" %2 bytes").arg(url).arg(compact.size())});
}

void tst_ApiClient::uppercaseSchemeAccepted()
{
    m_server->setResponse(QStringLiteral("/news.json"), TestResponse::json(R"({"articles":[]})"));
    ApiClient client;
    Outcome outcome;
    // Schemes are case-insensitive and QUrl turns them to lower case when parsing. A check of the
    // raw string for "https" would wrongly refuse this address.
    client.getJson(QStringLiteral("HTTPS://127.0.0.1:%1/news.json").arg(m_server->port()), outcome.callback());
    QVERIFY(outcome.wait());
    QVERIFY2(outcome.result.ok, qPrintable(outcome.result.detail));
    QCOMPARE(m_server->requestCount(QStringLiteral("/news.json")), 1);
}

void tst_ApiClient::httpErrors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // 401, 403 and 404 have wordings of their own; the other 4xx rows share one message and the
    // 5xx rows another. Qt first turns the status into an error code, so these rows cover that
    // step too, which errorMapping() leaves out.
    QTest::newRow("400") << 400 << QString::fromLatin1(kRejected);
    QTest::newRow("401") << 401 << QString::fromLatin1(kDenied);
    QTest::newRow("403") << 403 << QString::fromLatin1(kDenied);
    QTest::newRow("404") << 404 << QString::fromLatin1(kNotFound);
    QTest::newRow("409") << 409 << QString::fromLatin1(kRejected);
    QTest::newRow("410") << 410 << QString::fromLatin1(kRejected);
    QTest::newRow("429") << 429 << QString::fromLatin1(kRejected);
    QTest::newRow("500") << 500 << QString::fromLatin1(kServerTrouble);
    QTest::newRow("502") << 502 << QString::fromLatin1(kServerTrouble);
    QTest::newRow("503") << 503 << QString::fromLatin1(kServerTrouble);
}

void tst_ApiClient::httpErrors()
{
    QFETCH(int, status);
    QFETCH(QString, message);

    // An error body in JSON form stays available to the caller.
    m_server->setResponse(QStringLiteral("/api"), TestResponse::json(R"({"error":"nope","code":17})", status));
    ApiClient client;
    Outcome outcome;
    const QString url = m_server->url(QStringLiteral("/api")).toString();
    client.getJson(url, outcome.callback());
    QVERIFY(outcome.wait());

    const ApiResult &result = outcome.result;
    QVERIFY(!result.ok);
    QCOMPARE(result.message, message);
    QVERIFY(!result.offline);
    QCOMPARE(result.httpStatus, status);
    QCOMPARE(result.json.value(QStringLiteral("code")).toInt(), 17);
    // Qt's wording and error number are left open, except that the number cannot be 0, which would
    // mean no error. The address is escaped because its dots would otherwise match any character.
    const QRegularExpression detail(QStringLiteral("^.+ \\(Qt error [1-9][0-9]*, HTTP %1\\) for %2$")
                                        .arg(status)
                                        .arg(QRegularExpression::escape(url)));
    QVERIFY2(detail.match(result.detail).hasMatch(), qPrintable(result.detail));
    // The start of the GET is logged before the failure, hence last().
    QCOMPARE(m_log->lines(QStringLiteral("orvel.net")).last(), QStringLiteral("WARN Request failed: \"%1\"").arg(result.detail));
    QCOMPARE(client.inFlightCount(), 0);

    // A non-JSON error body leaves json empty and the message unchanged.
    TestResponse html;
    html.status = status;
    html.body = "<html>oops</html>";
    m_server->setResponse(QStringLiteral("/api"), html);
    Outcome second;
    client.getJson(url, second.callback());
    QVERIFY(second.wait());
    QCOMPARE(second.result.message, message);
    QVERIFY(second.result.json.isEmpty());
}

void tst_ApiClient::detailKeepsPercentSigns()
{
    // Qt's error string repeats the URL and the reason phrase; their "%2",
    // "%3" and "%1" must reach the detail as sent, not filled in.
    TestResponse gone = TestResponse::json(R"({"error":"gone"})", 404);
    // Chained arg() calls fill the lowest-numbered place left in the string, so a "%3" brought in
    // by one argument could be filled by a later one. The markers here and the "%2" in the path
    // would expose that.
    gone.reason = "Gone %1 %3";
    m_server->setResponse(QStringLiteral("/files/a%2Fb"), gone);
    const QString url = m_server->url(QStringLiteral("/files/a%2Fb")).toString();

    // The error string the network layer itself gives for this reply.
    QNetworkAccessManager plain;
    QNetworkReply *direct = plain.get(QNetworkRequest(QUrl(url)));
    QVERIFY(QTest::qWaitFor([direct] { return direct->isFinished(); }, 8000));
    const QString errorString = direct->errorString();
    // The reply belongs to the caller. None of its signals is being handled at this point, so it
    // can be deleted directly instead of through deleteLater().
    delete direct;
    // Checks the premise of the test: if Qt's string did not repeat the reason phrase, the
    // comparison below would prove nothing about percent signs.
    QVERIFY2(errorString.contains(QLatin1String("%3")), qPrintable(errorString));

    ApiClient client;
    Outcome outcome;
    client.getJson(url, outcome.callback());
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.result.httpStatus, 404);
    // Joined with + because arg() would disturb the very markers under test. 203 is
    // ContentNotFoundError, Qt's code for a 404.
    QCOMPARE(outcome.result.detail,
             errorString + QStringLiteral(" (Qt error 203, HTTP 404) for ") + url);
}

void tst_ApiClient::unexpectedBody_data()
{
    QTest::addColumn<QByteArray>("body");
    // Well-formed JSON, but not an object, so it is refused by its type and not by a parse error.
    QTest::newRow("array") << QByteArray("[1,2,3]");
    QTest::newRow("bare value") << QByteArray("42");
    QTest::newRow("html") << QByteArray("<html><body>maintenance</body></html>");
    QTest::newRow("truncated object") << QByteArray(R"({"version":"1.)");
    QTest::newRow("empty") << QByteArray();
}

void tst_ApiClient::unexpectedBody()
{
    QFETCH(QByteArray, body);
    TestResponse response;
    response.body = body;
    m_server->setResponse(QStringLiteral("/manifest.json"), response);

    ApiClient client;
    Outcome outcome;
    client.getJson(m_server->url(QStringLiteral("/manifest.json")).toString(), outcome.callback());
    QVERIFY(outcome.wait());

    QJsonParseError parseError;
    // The expected offset and reason come from Qt's own parser run on the same bytes, so the test
    // does not depend on Qt's wording. For [1,2,3] the parser reports no error, and the client's
    // own phrase is expected instead.
    QJsonDocument::fromJson(body, &parseError);
    const QString reason = parseError.error == QJsonParseError::NoError
                               ? QStringLiteral("the document is not an object")
                               : parseError.errorString();
    const ApiResult &result = outcome.result;
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QString::fromLatin1(kUnexpected));
    QCOMPARE(result.detail, QStringLiteral("JSON parse failed at offset %1: %2")
                                .arg(parseError.offset)
                                .arg(reason));
    // The server did answer, so a bad body is a failure but not an offline state, and the status
    // stays 200.
    QVERIFY(!result.offline);
    QCOMPARE(result.httpStatus, 200);
    QVERIFY(result.json.isEmpty());
    QCOMPARE(m_log->lines(QStringLiteral("orvel.net")).last(), QStringLiteral("WARN Request failed: \"%1\"").arg(result.detail));
}

void tst_ApiClient::bodySizeLimit_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("withLength");
    QTest::addColumn<bool>("accepted");

    const qint64 limit = ApiClient::MaxBodyBytes;
    // The limit itself is still allowed; the next row adds a single byte and must be refused.
    QTest::newRow("at the limit") << 200 << limit << true << true;
    QTest::newRow("one byte over, announced") << 200 << limit + 1 << true << false;
    // With no Content-Length to go by, the client can only find the excess by counting what
    // arrives.
    QTest::newRow("over, no length given") << 200 << 3 * limit << false << false;
    // The size decides before the status does: the expected message is kUnexpected, although a 503
    // with a small body gives kServerTrouble.
    QTest::newRow("over, error status") << 503 << 2 * limit << true << false;
    QTest::newRow("over once inflated") << 200 << limit + 1024 << false << false;
}

void tst_ApiClient::bodySizeLimit()
{
    QFETCH(int, status);
    QFETCH(qint64, size);
    QFETCH(bool, withLength);
    QFETCH(bool, accepted);

    // A valid object padded with white space to the exact size.
    QByteArray body = R"({"version":"1.0","build":1})";
    // The object takes 27 bytes, so size - 27 spaces follow it. JSON allows white space after the
    // value, which keeps the body valid at any length.
    body.append(QByteArray(size - body.size(), ' '));
    TestResponse response = TestResponse::json(body, status);
    response.omitContentLength = !withLength;
    // The row is picked by its name. If "over once inflated" were renamed without the word, it
    // would run as an ordinary uncompressed row and still pass.
    const bool compressed = QByteArray(QTest::currentDataTag()).contains("inflated");
    const qint64 limit = ApiClient::MaxBodyBytes;
    if (compressed) {
        // The limit holds for the inflated bytes, not the wire's. Hexadecimal
        // digits inflate only about two to one, under Qt's own guard against
        // inflation bombs. The zlib stream without qCompress's length prefix
        // is what "deflate" means.
        const QByteArray head = R"({"version":"1.0","build":1,"pad":")";
        // The padding needs n = size - head.size() - 2 digits, the 2 being the closing quote and
        // brace. n / 2 + 1 random bytes give at least n digits, and left() cuts the surplus: for n
        // = 5, 3 bytes give 6 digits and 5 are kept. The body is then exactly size bytes long.
        body = head + randomBytes((size - head.size() - 2) / 2 + 1, 3).toHex().left(size - head.size() - 2) + "\"}";
        response.body = qCompress(body, 9).mid(4);
        // Without this the row would prove nothing, since a body over the limit on the wire is
        // already covered by the rows above.
        QVERIFY(response.body.size() < limit);
        // Overrides the row's withLength. The announced length is the compressed one, below the
        // limit, so only a count of the inflated bytes can catch this body.
        response.omitContentLength = false;
        response.headers.emplaceBack("Content-Encoding", "deflate");
    }
    m_server->setResponse(QStringLiteral("/big.json"), response);

    ApiClient client;
    Outcome outcome;
    const QString url = m_server->url(QStringLiteral("/big.json")).toString();
    client.getJson(url, outcome.callback());
    // Bodies of up to three times the limit pass through TLS here, hence more time than the usual
    // 8 seconds.
    QVERIFY(outcome.wait(30000));
    QCOMPARE(outcome.calls, 1);
    const ApiResult &result = outcome.result;
    QCOMPARE(result.ok, accepted);
    QCOMPARE(result.httpStatus, status);
    if (accepted) {
        // Reading a field shows that the body was parsed in full at the limit, and not cut off or
        // skipped.
        QCOMPARE(result.json.value("build").toInt(), 1);
        return;
    }
    QVERIFY(result.json.isEmpty());
    QCOMPARE(result.message, QString::fromLatin1(kUnexpected));
    // A refused body still reports the real status, both in httpStatus and in the detail.
    QCOMPARE(result.detail, QStringLiteral("Response body larger than %1 bytes (HTTP %2) for %3")
                                .arg(ApiClient::MaxBodyBytes).arg(status).arg(url));
    QVERIFY(!result.offline);
    QCOMPARE(m_log->count(QStringLiteral("Request failed:"), QStringLiteral("orvel.net")), 1);
}

void tst_ApiClient::connectionFailuresAreOffline()
{
    TestResponse hangUp;
    // Here the connection is made and then closed without a reply, unlike the closed port, where
    // none is made.
    hangUp.closeWithoutResponse = true;
    m_server->setResponse(QStringLiteral("/hangup"), hangUp);

    ApiClient client;
    Outcome refused;
    Outcome closed;
    client.getJson(QStringLiteral("https://127.0.0.1:%1/x").arg(closedPort()), refused.callback());
    client.getJson(m_server->url(QStringLiteral("/hangup")).toString(), closed.callback());
    QVERIFY(refused.wait());
    QVERIFY(closed.wait());

    for (const ApiResult &result : {refused.result, closed.result}) {
        QVERIFY(!result.ok);
        QVERIFY2(result.offline, qPrintable(result.detail));
        // No status line arrived in either case, which is what 0 stands for.
        QCOMPARE(result.httpStatus, 0);
        QCOMPARE(result.message, QString::fromLatin1(kCannotConnect));
    }
    // 1 is ConnectionRefusedError and 2 is RemoteHostClosedError. The user sees one message for
    // both, so only the detail tells them apart.
    QVERIFY2(refused.result.detail.contains(QLatin1String("(Qt error 1, HTTP 0)")), qPrintable(refused.result.detail));
    QVERIFY2(closed.result.detail.contains(QLatin1String("(Qt error 2, HTTP 0)")), qPrintable(closed.result.detail));
}

void tst_ApiClient::stalledTransferTimesOut()
{
    // Both at once, so the test waits for one timeout only.
    TestResponse silent;
    silent.noResponse = true;
    m_server->setResponse(QStringLiteral("/silent"), silent);
    TestResponse stalled = TestResponse::json(R"({"version":"1.0.0","padding":"................"})");
    // The status line, the headers and the ten bytes {"version" arrive, then nothing more. The
    // timeout therefore has to cover a transfer that has already begun, not just the wait for an
    // answer.
    stalled.stallAfterBodyBytes = 10;
    m_server->setResponse(QStringLiteral("/stalled"), stalled);

    // A short timeout of the client's own: a loaded machine can only make
    // the outcomes later, never earlier than the timeout.
    ApiClient client;
    client.setTimeoutMs(1000);
    Outcome silentOutcome;
    Outcome stalledOutcome;
    QElapsedTimer clock;
    clock.start();
    client.getJson(m_server->url(QStringLiteral("/silent")).toString(), silentOutcome.callback());
    client.getJson(m_server->url(QStringLiteral("/stalled")).toString(), stalledOutcome.callback());
    QVERIFY(silentOutcome.wait(20000));
    QVERIFY(stalledOutcome.wait(20000));
    const qint64 elapsed = clock.elapsed();
    // Leaves 50 ms, or 5 percent of the timeout, for a timer that fires a little early, as Qt's
    // coarse timers may.
    QVERIFY2(elapsed >= 950, qPrintable(QStringLiteral("timed out after %1 ms").arg(elapsed)));
    // Both waited for the timeout: neither host closed or answered.
    QCOMPARE(m_server->requests().size(), 2);
    // A transfer timeout ends in OperationCanceledError, the same code that abortAll() produces.
    // The code rules out a closed connection, which would also be offline but with another
    // message.
    for (const Outcome *outcome : {&silentOutcome, &stalledOutcome}) {
        QVERIFY2(outcome->result.detail.contains(QStringLiteral("Qt error %1")
                                                     .arg(int(QNetworkReply::OperationCanceledError))),
                 qPrintable(outcome->result.detail));
    }

    QVERIFY(silentOutcome.result.offline);
    QCOMPARE(silentOutcome.result.httpStatus, 0);
    QCOMPARE(silentOutcome.result.message, QString::fromLatin1(kUnreachable));
    QVERIFY(stalledOutcome.result.offline);
    // The status had already arrived, so it is reported, yet the result is a failure. This code is
    // mapped by its status, and anything below 400 gives kUnreachable.
    QCOMPARE(stalledOutcome.result.httpStatus, 200);
    QCOMPARE(stalledOutcome.result.message, QString::fromLatin1(kUnreachable));
    QVERIFY(!stalledOutcome.result.ok);
}

void tst_ApiClient::untrustedCertificateFails()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // This CA is valid in itself but is not added to the default configuration, so a certificate
    // signed by it must be turned down.
    const TestCa stranger = TestCa::generate(folder.path());
    QVERIFY2(stranger.isValid(), qPrintable(stranger.error()));
    HttpsTestServer server(stranger);
    QVERIFY2(server.listen(), qPrintable(server.error()));
    server.setResponse(QStringLiteral("/manifest.json"), TestResponse::json(R"({"version":"6.6.6"})"));

    ApiClient client;
    Outcome outcome;
    client.getJson(server.url(QStringLiteral("/manifest.json")).toString(), outcome.callback());
    QVERIFY(outcome.wait());
    QVERIFY(!outcome.result.ok);
    QCOMPARE(outcome.result.message, QString::fromLatin1(kNotVerified));
    // Not offline: the host was reached, and only its identity could not be confirmed.
    QVERIFY(!outcome.result.offline);
    QCOMPARE(outcome.result.httpStatus, 0);
    QVERIFY(outcome.result.json.isEmpty());
    // The certificate is checked during the handshake, before any HTTP is sent. The request itself
    // must not have left the client, not merely had its answer thrown away.
    QCOMPARE(server.requests().size(), 0);
}

void tst_ApiClient::redirects()
{
    // A plain listener stands for the insecure target; it must see nothing.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    const QByteArray insecureTarget = "http://127.0.0.1:" + QByteArray::number(plain.serverPort()) + "/manifest.json";
    m_server->setResponse(QStringLiteral("/to-http"), TestResponse::redirect(insecureTarget));
    // The relative target is resolved against the address asked for, so this redirect stays on
    // HTTPS.
    m_server->setResponse(QStringLiteral("/moved"), TestResponse::redirect("/manifest.json", 301));
    m_server->setResponse(QStringLiteral("/manifest.json"), TestResponse::json(R"({"version":"1.0.0"})"));

    ApiClient client;
    Outcome insecure;
    Outcome secure;
    client.getJson(m_server->url(QStringLiteral("/to-http")).toString(), insecure.callback());
    client.getJson(m_server->url(QStringLiteral("/moved")).toString(), secure.callback());
    QVERIFY(insecure.wait());
    QVERIFY(secure.wait());

    QVERIFY(!insecure.result.ok);
    QVERIFY(insecure.result.offline);
    QCOMPARE(insecure.result.message, QString::fromLatin1(kUnreachable));
    // 11 is InsecureRedirectError. The status is that of the redirect itself, and 302 lies below
    // 400, hence kUnreachable and offline.
    QVERIFY2(insecure.result.detail.contains(QLatin1String("(Qt error 11, HTTP 302)")),
             qPrintable(insecure.result.detail));
    // Besides giving a connection time to arrive, this runs the event loop, without which
    // QTcpServer would not notice one.
    QTest::qWait(100);
    QVERIFY2(!plain.hasPendingConnections(), "the redirect to plain HTTP was followed");

    // An HTTPS-to-HTTPS redirect is followed.
    QVERIFY2(secure.result.ok, qPrintable(secure.result.detail));
    QCOMPARE(secure.result.json.value(QStringLiteral("version")).toString(), QStringLiteral("1.0.0"));
}

void tst_ApiClient::abortAllRunsCallbacksBeforeReturning()
{
    TestResponse silent;
    silent.noResponse = true;
    m_server->setResponse(QStringLiteral("/a"), silent);
    m_server->setResponse(QStringLiteral("/b"), silent);
    TestResponse headersOnly = TestResponse::json(R"({"x":1})", 503);
    // Sends the status line and headers but no byte of the body, so this request stays in flight
    // with its status already known.
    headersOnly.stallAfterBodyBytes = 0;
    m_server->setResponse(QStringLiteral("/c"), headersOnly);

    ApiClient client;
    Outcome a;
    Outcome b;
    Outcome c;
    client.getJson(m_server->url(QStringLiteral("/a")).toString(), a.callback());
    client.postJson(m_server->url(QStringLiteral("/b")).toString(), QJsonObject(), b.callback());
    client.getJson(m_server->url(QStringLiteral("/c")).toString(), c.callback());
    QVERIFY(QTest::qWaitFor([this] { return m_server->requests().size() == 3; }, 5000));
    // Wait until the client has read the status line of /c: its reply is a
    // child of the client's own manager.
    const auto statusSeen = [&client] {
        // findChildren() searches the whole tree below the client, so it also finds replies that
        // sit under the manager and not directly under the client.
        for (const QNetworkReply *reply : client.findChildren<QNetworkReply *>()) {
            if (reply->url().path() == QLatin1String("/c"))
                return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        }
        return false;
    };
    // That the server has the request does not mean the client has read the answer. Without this
    // wait /c could be aborted with status 0, and the checks for 503 below would fail at random.
    QVERIFY2(QTest::qWaitFor(statusSeen, 5000), "the status line of /c did not arrive");
    QCOMPARE(client.inFlightCount(), 3);

    client.abortAll();
    // No event loop runs between abortAll() and these checks, so the callbacks must have been
    // called inside it.
    QCOMPARE(a.calls, 1);
    QCOMPARE(b.calls, 1);
    QCOMPARE(c.calls, 1);
    QCOMPARE(client.inFlightCount(), 0);
    for (const ApiResult &result : {a.result, b.result}) {
        QVERIFY(!result.ok);
        QVERIFY(result.offline);
        QCOMPARE(result.httpStatus, 0);
        QCOMPARE(result.message, QString::fromLatin1(kUnreachable));
        // 5 is OperationCanceledError, the code of an aborted reply.
        QVERIFY2(result.detail.contains(QLatin1String("(Qt error 5, HTTP 0)")), qPrintable(result.detail));
    }
    // Aborted after its status line: told apart by the status.
    QCOMPARE(c.result.httpStatus, 503);
    // The abort is the same as for the other two requests; the 503 alone turns the message into
    // kServerTrouble.
    QCOMPARE(c.result.message, QString::fromLatin1(kServerTrouble));

    QTest::qWait(50);
    // A late second callback for any of the three would raise the sum above 3.
    QCOMPARE(a.calls + b.calls + c.calls, 3);
}

void tst_ApiClient::destructionAbortsRequests()
{
    TestResponse silent;
    silent.noResponse = true;
    m_server->setResponse(QStringLiteral("/slow"), silent);

    // Declared before the client so that they outlive it: its destructor still runs callbacks, and
    // those write here.
    Outcome first;
    Outcome reissued;
    // Held by pointer so that the test chooses the moment of destruction and can look at the
    // outcome afterwards.
    auto client = std::make_unique<ApiClient>();
    ApiClient *raw = client.get();
    const QString url = m_server->url(QStringLiteral("/slow")).toString();
    // A caller that retries from its callback: the retry must not be lost.
    client->getJson(url, [&first, &reissued, raw, url](const ApiResult &result) {
        first.callback()(result);
        raw->getJson(url, reissued.callback());
    });
    QVERIFY(QTest::qWaitFor([this] { return m_server->requests().size() == 1; }, 5000));

    raw->abortAll();
    QCOMPARE(first.calls, 1);
    QCOMPARE(reissued.calls, 0);
    // abortAll() ends the requests in flight when it was called and leaves alone the one its
    // callback started. If it took in new requests too, a caller that always retries would keep it
    // from returning.
    QCOMPARE(raw->inFlightCount(), 1);

    client.reset();
    // A request already sent gets its callback even from the destructor, whereas the pending
    // result of a refused address is dropped, as refusedResultDroppedWithClient() checks.
    QCOMPARE(reissued.calls, 1);
    QVERIFY(!reissued.result.ok);
    QCOMPARE(reissued.result.message, QString::fromLatin1(kUnreachable));
}

void tst_ApiClient::realServer()
{
    NginxFixture nginx;
    QFile manifest(nginx.root() + QStringLiteral("/manifest.json"));
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    manifest.write(R"({"version":"3.1.4","files":[{"path":"a.bin","size":1}]})");
    // Closing writes out the buffered text; until then nginx could serve an empty file.
    manifest.close();

    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    ApiClient client;
    Outcome found;
    Outcome missing;
    client.getJson(nginx.url(QStringLiteral("/manifest.json")).toString(), found.callback());
    client.getJson(nginx.url(QStringLiteral("/nothing-here.json")).toString(), missing.callback());
    QVERIFY(found.wait());
    QVERIFY(missing.wait());

    QVERIFY2(found.result.ok, qPrintable(found.result.detail));
    QCOMPARE(found.result.json.value(QStringLiteral("version")).toString(), QStringLiteral("3.1.4"));
    QVERIFY(!missing.result.ok);
    QCOMPARE(missing.result.httpStatus, 404);
    QCOMPARE(missing.result.message, QString::fromLatin1(kNotFound));
    QVERIFY(!missing.result.offline);

    // nginx writes an entry once it has finished with a request, so the log can lag behind the
    // client's callbacks.
    QVERIFY(nginx.waitForAccessLogEntries(2));
    QStringList statuses;
    for (const NginxAccessEntry &entry : nginx.accessLog())
        statuses.append(entry.path + QLatin1Char(' ') + QString::number(entry.status));
    // The two requests run side by side and may be logged in either order.
    statuses.sort();
    QCOMPARE(statuses, (QStringList{QStringLiteral("/manifest.json 200"), QStringLiteral("/nothing-here.json 404")}));
}

void tst_ApiClient::errorMapping_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("offline");

    struct Row
    {
        QNetworkReply::NetworkError error;
        const char *message;
        bool offline;
    };
    // The codes that decide by themselves, whatever the status.
    const Row fixed[] = {
        {QNetworkReply::ConnectionRefusedError, kCannotConnect, true},
        {QNetworkReply::RemoteHostClosedError, kCannotConnect, true},
        {QNetworkReply::HostNotFoundError, kCannotConnect, true},
        {QNetworkReply::TimeoutError, kCannotConnect, true},
        {QNetworkReply::TemporaryNetworkFailureError, kCannotConnect, true},
        {QNetworkReply::NetworkSessionFailedError, kCannotConnect, true},
        {QNetworkReply::UnknownNetworkError, kCannotConnect, true},
        {QNetworkReply::SslHandshakeFailedError, kNotVerified, false},
        {QNetworkReply::ProxyConnectionRefusedError, kProxy, true},
        {QNetworkReply::ProxyConnectionClosedError, kProxy, true},
        {QNetworkReply::ProxyNotFoundError, kProxy, true},
        {QNetworkReply::ProxyTimeoutError, kProxy, true},
        {QNetworkReply::ProxyAuthenticationRequiredError, kProxy, true},
        {QNetworkReply::ContentAccessDenied, kDenied, false},
        {QNetworkReply::AuthenticationRequiredError, kDenied, false},
        {QNetworkReply::ContentNotFoundError, kNotFound, false},
    };
    // Each code is paired with four statuses and has to give the same message for all of them.
    // ContentNotFoundError with HTTP 503, for example, still gives kNotFound and not
    // kServerTrouble.
    for (const Row &row : fixed) {
        for (int status : {0, 200, 404, 503}) {
            // The error travels as an int, which needs no metatype. Its number and the status also
            // name the row, and the names stay unique because no code is in both lists.
            QTest::addRow("code %d, HTTP %d", int(row.error), status)
                << int(row.error) << status << QString::fromLatin1(row.message) << row.offline;
        }
    }

    // Every other code is told apart by the status alone.
    const QNetworkReply::NetworkError byStatus[] = {
        QNetworkReply::OperationCanceledError, QNetworkReply::TooManyRedirectsError,
        QNetworkReply::InsecureRedirectError, QNetworkReply::UnknownProxyError,
        QNetworkReply::ContentOperationNotPermittedError, QNetworkReply::ContentReSendError,
        QNetworkReply::ContentConflictError, QNetworkReply::ContentGoneError,
        QNetworkReply::UnknownContentError, QNetworkReply::ProtocolUnknownError,
        QNetworkReply::ProtocolInvalidOperationError, QNetworkReply::ProtocolFailure,
        QNetworkReply::InternalServerError, QNetworkReply::OperationNotImplementedError,
        QNetworkReply::ServiceUnavailableError, QNetworkReply::UnknownServerError,
        QNetworkReply::BackgroundRequestNotAllowedError,
    };
    // The rows sit on both sides of each border: up to 399 is unreachable and offline, 400 to 499
    // is rejected, and from 500 on it is server trouble. A 404 gives kRejected here, because
    // kNotFound depends on Qt's code and not on the number.
    const struct
    {
        int status;
        const char *message;
        bool offline;
    } statuses[] = {
        {0, kUnreachable, true},   {200, kUnreachable, true},  {302, kUnreachable, true},
        {399, kUnreachable, true}, {400, kRejected, false},    {404, kRejected, false},
        {499, kRejected, false},   {500, kServerTrouble, false}, {599, kServerTrouble, false},
    };
    for (QNetworkReply::NetworkError error : byStatus) {
        for (const auto &row : statuses) {
            QTest::addRow("code %d, HTTP %d", int(error), row.status)
                << int(error) << row.status << QString::fromLatin1(row.message) << row.offline;
        }
    }
}

void tst_ApiClient::errorMapping()
{
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, offline);

    // Starts as the opposite of the expected value, so the test also fails if userMessageFor()
    // leaves the flag untouched.
    bool gotOffline = !offline;
    QCOMPARE(ApiClient::userMessageFor(QNetworkReply::NetworkError(error), status, &gotOffline), message);
    QCOMPARE(gotOffline, offline);
}

// The main() made here uses QCoreApplication, which gives the event loop the requests need without
// a display. The .moc include has to follow because a class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(tst_ApiClient)
#include "tst_apiclient.moc"
