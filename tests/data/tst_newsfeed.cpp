/*
 * Checks how a JSON news feed becomes a list of articles and how an article body becomes
 * paragraphs, headings and bullets. In the table tests a _data slot fills rows and its partner
 * fetches one row per run with QFETCH, so a column name must match in both. Article snippets are
 * wrapped by feed(), parsed by parseNewsFeed() and compared as titles or dates. Body text takes
 * the same kind of path through splitNewsBody() and describe(). The class has no fields, so no
 * test relies on an earlier one.
 */
#include "data/newsfeed.h"

#include <QDate>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace orvel;

namespace {

// Adds no separators: a caller with several articles writes the commas itself, and empty input
// gives {"articles": []}.
QByteArray feed(const QByteArray &articles)
{
    return QByteArray(R"({"articles": [)") + articles + "]}";
}

// Reducing the result to titles lets one QCOMPARE check which articles were kept, how many, and in
// what order.
QStringList titles(const QList<NewsArticle> &articles)
{
    QStringList result;
    for (const NewsArticle &article : articles)
        result << article.title;
    return result;
}

// "P:text", "H:text", "B:text": short to write in tables, and QCOMPARE shows the first difference.
QStringList describe(const QList<NewsBlock> &blocks)
{
    QStringList result;
    for (const NewsBlock &block : blocks) {
        // Any kind other than Heading or Bullet is shown as "P:", so a new kind needs its own
        // prefix here or it would pass for a paragraph.
        const char *kind = block.kind == NewsBlock::Heading ? "H:" : block.kind == NewsBlock::Bullet ? "B:" : "P:";
        result << QLatin1String(kind) + block.text;
    }
    return result;
}

} // namespace

// Qt Test finds the tests through the meta-object and runs the private slots in declaration order.
// Because the class sits in a .cpp file, the moc output has to be included at the end of that same
// file.
class TestNewsFeed : public QObject
{
    Q_OBJECT

private slots:
    void shippedFeed();
    void articleFields();
    // The _data suffix ties this slot to usability(): Qt Test calls it first to build the table
    // and does not count it as a test.
    void usability_data();
    void usability();
    void newestFirst();
    void limitKeepsTheNewest_data();
    void limitKeepsTheNewest();
    void documentErrors_data();
    void documentErrors();
    void bodyBlocks_data();
    void bodyBlocks();
};

// Ties the bundled news file to expected values, so editing its id, category, date or featured
// flag, or adding a second article, means editing this test too.
void TestNewsFeed::shippedFeed()
{
    // The ":/" prefix reads from the Qt resources compiled into the test binary, so the file must
    // be in a resource linked to this target or open() fails.
    QFile file(QStringLiteral(":/data/news.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    const QList<NewsArticle> articles = parseNewsFeed(file.readAll(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // QCOMPARE leaves the function on a mismatch, which is what makes first() below valid.
    QCOMPARE(articles.size(), 1);

    const NewsArticle &article = articles.first();
    QCOMPARE(article.id, QStringLiteral("2026-08-31-development-update"));
    QCOMPARE(article.category, QStringLiteral("DEVELOPMENT UPDATE"));
    QCOMPARE(article.date, QDate(2026, 8, 31));
    QVERIFY(article.featured);
    QVERIFY(!article.title.isEmpty());
    // Two sentences: two full stops, each at a sentence end.
    QCOMPARE(article.summary.count(QRegularExpression(QStringLiteral("[.!?](\\s|$)"))), 2);

    const QList<NewsBlock> blocks = splitNewsBody(article.body);
    int paragraphs = 0, headings = 0, bullets = 0;
    // Each comparison adds 0 or 1, so exactly one counter grows for a block of one of the three
    // kinds.
    for (const NewsBlock &block : blocks) {
        QVERIFY(!block.text.isEmpty());
        paragraphs += block.kind == NewsBlock::Paragraph;
        headings += block.kind == NewsBlock::Heading;
        bullets += block.kind == NewsBlock::Bullet;
    }
    QVERIFY2(headings >= 3, "the article is meant to have several sections");
    QVERIFY2(bullets >= 4, "the article is meant to have bullet lists");
    QVERIFY2(paragraphs >= 6, "the article is meant to have running text");
    QCOMPARE(blocks.first().kind, NewsBlock::Paragraph);
    // A rough word count: words joined by a line break count as one piece, while a lone "-" or
    // "##" counts as a piece too.
    QVERIFY2(article.body.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() > 600, "the article is meant to be long");
}

// Calls fromJson() directly, so the field rules are checked apart from sorting and filtering. The
// category is expected in upper case, the body comes back with its markers unsplit, and the
// unknown "author" key does no harm.
void TestNewsFeed::articleFields()
{
    const QJsonObject object{
        {QStringLiteral("id"), QStringLiteral("a-1")},
        {QStringLiteral("title"), QStringLiteral("Title")},
        {QStringLiteral("category"), QStringLiteral("Development update")},
        {QStringLiteral("date"), QStringLiteral("2026-08-31")},
        {QStringLiteral("summary"), QStringLiteral("Summary.")},
        {QStringLiteral("body"), QStringLiteral("Body\n\n## Head")},
        {QStringLiteral("image"), QStringLiteral(":/images/x.png")},
        {QStringLiteral("link"), QStringLiteral("https://www.orvelgames.example/news/a-1")},
        {QStringLiteral("featured"), true},
        {QStringLiteral("author"), QStringLiteral("ignored")},
    };
    const NewsArticle article = NewsArticle::fromJson(object);
    QCOMPARE(article.id, QStringLiteral("a-1"));
    QCOMPARE(article.title, QStringLiteral("Title"));
    QCOMPARE(article.category, QStringLiteral("DEVELOPMENT UPDATE"));
    QCOMPARE(article.date, QDate(2026, 8, 31));
    QCOMPARE(article.summary, QStringLiteral("Summary."));
    QCOMPARE(article.body, QStringLiteral("Body\n\n## Head"));
    QCOMPARE(article.image, QStringLiteral(":/images/x.png"));
    QCOMPARE(article.link, QStringLiteral("https://www.orvelgames.example/news/a-1"));
    QVERIFY(article.featured);

    // Wrong types read as empty or false, and nothing fails.
    const NewsArticle odd = NewsArticle::fromJson(QJsonObject{
        {QStringLiteral("id"), 12}, {QStringLiteral("title"), QJsonObject()},
        {QStringLiteral("category"), true}, {QStringLiteral("date"), 20260831},
        {QStringLiteral("featured"), QStringLiteral("true")}});
    QVERIFY(odd.id.isEmpty());
    QVERIFY(odd.title.isEmpty());
    QVERIFY(odd.category.isEmpty());
    QVERIFY(!odd.date.isValid());
    QVERIFY(!odd.featured);
    // Follows from the checks above: the usability rows drop articles with an empty title or an
    // invalid date, and this one has both.
    QVERIFY(!odd.isUsable());
}

void TestNewsFeed::usability_data()
{
    QTest::addColumn<QByteArray>("article");
    QTest::addColumn<bool>("kept");

    QTest::newRow("title and ISO date") << QByteArray(R"({"id": "a", "title": "T", "date": "2026-08-31"})") << true;
    // The id is optional; a title and a real ISO date are enough to keep an article.
    QTest::newRow("no id") << QByteArray(R"({"title": "T", "date": "2026-08-31"})") << true;
    QTest::newRow("day first with dots") << QByteArray(R"({"title": "T", "date": "31.08.2026"})") << false;
    // Has the right shape but names no real day, so matching the pattern alone would not be
    // enough.
    QTest::newRow("30th of February") << QByteArray(R"({"title": "T", "date": "2026-02-30"})") << false;
    QTest::newRow("29th of February in a leap year") << QByteArray(R"({"title": "T", "date": "2028-02-29"})") << true;
    QTest::newRow("no date") << QByteArray(R"({"title": "T"})") << false;
    QTest::newRow("empty title") << QByteArray(R"({"title": "", "date": "2026-08-31"})") << false;
    QTest::newRow("no title") << QByteArray(R"({"date": "2026-08-31"})") << false;
    QTest::newRow("not an object") << QByteArray(R"("T 2026-08-31")") << false;
}

void TestNewsFeed::usability()
{
    QFETCH(QByteArray, article);
    QFETCH(bool, kept);

    // Between two good neighbours, so a bad element cannot take them down with it.
    const QByteArray document = feed(R"({"title": "Before", "date": "2026-01-03"},)" + article
                                     + R"(,{"title": "After", "date": "2026-01-01"})");
    QString error = QStringLiteral("untouched");
    const QList<NewsArticle> articles = parseNewsFeed(document, &error);
    // Dropping a single bad element is not a document error, so the caller's string must keep its
    // old value.
    QCOMPARE(error, QStringLiteral("untouched"));
    QStringList expected{QStringLiteral("Before"), QStringLiteral("After")};
    if (kept)
        expected.insert(0, QStringLiteral("T")); // every kept row is dated after both neighbours
    QCOMPARE(titles(articles), expected);
}

void TestNewsFeed::newestFirst()
{
    const QByteArray document = feed(R"(
        {"title": "January", "date": "2026-01-05", "featured": true},
        {"title": "March", "date": "2026-03-01"},
        {"title": "February", "date": "2026-02-10"})");
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments. The input order January, March, February is neither ascending nor descending, so
    // returning it as is or merely reversed would fail.
    QCOMPARE(titles(parseNewsFeed(document)), (QStringList{"March", "February", "January"}));

    // Featured plays no part in the order.
    const QByteArray featured = feed(R"(
        {"title": "Old but featured", "date": "2025-12-24", "featured": true},
        {"title": "New", "date": "2026-06-01", "featured": false})");
    QCOMPARE(titles(parseNewsFeed(featured)), (QStringList{"New", "Old but featured"}));
}

void TestNewsFeed::limitKeepsTheNewest_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("limit");
    QTest::newRow("none kept") << 30 << 0;
    QTest::newRow("one") << 30 << 1;
    // Long enough to be trimmed many times while it is read.
    QTest::newRow("fifty of a thousand") << 1000 << 50;
    QTest::newRow("limit above the count") << 30 << 50;
    QTest::newRow("no limit") << 30 << -1;
}

void TestNewsFeed::limitKeepsTheNewest()
{
    QFETCH(int, count);
    QFETCH(int, limit);
    QByteArray articles;
    QList<QDate> dates;
    for (int i = 0; i < count; ++i) {
        // Distinct dates in a scrambled order.
        const QDate date = QDate(2000, 1, 1).addDays((i * 7919) % 4001);
        dates << date;
        articles += (i ? "," : "") + QStringLiteral(R"({"title": "T%1", "date": "%2"})")
                                          .arg(i)
                                          .arg(date.toString(Qt::ISODate))
                                          .toUtf8();
    }
    std::sort(dates.begin(), dates.end(), std::greater<QDate>());
    // A negative limit means everything is kept: 30 with -1 gives 30, 30 with 50 gives 30, 1000
    // with 50 gives 50, and 30 with 0 gives an empty list.
    const qsizetype kept = limit < 0 ? count : std::min(count, limit);

    const QList<NewsArticle> result = parseNewsFeed(feed(articles), nullptr, limit);
    // Checked before the loop so that result.at(i) stays in range.
    QCOMPARE(result.size(), kept);
    for (qsizetype i = 0; i < kept; ++i)
        QCOMPARE(result.at(i).date, dates.at(i));
}

void TestNewsFeed::documentErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error"); // "untouched" when the parser must leave it alone

    // The JSON column must be streamed as QByteArray, since a bare literal would be stored as
    // QString and not match the column type. The expected text may be a literal because its column
    // is QString.
    QTest::newRow("not JSON") << QByteArray("<html>502 Bad Gateway</html>") << "illegal value";
    QTest::newRow("empty bytes") << QByteArray() << "illegal value";
    QTest::newRow("cut short") << QByteArray(R"({"articles": [{"title": "T")") << "unterminated string";
    QTest::newRow("array document") << QByteArray(R"([{"title": "T", "date": "2026-08-31"}])") << "no error occurred";
    // A well-formed object without a usable "articles" array counts as an empty feed, not as an
    // error.
    QTest::newRow("articles missing") << QByteArray(R"({"items": [{"title": "T", "date": "2026-08-31"}]})") << "untouched";
    QTest::newRow("articles not an array") << QByteArray(R"({"articles": {"title": "T", "date": "2026-08-31"}})") << "untouched";
    QTest::newRow("nothing usable") << feed(R"({"title": "", "date": "2026-08-31"}, 3, null)") << "untouched";
    // Nothing usable inside: the limit alone decides what error says.
    const QByteArray usable = feed(R"({"title": "", "date": "2026-08-31"})");
    // Spaces after the closing brace are legal JSON whitespace, so the padding changes the size
    // and nothing else. This row is exactly MaxNewsFeedBytes long and the next is one byte longer,
    // which pins the limit as inclusive.
    QTest::newRow("at the size limit")
        << usable + QByteArray(MaxNewsFeedBytes - usable.size(), ' ') << "untouched";
    QTest::newRow("over the size limit")
        << usable + QByteArray(MaxNewsFeedBytes - usable.size() + 1, ' ')
        << "the document is larger than 16777216 bytes";
}

void TestNewsFeed::documentErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);

    // A marker value rather than an empty string, so that clearing the error can be told from not
    // writing it.
    QString actual = QStringLiteral("untouched");
    QVERIFY(parseNewsFeed(json, &actual).isEmpty());
    QCOMPARE(actual, error);
    // The error pointer is optional, so each failing document is parsed again without one.
    QVERIFY(parseNewsFeed(json, nullptr).isEmpty());
}

void TestNewsFeed::bodyBlocks_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("blocks");

    // The first two lines join with a space, the blank line ends that paragraph, and the last line
    // starts a new one because a bullet does not absorb the text after it.
    QTest::newRow("seven lines")
        << "First line\nsecond line\n\n## Section\n- one\n- two\nClosing words"
        << QStringList{"P:First line second line", "H:Section", "B:one", "B:two", "P:Closing words"};
    QTest::newRow("empty body") << "" << QStringList();
    QTest::newRow("only blank lines") << "\n  \n\t\n" << QStringList();
    // A marker counts only when a space follows it; otherwise both lines are plain text and join
    // into one paragraph.
    QTest::newRow("no space after the markers") << "##Not a heading\n-not a bullet"
                                                << QStringList{"P:##Not a heading -not a bullet"};
    QTest::newRow("indented bullet") << "Intro\n   - indented\n\t## tabbed heading"
                                     << QStringList{"P:Intro", "B:indented", "H:tabbed heading"};
    QTest::newRow("marker text trimmed") << "##    Spaced   \n-    item  " << QStringList{"H:Spaced", "B:item"};
    // With nothing after the marker there is no heading or bullet to make, so the trimmed lines
    // "##" and "-" join as text.
    QTest::newRow("bare markers are text") << "## \n- " << QStringList{"P:## -"};
    QTest::newRow("other markup stays as it is")
        << "# Title\n*bold* and [link](x)\n### Deeper"
        << QStringList{"P:# Title *bold* and [link](x) ### Deeper"};
    // A line holding just a carriage return must count as blank, and none may remain in the block
    // text.
    QTest::newRow("carriage returns") << "One\r\nTwo\r\n\r\n- Three\r\n" << QStringList{"P:One Two", "B:Three"};
    QTest::newRow("blank lines between paragraphs") << "A\n\n\n\nB" << QStringList{"P:A", "P:B"};
    QTest::newRow("heading breaks a paragraph") << "A\n## H\nB" << QStringList{"P:A", "H:H", "P:B"};
    QTest::newRow("dash inside a line") << "Before - after" << QStringList{"P:Before - after"};
}

void TestNewsFeed::bodyBlocks()
{
    QFETCH(QString, body);
    QFETCH(QStringList, blocks);
    QCOMPARE(describe(splitNewsBody(body)), blocks);
}

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestNewsFeed)
#include "tst_newsfeed.moc"
