#include "install/updatemanager.h"

#include "app/logging.h"
#include "net/apiclient.h"

#include <QHash>
#include <QPointer>

namespace orvel {

UpdateManager::UpdateManager(ApiClient *api, QObject *parent) : QObject(parent), m_api(api)
{
    Manifest::registerMetaTypes();
}

QUrl UpdateManager::baseUrl() const
{
    return QUrl(m_manifestUrl, QUrl::TolerantMode).adjusted(QUrl::RemoveFilename);
}

void UpdateManager::checkForUpdates(const Manifest &installed)
{
    if (m_busy) {
        qCInfo(lcUpdate) << "Update check already in progress";
        return;
    }
    m_busy = true;
    emit checkStarted();

    if (m_manifestUrl.isEmpty())
        qCInfo(lcUpdate) << "Checking for updates at" << "<unconfigured>";
    else
        qCInfo(lcUpdate) << "Checking for updates at" << m_manifestUrl;

    // The callback may outlive us only if the client does; it then finds
    // nothing to report to.
    QPointer<UpdateManager> self(this);
    const Manifest baseline = installed;
    m_api->getJson(m_manifestUrl, [self, baseline](const ApiResult &result) {
        if (self)
            self->onResponse(baseline, result);
    });
}

QList<ManifestFile> UpdateManager::changedFiles(const Manifest &installed, const Manifest &latest)
{
    QHash<QString, QString> digests;
    for (const ManifestFile &file : installed.files)
        digests.insert(file.path, file.sha256);

    QList<ManifestFile> changed;
    for (const ManifestFile &file : latest.files) {
        const auto it = digests.constFind(file.path);
        if (it == digests.constEnd() || it.value() != file.sha256)
            changed.append(file);
    }
    return changed;
}

void UpdateManager::onResponse(const Manifest &installed, const ApiResult &result)
{
    m_busy = false;
    if (!result.ok) {
        qCWarning(lcUpdate) << "Update check failed:" << result.detail;
        emit checkFailed(result.message, result.detail, result.offline);
        return;
    }

    QString error;
    const Manifest latest = Manifest::fromJson(result.json, &error);
    if (!latest.valid) {
        qCWarning(lcUpdate) << "Manifest rejected:" << error;
        emit checkFailed(tr("The update information from the Orvel Games servers could not be read."),
                         error, false);
        return;
    }

    const QList<ManifestFile> changed = changedFiles(installed, latest);
    if (changed.isEmpty() && !latest.isNewerThan(installed)) {
        qCInfo(lcUpdate) << "No update available; on build" << latest.build;
        emit upToDate(latest);
        return;
    }

    qCInfo(lcUpdate) << "Update available:" << latest.version << "build" << latest.build << "-"
                     << changed.size() << "files," << Manifest::totalSize(changed) << "bytes";
    emit updateAvailable(latest, changed);
}

} // namespace orvel
