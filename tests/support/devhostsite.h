#pragma once

#include "data/manifest.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace orvel::test {

class NginxFixture;

// The local content host's release and beta builds, made by
// `tools/devhost/devhost prepare` inside the folder an NginxFixture serves
// (under "site/"), and that nginx started on them. Set the fixture's rate
// limit and the like before start().
class DevhostSite
{
public:
    explicit DevhostSite(NginxFixture &nginx);
    DevhostSite(const DevhostSite &) = delete;
    DevhostSite &operator=(const DevhostSite &) = delete;

    // Prepares both builds with fillerMb megabytes of filler, parses their
    // manifests and starts nginx; false with the reason in *error.
    bool start(const QString &fillerMb, QString *error);

    // The prepared folder: <channel>/ with the files, news.json.
    QString folder() const { return m_folder; }
    const Manifest &release() const { return m_release; }
    const Manifest &beta() const { return m_beta; }
    QUrl manifestUrl(const QString &channel) const;
    QUrl newsUrl() const;
    // A launcher profile naming both channels (release by default) and the
    // news feed; a test adds what else it needs.
    QJsonObject profile(const QString &title) const;

private:
    NginxFixture &m_nginx;
    QString m_folder;
    Manifest m_release;
    Manifest m_beta;
};

} // namespace orvel::test
