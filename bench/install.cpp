// An install as a new player would run it: a DownloadManager job into an
// empty folder, against curl (one process, one kept-alive connection) followed
// by openssl dgst over the same files, and against a bare
// QNetworkAccessManager loop with one request in flight. Both builds come
// from orvel-publish and are served by the nginx test fixture over h2 and
// HTTP/1.1; the many-file build is also fetched through a delaying relay.
#include "data/manifest.h"
#include "install/downloadclient.h"
#include "install/downloadmanager.h"
#include "install/installtree.h"
#include "support/delayrelay.h"
#include "support/probes.h"
#include "support/nginxfixture.h"
#include "support/testca.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <sys/resource.h>
#include <unistd.h>
#include <time.h>

using orvel::DownloadManager;
using orvel::Manifest;
using orvel::ManifestFile;
using orvel::bench::DelayRelay;
using orvel::bench::GapProbe;
using orvel::bench::peakRssMb;
using orvel::bench::resetPeakRss;
using orvel::test::NginxFixture;
using orvel::test::TestCa;

namespace {

struct Options
{
    int bigFiles = 200;
    // The size of the whole build, not of one file, in decimal megabytes: 1000 over 200 files
    // averages 5 MB each.
    qint64 bigMegabytes = 1000;
    int smallFiles = 3000;
    // The size of each file, in units of 1024 bytes: 3000 files of 32 make 98,304,000 bytes.
    qint64 smallKilobytes = 32;
    int runs = 5;
    // A small-file run takes a second or so, and its floor moves with every
    // wake-up of every thread on a shared host: more samples of it.
    int smallRuns = 20;
    int relayFiles = 3000; // 0: no relay run
    // One way, so 25 adds 50 ms to a round trip.
    int relayDelayMs = 25;
    int slowFiles = 300; // 0: no slow-line run
    qint64 slowBytesPerSecond = 2 * 1000 * 1000;
    int goawayRuns = 20; // 0: no GOAWAY runs
    QStringList protocols{QStringLiteral("h2"), QStringLiteral("http/1.1")};
    bool launcherOnly = false; // for profiling: no references, no relay
};

// Filled by publish() from the manifest. Code that shortens files has to count bytes again, since
// the printed rates are worked out from it.
struct Build
{
    QString name; // also its channel folder on the host
    QList<ManifestFile> files;
    qint64 bytes = 0;
};

// The result of one run. Check error first: when it is set the figures may be partial or still
// zero. The curl and openssl runs fill in seconds alone, and the bare loop leaves peakRssMb at 0.
struct Timing
{
    double seconds = 0;
    double maxGapMs = 0;
    double peakRssMb = 0;
    double guiCpuSeconds = 0; // time the GUI thread spent on the CPU
    QString error;
};

// Counts the calling thread alone, so work done on other threads does not show. Only the
// difference of two readings from the same thread means anything.
double threadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

double megabytes(qint64 bytes)
{
    return bytes / 1e6;
}

// Fast, reproducible filler that no compressor or dedup could shortcut.
class Filler
{
public:
    // A xorshift state of zero would stay zero for good; the + 1 gives seed 0 a state of 1.
    explicit Filler(quint64 seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Writes whole 8-byte words and leaves a shorter tail untouched, so callers round the size up.
    // The state carries on from call to call, which keeps successive blocks different.
    void fill(char *data, qint64 size)
    {
        for (qint64 i = 0; i + 8 <= size; i += 8) {
            m_state ^= m_state >> 12;
            m_state ^= m_state << 25;
            m_state ^= m_state >> 27;
            // The multiplication scrambles the output only; the state goes on from the shifts
            // above.
            const quint64 value = m_state * 0x2545F4914F6CDD1Dull;
            memcpy(data + i, &value, 8);
        }
    }

private:
    quint64 m_state;
};

// Creates count files with sizes and paths taken from the two callbacks. It stops at the first
// file it cannot write, sets error and leaves the earlier ones in place.
bool writeBuild(const QString &folder, int count, const std::function<qint64(int)> &sizeOf,
                const std::function<QString(int)> &pathOf, QString *error)
{
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    // Seeded with the file count and shared by all files of the build: the same options give the
    // same bytes again, while the files differ from one another.
    Filler filler{quint64(count)};
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(folder).filePath(pathOf(i));
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
        for (qint64 left = sizeOf(i); left > 0;) {
            const qint64 n = std::min<qint64>(left, block.size());
            // Rounds up to whole words for fill(): 1,000,001 becomes 1,000,008. The block cannot
            // overflow, as its own size is a multiple of 8. The write below still uses the exact
            // n.
            filler.fill(block.data(), (n + 7) / 8 * 8);
            if (file.write(block.constData(), n) != n) {
                *error = QStringLiteral("cannot write %1").arg(path);
                return false;
            }
            left -= n;
        }
    }
    return true;
}

// Runs the publisher on the staged files, then reads its manifest back, so the sizes and digests
// the runs are checked against are the published ones. build is changed only on success.
bool publish(const QString &stage, const QString &channelFolder, const QString &channel, Build *build,
             QString *error)
{
    QProcess process;
    // Both output streams in one, so the error text below has whatever the publisher printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(ORVEL_BIN_DIR "/orvel-publish"),
                  {stage, channelFolder, QStringLiteral("--version"), QStringLiteral("1.0.0"),
                   QStringLiteral("--build"), QStringLiteral("1"), QStringLiteral("--channel"), channel});
    // Waits up to ten minutes. The exit status is tested as well because the exit code means
    // nothing after a crash.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = QStringLiteral("orvel-publish failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    QFile file(QDir(channelFolder).filePath(QStringLiteral("manifest.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("no manifest in ") + channelFolder;
        return false;
    }
    const Manifest manifest = Manifest::fromJson(QJsonDocument::fromJson(file.readAll()).object(), error);
    if (!manifest.valid)
        return false;
    // channelUrl() builds the address from this name, so it has to match the folder under the
    // nginx root.
    build->name = channel;
    build->files = manifest.files;
    build->bytes = manifest.totalSize();
    return true;
}

// Peak resident memory from now on: Linux lets a process reset its own
// high-water mark.
void resetPeakRss()
{
    // If this cannot be opened nothing is reset, and the next reading covers the time before the
    // run too.
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// Reads the mark that resetPeakRss() lowers: "VmHWM: 153600 kB" loses its six-character label and
// comes out as 150.0. Where the line cannot be found, getrusage() answers instead.
double peakRssMb()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// What a 5 ms animation on the window would see. The bare loop carries one
// too: an active precise timer costs every turn of the event loop a few
// clock reads, a few per cent of a small file, and that cost belongs to
// neither side.
class GapProbe
{
public:
    // The probe writes through this pointer on each tick, so the double has to outlive it; callers
    // declare their Timing first.
    explicit GapProbe(double *maxGapMs) : m_maxGapMs(maxGapMs)
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(5);
        // Keeps the longest time between two ticks. The interval itself is part of it, so an idle
        // loop shows about 5 ms, and one blocked for 40 ms shows at least 40.
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            *m_maxGapMs = std::max(*m_maxGapMs, m_sinceTick.nsecsElapsed() / 1e6);
            m_sinceTick.restart();
        });
    }
    void start()
    {
        // Started just before the timer, so a delay ahead of the first tick counts as well.
        m_sinceTick.start();
        m_ticker.start();
    }
    void stop() { m_ticker.stop(); }

private:
    double *m_maxGapMs;
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
};

// Times one whole job, from the call of start() to the finished or failed signal. maxInFlight set
// to 1 gives the one-request-at-a-time run that measureSlowLine() compares against.
Timing runLauncher(const Build &build, const QUrl &base, const QString &target,
                   int maxInFlight = orvel::DownloadClient::MaxInFlight)
{
    Timing timing;
    // New for each run, so no connection is carried over from an earlier one. It is declared
    // before the manager, which uses it, and so is destroyed after it.
    QNetworkAccessManager network;
    DownloadManager manager(&network);
    manager.setMaxInFlight(maxInFlight);
    QEventLoop loop;
    QObject::connect(&manager, &DownloadManager::finished, &loop, &QEventLoop::quit);
    QObject::connect(&manager, &DownloadManager::failed, &loop,
                     [&](const QString &, const QString &detail) {
                         timing.error = detail;
                         loop.quit();
                     });
    GapProbe gaps(&timing.maxGapMs);

    resetPeakRss();
    QElapsedTimer clock;
    clock.start();
    const double cpu = threadCpuSeconds();
    gaps.start();
    manager.start(build.files, target, base);
    // The job may already have ended inside start(). The quit() would then have come before exec()
    // and had no effect, and the loop would wait for a signal that had already been sent.
    if (manager.isRunning())
        loop.exec();
    timing.seconds = clock.nsecsElapsed() / 1e9;
    timing.guiCpuSeconds = threadCpuSeconds() - cpu;
    gaps.stop();
    // Read while the manager and its network object still exist; the mark covers the time since
    // resetPeakRss() above.
    timing.peakRssMb = peakRssMb();
    return timing;
}

// The bodies are counted and dropped, with no file written and no digest computed, so this is the
// cost of the transfer alone. http2Used ends up false if a single reply came over another
// protocol.
Timing runBare(const Build &build, const QUrl &base, bool *http2Used)
{
    Timing timing;
    QNetworkAccessManager network;
    QEventLoop loop;
    int index = 0;
    qint64 received = 0;
    bool allHttp2 = true;
    // The lambda refers to itself and to the locals by reference, which holds because the function
    // stays in loop.exec() until the chain has ended. Each finished reply starts the next request,
    // so there is one in flight at a time.
    std::function<void()> next = [&] {
        // Reached one call after the last file, when its reply has been counted.
        if (index == build.files.size()) {
            loop.quit();
            return;
        }
        QUrl relative;
        // DecodedMode takes the path literally: a percent sign in a file name gets encoded instead
        // of being read as the start of an escape.
        relative.setPath(build.files.at(index++).path, QUrl::DecodedMode);
        QNetworkReply *reply = network.get(QNetworkRequest(base.resolved(relative)));
        // reply is captured by value because the local variable is gone by the time the signal
        // arrives.
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            // Deletion waits until control is back in the event loop, so reply can still be read
            // below.
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError) {
                timing.error = reply->errorString();
                loop.quit();
                return;
            }
            received += reply->readAll().size();
            allHttp2 &= reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
            next();
        });
    };
    GapProbe gaps(&timing.maxGapMs);
    QElapsedTimer clock;
    clock.start();
    const double cpu = threadCpuSeconds();
    gaps.start();
    next();
    loop.exec();
    timing.seconds = clock.nsecsElapsed() / 1e9;
    timing.guiCpuSeconds = threadCpuSeconds() - cpu;
    gaps.stop();
    // The byte count is this loop's only check of content; a short transfer must not pass for a
    // fast one.
    if (timing.error.isEmpty() && received != build.bytes)
        timing.error = QStringLiteral("bare loop received %1 of %2 bytes").arg(received).arg(build.bytes);
    *http2Used = allHttp2;
    return timing;
}

// curl with every file in one config, then openssl over what it wrote; the
// digests are checked so that a wrong download cannot look fast.
// parallel: up to 6 transfers at once (curl --parallel), as a client
// built for long round trips would fetch.
Timing runCurl(const Build &build, const QUrl &base, const QString &target, bool http2, Timing *digest,
               bool parallel = false)
{
    // The returned Timing holds curl's time and errors, while the hashing time and any wrong
    // digest go to *digest. Callers have to look at both errors.
    Timing timing;
    QDir().mkpath(target);
    // Lies beside the target folder, not in it: "curl-0" gets "curl-0.curl". It is therefore not
    // part of the downloaded tree and is removed separately.
    const QString config = target + QStringLiteral(".curl");
    QByteArray text;
    QStringList outputs;
    for (const ManifestFile &file : build.files) {
        QUrl relative;
        relative.setPath(file.path, QUrl::DecodedMode);
        const QString output = QDir(target).filePath(file.path);
        outputs << output;
        // curl matches url and output lines in order, so the two have to be added as a pair. The
        // quotes let a path contain spaces.
        text += "url = \"" + base.resolved(relative).toEncoded() + "\"\n";
        text += "output = \"" + output.toUtf8() + "\"\n";
    }
    QFile configFile(config);
    if (!configFile.open(QIODevice::WriteOnly) || configFile.write(text) != text.size()) {
        timing.error = QStringLiteral("cannot write ") + config;
        return timing;
    }
    // Closing flushes the buffered text; curl opens the file by name and must find it complete.
    configFile.close();

    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    // Started ahead of the process, so curl's own start-up is part of its time.
    clock.start();
    // --fail turns an HTTP error status into a failed exit; without it the error page would be
    // saved as if it were the file. --create-dirs makes the subfolders that the manifest paths
    // need.
    QStringList arguments{QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail"),
                          QStringLiteral("--create-dirs"), QStringLiteral("--cacert"), TestCa::shared().caCertificatePath(),
                          http2 ? QStringLiteral("--http2") : QStringLiteral("--http1.1"), QStringLiteral("-K"), config};
    if (parallel)
        arguments << QStringLiteral("--parallel") << QStringLiteral("--parallel-max") << QStringLiteral("6")
                  << QStringLiteral("--no-progress-meter");
    curl.start(QStringLiteral("curl"), arguments);
    // The limit is 30 minutes, for openssl below as well.
    if (!curl.waitForFinished(1800000) || curl.exitCode() != 0) {
        timing.error = QStringLiteral("curl failed (exit %1)").arg(curl.exitCode());
        return timing;
    }
    timing.seconds = clock.nsecsElapsed() / 1e9;
    QFile::remove(config);

    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    clock.restart();
    // With -r each line begins with the digest, and the lines follow the order of the arguments.
    // Line i therefore belongs to file i in the check below.
    openssl.start(QStringLiteral("openssl"), QStringList{QStringLiteral("dgst"), QStringLiteral("-sha256"),
                                                         QStringLiteral("-r")} + outputs);
    if (!openssl.waitForFinished(1800000) || openssl.exitCode() != 0) {
        digest->error = QStringLiteral("openssl dgst failed");
        return timing;
    }
    digest->seconds = clock.nsecsElapsed() / 1e9;
    const QList<QByteArray> lines = openssl.readAllStandardOutput().split('\n');
    for (int i = 0; i < build.files.size(); ++i) {
        // value() gives an empty line when openssl printed too few, which counts as a mismatch.
        // The loop goes on after one, so the last wrong file is the one named.
        if (!lines.value(i).startsWith(build.files.at(i).sha256.toLatin1()))
            digest->error = QStringLiteral("curl fetched a wrong ") + build.files.at(i).path;
    }
    return timing;
}

void printTime(const char *label, double seconds, qint64 bytes)
{
    std::printf("  %-34s %8.2f s %7.0f MB/s\n", label, seconds, megabytes(bytes) / seconds);
}

// A target of 0 means there is none, and the number is printed alone. Where a target is given the
// launcher's time is the divisor, so higher is better for it: curl with openssl at 12 s against 10
// s gives 1.20.
void printRatio(const char *label, double ratio, double target = 0)
{
    if (target > 0)
        std::printf("  %-34s %8.2f    (target >= %.2f: %s)\n", label, ratio, target, ratio >= target ? "met" : "MISSED");
    else
        std::printf("  %-34s %8.2f\n", label, ratio);
}

// The closing slash matters: resolving a relative path replaces whatever follows the last slash.
// From "/big/" the path "Content/a.pak" becomes "/big/Content/a.pak"; from "/big" the channel
// would be lost.
QUrl channelUrl(quint16 port, const QString &channel)
{
    return QUrl(QStringLiteral("https://127.0.0.1:") + QString::number(port) + QLatin1Char('/') + channel
                + QLatin1Char('/'));
}

// Returns false in every case, so that a caller can report and give up in one statement.
bool fail(const QString &message)
{
    std::fprintf(stderr, "bench_install: %s\n", qPrintable(message));
    return false;
}

// Written data of earlier runs goes to disk before the next timed run
// starts: otherwise its write-back and journal commits fall into whichever
// run comes next, and the bare loop, which writes nothing, is spared them.
void settleDisk()
{
    ::sync();
}

// Best of `runs` for the launcher, curl (+ openssl) and the bare loop,
// interleaved, each starting on a settled disk.
bool measure(const Build &build, NginxFixture &nginx, const QString &work, const QString &protocol,
             const Options &options, int runs, bool bigTargets, bool smallTargets)
{
    const QUrl base = channelUrl(nginx.port(), build.name);
    const bool http2 = protocol == QLatin1String("h2");
    Timing launcher, curl, openssl, curlOpenssl, bare;
    // Far longer than a real run, so the first run replaces it.
    for (Timing *best : {&launcher, &curl, &openssl, &curlOpenssl, &bare})
        best->seconds = 1e9;
    // The gap and the memory peak are the worst over all runs, while the times are the best: a
    // single stall must not be hidden by a fast run.
    double maxGap = 0;
    double peak = 0;
    bool bareHttp2 = false;
    qsizetype connections = 0;
    for (int run = 0; run < runs; ++run) {
        const QString target = QDir(work).filePath(QStringLiteral("install-") + QString::number(run));
        settleDisk();
        // Log entries from this index on belong to the run that follows; earlier ones come from
        // previous runs.
        const qsizetype mark = nginx.accessLog().size();
        const Timing l = runLauncher(build, base, target);
        if (!l.error.isEmpty())
            return fail(QStringLiteral("launcher: ") + l.error);
        // nginx numbers its connections; the job's requests name theirs.
        nginx.waitForAccessLogEntries(int(mark + build.files.size()));
        // A set, so a thousand requests over one connection count once.
        QSet<qint64> used;
        const QList<orvel::test::NginxAccessEntry> log = nginx.accessLog();
        for (qsizetype i = mark; i < log.size(); ++i)
            used.insert(log.at(i).connection);
        // The highest count of all runs, so one run that opened a second connection is enough to
        // miss the target of 1.
        connections = std::max(connections, used.size());
        QDir(target).removeRecursively();
        // Copies the whole result, so that the CPU time printed below belongs to the same run as
        // the seconds it is divided by.
        if (l.seconds < launcher.seconds)
            launcher = l;
        maxGap = std::max(maxGap, l.maxGapMs);
        peak = std::max(peak, l.peakRssMb);
        if (options.launcherOnly)
            continue;

        const QString curlTarget = QDir(work).filePath(QStringLiteral("curl-") + QString::number(run));
        Timing d;
        settleDisk();
        const Timing c = runCurl(build, base, curlTarget, http2, &d);
        if (!c.error.isEmpty() || !d.error.isEmpty())
            return fail(c.error + d.error);
        QDir(curlTarget).removeRecursively();
        curl.seconds = std::min(curl.seconds, c.seconds);
        openssl.seconds = std::min(openssl.seconds, d.seconds);
        // The sum is taken within one run, not from the two separate bests: runs of 3.0 + 2.0 s
        // and 2.5 + 3.0 s give 5.0 s, not 4.5 s.
        curlOpenssl.seconds = std::min(curlOpenssl.seconds, c.seconds + d.seconds);

        settleDisk();
        const Timing b = runBare(build, base, &bareHttp2);
        if (!b.error.isEmpty())
            return fail(QStringLiteral("bare loop: ") + b.error);
        if (b.seconds < bare.seconds)
            bare = b;
    }
    if (options.launcherOnly) {
        std::printf("install: %s build, %s, launcher %.2f s, longest gap %.1f ms, peak RSS %.1f MB\n",
                    qPrintable(build.name), qPrintable(protocol), launcher.seconds, maxGap, peak);
        return true;
    }
    // Only the bare loop reports its protocol, so it stands as the check on the server's setting.
    // A silent fall-back to HTTP/1.1 would otherwise be printed as an h2 result.
    if (bareHttp2 != http2)
        return fail(QStringLiteral("the server did not speak ") + protocol);

    std::printf("install: %s build, %lld files, %.0f MB, %s, best of %d\n", qPrintable(build.name),
                (long long)build.files.size(), megabytes(build.bytes), qPrintable(protocol), runs);
    printTime("launcher (DownloadManager)", launcher.seconds, build.bytes);
    printTime("curl", curl.seconds, build.bytes);
    printTime("openssl dgst", openssl.seconds, build.bytes);
    printTime("curl + openssl", curlOpenssl.seconds, build.bytes);
    printTime("bare QNetworkAccessManager", bare.seconds, build.bytes);
    std::printf("  %-34s %8.3f ms\n", "launcher per file", launcher.seconds * 1000 / build.files.size());
    std::printf("  %-34s %8.3f ms\n", "bare loop per file", bare.seconds * 1000 / build.files.size());
    // CPU time of the thread as a share of the elapsed time: 0.6 s in a run of 2.0 s is 30 %.
    std::printf("  %-34s %8.0f %%\n", "GUI thread busy, launcher", 100 * launcher.guiCpuSeconds / launcher.seconds);
    std::printf("  %-34s %8.0f %%\n", "GUI thread busy, bare loop", 100 * bare.guiCpuSeconds / bare.seconds);
    // The big build is held to the curl and openssl total, the small one to the bare loop two
    // lines below. 1.0 asks the launcher to be at least as fast.
    printRatio("ratio (curl+openssl)/launcher", curlOpenssl.seconds / launcher.seconds, bigTargets ? 1.0 : 0);
    printRatio("ratio curl/launcher", curl.seconds / launcher.seconds);
    printRatio("ratio bare/launcher", bare.seconds / launcher.seconds, smallTargets ? 1.0 : 0);
    // The single connection is a target for h2 only; for HTTP/1.1 the count is printed without a
    // verdict.
    if (http2) {
        std::printf("  %-34s %8lld    (target 1: %s)\n", "TCP connections per launcher job",
                    (long long)connections, connections == 1 ? "met" : "MISSED");
    } else {
        std::printf("  %-34s %8lld\n", "TCP connections per launcher job", (long long)connections);
    }
    std::printf("  %-34s %8.1f ms (target <= 50: %s)\n", "longest GUI-thread gap (5 ms timer)", maxGap,
                maxGap <= 50 ? "met" : "MISSED");
    if (bigTargets) {
        std::printf("  %-34s %8.1f MB (target < 150: %s)\n", "peak RSS during the job", peak,
                    peak < 150 ? "met" : "MISSED");
    } else {
        std::printf("  %-34s %8.1f MB\n", "peak RSS during the job", peak);
    }
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

// What putting a finished job's files on the disk costs before its record
// is written: one syncfs() of the folder's file system against an
// fdatasync() of each file, each right after a job of its own (so both
// find the same amount of unwritten data), best of `runs`.
bool measureFlush(const Build &build, NginxFixture &nginx, const QString &work,
                  const QString &protocol, int runs)
{
    const QUrl base = channelUrl(nginx.port(), build.name);
    // Index 0 is the single syncfs, index 1 the sync of each file.
    double best[2] = {1e9, 1e9};
    double job = 1e9;
    for (int run = 0; run < runs; ++run) {
        for (int mode = 0; mode < 2; ++mode) {
            const QString target = QDir(work).filePath(QStringLiteral("flush-%1-%2").arg(run).arg(mode));
            // Clears out older unwritten data first, so that the flush timed below deals with what
            // this job left behind.
            settleDisk();
            const Timing l = runLauncher(build, base, target);
            if (!l.error.isEmpty())
                return fail(QStringLiteral("launcher: ") + l.error);
            job = std::min(job, l.seconds);
            const orvel::InstallTree tree(target);
            QElapsedTimer clock;
            // Started once the job is over, so the install itself is not in the flush time.
            clock.start();
            bool ok = true;
            if (mode == 0) {
                ok = tree.syncFileSystem();
            } else {
                // The call stands to the left of && ok, so the remaining files are still synced
                // after one has failed.
                for (const ManifestFile &file : build.files)
                    ok = tree.syncFile(file.path) && ok;
            }
            const double seconds = clock.nsecsElapsed() / 1e9;
            if (!ok)
                return fail(QStringLiteral("flush failed in ") + target);
            best[mode] = std::min(best[mode], seconds);
            QDir(target).removeRecursively();
        }
    }
    std::printf("flush before the record: %s build, %lld files, %.0f MB, %s, best of %d\n",
                qPrintable(build.name), (long long)build.files.size(), megabytes(build.bytes),
                qPrintable(protocol), runs);
    std::printf("  %-34s %8.1f ms\n", "one syncfs of the file system", best[0] * 1000);
    std::printf("  %-34s %8.1f ms\n", "fdatasync of each file", best[1] * 1000);
    printRatio("ratio per-file/syncfs", best[1] / best[0]);
    // Best flush against best job, which may come from different runs: 50 ms against 2 s is 2.5 %.
    std::printf("  %-34s %8.1f %%\n", "syncfs against the job (best)", 100 * best[0] / job);
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

// One launcher job and one curl run through the relay (a round trip per
// file makes these long, so once each).
bool measureRelayed(const Build &full, NginxFixture &nginx, const QString &work, const QString &protocol,
                    const Options &options)
{
    // A copy cut to the first relayFiles entries, or to the whole build if it has fewer. bytes is
    // summed again, or the rates would be worked out from files that were not fetched.
    Build build = full;
    build.files = full.files.mid(0, std::min<qsizetype>(options.relayFiles, full.files.size()));
    build.bytes = 0;
    for (const ManifestFile &file : std::as_const(build.files))
        build.bytes += file.size;
    DelayRelay relay;
    QString error;
    if (!relay.start(nginx.port(), options.relayDelayMs, &error))
        return fail(error);
    // The port is the relay's, not nginx's; that is what sends the requests through the delay.
    const QUrl base = channelUrl(relay.port(), build.name);
    const QString target = QDir(work).filePath(QStringLiteral("relay-install"));
    // At 25 ms each way, 3000 files fetched one per round trip take at least 150 s, which is why a
    // single run has to do.
    settleDisk();
    const Timing l = runLauncher(build, base, target);
    if (!l.error.isEmpty())
        return fail(QStringLiteral("launcher through the relay: ") + l.error);
    QDir(target).removeRecursively();
    const QString curlTarget = QDir(work).filePath(QStringLiteral("relay-curl"));
    Timing d;
    settleDisk();
    const Timing c = runCurl(build, base, curlTarget, protocol == QLatin1String("h2"), &d);
    if (!c.error.isEmpty() || !d.error.isEmpty())
        return fail(c.error + d.error);
    QDir(curlTarget).removeRecursively();
    Timing pd;
    settleDisk();
    // The same folder as the sequential curl run, emptied just above, so that this one also has to
    // create its files from nothing.
    const Timing p = runCurl(build, base, curlTarget, protocol == QLatin1String("h2"), &pd, true);
    if (!p.error.isEmpty() || !pd.error.isEmpty())
        return fail(p.error + pd.error);
    QDir(curlTarget).removeRecursively();

    std::printf("install through a relay, %d ms each way: %s build, %lld files, %.0f MB, %s, one run\n",
                options.relayDelayMs, qPrintable(build.name), (long long)build.files.size(),
                megabytes(build.bytes), qPrintable(protocol));
    printTime("launcher (DownloadManager)", l.seconds, build.bytes);
    printTime("curl", c.seconds, build.bytes);
    printTime("curl --parallel --parallel-max 6", p.seconds, build.bytes);
    std::printf("  %-34s %8.1f ms\n", "launcher per file", l.seconds * 1000 / build.files.size());
    std::printf("  %-34s %8.1f ms\n", "curl per file", c.seconds * 1000 / build.files.size());
    printRatio("ratio curl/launcher", c.seconds / l.seconds);
    // launcher / curl --parallel at most 1.25 where one h2 connection
    // carries several requests; over HTTP/1.1 the launcher keeps to one
    // connection, one request at a time, and curl opens six.
    printRatio("ratio curl --parallel/launcher", p.seconds / l.seconds,
               protocol == QLatin1String("h2") ? 0.8 : 0);
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

// The window against one request at a time, through a relay that is also a
// slow line: several in flight must cost nothing where bandwidth, not the
// round trip, is the limit.
bool measureSlowLine(const Build &full, NginxFixture &nginx, const QString &work, const QString &protocol,
                     const Options &options)
{
    // Cut as for the delay measurement, but shorter because the line sets the pace: 300 files of
    // 32 KB are 9,830,400 bytes, about 5 s at 2 MB/s.
    Build build = full;
    build.files = full.files.mid(0, std::min<qsizetype>(options.slowFiles, full.files.size()));
    build.bytes = 0;
    for (const ManifestFile &file : std::as_const(build.files))
        build.bytes += file.size;
    DelayRelay relay;
    QString error;
    if (!relay.start(nginx.port(), options.relayDelayMs, &error, options.slowBytesPerSecond))
        return fail(error);
    const QUrl base = channelUrl(relay.port(), build.name);
    const QString target = QDir(work).filePath(QStringLiteral("slow-install"));
    settleDisk();
    const Timing window = runLauncher(build, base, target);
    QDir(target).removeRecursively();
    settleDisk();
    // The final 1 allows one request in flight; otherwise the run is the same as the one before,
    // through the same relay.
    const Timing sequential = runLauncher(build, base, target, 1);
    QDir(target).removeRecursively();
    // Both runs are over by now; joining the texts works because the one that succeeded adds
    // nothing.
    if (!window.error.isEmpty() || !sequential.error.isEmpty())
        return fail(QStringLiteral("launcher on the slow line: ") + window.error + sequential.error);
    std::printf("install through a relay of %.1f MB/s, %d ms each way: %s build, %lld files, %.0f MB, %s, one run\n",
                options.slowBytesPerSecond / 1e6, options.relayDelayMs, qPrintable(build.name),
                (long long)build.files.size(), megabytes(build.bytes), qPrintable(protocol));
    printTime("launcher, several in flight", window.seconds, build.bytes);
    printTime("launcher, one at a time", sequential.seconds, build.bytes);
    // 0.95 leaves a little room for noise: 5.0 s one at a time against 5.2 s with several gives
    // 0.96 and still passes.
    printRatio("ratio one at a time/several", sequential.seconds / window.seconds, 0.95);
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

// Installs against a host that ends each connection after 100 requests
// with GOAWAY: none may lose a timeout to a request left unsent. What is
// lost is told by installs of the same build from the same host without
// the limit, in the same run.
bool measureGoaway(const Build &build, NginxFixture &nginx, const QString &work, const Options &options)
{
    // Restarts nginx with the given limit, then collects the time of each install. The list is
    // left sorted, which the fastest, median and slowest below depend on.
    const auto installs = [&](int keepaliveRequests, QList<double> *times) {
        nginx.stop();
        nginx.setKeepaliveRequests(keepaliveRequests);
        QString error;
        if (!nginx.start(&error))
            return fail(QStringLiteral("nginx: ") + error);
        // A restart may take another port.
        const QUrl base = channelUrl(nginx.port(), build.name);
        for (int run = 0; run < options.goawayRuns; ++run) {
            const QString target = QDir(work).filePath(QStringLiteral("goaway-install"));
            settleDisk();
            const Timing l = runLauncher(build, base, target);
            QDir(target).removeRecursively();
            if (!l.error.isEmpty()) {
                return fail(QStringLiteral("launcher, keepalive_requests %1: %2")
                                .arg(QString::number(keepaliveRequests), l.error));
            }
            times->append(l.seconds);
        }
        std::sort(times->begin(), times->end());
        return true;
    };
    QList<double> goaway;
    QList<double> plain;
    // The order has a second use: the run with the large limit comes last, so nginx is left
    // running with it for the flush measurement that follows in main().
    if (!installs(100, &goaway) || !installs(1000000, &plain))
        return false;
    // The harshest comparison the two lists allow: a slowest run of 3.1 s against a fastest plain
    // one of 1.2 s counts as 1.9 s lost.
    const double lost = goaway.constLast() - plain.constFirst();
    std::printf("install with GOAWAY every 100 requests: %s build, %lld files, h2, %d runs each\n",
                qPrintable(build.name), (long long)build.files.size(), int(goaway.size()));
    std::printf("  %-34s %8s %8s %8s\n", "", "fastest", "median", "slowest");
    // Expects a sorted, non-empty list. With an even number of runs the median is the upper of the
    // middle two: index 10 of 20.
    const auto row = [](const char *name, const QList<double> &times) {
        std::printf("  %-34s %6.2f s %6.2f s %6.2f s\n", name, times.constFirst(),
                    times.at(times.size() / 2), times.constLast());
    };
    row("without GOAWAY (reference)", plain);
    row("GOAWAY every 100 requests", goaway);
    std::printf("  %-34s %8.2f s (target <= 10: %s)\n", "most lost (slowest - best plain)",
                lost, lost <= 10 ? "met" : "MISSED");
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

bool parseOptions(const QStringList &arguments, Options *options)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &name = arguments.at(i);
        // Takes the argument after the name by moving i forward. A missing one reads as an empty
        // string and fails to parse. The option is written only for a number of 0 or more; options
        // that cannot be 0 add their own test below.
        const auto number = [&](auto *value) {
            bool ok = false;
            const qint64 parsed = arguments.value(++i).toLongLong(&ok);
            if (ok && parsed >= 0)
                *value = std::remove_pointer_t<decltype(value)>(parsed);
            return ok && parsed >= 0;
        };
        // Stays false for a name that matches nothing, so an unknown option also ends in the usage
        // text.
        bool ok = false;
        if (name == QLatin1String("--big-files"))
            ok = number(&options->bigFiles) && options->bigFiles > 0;
        else if (name == QLatin1String("--big-mb"))
            ok = number(&options->bigMegabytes) && options->bigMegabytes > 0;
        else if (name == QLatin1String("--small-files"))
            ok = number(&options->smallFiles) && options->smallFiles > 0;
        else if (name == QLatin1String("--small-kb"))
            ok = number(&options->smallKilobytes) && options->smallKilobytes > 0;
        else if (name == QLatin1String("--runs"))
            ok = number(&options->runs) && options->runs > 0;
        else if (name == QLatin1String("--small-runs"))
            ok = number(&options->smallRuns) && options->smallRuns > 0;
        else if (name == QLatin1String("--relay-files"))
            ok = number(&options->relayFiles);
        else if (name == QLatin1String("--relay-ms"))
            ok = number(&options->relayDelayMs);
        else if (name == QLatin1String("--slow-files"))
            ok = number(&options->slowFiles);
        else if (name == QLatin1String("--goaway-runs"))
            ok = number(&options->goawayRuns);
        else if (name == QLatin1String("--launcher-only"))
            ok = options->launcherOnly = true;
        else if (name == QLatin1String("--protocol")) {
            const QString value = arguments.value(++i);
            ok = value == QLatin1String("h2") || value == QLatin1String("http/1.1");
            // Replaces the default pair, so only the named protocol is run. A bad value is stored
            // too, but the function then returns false and main() exits.
            options->protocols = {value};
        }
        if (!ok) {
            std::fprintf(stderr,
                         "usage: bench_install [--big-files N] [--big-mb MB] [--small-files N] [--small-kb KB]\n"
                         "                     [--runs N] [--small-runs N] [--relay-files N] [--relay-ms MS]\n"
                         "                     [--slow-files N] [--goaway-runs N]\n"
                         "                     [--protocol h2|http/1.1]\n"
                         "                     [--launcher-only]\n");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    // Exit code 2 stands for wrong arguments, 1 for a benchmark that could not be completed.
    if (!parseOptions(app.arguments(), &options))
        return 2;
    if (!TestCa::shared().isValid()) {
        fail(QStringLiteral("test CA: ") + TestCa::shared().error());
        return 1;
    }
    // Has to come before the first request, as the test server's certificate is checked against
    // this CA.
    TestCa::shared().trustInDefaultConfiguration();

    NginxFixture nginx;
    // nginx's default of 1000 requests per connection ends an h2 connection
    // with GOAWAY during the many-file build; Qt 6.4 then now and again
    // leaves a request hanging until its transfer timeout, which would
    // measure that instead of the transfer.
    nginx.setKeepaliveRequests(1000000);
    const QString root = nginx.root();
    // Holds the staged builds and each run's output; the folder is deleted with this object when
    // main() returns.
    QTemporaryDir work(QDir::temp().filePath(QStringLiteral("orvel-bench-install-XXXXXX")));
    QString error;
    if (root.isEmpty() || !work.isValid()) {
        fail(QStringLiteral("no temporary folders"));
        return 1;
    }

    // About 1 GB in about 200 files of 2.5 to 7.5 MB, and many small ones.
    const qint64 bigAverage = options.bigMegabytes * 1000 * 1000 / options.bigFiles;
    // Spreads sizes between half and one and a half times the average without a random source. At
    // an average of 5,000,000, file 0 gets 2,500,000 bytes; file 1 has the remainder 919 and gets
    // 2,500,000 + 4,595,000 = 7,095,000.
    const auto bigSize = [&](int i) { return bigAverage / 2 + (bigAverage * ((i * 7919) % 1000)) / 1000; };
    const auto bigPath = [](int i) {
        return QStringLiteral("Content/Paks/pack-%1.pak").arg(i, 3, 10, QLatin1Char('0'));
    };
    const auto smallSize = [&](int) { return options.smallKilobytes * 1024; };
    // Puts a hundred files in each folder: number 2345 becomes
    // Content/Assets/23/asset-2345.uasset.
    const auto smallPath = [](int i) {
        return QStringLiteral("Content/Assets/%1/asset-%2.uasset").arg(i / 100, 2, 10, QLatin1Char('0')).arg(i, 4, 10, QLatin1Char('0'));
    };
    Build big;
    Build small;
    const QString bigStage = work.filePath(QStringLiteral("stage-big"));
    const QString smallStage = work.filePath(QStringLiteral("stage-small"));
    // Evaluation stops at the first step that fails, so error holds that step's message. Both
    // stages are published into folders under the nginx root that bear the channel names, where
    // channelUrl() expects them.
    if (!writeBuild(bigStage, options.bigFiles, bigSize, bigPath, &error)
        || !writeBuild(smallStage, options.smallFiles, smallSize, smallPath, &error)
        || !publish(bigStage, QDir(root).filePath(QStringLiteral("big")), QStringLiteral("big"), &big, &error)
        || !publish(smallStage, QDir(root).filePath(QStringLiteral("small")), QStringLiteral("small"), &small, &error)) {
        fail(error);
        return 1;
    }

    for (const QString &protocol : std::as_const(options.protocols)) {
        // Set while nginx is stopped: the end of each pass stops it, so the next start() picks up
        // the other protocol.
        nginx.setHttp2Enabled(protocol == QLatin1String("h2"));
        if (!nginx.start(&error)) {
            fail(QStringLiteral("nginx: ") + error);
            return 1;
        }
        // The two flags choose which targets apply: curl and memory for the big build, the bare
        // loop for the small one.
        if (!measure(big, nginx, work.path(), protocol, options, options.runs, true, false)
            || !measure(small, nginx, work.path(), protocol, options, options.smallRuns, false, true)) {
            return 1;
        }
        if (options.relayFiles > 0 && !options.launcherOnly && !measureRelayed(small, nginx, work.path(), protocol, options))
            return 1;
        if (options.slowFiles > 0 && !options.launcherOnly
            && !measureSlowLine(small, nginx, work.path(), protocol, options)) {
            return 1;
        }
        // Only for h2, as GOAWAY is an HTTP/2 frame. This step restarts nginx, possibly on another
        // port, so later steps have to ask for the port again, as measureFlush() does.
        if (protocol == QLatin1String("h2") && options.goawayRuns > 0 && !options.launcherOnly
            && !measureGoaway(small, nginx, work.path(), options)) {
            return 1;
        }
        // At most three runs, since each one installs the build twice, once per way of flushing:
        // the default of 5 becomes 3 and makes six installs.
        if (!options.launcherOnly
            && (!measureFlush(big, nginx, work.path(), protocol, std::min(options.runs, 3))
                || !measureFlush(small, nginx, work.path(), protocol, std::min(options.smallRuns, 3)))) {
            return 1;
        }
        nginx.stop();
    }
    // Missed targets do not change the exit code; they appear only in the printed text.
    return 0;
}
