// Peak resident memory while DownloadClient fetches a large file from nginx.
#include "install/downloadclient.h"
#include "install/sha256hasher.h"
#include "support/nginxfixture.h"
#include "support/testca.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// Gives the high-water mark of the process since it started, not its present size, so a later
// reading is never lower than an earlier one. Without Unix it returns -1.
double peakResidentMegabytes()
{
#ifdef Q_OS_UNIX
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
#else
    return -1;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 megabytes = 1000;
    if (argc > 1)
        megabytes = QByteArray(argv[1]).toLongLong();
    // Decimal megabytes, the same unit as the MB/s figure below: the default of 1000 makes
    // 1,000,000,000 bytes.
    const qint64 size = megabytes * 1000 * 1000;

    if (!orvel::test::TestCa::shared().isValid()) {
        std::fprintf(stderr, "test CA: %s\n", qPrintable(orvel::test::TestCa::shared().error()));
        return 1;
    }
    orvel::test::TestCa::shared().trustInDefaultConfiguration();

    orvel::test::NginxFixture nginx;
    QTemporaryDir target;
    const QString source = nginx.root() + QStringLiteral("/big.pak");
    {
        // Sparse: nginx reads zeros without the disk having to hold them.
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            return 1;
    }
    // Hashed ahead of the download, so this pass is outside the timed part; the client gets the
    // result as the digest to expect.
    const QString digest = orvel::Sha256Hasher::hashFile(source);
    QString error;
    if (!nginx.start(&error)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(error));
        return 1;
    }

    // Taken after the source was hashed and nginx started, so what those steps used in this
    // process is already in the figure.
    const double before = peakResidentMegabytes();
    QNetworkAccessManager network;
    orvel::DownloadClient client(&network);
    bool done = false;
    QString failure;
    // With app as the context object both slots run on this thread, inside processEvents() below,
    // so the plain bool needs no lock.
    QObject::connect(&client, &orvel::DownloadClient::finished, &app, [&done] { done = true; });
    QObject::connect(&client, &orvel::DownloadClient::failed, &app,
                     [&](const QString &, const QString &detail, bool) {
                         failure = detail;
                         done = true;
                     });
    QElapsedTimer clock;
    clock.start();
    const QString destination = target.filePath(QStringLiteral("big.pak"));
    client.start(nginx.url(QStringLiteral("big.pak")), destination, size, digest);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // 1,000,000,000 bytes in 2 s are printed as 500 MB/s.
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(failure));
        return 1;
    }
    const double peak = peakResidentMegabytes();
    std::printf("download: %lld MB from nginx through DownloadClient (with read-back hash)\n",
                (long long)megabytes);
    std::printf("  time                %8.2f s (%.0f MB/s)\n", seconds, size / 1e6 / seconds);
    std::printf("  peak RSS before     %8.1f MB\n", before);
    std::printf("  peak RSS            %8.1f MB  (target < 150: %s)\n", peak, peak < 150 ? "met" : "MISSED");
    std::printf("  ratio peak/150 MB   %8.2f\n", peak / 150.0);
    // The exit code hangs on the size of the file alone; a missed memory target is printed but
    // still returns 0. A missing file has size 0 here and so fails for a non-empty download.
    return QFileInfo(destination).size() == size ? 0 : 1;
}
