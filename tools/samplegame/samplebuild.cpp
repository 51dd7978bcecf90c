/*
 * Builds a sample game folder from an Options value, with contents that depend only on the inputs.
 * write() drives the work in order: it creates the folder, copies the executable, writes the two
 * text files, then generates the paks, and stops at the first failure with a message in *error.
 * Filler content comes from a chain in which seedFor() hashes a relative path and variant into a
 * seed, and writeFiller() expands that seed through nextRandom(). A failed run leaves the files
 * already written in place.
 */
#include "samplebuild.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace orvel::samplebuild {

namespace {

// splitmix64: fast, and the same bytes on every machine and run.
quint64 nextRandom(quint64 &state)
{
    quint64 z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Packs the first eight bytes of the SHA-256 of "name#variant" into an integer, first byte
// highest. Changing the name, the variant or the separator changes the bytes of the generated
// file.
quint64 seedFor(const QString &name, int variant)
{
    const QByteArray digest = QCryptographicHash::hash(
        (name + QLatin1Char('#') + QString::number(variant)).toUtf8(), QCryptographicHash::Sha256);
    quint64 seed = 0;
    for (int i = 0; i < 8; ++i)
        seed = (seed << 8) | quint8(digest.at(i));
    return seed;
}

// QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed write
// leaves an earlier file intact. error must not be null.
bool writeText(const QString &path, const QByteArray &text, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

struct Pak
{
    const char *path;
    int percent;  // share of the filler budget
    int minBytes; // so that even a tiny budget gives distinct files
};

} // namespace

QString executablePath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("bin/ColdMeridian.exe");
#else
    return QStringLiteral("bin/ColdMeridian");
#endif
}

// Streams the data in blocks of at most 1 MiB, so memory use does not grow with size. A size of
// zero gives an empty file. error is dereferenced on failure and must not be null.
bool writeFiller(const QString &path, quint64 seed, qint64 size, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    constexpr qint64 blockBytes = 1 << 20;
    QByteArray block(blockBytes, Qt::Uninitialized);
    quint64 state = seed;
    qint64 left = size;
    while (left > 0) {
        const qint64 n = qMin(left, blockBytes);
        auto *words = reinterpret_cast<uchar *>(block.data());
        // Each random value supplies eight bytes, lowest first, and the inner bound cuts the last
        // one short: with n = 13, the second value gives only five bytes. Keep blockBytes a
        // multiple of 8, or values would also be cut at block boundaries and the stream would
        // change.
        for (qint64 i = 0; i < n; i += 8) {
            quint64 value = nextRandom(state);
            // Byte by byte so the content does not depend on endianness.
            for (int b = 0; b < 8 && i + b < n; ++b, value >>= 8)
                words[i + b] = uchar(value & 0xFF);
        }
        if (file.write(block.constData(), n) != n) {
            *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
            return false;
        }
        left -= n;
    }
    return true;
}

bool write(const Options &options, QString *error)
{
    // Lets callers pass null for error, while the helpers below can always write through the
    // pointer.
    QString ignored;
    if (!error)
        error = &ignored;
    const QDir root(options.folder);
    if (!QDir().mkpath(options.folder)) {
        *error = QStringLiteral("Cannot create %1").arg(options.folder);
        return false;
    }

    const QString exe = root.filePath(executablePath());
    QDir().mkpath(QFileInfo(exe).absolutePath());
    // QFile::copy does not overwrite an existing file, so a repeat run into the same folder needs
    // the old binary gone first.
    QFile::remove(exe);
    if (!QFile::copy(options.gameBinary, exe)) {
        *error = QStringLiteral("Cannot copy the game binary %1 to %2").arg(options.gameBinary, exe);
        return false;
    }
    // QFile::copy keeps the source's permissions; set them plainly so the
    // build does not depend on how the binary was installed.
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                   | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                   | QFile::ExeOther);

    // Without an explicit version, build 2 becomes "0.2".
    const QByteArray version = options.version.isEmpty()
                                   ? QByteArray("0.") + QByteArray::number(options.build)
                                   : options.version.toUtf8();
    const QByteArray ini = "[Game]\n"
                           "Title=COLD MERIDIAN\n"
                           "Version=" + version + "\n"
                           "Build=" + QByteArray::number(options.build) + "\n";
    if (!writeText(root.filePath(QStringLiteral("Content/Config/game.ini")), ini, error))
        return false;
    if (!writeText(root.filePath(QStringLiteral("README.txt")),
                   "COLD MERIDIAN sample build.\n"
                   "This folder is what a studio hands to orvel-publish.\n",
                   error))
        return false;

    // Build 2 changes world-02, the audio pak and the config, adds the preview pak and drops
    // the legacy intro; everything else stays byte for byte.
    const bool second = options.build >= 2;
    const Pak paks[] = {
        {"Content/Paks/core.pak", 40, 64 * 1024},
        {"Content/Paks/world-01.pak", 30, 48 * 1024},
        {"Content/Paks/world-02.pak", 20, 32 * 1024},
        {"Content/Paks/audio.pak", 10, 16 * 1024},
    };
    for (const Pak &pak : paks) {
        const QString path = QString::fromLatin1(pak.path);
        // With fillerBytes = 100000, core.pak's 40% share is 40000, so its 65536 minimum wins; at
        // 1000000 the share of 400000 is used.
        const qint64 size = qMax<qint64>(pak.minBytes, options.fillerBytes * pak.percent / 100);
        const bool changes = path.endsWith(QLatin1String("world-02.pak"))
                             || path.endsWith(QLatin1String("audio.pak"));
        // Builds above 2 also use variant 2, so their paks match those of build 2 for the same
        // filler budget.
        const int variant = (second && changes) ? 2 : 1;
        // The seed uses the relative path, so the output folder has no effect on the content.
        if (!writeFiller(root.filePath(path), seedFor(path, variant), size, error))
            return false;
    }
    const QString preview = QStringLiteral("Content/Paks/preview.pak");
    const QString legacy = QStringLiteral("Content/Movies/intro-legacy.bik");
    if (second) {
        if (!writeFiller(root.filePath(preview), seedFor(preview, 1), 24 * 1024, error))
            return false;
        // Each branch removes the file that belongs only to the other, so a folder can be reused
        // for either build. The result is ignored because the file is normally absent.
        QFile::remove(root.filePath(legacy));
    } else {
        if (!writeFiller(root.filePath(legacy), seedFor(legacy, 1), 40 * 1024, error))
            return false;
        QFile::remove(root.filePath(preview));
    }
    return true;
}

} // namespace orvel::samplebuild
