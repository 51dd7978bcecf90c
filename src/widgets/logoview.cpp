/*
 * Loads an image, scales it once and paints the scaled copy as it is. setLogo does all the loading
 * and sizing, while paintEvent and sizeHint only read m_rendered, where a null pixmap stands for
 * no logo and width 0.
 */
#include "widgets/logoview.h"

#include "app/logging.h"
#include "theme/theme.h"
#include "widgets/accessiblecontrol.h"

#include <QPainter>

#include <cmath>

namespace orvel {

LogoView::LogoView(QWidget *parent)
    : QWidget(parent)
{
    registerAccessibleRole(staticMetaObject.className(), QAccessible::Graphic);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setProperty("captionPassthrough", true);
    setFixedSize(0, m_height);
}

LogoView::~LogoView() = default;

void LogoView::setLogo(const QString &path, int height)
{
    m_height = qMax(height, 1);
    // Cleared first, so that a failed load leaves no logo instead of the previous one.
    m_source = QPixmap();

    // No name means no word mark: an empty name would resolve to the
    // program's own folder and be reported as a broken image.
    if (!path.isEmpty()) {
        const QString resolved = path.startsWith(QLatin1Char(':'))
                                     ? path
                                     : theme::resolveResourcePath(path);
        if (resolved.isEmpty())
            qCWarning(lcUi) << "Logo not found:" << path;
        else if (!m_source.load(resolved))
            qCWarning(lcUi) << "Logo could not be decoded:" << resolved;
    }

    m_rendered = QPixmap();
    if (m_source.isNull()) {
        setFixedSize(0, m_height);
    } else {
        const double ratio = devicePixelRatioF();
        // Scaled in device pixels, then tagged with the ratio so that it draws at its logical
        // size. A 200 by 100 image at height 24 and ratio 1.5 becomes 72 by 36 pixels, and the
        // widget 48 by 24.
        m_rendered = m_source.scaledToHeight(qRound(m_height * ratio), Qt::SmoothTransformation);
        m_rendered.setDevicePixelRatio(ratio);
        setFixedSize(qRound(m_rendered.width() / ratio), m_height);
    }
    updateGeometry();
    update();
}

QSize LogoView::sizeHint() const
{
    if (m_rendered.isNull())
        return QSize(0, m_height);
    // Divides by the ratio stored in the pixmap, so the hint matches the size that setLogo fixed
    // even if the widget's own ratio has changed since.
    return QSize(qRound(m_rendered.width() / m_rendered.devicePixelRatio()), m_height);
}

void LogoView::paintEvent(QPaintEvent *)
{
    if (m_rendered.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_rendered);
}

} // namespace orvel
