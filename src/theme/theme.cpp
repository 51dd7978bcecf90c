/*
 * Supplies the launcher's look: font families and sizes, colour helpers, small painting routines,
 * resource lookup and the stylesheet. Theme::apply() ties them together, in an order that matters:
 * bundled fonts are registered first, because the family functions search the installed fonts once
 * and keep the answer. Palette and default font follow, then the stylesheet, in which
 * substituteTokens() replaces colour and family tokens with the theme's own values. Bundled fonts
 * are found through resolveResourcePath(), while the stylesheet is read straight from the embedded
 * resources.
 */
#include "theme/theme.h"

#include <QPainter>

#include "app/logging.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QRegion>
#include <QWidget>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#ifndef ORVEL_DEV_RESOURCES_DIR
#define ORVEL_DEV_RESOURCES_DIR ""
#endif
#ifndef ORVEL_INSTALLED_DATA_DIR
#define ORVEL_INSTALLED_DATA_DIR ""
#endif

namespace orvel {
namespace theme {

namespace {

QString resolveInstalled(const QStringList &candidates, const QString &fallback)
{
    return resolveFamily(candidates, QFontDatabase::families(), fallback);
}

// Token name -> colour, longest name first so that "@textMuted" is never
// split into "@text" + "Muted".
const std::vector<std::pair<QString, QColor>> &colourTokens()
{
    static const std::vector<std::pair<QString, QColor>> tokens = [] {
        std::vector<std::pair<QString, QColor>> list{
            {QStringLiteral("@ink"), color::ink},
            {QStringLiteral("@panel"), color::panel},
            {QStringLiteral("@panelRaised"), color::panelRaised},
            {QStringLiteral("@panelSunken"), color::panelSunken},
            {QStringLiteral("@border"), color::border},
            {QStringLiteral("@borderStrong"), color::borderStrong},
            {QStringLiteral("@text"), color::text},
            {QStringLiteral("@textMuted"), color::textMuted},
            {QStringLiteral("@textDim"), color::textDim},
            {QStringLiteral("@accent"), color::accent},
            {QStringLiteral("@accentBright"), color::accentBright},
            {QStringLiteral("@accentDim"), color::accentDim},
            {QStringLiteral("@action"), color::action},
            {QStringLiteral("@actionHover"), color::actionHover},
            {QStringLiteral("@online"), color::online},
            {QStringLiteral("@warning"), color::warning},
            {QStringLiteral("@danger"), color::danger},
            {QStringLiteral("@dangerHover"), color::dangerHover},
        };
        // Equal lengths keep the order of the list: @borderStrong stays before @accentBright (13
        // characters each), and @ink, the shortest, ends last.
        std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
            return a.first.size() > b.first.size();
        });
        return list;
    }();
    return tokens;
}

// Tooltips are drawn with rounded corners by the stylesheet, but their
// window stays a rectangle whose corners would show square behind the
// border; a window mask cuts them away, with or without a compositor.
class TooltipShaper : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Installed on the application, this filter sees events for objects throughout the
        // program, so the event type is tested first. The tooltip's class is private to Qt and has
        // to be recognised by its name; Resize is handled as well as Show because the mask must
        // match the current size.
        if ((event->type() == QEvent::Resize || event->type() == QEvent::Show)
            && watched->isWidgetType() && watched->inherits("QTipLabel")) {
            auto *tip = static_cast<QWidget *>(watched);
            tip->setMask(roundedRegion(tip->rect(), tooltipRadius));
        }
        return false;
    }
};

QRegularExpression wholeToken(const QString &token)
{
    // The lookahead refuses a match followed by a word character: "@text" is found in "@text;" but
    // not in "@textMuted" or "@text2".
    return QRegularExpression(QRegularExpression::escape(token)
                              + QStringLiteral("(?![A-Za-z0-9_])"));
}

} // namespace

QStringList sansCandidates()
{
    static const QStringList list{
        QStringLiteral("Inter"),        QStringLiteral("Inter Display"),
        QStringLiteral("Segoe UI Variable Text"), QStringLiteral("Segoe UI"),
        QStringLiteral("Roboto"),       QStringLiteral("Arial"),
    };
    return list;
}

QStringList monoCandidates()
{
    static const QStringList list{
        QStringLiteral("JetBrains Mono"), QStringLiteral("IBM Plex Mono"),
        QStringLiteral("Cascadia Mono"),  QStringLiteral("Consolas"),
    };
    return list;
}

QString resolveFamily(const QStringList &candidates, const QStringList &installed,
                      const QString &fallback)
{
    // Candidates form the outer loop, so their order decides and not that of the installed list:
    // with Inter before Roboto, an installed list of "roboto", "inter" gives "Inter". The
    // candidate's own spelling is returned.
    for (const QString &candidate : candidates) {
        for (const QString &family : installed) {
            if (family.compare(candidate, Qt::CaseInsensitive) == 0)
                return candidate;
        }
    }
    return fallback;
}

QString titleFamily()
{
    // Looked up at the first call and kept for the process, as in the three functions below; a
    // font registered after that call is not noticed.
    static const QString family = resolveInstalled(sansCandidates(), QStringLiteral("Arial"));
    return family;
}

QString displayFamily()
{
    static const QString family = resolveInstalled(sansCandidates(), QStringLiteral("Segoe UI"));
    return family;
}

QString bodyFamily()
{
    static const QString family = resolveInstalled(sansCandidates(), QStringLiteral("Arial"));
    return family;
}

QString monoFamily()
{
    static const QString family = resolveInstalled(monoCandidates(), QStringLiteral("Courier New"));
    return family;
}

QFont bodyFont(int pixelSize, int weight)
{
    QFont font(bodyFamily());
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont displayFont(int pixelSize, int weight, double tracking)
{
    QFont font(displayFamily());
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    // The tracking is scaled down and capped: 1.2 becomes 0.216 pixels, while 2.0 would give 0.36
    // and is held at 0.35. Negative tracking comes out as 0, and then the font's spacing is left
    // untouched.
    const double spacing = std::clamp(tracking * 0.18, 0.0, 0.35);
    if (spacing > 1e-12)
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

QFont titleFont(int pixelSize)
{
    QFont font(titleFamily());
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    // Negative spacing tightens the letters, more so in big titles: of the sizes used by font(),
    // 30, 38 and 40 get -0.8, and 17, 22 and 26 get -0.2.
    font.setLetterSpacing(QFont::AbsoluteSpacing, pixelSize < 28 ? -0.2 : -0.8);
    return font;
}

QFont monoFont(int pixelSize, int weight, double spacing)
{
    QFont font(monoFamily());
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    if (std::abs(spacing) > 1e-12)
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

QRegion roundedRegion(const QRect &rect, int radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    // A region consists of whole pixels, so the curve is rounded to integer points and has no soft
    // edge.
    return QRegion(path.toFillPolygon().toPolygon());
}

QFont font(Type type)
{
    // No default label, so compilers that check enum switches can report a type added without a
    // font here.
    switch (type) {
    case Type::GameTitle:
        return titleFont(40);
    case Type::ArticleTitle:
        return titleFont(38);
    case Type::NewsHeading:
        return titleFont(30);
    case Type::PageHeading:
        return titleFont(26);
    case Type::CardTitle:
        return titleFont(22);
    case Type::CompactCardTitle:
        return titleFont(17);
    case Type::PanelTitle:
        return displayFont(15, 600, 1.2);
    case Type::Emphasis:
        return displayFont(13, 600, 1.2);
    case Type::ArticleHeading:
        return displayFont(13, 600, 2.0);
    case Type::PrimaryButton:
        return displayFont(14, 600, 0);
    case Type::PrimaryButtonBusy:
        return displayFont(13, 600, 0);
    case Type::SectionHeader:
        return displayFont(12, 600, 1.2);
    case Type::StudioName:
        return displayFont(12, 600, 3.0);
    case Type::Tab:
        return displayFont(11, 500, 0);
    case Type::Tag:
        return displayFont(10, 600, 1.6);
    case Type::Overline:
        return displayFont(10, 600, 2.0);
    case Type::Category:
        return displayFont(10, 600, 2.2);
    case Type::StageBadge:
        return displayFont(10, 600, 1.0);
    case Type::CardCategory:
        return displayFont(9, 600, 2.0);
    case Type::SmallBadge:
        return displayFont(9, 600, 1.4);
    case Type::Body:
        return bodyFont(13, 400);
    case Type::BodyStrong:
        return bodyFont(13, 600);
    case Type::BodySmall:
        return bodyFont(12, 400);
    case Type::Caption:
        return bodyFont(11, 400);
    case Type::Meta:
        return monoFont(10, 400, 0.6);
    case Type::ArticleMeta:
        return monoFont(10, 400, 0.8);
    case Type::Information:
        return monoFont(10, 400, 0.5);
    case Type::Channel:
        return monoFont(11, 600, 0.8);
    case Type::Details: {
        // In points, as a text box's contents usually are.
        QFont details(monoFamily());
        details.setPointSize(9);
        details.setStyleHint(QFont::TypeWriter);
        return details;
    }
    }
    // Reached by a value without a case above; the same font as Type::Body.
    return bodyFont(13, 400);
}

void setTextColour(QWidget *widget, const QColor &colour, const QString &extra)
{
    // With red and an extra of "border: 1px solid %1;" the sheet becomes "color: #ff0000; border:
    // 1px solid #ff0000;". It has no selector, so child widgets are affected too, and it replaces
    // the sheet the widget had before.
    QString rule = QStringLiteral("color: %1;").arg(colour.name());
    if (!extra.isEmpty()) {
        // arg() warns when a text has no place marker, so an extra without %1 is appended as it
        // is.
        rule += QLatin1Char(' ')
            + (extra.contains(QLatin1String("%1")) ? extra.arg(colour.name()) : extra);
    }
    widget->setStyleSheet(rule);
}

QColor mix(const QColor &from, const QColor &to, double t)
{
    // A t outside 0 to 1 counts as the nearer end. Going from 0.2 to 0.6 at t = 0.25, a channel
    // becomes 0.3; alpha is not mixed, the result is opaque.
    t = std::clamp(t, 0.0, 1.0);
    const auto channel = [t](float a, float b) { return a + (b - a) * t; };
    return QColor::fromRgbF(static_cast<float>(channel(from.redF(), to.redF())),
                            static_cast<float>(channel(from.greenF(), to.greenF())),
                            static_cast<float>(channel(from.blueF(), to.blueF())), 1.0f);
}

void drawOutline(QPainter &painter, const QRect &rect, const QColor &color)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    // Four filled strips one unit thick instead of a pen, so the lines lie inside rect:
    // QRect::right() is left + width - 1, column 9 for a width of 10 from 0.
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), color);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), color);
    painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), color);
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), color);
}

void paintSweep(QPainter &painter, const QRect &strip, int bandLength, double phase,
                const QColor &colour)
{
    // x2 is the band's leading edge. For a strip 200 wide at 0 and a band of 50, phase 0 puts the
    // band at -50 to 0, just out of sight, 0.5 at 75 to 125, and 1 at 200 to 250, past the far
    // end, so a repeating phase shows no jump.
    const int x2 = strip.left() + int((strip.width() + bandLength) * phase);
    const int x1 = x2 - bandLength;
    QColor clear = colour;
    clear.setAlpha(0);
    QLinearGradient gradient(x1, 0, x2, 0);
    gradient.setColorAt(0.0, clear);
    gradient.setColorAt(0.5, colour);
    gradient.setColorAt(1.0, clear);
    painter.fillRect(QRect(x1, strip.top(), bandLength, strip.height()).intersected(strip), gradient);
}

void loadFontFiles()
{
    // The first fonts folder found is the one used; folders further down the search order are not
    // merged in.
    const QString folder = resolveResourcePath(QStringLiteral("fonts"));
    if (folder.isEmpty())
        return;
    const QFileInfoList files = QDir(folder).entryInfoList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
        if (id < 0) {
            qCWarning(lcUi) << "Could not load bundled font" << file.fileName();
            continue;
        }
        qCInfo(lcUi) << "Loaded bundled font" << file.fileName()
                     << QFontDatabase::applicationFontFamilies(id);
    }
}

QString resolveResourcePath(const QString &relative)
{
    const QString appDir = QCoreApplication::applicationDirPath();
    // Order is precedence: the program's folder, its resources folder, the installed data, the
    // development tree, and last the embedded copy. Existence is enough, so folders such as
    // "fonts" resolve as well as files.
    QStringList candidates{
        QDir(appDir).filePath(relative),
        QDir(appDir).filePath(QStringLiteral("resources/") + relative),
    };
    // An installed launcher keeps its files in the data folder of its
    // prefix (bin/../share/...), wherever that prefix is.
    const QString installedDir = QStringLiteral(ORVEL_INSTALLED_DATA_DIR);
    // A relative data folder is taken from the program's folder: /opt/x/bin with ../share/y and
    // "fonts" cleans up to /opt/x/share/y/fonts. An absolute one is used as it stands.
    if (!installedDir.isEmpty())
        candidates << QDir::cleanPath(QDir(appDir).filePath(installedDir + u'/' + relative));
    const QString devDir = QStringLiteral(ORVEL_DEV_RESOURCES_DIR);
    if (!devDir.isEmpty())
        candidates << QDir(devDir).filePath(relative);
    for (const QString &candidate : std::as_const(candidates)) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    const QString embedded = QStringLiteral(":/") + relative;
    if (QFileInfo::exists(embedded))
        return embedded;
    return QString();
}

QString substituteTokens(const QString &text)
{
    // A token only counts as a whole word: "@inkwell" is no "@ink" followed
    // by "well", and unknown words stay as they are.
    static const std::vector<std::pair<QRegularExpression, QString>> colourRules = [] {
        std::vector<std::pair<QRegularExpression, QString>> rules;
        for (const auto &[token, colour] : colourTokens())
            rules.emplace_back(wholeToken(token), colour.name(QColor::HexRgb));
        return rules;
    }();
    static const QRegularExpression display = wholeToken(QStringLiteral("@displayFamily"));
    static const QRegularExpression body = wholeToken(QStringLiteral("@bodyFamily"));
    static const QRegularExpression mono = wholeToken(QStringLiteral("@monoFamily"));

    QString result = text;
    for (const auto &[pattern, value] : colourRules)
        result.replace(pattern, value);
    // Calling the family functions here settles the families for good, so substitution has to come
    // after loadFontFiles().
    result.replace(display, displayFamily());
    result.replace(body, bodyFamily());
    result.replace(mono, monoFamily());
    return result;
}

QString styleSheet()
{
    QFile file(QStringLiteral(":/styles/orvel.qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcUi) << "Stylesheet resource missing; falling back to bare palette";
        return QString();
    }
    return substituteTokens(QString::fromUtf8(file.readAll()));
}

} // namespace theme

void Theme::apply()
{
    // Must precede the first use of a family name, which the log line below already makes.
    theme::loadFontFiles();

    qCInfo(lcUi) << "Type:"
                 << QStringList{theme::titleFamily(), theme::displayFamily(),
                                theme::bodyFamily(), theme::monoFamily()}
                        .join(QLatin1Char('/'));

    QPalette palette;
    // QPalette::All writes the disabled group too, so the two Disabled entries have to follow the
    // All entries for the same roles.
    const auto set = [&palette](QPalette::ColorGroup group, QPalette::ColorRole role,
                                const QColor &colour) {
        palette.setBrush(group, role, QBrush(colour, Qt::SolidPattern));
    };
    using namespace theme::color;
    set(QPalette::All, QPalette::Window, ink);
    set(QPalette::All, QPalette::WindowText, text);
    set(QPalette::All, QPalette::Base, panelSunken);
    set(QPalette::All, QPalette::AlternateBase, panel);
    set(QPalette::All, QPalette::Text, text);
    set(QPalette::All, QPalette::PlaceholderText, textDim);
    set(QPalette::All, QPalette::Button, panel);
    set(QPalette::All, QPalette::ButtonText, text);
    set(QPalette::All, QPalette::Highlight, accent);
    set(QPalette::All, QPalette::HighlightedText, ink);
    set(QPalette::All, QPalette::ToolTipBase, panelRaised);
    set(QPalette::All, QPalette::ToolTipText, text);
    set(QPalette::Disabled, QPalette::Text, textDim);
    set(QPalette::Disabled, QPalette::ButtonText, textDim);
    QApplication::setPalette(palette);

    QApplication::setFont(theme::font(theme::Type::Body));

    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        app->setStyleSheet(theme::styleSheet());
        // Static, so a repeated apply() reuses one shaper; installing a filter again just moves it
        // to the front, and tooltips are not masked twice.
        static auto *shaper = new theme::TooltipShaper(app);
        app->installEventFilter(shaper);
    }
}

} // namespace orvel
