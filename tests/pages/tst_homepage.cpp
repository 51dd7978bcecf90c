// The home page: the identity over the hero picture, each part shown only
// when the profile has it, and the title standing in for a missing word mark.

#include "data/gameprofile.h"
#include "pages/herobanner.h"
#include "pages/homepage.h"
#include "support/logcapture.h"
#include "theme/theme.h"
#include "widgets/logoview.h"

#include <QApplication>
#include <QLabel>
#include <QStackedLayout>
#include <QtTest>

using namespace orvel;

// Builds HomePage from small hand-made profiles and checks what its parts show and where they lie.
// Visibility and geometry are read after the page has been shown and exposed, because a child
// counts as visible only when its parents are too. The artwork test does not show the page at all:
// the hero is loaded while the page is constructed, so the log capture has to exist before it.
class tst_HomePage : public QObject
{
    Q_OBJECT

private slots:
    void identityFollowsTheProfile_data();
    void identityFollowsTheProfile();
    void contentSitsOverTheBanner();
    void heroArtworkFromTheProfile_data();
    void heroArtworkFromTheProfile();
};

void tst_HomePage::identityFollowsTheProfile_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("tagline");
    QTest::addColumn<QString>("logo");
    QTest::addColumn<bool>("titleShown");
    QTest::newRow("everything") << "IN DEVELOPMENT" << "Hold the line." << "images/coldmeridian-wordmark.png"
                                << false;
    QTest::newRow("no stage, no tagline") << "" << "" << "images/coldmeridian-wordmark.png" << false;
    // A word mark that is named but not found and one that is not named at all must end the same
    // way, with the title shown in its place.
    QTest::newRow("word mark missing") << "EARLY ACCESS" << "Hold." << "images/no-such-mark.png" << true;
    QTest::newRow("no word mark named") << "" << "Hold." << "" << true;
}

void tst_HomePage::identityFollowsTheProfile()
{
    QFETCH(QString, stage);
    QFETCH(QString, tagline);
    QFETCH(QString, logo);
    QFETCH(bool, titleShown);

    GameProfile profile;
    profile.title = QStringLiteral("TEST TITLE");
    profile.developmentStage = stage;
    profile.tagline = tagline;
    profile.artwork.gameLogo = logo;
    // Naming a hero that does not exist makes the banner draw its generated scene, which can be
    // rendered again here for comparison.
    profile.artwork.hero = QStringLiteral("images/no-such-hero.jpg");
    HomePage page(profile);
    page.resize(1000, 520);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QCOMPARE(page.stageBadge()->isVisible(), !stage.isEmpty());
    QCOMPARE(page.stageBadge()->text(), stage);
    QCOMPARE(page.taglineLabel()->isVisible(), !tagline.isEmpty());
    QCOMPARE(page.titleLabel()->isVisible(), titleShown);
    // The text is set even in the rows where the title stays hidden behind the word mark.
    QCOMPARE(page.titleLabel()->text(), QStringLiteral("TEST TITLE"));
    QCOMPARE(page.logoView()->height(), 76);
    // Without a word mark the view shrinks to no width but keeps its height of 76, so the row does
    // not collapse when the title takes over.
    QCOMPARE(page.logoView()->width() > 0, !titleShown);
    QVERIFY2(page.titleLabel()->styleSheet().contains(theme::color::action.name()),
             qPrintable(page.titleLabel()->styleSheet()));

    // The hero the profile names is missing, so the scene is drawn.
    QVERIFY(!page.heroBanner()->hasArtwork());
    page.heroBanner()->grab();
    QCOMPARE(page.heroBanner()->frame().toImage(),
             HeroBanner::renderPlaceholder(page.heroBanner()->size(),
                                           page.heroBanner()->devicePixelRatioF())
                 .toImage());
}

void tst_HomePage::contentSitsOverTheBanner()
{
    GameProfile profile;
    profile.developmentStage = QStringLiteral("IN DEVELOPMENT");
    profile.tagline = QStringLiteral("A tagline.");
    HomePage page(profile);
    page.resize(1000, 520);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    auto *stack = qobject_cast<QStackedLayout *>(page.layout());
    QVERIFY(stack);
    QCOMPARE(stack->stackingMode(), QStackedLayout::StackAll);
    QCOMPARE(stack->count(), 2);
    // The banner is the second widget and the content the first. In StackAll mode both are visible
    // and the current one is raised, so index 0 must stay current or the picture would cover the
    // text.
    QCOMPARE(stack->widget(1), page.heroBanner());
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(page.heroBanner()->geometry(), page.rect());

    // The identity sits at the lower left, above the bottom margin.
    const QRect tagline = page.taglineLabel()->geometry();
    QCOMPARE(tagline.left(), 32);
    // With a page height of 520 the lower edge of the tagline must fall between 441 and 479.
    QVERIFY2(tagline.bottom() < page.height() - 26 - 16 + 2 && tagline.bottom() > page.height() - 80,
             qPrintable(QStringLiteral("tagline at %1").arg(tagline.bottom())));
    QVERIFY(page.stageBadge()->geometry().bottom() < page.logoView()->geometry().top());
}

void tst_HomePage::heroArtworkFromTheProfile_data()
{
    QTest::addColumn<QString>("hero");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("logged");
    QTest::newRow("none named") << QString() << false << QString();
    QTest::newRow("missing") << "images/no-such-hero.jpg" << false << "No hero artwork at";
    // The path exists but is a folder, so a mere existence check would not do. It is reported like
    // a missing file, not as a picture that failed to decode.
    QTest::newRow("a folder") << "images" << false << "No hero artwork at";
    QTest::newRow("shipped picture") << "images/orvel-wordmark.png" << true
                                     << "Loaded hero artwork from";
}

void tst_HomePage::heroArtworkFromTheProfile()
{
    QFETCH(QString, hero);
    QFETCH(bool, loaded);
    QFETCH(QString, logged);
    GameProfile profile;
    profile.artwork.hero = hero;
    orvel::test::LogCapture log;
    HomePage page(profile);
    QCOMPARE(page.heroBanner()->hasArtwork(), loaded);
    // Leaving off the first letter lets the search find the words whether the message writes them
    // with a capital or not.
    const QStringList heroLines = log.matching(QStringLiteral("ero artwork"), QStringLiteral("orvel.ui"));
    if (logged.isEmpty()) {
        QVERIFY2(heroLines.isEmpty(), qPrintable(heroLines.join('\n')));
        QVERIFY(page.heroBanner()->artworkPath().isEmpty());
    } else {
        // The count is checked first, since a failed comparison leaves the function and first()
        // needs a list that is not empty.
        QCOMPARE(heroLines.size(), 1);
        QVERIFY2(heroLines.first().startsWith(logged), qPrintable(heroLines.first()));
    }
}

QTEST_MAIN(tst_HomePage)
#include "tst_homepage.moc"
