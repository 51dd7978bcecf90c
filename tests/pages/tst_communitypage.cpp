// The community page: three link cards, a card without a link disabled, and
// every click opening its link once.

#include "data/gameprofile.h"
#include "pages/communitypage.h"
#include "support/logcapture.h"
#include "urlsink.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QPushButton>
#include <QUrl>
#include <QtTest>

#include <memory>

using namespace orvel;

// Each test builds its page from a GameProfile filled in by hand and finds buttons by their
// visible text and cards by their "role" property. Clicks end in the URL sink instead of a
// browser, so the opened addresses can be counted and compared.
class tst_CommunityPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void buttonsFollowTheLinks_data();
    void buttonsFollowTheLinks();
    void everyClickOpensTheLink();
    void cardsStayNarrowAndKeyboardReachable();
    void accessibleCards();

private:
    // Renewed for each test, so its list of opened addresses starts out empty.
    std::unique_ptr<orvel::test::UrlSink> m_urls;
};

void tst_CommunityPage::init()
{
    // Covers both web schemes, so a link that a test opens is recorded here and no browser starts.
    m_urls = std::make_unique<orvel::test::UrlSink>(QStringList{"https", "http"});
}

void tst_CommunityPage::cleanup()
{
    m_urls.reset();
}

// An empty string stands for a link that is not configured. The middle row mixes both cases, which
// shows that the buttons are switched one by one and not as a group.
void tst_CommunityPage::buttonsFollowTheLinks_data()
{
    QTest::addColumn<QString>("discord");
    QTest::addColumn<QString>("website");
    QTest::addColumn<QString>("support");
    QTest::newRow("all empty") << QString() << QString() << QString();
    QTest::newRow("only the website") << QString() << "https://studio.example/" << QString();
    QTest::newRow("all set") << "https://chat.example/invite" << "https://studio.example/"
                             << "https://help.example/";
}

void tst_CommunityPage::buttonsFollowTheLinks()
{
    QFETCH(QString, discord);
    QFETCH(QString, website);
    QFETCH(QString, support);
    GameProfile profile;
    profile.links.discord = discord;
    profile.links.website = website;
    profile.links.support = support;
    CommunityPage page(profile);

    // Both lists share one order, so index i pairs a button's text with the link that decides
    // whether it is enabled.
    const QStringList texts{"Join Discord", "Open website", "Get support"};
    const QStringList links{discord, website, support};
    for (int i = 0; i < texts.size(); ++i) {
        QPushButton *button = nullptr;
        for (QPushButton *candidate : page.findChildren<QPushButton *>()) {
            if (candidate->text() == texts.at(i))
                button = candidate;
        }
        // The pointer stays null when no button has the text, and the message then names the one
        // that was not found.
        QVERIFY2(button, qPrintable(texts.at(i)));
        QCOMPARE(button->isEnabled(), !links.at(i).isEmpty());
        // The tooltip explains why a button is disabled, so a button with a link must have none.
        QCOMPARE(button->toolTip(), links.at(i).isEmpty()
                                        ? QStringLiteral("Not configured in this build.")
                                        : QString());
        QVERIFY(!button->accessibleName().isEmpty());
    }
}

void tst_CommunityPage::everyClickOpensTheLink()
{
    GameProfile profile;
    // The space checks that the link survives the conversion to a URL: path() returns the decoded
    // form, so the text must come back unchanged.
    profile.links.website = QStringLiteral("https://studio.example/path with space");
    CommunityPage page(profile);
    QPushButton *website = nullptr;
    for (QPushButton *candidate : page.findChildren<QPushButton *>()) {
        if (candidate->text() == QLatin1String("Open website"))
            website = candidate;
    }
    QVERIFY(website);

    // Created before the clicks, so that both log lines fall within the capture.
    orvel::test::LogCapture log;
    website->click();
    // A second click on the same button must open the link again: two clicks, two addresses and
    // two log lines, with nothing swallowed or doubled.
    website->click();
    QCOMPARE(m_urls->opened.size(), 2);
    QCOMPARE(m_urls->opened.first().host(), QStringLiteral("studio.example"));
    QCOMPARE(m_urls->opened.first().path(), QStringLiteral("/path with space"));
    QCOMPARE(log.count(QStringLiteral("Opening external link"), QStringLiteral("orvel.ui")), 2);
}

void tst_CommunityPage::cardsStayNarrowAndKeyboardReachable()
{
    GameProfile profile;
    profile.links.discord = QStringLiteral("https://chat.example/");
    profile.links.website = QStringLiteral("https://studio.example/");
    profile.links.support = QStringLiteral("https://help.example/");
    CommunityPage page(profile);
    // Much wider than the 680 pixel limit, so the cards stay narrow because of their own limit and
    // not for lack of room.
    page.resize(1400, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QList<QFrame *> cards;
    for (QFrame *frame : page.findChildren<QFrame *>()) {
        // QLabel is a QFrame too, so findChildren() also returns labels; the role property picks
        // out the cards.
        if (frame->property("role").toString() == QLatin1String("panel"))
            cards.append(frame);
    }
    QCOMPARE(cards.size(), 3);
    for (QFrame *card : cards) {
        QVERIFY2(card->width() <= 680, qPrintable(QString::number(card->width())));
        QCOMPARE(card->x(), 26);
    }

    // Tab walks the three buttons; Enter on a focused one opens its link.
    QPushButton *first = nullptr;
    for (QPushButton *candidate : page.findChildren<QPushButton *>()) {
        // All three links are set in this test, so every button is enabled and able to take focus.
        QVERIFY(candidate->focusPolicy() & Qt::TabFocus);
        if (candidate->text() == QLatin1String("Join Discord"))
            first = candidate;
    }
    QVERIFY(first);
    first->setFocus(Qt::TabFocusReason);
    // A QPushButton always reacts to Space, but to Return only when it is a default or
    // auto-default button, so this key is the one worth testing.
    QTest::keyClick(first, Qt::Key_Return);
    QCOMPARE(m_urls->opened.size(), 1);
    QCOMPARE(m_urls->opened.first(), QUrl(QStringLiteral("https://chat.example/")));
}

void tst_CommunityPage::accessibleCards()
{
    GameProfile profile;
    // Only one link is set: the cards with a disabled button need a name and a description just
    // the same.
    profile.links.discord = QStringLiteral("https://discord.example/invite");
    CommunityPage page(profile);
    QStringList names;
    for (QFrame *frame : page.findChildren<QFrame *>()) {
        if (frame->property("role").toString() != QLatin1String("panel"))
            continue;
        QAccessibleInterface *card = QAccessible::queryAccessibleInterface(frame);
        // The Grouping role makes a screen reader treat the card as a unit with its own name, and
        // not as a bare frame around a button.
        QCOMPARE(card->role(), QAccessible::Grouping);
        names << card->text(QAccessible::Name);
        QVERIFY(!card->text(QAccessible::Description).isEmpty());
        // The button inside is named as it reads.
        auto *button = frame->findChild<QPushButton *>();
        QVERIFY(button);
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
                 button->text());
    }
    // Compares the order as well as the names, so a card that is missing, added or moved fails
    // here.
    QCOMPARE(names, (QStringList{"Official Discord", "Orvel Games", "Support"}));
}

QTEST_MAIN(tst_CommunityPage)
#include "moc_urlsink.cpp"
#include "tst_communitypage.moc"
