// The news page: built-in articles at once, the live feed once, cards with
// their sizes and art, the reading view's blocks and reading time, and feed
// text that can never turn into markup.

#include "data/gameprofile.h"
#include "net/apiclient.h"
#include "pages/newscard.h"
#include "pages/newspictures.h"
#include "pages/newspage.h"
#include "support/httpstestserver.h"
#include "support/logcapture.h"
#include "support/testca.h"
#include "theme/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace orvel;
using namespace orvel::test;

namespace {

// Runs NewsPage against a local HTTPS server and tests NewsCard on its own as well. A page test
// sets the answer for "/news" first and then calls pageShown(), which puts up the built-in article
// and starts the single feed request. Once the request has ended and the feed has been read, the
// test looks at the articles, the cards, or the blocks of the reading view. Server, client and log
// are new for each test or data row, and a page borrows the client, so it must be gone before
// cleanup. Pictures are decoded in the background, so those tests grab cards repeatedly until the
// result shows.
const QString kBuiltInId = QStringLiteral("2026-08-31-development-update");

// Joins numbered words with single spaces, so the word count is known exactly: words(3) is "word0
// word1 word2", and words(0) is an empty string.
QString words(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("word%1").arg(i);
    return list.join(QLatin1Char(' '));
}

// The date is passed as text and not as a QDate, so that a test can also send one the page must
// refuse.
QJsonObject article(const QString &id, const QString &title, const QString &date,
                    const QString &body = QStringLiteral("Short body."),
                    const QString &category = QStringLiteral("Patch notes"))
{
    return QJsonObject{{"id", id},           {"title", title},
                       {"category", category}, {"date", date},
                       {"summary", QStringLiteral("A summary of %1.").arg(title)},
                       {"body", body},       {"image", QString()}};
}

// Leaves the request open without an answer, which holds a page in the state before its feed
// arrives.
TestResponse silent()
{
    TestResponse response;
    response.noResponse = true;
    return response;
}

TestResponse dropped()
{
    TestResponse response;
    response.closeWithoutResponse = true;
    return response;
}

TestResponse plainBody(const QByteArray &body)
{
    TestResponse response;
    response.body = body;
    return response;
}

QByteArray feed(const QJsonArray &articles)
{
    return QJsonDocument(QJsonObject{{"articles", articles}}).toJson(QJsonDocument::Compact);
}

// What the body container holds, in layout order: "P:text", "H:text",
// "B:text" for the blocks and "+N" for fixed spacing.
QStringList bodyLayout(NewsPage &page)
{
    auto *body = page.findChild<QWidget *>(QStringLiteral("newsBody"));
    QStringList items;
    if (!body)
        return items;
    // Only the direct items of the layout are walked, so spacing is reported in its place between
    // the blocks.
    QLayout *layout = body->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QSpacerItem *spacer = item->spacerItem()) {
            // Heading and paragraph are both plain labels and differ here by font weight alone.
            // The label test must come before the general widget test, or each would be listed as
            // a bullet row without any text.
            items << QStringLiteral("+%1").arg(spacer->sizeHint().height());
        } else if (auto *label = qobject_cast<QLabel *>(item->widget())) {
            const bool heading = label->font().weight() == QFont::DemiBold;
            items << QStringLiteral("%1:%2").arg(heading ? "H" : "P", label->text());
        } else if (QWidget *row = item->widget()) {
            // A bullet is a row widget holding a label for its dash and one for its text, so "-
            // one" comes out as "B:—|one".
            const QList<QLabel *> labels = row->findChildren<QLabel *>();
            QStringList texts;
            for (QLabel *label : labels)
                texts << label->text();
            items << QStringLiteral("B:%1").arg(texts.join(QLatin1Char('|')));
        }
    }
    return items;
}

} // namespace

class tst_NewsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readingMinutes_data();
    void readingMinutes();
    void builtInArticlesShowAtOnce();
    void liveFeedReplacesTheListOnce();
    void failedFeedKeepsTheBuiltInArticles_data();
    void failedFeedKeepsTheBuiltInArticles();
    void cardSizesAndOrder();
    void cardArtIsPerArticle();
    void cardPictureSources_data();
    void cardPictureSources();
    void cardsOpenWithClickAndKeyboard();
    void longFeedShowsTheNewestFifty();
    void onePictureIsDecodedOncePerSize();
    void pictureBeyondTheAllocationLimitIsNotShown();
    void readingViewBlocks_data();
    void readingViewBlocks();
    void readingViewHeader();
    void unknownAndDuplicateIds();
    void feedMarkupStaysText();
    void cardFocusRingOnlyForTheKeyboard_data();
    void cardFocusRingOnlyForTheKeyboard();
    void cardsPressedByScreenReaders();

private:
    // A page whose feed address is the test server's "/news".
    std::unique_ptr<NewsPage> makePage();
    // Serves body on "/news", shows the page and waits until the request has
    // been answered and handled.
    bool loadLive(NewsPage &page, const TestResponse &response);

    std::unique_ptr<HttpsTestServer> m_server;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<LogCapture> m_log;
};

void tst_NewsPage::initTestCase()
{
    QVERIFY2(TestCa::shared().isValid(), qPrintable(TestCa::shared().error()));
    // Done once before the first test, so the clients created in init() accept the test server's
    // certificate.
    TestCa::shared().trustInDefaultConfiguration();
}

// A new server starts with no recorded requests, which lets the tests compare request counts with
// exact numbers.
void tst_NewsPage::init()
{
    m_server = std::make_unique<HttpsTestServer>();
    QVERIFY2(m_server->listen(), qPrintable(m_server->error()));
    m_api = std::make_unique<ApiClient>();
    m_log = std::make_unique<LogCapture>();
}

// Takes things down in the reverse order of init(), so the client is gone before the server it
// talks to.
void tst_NewsPage::cleanup()
{
    m_log.reset();
    m_api.reset();
    m_server.reset();
}

// The page gets a bare pointer to the client. As a local of the test function it is destroyed
// before cleanup() deletes that client.
std::unique_ptr<NewsPage> tst_NewsPage::makePage()
{
    GameProfile profile;
    profile.studio = QStringLiteral("ORVEL GAMES");
    profile.endpoints.news = m_server->url(QStringLiteral("/news")).toString();
    auto page = std::make_unique<NewsPage>(m_api.get(), profile);
    page->resize(1000, 800);
    return page;
}

bool tst_NewsPage::loadLive(NewsPage &page, const TestResponse &response)
{
    // The answer must be in place before pageShown(), because the page asks for its feed once and
    // would not pick up a later one.
    m_server->setResponse(QStringLiteral("/news"), response);
    page.pageShown();
    // The feed is read off the GUI thread once it has arrived.
    return QTest::qWaitFor([this, &page] {
        // Both conditions are needed: the request count drops to zero when the answer has arrived,
        // but the page may still be reading it and not have its new cards yet.
        return m_api->inFlightCount() == 0 && !page.isFeedPending();
    }, 15000);
}

void tst_NewsPage::readingMinutes_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("minutes");
    // The result has a lower limit of one minute, even for no words at all.
    QTest::newRow("empty") << QString() << 1;
    QTest::newRow("219 words") << words(219) << 1;
    QTest::newRow("330 words, 1.5 rounds up") << words(330) << 2;
    // The rows fit 220 words a minute with halves rounded up. 550 / 220 is 2.5 and must give 3;
    // rounding halves to the even number would give 2.
    QTest::newRow("550 words, 2.5 rounds up") << words(550) << 3;
    // Counting the empty pieces between doubled spaces would make 659 words and 3 minutes instead
    // of 2.
    QTest::newRow("doubled spaces are no words") << words(330).replace(" ", "  ") << 2;
    // The 300 real words take 1.36 minutes and round to 1. Counting the 204 loose marks as well
    // would make 504 words and 2 minutes.
    QTest::newRow("dashes and dots are no words")
        << words(300) + QStringLiteral(" — — - ... ") + QStringLiteral(" —").repeated(200) << 1;
    QTest::newRow("a line break does not split") << QStringLiteral("one\ntwo three") << 1;
}

void tst_NewsPage::readingMinutes()
{
    QFETCH(QString, body);
    QFETCH(int, minutes);
    QCOMPARE(newsReadingMinutes(body), minutes);
}

void tst_NewsPage::builtInArticlesShowAtOnce()
{
    auto page = makePage();
    QVERIFY(page->cards().isEmpty());
    QVERIFY(!page->isLoaded());

    // The server stays silent, so whatever the page shows next cannot have come from the feed.
    m_server->setResponse(QStringLiteral("/news"), silent());
    page->pageShown();
    QVERIFY(page->isLoaded());
    QCOMPARE(page->cards().size(), 1);
    QCOMPARE(page->cards().first()->articleId(), kBuiltInId);
    QVERIFY(!page->cards().first()->isCompact());
    QCOMPARE(m_api->inFlightCount(), 1);
    // Ends the open request while the page still exists, as no answer will ever complete it.
    m_api->abortAll();
}

void tst_NewsPage::liveFeedReplacesTheListOnce()
{
    auto page = makePage();
    // Sent with the older article first, so the order checked below has to come from sorting by
    // date.
    const QByteArray live = feed({article("older", "Older", "2026-09-01"),
                                  article("newest", "Newest", "2026-09-20")});
    QVERIFY(loadLive(*page, TestResponse::json(live)));
    QCOMPARE(m_server->requestCount(QStringLiteral("/news")), 1);

    QCOMPARE(page->articles().size(), 2);
    QCOMPARE(page->articles().first().id, QStringLiteral("newest"));
    const QList<NewsCard *> cards = page->cards();
    QCOMPARE(cards.size(), 2);
    QCOMPARE(cards.at(0)->articleId(), QStringLiteral("newest"));
    QCOMPARE(cards.at(1)->articleId(), QStringLiteral("older"));

    // The built-in card is gone from the column and deleted later.
    QTest::qWait(0);
    // Objects given to deleteLater() go away when this event is handled. Without sending it here
    // the built-in card could still be a child and be counted as a third one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(page->findChildren<NewsCard *>().size(), 2);

    // Showing the page again fetches nothing more.
    page->pageShown();
    page->pageShown();
    QCOMPARE(m_api->inFlightCount(), 0);
    // Leaves a wrongly sent second request time to reach the server before its count is read.
    QTest::qWait(50);
    QCOMPARE(m_server->requestCount(QStringLiteral("/news")), 1);
    QCOMPARE(page->cards().size(), 2);
}

void tst_NewsPage::failedFeedKeepsTheBuiltInArticles_data()
{
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<QString>("logged");
    QTest::newRow("server error") << TestResponse::json("{}", 500)
                                  << "News feed unavailable, showing bundled articles:";
    QTest::newRow("not JSON") << plainBody("<html>down</html>")
                              << "News feed unavailable, showing bundled articles:";
    QTest::newRow("connection dropped") << dropped()
                                        << "News feed unavailable, showing bundled articles:";
    // Valid JSON whose entries are unusable: one has an empty title, the other a date that is not
    // in ISO form. With both dropped nothing remains, and that must not empty the page.
    QTest::newRow("no usable articles")
        << TestResponse::json(feed({article("x", "", "2026-09-01"),
                                    article("y", "Bad date", "31.08.2026")}))
        << "News feed contained no usable articles:";
    QTest::newRow("no articles key") << TestResponse::json("{\"items\": []}")
                                     << "News feed contained no usable articles:";
}

void tst_NewsPage::failedFeedKeepsTheBuiltInArticles()
{
    QFETCH(TestResponse, response);
    QFETCH(QString, logged);
    auto page = makePage();
    QVERIFY(loadLive(*page, response));
    // The reason is logged once. It names either a feed that could not be had or one without
    // usable articles, depending on the row.
    QCOMPARE(m_log->count(logged, QStringLiteral("orvel.ui")), 1);
    QCOMPARE(page->articles().size(), 1);
    QCOMPARE(page->cards().size(), 1);
    QCOMPARE(page->cards().first()->articleId(), kBuiltInId);
}

void tst_NewsPage::cardSizesAndOrder()
{
    auto page = makePage();
    QVERIFY(loadLive(*page, TestResponse::json(feed({article("a", "A", "2026-01-05"),
                                                      article("c", "C", "2026-03-01"),
                                                      article("b", "B", "2026-02-10")}))));
    const QList<NewsCard *> cards = page->cards();
    QCOMPARE(cards.size(), 3);
    const QStringList order{"c", "b", "a"};
    for (int i = 0; i < cards.size(); ++i) {
        QCOMPARE(cards.at(i)->articleId(), order.at(i));
        // The newest article gets the full card and those after it the compact form, so the size
        // follows from the position after sorting and not from the feed's own order.
        QCOMPARE(cards.at(i)->isCompact(), i > 0);
        QCOMPARE(cards.at(i)->height(), i == 0 ? NewsCard::kFullHeight : NewsCard::kCompactHeight);
    }
    QCOMPARE(NewsCard::kFullHeight, 300);
    QCOMPARE(NewsCard::kCompactHeight, 116);
    QCOMPARE(cards.first()->metaText(), QStringLiteral("MARCH 1, 2026   ·   1 MIN READ"));
}

void tst_NewsPage::cardArtIsPerArticle()
{
    // Paints a card without showing it and returns the picture it cached. The date is the same for
    // each call, so differences come from the id, the title or the size.
    const auto art = [](const QString &id, const QString &title, bool compact) {
        NewsArticle a;
        a.id = id;
        a.title = title;
        a.date = QDate(2026, 8, 31);
        NewsCard card(a, compact);
        card.resize(600, card.height());
        card.grab();
        return card.imageCache().toImage();
    };
    const QImage first = art("one", "Title", false);
    QVERIFY(!first.isNull());
    // On a full card the art spans the width at a height of 168. On a compact one it is 168 wide
    // and as high as the card, 116.
    QCOMPARE(first.size(), QSize(600, 168));
    // The id alone decides the art, so correcting a headline does not change an article's picture.
    QCOMPARE(art("one", "Other title", false), first);
    QVERIFY2(art("two", "Title", false) != first, "two articles share their art");
    // Without an id the title names the art.
    QCOMPARE(art("", "Title", false), art("", "Title", false));
    QVERIFY(art("", "Title", false) != art("", "Another", false));
    QCOMPARE(art("one", "Title", true).size(), QSize(168, 116));

    // A picture that exists is used instead.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.png"));
    QImage picture(40, 20, QImage::Format_RGB32);
    // One flat colour survives scaling and cropping unchanged, so a single pixel is enough to
    // recognise the picture.
    picture.fill(QColor(200, 30, 30));
    QVERIFY(picture.save(path));
    NewsArticle withPicture;
    withPicture.id = QStringLiteral("one");
    withPicture.title = QStringLiteral("Title");
    withPicture.image = path;
    NewsCard card(withPicture, false);
    QVERIFY(card.hasPicture());
    card.resize(600, card.height());
    // Decoded off the GUI thread; the card shows its art until then.
    QVERIFY(QTest::qWaitFor([&card] {
        card.grab();
        return card.isPictureShown();
    }, 5000));
    // The middle of the 600x168 picture area.
    QCOMPARE(card.imageCache().toImage().pixelColor(300, 84), QColor(200, 30, 30));

    withPicture.image = dir.filePath(QStringLiteral("missing.png"));
    QVERIFY(!NewsCard(withPicture, false).hasPicture());
}

void tst_NewsPage::cardPictureSources_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("used");
    // The @ stands for the temporary directory and is replaced in the test, because data rows are
    // built before that directory exists.
    QTest::newRow("file") << "@/card.png" << true;
    QTest::newRow("resource") << ":/images/orvel-wordmark.png" << true;
    // The same file named the way a network share is: the live feed must
    // not make the launcher reach out to a share of its choosing.
    QTest::newRow("network share form") << "/@/card.png" << false;
    QTest::newRow("folder") << "@" << false;
    QTest::newRow("missing") << "@/missing.png" << false;
}

void tst_NewsPage::cardPictureSources()
{
    QFETCH(QString, image);
    QFETCH(bool, used);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    QVERIFY(picture.save(dir.filePath(QStringLiteral("card.png"))));
    // Needed by the network share row: only a path that begins with a slash turns "/@/card.png"
    // into one with two slashes in front.
    QVERIFY(dir.path().startsWith(QLatin1Char('/')));

    NewsArticle article;
    article.id = QStringLiteral("one");
    article.title = QStringLiteral("Title");
    article.date = QDate(2026, 8, 31);
    article.image = image.replace(QLatin1Char('@'), dir.path());
    QCOMPARE(NewsCard(article, false).hasPicture(), used);
}

void tst_NewsPage::longFeedShowsTheNewestFifty()
{
    // Dates spread over years and shuffled, so that the newest are not the
    // first or the last of the document.
    QJsonArray list;
    QList<QDate> dates;
    for (int i = 0; i < 400; ++i) {
        // 7919 and 2000 have no common factor, so the 400 offsets are all different and no two
        // articles share a date. The first three are 0, 1919 and 1838 days.
        const QDate date = QDate(2020, 1, 1).addDays((i * 7919) % 2000);
        dates << date;
        list.append(article(QStringLiteral("a%1").arg(i), QStringLiteral("T%1").arg(i),
                            date.toString(Qt::ISODate)));
    }
    std::sort(dates.begin(), dates.end(), std::greater<QDate>());

    auto page = makePage();
    QVERIFY(loadLive(*page, TestResponse::json(feed(list))));
    const QList<NewsCard *> cards = page->cards();
    QCOMPARE(cards.size(), NewsPage::MaxArticles);
    QCOMPARE(page->articles().size(), NewsPage::MaxArticles);
    for (int i = 0; i < cards.size(); ++i) {
        // The sorted dates begin with the newest, so entry i must match article i. Cutting the
        // list to its limit before sorting would fail here.
        QCOMPARE(page->articles().at(i).date, dates.at(i));
        QCOMPARE(cards.at(i)->articleId(), page->articles().at(i).id);
        QCOMPARE(cards.at(i)->isCompact(), i > 0);
    }
}

// Every card names the same large picture: it is decoded once per card
// size, at that size, off the GUI thread, and shown by all of them.
void tst_NewsPage::onePictureIsDecodedOncePerSize()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("large.jpg"));
    QImage large(3000, 2000, QImage::Format_RGB32);
    large.fill(QColor(30, 160, 40));
    QVERIFY(large.save(path, "JPG", 80));

    QJsonArray list;
    for (int i = 0; i < 60; ++i) {
        QJsonObject one = article(QStringLiteral("p%1").arg(i), QStringLiteral("P%1").arg(i),
                                  QDate(2026, 1, 1).addDays(i).toString(Qt::ISODate));
        // Replaces the empty image that article() puts in. The 60 entries exceed the page's limit,
        // so only the newest of them become cards.
        one.insert(QStringLiteral("image"), path);
        list.append(one);
    }
    auto page = makePage();
    page->show();
    // Connected before the feed is loaded, so no decoded picture is missed in the count.
    QSignalSpy decoded(page->pictures(), &NewsPictures::ready);
    QVERIFY(loadLive(*page, TestResponse::json(feed(list))));
    const QList<NewsCard *> cards = page->cards();
    QCOMPARE(cards.size(), NewsPage::MaxArticles);
    // Laid out first, so that each card asks for its final size only.
    QTest::qWait(100);

    // Grabbing paints a card even when it is scrolled out of view, and painting is what makes it
    // ask for its picture.
    const auto allShown = [&cards] {
        for (NewsCard *card : cards) {
            card->grab();
            if (!card->isPictureShown())
                return false;
        }
        return true;
    };
    QVERIFY(QTest::qWaitFor(allShown, 10000));
    // Each size is decoded once, however many cards show it: the 49 compact
    // cards share one. (The large card may ask twice while the list is first
    // laid out and its scroll bar appears.)
    QSet<QString> sizes;
    for (const QList<QVariant> &signal : std::as_const(decoded)) {
        const QSize size = signal.at(1).toSize();
        sizes.insert(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    }
    QCOMPARE(page->pictures()->decodeCount(), int(decoded.size()));
    // The set holds each size once while the spy holds each decode, so a size decoded twice would
    // make the two numbers differ.
    QCOMPARE(int(sizes.size()), int(decoded.size()));
    const QSize compact = QSize(168, 116) * cards.last()->devicePixelRatioF();
    QVERIFY(sizes.contains(QStringLiteral("%1x%2").arg(compact.width()).arg(compact.height())));
    QVERIFY2(decoded.size() < 4, qPrintable(QStringList(sizes.values()).join(' ')));
    for (NewsCard *card : cards) {
        const QSize area = card->isCompact() ? QSize(168, card->height()) : QSize(card->width(), 168);
        const QSize device = area * card->devicePixelRatioF();
        QCOMPARE(card->imageCache().size(), device);
        // Asks for the picture at the exact device size of the card's picture area and gets the
        // decoded copy back.
        const QImage decoded = page->pictures()->picture(path, device);
        QCOMPARE(decoded.size(), device);
        const QColor middle = decoded.pixelColor(device.width() / 2, device.height() / 2);
        // JPEG is lossy, so the green value may be off by up to 11 from the 160 that was written.
        QVERIFY2(qAbs(middle.green() - 160) < 12, qPrintable(middle.name()));
    }
}

// Decoding this one would take more than the limit allows; the card keeps
// its generated art.
void tst_NewsPage::pictureBeyondTheAllocationLimitIsNotShown()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("huge.png"));
    {
        // One byte a pixel, so 8500 x 8500 needs 72 MB decoded.
        QImage huge(8500, 8500, QImage::Format_Grayscale8);
        // A single value compresses well, so the file stays small although its decoded form is
        // large. The image is freed at the end of the block, before the card starts to decode.
        huge.fill(0);
        QVERIFY(huge.save(path, "PNG"));
    }
    // Ties the test to the constant: 72250000 bytes are about 68.9 MB of 1024 x 1024, so a limit
    // raised to 69 or more fails here and asks for a larger picture.
    QVERIFY(8500LL * 8500 > qint64(NewsPictures::AllocationLimitMb) * 1024 * 1024);

    NewsArticle withPicture;
    withPicture.id = QStringLiteral("huge");
    withPicture.title = QStringLiteral("Huge");
    withPicture.date = QDate(2026, 8, 31);
    withPicture.image = path;
    NewsCard card(withPicture, true);
    card.resize(600, card.height());
    // At first the card counts on the picture because the file exists. The refusal comes from the
    // decoder later, and then hasPicture() turns false.
    QVERIFY(card.hasPicture());
    QVERIFY(QTest::qWaitFor([&card] {
        card.grab();
        return !card.hasPicture();
    }, 10000));
    card.grab();
    QVERIFY(!card.isPictureShown());
    // The generated art fills the same area the picture would have had, so the layout of the card
    // does not change.
    QCOMPARE(card.imageCache().size(), QSize(168, 116) * card.devicePixelRatioF());
}

void tst_NewsPage::cardsOpenWithClickAndKeyboard()
{
    auto page = makePage();
    QVERIFY(loadLive(*page, TestResponse::json(feed({article("a", "Alpha", "2026-09-02"),
                                                      article("b", "Beta", "2026-09-01")}))));
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    const QList<NewsCard *> cards = page->cards();
    QCOMPARE(cards.size(), 2);
    QCOMPARE(cards.at(1)->accessibleName(), QStringLiteral("Beta"));
    QVERIFY(cards.at(1)->focusPolicy() & Qt::TabFocus);

    QSignalSpy activated(cards.at(1), &NewsCard::activated);
    QTest::mouseClick(cards.at(1), Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.first().first().toString(), QStringLiteral("b"));
    QVERIFY(page->isReading());
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("newsTitle"))->text(), QStringLiteral("Beta"));

    // Finds a push button by type, without a name, so the text is compared next to make sure it is
    // the one that leads back.
    auto *back = page->findChild<QPushButton *>();
    QVERIFY(back);
    QCOMPARE(back->text(), QStringLiteral("Back to news"));
    QTest::mouseClick(back, Qt::LeftButton);
    QVERIFY(!page->isReading());

    // Tab reaches the first card; Enter opens it.
    cards.at(0)->setFocus(Qt::TabFocusReason);
    // Focus arrives once the window is active, which can take a moment, and the key press below
    // needs it.
    QVERIFY(QTest::qWaitFor([&] { return cards.at(0)->hasFocus(); }));
    QTest::keyClick(cards.at(0), Qt::Key_Return);
    QVERIFY(page->isReading());
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("newsTitle"))->text(), QStringLiteral("Alpha"));
}

void tst_NewsPage::readingViewBlocks_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("layout");
    // Lines that follow each other are joined with a space into one paragraph, with 16 below it. A
    // heading has 24 above and 12 below, a bullet 6 below. Spaces around a line are dropped, so
    // the indented "- two" is a bullet like the first, and plain text after a bullet starts a new
    // paragraph.
    QTest::newRow("seven lines, five blocks")
        << QStringLiteral("First line\nsecond line\n\n## Section\n- one\n  - two  \nlast words")
        << QStringList{"P:First line second line", "+16", "+24", "H:Section", "+12",
                       "B:—|one", "+6", "B:—|two", "+6", "P:last words", "+16"};
    // Without the space after it a marker is ordinary text, so both lines end up in the same
    // paragraph.
    QTest::newRow("markers without their space are text")
        << QStringLiteral("##Not a heading\n-not a bullet")
        << QStringList{"P:##Not a heading -not a bullet", "+16"};
    // Lines holding only spaces or tabs count as blank and leave neither a block nor any spacing.
    QTest::newRow("blank lines only") << QStringLiteral("\n \n\t\n") << QStringList{};
}

void tst_NewsPage::readingViewBlocks()
{
    QFETCH(QString, body);
    QFETCH(QStringList, layout);
    auto page = makePage();
    QVERIFY(loadLive(*page, TestResponse::json(feed({article("a", "Alpha", "2026-09-02", body)}))));
    page->showArticle(QStringLiteral("a"));
    QCOMPARE(bodyLayout(*page), layout);

    // Opening it again replaces the blocks instead of adding to them.
    page->showArticle(QStringLiteral("a"));
    QCOMPARE(bodyLayout(*page), layout);
}

void tst_NewsPage::readingViewHeader()
{
    auto page = makePage();
    // 330 words are 1.5 minutes and round up to 2, while the 10 words of the second article get
    // the minimum of 1.
    QVERIFY(loadLive(*page, TestResponse::json(
                                feed({article("a", "Alpha", "2026-08-31", words(330)),
                                      article("b", "Beta", "2026-08-30", words(10), QString())}))));
    page->showArticle(QStringLiteral("a"));
    auto *category = page->findChild<QLabel *>(QStringLiteral("newsCategory"));
    auto *meta = page->findChild<QLabel *>(QStringLiteral("newsMeta"));
    QCOMPARE(meta->text(), QStringLiteral("August 31, 2026   ·   2 MIN READ"));
    QCOMPARE(category->text(), QStringLiteral("PATCH NOTES"));
    QVERIFY(!category->isHidden());

    page->showArticle(QStringLiteral("b"));
    // The page is not shown in this test, so isVisible() would be false either way. isHidden()
    // tells the state of the label itself. Opening this article second also shows that the label
    // does not keep its earlier state.
    QVERIFY2(category->isHidden(), "an article without a category shows the label");
    QCOMPARE(meta->text(), QStringLiteral("August 30, 2026   ·   1 MIN READ"));
}

void tst_NewsPage::unknownAndDuplicateIds()
{
    auto page = makePage();
    QVERIFY(loadLive(*page, TestResponse::json(feed({article("same", "First", "2026-09-02"),
                                                      article("same", "Second", "2026-09-01")}))));
    // An id that is not in the list leaves the page on its cards.
    page->showArticle(QStringLiteral("nope"));
    QVERIFY(!page->isReading());
    // When two articles share an id the first match in the sorted list opens, which is the newer
    // one.
    page->showArticle(QStringLiteral("same"));
    QVERIFY(page->isReading());
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("newsTitle"))->text(), QStringLiteral("First"));
}

void tst_NewsPage::feedMarkupStaysText()
{
    const QString title = QStringLiteral("<b>Bold</b> <a href=\"https://evil.example/\">link</a>");
    const QString body = QStringLiteral("<img src=\"file:///etc/passwd\"> &amp; <i>x</i>\n\n"
                                        "## <font color=red>Heading</font>\n- <a href=\"x\">y</a>");
    auto page = makePage();
    QVERIFY(loadLive(*page, TestResponse::json(feed({article("m", title, "2026-09-02", body,
                                                             QStringLiteral("<u>cat</u>"))}))));
    page->showArticle(QStringLiteral("m"));
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("newsTitle"))->text(), title);
    // Upper-casing treats the tags as ordinary letters, so they come out in capitals too.
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("newsCategory"))->text(),
             QStringLiteral("<U>CAT</U>"));
    QCOMPARE(bodyLayout(*page).first(),
             QStringLiteral("P:<img src=\"file:///etc/passwd\"> &amp; <i>x</i>"));

    const QList<QLabel *> labels = page->findChildren<QLabel *>();
    int withMarkup = 0;
    for (QLabel *label : labels) {
        if (!label->text().contains(QLatin1Char('<')))
            continue;
        ++withMarkup;
        // A label left on automatic detection would render text that looks like HTML, so plain
        // text has to be set explicitly on each label that can hold feed text.
        QVERIFY2(label->textFormat() == Qt::PlainText,
                 qPrintable(QStringLiteral("rich text allowed for %1").arg(label->text())));
        QVERIFY(!label->openExternalLinks());
    }
    // Keeps the loop from passing on nothing: title, category, paragraph, heading and bullet text
    // of the open article make five labels with a tag in them.
    QVERIFY2(withMarkup >= 5, "the markup did not reach the labels");
}

void tst_NewsPage::cardFocusRingOnlyForTheKeyboard_data()
{
    QTest::addColumn<QString>("by");
    QTest::addColumn<bool>("ring");
    QTest::newRow("mouse click") << "mouse" << false;
    QTest::newRow("Tab") << "keyboard" << true;
}

void tst_NewsPage::cardFocusRingOnlyForTheKeyboard()
{
    QFETCH(QString, by);
    QFETCH(bool, ring);
    NewsArticle item;
    item.id = QStringLiteral("a");
    item.title = QStringLiteral("Alpha");
    NewsCard card(item, true);
    card.resize(600, card.height());
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    if (by == QLatin1String("mouse")) {
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(300, 20));
    } else {
        QTest::keyClick(&card, Qt::Key_Shift);
        // The card may already have received focus when its window was shown. Setting it again
        // would then send no focus event, and the reason for it would not reach the card.
        card.clearFocus();
        card.setFocus(Qt::TabFocusReason);
    }
    QVERIFY(card.hasFocus());
    // The outline's top edge, right of the picture.
    const QColor outline = card.grab().toImage().pixelColor(400, 0);
    // The compact picture ends at 168, so the pixel at 400 in the top row lies on the card's own
    // border. It has the accent colour when focus came by keyboard and must not have it after a
    // click.
    QCOMPARE(outline == QColor(theme::color::accent), ring);
}

void tst_NewsPage::cardsPressedByScreenReaders()
{
    NewsArticle item;
    item.id = QStringLiteral("b");
    item.title = QStringLiteral("Beta");
    item.summary = QStringLiteral("What changed.");
    NewsCard card(item, true);
    QSignalSpy activated(&card, &NewsCard::activated);
    // Qt owns the returned interface, so the test does not delete it.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&card);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Beta"));
    QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("What changed."));
    QVERIFY(accessible->actionInterface());
    QVERIFY(accessible->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    // Pressing through the accessibility interface must emit the same signal, with the same id, as
    // a click or the Enter key.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.first().first().toString(), QStringLiteral("b"));
}

QTEST_MAIN(tst_NewsPage)
#include "tst_newspage.moc"
