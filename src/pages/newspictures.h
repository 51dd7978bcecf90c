#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

namespace orvel {

// The news cards' pictures, decoded on a worker thread straight to the size
// a card shows (never the full picture of a feed's choosing) and shared by
// every card that shows the same one at the same size. Owned by the news
// page; GUI thread only, apart from the decoding itself.
class NewsPictures : public QObject
{
    Q_OBJECT

public:
    // A picture whose decoding would take more is not shown.
    static constexpr int AllocationLimitMb = 64;

    explicit NewsPictures(QObject *parent = nullptr);
    ~NewsPictures() override;

    // The picture at path covering size (device pixels), cropped to it. Null
    // until it is decoded, when ready() follows; null for good when it cannot
    // be (then failed() is true).
    QImage picture(const QString &path, const QSize &size);
    bool failed(const QString &path, const QSize &size) const;
    // Decodes started so far; each picture and size is decoded once.
    int decodeCount() const { return m_decodes; }
    bool isIdle() const { return m_pending.isEmpty(); }
    // The one worker thread; the news page reads its feed there too, so that
    // the memory the feed's parse gave back serves the pictures after it.
    QThreadPool *worker() { return &m_pool; }

    // The decoding itself: reads path scaled to cover size and crops the
    // overflow equally on opposite sides. Null when it cannot be read within
    // the allocation limit.
    static QImage decodeCovering(const QString &path, const QSize &size);

signals:
    void ready(const QString &path, const QSize &size);

private:
    static QString keyOf(const QString &path, const QSize &size);

    QThreadPool m_pool;
    QHash<QString, QImage> m_done;
    QSet<QString> m_pending;
    QSet<QString> m_failed;
    int m_decodes = 0;
};

} // namespace orvel
