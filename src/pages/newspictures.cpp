#include "pages/newspictures.h"

#include <QImageReader>
#include <QMetaObject>

namespace orvel {

NewsPictures::NewsPictures(QObject *parent) : QObject(parent)
{
    // One at a time: a feed may name many pictures, and each decode may use
    // up to the allocation limit.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("orvel-news-pictures"));
}

NewsPictures::~NewsPictures()
{
    m_pool.clear();
    m_pool.waitForDone();
}

QString NewsPictures::keyOf(const QString &path, const QSize &size)
{
    return QStringLiteral("%1x%2:").arg(size.width()).arg(size.height()) + path;
}

QImage NewsPictures::picture(const QString &path, const QSize &size)
{
    const QString key = keyOf(path, size);
    const auto done = m_done.constFind(key);
    if (done != m_done.constEnd())
        return done.value();
    if (m_failed.contains(key) || m_pending.contains(key) || size.isEmpty())
        return QImage();

    m_pending.insert(key);
    ++m_decodes;
    // The destructor waits for the pool, so this object outlives the task;
    // a result still queued when it goes is dropped with it.
    m_pool.start([this, path, size, key] {
        const QImage image = decodeCovering(path, size);
        QMetaObject::invokeMethod(
            this,
            [this, path, size, key, image] {
                m_pending.remove(key);
                if (image.isNull())
                    m_failed.insert(key);
                else
                    m_done.insert(key, image);
                emit ready(path, size);
            },
            Qt::QueuedConnection);
    });
    return QImage();
}

bool NewsPictures::failed(const QString &path, const QSize &size) const
{
    return m_failed.contains(keyOf(path, size));
}

QImage NewsPictures::decodeCovering(const QString &path, const QSize &size)
{
    if (size.isEmpty())
        return QImage();
    QImageReader reader(path);
    reader.setAllocationLimit(AllocationLimitMb);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        const QSize covering = full.scaled(size, Qt::KeepAspectRatioByExpanding);
        // Decoders that can (JPEG) read only what this size needs; the rest
        // scale after reading, within the allocation limit.
        if (covering.width() < full.width())
            reader.setScaledSize(covering);
    }
    QImage image = reader.read();
    if (image.isNull())
        return QImage();
    if (image.width() < size.width() || image.height() < size.height()
        || (image.width() > size.width() && image.height() > size.height()))
        image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const int x = (image.width() - size.width()) / 2;
    const int y = (image.height() - size.height()) / 2;
    return image.copy(x, y, size.width(), size.height());
}

} // namespace orvel
