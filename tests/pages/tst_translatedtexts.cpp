// Player-visible texts go through the translator: with one installed, a
// widget, a state line and a formatted text show the translation, so a text
// written around tr() is caught for them.

#include "app/format.h"
#include "game/gamestate.h"
#include "pages/actionbar.h"
#include "pages/statusbadge.h"
#include "shell/navpage.h"
#include "shell/navtab.h"
#include "shell/titlebar.h"
#include "theme/motion.h"

#include <QApplication>
#include <QHash>
#include <QTranslator>
#include <QtTest>

using namespace orvel;

namespace {

// Answers one source text of one context; records every text asked for, so
// that a failure can say what did reach the translator.
class OneTextTranslator : public QTranslator
{
public:
    OneTextTranslator(const QString &context, const QString &source, const QString &translation)
        : m_context(context), m_source(source), m_translation(translation)
    {
    }

    // A translator that has loaded no file counts as empty, and installTranslator returns false
    // for an empty one, so without this override the QVERIFY around the installation would fail.
    bool isEmpty() const override { return false; }

    // Answers a single context and source pair and leaves the disambiguation and the plural number
    // unused. The function is const in QTranslator, which is why the record it keeps has to be
    // mutable.
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        // Recorded before the comparison, so that requests with the wrong context or wording are
        // listed too; those are what explains a failing row.
        m_asked.append(QStringLiteral("%1/%2").arg(QString::fromUtf8(context),
                                                  QString::fromUtf8(source)));
        if (m_context == QLatin1String(context) && m_source == QString::fromUtf8(source))
            return m_translation;
        // A null string means "not found": Qt then falls back to the source text, so the other
        // texts of a widget stay as they are.
        return QString();
    }

    QString asked() const { return m_asked.join(QStringLiteral(", ")); }

private:
    QString m_context;
    QString m_source;
    QString m_translation;
    mutable QStringList m_asked;
};

// Builds the surface anew on each call and returns its text, so that the text is made while the
// currently installed translator is in force. A name it does not know gives a null string, which
// fails the first comparison of the test.
QString shown(const QString &surface)
{
    if (surface == QLatin1String("primary button"))
        return ActionBar::primaryLabel(GameState::Installed);
    if (surface == QLatin1String("badge")) {
        StatusBadge badge;
        badge.setStatus(ServiceStatus::Online, QString());
        return badge.accessibleName();
    }
    if (surface == QLatin1String("title bar tab")) {
        TitleBar bar;
        // The text is returned by value, so it outlives the bar that is destroyed here.
        return bar.tab(int(NavPage::Settings))->text();
    }
    if (surface == QLatin1String("state name"))
        return gamestate::name(GameState::Verifying);
    if (surface == QLatin1String("derived state")) {
        // Only the service state is set; the other members keep their defaults, for which the row
        // expects "Not installed".
        StateSnapshot snapshot;
        snapshot.service = ServiceStatus::Online;
        const std::optional<StateView> view = gamestate::derive(snapshot);
        return view ? view->detail : QString();
    }
    // The input for which the test expects 10 in the place of %1.
    if (surface == QLatin1String("time remaining"))
        return format::timeRemaining(600);
    return QString();
}

} // namespace

class tst_TranslatedTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsTranslation_data();
    void showsTranslation();
};

void tst_TranslatedTexts::initTestCase()
{
    // Set before any row builds a widget.
    theme::setAnimationsEnabled(false);
}

void tst_TranslatedTexts::showsTranslation_data()
{
    QTest::addColumn<QString>("surface");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");

    QTest::newRow("primary button") << "primary button" << "orvel::ActionBar" << "PLAY";
    QTest::newRow("badge") << "badge" << "orvel::StatusBadge" << "ONLINE";
    QTest::newRow("title bar tab") << "title bar tab" << "orvel::TitleBar" << "Settings";
    QTest::newRow("state name") << "state name" << "orvel::gamestate" << "Verifying files";
    QTest::newRow("derived state") << "derived state" << "orvel::gamestate" << "Not installed";
    // The source keeps its %1, because the lookup happens with the marker still in the text and
    // the number is filled in afterwards.
    QTest::newRow("time remaining")
        << "time remaining" << "orvel::format" << "Approximately %1 minutes remaining";
}

// Reads each surface three times: before, during and after the installation of the translator.
void tst_TranslatedTexts::showsTranslation()
{
    QFETCH(QString, surface);
    QFETCH(QString, context);
    QFETCH(QString, source);

    // The source text first, so that a row naming a text the surface no
    // longer shows fails here rather than passing on the translation alone.
    const QString untranslated = shown(surface);
    // The copy is needed because replace() changes the string it is called on, and source is used
    // again below. Rows without %1 pass through unchanged.
    QCOMPARE(untranslated, QString(source).replace(QLatin1String("%1"), QLatin1String("10")));

    const QString translation = QStringLiteral("[xx] ") + source;
    OneTextTranslator translator(context, source, translation);
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QString translated = shown(surface);
    // Removed before the checks, since a failing check leaves the function at once, and the last
    // comparison needs the source text back.
    QCoreApplication::removeTranslator(&translator);

    QVERIFY2(translated.startsWith(QLatin1String("[xx] ")),
             qPrintable(QStringLiteral("shown \"%1\"; the translator was asked for: %2")
                            .arg(translated, translator.asked())));
    QCOMPARE(translated, QString(translation).replace(QLatin1String("%1"), QLatin1String("10")));
    // With the translator gone the source text must return, so a text kept from the translated
    // call would be caught here.
    QCOMPARE(shown(surface), untranslated);
}

QTEST_MAIN(tst_TranslatedTexts)
#include "tst_translatedtexts.moc"
