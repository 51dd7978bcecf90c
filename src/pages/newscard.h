#pragma once

#include <QDate>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QPainter;

namespace orvel {

class ControlBehaviour;

class NewsArticle;
class NewsPictures;

// Minutes to read a body at 220 words a minute, at least 1. A word is a run
// between spaces that holds at least one letter or digit.
int newsReadingMinutes(const QString &body);

// One article in the news list: a large card with its picture on top for the
// newest article, compact cards with the picture on the left for the rest.
// Everything it shows is painted as plain text.
class NewsCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kFullHeight = 300;
    static constexpr int kCompactHeight = 116;

    // pictures is shared with the other cards of a page; without it the
    // card decodes its picture through a cache of its own.
    NewsCard(const NewsArticle &article, bool compact, QWidget *parent = nullptr,
             NewsPictures *pictures = nullptr);
    ~NewsCard() override;

    QString articleId() const { return m_id; }
    bool isCompact() const { return m_compact; }
    // The article names a picture the card may show (decoded later, off the
    // GUI thread); false once it turned out unreadable.
    bool hasPicture() const;
    // The picture, not the placeholder art, is in the image area as last
    // built.
    bool isPictureShown() const { return m_pictureShown; }
    double hoverValue() const;
    // The image area as last built; null until the next paint.
    const QPixmap &imageCache() const { return m_imageCache; }
    // The meta line as the card draws it ("AUGUST 31, 2026   ·   4 MIN READ").
    QString metaText() const;

signals:
    void activated(const QString &articleId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void paintImage(QPainter &painter, const QRect &area);
    void buildImageCache(const QSize &size);

    QString m_id;
    QString m_title;
    QString m_category;
    QDate m_date;
    QString m_summary;
    QString m_body;
    QString m_imagePath;
    bool m_compact = false;
    bool m_pictureSource = false;
    bool m_pictureShown = false;
    QSize m_pictureSize;
    NewsPictures *m_pictures = nullptr;
    QPixmap m_imageCache;
    ControlBehaviour *m_behaviour = nullptr;
};

} // namespace orvel
