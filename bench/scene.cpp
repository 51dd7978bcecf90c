// The home page's picture: building a frame of the generated scene with its
// shading (the work done once per size) and a repaint with the cache warm
// (the work done on every paint), against a plain fill of the same pixmap as
// the reference. Best of several runs each.
#include "pages/herobanner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QWindow>

#include <cstdio>
#include <functional>

using orvel::HeroBanner;

namespace {

double bestMs(int runs, const std::function<void()> &work)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        best = qMin(best, clock.nsecsElapsed() / 1e6);
    }
    return best;
}

// What HeroBanner::paintEvent does on a size change: the scene, then the
// shading laid over a copy of it.
QPixmap buildShaded(const QSize &size, qreal ratio)
{
    const QPixmap frame = HeroBanner::renderPlaceholder(size, ratio);
    QPixmap shaded = frame.copy();
    QPainter p(&shaded);
    HeroBanner::paintOverlay(p, size);
    return shaded;
}

// What it does with a warm cache, into a target of the same ratio.
void paintWarm(QPixmap &target, const QPixmap &shaded, const QSize &size)
{
    QPainter p(&target);
    p.drawPixmap(QRect(QPoint(0, 0), size), shaded);
}

void report(const QSize &size, qreal ratio)
{
    const QSize device(qRound(size.width() * ratio), qRound(size.height() * ratio));
    QPixmap fill(device);
    fill.setDevicePixelRatio(ratio);
    const double fillMs = bestMs(10, [&] { fill.fill(Qt::black); });

    QPixmap frame;
    const double buildMs = bestMs(5, [&] { frame = buildShaded(size, ratio); });

    QPixmap target(device);
    target.setDevicePixelRatio(ratio);
    const double warmMs = bestMs(20, [&] { paintWarm(target, frame, size); });

    std::printf("  %dx%d at ratio %.1f (%dx%d device pixels)\n", size.width(), size.height(), ratio,
                device.width(), device.height());
    std::printf("    frame build       %8.2f ms  (%6.1f x a plain fill of %.2f ms)\n", buildMs,
                buildMs / fillMs, fillMs);
    std::printf("    warm repaint      %8.2f ms  (%6.1f x the plain fill; target < 4 ms: %s)\n",
                warmMs, warmMs / fillMs, warmMs < 4.0 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::printf("scene: generated hero frame, best of 5 builds and 20 repaints\n");
    report(QSize(1400, 850), 1.0);
    report(QSize(1400, 850), 2.0);

    // The real paint path of a shown banner, cache warm: repaint() paints at once.
    HeroBanner banner;
    banner.resize(1400, 850);
    banner.show();
    QElapsedTimer waited;
    waited.start();
    while (!(banner.windowHandle() && banner.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    banner.repaint();
    const qint64 key = banner.frame().cacheKey();
    const double widgetMs = bestMs(20, [&] { banner.repaint(); });
    std::printf("  shown 1400x850 banner, repaint() with the cache warm  %6.2f ms (%s)\n", widgetMs,
                banner.frame().cacheKey() == key ? "frame kept" : "FRAME REBUILT");
    return banner.frame().cacheKey() == key ? 0 : 1;
}
