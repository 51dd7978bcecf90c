/*
 * Runs the download client against real local HTTPS servers, either a scripted test server or
 * nginx. A typical test prepares a body and perhaps a .part file, lets run() drive one transfer,
 * then compares the signal, the destination, the .part and the requests the server recorded. Each
 * test and data row gets its own network manager and folder from init(), while the trusted test
 * authority and the log capture are set up once before them. The program also serves as its own
 * child process: main() branches off before Qt Test starts, so that a file-size limit can be
 * imposed without harming the other tests.
 */
#include "install/downloadclient.h"

#include "support/httpstestserver.h"
#include "support/logcapture.h"
#include "support/nginxfixture.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using orvel::DownloadClient;
using namespace orvel::test;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lives from initTestCase() to cleanupTestCase() and is emptied before each row. The child process
// does not create it.
std::unique_ptr<orvel::test::LogCapture> g_log;

// Run by the full-disk test as a child process: a small file-size limit
// stands in for a full disk, which root's writes would otherwise never hit.
int runFullDiskChild(int argc, char **argv)
{
    // Eight entries are needed: program, flag, CA file, URL, destination, size, digest and limit,
    // in the order in which the parent test passes them.
    if (argc < 8)
        return 2;
#ifdef Q_OS_UNIX
    // SIGXFSZ has to be ignored before the limit applies, because its default action ends the
    // process. Ignored, a write past the limit fails with an error that the client can report.
    const qint64 limit = QByteArray(argv[7]).toLongLong();
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit binds the whole process but concerns regular files only, so the report can still
    // go out through the stdout pipe.
    rlimit rl;
    rl.rlim_cur = rlim_t(limit);
    rl.rlim_max = rlim_t(limit);
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
        return 3;
#endif
    QCoreApplication app(argc, argv);
    // Trust in the test authority is a setting of the parent process and is not inherited, so the
    // child adds the CA file itself, before its first request.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QString::fromLocal8Bit(argv[2]));
    QSslConfiguration::setDefaultConfiguration(configuration);

    QNetworkAccessManager network;
    DownloadClient client(&network);
    QObject::connect(&client, &DownloadClient::finished, &app, [] {
        std::fputs("finished\n", stdout);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    QObject::connect(&client, &DownloadClient::failed, &app,
                     [](const QString &message, const QString &detail, bool retryable) {
                         // Message and detail are filled in by one arg() call, so a percent sign
                         // in the message cannot swallow the detail. The parent splits the line at
                         // its tabs.
                         const QString line = QStringLiteral("failed\t%1\t%2\t%3\n")
                                                  .arg(retryable ? 1 : 0)
                                                  .arg(message, detail);
                         std::fputs(line.toUtf8().constData(), stdout);
                         std::fflush(stdout);
                         // A reported failure still exits with 0, as the parent judges the printed
                         // line. The other codes tell why there is no such line: 2 for missing
                         // arguments, 3 for a refused limit, 1 for a timeout.
                         QCoreApplication::exit(0);
                     });
    // Shorter than the parent's wait of 30 seconds, so a hanging child ends by itself and its
    // "timeout" line reaches the parent.
    QTimer::singleShot(20000, &app, [] {
        std::fputs("timeout\n", stdout);
        QCoreApplication::exit(1);
    });
    // Starting before exec() loses nothing: the outcome arrives through the event loop, where the
    // exit() calls above take effect.
    client.start(QUrl(QString::fromLocal8Bit(argv[3])), QString::fromLocal8Bit(argv[4]),
                 QByteArray(argv[5]).toLongLong(), QString::fromLatin1(argv[6]));
    return app.exec();
}

} // namespace

class tst_DownloadClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void resumesWithRangeFromNginx_data();
    void resumesWithRangeFromNginx();
    void streamResetOverHttp2ResumesOnRetry();
    void busyAnswerOverHttp2KeepsThePart();
    void restartsWhenServerIgnoresRange();
    void fullSizedPartIsFetchedAgain_data();
    void fullSizedPartIsFetchedAgain();
    void upperCaseDigestMatches();
    void digestMismatchDiscardsPart();
    void nearMissDigests_data();
    void nearMissDigests();
    void finishingChecksKeepThePart_data();
    void finishingChecksKeepThePart();
    void diskFailuresNameTheSystemError_data();
    void diskFailuresNameTheSystemError();
    void httpErrorsKeepErrorBodiesOut_data();
    void httpErrorsKeepErrorBodiesOut();
    void refusedConnectionIsRetryable();
    void brokenTransferResumesOnRetry_data();
    void brokenTransferResumesOnRetry();
    void cancelKeepsPartSilently();
    void refusedBeforeAnyFile_data();
    void refusedBeforeAnyFile();
    void executableFlagSetsExecuteBits();
    void fullDiskLeavesDestinationUntouched_data();
    void fullDiskLeavesDestinationUntouched();
    void oversizedBodyStopsAtTheListedSize_data();
    void oversizedBodyStopsAtTheListedSize();
    void refusedResumeRestartsFromZero();
    void nextTransferRunsWhileTheDigestIsChecked_data();
    void nextTransferRunsWhileTheDigestIsChecked();
    void cancelDropsPendingChecks();
    void unwritableFolderFailsAtOnce();
    void largeFilesGoOverHttp11_data();
    void largeFilesGoOverHttp11();

private:
    // With both flags false the attempt timed out. Message and detail are then empty.
    struct Outcome
    {
        bool finished = false;
        bool failed = false;
        QString message;
        QString detail;
        bool retryable = false;
    };
    // Runs one attempt to its end (or times out).
    Outcome run(DownloadClient &client, const QUrl &url, const QString &destination, qint64 size,
                const QString &sha, int timeoutMs = 15000);

    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_DownloadClient::initTestCase()
{
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    // Must precede the first network manager's requests, which take the default TLS configuration
    // to check the servers' certificates.
    TestCa::shared().trustInDefaultConfiguration();
    g_log = std::make_unique<orvel::test::LogCapture>();
}

void tst_DownloadClient::cleanupTestCase()
{
    g_log.reset();
}

void tst_DownloadClient::init()
{
    // A fresh manager holds no open connection from an earlier test, which could otherwise carry a
    // request over a protocol the row did not ask for.
    m_network = std::make_unique<QNetworkAccessManager>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Checks with contains() would otherwise be satisfied by a line from an earlier test.
    g_log->clear();
}

void tst_DownloadClient::cleanup()
{
    // The network goes first, so no transfer is left that could still write while the folder is
    // removed.
    m_network.reset();
    m_dir.reset();
}

// Connects before it starts, then keeps the event loop turning until either signal comes. That
// loop also serves the test server, which lives in the same thread. One client may go through here
// several times, which is how the retry tests continue a broken transfer.
tst_DownloadClient::Outcome tst_DownloadClient::run(DownloadClient &client, const QUrl &url,
                                                    const QString &destination, qint64 size,
                                                    const QString &sha, int timeoutMs)
{
    Outcome outcome;
    QMetaObject::Connection a = connect(&client, &DownloadClient::finished, this,
                                        [&outcome] { outcome.finished = true; });
    QMetaObject::Connection b =
        connect(&client, &DownloadClient::failed, this,
                [&outcome](const QString &message, const QString &detail, bool retryable) {
                    outcome.failed = true;
                    outcome.message = message;
                    outcome.detail = detail;
                    outcome.retryable = retryable;
                });
    client.start(url, destination, size, sha);
    (void)QTest::qWaitFor([&outcome] { return outcome.finished || outcome.failed; }, timeoutMs);
    // The lambdas refer to the local outcome. If they stayed connected, the client's next signal
    // would write to a variable that no longer exists.
    disconnect(a);
    disconnect(b);
    return outcome;
}

void tst_DownloadClient::resumesWithRangeFromNginx_data()
{
    QTest::addColumn<bool>("http2");
    QTest::newRow("h2") << true;
    QTest::newRow("HTTP/1.1") << false;
}

void tst_DownloadClient::resumesWithRangeFromNginx()
{
    QFETCH(bool, http2);
    NginxFixture nginx;
    nginx.setHttp2Enabled(http2);
    const QByteArray data = randomBytes(2 * 1024 * 1024 + 333, 1);
    QVERIFY(writeFile(nginx.root() + "/game.pak", data));
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    const QString destination = m_dir->filePath("Game/Content/game.pak");
    QDir().mkpath(QFileInfo(destination).path());
    // The part is a true prefix of the file, so the final digest can only match if the remaining
    // bytes are appended exactly from here.
    const qint64 resumeAt = 700000;
    QVERIFY(writeFile(destination + ".part", data.left(resumeAt)));

    DownloadClient client(m_network.get());
    QList<qlonglong> received;
    connect(&client, &DownloadClient::progress, this,
            [&received](qlonglong got, qlonglong total) {
                received.append(got);
                QCOMPARE(total, qlonglong(2 * 1024 * 1024 + 333));
            });
    const Outcome outcome = run(client, nginx.url("game.pak"), destination, data.size(), sha256Hex(data));
    QVERIFY2(outcome.finished, qPrintable(outcome.detail));
    QCOMPARE(readFile(destination), data);
    QVERIFY(!QFile::exists(destination + ".part"));
    QVERIFY(!received.isEmpty());
    // Progress counts the whole file and not just this transfer: with 700000 bytes on disk the
    // first report is already higher, and the last one equals the full 2097485.
    QVERIFY(received.first() > resumeAt);
    QCOMPARE(received.last(), qlonglong(data.size()));

    // nginx may write its log entry a moment after the client has the last byte, so the log is not
    // read at once.
    QVERIFY(nginx.waitForAccessLogEntries(1));
    const QList<NginxAccessEntry> log = nginx.accessLog();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().range, QStringLiteral("bytes=700000-"));
    QCOMPARE(log.first().status, 206);
    QCOMPARE(log.first().protocol, http2 ? QStringLiteral("HTTP/2.0") : QStringLiteral("HTTP/1.1"));
    // Of 2097485 bytes only 1397485 were sent, which shows that the first 700000 were not
    // transferred a second time.
    QCOMPARE(log.first().bodyBytesSent, qint64(data.size() - resumeAt));
    QVERIFY(g_log->contains("Resuming \"game.pak\" from byte 700000"));
}

void tst_DownloadClient::restartsWhenServerIgnoresRange()
{
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(300000, 2);
    TestResponse response;
    response.body = data;
    // The server answers the range request with the whole file from its start. Appending that to
    // the part would shift all the content by 1000 bytes.
    response.honourRange = false;
    server.setResponse("/game.pak", response);

    const QString destination = m_dir->filePath("game.pak");
    // Not a prefix of the real content: it must not survive.
    QVERIFY(writeFile(destination + ".part", QByteArray(1000, 'Z')));

    DownloadClient client(m_network.get());
    const Outcome outcome = run(client, server.url("/game.pak"), destination, data.size(), sha256Hex(data));
    QVERIFY2(outcome.finished, qPrintable(outcome.detail));
    // One request is enough: the client empties the part and uses the answer that is already
    // coming in.
    QCOMPARE(server.requestCount("/game.pak"), 1);
    QCOMPARE(server.requestsFor("/game.pak").first().header("Range"), QByteArray("bytes=1000-"));
    QCOMPARE(readFile(destination), data);
    QVERIFY(g_log->contains("Server ignored the range request; restarting the file from zero"));
}

void tst_DownloadClient::fullSizedPartIsFetchedAgain_data()
{
    // Bytes in the part beyond the listed size. With 0 the part is exactly as large as the file,
    // and in both rows no byte is left to resume for.
    QTest::addColumn<int>("extra");
    QTest::newRow("as large") << 0;
    QTest::newRow("larger") << 10;
}

void tst_DownloadClient::fullSizedPartIsFetchedAgain()
{
    QFETCH(int, extra);
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(50000, 3);
    TestResponse response;
    response.body = data;
    response.honourRange = true;
    server.setResponse("/a.bin", response);

    const QString destination = m_dir->filePath("a.bin");
    // The filler has the right length and the wrong content, so accepting the part for its size
    // alone would show.
    QVERIFY(writeFile(destination + ".part", QByteArray(data.size() + extra, 'q')));

    DownloadClient client(m_network.get());
    const Outcome outcome = run(client, server.url("/a.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY2(outcome.finished, qPrintable(outcome.detail));
    QCOMPARE(server.requestCount("/a.bin"), 1);
    // A range from byte 50000 of a file with 50000 bytes cannot be satisfied, so the client has to
    // drop the part and ask for the whole file.
    QVERIFY(!server.requestsFor("/a.bin").first().hasHeader("Range"));
    QCOMPARE(readFile(destination), data);
}

void tst_DownloadClient::upperCaseDigestMatches()
{
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(4096, 4);
    TestResponse response;
    response.body = data;
    server.setResponse("/b.bin", response);

    DownloadClient client(m_network.get());
    // The digest is passed in upper case here, while the test helper's own form is lower case.
    // Letter case must not turn a good file into a mismatch.
    const QString destination = m_dir->filePath("b.bin");
    const Outcome outcome =
        run(client, server.url("/b.bin"), destination, data.size(), sha256Hex(data).toUpper());
    QVERIFY2(outcome.finished, qPrintable(outcome.detail));
    QCOMPARE(readFile(destination), data);
}

void tst_DownloadClient::digestMismatchDiscardsPart()
{
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(20000, 5);
    TestResponse response;
    response.body = data;
    server.setResponse("/c.bin", response);

    const QString destination = m_dir->filePath("c.bin");
    // Stands for the installed file. The new one may replace it only after its digest is proven,
    // so it has to survive this failure.
    QVERIFY(writeFile(destination, "old build"));

    DownloadClient client(m_network.get());
    // A well-formed digest of other content, so the transfer and the size check pass and the
    // failure comes from the comparison.
    const QString wrong = sha256Hex("something else");
    const Outcome outcome = run(client, server.url("/c.bin"), destination, data.size(), wrong);
    QVERIFY(outcome.failed);
    QVERIFY(outcome.retryable);
    QCOMPARE(outcome.message, QStringLiteral("A downloaded game file failed verification and was discarded."));
    QCOMPARE(outcome.detail, QStringLiteral("Hash mismatch for %1: expected %2, got %3")
                                 .arg(destination, wrong, sha256Hex(data)));
    // The part has its full size and wrong bytes, so nothing could be resumed from it. Deleting it
    // makes the next attempt start from zero.
    QVERIFY(!QFile::exists(destination + ".part"));
    QCOMPARE(readFile(destination), QByteArray("old build"));
}

void tst_DownloadClient::nearMissDigests_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("last digit") << "last digit" << false;
    QTest::newRow("first digit") << "first digit" << false;
    // Guards against a comparison that stops at the shorter text: 63 matching digits are not a
    // match.
    QTest::newRow("last digit missing") << "last digit missing" << false;
    QTest::newRow("one letter in upper case") << "one letter in upper case" << true;
}

// Every digit counts, and only the case of the letters does not.
void tst_DownloadClient::nearMissDigests()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);

    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 5, 21);
    TestResponse response;
    response.body = data;
    server.setResponse("/near.bin", response);
    const QString destination = m_dir->filePath("near.bin");
    QVERIFY(writeFile(destination, "old build"));

    const QString expected = nearMiss(sha256Hex(data), kind);
    // Checks the row itself. An empty digest, or one equal to the true digest, would make the test
    // pass or fail for the wrong reason.
    QVERIFY(!expected.isEmpty() && expected != sha256Hex(data));
    DownloadClient client(m_network.get());
    const Outcome outcome =
        run(client, server.url("/near.bin"), destination, data.size(), expected);
    if (accepted) {
        QVERIFY2(outcome.finished, qPrintable(outcome.detail));
        QCOMPARE(readFile(destination), data);
        return;
    }
    QVERIFY2(outcome.failed, "a digest that differs was accepted");
    // The detail quotes the expected digest just as it was given, followed by the one computed
    // from the received bytes.
    QCOMPARE(outcome.detail, QStringLiteral("Hash mismatch for %1: expected %2, got %3")
                                 .arg(destination, expected, sha256Hex(data)));
    QCOMPARE(readFile(destination), QByteArray("old build"));
    QVERIFY(!QFile::exists(destination + ".part"));
}

void tst_DownloadClient::finishingChecksKeepThePart_data()
{
    // Name of a subfolder below the test folder; empty means the test folder itself. The %1 in the
    // detail column is filled with the destination once that is known.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("destinationIsFolder");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("retryable");
    QTest::newRow("body shorter than listed")
        << QString() << false << "A game file downloaded incompletely. The launcher will try again."
        << "Size mismatch for %1: expected 30000 bytes, have 20000" << true;
    // A folder name that looks like a placeholder stays as it is in the detail.
    QTest::newRow("shorter, in a folder named like a placeholder")
        << QStringLiteral("100%2 done") << false
        << "A game file downloaded incompletely. The launcher will try again."
        << "Size mismatch for %1: expected 30000 bytes, have 20000" << true;
    // Here the body has all 30000 bytes and a matching digest, so nothing but the last step,
    // putting the file in place, can fail.
    QTest::newRow("destination cannot be replaced")
        << QString() << true << "The launcher could not replace a game file. It may be in use."
        << "Could not remove existing %1" << false;
}

void tst_DownloadClient::finishingChecksKeepThePart()
{
    QFETCH(QString, folder);
    QFETCH(bool, destinationIsFolder);
    QFETCH(QString, message);
    QFETCH(QString, detail);
    QFETCH(bool, retryable);
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    // 20000 bytes are served where 30000 are listed. The digest passed below belongs to the bytes
    // served, so it cannot be the cause of the failure; the size is.
    const QByteArray data = randomBytes(destinationIsFolder ? 30000 : 20000, 11);
    TestResponse response;
    response.body = data;
    server.setResponse("/h.bin", response);

    // The named folder is not created here. The client has to make it before it can write the
    // part.
    const QString destination = QDir(m_dir->filePath(folder)).filePath("h.bin");
    if (destinationIsFolder) { // a folder with content cannot be removed as a file
        QVERIFY(QDir().mkpath(destination));
        QVERIFY(writeFile(destination + "/inside", "x"));
    }

    DownloadClient client(m_network.get());
    const Outcome outcome = run(client, server.url("/h.bin"), destination, 30000, sha256Hex(data));
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.message, message);
    // A single arg() call inserts the path, so the "%2" in the folder name is left as it is, and
    // the client's own text has to match that.
    QCOMPARE(outcome.detail, detail.arg(destination));
    QCOMPARE(outcome.retryable, retryable);
    // The received bytes are good in each row and must not be thrown away: a short body can be
    // continued, and a complete one only lacks its place.
    QCOMPARE(readFile(destination + ".part"), data);
    QVERIFY(g_log->contains("Download failed: \"" + detail.arg(destination)));
}

void tst_DownloadClient::diskFailuresNameTheSystemError_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail");
    // Neither is a file in use; saying so sends the player the wrong way.
    QTest::newRow("destination the system will not replace (EPERM)")
        << "immutable" << "The launcher could not replace a game file: Operation not permitted."
        << "Could not replace existing %1: Operation not permitted";
    // A full disk when the folder is made is no missing folder.
    QTest::newRow("no room for the folder (ENOSPC)")
        << "noinodes" << "The launcher could not write to the installation folder."
        << "No space left on device";
}

void tst_DownloadClient::diskFailuresNameTheSystemError()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, cause);
    QFETCH(QString, message);
    QFETCH(QString, detail);
    if (::geteuid() != 0)
        QSKIP("needs root to mark a file immutable or to mount");

    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(20000, 12);
    server.setResponse("/e.bin", TestResponse::file(data));

    QString destination = m_dir->filePath("e.bin");
    // Stays empty for the immutable row. The cleanup below uses it to tell whether a mount or a
    // file flag has to be undone.
    QString volume;
    // A failed check returns from the test at once, so the cleanup hangs on scope exit. A file
    // left immutable or a volume left mounted could not be removed with the test folder.
    auto undo = qScopeGuard([&] {
        if (!volume.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), volume});
        else
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), destination});
    });
    if (cause == QLatin1String("immutable")) {
        QVERIFY(writeFile(destination, "old content"));
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), destination}) != 0)
            QSKIP("this file system cannot mark a file immutable");
    } else {
        volume = m_dir->filePath("volume");
        QVERIFY(QDir().mkpath(volume));
        // The tiny volume allows 8 inodes, while its bytes are hardly used. Creating a folder then
        // fails although there is room for data.
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=1m,nr_inodes=8"), QStringLiteral("tmpfs"),
                               volume})
            != 0) {
            // Nothing was mounted, so the cleanup must not try to unmount.
            volume.clear();
            QSKIP("mounting a tmpfs is not allowed here");
        }
        // Use up every inode, so that only the folder cannot be made.
        for (int i = 0; i < 64 && writeFile(QDir(volume).filePath(QString::number(i)), "x"); ++i) {
        }
        // The folder "deep" does not exist and would need an inode of its own, so making it is
        // what fails.
        destination = QDir(volume).filePath("deep/e.bin");
    }

    DownloadClient client(m_network.get());
    const Outcome outcome = run(client, server.url("/e.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.message, message);
    // The first row names the file and has a %1 to fill. The second expects only the system's
    // wording, because calling arg() without a placeholder would just print a warning.
    QVERIFY2(outcome.detail.contains(detail.contains(QLatin1String("%1")) ? detail.arg(destination)
                                                                          : detail),
             qPrintable(outcome.detail));
    // If the client went on after the failed mkdir, opening the part would report a missing folder
    // and hide the real cause, the full volume.
    QVERIFY2(!outcome.detail.contains(QLatin1String("No such file or directory")),
             qPrintable(outcome.detail));
    QVERIFY(!outcome.retryable);
#else
    QSKIP("uses Linux's immutable flag and tmpfs");
#endif
}

void tst_DownloadClient::httpErrorsKeepErrorBodiesOut_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("retryable");
    QTest::newRow("404") << 404 << false;
    QTest::newRow("403") << 403 << false;
    // 408 and 429 are client errors by number but pass with time, so they are retried like the 5xx
    // answers, unlike 403 and 404.
    QTest::newRow("408") << 408 << true;
    QTest::newRow("429") << 429 << true;
    QTest::newRow("500") << 500 << true;
    QTest::newRow("503") << 503 << true;
}

void tst_DownloadClient::httpErrorsKeepErrorBodiesOut()
{
    QFETCH(int, status);
    QFETCH(bool, retryable);
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    TestResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/html"}};
    // Larger than the 1000 bytes already in the part, so a page written into the file would change
    // both its size and its content.
    response.body = "<html><body><h1>Service Unavailable</h1>" + QByteArray(5000, ' ') + "</body></html>";
    server.setResponse("/d.bin", response);

    const QByteArray data = randomBytes(100000, 6);
    const QString destination = m_dir->filePath("d.bin");
    // A true prefix of the file. It must outlive all these answers, even those that are not
    // retried, so that a later download can continue from byte 1000.
    const QByteArray prefix = data.left(1000);
    QVERIFY(writeFile(destination + ".part", prefix));

    DownloadClient client(m_network.get());
    const Outcome outcome = run(client, server.url("/d.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.retryable, retryable);
    QCOMPARE(outcome.message,
             QStringLiteral("A game file could not be downloaded. The launcher will try again."));
    // The detail carries the status in the form "(HTTP 404) for" followed by the address.
    QVERIFY2(outcome.detail.contains(QStringLiteral("(HTTP %1) for %2")
                                         .arg(status)
                                         .arg(server.url("/d.bin").toString())),
             qPrintable(outcome.detail));
    // The error page must not have been appended to the part.
    QCOMPARE(readFile(destination + ".part"), prefix);
    QVERIFY(!QFile::exists(destination));
}

void tst_DownloadClient::refusedConnectionIsRetryable()
{
    // Listening on a port chosen by the system and closing it again yields a port where, most
    // likely, nothing answers.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    DownloadClient client(m_network.get());
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/e.bin").arg(port));
    const Outcome outcome = run(client, url, m_dir->filePath("e.bin"), 10, sha256Hex("x"));
    QVERIFY(outcome.failed);
    QVERIFY(outcome.retryable);
    // No response came, so there is no status and the detail shows 0. That is how a refused
    // connection differs from an error sent by the host.
    QVERIFY2(outcome.detail.contains("(HTTP 0)"), qPrintable(outcome.detail));
}

void tst_DownloadClient::brokenTransferResumesOnRetry_data()
{
    QTest::addColumn<bool>("stall");
    QTest::newRow("connection closed mid-file") << false;
    QTest::newRow("transfer stalls") << true;
}

void tst_DownloadClient::brokenTransferResumesOnRetry()
{
    QFETCH(bool, stall);
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(900000, 7);
    const qint64 cut = 300000;

    TestResponse broken;
    broken.body = data;
    broken.honourRange = true;
    if (stall)
        broken.stallAfterBodyBytes = cut;
    else
        broken.closeAfterBodyBytes = cut;
    // A queued response is used once, the one from setResponse() from then on. So the first
    // request breaks off and the second gets the whole answer.
    server.queueResponse("/f.bin", broken);
    TestResponse good;
    good.body = data;
    good.honourRange = true;
    server.setResponse("/f.bin", good);

    DownloadClient client(m_network.get());
    QCOMPARE(client.stallTimeout(), 60000); // the real limit; lowered to keep this short
    // The limit also covers the handshake and the bytes before the cut: a
    // few seconds, so that a busy machine still gets the headers in time.
    client.setStallTimeout(stall ? 2500 : 60000);
    const QString destination = m_dir->filePath("f.bin");
    const Outcome first = run(client, server.url("/f.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY(first.failed);
    QVERIFY2(first.retryable, qPrintable(first.detail));
    // The headers had arrived, so the status is 200 although the attempt failed. Success must not
    // be judged by the status alone.
    QVERIFY2(first.detail.contains("(HTTP 200)"), qPrintable(first.detail));
    // Compared with stall in both directions: the stalled row must name the time limit, and the
    // closed connection must not be passed off as a stall.
    QCOMPARE(first.detail.startsWith("No data for 2500 ms (HTTP 200) for "), stall);
    // Each byte that came in before the break has to be in the file, or the next range would leave
    // a gap.
    QCOMPARE(readFile(destination + ".part"), data.left(cut));

    // The same client takes the second attempt, so the failure must have left it ready to start
    // again.
    const Outcome second = run(client, server.url("/f.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY2(second.finished, qPrintable(second.detail));
    QCOMPARE(server.requestCount("/f.bin"), 2);
    QCOMPARE(server.requestsFor("/f.bin").at(1).header("Range"), QByteArray("bytes=300000-"));
    QCOMPARE(readFile(destination), data);
}

void tst_DownloadClient::cancelKeepsPartSilently()
{
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(2 * 1024 * 1024, 8);
    TestResponse slow;
    slow.body = data;
    // 2 MiB in pieces of 32 KiB are 64 pieces, 20 ms apart, which takes over a second. The cancel
    // below therefore falls into the middle of the transfer.
    slow.chunkSize = 32 * 1024;
    slow.chunkIntervalMs = 20;
    server.setResponse("/g.bin", slow);

    DownloadClient client(m_network.get());
    QSignalSpy finished(&client, &DownloadClient::finished);
    QSignalSpy failed(&client, &DownloadClient::failed);
    QSignalSpy progress(&client, &DownloadClient::progress);
    const QString destination = m_dir->filePath("g.bin");
    client.start(server.url("/g.bin"), destination, data.size(), sha256Hex(data));
    // Two progress reports make sure that bytes have reached the client before it is cancelled;
    // otherwise there might be no part to keep.
    QVERIFY(QTest::qWaitFor([&progress] { return progress.count() >= 2; }, 10000));
    client.cancel();
    QVERIFY(!client.isActive());
    // Gives a late signal of the aborted reply time to show up. Without the wait, the zero counts
    // below would prove little.
    QTest::qWait(300);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.count(), 0);
    // How much was kept depends on timing, so only its bounds are fixed. What matters is that it
    // is an exact prefix, fit to resume from.
    const qint64 kept = QFileInfo(destination + ".part").size();
    QVERIFY(kept > 0);
    QVERIFY(kept < data.size());
    QCOMPARE(readFile(destination + ".part"), data.left(kept));
    QVERIFY(!QFile::exists(destination));
}

void tst_DownloadClient::refusedBeforeAnyFile_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sha");
    QTest::addColumn<QString>("detailStart");
    const QString good = sha256Hex("x");
    // A file without a digest could not be verified after the download, so it is refused before
    // any request, in spite of its HTTPS address.
    QTest::newRow("no digest") << "https://127.0.0.1:9/x" << QString() << "Refusing to download";
    QTest::newRow("plain http") << "http://127.0.0.1:9/x" << good << "Refusing non-HTTPS download URL:";
    // The address cannot be parsed, so it does not count as HTTPS and meets the same refusal as
    // the plain http one.
    QTest::newRow("invalid url") << "https://[bad" << good << "Refusing non-HTTPS download URL:";
}

void tst_DownloadClient::refusedBeforeAnyFile()
{
    QFETCH(QString, url);
    QFETCH(QString, sha);
    QFETCH(QString, detailStart);
    DownloadClient client(m_network.get());
    QSignalSpy failed(&client, &DownloadClient::failed);
    // The folder "sub" does not exist beforehand, so its absence at the end shows that the refusal
    // came before anything was made on disk.
    const QString destination = m_dir->filePath("sub/x.bin");
    client.start(QUrl(url), destination, 1, sha);
    // Posted, never inside start(): a caller may be in the middle of its
    // own bookkeeping.
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("A game file could not be downloaded safely."));
    QVERIFY(failed.first().at(1).toString().startsWith(detailStart));
    // Trying again cannot mend a missing digest or a bad address, so the failure is final.
    QCOMPARE(failed.first().at(2).toBool(), false);
    QVERIFY(!QFile::exists(destination + ".part"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("sub")));
}

void tst_DownloadClient::executableFlagSetsExecuteBits()
{
#ifndef Q_OS_UNIX
    QSKIP("Execute bits exist on POSIX only");
#else
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(1000, 9);
    TestResponse response;
    response.body = data;
    server.setResponse("/bin/game", response);

    // The group may read what is made, so that its execute bit means something.
    const mode_t previousMask = ::umask(022);
    DownloadClient client(m_network.get());
    // The same client fetches the same address twice. The second pass shows that the flag belongs
    // to one start() and does not linger.
    for (const bool executable : {true, false}) {
        const QString destination = m_dir->filePath(executable ? "game" : "data.pak");
        bool done = false;
        // Connected anew in each pass because it refers to that pass's own done, and disconnected
        // before done goes out of scope.
        QMetaObject::Connection c =
            connect(&client, &DownloadClient::finished, this, [&done] { done = true; });
        client.start(server.url("/bin/game"), destination, data.size(), sha256Hex(data), executable);
        QVERIFY(QTest::qWaitFor([&done] { return done; }, 10000));
        disconnect(c);
        const QFileInfo info(destination);
        QCOMPARE(info.isExecutable(), executable);
        const QFileDevice::Permissions p = info.permissions();
        QCOMPARE(bool(p & QFileDevice::ExeOwner), executable);
        // Whoever may read it may run it: group and others alike.
        QVERIFY(p & QFileDevice::ReadGroup);
        QCOMPARE(bool(p & QFileDevice::ExeGroup), executable);
        // Taken from the file's own read bit for others: they may execute it only if they may read
        // it as well.
        QCOMPARE(bool(p & QFileDevice::ExeOther), executable && bool(p & QFileDevice::ReadOther));
    }
    ::umask(previousMask);
#endif
}

void tst_DownloadClient::fullDiskLeavesDestinationUntouched_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("limit");
    // The disk fills while bytes still arrive...
    QTest::newRow("during the transfer") << 2 * 1024 * 1024 << 256 * 1024;
    // ...or once all of a small file is in and the next request has gone out.
    QTest::newRow("after the last byte") << 100 * 1024 << 40 * 1024;
}

void tst_DownloadClient::fullDiskLeavesDestinationUntouched()
{
#ifndef Q_OS_UNIX
    QSKIP("Uses RLIMIT_FSIZE");
#else
    QFETCH(int, size);
    QFETCH(int, limit);
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(size, 10);
    TestResponse response;
    response.body = data;
    server.setResponse("/big.pak", response);

    const QString destination = m_dir->filePath("big.pak");
    // Written by the parent, which has no limit. The child must not touch it, since its own file
    // does not get complete.
    QVERIFY(writeFile(destination, "previous build"));

    // The limit applies to a whole process and cannot be raised again without privileges, so it
    // must not be set in the test program itself.
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--full-disk-child"), TestCa::shared().caCertificatePath(),
                 server.url("/big.pak").toString(), destination, QString::number(data.size()),
                 sha256Hex(data), QString::number(limit)});
    QVERIFY(child.waitForStarted());
    // The server answering the child runs in this process's event loop. A blocking wait for the
    // child would stop the server, and the transfer with it.
    QVERIFY(QTest::qWaitFor([&child] { return child.state() == QProcess::NotRunning; }, 30000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    // The 0 after the first tab says that the failure is not retryable: another attempt would meet
    // the same full disk.
    QVERIFY2(out.startsWith("failed\t0\t"),
             qPrintable(out + " / " + QString::fromUtf8(child.readAllStandardError()).right(2000)));
    // Field 0 is "failed", 1 the retry flag, 2 the message and 3 the detail.
    const QStringList fields = out.split('\t');
    QCOMPARE(fields.value(2),
             QStringLiteral("The launcher ran out of space, or could not write to the installation folder."));
    QVERIFY2(fields.value(3).startsWith(QStringLiteral("Short write to %1.part: wrote").arg(destination)),
             qPrintable(fields.value(3)));
    QCOMPARE(readFile(destination), QByteArray("previous build"));
    // Holds for a deleted part as well, since QFileInfo gives 0 as the size of a missing file.
    QVERIFY(QFileInfo(destination + ".part").size() <= limit);
#endif
}

void tst_DownloadClient::streamResetOverHttp2ResumesOnRetry()
{
    // nginx relays a test server that breaks off mid-file; over h2 nginx
    // can only reset that one stream, and the connection stays up. It checks
    // the test server's certificate by name (nginx matches DNS names only).
    HttpsTestServer upstream;
    QVERIFY2(upstream.listen(), qPrintable(upstream.error()));
    const QByteArray data = randomBytes(1500000, 21);
    const qint64 cut = 600000;
    TestResponse broken;
    broken.body = data;
    broken.honourRange = true;
    // The upstream announces the whole body and closes after 600000 bytes, so nginx has to break
    // off a response whose headers are already sent.
    broken.closeAfterBodyBytes = cut;
    upstream.queueResponse("/relayed/r.bin", broken);
    TestResponse good;
    good.body = data;
    good.honourRange = true;
    upstream.setResponse("/relayed/r.bin", good);

    NginxFixture nginx;
    nginx.addLocation(QStringLiteral("/relayed/"),
                      QStringLiteral("proxy_pass https://127.0.0.1:%1; proxy_buffering off; "
                                     "proxy_ssl_verify on; proxy_ssl_name localhost; "
                                     "proxy_ssl_trusted_certificate \"%2\";")
                          .arg(QString::number(upstream.port()), TestCa::shared().caCertificatePath()));
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    DownloadClient client(m_network.get());
    const QString destination = m_dir->filePath("r.bin");
    const Outcome first = run(client, nginx.url("/relayed/r.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY(first.failed);
    QVERIFY2(first.retryable, qPrintable(first.detail));
    // The size is not fixed: bytes that nginx had received but not yet passed on may be lost with
    // the stream. Anything from 1 to 600000 is right as long as it is a true prefix.
    const QByteArray kept = readFile(destination + ".part");
    QVERIFY2(kept.size() > 0 && kept.size() <= cut, qPrintable(QString::number(kept.size())));
    QCOMPARE(kept, data.left(kept.size()));

    const Outcome second = run(client, nginx.url("/relayed/r.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY2(second.finished, qPrintable(second.detail));
    QCOMPARE(readFile(destination), data);
    // nginx passes the range on, so the upstream sees where the client resumed: exactly at the
    // size of the part, whatever that turned out to be.
    QCOMPARE(upstream.requestsFor("/relayed/r.bin").at(1).header("Range"),
             QByteArray("bytes=") + QByteArray::number(kept.size()) + '-');
    QVERIFY(nginx.waitForAccessLogEntries(2));
    const QList<NginxAccessEntry> log = nginx.accessLog();
    QCOMPARE(log.at(0).protocol, QStringLiteral("HTTP/2.0"));
    QCOMPARE(log.at(1).status, 206);
    // Confirms that the break reached nginx from the upstream, and that the first attempt did not
    // fail for some other reason.
    QVERIFY2(nginx.errorLogText().contains(QLatin1String("upstream prematurely closed")),
             qPrintable(nginx.errorLogText()));
}

void tst_DownloadClient::busyAnswerOverHttp2KeepsThePart()
{
    NginxFixture nginx;
    // The exact-match location makes nginx give the 503 itself, along with its own HTML page as
    // the body.
    nginx.addLocation(QStringLiteral("= /busy.bin"), QStringLiteral("return 503;"));
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    const QByteArray data = randomBytes(100000, 22);
    const QString destination = m_dir->filePath("busy.bin");
    // With a part present the client sends a range, but a 503 is no partial content, so its body
    // must not be appended.
    QVERIFY(writeFile(destination + ".part", data.left(1000)));
    DownloadClient client(m_network.get());
    const Outcome outcome = run(client, nginx.url("/busy.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY(outcome.failed);
    QVERIFY(outcome.retryable);
    QVERIFY2(outcome.detail.contains(QLatin1String("(HTTP 503)")), qPrintable(outcome.detail));
    // nginx's error page stays out of the game file.
    QCOMPARE(readFile(destination + ".part"), data.left(1000));
    QVERIFY(!QFile::exists(destination));
    QVERIFY(nginx.waitForAccessLogEntries(1));
    // Confirms that the answer really came over HTTP/2, which the name of the test promises.
    QCOMPARE(nginx.accessLog().first().protocol, QStringLiteral("HTTP/2.0"));
}

void tst_DownloadClient::oversizedBodyStopsAtTheListedSize_data()
{
    QTest::addColumn<qint64>("partBytes");
    QTest::newRow("fresh download") << qint64(0);
    QTest::newRow("resumed download") << qint64(100000);
}

void tst_DownloadClient::oversizedBodyStopsAtTheListedSize()
{
    QFETCH(qint64, partBytes);
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    // What the manifest is taken to list: 300000 bytes and their digest. The body that is sent
    // begins with exactly these bytes, so the surplus alone is at fault.
    const QByteArray listed = randomBytes(300000, 23);
    // The host sends far more than the manifest lists, slowly enough that
    // stopping early shows.
    const QByteArray sent = listed + randomBytes(4 * 1024 * 1024, 24);
    TestResponse response;
    response.body = sent;
    response.honourRange = true;
    response.chunkSize = 32 * 1024;
    response.chunkIntervalMs = 2;
    server.setResponse("/big.pak", response);

    const QString destination = m_dir->filePath("big.pak");
    QVERIFY(writeFile(destination, "previous build"));
    // The part is a correct prefix, so the resumed row receives 200000 listed bytes and then the
    // same surplus.
    if (partBytes > 0)
        QVERIFY(writeFile(destination + ".part", listed.left(partBytes)));
    DownloadClient client(m_network.get());
    qint64 largestPart = 0;
    // Remembers the highest value reported, because a single report above the listed size would
    // already push a progress display past its end.
    connect(&client, &DownloadClient::progress, this, [&](qlonglong got, qlonglong) {
        largestPart = std::max<qint64>(largestPart, got);
    });
    const Outcome outcome = run(client, server.url("/big.pak"), destination, listed.size(), sha256Hex(listed));
    QVERIFY(outcome.failed);
    QVERIFY(outcome.retryable);
    QCOMPARE(outcome.message, QStringLiteral("A game file downloaded incompletely. The launcher will try again."));
    const QString prefix = QStringLiteral("Size mismatch for %1: expected %2 bytes, have ")
                               .arg(destination, QString::number(listed.size()));
    QVERIFY2(outcome.detail.startsWith(prefix), qPrintable(outcome.detail));
    const qint64 have = outcome.detail.mid(prefix.size()).toLongLong();
    // Some surplus may be on its way before the client stops, so less than 1 MiB over the listed
    // size is allowed. Reading all 4 MiB would go beyond that bound.
    QVERIFY2(have > listed.size() && have < listed.size() + 1024 * 1024, qPrintable(outcome.detail));
    QVERIFY(largestPart <= listed.size());
    // The copy does not fit what the host is supposed to have, so it is dropped and the retry
    // begins with an empty part.
    QVERIFY(!QFile::exists(destination + ".part"));
    QCOMPARE(readFile(destination), QByteArray("previous build"));
}

void tst_DownloadClient::refusedResumeRestartsFromZero()
{
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(50000, 25);
    TestResponse refused;
    refused.status = 416;
    // The host says that its file has 40000 bytes, fewer than the 45000 in the part, so the
    // requested range lies past its end.
    refused.headers = {{"Content-Range", "bytes */40000"}};
    server.queueResponse("/s.bin", refused);
    TestResponse good;
    good.body = data;
    good.honourRange = true;
    server.setResponse("/s.bin", good);

    const QString destination = m_dir->filePath("s.bin");
    // Smaller than the listed 50000 bytes, so the client does try to resume and does not discard
    // the part beforehand.
    QVERIFY(writeFile(destination + ".part", QByteArray(45000, 'x')));
    DownloadClient client(m_network.get());
    const Outcome first = run(client, server.url("/s.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY(first.failed);
    QVERIFY2(first.retryable, qPrintable(first.detail));
    QVERIFY2(first.detail.contains(QLatin1String("(HTTP 416)")), qPrintable(first.detail));
    // Were the part kept, each retry would ask for bytes=45000- again and be refused again.
    QVERIFY(!QFile::exists(destination + ".part"));

    const Outcome second = run(client, server.url("/s.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY2(second.finished, qPrintable(second.detail));
    QCOMPARE(readFile(destination), data);
    const QList<RecordedRequest> requests = server.requestsFor("/s.bin");
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).header("Range"), QByteArray("bytes=45000-"));
    // The second attempt asks for the whole file, which is what makes it succeed.
    QVERIFY(!requests.at(1).hasHeader("Range"));
}

void tst_DownloadClient::nextTransferRunsWhileTheDigestIsChecked_data()
{
    // Whether start() is given the true digest of a.bin. A wrong one makes its check fail while
    // b.bin is already on its way.
    QTest::addColumn<bool>("firstDigestRight");
    QTest::addColumn<int>("secondStatus");
    QTest::addColumn<QStringList>("outcomes");
    QTest::newRow("both good") << true << 200 << QStringList{"finished a.bin", "finished b.bin"};
    QTest::newRow("first fails its check") << false << 200
                                           << QStringList{"failed Hash mismatch", "finished b.bin"};
    QTest::newRow("second fails its transfer") << true << 404
                                               << QStringList{"finished a.bin", "failed (HTTP 404)"};
}

void tst_DownloadClient::nextTransferRunsWhileTheDigestIsChecked()
{
    QFETCH(bool, firstDigestRight);
    QFETCH(int, secondStatus);
    QFETCH(QStringList, outcomes);
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray a = randomBytes(3 * 1024 * 1024, 26);
    const QByteArray b = randomBytes(200000, 27);
    TestResponse first;
    first.body = a;
    server.setResponse("/a.bin", first);
    TestResponse second;
    second.status = secondStatus;
    // For the 404 row the body is an error text, which must not end up as b.bin.
    second.body = secondStatus == 200 ? b : QByteArray("not here");
    server.setResponse("/b.bin", second);

    DownloadClient client(m_network.get());
    QStringList seen;
    int transferred = 0;
    bool secondStartedWhileChecking = false;
    const QString destinationA = m_dir->filePath("a.bin");
    const QString destinationB = m_dir->filePath("b.bin");
    // transferred comes when the bytes are on disk and finished only after the digest has matched.
    // The second start() from inside this handler uses the time between the two.
    connect(&client, &DownloadClient::transferred, this, [&] {
        // b.bin raises the same signal when its turn comes; without the count it would be started
        // over again.
        if (++transferred == 1) {
            // a.bin is on disk but not yet in place: its digest is pending.
            secondStartedWhileChecking = client.isActive() && !QFile::exists(destinationA);
            client.start(server.url("/b.bin"), destinationB, b.size(), sha256Hex(b));
        }
    });
    connect(&client, &DownloadClient::finished, this, [&] {
        // The signal carries no name, so the first outcome is taken to be a.bin's. In the row
        // where a.bin fails, the list is no longer empty and the name is b.bin.
        seen << (seen.isEmpty() ? "finished a.bin" : "finished b.bin");
    });
    connect(&client, &DownloadClient::failed, this, [&](const QString &, const QString &detail, bool) {
        seen << (detail.startsWith("Hash mismatch") ? "failed Hash mismatch"
                 : detail.contains("(HTTP 404)")    ? "failed (HTTP 404)"
                                                    : "failed " + detail);
    });
    client.start(server.url("/a.bin"), destinationA, a.size(),
                 firstDigestRight ? sha256Hex(a) : sha256Hex("other"));
    QVERIFY(QTest::qWaitFor([&] { return seen.size() == 2; }, 15000));
    QVERIFY(secondStartedWhileChecking);
    // The order counts too: the outcome of a.bin has to be told before that of b.bin, even if the
    // second transfer ends early.
    QCOMPARE(seen, outcomes);
    // With both outcomes told, neither a transfer nor a check may be left over.
    QVERIFY(!client.isActive());
    QCOMPARE(QFile::exists(destinationA), firstDigestRight);
    // A file that was not put in place reads as empty, which is what the 404 row expects.
    QCOMPARE(readFile(destinationB), secondStatus == 200 ? b : QByteArray());
}

void tst_DownloadClient::cancelDropsPendingChecks()
{
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(2 * 1024 * 1024, 28);
    TestResponse response;
    response.body = data;
    server.setResponse("/c.bin", response);

    DownloadClient client(m_network.get());
    QSignalSpy finished(&client, &DownloadClient::finished);
    QSignalSpy failed(&client, &DownloadClient::failed);
    bool transferred = false;
    connect(&client, &DownloadClient::transferred, this, [&] {
        transferred = true;
        // Called from inside the client's own signal, when the transfer is over but the digest is
        // not yet confirmed. The client has to bear this and forget the check.
        client.cancel();
    });
    const QString destination = m_dir->filePath("c.bin");
    client.start(server.url("/c.bin"), destination, data.size(), sha256Hex(data));
    QVERIFY(QTest::qWaitFor([&] { return transferred; }, 10000));
    QVERIFY(!client.isActive());
    // Time for a check that was still running to come back. Its result must be dropped without a
    // signal.
    QTest::qWait(200);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.count(), 0);
    // The whole file stays as .part; nothing was put in place unproven.
    QCOMPARE(readFile(destination + ".part"), data);
    QVERIFY(!QFile::exists(destination));
}

void tst_DownloadClient::unwritableFolderFailsAtOnce()
{
    HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QByteArray data = randomBytes(4000, 29);
    TestResponse response;
    response.body = data;
    server.setResponse("/u.bin", response);
    // A file where the folder should be: neither mkpath nor open can help.
    QVERIFY(writeFile(m_dir->filePath("blocker"), "a file"));
    const QString destination = m_dir->filePath("blocker/u.bin");

    DownloadClient client(m_network.get());
    QSignalSpy finished(&client, &DownloadClient::finished);
    QSignalSpy failed(&client, &DownloadClient::failed);
    // The URL, size and digest are all right, so the path is the only thing that can stop this
    // download.
    client.start(server.url("/u.bin"), destination, data.size(), sha256Hex(data));
    QCOMPARE(failed.count(), 0); // posted, not inside start()
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("The launcher could not write to the installation folder."));
    QVERIFY2(failed.first().at(1).toString().startsWith(QStringLiteral("Cannot open %1.part for writing: ").arg(destination)),
             qPrintable(failed.first().at(1).toString()));
    QCOMPARE(failed.first().at(2).toBool(), false);
    // By the time the failure is delivered the client must be idle, so that the caller can start
    // the next file.
    QVERIFY(!client.isActive());
    // Waits for a second failure, which would come if a request had gone out in spite of the
    // unusable path.
    QTest::qWait(200);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(finished.count(), 0);
    // The client must not clear the way by removing a file it did not make.
    QCOMPARE(readFile(m_dir->filePath("blocker")), QByteArray("a file"));
}

void tst_DownloadClient::largeFilesGoOverHttp11_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("protocol");
    QTest::newRow("small file") << qint64(1024 * 1024) << QStringLiteral("HTTP/2.0");
    // Qt's h2 would buffer a large file in memory when the disk is slower
    // than the network.
    QTest::newRow("large file") << qint64(17 * 1024 * 1024) << QStringLiteral("HTTP/1.1");
}

void tst_DownloadClient::largeFilesGoOverHttp11()
{
    QFETCH(qint64, size);
    QFETCH(QString, protocol);
    NginxFixture nginx;
    // Zeros do for the content: the protocol depends on the size passed to start(), and the digest
    // is still checked against them.
    const QByteArray data(size, '\0');
    QVERIFY(writeFile(nginx.root() + "/big.pak", data));
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    DownloadClient client(m_network.get());
    const QString destination = m_dir->filePath("big.pak");
    const Outcome outcome = run(client, nginx.url("big.pak"), destination, size, sha256Hex(data));
    QVERIFY2(outcome.finished, qPrintable(outcome.detail));
    // The size is enough here, since finished already stands for a matching digest.
    QCOMPARE(QFileInfo(destination).size(), size);
    QVERIFY(nginx.waitForAccessLogEntries(1));
    // The nginx setup is the same for both rows, so a different protocol in the log can only be
    // the client's own choice.
    QCOMPARE(nginx.accessLog().first().protocol, protocol);
}

// Written out in place of the usual Qt Test macro, because the program has to be able to run as
// the full-disk child.
int main(int argc, char **argv)
{
    // Has to come before the application object and Qt Test: the child creates its own
    // QCoreApplication, and Qt Test would reject the unknown option.
    if (argc >= 2 && qstrcmp(argv[1], "--full-disk-child") == 0)
        return runFullDiskChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_DownloadClient test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_downloadclient.moc"
