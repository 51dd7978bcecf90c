// Colours, families, font makers, the stylesheet and Theme::apply. Cases that
// depend on which fonts a machine has, or on files beside the executable, run
// a copy of this program in a temporary folder with its own font
// configuration.

#include "theme/theme.h"
#include "support/logcapture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QRegion>
#include <QToolTip>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include <memory>

using namespace orvel;

namespace {

// Name of the variable that turns this program into the child. runChildProcess() sets it to
// "apply" or "lookup"; unset or empty means a normal test run.
const char kChildMode[] = "ORVEL_THEME_TEST_CHILD";

// QFont keeps letter spacing in 1/64 px steps, so 0.216 reads back as 0.203.
constexpr double kSpacingStep = 1.0 / 64.0;

// Exists between initTestCase() and cleanupTestCase() in the test process. The child never creates
// it and installs a message handler of its own instead.
std::unique_ptr<orvel::test::LogCapture> g_log;

QStringList uiMessages()
{
    return g_log->messages(QStringLiteral("orvel.ui"));
}

// Reads the source with its tokens still in place, from the compiled-in resources. A missing
// resource gives an empty string, which the callers' comparisons reject.
QString rawStyleSheet()
{
    QFile file(QStringLiteral(":/styles/orvel.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Selector groups of a stylesheet in file order, comments removed.
QList<QPair<QString, QString>> rules(QString text)
{
    // Comments go first because a brace inside one would be taken for part of a rule. The match is
    // lazy and crosses line ends, so two comments do not swallow the rules between them.
    text.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"),
                                   QRegularExpression::DotMatchesEverythingOption));
    QList<QPair<QString, QString>> result;
    // Takes text up to an opening brace as the selector and text up to the next closing brace as
    // the body, so nested blocks are not supported. "QLabel { color: @text; }" becomes the pair
    // "QLabel" and "color: @text;".
    const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    auto it = rule.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        // Folds line breaks and runs of spaces into one space, so a group written over several
        // lines compares as one line. The next step drops a space left before a comma.
        QString selector = match.captured(1).simplified();
        selector.replace(QStringLiteral(" ,"), QStringLiteral(","));
        result.append({selector, match.captured(2).simplified()});
    }
    return result;
}

// The child half: apply the theme, or resolve resource paths, and print the
// outcome on stdout, one item a line.
int runChild(int argc, char **argv)
{
    const QByteArray mode = qgetenv(kChildMode);
    // Installed before the application object so that messages from its construction pass through
    // as well. It replaces Qt's default output: lines of other categories are dropped, and the
    // parent can match the rest by the "log:" prefix.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &msg) {
        if (context.category && qstrcmp(context.category, "orvel.ui") == 0)
            std::fprintf(stdout, "log:%s\n", qPrintable(msg));
    });
    QApplication app(argc, argv);
    if (mode == "apply") {
        Theme::apply();
        // Printed as family, pixel size and weight with bars between, for example "Arial|13|400",
        // which the parent compares as a prefix.
        const QFont font = QApplication::font();
        std::fprintf(stdout, "font:%s|%d|%d\n", qPrintable(font.family()), font.pixelSize(),
                     font.weight());
        std::fprintf(stdout, "stylesheet:%d\n", app.styleSheet().isEmpty() ? 0 : 1);
    } else if (mode == "lookup") {
        // Names are separated by semicolons because they contain slashes. A name that resolves to
        // nothing still prints its line, with nothing after the equals sign, so the parent can
        // tell "not found" from "not asked".
        const QStringList names = qEnvironmentVariable("ORVEL_THEME_TEST_LOOKUP").split(u';');
        for (const QString &name : names)
            std::fprintf(stdout, "path:%s=%s\n", qPrintable(name),
                         qPrintable(theme::resolveResourcePath(name)));
    }
    // Output to a pipe is buffered in blocks; flushing here hands the lines over before the
    // application object is torn down.
    std::fflush(stdout);
    return 0;
}

} // namespace

// The slots run in declaration order within one process, so the application-wide palette, font and
// stylesheet that tooltipCornersAreCut() installs through Theme::apply() stay in force for the
// cases after it. Cases that need another font set or folder layout go through runChildProcess().
class tst_Theme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void colourConstants_data();
    void colourConstants();
    void styleSheetSubstitutesLongestFirst();
    void substituteTokens_data();
    void substituteTokens();
    void styleSheetSourceIsWrittenWithTokens();
    void styleSheetStylesStandardWidgets_data();
    void styleSheetStylesStandardWidgets();

    void resolveFamily_data();
    void resolveFamily();
    void displayFontTracking_data();
    void displayFontTracking();
    void titleFontSpacing_data();
    void titleFontSpacing();
    void bodyAndMonoFonts();
    void typeScale_data();
    void typeScale();
    void textColour_data();
    void textColour();
    void checkBoxTick();
    void tooltipCornersAreCut();
    void mix_data();
    void mix();
    void outlineAtEveryRatio_data();
    void outlineAtEveryRatio();
    void paintSweep_data();
    void paintSweep();

    void applyInstallsPaletteFontAndStyleSheet();

    void childFallsBackWithoutCandidates();
    void childUsesBundledFonts();
    void childResourceLookupOrder();

private:
    // What one child printed, sorted by line prefix. It stays empty when the configuration cannot
    // be written or the child does not finish, so checks for an expected entry fail instead of
    // reading stale data.
    struct ChildResult
    {
        // In the order printed; childUsesBundledFonts() relies on that to show that loading comes
        // before resolving.
        QStringList logs;
        // Lines of the form "key:value", such as "font" and "stylesheet".
        QMap<QString, QString> values;
        // From the name asked for to the path found, with an empty string for a name that was
        // looked up in vain.
        QMap<QString, QString> paths;
    };
    ChildResult runChildProcess(const QByteArray &mode, const QString &exeDir,
                                const QString &fontDir, const QString &lookup = QString());
    QString copyExecutable(const QTemporaryDir &dir);
};

void tst_Theme::initTestCase()
{
    g_log = std::make_unique<orvel::test::LogCapture>();
}

void tst_Theme::cleanupTestCase()
{
    // The application object is local to main, so the capture is released here and not by static
    // destruction after it has gone.
    g_log.reset();
}

// The hex values are written out a second time on purpose. A changed constant fails here until the
// expected value is changed with it.
void tst_Theme::colourConstants_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("hex");
    using namespace theme::color;
    QTest::newRow("ink") << ink << "#0b0e14";
    QTest::newRow("panel") << panel << "#12171f";
    QTest::newRow("panelRaised") << panelRaised << "#1a212b";
    QTest::newRow("panelSunken") << panelSunken << "#080b10";
    QTest::newRow("border") << border << "#202733";
    QTest::newRow("borderStrong") << borderStrong << "#303a49";
    QTest::newRow("text") << text << "#e8ebf0";
    QTest::newRow("textMuted") << textMuted << "#9aa4b4";
    QTest::newRow("textDim") << textDim << "#677181";
    QTest::newRow("accent") << accent << "#6b9bd4";
    QTest::newRow("accentBright") << accentBright << "#9cc1e8";
    QTest::newRow("accentDim") << accentDim << "#2b3b51";
    QTest::newRow("action") << action << "#eceff4";
    QTest::newRow("actionHover") << actionHover << "#ffffff";
    QTest::newRow("online") << online << "#63a57f";
    QTest::newRow("warning") << warning << "#c88a52";
    QTest::newRow("danger") << danger << "#c25048";
    QTest::newRow("dangerHover") << dangerHover << "#d76259";
}

void tst_Theme::colourConstants()
{
    QFETCH(QColor, colour);
    QFETCH(QString, hex);
    QVERIFY(colour.isValid());
    // name() leaves the alpha out, so a translucent constant would pass the hex comparison;
    // opacity needs its own check.
    QCOMPARE(colour.alpha(), 255);
    QCOMPARE(colour.name(), hex);
}

// Compares token counts in the source with colour counts in the result. Replacing "@text" before
// "@textMuted" would leave "#e8ebf0Muted" behind and lower the count of the muted colour.
void tst_Theme::styleSheetSubstitutesLongestFirst()
{
    const QString raw = rawStyleSheet();
    QVERIFY2(!raw.isEmpty(), "the stylesheet resource is missing");
    const QString sheet = theme::styleSheet();
    QVERIFY(!sheet.isEmpty());

    // Every "@textMuted" became the muted colour, and no shorter token ate
    // the front of a longer one.
    const int muted = raw.count(QStringLiteral("@textMuted"));
    // With no use of the token in the source, the comparison below would be zero against zero and
    // prove nothing.
    QVERIFY(muted > 0);
    QCOMPARE(sheet.count(QStringLiteral("#9aa4b4")), muted);
    QVERIFY(!sheet.contains(QStringLiteral("#e8ebf0Muted")));
    // Six hex digits followed directly by a letter are the trace of a token cut short, as in
    // "#6b9bd4Dim" from "@accentDim". This covers pairs that are not counted one by one.
    const QRegularExpression brokenUp(QStringLiteral("#[0-9a-f]{6}[A-Za-z]"));
    const auto match = brokenUp.match(sheet);
    QVERIFY2(!match.hasMatch(), qPrintable(QStringLiteral("split token: ") + match.captured()));
    // These two names also begin with a shorter token, "@accent" and "@danger", so their counts
    // would drop if the shorter one were replaced first.
    QCOMPARE(sheet.count(QStringLiteral("#2b3b51")), raw.count(QStringLiteral("@accentDim")));
    QCOMPARE(sheet.count(QStringLiteral("#d76259")), raw.count(QStringLiteral("@dangerHover")));

    // All tokens in the file are known ones, so none survives.
    QVERIFY2(!sheet.contains(u'@'), "a token was left in the applied stylesheet");
    // The quotes belong to both patterns, so the family name must land inside the quotes that the
    // source already has.
    QCOMPARE(sheet.count(QStringLiteral("\"%1\"").arg(theme::displayFamily())),
             raw.count(QStringLiteral("\"@displayFamily\"")));
}

void tst_Theme::substituteTokens_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // An unknown token comes back unchanged instead of being removed, so a misspelt name stays
    // visible in the result.
    QTest::newRow("unknown token") << "color: @glacier;" << "color: @glacier;";
    // "@inkwell" starts with "@ink" and "@textual" with "@text". A token has to match up to the
    // end of the word, not just at its front.
    QTest::newRow("unknown word sharing a prefix") << "a: @inkwell; b: @textual;"
                                                   << "a: @inkwell; b: @textual;";
    QTest::newRow("case matters") << "color: @Text;" << "color: @Text;";
    QTest::newRow("prefix pairs") << "@text @textMuted @textDim"
                                  << "#e8ebf0 #9aa4b4 #677181";
    // A semicolon or brace ends a token, so no space is needed after it.
    QTest::newRow("adjacent punctuation") << "border:1px solid @borderStrong;}"
                                          << "border:1px solid #303a49;}";
    QTest::newRow("all tokens")
        << "@ink @panel @panelRaised @panelSunken @border @borderStrong @text @textMuted "
           "@textDim @accent @accentBright @accentDim @action @actionHover @online @warning "
           "@danger @dangerHover"
        << "#0b0e14 #12171f #1a212b #080b10 #202733 #303a49 #e8ebf0 #9aa4b4 #677181 #6b9bd4 "
           "#9cc1e8 #2b3b51 #eceff4 #ffffff #63a57f #c88a52 #c25048 #d76259";
    // The expected text is built from the accessors because the resolved families differ between
    // machines.
    QTest::newRow("families") << "@displayFamily,@bodyFamily,@monoFamily"
                              << theme::displayFamily() + u',' + theme::bodyFamily() + u','
                                     + theme::monoFamily();
}

void tst_Theme::substituteTokens()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(theme::substituteTokens(input), expected);
}

// Checks the source before substitution: which rules exist and in which order, what the first one
// may set, and that colours appear as tokens only.
void tst_Theme::styleSheetSourceIsWrittenWithTokens()
{
    const QString raw = rawStyleSheet();
    const auto parsed = rules(raw);

    // The list is compared whole and in order. Between rules of equal weight the later one wins in
    // a stylesheet, so moving a rule can change the look. A new rule has to be entered here at its
    // place in the file.
    const QStringList expectedSelectors{
        "QWidget", "QWidget#RootSurface", "QWidget#ContentArea", "QToolTip",
        "QLabel[role=\"pageTitle\"]", "QLabel[role=\"sectionLabel\"]", "QLabel[role=\"body\"]",
        "QLabel[role=\"meta\"]", "QLabel[role=\"cardTitle\"]", "QFrame[role=\"panel\"]",
        "QFrame[role=\"divider\"]", "QScrollArea", "QScrollArea > QWidget > QWidget",
        "QScrollBar:vertical", "QScrollBar::handle:vertical", "QScrollBar::handle:vertical:hover",
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical, "
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical",
        "QScrollBar:horizontal", "QScrollBar::handle:horizontal",
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal, "
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal",
        "QLineEdit", "QLineEdit:focus", "QLineEdit:disabled", "QComboBox", "QComboBox:hover",
        "QComboBox::drop-down", "QComboBox QAbstractItemView", "QCheckBox", "QCheckBox::indicator",
        "QCheckBox::indicator:hover", "QCheckBox::indicator:checked",
        "QCheckBox::indicator:disabled", "QSlider::groove:horizontal",
        "QSlider::sub-page:horizontal", "QSlider::handle:horizontal",
        "QPushButton[role=\"secondary\"]", "QPushButton[role=\"secondary\"]:hover",
        "QPushButton[role=\"secondary\"]:pressed", "QPushButton[role=\"secondary\"]:disabled",
        "QPushButton[role=\"danger\"]", "QPushButton[role=\"danger\"]:hover",
        "QPushButton[role=\"danger\"]:pressed", "QPushButton[role=\"danger\"]:disabled",
        "QPushButton[role=\"link\"]", "QPushButton[role=\"link\"]:hover",
        // Keyboard focus rings of the stock controls.
        "QPushButton[role=\"secondary\"][keyboardFocus=\"true\"], "
        "QPushButton[role=\"danger\"][keyboardFocus=\"true\"], QComboBox[keyboardFocus=\"true\"]",
        "QPushButton[role=\"link\"][keyboardFocus=\"true\"]",
        "QCheckBox[keyboardFocus=\"true\"]::indicator",
        "QCheckBox[keyboardFocus=\"true\"]::indicator:checked",
    };
    QStringList selectors;
    // A comma-separated group counts as one entry, just as it is written in the list above.
    for (const auto &rule : parsed)
        selectors << rule.first;
    QCOMPARE(selectors, expectedSelectors);

    // The blanket rule carries colour only; a font there would flatten every
    // font the code sets.
    QCOMPARE(parsed.first().second, QStringLiteral("color: @text;"));
    // No line-height: wrapped labels are sized without it.
    for (const auto &rule : parsed)
        QVERIFY2(!rule.second.contains(QLatin1String("line-height")), qPrintable(rule.first));
    // Tokens only, never a literal colour.
    const QRegularExpression literal(QStringLiteral("#[0-9a-fA-F]{3,8}\\b|rgba?\\("));
    QVERIFY2(!literal.match(raw).hasMatch(), qPrintable(literal.match(raw).captured()));
    // Every declaration parses as "name: value".
    for (const auto &rule : parsed) {
        const QStringList declarations = rule.second.split(u';', Qt::SkipEmptyParts);
        for (const QString &declaration : declarations) {
            // Asks for a lower-case property name, a colon and exactly one space before the value:
            // "color: @text" passes, "color:@text" does not. Outer white space is trimmed first.
            QVERIFY2(declaration.simplified().contains(
                         QRegularExpression(QStringLiteral("^[a-z-]+: \\S"))),
                     qPrintable(rule.first + ": " + declaration));
        }
    }
}

// Each row names a widget class, an optional role and the palette entry in which the stylesheet's
// colour should appear. The palette role travels as an int and is cast back in the test.
void tst_Theme::styleSheetStylesStandardWidgets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("paletteRole");
    QTest::addColumn<QColor>("expected");
    using namespace theme::color;
    QTest::newRow("plain label") << "QLabel" << "" << int(QPalette::WindowText) << text;
    QTest::newRow("body label") << "QLabel" << "body" << int(QPalette::WindowText) << textMuted;
    QTest::newRow("meta label") << "QLabel" << "meta" << int(QPalette::WindowText) << textDim;
    QTest::newRow("section label") << "QLabel" << "sectionLabel" << int(QPalette::WindowText)
                                   << textDim;
    QTest::newRow("line edit base") << "QLineEdit" << "" << int(QPalette::Base) << panelSunken;
    QTest::newRow("line edit selection") << "QLineEdit" << "" << int(QPalette::Highlight)
                                         << accent;
    QTest::newRow("danger button") << "QPushButton" << "danger" << int(QPalette::ButtonText)
                                   << danger;
    QTest::newRow("link button") << "QPushButton" << "link" << int(QPalette::ButtonText) << accent;
}

void tst_Theme::styleSheetStylesStandardWidgets()
{
    QFETCH(QString, kind);
    QFETCH(QString, role);
    QFETCH(int, paletteRole);
    QFETCH(QColor, expected);

    // The sheet is set on a parent widget, so it reaches the child under test without changing the
    // whole application.
    QWidget host;
    host.setStyleSheet(theme::styleSheet());
    QWidget *widget = nullptr;
    if (kind == "QLabel")
        widget = new QLabel(QStringLiteral("Label"), &host);
    else if (kind == "QLineEdit")
        widget = new QLineEdit(&host);
    else
        widget = new QPushButton(QStringLiteral("Button"), &host);
    // The role has to be set before the widget is polished. Attribute selectors are evaluated at
    // that moment, and a property changed later has no effect until the style is applied again.
    if (!role.isEmpty())
        widget->setProperty("role", role);
    // Applies the stylesheet now; otherwise that would wait until the widget is first shown, which
    // never happens here.
    widget->ensurePolished();
    // Reads the active group explicitly, because the widget is never in an active window.
    QCOMPARE(widget->palette().color(QPalette::Active, QPalette::ColorRole(paletteRole)).name(),
             expected.name());
}

// The sans and display columns come from the same candidates with different fallbacks, so they
// differ just in the rows where no candidate is installed.
void tst_Theme::resolveFamily_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("sans");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("mono");
    QTest::newRow("Roboto and Consolas") << QStringList{"Roboto", "Consolas", "Noto Sans"}
                                         << "Roboto" << "Roboto" << "Consolas";
    QTest::newRow("none") << QStringList{"DejaVu Sans", "Liberation Serif"} << "Arial"
                          << "Segoe UI" << "Courier New";
    QTest::newRow("nothing at all") << QStringList{} << "Arial" << "Segoe UI" << "Courier New";
    // The match ignores case, but the result takes the spelling of the candidate list, not that of
    // the installed name: "inter" comes back as "Inter".
    QTest::newRow("case ignored") << QStringList{"inter", "JETBRAINS MONO"} << "Inter" << "Inter"
                                  << "JetBrains Mono";
    // "Arial" is installed first here, yet "Segoe UI" wins because it stands earlier among the
    // candidates.
    QTest::newRow("list order wins over install order")
        << QStringList{"Arial", "Segoe UI", "Cascadia Mono", "IBM Plex Mono"} << "Segoe UI"
        << "Segoe UI" << "IBM Plex Mono";
    QTest::newRow("last candidates") << QStringList{"Arial", "Consolas"} << "Arial" << "Arial"
                                     << "Consolas";
}

void tst_Theme::resolveFamily()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, sans);
    QFETCH(QString, display);
    QFETCH(QString, mono);
    // The installed families are passed in as a list, so these rows do not depend on the fonts of
    // the machine.
    QCOMPARE(theme::resolveFamily(theme::sansCandidates(), installed, QStringLiteral("Arial")), sans);
    QCOMPARE(theme::resolveFamily(theme::sansCandidates(), installed, QStringLiteral("Segoe UI")),
             display);
    QCOMPARE(theme::resolveFamily(theme::monoCandidates(), installed, QStringLiteral("Courier New")),
             mono);
}

void tst_Theme::displayFontTracking_data()
{
    QTest::addColumn<double>("tracking");
    QTest::addColumn<bool>("spaced");
    QTest::addColumn<double>("spacing");
    QTest::newRow("1.2") << 1.2 << true << 0.216;
    QTest::newRow("1.0") << 1.0 << true << 0.18;
    QTest::newRow("2.0 capped") << 2.0 << true << 0.35;
    QTest::newRow("3.0 capped") << 3.0 << true << 0.35;
    QTest::newRow("zero") << 0.0 << false << 0.0;
    QTest::newRow("negative") << -1.0 << false << 0.0;
    // So close to zero that it counts as no tracking, and the spacing is left unset.
    QTest::newRow("below threshold") << 1e-13 << false << 0.0;
}

void tst_Theme::displayFontTracking()
{
    QFETCH(double, tracking);
    QFETCH(bool, spaced);
    QFETCH(double, spacing);
    const QFont font = theme::displayFont(12, 600, tracking);
    QCOMPARE(font.family(), theme::displayFamily());
    QCOMPARE(font.pixelSize(), 12);
    QCOMPARE(font.weight(), QFont::DemiBold);
    // The mask bit tells whether the spacing was set at all. A spacing of 0.0 set explicitly would
    // look the same in letterSpacing() but would no longer be inherited from a parent font. The
    // conditional turns the bit into a bool for the comparison.
    QCOMPARE(font.resolveMask() & QFont::LetterSpacingResolved ? true : false, spaced);
    if (spaced) {
        QCOMPARE(font.letterSpacingType(), QFont::AbsoluteSpacing);
        // 0.216 px is 13.8 steps of 1/64 and is stored as 13, or 0.203. The difference of 0.013
        // stays below the one step allowed.
        QVERIFY2(qAbs(font.letterSpacing() - spacing) <= kSpacingStep,
                 qPrintable(QString::number(font.letterSpacing())));
    } else {
        QCOMPARE(font.letterSpacing(), 0.0);
    }
}

// The spacing changes in one step at 28 px. The rows at 27 and 28 pin that boundary from both
// sides.
void tst_Theme::titleFontSpacing_data()
{
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<double>("spacing");
    QTest::newRow("12") << 12 << -0.2;
    QTest::newRow("27") << 27 << -0.2;
    QTest::newRow("28") << 28 << -0.8;
    QTest::newRow("40") << 40 << -0.8;
}

void tst_Theme::titleFontSpacing()
{
    QFETCH(int, pixelSize);
    QFETCH(double, spacing);
    const QFont font = theme::titleFont(pixelSize);
    QCOMPARE(font.family(), theme::titleFamily());
    QCOMPARE(font.pixelSize(), pixelSize);
    QCOMPARE(font.weight(), QFont::Bold);
    QCOMPARE(font.letterSpacingType(), QFont::AbsoluteSpacing);
    // Negative spacing is stored in the same 1/64 steps, so one step of tolerance covers rounding
    // in either direction.
    QVERIFY2(qAbs(font.letterSpacing() - spacing) <= kSpacingStep,
             qPrintable(QString::number(font.letterSpacing())));
}

// The body font leaves the letter spacing unset. The mono font takes it directly in pixels, with
// no factor and no cap.
void tst_Theme::bodyAndMonoFonts()
{
    const QFont body = theme::bodyFont(13, 500);
    QCOMPARE(body.family(), theme::bodyFamily());
    QCOMPARE(body.pixelSize(), 13);
    QCOMPARE(body.weight(), QFont::Medium);
    QVERIFY(!(body.resolveMask() & QFont::LetterSpacingResolved));

    // 0.6 goes in and 0.6 comes out, apart from rounding to 1/64, whereas displayFont() scales its
    // tracking.
    const QFont spaced = theme::monoFont(11, 400, 0.6);
    QCOMPARE(spaced.family(), theme::monoFamily());
    QCOMPARE(spaced.pixelSize(), 11);
    QCOMPARE(spaced.weight(), QFont::Normal);
    QCOMPARE(spaced.letterSpacingType(), QFont::AbsoluteSpacing);
    QVERIFY(qAbs(spaced.letterSpacing() - 0.6) <= kSpacingStep);

    // A negative value is applied as given; displayFont() treats one as no tracking.
    const QFont tight = theme::monoFont(11, 700, -0.3);
    QVERIFY(qAbs(tight.letterSpacing() + 0.3) <= kSpacingStep);

    // Zero leaves the attribute unset, so the font can still inherit a spacing.
    const QFont plain = theme::monoFont(11, 400, 0.0);
    QVERIFY(!(plain.resolveMask() & QFont::LetterSpacingResolved));
    QCOMPARE(plain.letterSpacing(), 0.0);
}

// The whole type scale as literal numbers. Families come from the accessors because they depend on
// the machine; size, weight and spacing do not.
void tst_Theme::typeScale_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<int>("weight");
    QTest::addColumn<double>("spacing");
    using theme::Type;
    const QString title = theme::titleFamily();
    const QString display = theme::displayFamily();
    const QString body = theme::bodyFamily();
    const QString mono = theme::monoFamily();
    // Fixes the column order in one place. The type is stored as an int and cast back in
    // typeScale().
    const auto row = [](const char *name, Type type, const QString &family, int size, int weight,
                        double spacing) {
        QTest::newRow(name) << int(type) << family << size << weight << spacing;
    };
    // The title rows follow the step tested in titleFontSpacing(): 40, 38 and 30 px have -0.8,
    // while 26, 22 and 17 px have -0.2.
    row("game title", Type::GameTitle, title, 40, 700, -0.8);
    row("article title", Type::ArticleTitle, title, 38, 700, -0.8);
    row("news heading", Type::NewsHeading, title, 30, 700, -0.8);
    row("page heading", Type::PageHeading, title, 26, 700, -0.2);
    row("card title", Type::CardTitle, title, 22, 700, -0.2);
    row("compact card title", Type::CompactCardTitle, title, 17, 700, -0.2);
    // Spacing in the display rows is the resulting pixel value, not the tracking: at 0.18 px per
    // unit, 0.216 corresponds to 1.2, 0.252 to 1.4 and 0.288 to 1.6, and 0.35 is the cap.
    row("panel title", Type::PanelTitle, display, 15, 600, 0.216);
    row("emphasis", Type::Emphasis, display, 13, 600, 0.216);
    row("article heading", Type::ArticleHeading, display, 13, 600, 0.35);
    row("primary button", Type::PrimaryButton, display, 14, 600, 0.0);
    row("primary button busy", Type::PrimaryButtonBusy, display, 13, 600, 0.0);
    row("section header", Type::SectionHeader, display, 12, 600, 0.216);
    row("studio name", Type::StudioName, display, 12, 600, 0.35);
    row("tab", Type::Tab, display, 11, 500, 0.0);
    row("tag", Type::Tag, display, 10, 600, 0.288);
    row("overline", Type::Overline, display, 10, 600, 0.35);
    row("category", Type::Category, display, 10, 600, 0.35);
    row("stage badge", Type::StageBadge, display, 10, 600, 0.18);
    row("card category", Type::CardCategory, display, 9, 600, 0.35);
    row("small badge", Type::SmallBadge, display, 9, 600, 0.252);
    row("body", Type::Body, body, 13, 400, 0.0);
    row("body strong", Type::BodyStrong, body, 13, 600, 0.0);
    row("body small", Type::BodySmall, body, 12, 400, 0.0);
    row("caption", Type::Caption, body, 11, 400, 0.0);
    // The mono rows give the spacing in plain pixels, so values above the display cap of 0.35 are
    // valid here.
    row("meta", Type::Meta, mono, 10, 400, 0.6);
    row("article meta", Type::ArticleMeta, mono, 10, 400, 0.8);
    row("information", Type::Information, mono, 10, 400, 0.5);
    row("channel", Type::Channel, mono, 11, 600, 0.8);
}

void tst_Theme::typeScale()
{
    QFETCH(int, type);
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(int, weight);
    QFETCH(double, spacing);
    const QFont font = theme::font(theme::Type(type));
    QCOMPARE(font.family(), family);
    QCOMPARE(font.pixelSize(), pixelSize);
    QCOMPARE(int(font.weight()), weight);
    // QFont keeps spacing in 64ths of a pixel.
    QVERIFY2(qAbs(font.letterSpacing() - spacing) <= 1.0 / 64,
             qPrintable(QStringLiteral("letter spacing %1").arg(font.letterSpacing())));
    // A font whose spacing was never set reports Qt's default type, which is a percentage, so the
    // type is compared just for rows with a spacing.
    if (!qFuzzyIsNull(spacing))
        QCOMPARE(font.letterSpacingType(), QFont::AbsoluteSpacing);
}

// The colour declaration comes first and the extra text follows after one space. An empty extra
// adds no trailing space.
void tst_Theme::textColour_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("sheet");
    const QString muted = theme::color::textMuted.name();
    QTest::newRow("colour alone") << QString() << QStringLiteral("color: %1;").arg(muted);
    QTest::newRow("with padding") << QStringLiteral("padding: 8px 0;")
                                  << QStringLiteral("color: %1; padding: 8px 0;").arg(muted);
    // A "%1" inside the extra text is filled with the same colour, so a caller can reuse it
    // without formatting it again.
    QTest::newRow("border in the same colour")
        << QStringLiteral("border: 1px solid %1;")
        << QStringLiteral("color: %1; border: 1px solid %1;").arg(muted);
}

void tst_Theme::textColour()
{
    QFETCH(QString, extra);
    QFETCH(QString, sheet);
    // Shown through the application stylesheet, which colours every widget.
    QWidget host;
    host.setStyleSheet(theme::styleSheet());
    auto *label = new QLabel(QStringLiteral("x"), &host);
    // The host's sheet gives a plain label the brighter text colour. The muted colour can
    // therefore only show up if the label's own sheet overrides the inherited one.
    theme::setTextColour(label, theme::color::textMuted, extra);
    QCOMPARE(label->styleSheet(), sheet);
    host.resize(40, 20);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    label->ensurePolished();
    QCOMPARE(label->palette().color(QPalette::WindowText), theme::color::textMuted);
}

void tst_Theme::checkBoxTick()
{
    // The tick is drawn in the ink colour on the accent-filled box.
    QFile tick(QStringLiteral(":/styles/check.svg"));
    QVERIFY(tick.open(QIODevice::ReadOnly));
    // The tick's colour is written into the image file itself, so a change to the ink constant has
    // to be made there as well.
    QVERIFY(QString::fromUtf8(tick.readAll()).contains(theme::color::ink.name()));

    QWidget host;
    host.setStyleSheet(theme::styleSheet());
    auto *box = new QCheckBox(&host);
    host.resize(60, 40);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Counts exact matches only. Pixels blended at the edges of the tick have other colours and
    // are left out.
    const auto inkPixels = [box] {
        const QImage image = box->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == QColor(theme::color::ink) ? 1 : 0;
        }
        return count;
    };
    // Without this zero the later count would prove nothing, since ink elsewhere in the widget
    // could reach it as well.
    QCOMPARE(inkPixels(), 0);
    box->setChecked(true);
    // The limit is low because a thin antialiased tick has few pixels in the pure colour.
    QVERIFY2(inkPixels() >= 6, "a checked box shows no tick");
}

void tst_Theme::tooltipCornersAreCut()
{
    // Qt creates the tooltip window itself, so there is no widget here to prepare; its shape has
    // to come from the application-wide setup.
    Theme::apply();
    QWidget anchor;
    anchor.resize(200, 100);
    anchor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&anchor));
    QToolTip::showText(anchor.mapToGlobal(QPoint(20, 20)), QStringLiteral("Choose a branch"),
                       &anchor);
    QWidget *tip = nullptr;
    // The macro evaluates its expression again until it is true, so the search and the assignment
    // sit inside it. The pointer is set once the wait succeeds.
    QTRY_VERIFY((tip = [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // The tooltip's class is private to Qt and cannot be named in a cast, so it is
            // recognised by its class name. Hidden instances are passed over.
            if (widget->inherits("QTipLabel") && widget->isVisible())
                return widget;
        }
        return static_cast<QWidget *>(nullptr);
    }()));
    const QRegion mask = tip->mask();
    // An empty region is what mask() returns for a widget without a mask.
    QVERIFY2(!mask.isEmpty(), "the tooltip keeps its square corners");
    QVERIFY(!mask.contains(QPoint(0, 0)));
    QVERIFY(!mask.contains(QPoint(tip->width() - 1, tip->height() - 1)));
    QVERIFY(mask.contains(tip->rect().center()));
    // At one radius from the left the top edge is straight again. This bounds the cut: it may take
    // the corner but no more of the edge.
    QVERIFY(mask.contains(QPoint(theme::tooltipRadius, 0)));
    QToolTip::hideText();
}

// Covers both ends, values of t beyond them, and the rule that the result is opaque whatever alpha
// the inputs have.
void tst_Theme::mix_data()
{
    QTest::addColumn<QColor>("from");
    QTest::addColumn<QColor>("to");
    QTest::addColumn<double>("t");
    QTest::addColumn<QColor>("expected");
    const QColor a = theme::color::textDim;
    const QColor b = theme::color::text;
    QTest::newRow("start") << a << b << 0.0 << a;
    QTest::newRow("end") << a << b << 1.0 << b;
    QTest::newRow("above one clamps") << a << b << 1.5 << b;
    QTest::newRow("below zero clamps") << a << b << -1.0 << a;
    // Channel by channel: 0 to 200 gives 100, 100 to 0 gives 50 and 200 to 100 gives 150. One
    // channel falls while another rises, so swapped arguments or channels would show in other rows
    // or here.
    QTest::newRow("half") << QColor(0, 100, 200) << QColor(200, 0, 100) << 0.5
                          << QColor(100, 50, 150);
    QTest::newRow("alpha ignored") << QColor(0, 0, 0, 10) << QColor(255, 255, 255, 128) << 1.0
                                   << QColor(255, 255, 255);
    QTest::newRow("alpha ignored at start") << QColor(20, 40, 60, 0) << b << 0.0
                                            << QColor(20, 40, 60);
}

void tst_Theme::mix()
{
    QFETCH(QColor, from);
    QFETCH(QColor, to);
    QFETCH(double, t);
    QFETCH(QColor, expected);
    const QColor result = theme::mix(from, to, t);
    // Needed beside the name comparison, which does not include alpha.
    QCOMPARE(result.alpha(), 255);
    QCOMPARE(result.name(), expected.name());
}

void tst_Theme::outlineAtEveryRatio_data()
{
    QTest::addColumn<qreal>("ratio");
    // At 1.25 and 1.5 a logical pixel does not cover a whole number of device pixels, which is
    // where an edge can end up blurred or one pixel off.
    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0})
        QTest::newRow(qPrintable(QString::number(ratio))) << ratio;
}

// Every edge of the outline reaches the device pixels at the widget's edge,
// and the inside stays untouched, whatever the pixel ratio.
void tst_Theme::outlineAtEveryRatio()
{
    QFETCH(qreal, ratio);
    const QSize logical(40, 20);
    // The image is sized in device pixels, so 40 by 20 becomes 50 by 25 at 1.25 and 60 by 30 at
    // 1.5. These sizes come out whole at each ratio in the list.
    QImage image(QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)),
                 QImage::Format_RGB32);
    // Set before the painter opens, so that the painter takes logical coordinates and scales them
    // itself.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        theme::drawOutline(painter, QRect(QPoint(0, 0), logical), Qt::white);
    }
    const int w = image.width();
    const int h = image.height();
    const QRgb white = qRgb(255, 255, 255);
    for (int x = 0; x < w; ++x) {
        // Demands pure white, so an edge pixel covered only in part fails too.
        QVERIFY2(image.pixel(x, 0) == white, qPrintable(QStringLiteral("top row misses x=%1").arg(x)));
        QVERIFY2(image.pixel(x, h - 1) == white, qPrintable(QStringLiteral("bottom row misses x=%1").arg(x)));
    }
    for (int y = 0; y < h; ++y) {
        QVERIFY2(image.pixel(0, y) == white, qPrintable(QStringLiteral("left column misses y=%1").arg(y)));
        QVERIFY2(image.pixel(w - 1, y) == white, qPrintable(QStringLiteral("right column misses y=%1").arg(y)));
    }
    QCOMPARE(image.pixel(w / 2, h / 2), qRgb(0, 0, 0));
    // Limits the thickness: two logical pixels in from the corner must be black again. At 1.25
    // that is 2.5, rounded up to device pixel 3.
    QCOMPARE(image.pixel(qCeil(2 * ratio), qCeil(2 * ratio)), qRgb(0, 0, 0));
}

void tst_Theme::paintSweep_data()
{
    // A 20-pixel band over a strip at x 10..109, rows 2..3 of an image 8 high.
    QTest::addColumn<double>("phase");
    QTest::addColumn<int>("peak"); // where the band is brightest; -1: not in the strip
    QTest::newRow("at rest") << 0.0 << -1;
    // The band's left end travels from x -10 to x 110 as the phase goes from 0 to 1, the strip's
    // 100 pixels plus its own 20. At 0.1 it starts at 2 and peaks at 12; at 0.5 it starts at 50
    // and peaks at 60. At 0 and 1 it lies just outside the strip.
    QTest::newRow("entering") << 0.1 << 12;
    QTest::newRow("middle") << 0.5 << 60;
    QTest::newRow("gone") << 1.0 << -1;
}

void tst_Theme::paintSweep()
{
    QFETCH(double, phase);
    QFETCH(int, peak);
    const QColor ground(Qt::black);
    const QColor glow(Qt::white);
    // Wider and higher than the strip, so that paint spilling over any side lands on pixels the
    // checks can read.
    QImage image(130, 8, QImage::Format_RGB32);
    image.fill(ground);
    {
        QPainter painter(&image);
        theme::paintSweep(painter, QRect(10, 2, 100, 2), 20, phase, glow);
    }
    // Includes 9 and 110, the pixels directly beside the strip, where a band that is not clipped
    // would show first.
    for (int x : {0, 5, 9, 110, 115, 129})
        QVERIFY2(QColor(image.pixel(x, 2)) == ground, qPrintable(QStringLiteral("x %1 is outside the strip").arg(x)));
    for (int x = 10; x < 110; ++x) {
        const int level = qRed(image.pixel(x, 2));
        // Sampled at the pixel's centre; the band fades linearly to its ends.
        const double distance = qAbs(x + 0.5 - peak);
        // Full level at the peak, falling to zero 10 pixels away. With the peak at 60, pixel 60 is
        // 0.5 away and expects 242, while pixel 70 is 10.5 away and expects 0.
        const int expected = peak < 0 ? 0 : qRound(255 * qMax(0.0, 1.0 - distance / 10.0));
        // Eight levels of slack allow for the rounding of the gradient and its blending.
        QVERIFY2(qAbs(level - expected) <= 8,
                 qPrintable(QStringLiteral("x %1: %2, expected about %3").arg(x).arg(level).arg(expected)));
        // Both rows of the strip must be alike, and the rows directly above and below must keep
        // the ground colour.
        QCOMPARE(image.pixel(x, 3), image.pixel(x, 2));
        QCOMPARE(QColor(image.pixel(x, 1)), ground);
        QCOMPARE(QColor(image.pixel(x, 4)), ground);
    }
}

void tst_Theme::applyInstallsPaletteFontAndStyleSheet()
{
    // An earlier case has applied the theme already, so its messages are removed to make sure the
    // type line comes from the call below.
    g_log->clear();
    Theme::apply();

    // The four families are listed as title, display, body and mono. The quotes belong to the
    // message because Qt's debug stream quotes strings.
    const QString type = QStringLiteral("Type: \"%1/%2/%3/%4\"")
                             .arg(theme::titleFamily(), theme::displayFamily(),
                                  theme::bodyFamily(), theme::monoFamily());
    QVERIFY2(uiMessages().contains(type), qPrintable(uiMessages().join(u'\n')));

    const QFont font = QApplication::font();
    QCOMPARE(font.family(), theme::bodyFamily());
    QCOMPARE(font.pixelSize(), 13);
    QCOMPARE(font.weight(), QFont::Normal);

    const QPalette palette = QApplication::palette();
    using namespace theme::color;
    const QList<QPair<QPalette::ColorRole, QColor>> all{
        {QPalette::Window, ink},           {QPalette::WindowText, text},
        {QPalette::Base, panelSunken},     {QPalette::AlternateBase, panel},
        {QPalette::Text, text},            {QPalette::PlaceholderText, textDim},
        {QPalette::Button, panel},         {QPalette::ButtonText, text},
        {QPalette::Highlight, accent},     {QPalette::HighlightedText, ink},
        {QPalette::ToolTipBase, panelRaised}, {QPalette::ToolTipText, text},
    };
    for (const auto &[role, colour] : all) {
        // Active and inactive must agree, so a window does not change colour when it loses the
        // focus.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            QCOMPARE(palette.color(group, role).name(), colour.name());
        }
    }
    // Disabled widgets dim their text but keep the window background.
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text).name(), textDim.name());
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::ButtonText).name(), textDim.name());
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::Window).name(), ink.name());

    QCOMPARE(qApp->styleSheet(), theme::styleSheet());
}

// Puts a copy of this program into a "bin" folder of its own, so a case decides what lies beside
// the executable. Returns an empty string when the copy fails; callers check for that before using
// the path.
QString tst_Theme::copyExecutable(const QTemporaryDir &dir)
{
    const QString target = dir.filePath(QStringLiteral("bin/")
                                        + QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // QFile::copy() does not create missing folders, so "bin" has to exist first.
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (!QFile::copy(QCoreApplication::applicationFilePath(), target))
        return QString();
    return target;
}

// Starts exe, the full path that copyExecutable() returned, and sorts its output into a
// ChildResult. It blocks until the child ends or the time runs out.
tst_Theme::ChildResult tst_Theme::runChildProcess(const QByteArray &mode, const QString &exe,
                                                  const QString &fontDir, const QString &lookup)
{
    ChildResult result;
    // Holds the font configuration and cache, and is deleted on return. The child has ended by
    // then on either path.
    QTemporaryDir cache;
    const QString config = cache.filePath(QStringLiteral("fonts.conf"));
    QFile conf(config);
    if (!conf.open(QIODevice::WriteOnly))
        return result;
    // Only the given folder: the child sees a machine with just these fonts.
    conf.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                              "<fontconfig><dir>%1</dir><cachedir>%2</cachedir></fontconfig>\n")
                   .arg(fontDir, cache.filePath(QStringLiteral("cache")))
                   .toUtf8());
    // Closing writes out the buffered text; the child would otherwise find an empty or partial
    // configuration.
    conf.close();

    QProcess child;
    // Starts from the full environment, so that settings the program needs to find its libraries
    // are still there, and then replaces single entries.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sends the copy into runChild(). Without it the copy would run the whole test suite and start
    // children of its own.
    env.insert(QString::fromLatin1(kChildMode), QString::fromLatin1(mode));
    env.insert(QStringLiteral("ORVEL_THEME_TEST_LOOKUP"), lookup);
    env.insert(QStringLiteral("FONTCONFIG_FILE"), config);
    // The child shows no window, so it can do without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), cache.path());
    child.setProcessEnvironment(env);
    child.start(exe, {});
    // Also false when the program could not be started. Either way the caller gets an empty result
    // instead of a hanging test.
    if (!child.waitForFinished(30000)) {
        child.kill();
        // Waits for the kill to take effect, since a QProcess should not be destroyed while its
        // process is still running.
        child.waitForFinished();
        return result;
    }
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n');
    for (const QString &line : lines) {
        // Logs are tested first because "log:Type: ..." would also fit the general "key:value"
        // form below. A path line is split at its first equals sign: "path:fonts=/a/b" gives the
        // name "fonts" and the path "/a/b".
        if (line.startsWith(QLatin1String("log:")))
            result.logs << line.mid(4);
        else if (line.startsWith(QLatin1String("path:")))
            result.paths.insert(line.mid(5).section(u'=', 0, 0), line.mid(5).section(u'=', 1));
        else if (line.contains(u':'))
            result.values.insert(line.section(u':', 0, 0), line.section(u':', 1));
    }
    return result;
}

void tst_Theme::childFallsBackWithoutCandidates()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = copyExecutable(dir);
    QVERIFY(!exe.isEmpty());
    // A folder that exists but is empty, so the child's font configuration is valid and still
    // offers no family.
    const QString emptyFonts = dir.filePath(QStringLiteral("no-fonts"));
    QVERIFY(QDir().mkpath(emptyFonts));

    // No candidate installed and no fonts folder: each accessor's own fallback.
    ChildResult bare = runChildProcess("apply", exe, emptyFonts);
    // The display family has a fallback of its own. Title and body share "Arial", so a mix-up of
    // the accessors would change this line.
    QVERIFY2(bare.logs.contains(QStringLiteral("Type: \"Arial/Segoe UI/Arial/Courier New\"")),
             qPrintable(bare.logs.join(u'\n')));
    // This is the family the application font asks for. It is reported although no such font is
    // installed in the child's configuration.
    QVERIFY2(bare.values.value(QStringLiteral("font")).startsWith(QLatin1String("Arial|13|400")),
             qPrintable(bare.values.value(QStringLiteral("font"))));
    QCOMPARE(bare.values.value(QStringLiteral("stylesheet")), QStringLiteral("1"));
    for (const QString &line : std::as_const(bare.logs))
        QVERIFY2(!line.contains(QLatin1String("bundled font")), qPrintable(line));

    // A mono candidate alone: sans fall back, mono resolves.
    const QString jetbrains = QStringLiteral("/usr/share/fonts/truetype/jetbrains-mono");
    // Placed after the checks above, so the part that needs no installed package has run before
    // the case can be skipped.
    if (!QFileInfo::exists(jetbrains + QStringLiteral("/JetBrainsMono-Regular.ttf")))
        QSKIP("fonts-jetbrains-mono is not installed");
    // Holds just this one file, so the sans candidates still find nothing.
    const QString monoOnly = dir.filePath(QStringLiteral("mono-only"));
    QVERIFY(QDir().mkpath(monoOnly));
    QVERIFY(QFile::copy(jetbrains + QStringLiteral("/JetBrainsMono-Regular.ttf"),
                        monoOnly + QStringLiteral("/JetBrainsMono-Regular.ttf")));
    ChildResult mono = runChildProcess("apply", exe, monoOnly);
    QVERIFY2(mono.logs.contains(QStringLiteral("Type: \"Arial/Segoe UI/Arial/JetBrains Mono\"")),
             qPrintable(mono.logs.join(u'\n')));
}

void tst_Theme::childUsesBundledFonts()
{
    const QString inter = QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Regular.otf");
    const QString jetbrains =
        QStringLiteral("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf");
    if (!QFileInfo::exists(inter) || !QFileInfo::exists(jetbrains))
        QSKIP("fonts-inter and fonts-jetbrains-mono are needed to bundle");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = copyExecutable(dir);
    QVERIFY(!exe.isEmpty());
    // Directly beside the copied executable, which is where the child looks for bundled fonts.
    const QString fonts = dir.filePath(QStringLiteral("bin/fonts"));
    QVERIFY(QDir().mkpath(fonts));
    QVERIFY(QFile::copy(inter, fonts + QStringLiteral("/Inter-Regular.otf")));
    QVERIFY(QFile::copy(jetbrains, fonts + QStringLiteral("/JetBrainsMono-Regular.ttf")));
    // A file with a font's extension but no font in it. It has to be reported, and the valid files
    // next to it must still load.
    QFile broken(fonts + QStringLiteral("/Broken.ttf"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("this is not a font");
    broken.close();
    // A file with another extension must not be tried at all, so its name may not appear in the
    // log.
    QFile ignored(fonts + QStringLiteral("/LICENSE.txt"));
    QVERIFY(ignored.open(QIODevice::WriteOnly));
    ignored.close();
    // With no system fonts on offer, the expected families can come only from the files put beside
    // the executable.
    const QString emptyFonts = dir.filePath(QStringLiteral("no-fonts"));
    QVERIFY(QDir().mkpath(emptyFonts));

    // A machine without the families: the files beside the executable make
    // the launcher look as it does everywhere else.
    const ChildResult result = runChildProcess("apply", exe, emptyFonts);
    const QString logs = result.logs.join(u'\n');
    QVERIFY2(result.logs.contains(QStringLiteral("Could not load bundled font \"Broken.ttf\"")),
             qPrintable(logs));
    QVERIFY2(result.logs.contains(
                 QStringLiteral("Loaded bundled font \"Inter-Regular.otf\" QList(\"Inter\")")),
             qPrintable(logs));
    QVERIFY2(result.logs.contains(QStringLiteral(
                 "Loaded bundled font \"JetBrainsMono-Regular.ttf\" QList(\"JetBrains Mono\")")),
             qPrintable(logs));
    QVERIFY2(!logs.contains(QLatin1String("LICENSE")), qPrintable(logs));
    // Fonts are registered before the families are first resolved.
    QVERIFY2(result.logs.contains(QStringLiteral("Type: \"Inter/Inter/Inter/JetBrains Mono\"")),
             qPrintable(logs));
    // Known to be found, since the check above passed; a result of -1 would make the loop start at
    // the first line.
    const int typeLine = result.logs.indexOf(QStringLiteral("Type: \"Inter/Inter/Inter/JetBrains Mono\""));
    for (int i = typeLine + 1; i < result.logs.size(); ++i)
        QVERIFY(!result.logs.at(i).contains(QLatin1String("bundled font")));
    QVERIFY2(result.values.value(QStringLiteral("font")).startsWith(QLatin1String("Inter|13|400")),
             qPrintable(result.values.value(QStringLiteral("font"))));
}

void tst_Theme::childResourceLookupOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = copyExecutable(dir);
    QVERIFY(!exe.isEmpty());
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString beside = bin + QStringLiteral("/fonts");
    const QString underResources = bin + QStringLiteral("/resources/fonts");
    // The data folder of an installed tree, relative to its bin folder.
    const QString installedDir = QStringLiteral(ORVEL_INSTALLED_DATA_DIR);
    const QString installed =
        installedDir.isEmpty() ? QString()
                               : QDir::cleanPath(bin + u'/' + installedDir + QStringLiteral("/fonts"));
    // The folder is created at each place searched on disk before the first lookup. The case then
    // removes the current winner step by step, and each removal has to uncover the next place.
    QVERIFY(QDir().mkpath(beside));
    QVERIFY(QDir().mkpath(underResources));
    if (!installed.isEmpty())
        QVERIFY(QDir().mkpath(installed));
    QVERIFY(QDir().mkpath(bin + QStringLiteral("/resources/images")));
    // An empty file will do, because the lookup goes by existence and does not read the image. It
    // exists only under "resources", so this name tests the second place while "fonts" tests the
    // first.
    QFile file(bin + QStringLiteral("/resources/images/orvel-wordmark.png"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

#ifdef ORVEL_DEV_RESOURCES_DIR
    const QString dev = QStringLiteral(ORVEL_DEV_RESOURCES_DIR);
#else
    const QString dev; // release builds never look into the source tree
#endif
    // The names end at different stages: a folder, a file on disk, the stylesheet from the source
    // tree or compiled in, a folder of Qt's own resources, and one that exists nowhere.
    const QString names = QStringLiteral(
        "fonts;images/orvel-wordmark.png;styles/orvel.qss;qt-project.org;no/such/thing");
    // Starts a new child for each lookup, so no answer can be carried over from before a folder
    // was removed.
    const auto lookup = [&] { return runChildProcess("lookup", exe, dir.path(), names).paths; };

    // Beside the executable first, then under "resources/" beside it, then
    // the installed data folder, then (debug builds) the source tree's
    // resources, then the compiled-in resources.
    QMap<QString, QString> paths = lookup();
    QCOMPARE(paths.value("fonts"), beside);
    QCOMPARE(paths.value("images/orvel-wordmark.png"),
             bin + QStringLiteral("/resources/images/orvel-wordmark.png"));
    QCOMPARE(paths.value("styles/orvel.qss"),
             dev.isEmpty() ? QStringLiteral(":/styles/orvel.qss")
                           : dev + QStringLiteral("/styles/orvel.qss"));
    QCOMPARE(paths.value("qt-project.org"), QStringLiteral(":/qt-project.org"));
    // value() returns an empty string for a missing key too. The key must be present first, or a
    // child that printed nothing would pass the next check.
    QVERIFY(paths.contains("no/such/thing"));
    QCOMPARE(paths.value("no/such/thing"), QString());

    QVERIFY(QDir(beside).removeRecursively());
    // "resources/fonts" still exists, and so does the installed folder if there is one, so this
    // answer also shows which of the two goes first.
    paths = lookup();
    QCOMPARE(paths.value("fonts"), underResources);

    QVERIFY(QDir(underResources).removeRecursively());
    if (!installed.isEmpty()) {
        paths = lookup();
        QCOMPARE(paths.value("fonts"), installed);
        // Removed as well, so that the last lookup starts with no fonts folder left in the
        // temporary tree.
        QVERIFY(QDir(installed).removeRecursively());
    }

    // No fonts folder anywhere: nothing on disk, and none compiled in.
    QVERIFY(QFile::remove(bin + QStringLiteral("/resources/images/orvel-wordmark.png")));
    paths = lookup();
    // Holds for builds with a source tree path only while that tree's resources contain no "fonts"
    // entry.
    QCOMPARE(paths.value("fonts"), QString());
    // With the copy on disk gone, the image comes from the source tree if it is there and from the
    // compiled-in resources otherwise.
    QCOMPARE(paths.value("images/orvel-wordmark.png"),
             !dev.isEmpty() && QFileInfo::exists(dev + QStringLiteral("/images/orvel-wordmark.png"))
                 ? dev + QStringLiteral("/images/orvel-wordmark.png")
                 : QStringLiteral(":/images/orvel-wordmark.png"));
}

// Written by hand instead of using QTEST_MAIN because the program has two roles, and the role has
// to be known before an application object is made.
int main(int argc, char **argv)
{
    // The child builds its own QApplication after installing its message handler. Only one may
    // exist in a process, so this branch returns before the one below.
    if (!qEnvironmentVariableIsEmpty(kChildMode))
        return runChild(argc, argv);
    QApplication app(argc, argv);
    tst_Theme test;
    // Does what QTEST_MAIN would do here: it tells Qt Test where the source file lies, for finding
    // test data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_theme.moc"
