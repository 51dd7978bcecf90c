// A verification pass over a generated install of a few hundred files
// against sha256sum and openssl dgst over the same files, warm page cache.
#include "install/sha256hasher.h"
#include "install/verificationmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

using orvel::Manifest;
using orvel::ManifestFile;
using orvel::VerificationManager;
using orvel::VerificationResult;

// Writes the test files and their manifest in one pass, then times three verifiers over them and
// keeps the best of three runs each. The optional argument is the size in decimal megabytes.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 megabytes = 1000;
    if (argc > 1)
        megabytes = QByteArray(argv[1]).toLongLong();
    const qint64 total = megabytes * 1000 * 1000;

    QTemporaryDir dir;
    // The fixed seed gives the same sizes and contents on every run, so results can be compared.
    QRandomGenerator generator(7);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); i += 4) {
        const quint32 v = generator.generate();
        memcpy(block.data() + i, &v, 4);
    }

    Manifest manifest;
    manifest.valid = true;
    manifest.version = QStringLiteral("bench");
    QStringList paths;
    qint64 written = 0;
    int index = 0;
    while (written < total) {
        // 0.5 to 6 MB per file: a few hundred files for 1 GB.
        const qint64 size = qMin<qint64>(total - written, 500000 + generator.bounded(5500000));
        const QString relative = QStringLiteral("Content/Pack%1/file%2.pak").arg(index % 12).arg(index);
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        orvel::Sha256Hasher hasher;
        block[0] = char(index); // no two files alike
        // Files longer than the 1 MiB block repeat it: 2500000 bytes are written as 1048576,
        // 1048576 and 402848. The hasher gets the same pieces, so the expected digest is ready
        // without reading the file back.
        for (qint64 left = size; left > 0;) {
            const qint64 n = qMin<qint64>(left, block.size());
            file.write(block.constData(), n);
            hasher.addData(block.constData(), n);
            left -= n;
        }
        ManifestFile entry;
        entry.path = relative;
        entry.size = size;
        entry.sha256 = hasher.hexDigest();
        manifest.files.append(entry);
        paths.append(path);
        written += size;
        ++index;
    }

    // Takes paths by reference, and the list is complete by now. The digests are discarded, and -1
    // waits without the 30-second limit that waitForFinished() has by default.
    const auto runSha256sum = [&paths] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("sha256sum"), paths);
        process.waitForFinished(-1);
        return process.exitCode() == 0;
    };
    runSha256sum(); // warms the page cache

    VerificationManager manager;
    double oursBest = 1e30;
    VerificationResult last;
    for (int run = 0; run < 3; ++run) {
        bool done = false;
        // The receiver is app, which gives the disconnect below something to match.
        QObject::connect(&manager, &VerificationManager::finished, &app,
                         [&](const VerificationResult &result) {
                             last = result;
                             done = true;
                         });
        QElapsedTimer clock;
        clock.start();
        manager.verify(manifest, dir.path());
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        oursBest = qMin(oursBest, clock.nsecsElapsed() / 1e9);
        // The lambda refers to this round's done, which dies with the loop body. Left connected,
        // it would write to a dead variable in the next round.
        QObject::disconnect(&manager, &VerificationManager::finished, &app, nullptr);
    }
    // The files were hashed while being written, so anything missing, corrupt or uncounted here
    // makes the timings worthless. Only the last round's result is examined.
    if (!last.missing.isEmpty() || !last.corrupt.isEmpty() || last.checked != manifest.files.size()) {
        std::fprintf(stderr, "verification found problems in a fresh install\n");
        return 1;
    }

    double sumBest = 1e30;
    for (int run = 0; run < 3; ++run) {
        // The clock includes starting the process, as it does for openssl below.
        QElapsedTimer clock;
        clock.start();
        if (!runSha256sum()) {
            std::fprintf(stderr, "sha256sum failed\n");
            return 1;
        }
        sumBest = qMin(sumBest, clock.nsecsElapsed() / 1e9);
    }

    // One openssl process over every file: the same library and the same
    // processor instructions, without our threads.
    double opensslBest = 1e30;
    for (int run = 0; run < 3; ++run) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral("openssl"), QStringList{QStringLiteral("dgst"), QStringLiteral("-sha256")} + paths);
        process.waitForFinished(-1);
        // An exit code means something only after a normal exit, so a crash is tested separately.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            std::fprintf(stderr, "openssl dgst failed\n");
            return 1;
        }
        opensslBest = qMin(opensslBest, clock.nsecsElapsed() / 1e9);
    }

    // Decimal megabytes: 1000 MB in 0.5 s print as 2000 MB/s.
    const double mb = total / 1e6;
    std::printf("verify: %lld files, %lld MB, warm page cache, best of 3\n",
                (long long)manifest.files.size(), (long long)megabytes);
    std::printf("  VerificationManager %8.0f MB/s (%.2f s)\n", mb / oursBest, oursBest);
    std::printf("  sha256sum           %8.0f MB/s (%.2f s)\n", mb / sumBest, sumBest);
    std::printf("  openssl dgst        %8.0f MB/s (%.2f s)\n", mb / opensslBest, opensslBest);
    // Our time is the divisor, so higher is better for us: 1.5 s against 0.4 s gives 3.75 and
    // meets the target.
    const double ratio = sumBest / oursBest;
    std::printf("  ratio ours/sha256sum %7.2f  (target >= 3.00: %s)\n", ratio, ratio >= 3.0 ? "met" : "MISSED");
    // A missed target is only printed; the exit code stays 0.
    const double opensslRatio = opensslBest / oursBest;
    std::printf("  ratio ours/openssl   %7.2f  (target >= 0.90: %s)\n", opensslRatio,
                opensslRatio >= 0.9 ? "met" : "MISSED");
    return 0;
}
