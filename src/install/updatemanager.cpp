#include "install/updatemanager.h"

#include "app/logging.h"
#include "net/apiclient.h"

#include <QHash>
#include <QPointer>

namespace orvel {

UpdateManager::UpdateManager(ApiClient *api, QObject *parent) : QObject(parent), m_api(api)
{
    Manifest::registerMetaTypes();
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(DefaultDeadlineMs);
    connect(&m_deadline, &QTimer::timeout, this, &UpdateManager::onDeadline);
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
    const quint64 check = ++m_check;
    m_deadline.start();
    emit checkStarted();

    if (m_manifestUrl.isEmpty())
        qCInfo(lcUpdate) << "Checking for updates at" << "<unconfigured>";
    else
        qCInfo(lcUpdate) << "Checking for updates at" << m_manifestUrl;

    // The callback may outlive us only if the client does; it then finds
    // nothing to report to.
    QPointer<UpdateManager> self(this);
    const Manifest baseline = installed;
    m_api->getJson(m_manifestUrl, [self, baseline, check](const ApiResult &result) {
        if (self && self->m_check == check && self->m_busy)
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

void UpdateManager::onDeadline()
{
    if (!m_busy)
        return;
    m_busy = false;
    // The request may still trickle on; its answer is dropped.
    ++m_check;
    bool offline = true;
    const QString message = ApiClient::userMessageFor(QNetworkReply::TimeoutError, 0, &offline);
    const QString detail = QStringLiteral("No complete answer within %1 ms from %2")
                               .arg(m_deadline.interval())
                               .arg(m_manifestUrl);
    qCWarning(lcUpdate) << "Update check failed:" << detail;
    emit checkFailed(message, detail, offline);
}

void UpdateManager::onResponse(const Manifest &installed, const ApiResult &result)
{
    m_busy = false;
    m_deadline.stop();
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
