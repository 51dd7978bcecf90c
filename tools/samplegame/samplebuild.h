#pragma once

#include <QString>
#include <QtGlobal>

namespace orvel {

// Lays out one build of the sample game in a folder: the game binary itself,
// a small config, and deterministic pseudo-random "pak" filler so that a
// download takes long enough to be watched. Build 2 differs from build 1 in a
// few files, adds one and drops one, so an update has something to do.
namespace samplebuild {

struct Options
{
    QString folder;
    int build = 1;
    QString version;
    qint64 fillerBytes = 0;
    QString gameBinary; // copied to executablePath() inside the build
};

// Relative path of the game's executable inside a build.
QString executablePath();

bool write(const Options &options, QString *error);

// Fills size bytes of a file with the stream for seed; exposed for tests.
bool writeFiller(const QString &path, quint64 seed, qint64 size, QString *error);

} // namespace samplebuild

} // namespace orvel
