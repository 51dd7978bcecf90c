// Installs through a caching proxy that keeps serving what it cached when
// the host has a newer file: the retry must ask for an address the cache has
// not seen.

#include "data/manifest.h"
#include "install/downloadmanager.h"
#include "install/sourceurl.h"
#include "support/testca.h"
#include "support/testdata.h"
#include "support/varnishfixture.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using orvel::DownloadManager;
using orvel::ManifestFile;
using namespace orvel::test;

namespace {

// A file that cannot be opened reads as empty, so a missing file fails a comparison with real
// content and does not stop the test on its own.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the origin's file in one step, as a publish does.
bool publish(const QString &root, const QString &path, const QByteArray &data)
{
    const QString target = QDir(root).filePath(path);
    const QString staged = target + QStringLiteral(".new");
    // The new content is complete and readable to other accounts before it gets the final name, so
    // a server under another user can open it as soon as it appears.
    if (!writeFile(staged, data)
        || !QFile::setPermissions(staged, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                              | QFile::ReadOther))
        return false;
    // QFile::rename() does not overwrite an existing file, so the old one has to go first. On the
    // first publish there is nothing to remove, and the result is ignored.
    QFile::remove(target);
    return QFile::rename(staged, target);
}

// Runs one job to its end; the failure's detail, empty when it finished.
QString runJob(QNetworkAccessManager *network, const QList<ManifestFile> &files,
               const QString &root, const QUrl &base, bool *finished)
{
    DownloadManager manager(network);
    // Short pauses keep the retries from stretching the test. The retries themselves are needed,
    // since the stale copy makes the first attempt fail.
    manager.setRetryPauses({10, 10, 10});
    // Both spies are attached before start(), so that no outcome can be missed.
    QSignalSpy done(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    manager.start(files, root, base);
    *finished = QTest::qWaitFor([&] { return done.count() + failed.count() > 0; }, 30000)
        && done.count() == 1;
    // Argument 1 of failed is the technical detail. A timeout gives an empty detail too, so
    // callers have to go by *finished to tell it from success.
    return failed.isEmpty() ? QString() : failed.first().at(1).toString();
}

} // namespace

class tst_CachingProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void digestQueryKeepsTheAddress_data();
    void digestQueryKeepsTheAddress();
    void staleCopyIsFetchedPastTheCache_data();
    void staleCopyIsFetchedPastTheCache();
};

void tst_CachingProxy::initTestCase()
{
    // The test authority has to be in the default TLS configuration before the first request, or
    // the local server's certificate would be refused.
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    TestCa::shared().trustInDefaultConfiguration();
}

void tst_CachingProxy::digestQueryKeepsTheAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // Expected in lower case, while the test passes the same 64 digits in upper case. The address
    // must not depend on how a manifest spells its digest.
    const QString digest = QStringLiteral("ab").repeated(32);
    QTest::newRow("no query") << "https://cdn.example/ch/a.pak"
                              << "https://cdn.example/ch/a.pak?sha256=" + digest;
    // The %26 is an encoded "&" inside the token. Decoding it on the way would split the token
    // into two parameters.
    QTest::newRow("a query") << "https://cdn.example/ch/a.pak?token=x%26y&e=1"
                             << "https://cdn.example/ch/a.pak?token=x%26y&e=1&sha256=" + digest;
    QTest::newRow("an empty query") << "https://cdn.example/ch/a.pak?"
                                    << "https://cdn.example/ch/a.pak?sha256=" + digest;
    // The %23 must stay encoded as well: a bare "#" would start a fragment and cut the path short.
    QTest::newRow("encoded path") << "https://cdn.example/ch/Level%20%232.pak"
                                  << "https://cdn.example/ch/Level%20%232.pak?sha256=" + digest;
    // The query belongs in front of the fragment, so the digest cannot simply be appended to the
    // end of the text.
    QTest::newRow("fragment") << "https://cdn.example/ch/a.pak#part"
                              << "https://cdn.example/ch/a.pak?sha256=" + digest + "#part";
}

void tst_CachingProxy::digestQueryKeepsTheAddress()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    const QString digest = QStringLiteral("AB").repeated(32);
    QCOMPARE(orvel::sourceurl::withDigest(QUrl(url), digest).toString(QUrl::FullyEncoded),
             expected);
}

void tst_CachingProxy::staleCopyIsFetchedPastTheCache_data()
{
    QTest::addColumn<QString>("url"); // the manifest's "url", empty for none
    QTest::addColumn<QString>("retryTarget"); // before the digest
    QTest::addColumn<int>("newSize");
    // The old file has 300000 bytes too, so only the digest can show that the cached copy is
    // stale. In the next two rows the size already gives it away.
    QTest::newRow("same size") << QString() << "/cached/ch/Paks/core.pak?sha256=" << 300000;
    QTest::newRow("larger") << QString() << "/cached/ch/Paks/core.pak?sha256=" << 400000;
    QTest::newRow("smaller") << QString() << "/cached/ch/Paks/core.pak?sha256=" << 200000;
    QTest::newRow("url with a query") << "Paks/core.pak?build=2"
                                      << "/cached/ch/Paks/core.pak?build=2&sha256=" << 300000;
}

void tst_CachingProxy::staleCopyIsFetchedPastTheCache()
{
    QFETCH(QString, url);
    QFETCH(QString, retryTarget);
    QFETCH(int, newSize);
    if (VarnishFixture::executable().isEmpty())
        QSKIP("varnish is not installed");
    VarnishFixture proxy;
    const QString path = QStringLiteral("Paks/core.pak");
    const QByteArray old = randomBytes(300000, 1);
    const QByteArray other = randomBytes(5000, 2);
    QVERIFY(publish(proxy.root(), "ch/" + path, old));
    QVERIFY(publish(proxy.root(), QStringLiteral("ch/Config/game.ini"), other));
    QString error;
    QVERIFY2(proxy.start(&error), qPrintable(error));
    QNetworkAccessManager network;

    // The first build goes through the cache, which keeps it.
    QTemporaryDir first;
    // The second file is small and does not change between the builds. It accompanies the first
    // one through the cache in the first job only.
    bool finished = false;
    QString detail = runJob(&network, {manifestFile(path, old, url),
                                       manifestFile(QStringLiteral("Config/game.ini"), other)},
                            first.path(), proxy.url(QStringLiteral("ch/")), &finished);
    QVERIFY2(finished, qPrintable(detail));
    QCOMPARE(readFile(first.filePath(path)), old);

    // A new build on the host; the cache still has the old file.
    const QByteArray fresh = randomBytes(newSize, 3);
    QVERIFY(publish(proxy.root(), "ch/" + path, fresh));
    const ManifestFile changed = manifestFile(path, fresh, url);
    // The same address that the job will ask for first: the manifest's own url where it has one,
    // otherwise the path, both below ch/.
    const QUrl plain = proxy.url("ch/" + (url.isEmpty() ? path : url));
    QNetworkAccessManager probe;
    QNetworkReply *stale = probe.get(QNetworkRequest(plain));
    QVERIFY(QTest::qWaitFor([stale] { return stale->isFinished(); }, 10000));
    // Checks the premise. If the proxy already served the new file, the job below would succeed at
    // its first request and prove nothing about the retry.
    QVERIFY2(stale->readAll() == old, "the proxy does not serve its cached copy; the case is moot");
    stale->deleteLater();

    // Marks the end of the log so far, so the first install and the probe are not counted as
    // requests of the second job.
    const int before = int(proxy.nginx().accessLog().size());
    // An empty folder, so the job cannot lean on anything the first install left on disk.
    QTemporaryDir second;
    detail = runJob(&network, {changed}, second.path(), proxy.url(QStringLiteral("ch/")), &finished);
    QVERIFY2(finished, qPrintable(detail));
    QCOMPARE(readFile(second.filePath(path)), fresh);

    QStringList job;
    const QList<NginxAccessEntry> log = proxy.nginx().accessLog();
    for (int i = before; i < log.size(); ++i) {
        if (log.at(i).path.startsWith(QLatin1String("/cached/")))
            job << log.at(i).path;
    }
    // Asked by its plain address first (a cache may hold the right file),
    // then by an address the cache has not seen, which it fetches anew.
    QVERIFY2(job.size() >= 2, qPrintable(job.join(QLatin1Char(' '))));
    QVERIFY2(!job.first().contains(QLatin1String("sha256=")), qPrintable(job.first()));
    // The expected address ends in the digest of the new file. For the row with a query it is
    // joined by "&" after build=2, so the manifest's own parameter survives the retry.
    QCOMPARE(job.last(), retryTarget + changed.sha256);
}

QTEST_GUILESS_MAIN(tst_CachingProxy)
#include "tst_cachingproxy.moc"
