#include "data/gameprofile.h"

#include "app/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace orvel {

namespace {

// A non-empty text replaces the member; anything else keeps it.
void overlayText(QString &member, const QJsonObject &object, const char *key)
{
    const QString text = object.value(QLatin1String(key)).toString();
    if (!text.isEmpty())
        member = text;
}

} // namespace

const GameProfile &GameProfile::instance()
{
    // A function-local static: the compiler guards the one-time load, so the
    // first caller may be on any thread. Without an application object the
    // executable's folder is unknown, and an empty one would mean the working
    // directory, so no override is looked for then.
    static const GameProfile profile = load(
        QStringLiteral(":/data/game.json"),
        QCoreApplication::instance()
            ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("game.json"))
            : QString());
    return profile;
}

GameProfile GameProfile::load(const QString &resourcePath, const QString &overridePath)
{
    GameProfile profile;

    QFile resource(resourcePath);
    if (resource.open(QIODevice::ReadOnly))
        profile.applyJson(resource.readAll());
    else
        qCWarning(lcApp) << "Bundled game profile missing; using built-in defaults";

    if (!overridePath.isEmpty() && QFile::exists(overridePath)) {
        QFile override(overridePath);
        // An override we cannot read is skipped quietly: it may be a leftover
        // the user has no rights to, and the bundled profile is complete.
        if (override.open(QIODevice::ReadOnly)) {
            qCInfo(lcApp) << "Applying game profile override from" << overridePath;
            profile.applyJson(override.readAll());
        }
    }
    return profile;
}

ReleaseChannel GameProfile::channel(const QString &id) const
{
    for (const ReleaseChannel &candidate : channels) {
        if (candidate.id == id)
            return candidate;
    }
    for (const ReleaseChannel &candidate : channels) {
        if (candidate.id == defaultChannel)
            return candidate;
    }
    if (!channels.isEmpty())
        return channels.first();
    return ReleaseChannel();
}

bool GameProfile::applyJson(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcApp) << "Game profile is not valid JSON:" << parseError.errorString();
        return false;
    }
    const QJsonObject root = document.object();

    overlayText(studio, root, "studio");
    overlayText(gameId, root, "gameId");
    overlayText(title, root, "title");
    overlayText(tagline, root, "tagline");
    overlayText(description, root, "description");
    overlayText(developmentStage, root, "developmentStage");
    overlayText(installFolderName, root, "installFolderName");
    overlayText(executable, root, "executable");

    const QJsonValue size = root.value(QLatin1String("estimatedInstallSize"));
    if (size.isDouble()) {
        // Truncate toward zero; a number beyond the 64-bit range has no
        // integer value, so it keeps the previous size rather than an
        // undefined one.
        const double bytes = std::trunc(size.toDouble());
        if (bytes >= -9223372036854775808.0 && bytes < 9223372036854775808.0)
            estimatedInstallSize = static_cast<qint64>(bytes);
    }

    const QJsonArray channelArray = root.value(QLatin1String("channels")).toArray();
    if (!channelArray.isEmpty()) {
        channels.clear();
        for (const QJsonValue &element : channelArray) {
            const QJsonObject object = element.toObject();
            ReleaseChannel entry;
            entry.id = object.value(QLatin1String("id")).toString();
            entry.name = object.value(QLatin1String("name")).toString();
            entry.description = object.value(QLatin1String("description")).toString();
            entry.manifest = object.value(QLatin1String("manifest")).toString();
            if (!entry.id.isEmpty())
                channels.append(entry);
        }
    }

    overlayText(defaultChannel, root, "defaultChannel");

    const QJsonValue endpointsValue = root.value(QLatin1String("endpoints"));
    if (endpointsValue.isObject()) {
        const QJsonObject object = endpointsValue.toObject();
        overlayText(endpoints.news, object, "news");
        overlayText(endpoints.status, object, "status");
    }

    const QJsonValue linksValue = root.value(QLatin1String("links"));
    if (linksValue.isObject()) {
        const QJsonObject object = linksValue.toObject();
        overlayText(links.discord, object, "discord");
        overlayText(links.website, object, "website");
        overlayText(links.support, object, "support");
    }

    const QJsonValue artworkValue = root.value(QLatin1String("artwork"));
    if (artworkValue.isObject()) {
        const QJsonObject object = artworkValue.toObject();
        overlayText(artwork.hero, object, "hero");
        overlayText(artwork.studioLogo, object, "studioLogo");
        overlayText(artwork.gameLogo, object, "gameLogo");
    }
    return true;
}

} // namespace orvel
