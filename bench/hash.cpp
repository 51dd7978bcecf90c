// Hash throughput: our hasher against QCryptographicHash and the openssl
// command line on one file, warm page cache. Best of three runs each.
#include "install/sha256hasher.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

// Chunk size for writing and reading. makeFile() fills a block four bytes at a time, so this has
// to stay a multiple of 4.
constexpr qint64 Block = 1024 * 1024;

bool makeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(Block, Qt::Uninitialized);
    // A fixed seed, so the same size gives the same content on each run.
    QRandomGenerator generator(2026);
    for (qint64 written = 0; written < size; written += Block) {
        for (qsizetype i = 0; i < block.size(); i += 4) {
            const quint32 v = generator.generate();
            memcpy(block.data() + i, &v, 4);
        }
        // Cuts the last block to fit: 2,500,000 bytes go out as two full blocks of 1,048,576 and
        // one of 402,848.
        const qint64 n = qMin(Block, size - written);
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// Reads the file in blocks rather than whole, so memory use does not grow with the file. An empty
// string means it could not be opened.
QString qtHashFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(Block, Qt::Uninitialized);
    qint64 got;
    while ((got = file.read(buffer.data(), Block)) > 0)
        hash.addData(QByteArrayView(buffer.constData(), got));
    return QString::fromLatin1(hash.result().toHex());
}

QString opensslHashFile(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
    // -1 waits without a time limit. A process that could not be started also ends up here, as an
    // empty digest.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QString();
    // "SHA2-256(path)= digest"
    const QString out = QString::fromLatin1(process.readAllStandardOutput()).trimmed();
    // Takes what follows the last space, so spaces in the path do no harm: "SHA2-256(/tmp/a b)=
    // 12ab" gives "12ab".
    return out.section(QLatin1Char(' '), -1);
}

// Keeps the shortest of the three times, the one least disturbed by other work on the machine. The
// digest left behind is that of the last run.
double bestSeconds(const std::function<QString()> &run, QString *digest)
{
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        *digest = run();
        best = qMin(best, clock.nsecsElapsed() / 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 megabytes = 512;
    if (argc > 1)
        megabytes = QByteArray(argv[1]).toLongLong();
    const qint64 size = megabytes * 1000 * 1000;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hash-input.bin"));
    if (!makeFile(path, size)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }
    orvel::Sha256Hasher::hashFile(path); // warms the page cache

    QString ours, qt, openssl;
    const double oursS = bestSeconds([&] { return orvel::Sha256Hasher::hashFile(path); }, &ours);
    const double qtS = bestSeconds([&] { return qtHashFile(path); }, &qt);
    const double opensslS = bestSeconds([&] { return opensslHashFile(path); }, &openssl);
    // Speeds are printed only when all three agree. The test for an empty digest is needed because
    // three failed hashes would be equal to each other.
    if (ours.isEmpty() || ours != qt || ours != openssl) {
        std::fprintf(stderr, "digests differ: ours %s qt %s openssl %s\n", qPrintable(ours),
                     qPrintable(qt), qPrintable(openssl));
        return 1;
    }

    const double mb = size / 1e6;
    std::printf("hash: %lld MB file, warm page cache, best of 3\n", (long long)megabytes);
    std::printf("  Sha256Hasher        %8.0f MB/s\n", mb / oursS);
    std::printf("  QCryptographicHash  %8.0f MB/s\n", mb / qtS);
    std::printf("  openssl dgst        %8.0f MB/s\n", mb / opensslS);
    // Throughput of ours over openssl is the inverse ratio of the times: 0.50 s for ours and 0.45
    // s for openssl give 0.90, which meets the target. The openssl time includes starting its
    // process.
    const double ratio = opensslS / oursS;
    std::printf("  ratio ours/openssl  %8.2f  (target >= 0.80: %s)\n", ratio, ratio >= 0.8 ? "met" : "MISSED");
    std::printf("  ratio ours/Qt       %8.2f\n", qtS / oursS);
    return 0;
}
