#pragma once

#include "nginxfixture.h"

#include <QString>
#include <QUrl>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace orvel::test {

// A caching proxy between the launcher and a static host, as a CDN puts
// one: HTTPS requests to url() reach the fixture's nginx, which hands them to
// Debian's varnishd over a local socket; varnish fetches what it lacks from
// the same nginx over plain HTTP and serves it from its cache afterwards,
// with its stock configuration (which ignores a request's no-cache).
// varnishd runs in the foreground as our child, its working folder in a
// temporary folder of the fixture.
class VarnishFixture
{
public:
    VarnishFixture();
    ~VarnishFixture();
    VarnishFixture(const VarnishFixture &) = delete;
    VarnishFixture &operator=(const VarnishFixture &) = delete;

    // What the origin serves (see NginxFixture::root()).
    QString root() { return m_nginx.root(); }
    bool start(QString *error = nullptr);
    void stop();

    // https://127.0.0.1:port/cached/path, answered through varnish.
    QUrl url(const QString &path) const;
    // The same file straight from the origin, over HTTPS.
    QUrl originUrl(const QString &path) const { return m_nginx.url(path); }
    // Its access log holds both the requests through the cache (under
    // /cached/) and what varnish asked the origin for.
    NginxFixture &nginx() { return m_nginx; }
    static QString executable();

private:
    QString socketPath() const;
    bool startVarnish(QString *error);

    NginxFixture m_nginx;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QProcess> m_process;
};

} // namespace orvel::test
