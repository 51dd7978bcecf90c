#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QWidget>

class QPainter;

namespace orvel {

// The geometry of the generated night landscape, worked out before anything
// is drawn so that the draw order of the generator stays fixed.
struct SceneTree
{
    int index = 0; // -1 .. n + 1
    double x = 0;
    double height = 0;
    double width = 0;
    double baseY = 0;
    double lean = 0;
};

struct SceneRidge
{
    double horizon = 0;
    double treeHeight = 0;
    QColor colour;
    int treeCount = 0; // n; the ridge holds n + 3 trees
    QList<SceneTree> trees;
};

struct SceneMote
{
    QPointF centre;
    double radius = 0;
    int alpha = 0;
};

struct PlaceholderScene
{
    QList<SceneRidge> ridges;
    QList<SceneMote> motes;
};

// The home page's picture: the configured artwork when it loads, otherwise a
// generated landscape, with a shading that keeps text over it readable. Both
// are built once per size and device pixel ratio; each paint is one blit.
class HeroBanner : public QWidget
{
    Q_OBJECT

public:
    static constexpr quint32 kSceneSeed = 0x4F525645;

    explicit HeroBanner(QWidget *parent = nullptr);
    ~HeroBanner() override;

    void setArtwork(const QString &path);
    QString artworkPath() const { return m_artworkPath; }
    bool hasArtwork() const { return !m_artwork.isNull(); }
    // The cached background without the shading; null until the next paint
    // rebuilds it.
    const QPixmap &frame() const { return m_frame; }
    // What a paint blits: the frame with the shading laid over it.
    const QPixmap &shadedFrame() const { return m_shaded; }

    static PlaceholderScene generateScene(const QSize &size, quint32 seed = kSceneSeed);
    static QPixmap renderPlaceholder(const QSize &size, qreal devicePixelRatio,
                                     quint32 seed = kSceneSeed);
    // The artwork scaled to cover the size at full device resolution, or the
    // generated scene when artwork is null.
    static QPixmap buildFrame(const QPixmap &artwork, const QSize &size, qreal devicePixelRatio);
    static void paintOverlay(QPainter &painter, const QSize &size);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_artworkPath;
    QPixmap m_artwork;
    QPixmap m_frame;
    QPixmap m_shaded; // the frame with the shading on top, what paint blits
    QSize m_frameSize;
};

} // namespace orvel
