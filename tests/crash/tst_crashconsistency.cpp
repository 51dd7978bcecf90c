// Kill -9 the launcher's core while it installs or updates a sample build
// from nginx, at random moments and at each finishing step, then restart it
// and check what a player would find: a configuration that parses, a record
// naming the old or the new build, no visible file with a wrong digest, and
// a next run that converges on the new build. Also counts the bytes fetched
// again. Four scenarios: a fresh install, an update, an update that only
// drops files, and an update left unfinished and followed by a newer build
// (the files the abandoned one added must go). A failed round keeps the
// whole output of both runs under crash-rounds/ beside this program.
// ORVEL_CRASH_ROUNDS (random kills per scenario, default 2) and
// ORVEL_CRASH_SEED set the size of the run; scripts/crash-consistency.sh
// runs the full one.

#include "data/manifest.h"
#include "support/devhostsite.h"
#include "support/nginxfixture.h"
#include "support/testca.h"
#include "support/testdata.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace orvel;
using namespace orvel::test;

namespace {

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(source));
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
            return false;
        QFile::setPermissions(target, QFileInfo(source).permissions());
    }
    return true;
}

// What the core's download job reported as the most files it had going at
// once; -1 when it logged no finished job.
int mostAtOnce(const QByteArray &output)
{
    static const QByteArray marker = " at once";
    const qsizetype end = output.lastIndexOf(marker);
    if (end < 0)
        return -1;
    const qsizetype start = output.lastIndexOf(' ', end - 1);
    bool ok = false;
    const int count = output.mid(start + 1, end - start - 1).toInt(&ok);
    return ok ? count : -1;
}

int partFiles(const QString &root)
{
    int count = 0;
    QDirIterator it(root, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

struct Totals
{
    int rounds = 0;
    int kills = 0;
    int convergences = 0;
    int corruptFiles = 0;
    int killsWithSeveralParts = 0; // a kill that found several files on the way
    qint64 bytesNeeded = 0;
    qint64 bytesFetched = 0;
};

} // namespace

class tst_CrashConsistency : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void killAndConverge_data();
    void killAndConverge();

private:
    struct Run
    {
        bool killed = false;
        int exitCode = -1;
        QByteArray output;
    };
    Run runCore(const QString &work, const QString &channel, const QByteArray &killAt,
                int killAfterMs);
    qint64 fileBytesSince(int mark) const;
    int checkVisibleFiles(const QString &root, QStringList *problems) const;

    QTemporaryDir m_work;
    NginxFixture m_nginx;
    DevhostSite m_devhost{m_nginx};
    Manifest m_release;
    Manifest m_beta;
    Manifest m_drop; // release without two of its files, numbered after beta
    QString m_template; // release installed by an uninterrupted run
    qint64 m_installMs = 0;
    qint64 m_updateMs = 0;
    qint64 m_dropMs = 0;
    int m_rounds = 2;
    quint32 m_seed = 1;
    QRandomGenerator m_random;
    QHash<QString, Totals> m_totals;
};

void tst_CrashConsistency::initTestCase()
{
    QVERIFY(m_work.isValid());
    bool ok = false;
    const int rounds = qEnvironmentVariableIntValue("ORVEL_CRASH_ROUNDS", &ok);
    if (ok && rounds >= 0)
        m_rounds = rounds;
    const int seed = qEnvironmentVariableIntValue("ORVEL_CRASH_SEED", &ok);
    if (ok)
        m_seed = quint32(seed);
    m_random.seed(m_seed);
    const QByteArray filler = qEnvironmentVariableIsSet("ORVEL_CRASH_FILLER_MB")
        ? qgetenv("ORVEL_CRASH_FILLER_MB")
        : QByteArray("2");

    // Slow enough that a random kill lands inside a transfer.
    m_nginx.setRateLimit(4 * 1024 * 1024);
    QString error;
    QVERIFY2(m_devhost.start(QString::fromLatin1(filler), &error), qPrintable(error));
    m_release = m_devhost.release();
    m_beta = m_devhost.beta();

    // A newer build that only drops files of release: from release it
    // fetches nothing; over an unfinished beta it must remove what beta
    // added. Served from a copy of release's files.
    m_drop = m_release;
    m_drop.build = std::max(m_release.build, m_beta.build) + 1;
    m_drop.version = QStringLiteral("1.2.0");
    m_drop.channel = QStringLiteral("drop");
    m_drop.files.clear();
    int toDrop = 2;
    for (auto it = m_release.files.crbegin(); it != m_release.files.crend(); ++it) {
        if (toDrop > 0 && it->path != m_release.executable)
            --toDrop;
        else
            m_drop.files.prepend(*it);
    }
    QVERIFY(toDrop == 0);
    const QString dropFolder = m_devhost.folder() + QStringLiteral("/drop");
    QVERIFY(copyTree(m_devhost.folder() + QStringLiteral("/release"), dropFolder));
    QSaveFile dropManifest(dropFolder + QStringLiteral("/manifest.json"));
    QVERIFY(dropManifest.open(QIODevice::WriteOnly));
    dropManifest.write(QJsonDocument(m_drop.toJson()).toJson());
    QVERIFY(dropManifest.commit());
    QString dropError;
    QVERIFY2(Manifest::fromJson(readJsonFile(dropFolder + QStringLiteral("/manifest.json")), &dropError).valid,
             qPrintable(dropError));

    // The core reads its profile from game.json beside it.
    QJsonObject profile = m_devhost.profile(QStringLiteral("COLD MERIDIAN CRASH"));
    QJsonArray channels = profile.value(QStringLiteral("channels")).toArray();
    channels.append(QJsonObject{{"id", "drop"}, {"name", "Drop"},
                                {"manifest", m_nginx.url(QStringLiteral("/site/drop/manifest.json")).toString()}});
    profile.insert(QStringLiteral("channels"), channels);
    QSaveFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/game.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(profile).toJson());
    QVERIFY(file.commit());

    // Reference runs, uninterrupted: the install becomes the template of
    // every update round, and both give the time window of the random kills.
    const QString first = m_work.filePath(QStringLiteral("reference"));
    QElapsedTimer clock;
    clock.start();
    Run install = runCore(first, QStringLiteral("release"), {}, -1);
    m_installMs = clock.elapsed();
    QVERIFY2(install.exitCode == 0, install.output.constData());
    // The kills must land among several requests in flight, as on a real
    // host; one at a time would leave most of the window untested.
    const int atOnce = mostAtOnce(install.output);
    QVERIFY2(atOnce > 1, install.output.constData());
    m_template = m_work.filePath(QStringLiteral("template"));
    QVERIFY(copyTree(first + QStringLiteral("/root"), m_template));
    clock.restart();
    Run update = runCore(first, QStringLiteral("beta"), {}, -1);
    m_updateMs = clock.elapsed();
    QVERIFY2(update.exitCode == 0, update.output.constData());
    const QString dropRun = m_work.filePath(QStringLiteral("reference-drop"));
    QVERIFY(copyTree(m_template, dropRun + QStringLiteral("/root")));
    clock.restart();
    Run drop = runCore(dropRun, QStringLiteral("drop"), {}, -1);
    m_dropMs = clock.elapsed();
    QVERIFY2(drop.exitCode == 0, drop.output.constData());
    qInfo("reference runs: install %lld ms, update %lld ms, drop-only update %lld ms; %d random "
          "kills per scenario, seed %u",
          m_installMs, m_updateMs, m_dropMs, m_rounds, m_seed);
    qInfo("the reference install had up to %d files at once", atOnce);
}

void tst_CrashConsistency::cleanupTestCase()
{
    QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/game.json"));
    Totals all;
    for (auto it = m_totals.cbegin(); it != m_totals.cend(); ++it) {
        const Totals &t = it.value();
        all.rounds += t.rounds;
        all.kills += t.kills;
        all.convergences += t.convergences;
        all.corruptFiles += t.corruptFiles;
        all.killsWithSeveralParts += t.killsWithSeveralParts;
        all.bytesNeeded += t.bytesNeeded;
        all.bytesFetched += t.bytesFetched;
        std::printf("crash %-8s rounds %d, kills %d (%d among several .part files), convergences %d, "
                    "corrupt files %d, bytes re-downloaded %lld (%.1f%% of %lld needed)\n",
                    qPrintable(it.key()), t.rounds, t.kills, t.killsWithSeveralParts, t.convergences,
                    t.corruptFiles,
                    t.bytesFetched - t.bytesNeeded,
                    t.bytesNeeded ? 100.0 * double(t.bytesFetched - t.bytesNeeded) / double(t.bytesNeeded) : 0.0,
                    t.bytesNeeded);
    }
    std::printf("crash total: kills %d (%d among several .part files), convergences %d of %d, "
                "corrupt files %d, bytes re-downloaded %lld (%.1f%% of %lld needed), seed %u\n",
                all.kills, all.killsWithSeveralParts, all.convergences, all.rounds, all.corruptFiles,
                all.bytesFetched - all.bytesNeeded,
                all.bytesNeeded ? 100.0 * double(all.bytesFetched - all.bytesNeeded) / double(all.bytesNeeded) : 0.0,
                all.bytesNeeded, m_seed);
    std::fflush(stdout);
    m_nginx.stop();
}

tst_CrashConsistency::Run tst_CrashConsistency::runCore(const QString &work, const QString &channel,
                                                        const QByteArray &killAt, int killAfterMs)
{
    QProcess core;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work + QStringLiteral("/config"));
    environment.insert(QStringLiteral("HOME"), work + QStringLiteral("/home"));
    if (killAt.isEmpty())
        environment.remove(QStringLiteral("ORVEL_CRASH_KILL_AT"));
    else
        environment.insert(QStringLiteral("ORVEL_CRASH_KILL_AT"), QString::fromUtf8(killAt));
    core.setProcessEnvironment(environment);
    core.setProcessChannelMode(QProcess::MergedChannels);
    core.start(QCoreApplication::applicationDirPath() + QStringLiteral("/orvel-crashcore"),
               {QStringLiteral("--root"), work + QStringLiteral("/root"), QStringLiteral("--channel"),
                channel, QStringLiteral("--ca"), TestCa::shared().caCertificatePath()});
    // The end of what the core printed: QtTest cuts long failure messages.
    Run run;
    if (!core.waitForStarted(10000)) {
        run.output = "the core did not start";
        return run;
    }
    // SIGKILL on POSIX, TerminateProcess on Windows.
    if (killAfterMs >= 0 && !core.waitForFinished(killAfterMs))
        core.kill();
    core.waitForFinished(180000);
    run.output = core.readAll();
    // Only our kill counts as one: a core that aborts (a sanitizer report,
    // a crash) is a failure. On POSIX a crashed process's exit code is its
    // signal; the self-kill elsewhere exits with 137.
    const bool crashed = core.exitStatus() == QProcess::CrashExit;
    run.killed = (crashed && core.exitCode() == 9) || (!crashed && core.exitCode() == 137);
    run.exitCode = run.killed ? -1 : (crashed ? 128 + core.exitCode() : core.exitCode());
    return run;
}

qint64 tst_CrashConsistency::fileBytesSince(int mark) const
{
    qint64 total = 0;
    const QList<NginxAccessEntry> log = m_nginx.accessLog();
    for (int i = mark; i < log.size(); ++i) {
        const NginxAccessEntry &entry = log.at(i);
        if (entry.method == QLatin1String("GET") && !entry.path.endsWith(QLatin1String("manifest.json")))
            total += entry.bodyBytesSent;
    }
    return total;
}

// Every file a player can see (not ours in .orvel, not a ".part") must be a
// file of one of the two builds, byte for byte.
int tst_CrashConsistency::checkVisibleFiles(const QString &root, QStringList *problems) const
{
    QHash<QString, QSet<QString>> allowed;
    for (const Manifest *build : {&m_release, &m_beta, &m_drop}) {
        for (const ManifestFile &file : build->files)
            allowed[file.path].insert(file.sha256);
    }
    int corrupt = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative.startsWith(QLatin1String(".orvel/")) || relative.endsWith(QLatin1String(".part")))
            continue;
        if (!allowed.value(relative).contains(sha256OfFile(path))) {
            ++corrupt;
            *problems << relative;
        }
    }
    return corrupt;
}

void tst_CrashConsistency::killAndConverge_data()
{
    QTest::addColumn<QString>("scenario"); // "install", "update", "drop" or "abandoned"
    QTest::addColumn<QByteArray>("killAt"); // a log line; empty: a random moment

    for (int i = 0; i < m_rounds; ++i) {
        QTest::addRow("install, random %d", i + 1) << "install" << QByteArray();
        QTest::addRow("update, random %d", i + 1) << "update" << QByteArray();
        QTest::addRow("drop, random %d", i + 1) << "drop" << QByteArray();
        QTest::addRow("abandoned, random %d", i + 1) << "abandoned" << QByteArray();
    }
    QTest::newRow("drop, after the pending record") << "drop" << QByteArray("Recorded pending update");
    QTest::newRow("drop, during stale removal") << "drop" << QByteArray("Removed file no longer in the build#1");
    QTest::newRow("drop, after the record write") << "drop" << QByteArray("Recorded installed build");
    QTest::newRow("abandoned, before stale removal")
        << "abandoned" << QByteArray("State: \"Installing\"");
    int dropped = 0;
    QSet<QString> next;
    for (const ManifestFile &file : m_beta.files)
        next.insert(file.path);
    for (const ManifestFile &file : m_release.files)
        dropped += next.contains(file.path) ? 0 : 1;
    QTest::newRow("update, after the pending record") << "update" << QByteArray("Recorded pending update");
    QTest::newRow("update, before stale removal") << "update" << QByteArray("State: \"Installing\"");
    if (dropped > 0)
        QTest::newRow("update, before the record write")
            << "update" << QByteArray("Removed file no longer in the build#" + QByteArray::number(dropped));
    QTest::newRow("update, after the record write") << "update" << QByteArray("Recorded installed build");
    QTest::newRow("install, after the record write") << "install" << QByteArray("Recorded installed build");
}

void tst_CrashConsistency::killAndConverge()
{
    QFETCH(QString, scenario);
    QFETCH(QByteArray, killAt);
    // Every scenario but the install starts from release in place. The
    // abandoned one is killed on its way to beta and finished on drop.
    const bool update = scenario != QLatin1String("install");
    const QString firstChannel = scenario == QLatin1String("install") ? QStringLiteral("release")
        : scenario == QLatin1String("drop")                           ? QStringLiteral("drop")
                                                                      : QStringLiteral("beta");
    const QString lastChannel = scenario == QLatin1String("abandoned") ? QStringLiteral("drop")
                                                                        : firstChannel;
    const Manifest &target = lastChannel == QLatin1String("release") ? m_release
        : lastChannel == QLatin1String("beta")                       ? m_beta
                                                                     : m_drop;
    const Manifest &firstTarget = firstChannel == QLatin1String("beta") ? m_beta : target;

    const quint32 roundId = m_random.generate();
    const QString work = m_work.filePath(QStringLiteral("round-%1").arg(roundId));
    const QString root = work + QStringLiteral("/root");
    if (update) {
        QVERIFY(copyTree(m_template, root));
    }
    // Both runs' whole output stays for a round that fails.
    const QString kept = QCoreApplication::applicationDirPath()
        + QStringLiteral("/crash-rounds/%1-%2").arg(scenario).arg(roundId);
    QVERIFY(QDir().mkpath(kept));
    const auto keep = [&kept](const char *name, const QByteArray &output) {
        QFile log(kept + QLatin1Char('/') + QLatin1String(name));
        return log.open(QIODevice::WriteOnly) && log.write(output) == output.size();
    };
    const QByteArray where = " (both runs' output: " + kept.toUtf8() + ")";
    qint64 needed = 0;
    if (update) {
        QHash<QString, QString> old;
        for (const ManifestFile &file : m_release.files)
            old.insert(file.path, file.sha256);
        for (const ManifestFile &file : firstTarget.files)
            needed += old.value(file.path) == file.sha256 ? 0 : file.size;
        // Finished on another build: what that one has beyond both.
        if (&firstTarget != &target) {
            QHash<QString, QString> abandoned;
            for (const ManifestFile &file : firstTarget.files)
                abandoned.insert(file.path, file.sha256);
            for (const ManifestFile &file : target.files) {
                const bool have = old.value(file.path) == file.sha256
                    || abandoned.value(file.path) == file.sha256;
                needed += have ? 0 : file.size;
            }
        }
    } else {
        needed = target.totalSize();
    }

    const int mark = int(m_nginx.accessLog().size());
    const qint64 window = !update ? m_installMs
        : firstChannel == QLatin1String("drop") ? m_dropMs
                                                : m_updateMs;
    const int delay = killAt.isEmpty() ? int(m_random.bounded(quint32(window + 1))) : -1;
    const Run first = runCore(work, firstChannel, killAt, delay);
    QVERIFY(keep("first.log", first.output));
    Totals &totals = m_totals[scenario];
    ++totals.rounds;
    if (first.killed)
        ++totals.kills;
    if (first.killed && partFiles(root) > 1)
        ++totals.killsWithSeveralParts;
    if (!killAt.isEmpty())
        QVERIFY2(first.killed, ("the core was not killed at the step" + where).constData());
    else
        QVERIFY2(first.killed || first.exitCode == 0,
                 (QByteArray("the first run failed with ") + QByteArray::number(first.exitCode) + where)
                     .constData());

    // What the player finds after the kill.
    const QString configPath = work + QStringLiteral("/config/OrvelGames/Launcher/launcher.json");
    if (QFileInfo::exists(configPath)) {
        bool parsed = false;
        readJsonFile(configPath, &parsed);
        QVERIFY2(parsed, "the configuration does not parse after the kill");
    }
    const QString recordPath = root + QStringLiteral("/.orvel/installed.json");
    if (QFileInfo::exists(recordPath)) {
        const Manifest record = Manifest::fromJson(readJsonFile(recordPath));
        QVERIFY2(record.valid, "the installed record does not parse after the kill");
        QVERIFY2(record.build == firstTarget.build || (update && record.build == m_release.build),
                 qPrintable(QStringLiteral("the record names build %1").arg(record.build) + where));
    } else {
        QVERIFY2(!update, "the installed record disappeared during an update");
    }
    QStringList problems;
    const int corrupt = checkVisibleFiles(root, &problems);
    totals.corruptFiles += corrupt;
    QVERIFY2(corrupt == 0,
             qPrintable("visible files with a wrong digest: " + problems.join(", ") + where));
    // A folder that no longer is the recorded build must say so, or an
    // offline start would offer PLAY on the mix.
    const Manifest recorded = Manifest::fromJson(readJsonFile(recordPath));
    if (recorded.valid && !QFileInfo::exists(root + QStringLiteral("/.orvel/pending.json"))) {
        for (const ManifestFile &file : recorded.files) {
            const QString path = QDir(root).filePath(file.path);
            QVERIFY2(sha256OfFile(path) == file.sha256,
                     qPrintable(file.path + " differs from the recorded build, and no pending "
                                            "update says so" + where));
        }
    }

    // The next run finishes the job.
    const Run second = runCore(work, lastChannel, {}, -1);
    QVERIFY(keep("second.log", second.output));
    QVERIFY2(second.exitCode == 0,
             (QByteArray("the converging run failed with ") + QByteArray::number(second.exitCode) + where)
                 .constData());
    QVERIFY(m_nginx.waitForAccessLogEntries(mark, 5000));
    const Manifest record = Manifest::fromJson(readJsonFile(recordPath));
    QVERIFY2(record.build == target.build,
             qPrintable(QStringLiteral("the record names build %1 after the converging run").arg(record.build) + where));
    QVERIFY2(!QFileInfo::exists(root + QStringLiteral("/.orvel/pending.json")),
             ("the pending record outlived the finished update" + where).constData());
    QSet<QString> listed;
    for (const ManifestFile &file : target.files) {
        listed.insert(file.path);
        QVERIFY2(sha256OfFile(QDir(root).filePath(file.path)) == file.sha256, qPrintable(file.path + where));
    }
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(root).relativeFilePath(it.next());
        QVERIFY2(relative.startsWith(QLatin1String(".orvel/")) || listed.contains(relative),
                 qPrintable(relative + " is not a file of the new build" + where));
    }
    ++totals.convergences;
    totals.bytesNeeded += needed;
    totals.bytesFetched += fileBytesSince(mark);
    QDir(work).removeRecursively();
    QDir(kept).removeRecursively();
}

QTEST_GUILESS_MAIN(tst_CrashConsistency)
#include "tst_crashconsistency.moc"
