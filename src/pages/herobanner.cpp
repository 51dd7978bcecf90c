/*
 * Paints the banner behind the home page from two cached layers. setArtwork loads a picture or
 * leaves a null one and drops the cache; the next paintEvent gets the background from buildFrame,
 * which falls back to renderPlaceholder without a picture, and lays paintOverlay's shading over a
 * copy. generateScene places trees and specks with a seeded generator and renderPlaceholder only
 * draws them, so a given size and seed repeat the same landscape.
 */
#include "pages/herobanner.h"

#include "app/logging.h"
#include "pages/pagehelpers.h"
#include "theme/theme.h"

#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

struct RidgeStyle
{
    double horizon;
    double treeHeight;
    QColor colour;
    int trees;
    double jitter;
};

// Far to near: each ridge sits lower, taller and darker than the last.
const RidgeStyle kRidges[] = {
    {0.60, 0.10, QColor(20, 34, 54), 46, 0.35},
    {0.70, 0.16, QColor(13, 24, 40), 34, 0.45},
    {0.82, 0.26, QColor(6, 13, 24), 24, 0.55},
};

QSize deviceSize(const QSize &size, qreal ratio)
{
    return QSize(int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio)));
}

// The fill matters, since a new pixmap's content is undefined. With the ratio set on the pixmap, a
// painter on it works in logical coordinates.
QPixmap blankFrame(const QSize &size, qreal ratio)
{
    QPixmap pixmap(deviceSize(size, ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(theme::color::ink);
    return pixmap;
}

} // namespace

HeroBanner::HeroBanner(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(320);
    // Qt no longer clears the background before a paint, so paintEvent has to cover the whole
    // rectangle, which it does by drawing one pixmap across rect().
    setAttribute(Qt::WA_OpaquePaintEvent);
}

HeroBanner::~HeroBanner() = default;

void HeroBanner::setArtwork(const QString &path)
{
    if (path == m_artworkPath)
        return;
    m_artworkPath = path;
    // Emptied before the load is tried, so a missing or undecodable file leaves a null picture,
    // which buildFrame answers with the generated scene.
    m_artwork = QPixmap();

    // A folder is no artwork; Qt resource paths answer isFile() too.
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        if (m_artwork.load(path))
            qCInfo(lcUi) << "Loaded hero artwork from" << path;
        else
            qCWarning(lcUi) << "Hero artwork exists but could not be decoded:" << path;
    } else if (!path.isEmpty()) {
        qCInfo(lcUi) << "No hero artwork at" << path
                     << "- using the generated placeholder scene";
    }

    m_frame = QPixmap();
    m_shaded = QPixmap();
    update();
}

// The order of the u() calls is part of the result: five for a tree, four for a speck. Adding or
// removing one changes what is generated after it.
PlaceholderScene HeroBanner::generateScene(const QSize &size, quint32 seed)
{
    const double W = size.width();
    const double H = size.height();
    QRandomGenerator random(seed);
    const auto u = [&random] { return random.generateDouble(); };

    PlaceholderScene scene;
    for (const RidgeStyle &style : kRidges) {
        SceneRidge ridge;
        ridge.horizon = style.horizon;
        ridge.treeHeight = style.treeHeight;
        ridge.colour = style.colour;
        ridge.treeCount = style.trees;
        const double baseY = H * style.horizon;
        const double step = W / style.trees;
        // Starts one step before the left edge and ends one past the right, so shifted trees leave
        // no bare strip there. With 46 trees on 920 pixels the step is 20 and the centres run from
        // -20 to 940 before jitter.
        for (int i = -1; i <= style.trees + 1; ++i) {
            SceneTree tree;
            tree.index = i;
            tree.x = i * step + (u() - 0.5) * step * style.jitter;
            tree.height = H * style.treeHeight * (0.72 + 0.56 * u());
            tree.width = tree.height * (0.48 + 0.22 * u());
            tree.baseY = baseY + 2 + (u() - 0.5) * H * 0.012;
            tree.lean = (u() - 0.5) * tree.width * 0.12;
            ridge.trees.append(tree);
        }
        scene.ridges.append(ridge);
    }

    const qint64 count = qint64(W * H / 5200.0);
    for (qint64 i = 0; i < count; ++i) {
        SceneMote mote;
        // Drawn in separate statements because C++ leaves the order of evaluating function
        // arguments open; with two u() calls inside QPointF(...), x and y could swap their
        // numbers.
        const double x = u() * W;
        const double y = u() * H;
        mote.centre = QPointF(x, y);
        mote.radius = 0.4 + 1.1 * u();
        mote.alpha = 8 + int(26 * u());
        scene.motes.append(mote);
    }
    return scene;
}

QPixmap HeroBanner::renderPlaceholder(const QSize &size, qreal devicePixelRatio, quint32 seed)
{
    QPixmap pixmap = blankFrame(size, devicePixelRatio);
    if (size.isEmpty())
        return pixmap;

    const double W = size.width();
    const double H = size.height();
    const QRectF whole(0, 0, W, H);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);

    QLinearGradient sky(0, 0, 0, H);
    sky.setColorAt(0.00, QColor(12, 23, 42));
    sky.setColorAt(0.42, QColor(22, 40, 66));
    sky.setColorAt(0.62, QColor(14, 27, 47));
    sky.setColorAt(1.00, QColor(5, 11, 22));
    p.fillRect(whole, sky);

    QRadialGradient glow(QPointF(0.68 * W, 0.52 * H), 0.45 * W);
    glow.setColorAt(0, QColor(62, 51, 26, 90));
    glow.setColorAt(1, QColor(62, 51, 26, 0));
    p.fillRect(whole, glow);

    const PlaceholderScene scene = generateScene(size, seed);
    for (const SceneRidge &ridge : scene.ridges) {
        p.setBrush(ridge.colour);
        const double baseY = H * ridge.horizon;
        p.drawRect(QRectF(0, baseY - 1, W, H - baseY + 1));

        for (const SceneTree &tree : ridge.trees) {
            const double th = tree.height;
            const double tw = tree.width;
            const double by = tree.baseY;
            p.drawRect(QRectF(tree.x - 0.04 * tw, by - 0.12 * th, 0.08 * tw, 0.12 * th));
            // Four overlapping triangles stack into a crown. The first spans 6% to 40% of the
            // tree's height; the last spans 57% to 85%, at 53.5% of the full width.
            for (int k = 0; k < 4; ++k) {
                const double f = k * 0.25;
                const double half = (1 - 0.62 * f) * tw / 2;
                const double cx = tree.x + f * tree.lean;
                const double low = by - (0.06 + 0.68 * f) * th;
                const QPointF crown[3] = {QPointF(cx - half, low),
                                          QPointF(cx, by - (0.40 + 0.60 * f) * th),
                                          QPointF(cx + half, low)};
                p.drawPolygon(crown, 3);
            }
        }

        // Haze goes over this ridge before the next is drawn, so the farther ridges collect more
        // of it.
        const double top = baseY - H * ridge.treeHeight;
        QLinearGradient haze(0, top, 0, baseY + 0.04 * H);
        haze.setColorAt(0, QColor(23, 41, 66, 0));
        haze.setColorAt(1, QColor(23, 41, 66, 120));
        p.fillRect(QRectF(0, top, W, H * ridge.treeHeight + 0.04 * H), haze);
    }

    for (const SceneMote &mote : scene.motes) {
        p.setBrush(QColor(220, 230, 244, mote.alpha));
        p.drawEllipse(mote.centre, mote.radius, mote.radius);
    }

    QRadialGradient vignette(QPointF(0.5 * W, 0.45 * H), 0.75 * std::max(W, H));
    vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
    vignette.setColorAt(1.0, QColor(0, 0, 0, 130));
    p.fillRect(whole, vignette);
    return pixmap;
}

QPixmap HeroBanner::buildFrame(const QPixmap &artwork, const QSize &size, qreal devicePixelRatio)
{
    if (artwork.isNull())
        return renderPlaceholder(size, devicePixelRatio);

    QPixmap pixmap = blankFrame(size, devicePixelRatio);
    const QSize device = pixmap.size();
    if (device.isEmpty())
        return pixmap;
    QPainter p(&pixmap);
    drawCovering(p, artwork, device);
    return pixmap;
}

// Each gradient fades to zero alpha at its inner edge, so the fills end without a visible seam.
// The alpha is highest at the bottom, 247 of 255.
void HeroBanner::paintOverlay(QPainter &painter, const QSize &size)
{
    const double W = size.width();
    const double H = size.height();
    QColor ink = theme::color::ink;
    const auto at = [&ink](int alpha) {
        QColor c = ink;
        c.setAlpha(alpha);
        return c;
    };

    QLinearGradient lower(0, 0.35 * H, 0, H);
    lower.setColorAt(0, at(0));
    lower.setColorAt(0.55, at(158));
    lower.setColorAt(1.0, at(247));
    painter.fillRect(QRectF(0, 0.35 * H, W, 0.65 * H), lower);

    QLinearGradient left(0, 0, 0.55 * W, 0);
    left.setColorAt(0, at(140));
    left.setColorAt(1.0, at(0));
    painter.fillRect(QRectF(0, 0, 0.55 * W, H), left);

    QLinearGradient top(0, 0, 0, 0.18 * H);
    top.setColorAt(0, at(150));
    top.setColorAt(1.0, at(0));
    painter.fillRect(QRectF(0, 0, W, 0.18 * H), top);
}

void HeroBanner::paintEvent(QPaintEvent *)
{
    if (size().isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    // The ratio is checked as well as the size, because moving the window to another screen can
    // change it without a resize.
    if (m_frame.isNull() || m_frameSize != size()
        || !qFuzzyCompare(m_frame.devicePixelRatio(), ratio)) {
        m_frame = buildFrame(m_artwork, size(), ratio);
        m_frameSize = size();
        // The shading depends on the size alone, so it is laid over a copy
        // of the frame once instead of on every paint: three gradient fills
        // over a high-density window cost more than a frame at 240 Hz.
        m_shaded = m_frame.copy();
        // The copy keeps the device pixel ratio, so the overlay is drawn in logical coordinates.
        // This painter ends with the block, before m_shaded is drawn from.
        QPainter shade(&m_shaded);
        paintOverlay(shade, size());
    }

    QPainter p(this);
    p.drawPixmap(rect(), m_shaded);
}

void HeroBanner::resizeEvent(QResizeEvent *event)
{
    // Compared with what the frame was built for: the first resize of a
    // hidden widget arrives without an old size.
    if (event->size() != m_frameSize) {
        // paintEvent would notice the new size anyway; clearing here keeps frame() and
        // shadedFrame() from returning pictures of the old size in between.
        m_frame = QPixmap();
        m_shaded = QPixmap();
    }
    QWidget::resizeEvent(event);
}

} // namespace orvel
