// tools/devhost: the two sample builds it publishes, and the real host
// started, used by the launcher's own clients over HTTPS, and stopped.

#include "data/manifest.h"
#include "data/newsfeed.h"
#include "install/downloadclient.h"
#include "install/sha256hasher.h"
#include "net/apiclient.h"
#include "net/trust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace orvel;

namespace {

// Drives the devhost script and the sample game as child processes, and the launcher's own
// manifest, news and download code in-process against what they produce. One test prepares the
// site twice and compares manifests with files and with each other, one builds a sample game and
// reads the report it writes, and the last takes a real host from start to stop. In that last test
// the order matters: the untrusted fetch must come before the CA is added, because the
// certificates are handed to no client object and apply to the later ones. Process checks read
// /proc, so they need Linux.
const QString kDevhost = QStringLiteral(ORVEL_SOURCE_DIR "/tools/devhost/devhost");

struct Run
{
    // Remains -1 after a timeout, a failed start or a crash, so it equals no exit code the tests
    // expect.
    int exitCode = -1;
    QString out;
    QString err;
};

Run runProgram(const QString &program, const QStringList &arguments, const QString &workingDir = {})
{
    QProcess process;
    // With no folder given, the child inherits the test's own working directory.
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.err = program + QStringLiteral(" did not finish: ") + process.errorString();
        return run;
    }
    // The exit code means nothing after a crash, so it is replaced by -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

Run devhost(const QStringList &arguments)
{
    return runProgram(kDevhost, arguments);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A missing file reads as empty bytes, which parse to no object, so it ends in the same error as
// malformed JSON. Callers must check valid on the result before using it.
Manifest readManifest(const QString &path, QString *error)
{
    const QJsonDocument document = QJsonDocument::fromJson(readFile(path));
    if (!document.isObject()) {
        *error = QStringLiteral("not a JSON object: ") + path;
        return {};
    }
    return Manifest::fromJson(document.object(), error);
}

// Keyed by path, so two manifests compare equal whatever the order of their file lists. If a path
// occurred twice, the later digest would win.
QHash<QString, QString> digestsByPath(const Manifest &manifest)
{
    QHash<QString, QString> digests;
    for (const ManifestFile &file : manifest.files)
        digests.insert(file.path, file.sha256);
    return digests;
}

// Listening on port 0 makes the system choose an unused port. The server closes on return, which
// frees the number for the host to bind. 0 means failure, and the caller checks for it.
quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// A process that has gone has no status file. An empty pid, as read from a missing pid file, also
// counts as not live, because /proc//status does not exist.
bool isLiveProcess(const QString &pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // A zombie is not running; the container's init may be slow to reap it.
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The line reads like "State: Z (zombie)", so the capital letter is enough to tell.
        if (line.startsWith("State:"))
            return !line.contains('Z');
    }
    return true;
}

// Live processes whose command line mentions folder.
QStringList processesMentioning(const QString &folder)
{
    QStringList found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        // Names such as "self" or "net" convert to 0 and are skipped. The test process is left out
        // so that it can never count as a leftover of the host.
        if (pid.toLongLong() <= 0 || pid == self)
            continue;
        QByteArray commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // The kernel separates arguments with NUL bytes; spaces make the line readable in failure
        // messages.
        commandLine.replace('\0', ' ');
        if (commandLine.contains(folder.toUtf8()) && isLiveProcess(pid))
            found << pid + QLatin1Char(' ') + QString::fromUtf8(commandLine);
    }
    return found;
}

// The process and its children (nginx's workers name no folder on their
// command lines, so they are found by parent).
QStringList processTree(const QString &pid)
{
    // Finds direct children only, not their descendants, and must run while the parent lives,
    // since orphans get a new parent.
    QStringList tree{pid};
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &candidate : pids) {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(candidate));
        // The process name sits in parentheses and may itself hold spaces or parentheses, so
        // parsing starts after the last one. Entries without a readable stat have none and are
        // skipped.
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        // For "120 (nginx) S 118 ..." the text after the parenthesis splits into "S" and "118", so
        // field 1 is the parent's pid.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == pid.toUtf8())
            tree << candidate;
    }
    return tree;
}

// Returns false when the connection is refused or not made within a second.
bool portAcceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

// Turns the asynchronous call into a blocking one by running the event loop until the callback
// sets done. After a timeout the result is a default one with only detail filled in.
ApiResult fetchJson(const QString &url)
{
    ApiClient client;
    ApiResult result;
    bool done = false;
    client.getJson(url, [&](const ApiResult &r) {
        result = r;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        result.detail = QStringLiteral("no answer within 20 s");
    return result;
}

// Stops the host even when a check fails half-way, so no nginx outlives the test.
struct HostGuard
{
    // Empty means there is nothing to stop; the test clears it once its own stop has been checked.
    QString folder;
    ~HostGuard()
    {
        if (!folder.isEmpty())
            devhost({QStringLiteral("stop"), QStringLiteral("--dir"), folder});
    }
};

} // namespace

class tst_Devhost : public QObject
{
    Q_OBJECT

private slots:
    void prepareLaysOutTwoBuilds();
    void sampleGameReportsHowItWasStarted();
    void startServesTheLauncherAndStopsClean();
};

void tst_Devhost::prepareLaysOutTwoBuilds()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(first.isValid() && second.isValid());
    // Both folders get identical arguments, so any difference between their manifests comes from
    // the preparation itself. The second is used only for the digest comparison further down.
    for (const QTemporaryDir *out : {&first, &second}) {
        const Run run = devhost({QStringLiteral("prepare"), out->path(), QStringLiteral("--bin"),
                                 QStringLiteral(ORVEL_BIN_DIR), QStringLiteral("--filler-mb"),
                                 QStringLiteral("1")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err + run.out));
    }

    QString error;
    const QDir site(first.filePath(QStringLiteral("site")));
    const Manifest release = readManifest(site.filePath(QStringLiteral("release/manifest.json")), &error);
    QVERIFY2(release.valid, qPrintable(error));
    const Manifest beta = readManifest(site.filePath(QStringLiteral("beta/manifest.json")), &error);
    QVERIFY2(beta.valid, qPrintable(error));
    QCOMPARE(release.channel, QStringLiteral("release"));
    QCOMPARE(release.build, 1);
    QCOMPARE(beta.channel, QStringLiteral("beta"));
    QCOMPARE(beta.build, 2);
    QVERIFY(beta.isNewerThan(release));
    QVERIFY(release.released.isValid());

    for (const Manifest *manifest : {&release, &beta}) {
        const QDir channel(site.filePath(manifest->channel));
        QVERIFY(!manifest->executable.isEmpty());
        // The manifest names its executable separately from its file list, so the loop has to meet
        // that path once among the files, flagged executable in the manifest and on disk.
        bool listed = false;
        for (const ManifestFile &file : manifest->files) {
            const QString path = channel.filePath(file.path);
            QCOMPARE(QFileInfo(path).size(), file.size);
            QCOMPARE(Sha256Hasher::hashFile(path), file.sha256);
            if (file.path == manifest->executable) {
                listed = true;
                QVERIFY(file.executable);
                QVERIFY(QFileInfo(path).isExecutable());
            }
        }
        QVERIFY2(listed, qPrintable(manifest->executable));
    }

    // Beta: a few files changed, exactly one added and one removed.
    const QHash<QString, QString> releaseDigests = digestsByPath(release);
    const QHash<QString, QString> betaDigests = digestsByPath(beta);
    QStringList changed, added, removed;
    // The pass over beta finds added and changed files, the pass over release finds removed ones.
    // With release {a:1, b:1} and beta {a:2, c:1}, a is changed, c added and b removed. A renamed
    // file would count as one added and one removed.
    for (auto it = betaDigests.cbegin(); it != betaDigests.cend(); ++it) {
        if (!releaseDigests.contains(it.key()))
            added << it.key();
        else if (releaseDigests.value(it.key()) != it.value())
            changed << it.key();
    }
    for (auto it = releaseDigests.cbegin(); it != releaseDigests.cend(); ++it) {
        if (!betaDigests.contains(it.key()))
            removed << it.key();
    }
    QVERIFY2(changed.size() >= 2, qPrintable(changed.join(QLatin1Char(' '))));
    QCOMPARE(added.size(), 1);
    QCOMPARE(removed.size(), 1);
    // The 1 stands for the single added file, so this leaves at least one beta file with the same
    // digest as in release. That gives an update something it need not fetch again.
    QVERIFY2(changed.size() + 1 < betaDigests.size(), "most files should stay the same");

    // Same inputs, same bytes: the second preparation has the same digests.
    const QDir otherSite(second.filePath(QStringLiteral("site")));
    for (const QString &channel : {QStringLiteral("release"), QStringLiteral("beta")}) {
        const Manifest again = readManifest(otherSite.filePath(channel + QStringLiteral("/manifest.json")), &error);
        QVERIFY2(again.valid, qPrintable(error));
        QCOMPARE(digestsByPath(again), channel == QLatin1String("release") ? releaseDigests : betaDigests);
    }

    QString newsError;
    const QList<NewsArticle> news = parseNewsFeed(readFile(site.filePath(QStringLiteral("news.json"))), &newsError);
    QVERIFY2(newsError.isEmpty(), qPrintable(newsError));
    QCOMPARE(news.size(), 3);
}

void tst_Devhost::sampleGameReportsHowItWasStarted()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const Run make = runProgram(QStringLiteral(ORVEL_BIN_DIR "/orvel-samplegame"),
                                {QStringLiteral("--make-build"), temp.filePath(QStringLiteral("game")),
                                 QStringLiteral("--build"), QStringLiteral("2"), QStringLiteral("--version"),
                                 QStringLiteral("2.5"), QStringLiteral("--filler-mb"), QStringLiteral("0")});
    QVERIFY2(make.exitCode == 0, qPrintable(make.err));
    // The program prints the executable's path relative to a build folder. trimmed() drops the
    // line ending, which would otherwise become part of the file name.
    const Run where = runProgram(QStringLiteral(ORVEL_BIN_DIR "/orvel-samplegame"), {QStringLiteral("--print-executable-path")});
    const QString game = QDir(temp.filePath(QStringLiteral("game"))).filePath(where.out.trimmed());
    QVERIFY2(QFileInfo(game).isExecutable(), qPrintable(game));

    // Started the way the launcher starts it: from its own folder, with a
    // quoted argument kept whole.
    const QString report = temp.filePath(QStringLiteral("report.json"));
    const QString workingDir = QFileInfo(game).absolutePath();
    // QProcess passes each list element as one argument with no shell between, so "two words"
    // arrives unsplit unless the game itself splits it. Exit code 3 differs from success and from
    // the -1 that runProgram uses for failures.
    const Run run = runProgram(game, {QStringLiteral("--report-to"), report, QStringLiteral("--exit-code"),
                                      QStringLiteral("3"), QStringLiteral("-windowed"),
                                      QStringLiteral("two words")},
                               workingDir);
    QCOMPARE(run.exitCode, 3);
    const QJsonObject object = QJsonDocument::fromJson(readFile(report)).object();
    const QStringList arguments = object.value(QStringLiteral("arguments")).toVariant().toStringList();
    // Joined with a bar in the failure text so that the borders between arguments stay visible.
    QVERIFY2(arguments.contains(QStringLiteral("two words")), qPrintable(arguments.join(QLatin1Char('|'))));
    QVERIFY(arguments.contains(QStringLiteral("-windowed")));
    // Both sides are resolved first, because the temporary folder may be reached through a
    // symbolic link and the child may report the real path.
    QCOMPARE(QFileInfo(object.value(QStringLiteral("workingDirectory")).toString()).canonicalFilePath(),
             QFileInfo(workingDir).canonicalFilePath());
    QCOMPARE(object.value(QStringLiteral("title")).toString(), QStringLiteral("COLD MERIDIAN"));
}

void tst_Devhost::startServesTheLauncherAndStopsClean()
{
    // /usr/sbin is checked by itself because it is often not on an ordinary user's PATH.
    if (!QFileInfo::exists(QStringLiteral("/usr/sbin/nginx")) && QStandardPaths::findExecutable(QStringLiteral("nginx")).isEmpty())
        QSKIP("nginx is not installed");
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // processesMentioning matches the folder as plain text, so the host must be given the resolved
    // spelling; a symbolic link in the path could otherwise hide its processes.
    const QString folder = QFileInfo(temp.path()).canonicalFilePath();
    const quint16 port = freePort();
    QVERIFY(port != 0);
    // Armed before the start, so a host that comes up only partly is stopped as well. Declared
    // after temp and therefore destroyed before it, while the folder that stop needs still exists.
    HostGuard guard{folder};

    const Run start = devhost({QStringLiteral("start"), QStringLiteral("--dir"), folder, QStringLiteral("--port"),
                               QString::number(port), QStringLiteral("--bin"), QStringLiteral(ORVEL_BIN_DIR),
                               QStringLiteral("--filler-mb"), QStringLiteral("1")});
    QVERIFY2(start.exitCode == 0, qPrintable(start.err + start.out));
    // start prints its settings as NAME=value lines, and the text after the equals sign is the
    // path. If the line is absent, caPath stays empty and the existence check below fails.
    QString caPath;
    for (const QString &line : start.out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("ORVEL_EXTRA_CA_CERTS=")))
            caPath = line.mid(int(qstrlen("ORVEL_EXTRA_CA_CERTS=")));
    }
    QVERIFY2(QFileInfo::exists(caPath), qPrintable(start.out));
    // A CA at tools/devhost/ca.pem below the source folder would give a relative path starting
    // with "tools"; a path in the build folder does not.
    QVERIFY2(!QDir(ORVEL_SOURCE_DIR).relativeFilePath(caPath).startsWith(QLatin1String("tools")), "CA must live under the build folder");

    // The override points every channel and the news at this host.
    const QJsonObject override = QJsonDocument::fromJson(readFile(QDir(folder).filePath(QStringLiteral("game.json")))).object();
    const QString base = QStringLiteral("https://127.0.0.1:%1/").arg(port);
    const QJsonArray channels = override.value(QStringLiteral("channels")).toArray();
    QVERIFY(channels.size() >= 2);
    QSet<QString> ids;
    for (const QJsonValue &channel : channels) {
        ids.insert(channel[QStringLiteral("id")].toString());
        QVERIFY2(channel[QStringLiteral("manifest")].toString().startsWith(base), qPrintable(channel[QStringLiteral("manifest")].toString()));
    }
    QVERIFY(ids.contains(QStringLiteral("release")) && ids.contains(QStringLiteral("beta")));
    const QString newsUrl = override.value(QStringLiteral("endpoints")).toObject().value(QStringLiteral("news")).toString();
    QVERIFY2(newsUrl.startsWith(base), qPrintable(newsUrl));

    // Before the CA is trusted the host must be refused: verification is on.
    const QString betaUrl = base + QStringLiteral("beta/manifest.json");
    // Status 0 means the request failed before any HTTP answer came, which sets a refused
    // certificate apart from an error page such as a 404.
    const ApiResult untrusted = fetchJson(betaUrl);
    QVERIFY2(!untrusted.ok && untrusted.httpStatus == 0, qPrintable(untrusted.detail));

    // Returns how many certificates were added. The fetches below and the download client further
    // down rely on this call, as none of them is given the CA itself.
    QVERIFY(trust::addExtraCaCertificatesFromFile(caPath) > 0);
    const ApiResult manifestResult = fetchJson(betaUrl);
    QVERIFY2(manifestResult.ok, qPrintable(manifestResult.detail));
    QString error;
    const Manifest beta = Manifest::fromJson(manifestResult.json, &error);
    QVERIFY2(beta.valid, qPrintable(error));
    QCOMPARE(beta.build, 2);
    const ApiResult newsResult = fetchJson(newsUrl);
    QVERIFY2(newsResult.ok, qPrintable(newsResult.detail));
    // parseNewsFeed takes bytes, so the object that was already parsed is written out as JSON
    // again.
    QCOMPARE(parseNewsFeed(QJsonDocument(newsResult.json).toJson()).size(), 3);

    // A resumed download: half the file is already on disk, the host answers
    // the open-ended range, and the whole file proves out.
    ManifestFile largest;
    for (const ManifestFile &file : beta.files) {
        if (file.size > largest.size)
            largest = file;
    }
    // Above 2 bytes, both the half on disk and the half still to fetch are non-empty, so the
    // request is a real resume.
    QVERIFY(largest.size > 2);
    const QByteArray whole = readFile(QDir(folder).filePath(QStringLiteral("site/beta/") + largest.path));
    QCOMPARE(qint64(whole.size()), largest.size);
    const QString destination = temp.filePath(QStringLiteral("install/") + largest.path);
    // The manifest path may contain subfolders, and opening a file for writing does not create
    // them.
    QDir().mkpath(QFileInfo(destination).absolutePath());
    {
        // The partial bytes go beside the destination under the .part suffix, where the client
        // picks them up. The inner block closes the file, and so flushes it, before the download
        // starts.
        QFile part(destination + QStringLiteral(".part"));
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write(whole.left(whole.size() / 2));
    }
    QNetworkAccessManager network;
    DownloadClient client(&network);
    QSignalSpy finished(&client, &DownloadClient::finished);
    QSignalSpy failed(&client, &DownloadClient::failed);
    client.start(QUrl(base + QStringLiteral("beta/") + largest.path), destination, largest.size, largest.sha256);
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 20000));
    // The message may be evaluated even when the check passes, and first() must not be called on
    // an empty spy, hence the inner test.
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().value(1).toString()));
    QCOMPARE(readFile(destination), whole);
    // Halving rounds down: of 1001 bytes, 500 are on disk and 501 remain. Status 206 with that
    // count shows that only the remainder was sent; a restart from zero would also give the right
    // file but a different log line.
    const QString accessLog = QString::fromUtf8(readFile(QDir(folder).filePath(QStringLiteral("nginx/access.log"))));
    // The host offers h2, and the launcher takes it.
    QVERIFY2(accessLog.contains(QStringLiteral("GET /beta/%1 HTTP/2.0\" 206 %2 ")
                                    .arg(largest.path, QString::number(largest.size - whole.size() / 2))),
             qPrintable(accessLog));

    // HTTP/1.1 stays on offer for clients without h2.
    QNetworkRequest plainRequest(QUrl(base + QStringLiteral("news.json")));
    // HTTP/2 is allowed by default in Qt 6, so it has to be switched off for this request.
    plainRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply *plainReply = network.get(plainRequest);
    QVERIFY(QTest::qWaitFor([plainReply] { return plainReply->isFinished(); }, 20000));
    QCOMPARE(plainReply->error(), QNetworkReply::NoError);
    QVERIFY(!plainReply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
    delete plainReply;
    // nginx writes the line once the request has ended on its side.
    const QString logPath = QDir(folder).filePath(QStringLiteral("nginx/access.log"));
    // The log is read afresh on each poll, since the client can see its reply finished before the
    // line is there.
    QVERIFY2(QTest::qWaitFor([&logPath] {
                 return QString::fromUtf8(readFile(logPath)).contains(QStringLiteral("GET /news.json HTTP/1.1\" 200 "));
             }, 5000),
             readFile(logPath).constData());

    // Stop: nothing of ours is left running and the port is closed.
    QVERIFY(!processesMentioning(folder).isEmpty());
    // The pid and the tree are taken before the stop, because afterwards the parent links that
    // processTree follows are gone. The search just above has to find something now, or its empty
    // result after the stop would mean nothing.
    const QString master = QString::fromUtf8(readFile(QDir(folder).filePath(QStringLiteral("nginx/nginx.pid")))).trimmed();
    QVERIFY2(isLiveProcess(master), qPrintable(master));
    const QStringList tree = processTree(master);
    QVERIFY2(tree.size() >= 2, "expected nginx's master and at least one worker");
    const Run stop = devhost({QStringLiteral("stop"), QStringLiteral("--dir"), folder});
    QVERIFY2(stop.exitCode == 0, qPrintable(stop.err + stop.out));
    const QStringList left = processesMentioning(folder);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
    // Checked by the pids saved earlier, since the workers would not show up in the search by
    // folder.
    for (const QString &pid : tree)
        QVERIFY2(!isLiveProcess(pid), qPrintable(QStringLiteral("nginx process %1 is still running").arg(pid)));
    QVERIFY(!portAcceptsConnections(port));
    // For a stopped host env must fail, so that nobody is handed settings for a server that is
    // gone.
    const Run envAfter = devhost({QStringLiteral("env"), QStringLiteral("--dir"), folder});
    QVERIFY(envAfter.exitCode != 0);
    // Reached only when every check has passed; any earlier return leaves the guard armed.
    guard.folder.clear();
}

// The network classes and qWaitFor need an application object with an event loop, but no GUI.
QTEST_GUILESS_MAIN(tst_Devhost)
#include "tst_devhost.moc"
