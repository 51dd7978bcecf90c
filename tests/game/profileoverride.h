#pragma once

// Test-only helper shared by the programs of this folder.

#include "data/gameprofile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>

namespace orvel::test {

// The profile reads "game.json" beside the executable once, on first use.
// Every test program of this folder shares that folder, and ctest runs them
// in parallel, so each one writes its override under a lock, forces the load
// and removes the file again before the next program can see it.
inline bool loadProfileOverride(const QJsonObject &profile, QString *error)
{
    const QDir folder(QCoreApplication::applicationDirPath());
    QLockFile lock(folder.filePath(QStringLiteral("game.json.lock")));
    if (!lock.tryLock(60000)) {
        *error = QStringLiteral("Could not take the profile override lock");
        return false;
    }

    const QString path = folder.filePath(QStringLiteral("game.json"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.write(QJsonDocument(profile).toJson());
    if (!file.commit()) {
        *error = QStringLiteral("Cannot commit %1: %2").arg(path, file.errorString());
        return false;
    }

    const GameProfile &loaded = GameProfile::instance();
    QFile::remove(path);

    QStringList wanted;
    for (const QJsonValue &channel : profile.value(QStringLiteral("channels")).toArray())
        wanted << channel.toObject().value(QStringLiteral("manifest")).toString();
    QStringList got;
    for (const ReleaseChannel &channel : loaded.channels)
        got << channel.manifest;
    if (loaded.title != profile.value(QStringLiteral("title")).toString() || got != wanted) {
        *error = QStringLiteral("The profile was loaded before the override was written");
        return false;
    }
    return true;
}

} // namespace orvel::test
