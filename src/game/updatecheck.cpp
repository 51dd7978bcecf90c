#include "game/updatecheck.h"

#include "app/logging.h"
#include "data/gameprofile.h"
#include "install/installmanager.h"
#include "install/updatemanager.h"

namespace orvel {

UpdateCheck::UpdateCheck(ApiClient *api, InstallManager *install, QObject *parent)
    : QObject(parent)
    , m_update(new UpdateManager(api, this))
    , m_install(install)
{
    connect(m_update, &UpdateManager::updateAvailable, this,
            [this](const Manifest &latest, const QList<ManifestFile> &changedFiles) {
                if (!discardForAnotherChannel())
                    emit answered(latest, filesToFetchNow(latest, changedFiles));
            });
    connect(m_update, &UpdateManager::upToDate, this, [this](const Manifest &latest) {
        if (!discardForAnotherChannel())
            emit answered(latest, filesToFetchNow(latest, {}));
    });
    connect(m_update, &UpdateManager::checkFailed, this,
            [this](const QString &message, const QString &detail, bool offline) {
                if (!discardForAnotherChannel())
                    emit failed(message, detail, offline);
            });
}

void UpdateCheck::follow(const QString &channelId)
{
    m_channel = channelId;
    const ReleaseChannel channel = GameProfile::instance().channel(channelId);
    m_update->setManifestUrl(channel.manifest);
    qCInfo(lcGame) << "Update channel is" << channelId << "->" << channel.manifest;
}

void UpdateCheck::ask(const Manifest &recorded)
{
    emit asked();
    if (!m_update->isBusy()) {
        m_checkChannel = m_channel;
        m_checkRoot = m_install->installRoot();
        m_checkRecord = recorded.toJson();
    }
    m_update->checkForUpdates(recorded);
}

bool UpdateCheck::isBusy() const
{
    return m_update->isBusy();
}

QUrl UpdateCheck::baseUrl() const
{
    return m_update->baseUrl();
}

// An outcome that arrives after a branch switch describes the old branch:
// taking it would fetch that branch's files from the new one's address.
bool UpdateCheck::discardForAnotherChannel()
{
    if (m_checkChannel == m_channel)
        return false;
    qCInfo(lcGame) << "Discarding the update check for branch" << m_checkChannel
                   << "after the switch to" << m_channel;
    ask(m_install->installedManifest());
    return true;
}

// The check compared the build that was on disk when it began. A folder
// change or a finished download since then leaves its list describing
// another build: fetched as it is, files would be missed or fetched twice.
QList<ManifestFile> UpdateCheck::filesToFetchNow(const Manifest &latest,
                                                 const QList<ManifestFile> &changedFiles) const
{
    const Manifest installed = m_install->installedManifest();
    if (m_checkRoot != m_install->installRoot() || installed.toJson() != m_checkRecord)
        return filesToFetch(latest);
    return m_install->hasPendingRecord() ? latest.files : changedFiles;
}

// With a pending record the folder may hold files of either build, so every
// file of the latest one is listed; those in place are only hashed.
QList<ManifestFile> UpdateCheck::filesToFetch(const Manifest &latest) const
{
    if (m_install->hasPendingRecord())
        return latest.files;
    return UpdateManager::changedFiles(m_install->installedManifest(), latest);
}

} // namespace orvel
