#pragma once

#include "data/manifest.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

namespace orvel {

class ApiClient;
struct ApiResult;

// Fetches the channel's release manifest and works out which files the
// installed build lacks. At most one check in flight. Owned by the game
// orchestrator; the API client is borrowed.
class UpdateManager : public QObject
{
    Q_OBJECT

public:
    explicit UpdateManager(ApiClient *api, QObject *parent = nullptr);

    void setManifestUrl(const QString &url) { m_manifestUrl = url; }
    QString manifestUrl() const { return m_manifestUrl; }
    void checkForUpdates(const Manifest &installed);
    bool isBusy() const { return m_busy; }
    // A check that has not ended by then fails as offline. The transfer's
    // own timeout only notices silence, not a host that trickles.
    static constexpr int DefaultDeadlineMs = 30000;
    void setDeadlineMs(int ms) { m_deadline.setInterval(ms); }
    int deadlineMs() const { return m_deadline.interval(); }
    // The manifest's address without its file name; game files are
    // resolved against it.
    QUrl baseUrl() const;

    // The files of latest whose path is not installed with the same digest.
    static QList<ManifestFile> changedFiles(const Manifest &installed, const Manifest &latest);

signals:
    void checkStarted();
    void updateAvailable(const orvel::Manifest &latest, const QList<orvel::ManifestFile> &changedFiles);
    void upToDate(const orvel::Manifest &latest);
    void checkFailed(const QString &message, const QString &detail, bool offline);

private:
    void onResponse(const Manifest &installed, const ApiResult &result);
    void onDeadline();

    ApiClient *m_api = nullptr;
    QString m_manifestUrl;
    bool m_busy = false;
    QTimer m_deadline;
    // Tells the answer of a check given up at its deadline from the current
    // one.
    quint64 m_check = 0;
};

} // namespace orvel
