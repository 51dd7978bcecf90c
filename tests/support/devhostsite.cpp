/*
 * Publishes a local site with a release and a beta channel and serves it through the nginx
 * fixture. start() runs the devhost tool to fill the fixture's folder, loads both manifests, and
 * starts nginx only once the files and the test certificate authority are in order. The URL
 * methods and profile() then describe that site to a client, so they belong after a successful
 * start().
 */
#include "support/devhostsite.h"

#include "support/nginxfixture.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>

namespace orvel::test {

namespace {

// The full crash run asks for far more filler than the few megabytes of the others.
const int kPrepareTimeoutMs = 120000;

// On failure the target has already been overwritten with the invalid manifest. The error pointer
// must not be null; start() sees to that.
bool readManifest(const QString &path, Manifest *manifest, QString *error)
{
    *manifest = Manifest::fromJson(readJsonFile(path));
    if (!manifest->valid) {
        *error = QStringLiteral("the published manifest %1 does not parse").arg(path);
        return false;
    }
    return true;
}

} // namespace

DevhostSite::DevhostSite(NginxFixture &nginx)
    : m_nginx(nginx)
{
}

bool DevhostSite::start(const QString &fillerMb, QString *error)
{
    // Stands in when the caller passes no error pointer, so the code below can write through it
    // unchecked.
    QString ignored;
    if (!error)
        error = &ignored;
    const QString out = m_nginx.root();
    if (out.isEmpty()) {
        *error = QStringLiteral("the nginx fixture made no folder to serve");
        return false;
    }
    QProcess devhost;
    devhost.setProcessChannelMode(QProcess::MergedChannels);
    devhost.start(QStringLiteral(ORVEL_SOURCE_DIR "/tools/devhost/devhost"),
                  {QStringLiteral("prepare"), out, QStringLiteral("--bin"),
                   QStringLiteral(ORVEL_BIN_DIR), QStringLiteral("--filler-mb"), fillerMb});
    // Also false when the program could not be started at all. After kill(), the second wait lets
    // the process end before QProcess is destroyed.
    if (!devhost.waitForFinished(kPrepareTimeoutMs)) {
        devhost.kill();
        devhost.waitForFinished();
        *error = QStringLiteral("devhost prepare did not finish");
        return false;
    }
    // The exit status comes first because an exit code means nothing after a crash.
    if (devhost.exitStatus() != QProcess::NormalExit || devhost.exitCode() != 0) {
        *error = QStringLiteral("devhost prepare failed: ") + QString::fromLocal8Bit(devhost.readAll());
        return false;
    }
    m_folder = QDir(out).filePath(QStringLiteral("site"));
    // Stops at the first failure, so if both manifests are broken the error names the release one.
    if (!readManifest(m_folder + QStringLiteral("/release/manifest.json"), &m_release, error)
        || !readManifest(m_folder + QStringLiteral("/beta/manifest.json"), &m_beta, error))
        return false;

    if (!TestCa::shared().isValid()) {
        *error = TestCa::shared().error();
        return false;
    }
    return m_nginx.start(error);
}

QUrl DevhostSite::manifestUrl(const QString &channel) const
{
    // "beta" gives /site/beta/manifest.json, the same file start() read from the site folder.
    return m_nginx.url(QStringLiteral("/site/%1/manifest.json").arg(channel));
}

QUrl DevhostSite::newsUrl() const
{
    return m_nginx.url(QStringLiteral("/site/news.json"));
}

QJsonObject DevhostSite::profile(const QString &title) const
{
    return QJsonObject{
        {"title", title},
        {"defaultChannel", "release"},
        {"channels",
         QJsonArray{QJsonObject{{"id", "release"}, {"name", "Release"},
                                {"description", "The stable public build."},
                                {"manifest", manifestUrl(QStringLiteral("release")).toString()}},
                    QJsonObject{{"id", "beta"}, {"name", "Beta"},
                                {"description", "Next release candidate."},
                                {"manifest", manifestUrl(QStringLiteral("beta")).toString()}}}},
        {"endpoints", QJsonObject{{"news", newsUrl().toString()}}}};
}

} // namespace orvel::test
