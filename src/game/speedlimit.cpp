/*
 * Turns the megabyte setting into a byte limit on the download, once at the call and again when
 * the setting changes or the configuration is reset.
 */
#include "game/speedlimit.h"

#include "app/configmanager.h"
#include "install/downloadmanager.h"

namespace orvel::speedlimit {

void follow(ConfigManager *config, DownloadManager *download, QObject *context)
{
    // Holds bare pointers, so download must outlive context or config.
    const auto apply = [config, download] {
        const double megabytes =
            config->value(QStringLiteral("launcher.downloadSpeedLimit"), 0).toDouble();
        // Decimal megabytes: 2.5 becomes 2500000; negative or non-numeric values become 0.
        download->setSpeedLimit(megabytes > 0 ? qint64(megabytes * 1e6) : 0);
    };
    apply();
    QObject::connect(config, &ConfigManager::changed, context, [apply](const QString &key) {
        if (key == QLatin1String("launcher.downloadSpeedLimit"))
            apply();
    });
    QObject::connect(config, &ConfigManager::reset, context, apply);
}

} // namespace orvel::speedlimit
