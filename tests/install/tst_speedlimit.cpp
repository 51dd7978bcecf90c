// The download speed limit, through the download manager against nginx: what
// the job has read never runs ahead of the limit, from the moment it is set.

#include "install/downloadclient.h"
#include "install/downloadmanager.h"
#include "support/nginxfixture.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using orvel::DownloadManager;
using orvel::DownloadProgress;
using orvel::ManifestFile;
using namespace orvel::test;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_SpeedLimit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void jobNeverRunsAheadOfTheLimit_data();
    void jobNeverRunsAheadOfTheLimit();
};

void tst_SpeedLimit::initTestCase()
{
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    TestCa::shared().trustInDefaultConfiguration();
}

void tst_SpeedLimit::jobNeverRunsAheadOfTheLimit_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("fileBytes");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("setDuringJob"); // else before start()
    QTest::addColumn<bool>("http2");
    // Large files go over HTTP/1.1 whatever the host offers.
    QTest::newRow("one large file") << 1 << 5000000 << qint64(2000000) << false << true;
    QTest::newRow("small files, h2 offered") << 80 << 30000 << qint64(1000000) << false << true;
    QTest::newRow("small files, HTTP/1.1") << 80 << 30000 << qint64(1000000) << false << false;
    QTest::newRow("set while a large file runs") << 1 << 20000000 << qint64(2000000) << true << true;
    QTest::newRow("set while small files run") << 400 << 40000 << qint64(1000000) << true << true;
}

void tst_SpeedLimit::jobNeverRunsAheadOfTheLimit()
{
    QFETCH(int, files);
    QFETCH(int, fileBytes);
    QFETCH(qint64, limit);
    QFETCH(bool, setDuringJob);
    QFETCH(bool, http2);

    NginxFixture nginx;
    nginx.setHttp2Enabled(http2);
    // Slow enough that a job set going unlimited is still running when the
    // limit comes. nginx limits each request, and small files run several
    // at once over h2.
    if (setDuringJob)
        nginx.setRateLimit(files > 1 ? 6000000 / orvel::DownloadClient::MaxInFlight : 6000000);
    QList<ManifestFile> list;
    for (int i = 0; i < files; ++i) {
        const QByteArray data = randomBytes(fileBytes, quint32(i + 1));
        const QString path = QStringLiteral("Paks/file%1.pak").arg(i);
        QVERIFY(writeFile(QDir(nginx.root()).filePath(path), data));
        list.append(manifestFile(path, data));
    }
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    QNetworkAccessManager network;
    QTemporaryDir install;
    DownloadManager manager(&network);
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy failed(&manager, &DownloadManager::failed);
    QElapsedTimer sinceLimit;
    qint64 base = 0;
    bool limited = false;
    bool shown = false;
    qint64 lifted = -1;
    QElapsedTimer liftedAfter;
    QString overrun;
    const qint64 total = qint64(files) * fileBytes;
    connect(&manager, &DownloadManager::progressChanged, this, [&](const DownloadProgress &p) {
        if (!limited) {
            if (setDuringJob && p.bytesReceived > 0 && p.bytesReceived < total / 2) {
                base = p.bytesReceived;
                manager.setSpeedLimit(limit);
                QCOMPARE(manager.speedLimit(), limit);
                sinceLimit.start();
                limited = true;
            }
            return;
        }
        if (manager.speedLimit() == 0)
            return; // lifted
        shown = shown || p.speedLimit == limit;
        // A quarter second in the bucket, one read of up to 1 MiB (what a
        // reply under way may hold) and a file's tail ahead, no more.
        const qint64 allowed = limit * sinceLimit.elapsed() / 1000 + limit / 4 + 1048576 + fileBytes;
        if (p.bytesReceived - base > allowed && overrun.isEmpty()) {
            overrun = QStringLiteral("%1 bytes read %2 ms after a limit of %3 B/s")
                          .arg(p.bytesReceived - base).arg(sinceLimit.elapsed()).arg(limit);
        }
        // Set during a job, it is lifted during it too, which the rest of
        // the job must feel at once.
        if (setDuringJob && sinceLimit.elapsed() >= 2500) {
            manager.setSpeedLimit(0);
            lifted = p.bytesReceived;
            liftedAfter.start();
        }
    });
    if (!setDuringJob) {
        manager.setSpeedLimit(limit);
        sinceLimit.start();
        limited = true;
    }
    manager.start(list, install.path(), nginx.url(QStringLiteral("/")));
    QVERIFY(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 60000));
    QVERIFY2(finished.count() == 1,
             qPrintable(failed.isEmpty() ? QString() : failed.first().at(1).toString()));
    QVERIFY2(limited, "the job ended before the limit was set");
    QVERIFY2(overrun.isEmpty(), qPrintable(overrun));
    if (setDuringJob) {
        QVERIFY2(lifted >= 0, "the job ended before the limit was lifted");
        // Unlimited, the rest runs at the host's pace (6 MB/s), far above the
        // limit: at the limit it would take (total - lifted) / limit.
        QVERIFY2(liftedAfter.elapsed() < (total - lifted) * 1000 / limit,
                 qPrintable(QStringLiteral("%1 ms for the last %2 bytes")
                                .arg(liftedAfter.elapsed()).arg(total - lifted)));
    } else {
        // The job cannot be faster than the limit allows.
        const qint64 floorMs = (total - base - limit / 4 - 1048576 - fileBytes) * 1000 / limit;
        QVERIFY2(sinceLimit.elapsed() >= floorMs,
                 qPrintable(QStringLiteral("%1 ms, at least %2 expected")
                                .arg(sinceLimit.elapsed()).arg(floorMs)));
    }
    QVERIFY2(shown, "no progress report said that the limit held the job back");
    QCOMPARE(manager.currentProgress().speedLimit, qint64(0)); // the job is over
    for (int i = 0; i < files; ++i) {
        const QString path = QStringLiteral("Paks/file%1.pak").arg(i);
        QCOMPARE(readFile(install.filePath(path)).size(), fileBytes);
    }
}

QTEST_GUILESS_MAIN(tst_SpeedLimit)
#include "tst_speedlimit.moc"
