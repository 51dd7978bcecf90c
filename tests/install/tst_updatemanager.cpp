/*
 * Runs UpdateManager against a local HTTPS test server and checks which signal ends a check and
 * what it carries. A typical test puts a manifest on the server, hands its URL to the manager,
 * attaches spies and calls checkForUpdates() with a baseline that stands for the installed files.
 * The outcome arrives through the event loop, so tests wait for a spy to fill. Certificate trust
 * and log capture are set up once, while the server and an empty log are renewed before each test
 * function and data row. Captured log lines are compared word for word, so rewording a message
 * breaks tests.
 */
#include "install/updatemanager.h"

#include "net/apiclient.h"
#include "support/httpstestserver.h"
#include "support/logcapture.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using orvel::ApiClient;
using orvel::Manifest;
using orvel::ManifestFile;
using orvel::UpdateManager;
using namespace orvel::test;

namespace {

QString digest(char c)
{
    return QString(64, QLatin1Char(c));
}

// The default size equals the 100 bytes that installed() gives its files, so a row's outcome rests
// on paths, digests and build numbers, not on a size difference.
QJsonObject fileJson(const QString &path, const QString &sha, qint64 size = 100)
{
    return QJsonObject{{"path", path}, {"sha256", sha}, {"size", double(size)}};
}

QByteArray manifestJson(int build, const QJsonArray &files)
{
    const QJsonObject object{{"version", QStringLiteral("1.%1").arg(build)}, {"build", build},
                             {"files", files}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Fills the struct directly instead of parsing JSON, so valid has to be set by hand. The version
// follows the same pattern as manifestJson(), build 5 giving "1.5" on both sides.
Manifest installed(int build, const QList<QPair<QString, QString>> &files)
{
    Manifest m;
    m.valid = true;
    m.version = QStringLiteral("1.%1").arg(build);
    m.build = build;
    for (const auto &f : files) {
        ManifestFile file;
        file.path = f.first;
        file.sha256 = f.second;
        file.size = 100;
        m.files.append(file);
    }
    return m;
}

std::unique_ptr<orvel::test::LogCapture> g_log;

// Dereferences g_log unchecked, so it may be called only between initTestCase() and
// cleanupTestCase().
QStringList logLines()
{
    return g_log->messages();
}

} // namespace

class tst_UpdateManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void outcomes_data();
    void outcomes();
    void secondCallWhileBusy();
    void unconfiguredAddress();
    void invalidManifestIsRejected();
    void serverErrorIsReported();
    void baseUrlDropsTheFileName();
    void tricklingHostMeetsTheDeadline();

private:
    // Replaced in init(), so canned responses and request counts don't carry over from one test or
    // row to the next.
    std::unique_ptr<HttpsTestServer> m_server;
};

void tst_UpdateManager::initTestCase()
{
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    // Must come before the first request: the test server's certificate is accepted only once this
    // authority is trusted.
    TestCa::shared().trustInDefaultConfiguration();
    g_log = std::make_unique<orvel::test::LogCapture>();
}

void tst_UpdateManager::cleanupTestCase()
{
    // Ends the capture while the test object still exists, rather than leaving it to the
    // destruction of globals.
    g_log.reset();
}

void tst_UpdateManager::init()
{
    m_server = std::make_unique<HttpsTestServer>();
    QVERIFY2(m_server->listen(), qPrintable(m_server->error()));
    // Several rows use build 5, so a leftover "No update available; on build 5" could satisfy a
    // later row's search.
    g_log->clear();
}

// The server side is the same in each row: files a, b and c at the given build. Only the baseline
// varies, and "changed" lists the paths to fetch in the order the server names them.
void tst_UpdateManager::outcomes_data()
{
    QTest::addColumn<Manifest>("baseline");
    QTest::addColumn<int>("build");
    QTest::addColumn<bool>("expectUpdate");
    QTest::addColumn<QStringList>("changed");

    const QList<QPair<QString, QString>> same = {{"a", digest('a')}, {"b", digest('b')}};
    // A default Manifest stands for an empty installation, so all three served files count as
    // changed.
    QTest::newRow("nothing installed") << Manifest() << 5 << true << QStringList{"a", "b", "c"};
    QTest::newRow("same build, same files") << installed(5, same + QList<QPair<QString, QString>>{{"c", digest('c')}})
                                            << 5 << false << QStringList{};
    // A different build is an update even when no file differs: build 4 against 5 is announced
    // with an empty list.
    QTest::newRow("higher build, same files")
        << installed(4, same + QList<QPair<QString, QString>>{{"c", digest('c')}}) << 5 << true << QStringList{};
    // The builds are equal, so the files alone decide. Here b differs only in the case of its
    // digest and still counts as changed, c is new, and "old" is on the installed side only, so it
    // isn't listed.
    QTest::newRow("one new, one changed in case only, one only installed")
        << installed(5, {{"a", digest('a')}, {"b", digest('B')}, {"old", digest('d')}}) << 5 << true
        << QStringList{"b", "c"};
    // The served build may be lower than the installed one: going from 9 to 5 is still an update,
    // with just b to fetch.
    QTest::newRow("older channel with other files")
        << installed(9, {{"a", digest('a')}, {"b", digest('e')}, {"c", digest('c')}}) << 5 << true
        << QStringList{"b"};
}

void tst_UpdateManager::outcomes()
{
    QFETCH(Manifest, baseline);
    QFETCH(int, build);
    QFETCH(bool, expectUpdate);
    QFETCH(QStringList, changed);

    m_server->setResponse("/game/release/manifest.json",
                          TestResponse::json(manifestJson(build, {fileJson("a", digest('a')),
                                                                  fileJson("b", digest('b')),
                                                                  fileJson("c", digest('c'))})));
    // The manager holds a pointer to the client, so the client is declared first and destroyed
    // last.
    ApiClient api;
    UpdateManager update(&api);
    update.setManifestUrl(m_server->url("/game/release/manifest.json").toString());
    QSignalSpy started(&update, &UpdateManager::checkStarted);
    QSignalSpy available(&update, &UpdateManager::updateAvailable);
    QSignalSpy current(&update, &UpdateManager::upToDate);
    QSignalSpy failed(&update, &UpdateManager::checkFailed);
    update.checkForUpdates(baseline);
    // No event loop has run yet, so this requires checkStarted to be emitted inside the call
    // itself.
    QCOMPARE(started.count(), 1);
    QVERIFY(update.isBusy());
    // Waiting for any of the three endings lets a wrong one fail at the comparisons below at once,
    // not after ten seconds.
    QVERIFY(QTest::qWaitFor([&] { return available.count() + current.count() + failed.count() > 0; }, 10000));
    QVERIFY(!update.isBusy());
    QCOMPARE(failed.count(), 0);
    QCOMPARE(available.count(), expectUpdate ? 1 : 0);
    QCOMPARE(current.count(), expectUpdate ? 0 : 1);
    if (expectUpdate) {
        // updateAvailable carries the server's manifest first and the list of changed files
        // second.
        const auto files = available.first().at(1).value<QList<ManifestFile>>();
        QCOMPARE(pathsOf(files), changed);
        QCOMPARE(available.first().at(0).value<Manifest>().build, build);
    } else {
        QVERIFY(logLines().contains(QStringLiteral("No update available; on build %1").arg(build)));
    }
}

void tst_UpdateManager::secondCallWhileBusy()
{
    TestResponse slow = TestResponse::json(manifestJson(1, {}));
    // Keeps the first answer back long enough that it can't be mistaken for a quick reply to
    // either call.
    slow.delayMs = 200;
    m_server->setResponse("/m.json", slow);
    ApiClient api;
    UpdateManager update(&api);
    update.setManifestUrl(m_server->url("/m.json").toString());
    QSignalSpy started(&update, &UpdateManager::checkStarted);
    QSignalSpy available(&update, &UpdateManager::updateAvailable);
    update.checkForUpdates(Manifest());
    update.checkForUpdates(Manifest());
    QVERIFY(logLines().contains(QStringLiteral("Update check already in progress")));
    QVERIFY(QTest::qWaitFor([&] { return available.count() > 0; }, 10000));
    // Longer than the 200 ms delay, so a second request, had one gone out, would have time to be
    // answered and show up in the counts.
    QTest::qWait(300);
    QCOMPARE(started.count(), 1);
    QCOMPARE(available.count(), 1);
    QCOMPARE(m_server->requestCount("/m.json"), 1);
}

void tst_UpdateManager::unconfiguredAddress()
{
    ApiClient api;
    UpdateManager update(&api);
    QSignalSpy failed(&update, &UpdateManager::checkFailed);
    // No manifest URL is set. The log line appears during the call, but the failure is delivered
    // later, so callers can rely on checkFailed not firing before checkForUpdates() returns.
    update.checkForUpdates(Manifest());
    QCOMPARE(failed.count(), 0); // never inside the call
    QVERIFY(logLines().contains(QStringLiteral("Checking for updates at <unconfigured>")));
    QVERIFY(QTest::qWaitFor([&] { return failed.count() > 0; }, 5000));
    QCOMPARE(failed.first().at(0).toString(),
             QStringLiteral("No Orvel Games service address is configured for this build."));
    // checkFailed carries the text for the user, a technical detail and a flag. The flag is true
    // here and when the deadline passes, and false for an unreadable manifest.
    QCOMPARE(failed.first().at(2).toBool(), true);
    QVERIFY(!update.isBusy());
}

void tst_UpdateManager::invalidManifestIsRejected()
{
    // Digest and size are well-formed, so the path climbing out of the install folder is what
    // makes the entry invalid. One such entry rejects the whole manifest, and the detail text
    // names it.
    m_server->setResponse("/m.json",
                          TestResponse::json(manifestJson(3, {fileJson("../escape.dll", digest('a'))})));
    ApiClient api;
    UpdateManager update(&api);
    update.setManifestUrl(m_server->url("/m.json").toString());
    QSignalSpy failed(&update, &UpdateManager::checkFailed);
    QSignalSpy available(&update, &UpdateManager::updateAvailable);
    update.checkForUpdates(Manifest());
    QVERIFY(QTest::qWaitFor([&] { return failed.count() > 0; }, 10000));
    QCOMPARE(available.count(), 0);
    QCOMPARE(failed.first().at(0).toString(),
             QStringLiteral("The update information from the Orvel Games servers could not be read."));
    QCOMPARE(failed.first().at(1).toString(),
             QStringLiteral("Manifest contains an invalid file entry: ../escape.dll"));
    QCOMPARE(failed.first().at(2).toBool(), false);
}

void tst_UpdateManager::serverErrorIsReported()
{
    TestResponse down;
    down.status = 503;
    down.body = "<html>down</html>";
    m_server->setResponse("/m.json", down);
    ApiClient api;
    UpdateManager update(&api);
    update.setManifestUrl(m_server->url("/m.json").toString());
    QSignalSpy failed(&update, &UpdateManager::checkFailed);
    update.checkForUpdates(Manifest());
    QVERIFY(QTest::qWaitFor([&] { return failed.count() > 0; }, 10000));
    QCOMPARE(failed.first().at(0).toString(),
             QStringLiteral("The Orvel Games servers are not responding correctly right now. Please try again shortly."));
    QVERIFY(failed.first().at(1).toString().contains("HTTP 503"));
    QVERIFY(!update.isBusy());
    // The next check goes out again.
    update.checkForUpdates(Manifest());
    // The server still answers 503, so a second failure proves that the first one left the manager
    // ready for another check.
    QVERIFY(QTest::qWaitFor([&] { return failed.count() > 1; }, 10000));
}

void tst_UpdateManager::baseUrlDropsTheFileName()
{
    ApiClient api;
    UpdateManager update(&api);
    update.setManifestUrl("https://cdn.example.com/coldmeridian/release/manifest.json");
    QCOMPARE(update.baseUrl(), QUrl("https://cdn.example.com/coldmeridian/release/"));
    // The trailing slash matters: without it, QUrl::resolved() would replace "release" and give
    // coldmeridian/Data/a.pak.
    QCOMPARE(update.baseUrl().resolved(QUrl("Data/a.pak")),
             QUrl("https://cdn.example.com/coldmeridian/release/Data/a.pak"));
}

// One byte now and then never trips the transfer's silence timeout; the
// check's own deadline ends it with the offline wording, and the answer that
// completes later is dropped.
void tst_UpdateManager::tricklingHostMeetsTheDeadline()
{
    TestResponse slow = TestResponse::json(manifestJson(5, QJsonArray{fileJson("a", digest('a'))}));
    slow.chunkSize = 4;
    slow.chunkIntervalMs = 100;
    m_server->setResponse("/m.json", slow);
    const int deadline = 1000;
    // The 137 bytes of compact JSON make 137 / 4 = 34 whole chunks, about 3400 ms against a
    // deadline of 1000. The division drops the remainder, so the estimate errs on the short side.
    const int fullAnswerMs = int(slow.body.size() / slow.chunkSize) * slow.chunkIntervalMs;
    QVERIFY2(fullAnswerMs > 2 * deadline, "the answer must outlast the deadline");

    ApiClient api;
    UpdateManager update(&api);
    QCOMPARE(update.deadlineMs(), UpdateManager::DefaultDeadlineMs);
    update.setDeadlineMs(deadline);
    update.setManifestUrl(m_server->url("/m.json").toString());
    QSignalSpy failed(&update, &UpdateManager::checkFailed);
    QSignalSpy available(&update, &UpdateManager::updateAvailable);
    QElapsedTimer clock;
    clock.start();
    update.checkForUpdates(Manifest());
    QVERIFY(QTest::qWaitFor([&] { return failed.count() > 0; }, fullAnswerMs));
    // The 50 ms of slack is 5% of the deadline, the margin by which a coarse Qt timer may fire
    // early.
    QVERIFY2(clock.elapsed() >= deadline - 50, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(failed.first().at(0).toString(),
             QStringLiteral("Unable to connect to the Orvel Games servers. Check your internet "
                            "connection and try again."));
    QVERIFY(failed.first().at(2).toBool());
    QVERIFY(!update.isBusy());

    // The trickled answer completes meanwhile and is not taken.
    QVERIFY(QTest::qWaitFor([&] { return api.inFlightCount() == 0; }, fullAnswerMs * 3));
    // Gives signals still queued when the transfer ended a chance to arrive before the counts are
    // read.
    QTest::qWait(50);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(available.count(), 0);

    // A check that answers in time is unaffected.
    m_server->setResponse("/m.json", TestResponse::json(manifestJson(5, QJsonArray{fileJson("a", digest('a'))})));
    update.checkForUpdates(Manifest());
    QVERIFY(QTest::qWaitFor([&] { return available.count() > 0; }, 10000));
    // Waits past the deadline once more: a timer left running after the successful answer would
    // raise the failure count to 2.
    QTest::qWait(deadline + 200);
    QCOMPARE(failed.count(), 1);
}

QTEST_GUILESS_MAIN(tst_UpdateManager)
#include "tst_updatemanager.moc"
