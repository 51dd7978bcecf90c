#pragma once

#include "data/manifest.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace orvel {

class ApiClient;
class InstallManager;
class UpdateManager;

// The update check for the channel the launcher follows. An answer is
// handed on only while it still describes that channel and the folder's
// build: one for a channel left since is asked again, and a list of changed
// files worked out against another build is worked out anew. Owned by the
// game orchestrator; the API client and the install manager are borrowed.
class UpdateCheck : public QObject
{
    Q_OBJECT

public:
    UpdateCheck(ApiClient *api, InstallManager *install, QObject *parent = nullptr);

    void follow(const QString &channelId);
    QString channel() const { return m_channel; }
    // A check already in flight carries on; it keeps what it was started for.
    void ask(const Manifest &recorded);
    bool isBusy() const;
    // Where the channel's game files are resolved.
    QUrl baseUrl() const;
    // The files of latest to fetch into the folder as it is now.
    QList<ManifestFile> filesToFetch(const Manifest &latest) const;

signals:
    void asked();
    void answered(const orvel::Manifest &latest, const QList<orvel::ManifestFile> &filesToFetch);
    void failed(const QString &message, const QString &detail, bool offline);

private:
    bool discardForAnotherChannel();
    QList<ManifestFile> filesToFetchNow(const Manifest &latest,
                                        const QList<ManifestFile> &changedFiles) const;

    UpdateManager *m_update = nullptr;
    InstallManager *m_install = nullptr;
    QString m_channel;
    // What the check in flight was started for.
    QString m_checkChannel;
    QString m_checkRoot;
    QJsonObject m_checkRecord;
};

} // namespace orvel
