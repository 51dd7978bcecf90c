#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

class QByteArray;

namespace orvel {

// One release channel ("branch" in the interface) and where its manifest lives.
struct ReleaseChannel
{
    QString id;
    QString name;
    QString description;
    QString manifest;
};

// Everything the launcher knows about the one game it serves. Built once per
// process from the values below, the bundled ":/data/game.json" and an
// optional "game.json" beside the executable; read-only afterwards.
class GameProfile
{
public:
    struct Endpoints
    {
        QString news;
        QString status;
    };

    struct Links
    {
        QString discord;
        QString website;
        QString support;
    };

    struct Artwork
    {
        QString hero;
        QString studioLogo;
        QString gameLogo;
    };

    QString studio = QStringLiteral("ORVEL GAMES");
    QString gameId = QStringLiteral("coldmeridian");
    QString title = QStringLiteral("COLD MERIDIAN");
    QString tagline;
    QString description;
    QString developmentStage;
    QString installFolderName = QStringLiteral("ColdMeridian");
    QString executable;
    qint64 estimatedInstallSize = 0;
    QList<ReleaseChannel> channels;
    QString defaultChannel = QStringLiteral("release");
    Endpoints endpoints;
    Links links;
    Artwork artwork;

    // The process-wide record; the first call, from any thread, loads it.
    static const GameProfile &instance();

    // The layered load without the process-wide state: built-in values, then
    // the file at resourcePath (a missing one is logged), then the file at
    // overridePath when it exists. instance() uses it with the real paths.
    static GameProfile load(const QString &resourcePath, const QString &overridePath);

    // The channel with this id, else the default channel, else the first one,
    // else an empty record.
    ReleaseChannel channel(const QString &id) const;

    // Overlays one JSON document; a document that does not parse to an object
    // is logged and changes nothing (returns false).
    bool applyJson(const QByteArray &json);
};

} // namespace orvel
