// The download speed limit against nginx: the rate a limited job reads at,
// over the whole job and over its busiest 10 s, against the limit, with the
// same job unlimited as the reference (the host is far faster than the limit).
#include "data/manifest.h"
#include "install/downloadmanager.h"
#include "support/nginxfixture.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

struct Run
{
    double seconds = 0;
    double busiest10s = 0; // bytes per second over the busiest 10 s
    bool ok = false;
};

// Runs one job to its end and returns its times; a limit of 0 is how main() asks for the unlimited
// reference. The network manager and the target directory are new for each job, so neither open
// connections nor files already downloaded help the next one.
Run runJob(const QList<orvel::ManifestFile> &files, const QUrl &base, qint64 limit)
{
    QNetworkAccessManager network;
    QTemporaryDir target;
    orvel::DownloadManager manager(&network);
    manager.setSpeedLimit(limit);
    // The sample at zero lets the first span begin at the start of the job rather than at the
    // first progress report.
    QList<QPair<qint64, qint64>> samples{{0, 0}};
    QElapsedTimer clock;
    bool done = false;
    Run run;
    QObject::connect(&manager, &orvel::DownloadManager::progressChanged, &manager,
                     [&](const orvel::DownloadProgress &p) {
                         samples.append({clock.elapsed(), p.bytesReceived});
                     });
    // Connected before start(), so that no signal is missed. A failed job also sets done but
    // leaves ok false.
    QObject::connect(&manager, &orvel::DownloadManager::finished, &manager, [&] {
        run.ok = true;
        done = true;
    });
    QObject::connect(&manager, &orvel::DownloadManager::failed, &manager,
                     [&](const QString &, const QString &detail) {
                         std::fprintf(stderr, "job failed: %s\n", qPrintable(detail));
                         done = true;
                     });
    clock.start();
    manager.start(files, target.path(), base);
    // Sleeps until there are events to handle; done changes only in the handlers above, which run
    // from here.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.seconds = clock.nsecsElapsed() / 1e9;
    // Over every pair of samples at least 10 s apart, the shortest such span
    // from each start: the samples come every 500 ms.
    for (int i = 0; i < samples.size(); ++i) {
        for (int j = i + 1; j < samples.size(); ++j) {
            const qint64 span = samples.at(j).first - samples.at(i).first;
            // Samples are in time order, so the first one far enough away gives the shortest span.
            // With 0 bytes at 0 ms and 42 000 000 at 10 500 ms the rate is 4 000 000 bytes/s. A
            // job shorter than 10 s has no such span and leaves busiest10s at 0.
            if (span < 10000)
                continue;
            const double rate = double(samples.at(j).second - samples.at(i).second) * 1000.0 / double(span);
            run.busiest10s = std::max(run.busiest10s, rate);
            break;
        }
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double limitMb = argc > 1 ? QByteArray(argv[1]).toDouble() : 4.0;
    const int seconds = argc > 2 ? QByteArray(argv[2]).toInt() : 30;
    const qint64 limit = qint64(limitMb * 1e6);
    if (!orvel::test::TestCa::shared().isValid()) {
        std::fprintf(stderr, "test CA: %s\n", qPrintable(orvel::test::TestCa::shared().error()));
        return 1;
    }
    orvel::test::TestCa::shared().trustInDefaultConfiguration();

    // Large files and small ones, as a game has.
    orvel::test::NginxFixture nginx;
    QList<orvel::ManifestFile> files;
    // As many bytes as the limit lets through in the wanted time: 4 MB/s for 30 s gives 120 000
    // 000.
    const qint64 total = limit * seconds;
    qint64 placed = 0;
    for (int i = 0; placed < total; ++i) {
        // One file of 20 MB, then three of 200 KB, with the last one cut so that the sizes add up
        // to exactly total. By default five such groups make 103 MB and file 20 gets the remaining
        // 17 MB, 21 files in all.
        const qint64 size = i % 4 == 0 ? std::min<qint64>(total - placed, 20000000)
                                       : std::min<qint64>(total - placed, 200000);
        const QByteArray data = orvel::test::randomBytes(size, quint32(i + 1));
        const QString path = QStringLiteral("Paks/file%1.pak").arg(i);
        if (!orvel::test::writeFile(QDir(nginx.root()).filePath(path), data))
            return 1;
        // Built from the same path and bytes that nginx serves, so the manifest entry matches the
        // download.
        files.append(orvel::test::manifestFile(path, data));
        placed += size;
    }
    QString error;
    if (!nginx.start(&error)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(error));
        return 1;
    }
    const QUrl base = nginx.url(QStringLiteral("/"));
    const Run unlimited = runJob(files, base, 0);
    const Run limited = runJob(files, base, limit);
    if (!unlimited.ok || !limited.ok)
        return 1;
    // Taken over the whole job, from start() to the end of the wait, so any time spent besides
    // reading lowers it. At 4 MB/s, 120 MB in 32 s is 3.75 MB/s, a ratio of 0.938.
    const double rate = double(total) / limited.seconds;
    const double ratio = rate / double(limit);
    const double busiest = limited.busiest10s / double(limit);
    std::printf("speed limit: %d files, %.0f MB, limit %.1f MB/s\n", int(files.size()),
                double(total) / 1e6, limitMb);
    std::printf("  unlimited (reference)          %8.2f s  %8.1f MB/s\n", unlimited.seconds,
                double(total) / 1e6 / unlimited.seconds);
    std::printf("  limited                        %8.2f s  %8.1f MB/s\n", limited.seconds, rate / 1e6);
    std::printf("  busiest 10 s, limited                     %8.1f MB/s\n", limited.busiest10s / 1e6);
    std::printf("  ratio unlimited/limit          %8.2f\n", double(total) / unlimited.seconds / double(limit));
    std::printf("  ratio rate/limit               %8.3f  (target 0.90 to 1.10: %s)\n", ratio,
                ratio >= 0.9 && ratio <= 1.1 ? "met" : "MISSED");
    std::printf("  ratio busiest 10 s/limit       %8.3f  (target <= 1.10: %s)\n", busiest,
                busiest <= 1.1 ? "met" : "MISSED");
    return 0;
}
