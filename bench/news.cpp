// The news page loading the largest feed the service client accepts
// (150 000 articles in 16 MiB), every article naming one large local
// picture: the longest gap a 5 ms timer on the GUI thread sees from the
// request to the last picture shown, and the peak resident memory. The
// references, measured in the same run: the same timer with the page idle,
// and the page loading a feed of 50 articles with the same picture.
#include "data/gameprofile.h"
#include "net/apiclient.h"
#include "pages/newscard.h"
#include "pages/newspage.h"
#include "pages/newspictures.h"
#include "support/httpstestserver.h"
#include "support/probes.h"
#include "support/testca.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using orvel::ApiClient;
using orvel::GameProfile;
using orvel::NewsPage;
using orvel::bench::GapProbe;
using orvel::test::HttpsTestServer;
using orvel::test::TestCa;
using orvel::test::TestResponse;

namespace {

constexpr int kFeedArticles = 150000;
constexpr double kStallTargetMs = 100;
constexpr double kPeakTargetMb = 200;

// The feed as the studio's host could send it: articles of every date in a
// scrambled order, padded so that the document just fits the limit.
QByteArray makeFeed(int count, const QString &picture, qint64 budget)
{
    const QByteArray image = picture.toUtf8();
    const QByteArray head = "{\"articles\":[";
    // Each article gets an equal share of the budget once the opening text and the closing "]}"
    // are taken off, rounded down. For 150 000 articles in 16 777 216 bytes that is (16777216 - 13
    // - 2) / 150000 = 111 bytes.
    const qint64 perArticle = (budget - head.size() - 2) / count;
    QByteArray feed = head;
    feed.reserve(qsizetype(budget));
    for (int i = 0; i < count; ++i) {
        // 7919 shares no factor with 9000, so 9000 articles in a row get 9000 different days:
        // offsets 0, 7919, 6838 and so on. The product is taken in 64 bits because an int would
        // overflow from about 271 000 articles on.
        const QDate date = QDate(2000, 1, 1).addDays((qint64(i) * 7919) % 9000);
        QByteArray one = "{\"id\":\"n" + QByteArray::number(i) + "\",\"title\":\"A"
            + QByteArray::number(i) + "\",\"date\":\"" + date.toString(Qt::ISODate).toUtf8()
            + "\",\"image\":\"" + image + "\",\"summary\":\"";
        // The 3 stands for the closing quote and brace and the comma between articles. With a
        // share of 111 bytes, a six-digit index and a 20-byte picture path, the text so far takes
        // 96 bytes, which leaves 12 for padding. At least one byte is written even if the share is
        // used up, so a long path can push the document past its budget; main() checks the large
        // feed for that.
        const qint64 pad = perArticle - one.size() - 3;
        one += QByteArray(int(std::max<qint64>(1, pad)), 's') + "\"}";
        if (i > 0)
            feed += ',';
        feed += one;
    }
    feed += "]}";
    return feed;
}

// The server runs in a child process (this program with --serve), so that
// neither its work nor its buffers count as the launcher's.
class ServerProcess
{
public:
    // Blocks until the child has printed its line. On each way out without a usable line m_port
    // stays 0, which isListening() reports as a failure.
    ServerProcess(const QString &small, const QString &large)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--serve"), small, large});
        if (!m_process.waitForStarted(10000))
            return;
        // "PORT CA-PATH" once it listens.
        while (m_process.waitForReadyRead(30000)) {
            // Output can arrive in pieces, so a partial line means waiting for more rather than
            // parsing what is there.
            if (!m_process.canReadLine())
                continue;
            const QList<QByteArray> fields = m_process.readLine().trimmed().split(' ');
            if (fields.size() == 2) {
                m_port = fields.at(0).toInt();
                m_caPath = QString::fromLocal8Bit(fields.at(1));
            }
            return;
        }
    }
    ~ServerProcess()
    {
        // The child sits in its event loop and does not end by itself, so it is killed and then
        // given up to 5 s to go.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool isListening() const { return m_port > 0; }
    QString caPath() const { return m_caPath; }
    // The path comes without a leading slash: "small" becomes ".../small", which matches the
    // "/small" response set in serve().
    QString url(const char *path) const
    {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(m_port).arg(QLatin1String(path));
    }

private:
    QProcess m_process;
    int m_port = 0;
    QString m_caPath;
};

// The child's side of ServerProcess. If it returns 1 before printing, the parent's wait ends
// without a line and the port stays 0.
int serve(const QString &smallPath, const QString &largePath)
{
    const auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    if (!TestCa::shared().isValid())
        return 1;
    HttpsTestServer server;
    if (!server.listen())
        return 1;
    server.setResponse(QStringLiteral("/small"), TestResponse::json(read(smallPath)));
    server.setResponse(QStringLiteral("/large"), TestResponse::json(read(largePath)));
    // Printed only after both responses are set, so the parent can send a request as soon as it
    // has read the line.
    std::printf("%d %s\n", int(server.port()), qPrintable(TestCa::shared().caCertificatePath()));
    // Standard output is a pipe here and therefore buffered; without the flush the line would stay
    // in this process while exec() runs, and the parent would wait in vain.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

struct Load
{
    double stallMs = 0;
    double peakMb = 0;
    double seconds = 0;
    int cards = 0;
    int decodes = 0;
    bool ok = false;
};

// One page from nothing to every card laid out with its picture decoded.
Load loadPage(ApiClient &api, const QString &url)
{
    GameProfile profile;
    profile.studio = QStringLiteral("ORVEL GAMES");
    profile.endpoints.news = url;
    Load load;
    // Restarted for each load, so that earlier peaks, such as the full-size picture painted in
    // main(), are not charged to this page.
    orvel::bench::resetPeakRss();
    {
        NewsPage page(&api, profile);
        page.resize(1400, 850);
        page.show();
        // Handles the events of showing the empty page before the probe starts, so that they do
        // not count as a stall of the load.
        QCoreApplication::processEvents();

        // The probe is given the address of load.stallMs, so load is declared outside this block
        // and outlives it.
        GapProbe gaps(&load.stallMs);
        QElapsedTimer clock;
        clock.start();
        gaps.start();
        page.pageShown();
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            // An idle picture loader alone proves nothing, since it is also idle before the first
            // picture is asked for; hence the demand for at least one decode. The 60 s limit ends
            // the wait for a load that never gets there.
            const bool done = !page.isFeedPending() && page.pictures()->isIdle()
                && page.pictures()->decodeCount() > 0;
            if (done || clock.elapsed() > 60000)
                loop.quit();
        });
        poll.start();
        loop.exec();
        // A last turn for the repaints the decoded pictures asked for.
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
        gaps.stop();
        load.seconds = clock.elapsed() / 1000.0;
        load.cards = int(page.cards().size());
        load.decodes = page.pictures()->decodeCount();
        // The card count must match exactly, so a feed with fewer than MaxArticles articles is
        // reported as a load that did not finish.
        load.ok = !page.isFeedPending() && load.cards == NewsPage::MaxArticles;
    }
    // Read after the page is gone, which loses nothing: a peak does not fall when memory is
    // released.
    load.peakMb = orvel::bench::peakRssMb();
    return load;
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char **argv)
{
    // Checked before the QApplication is made, because a process may hold only one application
    // object and the server needs no widgets.
    if (argc == 4 && QByteArray(argv[1]) == "--serve") {
        QCoreApplication app(argc, argv);
        return serve(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    // Text that is not a number gives 0 from atoi() and so one article, which also keeps
    // makeFeed() from dividing by zero.
    const int articles = argc > 1 ? std::max(1, atoi(argv[1])) : kFeedArticles;

    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.jpg"));
    {
        // 6000 x 4000: 96 MB once decoded in full.
        QImage large(6000, 4000, QImage::Format_RGB32);
        // The enclosing block frees the image and its 6000 x 4000 x 4 bytes before any memory is
        // measured.
        QPainter p(&large);
        p.fillRect(large.rect(), QColor(40, 90, 160));
        p.fillRect(QRect(1000, 1000, 4000, 2000), QColor(200, 120, 30));
        p.end();
        if (!large.save(picture, "JPG", 85)) {
            std::fprintf(stderr, "news: could not write the picture\n");
            return 1;
        }
    }
    const QByteArray large = makeFeed(articles, picture, ApiClient::MaxBodyBytes);
    // For 50 articles the share is (6000 - 15) / 50 = 119 bytes, close to the 111 of the full
    // feed, so the two feeds differ in length rather than in the shape of an article.
    const QByteArray small = makeFeed(NewsPage::MaxArticles, picture, 50 * 120);
    if (large.size() > ApiClient::MaxBodyBytes) {
        std::fprintf(stderr, "news: %d articles do not fit in %lld bytes\n", articles,
                     static_cast<long long>(ApiClient::MaxBodyBytes));
        return 1;
    }
    const auto write = [&dir](const char *name, const QByteArray &bytes) {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    if (!write("small.json", small) || !write("large.json", large)) {
        std::fprintf(stderr, "news: could not write the feeds\n");
        return 1;
    }
    // Started once both files are complete, since the child reads each of them a single time. It
    // is declared after dir, so the child is stopped before the directory is removed.
    ServerProcess server(dir.filePath(QStringLiteral("small.json")),
                         dir.filePath(QStringLiteral("large.json")));
    if (!server.isListening()) {
        std::fprintf(stderr, "news: the test server did not start\n");
        return 1;
    }
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    if (!trusted.addCaCertificates(server.caPath())) {
        std::fprintf(stderr, "news: could not read the test CA\n");
        return 1;
    }
    // Set before the first request, so that connections using the default configuration accept the
    // server's certificate.
    QSslConfiguration::setDefaultConfiguration(trusted);

    ApiClient api;
    // Both feeds are still held by this function, so their bytes are part of this figure and of
    // the peaks below.
    const double baseMb = orvel::bench::currentRssMb();
    double idleGap = 0;
    {
        GapProbe gaps(&idleGap);
        QEventLoop loop;
        gaps.start();
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        gaps.stop();
    }
    const Load reference = loadPage(api, server.url("small"));
    const Load full = loadPage(api, server.url("large"));
    if (!reference.ok || !full.ok) {
        std::fprintf(stderr, "news: a load did not finish (%d and %d cards)\n", reference.cards,
                     full.cards);
        return 1;
    }

    std::printf("news: a feed of %d articles (%lld bytes), each naming one 6000 x 4000 JPEG\n",
                articles, static_cast<long long>(large.size()));
    std::printf("  %-44s %8.1f ms\n", "idle page, longest gap (5 ms timer)", idleGap);
    std::printf("  %-44s %8.1f ms (%.2f s, %d cards, %d decodes)\n",
                "50-article feed, longest gap", reference.stallMs, reference.seconds,
                reference.cards, reference.decodes);
    std::printf("  %-44s %8.1f ms (%.2f s, %d cards, %d decodes; target < %.0f: %s)\n",
                "full feed, longest gap", full.stallMs, full.seconds, full.cards, full.decodes,
                kStallTargetMs, verdict(full.stallMs < kStallTargetMs));
    std::printf("  %-44s %8.2f\n", "ratio full / 50-article gap", full.stallMs / reference.stallMs);
    std::printf("  %-44s %8.1f MB\n", "resident before loading", baseMb);
    std::printf("  %-44s %8.1f MB\n", "peak, 50-article feed", reference.peakMb);
    std::printf("  %-44s %8.1f MB (target < %.0f: %s)\n", "peak, full feed", full.peakMb,
                kPeakTargetMb, verdict(full.peakMb < kPeakTargetMb));
    std::printf("  %-44s %8.2f\n", "ratio full / 50-article peak", full.peakMb / reference.peakMb);
    // A missed target changes only the printed verdict; the exit code reports whether the
    // measurement itself worked.
    return 0;
}
