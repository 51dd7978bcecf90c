/*
 * Draws a clickable news card in a compact or a full layout. Clicks, keys and hover go through a
 * ControlBehaviour, whose hover value paintEvent reads to blend colours. The picture area is
 * cached in m_imageCache: paintImage rebuilds it through buildImageCache, which uses the article's
 * picture if NewsPictures has it and generated art if not. When NewsPictures signals that the
 * picture is ready, the cache is dropped and the next paint tries again.
 */
#include "pages/newscard.h"

#include "app/format.h"
#include "data/newsarticle.h"
#include "pages/newspictures.h"
#include "pages/pagehelpers.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/controlbehaviour.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// The live feed comes from the web host, so its picture names a file of the
// host's choosing. A network share is refused: opening one hands the share
// the player's sign-in. So is anything but a plain file (a pipe or device
// would block the window while it is read).
bool isLocalPicture(const QString &path)
{
    if (path.isEmpty())
        return false;
    const auto separator = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
    // Either slash counts, in any mix, so two leading ones are refused whichever way they lean.
    // This comes before QFileInfo, whose isFile() would itself reach out to the share. A single
    // leading slash or a resource path goes on to that test.
    if (path.size() >= 2 && separator(path.at(0)) && separator(path.at(1)))
        return false;
    return QFileInfo(path).isFile();
}

} // namespace

// Text is cut at spaces, and a piece counts only if it has a letter or digit, so a dash standing
// alone adds nothing.
int newsReadingMinutes(const QString &body)
{
    qint64 words = 0;
    const QStringList parts = body.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (std::any_of(part.cbegin(), part.cend(),
                        [](QChar c) { return c.isLetterOrNumber(); }))
            ++words;
    }
    // At 220 words a minute, 329 words round to 1 and 330 to 2. An empty body still gives 1.
    return std::max(1, int(std::lround(double(words) / 220.0)));
}

NewsCard::NewsCard(const NewsArticle &article, bool compact, QWidget *parent,
                   NewsPictures *pictures)
    : QWidget(parent)
    , m_id(article.id)
    , m_title(article.title)
    , m_category(article.category)
    , m_date(article.date)
    , m_summary(article.summary)
    , m_body(article.body)
    , m_imagePath(article.image)
    , m_compact(compact)
    // A click, Enter, Space and a screen reader's press open the article.
    , m_behaviour(new ControlBehaviour(this, QAccessible::Button, [this] { emit activated(m_id); }))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(compact ? kCompactHeight : kFullHeight);
    // Reachable with Tab and opened with Enter, like the buttons around it.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(m_title);
    setAccessibleDescription(m_summary);

    // A resource path (":/...") works as well as a file on disk.
    m_pictureSource = isLocalPicture(m_imagePath);
    // Without a shared NewsPictures the card makes its own as a child. A shared one has to outlive
    // the card, which calls it without a null check.
    m_pictures = pictures ? pictures : new NewsPictures(this);
    if (m_pictureSource) {
        connect(m_pictures, &NewsPictures::ready, this,
                [this](const QString &path, const QSize &size) {
                    // A shared NewsPictures may announce another card's picture, or a size this
                    // card has since left, so both path and size have to match the last request.
                    if (path == m_imagePath && size == m_pictureSize) {
                        m_imageCache = QPixmap();
                        update();
                    }
                });
    }
}

bool NewsCard::hasPicture() const
{
    // Also true while the picture is still awaited; it turns false once NewsPictures reports a
    // failure for the size last asked for.
    return m_pictureSource && !m_pictures->failed(m_imagePath, m_pictureSize);
}

NewsCard::~NewsCard() = default;

double NewsCard::hoverValue() const
{
    return m_behaviour->hover();
}

QString NewsCard::metaText() const
{
    return tr("%1   ·   %2 MIN READ")
        .arg(format::longDate(m_date).toUpper())
        .arg(newsReadingMinutes(m_body));
}

void NewsCard::paintEvent(QPaintEvent *)
{
    const double t = m_behaviour->hover();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(rect(), t > 0 ? theme::mix(theme::color::panel, theme::color::panelRaised, t)
                             : QColor(theme::color::panel));

    const QRect image = m_compact ? QRect(0, 0, 168, height()) : QRect(0, 0, width(), 168);
    paintImage(p, image);

    p.setBrush(Qt::NoBrush);
    const QColor outline = m_behaviour->showsFocusMark() ? theme::color::accent
                           : t > 0    ? theme::color::borderStrong
                                      : theme::color::border;
    theme::drawOutline(p, rect(), outline);

    if (t > 0) {
        // The bar grows from the middle outwards: at height 200 and t of 0.5 it is 100 tall and
        // starts at 50.
        const int barH = int(height() * t);
        p.fillRect(0, (height() - barH) / 2, 2, barH, theme::color::accent);
    }

    // The text box clears the 168-pixel picture by 20 pixels beside it or 16 below it. The full
    // card's box ends 4 pixels above the bottom edge: 184 + height - 188.
    const QRect box = m_compact ? QRect(188, 16, width() - 208, height() - 32)
                                : QRect(20, 184, width() - 40, height() - 188);
    int y = box.top();

    if (!m_category.isEmpty()) {
        const QFont font = theme::font(theme::Type::CardCategory);
        const int lineHeight = QFontMetrics(font).height();
        p.setPen(theme::color::accent);
        p.setFont(font);
        p.drawText(QRect(box.left(), y, box.width(), lineHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, m_category);
        y += lineHeight + 8;
    }

    {
        const QFont font = theme::font(m_compact ? theme::Type::CompactCardTitle : theme::Type::CardTitle);
        const QFontMetrics metrics(font);
        p.setPen(theme::color::text);
        p.setFont(font);
        p.drawText(QRect(box.left(), y, box.width(), metrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(m_title, Qt::ElideRight, std::max(0, box.width())));
        y += metrics.height();
    }

    {
        const QFont font = theme::font(theme::Type::BodySmall);
        // QRect::bottom() is one less than the true edge, hence the + 1. The room leaves a line
        // for the meta text plus 10 pixels, 6 of them spent above the summary: with the edge at
        // 300, y at 230 and lines of 18, room is 42 and the summary covers 236 to 278.
        const int room = box.bottom() + 1 - y - QFontMetrics(font).height() - 10;
        if (room > 0) {
            p.setPen(theme::color::textMuted);
            p.setFont(font);
            p.drawText(QRect(box.left(), y + 6, box.width(), room),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_summary);
        }
    }

    {
        const QFont font = theme::font(theme::Type::Meta);
        const int lineHeight = QFontMetrics(font).height();
        p.setPen(theme::color::textDim);
        p.setFont(font);
        p.drawText(QRect(box.left(), box.bottom() + 1 - lineHeight, box.width(), lineHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, metaText());
    }
}

void NewsCard::paintImage(QPainter &painter, const QRect &area)
{
    if (area.isEmpty())
        return;
    // Compared in device pixels, which also catches a changed pixel ratio. The rounding has to
    // match buildImageCache; a difference would rebuild the cache on every paint.
    if (m_imageCache.isNull() || m_imageCache.size() != QSize(int(std::lround(area.width() * devicePixelRatioF())),
                                                             int(std::lround(area.height() * devicePixelRatioF()))))
        buildImageCache(area.size());
    painter.drawPixmap(area, m_imageCache);

    QLinearGradient fade(area.left(), area.bottom() - area.height() / 2.0, area.left(),
                         area.bottom());
    fade.setColorAt(0, QColor(11, 10, 9, 0));
    fade.setColorAt(1, QColor(11, 10, 9, 160));
    painter.fillRect(area, fade);
}

void NewsCard::buildImageCache(const QSize &size)
{
    const qreal ratio = devicePixelRatioF();
    const QSize device(int(std::lround(size.width() * ratio)),
                       int(std::lround(size.height() * ratio)));
    m_imageCache = QPixmap(device);
    m_imageCache.setDevicePixelRatio(ratio);
    m_imageCache.fill(theme::color::ink);

    QPainter p(&m_imageCache);
    p.setRenderHint(QPainter::Antialiasing, true);
    m_pictureShown = false;
    if (m_pictureSource) {
        // Until the picture is decoded (or if it cannot be), the card shows
        // its generated art.
        m_pictureSize = device;
        // m_pictureSize is set before the request, because the ready handler and hasPicture()
        // compare with it.
        const QImage picture = m_pictures->picture(m_imagePath, device);
        if (!picture.isNull()) {
            p.drawImage(QRectF(0, 0, size.width(), size.height()), picture);
            m_pictureShown = true;
            return;
        }
    }

    // Generated art: seeded from the article, so each one has its own and
    // keeps it from run to run.
    const QString name = m_id.isEmpty() ? m_title : m_id;
    // The explicit seed 0 keeps Qt's per-process hash seed out of the result. One generator serves
    // the shade and then the wave heights, so the order of its calls shapes the art.
    QRandomGenerator random(quint32(qHash(name, 0) & 0xffffffffu));
    const int shade = int(18 * random.generateDouble());
    const double width = size.width();
    const double height = size.height();
    QLinearGradient fill(0, 0, width, height);
    fill.setColorAt(0, QColor(shade + 18, shade + 32, shade + 52));
    fill.setColorAt(1, QColor(7, 15, 28));
    p.fillRect(QRectF(0, 0, width, height), fill);

    QColor line = theme::color::accent;
    line.setAlphaF(0.1f);
    p.setPen(QPen(line, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 5; ++i) {
        // The base lines lie at 25% to 89% of the height, 42 to 149 on a 168-pixel picture, and
        // swing by 6 to 15 pixels. The 40 * i below shifts each wave against the one before.
        const int base = int(height * (0.25 + 0.16 * i));
        const int amp = 6 + int(10 * random.generateDouble());
        QPainterPath path(QPointF(0, base));
        for (int x = 0; x <= width; x += 16)
            path.lineTo(x, base + amp * std::sin((40.0 * i + x) / 46.0));
        p.drawPath(path);
    }
}

void NewsCard::resizeEvent(QResizeEvent *event)
{
    // Releases the old picture at once; paintImage's own size check handles a ratio change that
    // brings no resize.
    if (event->size() != event->oldSize())
        m_imageCache = QPixmap();
    QWidget::resizeEvent(event);
}

} // namespace orvel
