#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPainter;
class QRect;
class QRegion;
class QWidget;

namespace orvel {

// Installs the launcher's one dark look: palette, application font and
// stylesheet. Called once at start-up, before any window exists.
class Theme
{
public:
    static void apply();
};

namespace theme {

// The colour constants every custom-painted widget uses; the stylesheet
// refers to them as "@name" tokens.
namespace color {
inline constexpr QColor ink{0x0b, 0x0e, 0x14};
inline constexpr QColor panel{0x12, 0x17, 0x1f};
inline constexpr QColor panelRaised{0x1a, 0x21, 0x2b};
inline constexpr QColor panelSunken{0x08, 0x0b, 0x10};
inline constexpr QColor border{0x20, 0x27, 0x33};
inline constexpr QColor borderStrong{0x30, 0x3a, 0x49};
inline constexpr QColor text{0xe8, 0xeb, 0xf0};
inline constexpr QColor textMuted{0x9a, 0xa4, 0xb4};
inline constexpr QColor textDim{0x67, 0x71, 0x81};
inline constexpr QColor accent{0x6b, 0x9b, 0xd4};
inline constexpr QColor accentBright{0x9c, 0xc1, 0xe8};
inline constexpr QColor accentDim{0x2b, 0x3b, 0x51};
inline constexpr QColor action{0xec, 0xef, 0xf4};
inline constexpr QColor actionHover{0xff, 0xff, 0xff};
inline constexpr QColor online{0x63, 0xa5, 0x7f};
inline constexpr QColor warning{0xc8, 0x8a, 0x52};
inline constexpr QColor danger{0xc2, 0x50, 0x48};
inline constexpr QColor dangerHover{0xd7, 0x62, 0x59};
} // namespace color

// Sizes the pages share, named the way a style names its pixel metrics.
namespace metric {
inline constexpr int pageMargin = 26;
// The widest a column of running text grows.
inline constexpr int readingWidth = 720;
inline constexpr int titleBarHeight = 44;
inline constexpr int windowMinimumWidth = 820;
inline constexpr int windowMinimumHeight = 520;
} // namespace metric

// Durations of the interface's transitions and loops, in milliseconds.
namespace duration {
inline constexpr int hoverFade = 110;
inline constexpr int selectionFade = 110;
inline constexpr int progressGlide = 180;
inline constexpr int buttonShimmer = 1200;
inline constexpr int statusPulse = 1400;
inline constexpr int progressSweep = 1500;
} // namespace duration

// The type scale: every text the widgets draw or show takes one of these,
// never a size, weight and tracking of its own.
enum class Type {
    GameTitle,          // the game's name over the hero picture
    ArticleTitle,       // an open article
    NewsHeading,        // the news page's title
    PageHeading,        // the other pages' titles
    CardTitle,          // the large news card
    CompactCardTitle,   // the smaller news cards
    PanelTitle,         // dialog titles, community cards
    Emphasis,           // the action bar's status, a branch's name
    ArticleHeading,     // a heading inside an article
    PrimaryButton,      // the primary button's label
    PrimaryButtonBusy,  // the same, while busy
    SectionHeader,      // settings sections
    StudioName,         // the studio's name standing in for its word mark
    Tab,                // page tabs
    Tag,                // the status badge, the ACTIVE tag
    Overline,           // the branch popup's header
    Category,           // an open article's category
    StageBadge,         // the development stage over the hero picture
    CardCategory,       // a news card's category
    SmallBadge,         // the "Planned" badge of a setting
    Body,               // running text
    BodyStrong,         // a setting's label
    BodySmall,          // descriptions and summaries
    Caption,            // notes under a control
    Meta,               // dates, reading times, the version
    ArticleMeta,        // an open article's date and reading time
    Information,        // the action bar's information line
    Channel,            // the branch selector's name
    Details,            // technical details
};
QFont font(Type type);

// Gives a widget its text colour, with any further declarations of its own
// (padding, a border in the same colour as %1). The application stylesheet
// colours every widget, so a palette alone would not show.
void setTextColour(QWidget *widget, const QColor &colour, const QString &extra = QString());

// The stylesheet's tooltip corner radius, and the shape of a window with
// such corners; Theme::apply gives every tooltip that shape.
inline constexpr int tooltipRadius = 10;
QRegion roundedRegion(const QRect &rect, int radius);

// Families resolved once, on first use, from the candidate lists.
QString titleFamily();
QString displayFamily();
QString bodyFamily();
QString monoFamily();

// The first of candidates that occurs in installed (ignoring case), else
// fallback. The accessors above use it; split out so it can be tested.
QString resolveFamily(const QStringList &candidates, const QStringList &installed,
                      const QString &fallback);
QStringList sansCandidates();
QStringList monoCandidates();

QFont bodyFont(int pixelSize, int weight);
QFont displayFont(int pixelSize, int weight, double tracking);
QFont titleFont(int pixelSize);
QFont monoFont(int pixelSize, int weight, double spacing);

// Channel-wise blend from -> to, t clamped to 0..1; always opaque.
QColor mix(const QColor &from, const QColor &to, double t);

// A one-pixel outline along the inside of rect. Drawn as four filled edges:
// an aliased 1 px pen on the widget's edge misses the top and left rows at
// fractional pixel ratios such as 1.5.
void drawOutline(QPainter &painter, const QRect &rect, const QColor &color);

// The busy sweep: a band of bandLength pixels in colour, fading out to both
// ends, that enters strip at the left as phase leaves 0 and has left it at
// the right by 1.
void paintSweep(QPainter &painter, const QRect &strip, int bandLength, double phase,
                const QColor &colour);

// Registers the font files of the "fonts" folder; Theme::apply calls it.
void loadFontFiles();

// First existing location of a resource file or folder: beside the
// executable, under "resources/" beside it, the installed data folder
// (share/orvel-launcher of the executable's prefix), the source tree's
// resources folder (debug builds only), then the Qt resources. Empty when
// none exists.
QString resolveResourcePath(const QString &relative);

// The stylesheet resource with its tokens replaced; empty when missing.
QString styleSheet();
// Token substitution on any text, longest token first.
QString substituteTokens(const QString &text);

} // namespace theme
} // namespace orvel
