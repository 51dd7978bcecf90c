// 3000 small files through Apache Traffic Server with a warm cache: the
// launcher's job, a bare sequential QNetworkAccessManager loop and curl (one
// process, one connection, the files in sequence), measured in the same run,
// and the same three straight from nginx as the reference. ATS runs as our
// child from a folder of its own (its runroot), caching nginx over plain HTTP.
#include "data/manifest.h"
#include "install/downloadmanager.h"
#include "support/nginxfixture.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

constexpr int Files = 3000;
// Together 3000 * 32768 = 98304000 bytes, which fits both the 268435456-byte RAM cache and the
// 256M of storage configured below. bareSeconds() also checks each reply against this size.
constexpr int FileBytes = 32768;

bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

QString stockRecords()
{
    // The added newline keeps the first setting appended by main() off the last stock line.
    // Without a stock file the result is empty and only the appended settings remain.
    QFile file(QStringLiteral("/etc/trafficserver/records.config"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) + QLatin1Char('\n') : QString();
}

quint16 freePort()
{
    // Listening on port 0 makes the system pick a number. The listener closes when probe goes out
    // of scope, which leaves the port for ATS to bind; 0 means that listening failed.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

double curlSeconds(const QString &config, bool http2)
{
    // One process fetches the whole list in the config file, so the time includes starting curl
    // and its handshake. A timeout after 600 seconds or a non-zero exit code gives -1.
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), http2 ? QStringLiteral("--http2") : QStringLiteral("--http1.1"),
                                        QStringLiteral("--cacert"), orvel::test::TestCa::shared().caCertificatePath(),
                                        QStringLiteral("-K"), config});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

double bareSeconds(const QUrl &base, bool http2)
{
    QNetworkAccessManager network;
    int next = 0;
    bool done = false;
    bool broken = false;
    QElapsedTimer clock;
    // Each finished reply starts the next request, so exactly one is under way at a time. It is a
    // std::function because the lambda has to call itself through a name, and it captures locals
    // by reference, which the wait loop below keeps alive until done is set.
    std::function<void()> fetch = [&] {
        if (next == Files) {
            done = true;
            return;
        }
        QNetworkRequest request(base.resolved(QUrl(QStringLiteral("f/%1.bin").arg(next++))));
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2);
        QNetworkReply *reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, &network, [&, reply] {
            // A wrong size counts as a failure too. The sequence still runs to its end, and the
            // verdict comes with the return value.
            broken = broken || reply->error() != QNetworkReply::NoError || reply->readAll().size() != FileBytes;
            reply->deleteLater();
            fetch();
        });
    };
    clock.start();
    fetch();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return broken ? -1 : clock.nsecsElapsed() / 1e9;
}

double launcherSeconds(const QList<orvel::ManifestFile> &files, const QUrl &base)
{
    // A new network manager and an empty target folder for each call, so no run profits from
    // connections or files left by the one before. Both are set up before the clock starts.
    QNetworkAccessManager network;
    QTemporaryDir target;
    orvel::DownloadManager manager(&network);
    bool done = false;
    bool ok = false;
    // Success sets both flags, failure only done. The wait loop therefore ends either way, and ok
    // tells the two apart.
    QObject::connect(&manager, &orvel::DownloadManager::finished, &manager, [&] { ok = done = true; });
    QObject::connect(&manager, &orvel::DownloadManager::failed, &manager,
                     [&](const QString &, const QString &detail) {
                         std::fprintf(stderr, "job failed: %s\n", qPrintable(detail));
                         done = true;
                     });
    QElapsedTimer clock;
    clock.start();
    manager.start(files, target.path(), base);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ok ? clock.nsecsElapsed() / 1e9 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The first argument is the number of rounds, 3 when absent.
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 3;
    const QString server = QStandardPaths::findExecutable(QStringLiteral("traffic_server"));
    if (server.isEmpty()) {
        std::fprintf(stderr, "traffic_server is not installed (Debian: trafficserver)\n");
        return 1;
    }
    const orvel::test::TestCa &ca = orvel::test::TestCa::shared();
    if (!ca.isValid()) {
        std::fprintf(stderr, "test CA: %s\n", qPrintable(ca.error()));
        return 1;
    }
    ca.trustInDefaultConfiguration();

    orvel::test::NginxFixture nginx;
    nginx.setPlainHttpEnabled(true);
    nginx.setKeepaliveRequests(100000);
    // ATS's stock settings cache only what carries a lifetime of its own.
    nginx.addLocation(QStringLiteral("/f/"), QStringLiteral("expires 1h;"));
    QList<orvel::ManifestFile> files;
    // The path f/N.bin is used four times over: below nginx's root, in the manifest, in the curl
    // lists and in bareSeconds(). Change it in all of them together. Each file has its own seed, 1
    // to 3000.
    for (int i = 0; i < Files; ++i) {
        const QByteArray data = orvel::test::randomBytes(FileBytes, quint32(i + 1));
        const QString path = QStringLiteral("f/%1.bin").arg(i);
        if (!orvel::test::writeFile(QDir(nginx.root()).filePath(path), data))
            return 1;
        files.append(orvel::test::manifestFile(path, data));
    }
    QString error;
    if (!nginx.start(&error)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(error));
        return 1;
    }

    // ATS refuses to run as root; it drops to its own user, which must
    // reach its folders and the key.
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("orvel-ats-XXXXXX")));
    const QDir dir(folder.path());
    for (const char *sub : {"etc", "run", "log", "cache"})
        dir.mkpath(QLatin1String(sub));
    // The number is needed before ATS starts, as it goes into records.config, remap.config and the
    // URLs.
    const quint16 port = freePort();
    const QString etc = dir.filePath(QStringLiteral("etc"));
    // The two names have to match those in ssl_multicert.config, and the folder is the one both
    // certificate path settings point to.
    QFile::copy(ca.serverCertificatePath(), dir.filePath(QStringLiteral("etc/server.pem")));
    QFile::copy(ca.serverKeyPath(), dir.filePath(QStringLiteral("etc/server.key")));
    // From here on written gathers the results: after a first failure the && chain skips the
    // remaining files, and one check further down reports it. A single arg() fills every %1 in the
    // text.
    bool written = writeText(dir.filePath(QStringLiteral("runroot.yaml")),
                             QStringLiteral("prefix: /usr\nexec_prefix: /usr\nbindir: /usr/bin\nsbindir: /usr/sbin\n"
                                            "sysconfdir: %1/etc\ndatadir: %1/cache\nincludedir: /usr/include\n"
                                            "libdir: /usr/lib/trafficserver\nlibexecdir: /usr/lib/trafficserver/modules\n"
                                            "localstatedir: %1/run\nruntimedir: %1/run\nlogdir: %1/log\ncachedir: %1/cache\n")
                                 .arg(dir.path()));
    // The stock settings but for what a reverse proxy on this port needs.
    written = written
        && writeText(etc + QStringLiteral("/records.config"),
                     stockRecords() + QStringLiteral("CONFIG proxy.config.http.server_ports STRING %1:ssl\n"
                                    "CONFIG proxy.config.ssl.server.cert.path STRING %2\n"
                                    "CONFIG proxy.config.ssl.server.private_key.path STRING %2\n"
                                    "CONFIG proxy.config.url_remap.remap_required INT 1\n"
                                    "CONFIG proxy.config.admin.user_id STRING trafficserver\n"
                                    "CONFIG proxy.config.log.logging_enabled INT 0\n"
                                    "CONFIG proxy.config.http.cache.http INT 1\n"
                                    "CONFIG proxy.config.cache.ram_cache.size INT 268435456\n"
                                    "CONFIG proxy.config.http.keep_alive_no_activity_timeout_in INT 120\n")
                         .arg(port).arg(etc))
        && writeText(etc + QStringLiteral("/ssl_multicert.config"),
                     QStringLiteral("dest_ip=* ssl_cert_name=server.pem ssl_key_name=server.key\n"))
        && writeText(etc + QStringLiteral("/remap.config"),
                     QStringLiteral("map https://127.0.0.1:%1/ http://127.0.0.1:%2/\n").arg(port).arg(nginx.plainHttpPort()))
        && writeText(etc + QStringLiteral("/storage.config"), dir.filePath(QStringLiteral("cache")) + QStringLiteral(" 256M\n"));
    // These copies are not part of written, so a file that the installed version does not have is
    // simply passed over.
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral("/etc/trafficserver/body_factory"), etc});
    for (const char *name : {"ip_allow.yaml", "logging.yaml", "plugin.config", "cache.config", "hosting.config",
                             "parent.config", "sni.yaml", "volume.config", "strategies.yaml", "splitdns.config", "socks.config"}) {
        QFile::copy(QStringLiteral("/etc/trafficserver/") + QLatin1String(name), etc + QLatin1Char('/') + QLatin1String(name));
    }
    if (!written) {
        std::fprintf(stderr, "cannot write the ATS configuration\n");
        return 1;
    }
#ifdef Q_OS_UNIX
    // Comes after all configuration files are in place, because chown reaches only what already
    // exists. What is added to the folder later is for curl, not for the server.
    if (::geteuid() == 0) {
        if (const passwd *user = ::getpwnam("trafficserver")) {
            QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"),
                                                        QStringLiteral("%1:%2").arg(user->pw_uid).arg(user->pw_gid),
                                                        folder.path()});
        }
    }
#endif
    // QTemporaryDir creates its folder for the owner alone; others need read and execute
    // permission to enter it.
    QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFile::ReadOther | QFile::ExeOther);

    // Declared after folder and nginx, so it is destroyed before them. On an early return the
    // destructor kills a server that is still running, and only then is its folder deleted.
    QProcess ats;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TS_RUNROOT"), dir.filePath(QStringLiteral("runroot.yaml")));
    ats.setProcessEnvironment(environment);
    // Error output joins standard output, so both end up in log/stdout.log.
    ats.setProcessChannelMode(QProcess::MergedChannels);
    ats.setStandardInputFile(QProcess::nullDevice());
    ats.setStandardOutputFile(dir.filePath(QStringLiteral("log/stdout.log")));
    ats.start(server, {});
    ats.waitForStarted(10000);
    bool up = false;
    // Tries a plain TCP connection after every 100 ms pause, up to 600 times. With at most 200 ms
    // for each attempt that is between one and three minutes; the loop ends at once if the server
    // exits.
    for (int i = 0; i < 600 && !up && ats.state() == QProcess::Running; ++i) {
        QThread::msleep(100);
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        up = probe.waitForConnected(200);
    }
    if (!up) {
        // Keeps the folder, or the log that the message points to would be gone on return.
        folder.setAutoRemove(false);
        std::fprintf(stderr, "traffic_server did not start; see %s\n", qPrintable(dir.filePath(QStringLiteral("log"))));
        return 1;
    }

    QString config;
    // One url and output pair per file; for i = 7 the path f/7.bin goes to out/7.bin. Having all
    // pairs in one list is what lets a single curl process reuse its connection.
    for (int i = 0; i < Files; ++i)
        config += QStringLiteral("url = \"https://127.0.0.1:%1/f/%2.bin\"\noutput = \"%3/%2.bin\"\n")
                      .arg(port).arg(i).arg(dir.filePath(QStringLiteral("out")));
    // curl does not create missing folders for its output unless told to.
    dir.mkpath(QStringLiteral("out"));
    const QString curlConfig = dir.filePath(QStringLiteral("curl-ats.cfg"));
    QString direct = config;
    // Swaps only the server part of each URL, so the two lists ask for the same files in the same
    // order.
    direct.replace(QStringLiteral("https://127.0.0.1:%1/").arg(port), nginx.url(QStringLiteral("/")).toString());
    const QString curlDirect = dir.filePath(QStringLiteral("curl-nginx.cfg"));
    if (!writeText(curlConfig, config) || !writeText(curlDirect, direct))
        return 1;

    const QUrl atsBase(QStringLiteral("https://127.0.0.1:%1/").arg(port));
    const QUrl nginxBase = nginx.url(QStringLiteral("/"));
    if (curlSeconds(curlConfig, true) < 0) { // warms the cache
        std::fprintf(stderr, "curl through ATS failed\n");
        return 1;
    }
    {
        // Served from the cache, not passed through to nginx.
        QNetworkAccessManager network;
        QNetworkReply *probe = network.get(QNetworkRequest(atsBase.resolved(QUrl(QStringLiteral("f/0.bin")))));
        while (!probe->isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // A cache adds Age to what it answers from its store. Without this check the ATS rows
        // could be timing nginx behind a proxy.
        const QByteArray age = probe->rawHeader("Age");
        delete probe;
        if (age.isEmpty()) {
            std::fprintf(stderr, "ATS does not answer from its cache (no Age header)\n");
            return 1;
        }
    }
    // best starts far above any real time, so the first measurement replaces it.
    struct Row { const char *name; std::function<double()> run; double best = 1e9; };
    // The ratios at the end pick rows by position: 0 to 2 are launcher, bare loop and curl through
    // ATS over HTTP/2, 5 and 7 are launcher and curl straight from nginx. Adding or moving a row
    // means adjusting those indices.
    QList<Row> rows{
        {"ATS h2: launcher (DownloadManager)", [&] { return launcherSeconds(files, atsBase); }},
        {"ATS h2: bare QNetworkAccessManager", [&] { return bareSeconds(atsBase, true); }},
        {"ATS h2: curl", [&] { return curlSeconds(curlConfig, true); }},
        {"ATS HTTP/1.1: bare QNetworkAccessManager", [&] { return bareSeconds(atsBase, false); }},
        {"ATS HTTP/1.1: curl", [&] { return curlSeconds(curlConfig, false); }},
        {"nginx h2: launcher (DownloadManager)", [&] { return launcherSeconds(files, nginxBase); }},
        {"nginx h2: bare QNetworkAccessManager", [&] { return bareSeconds(nginxBase, true); }},
        {"nginx h2: curl", [&] { return curlSeconds(curlDirect, true); }},
    };
    // Every round goes through all rows once instead of repeating one row several times, so a slow
    // spell of the machine is spread over the candidates. One failed measurement ends the whole
    // benchmark.
    for (int run = 0; run < runs; ++run) {
        for (Row &row : rows) {
            const double seconds = row.run();
            if (seconds < 0) {
                std::fprintf(stderr, "%s failed\n", row.name);
                return 1;
            }
            row.best = std::min(row.best, seconds);
        }
    }
    std::printf("trafficserver: %d files of %d bytes, warm cache, best of %d\n", Files, FileBytes, runs);
    // Divides the total by the number of files: 6 seconds give 6 * 1000 / 3000 = 2 ms a file.
    for (const Row &row : rows)
        std::printf("  %-44s %7.2f s  %6.3f ms a file\n", row.name, row.best, row.best * 1000.0 / Files);
    // The launcher's time is the divisor, so above 1 means the launcher is faster: 6 s against 2 s
    // prints 3.00.
    std::printf("  ratio bare/launcher through ATS              %7.2f\n", rows.at(1).best / rows.at(0).best);
    std::printf("  ratio curl/launcher through ATS              %7.2f\n", rows.at(2).best / rows.at(0).best);
    std::printf("  ratio curl/bare through ATS                  %7.2f\n", rows.at(2).best / rows.at(1).best);
    // Here nginx is the divisor, so above 1 means that ATS is slower.
    std::printf("  ratio ATS/nginx, launcher                    %7.2f\n", rows.at(0).best / rows.at(5).best);
    std::printf("  ratio ATS/nginx, curl                        %7.2f\n", rows.at(2).best / rows.at(7).best);
    // Asks politely first and kills after 10 seconds. The last wait lets the process end before
    // its folder is removed.
    ats.terminate();
    if (!ats.waitForFinished(10000))
        ats.kill();
    ats.waitForFinished(5000);
    return 0;
}
