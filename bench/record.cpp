// Reading the installed record back, as every state check does: one
// InstallManager asked again and again against a fresh one per read, which
// parses and validates the whole manifest each time.
#include "data/manifest.h"
#include "install/installmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using orvel::InstallManager;
using orvel::Manifest;
using orvel::ManifestFile;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int fileCount = 5000;
    if (argc > 1)
        fileCount = QByteArray(argv[1]).toInt();
    constexpr int reads = 200;

    QTemporaryDir dir;
    Manifest manifest;
    manifest.valid = true;
    manifest.version = QStringLiteral("bench");
    manifest.build = 1;
    // Long notes add 100 000 characters to the record, so that a read that parses has more to do
    // than the file list.
    manifest.notes = QString(100000, QLatin1Char('n'));
    for (int i = 0; i < fileCount; ++i) {
        ManifestFile file;
        file.path = QStringLiteral("Content/Pack%1/file%2.pak").arg(i % 12).arg(i);
        // 64 characters from 'a' to 'f' have the form of a SHA-256 in hex, and the path above is
        // unique through its index: file 13 is Content/Pack1/file13.pak.
        file.sha256 = QString(64, QLatin1Char('a' + i % 6));
        file.size = 1000 + i;
        manifest.files.append(file);
    }
    InstallManager install;
    install.setInstallRoot(dir.path());
    // Both measurements read this record, so it has to be on disk first.
    if (!install.recordInstalled(manifest))
        return 1;

    // Gives the seconds per read of the fastest of three runs, or -1 as soon as a read comes back
    // without files, which main() treats as a failure. If 200 reads take 1 s, the result is 0.005,
    // printed as 5.000 ms.
    const auto timeReads = [](const auto &read) {
        double best = 1e30;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < reads; ++i) {
                if (read().files.size() < 1)
                    return -1.0;
            }
            best = qMin(best, clock.nsecsElapsed() / 1e9 / reads);
        }
        return best;
    };
    // A new manager for each call has nothing kept from an earlier read.
    const double fresh = timeReads([&dir] {
        InstallManager once;
        once.setInstallRoot(dir.path());
        return once.installedManifest();
    });
    // The same manager serves all 600 reads, so whatever it keeps between calls pays off here.
    const double kept = timeReads([&install] { return install.installedManifest(); });
    if (fresh < 0 || kept < 0) {
        std::fprintf(stderr, "the record did not read back\n");
        return 1;
    }

    std::printf("record: %d files, %lld KB record, %d reads, best of 3\n", fileCount,
                (long long)(QFileInfo(install.installedRecordPath()).size() / 1000), reads);
    std::printf("  parsed every read   %8.3f ms a read\n", fresh * 1e3);
    std::printf("  kept between reads  %8.3f ms a read\n", kept * 1e3);
    const double ratio = fresh / kept;
    std::printf("  ratio parsed/kept  %9.1f  (target >= 5.0: %s)\n", ratio,
                ratio >= 5.0 ? "met" : "MISSED");
    return 0;
}
