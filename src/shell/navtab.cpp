/*
 * Paints one page tab and animates its selection. A change of the checked state ends in
 * followCheckedState(), which sends m_selection towards 0 or 1 by a timed transition. paintEvent()
 * derives the background, the content colour and the dot from that amount, the first two also from
 * the hover amount. Measuring and painting share tabFont(), so the label gets the width it was
 * measured for.
 */
#include "shell/navtab.h"

#include "theme/icons.h"
#include "theme/motion.h"
#include "theme/theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace orvel {

namespace {

QFont tabFont()
{
    return theme::font(theme::Type::Tab);
}

} // namespace

NavTab::NavTab(const QString &iconName, const QString &label, QWidget *parent)
    // A page tab, not the check box Qt makes of a checkable button: screen
    // readers announce it as a tab, selected or not, and can press it.
    : TitleBarControl(QAccessible::PageTab, parent)
    , m_iconName(iconName)
    , m_selectionAnimation(theme::makeTransition(this, &m_selection))
{
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(30);
    // An exclusive group unchecks the previous tab without setChecked().
    connect(this, &QAbstractButton::toggled, this, &NavTab::followCheckedState);
}

NavTab::~NavTab() = default;

QSize NavTab::sizeHint() const
{
    // The 51 pixels are 23 for the icon and its gap (15 + 8, as in paintEvent()) and 28 of
    // padding, 14 on each side.
    return QSize(QFontMetrics(tabFont()).horizontalAdvance(text()) + 51, 30);
}

QSize NavTab::minimumSizeHint() const
{
    return sizeHint();
}

void NavTab::checkStateSet()
{
    QAbstractButton::checkStateSet();
    followCheckedState();
}

void NavTab::followCheckedState()
{
    const double target = isChecked() ? 1.0 : 0.0;
    // One setChecked() can arrive here twice, through checkStateSet() and through toggled. The
    // second call finds the same target still running and must not restart the fade.
    if (m_selectionAnimation->state() == QAbstractAnimation::Running
        && m_selectionAnimation->endValue().toDouble() == target)
        return;
    theme::animateTo(m_selectionAnimation, m_selection, target, theme::duration::selectionFade);
}

void NavTab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);

    // The larger amount wins, so hovering never dims a selected tab: selection 0.3 with hover 1.0
    // gives 0.55, selection 1.0 stays 1.0.
    const double background = std::max(m_selection, hoverAmount() * 0.55);
    if (background > 0.0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect().adjusted(1, 3, -1, -3)), 6, 6);
        p.setOpacity(background);
        p.fillPath(path, theme::color::panelRaised);
        p.setOpacity(1.0);
    }

    const QColor content = theme::mix(theme::color::textMuted, theme::color::text,
                                      std::max(m_selection, hoverAmount() * 0.6));
    const QFont font = tabFont();
    const int tw = QFontMetrics(font).horizontalAdvance(text());
    const int x0 = (width() - 23 - tw) / 2;

    const QPixmap icon = theme::iconPixmap(m_iconName, 15, content, devicePixelRatioF());
    if (!icon.isNull())
        p.drawPixmap(x0, (height() - 15) / 2, icon);

    p.setFont(font);
    p.setPen(content);
    p.drawText(QRect(x0 + 23, 0, tw, height()), Qt::AlignLeft | Qt::AlignVCenter, text());

    if (m_selection > 0.0) {
        p.setPen(Qt::NoPen);
        p.setOpacity(m_selection);
        p.setBrush(theme::color::accentBright);
        // The radius grows with the opacity, up to 2 pixels.
        p.drawEllipse(QPointF(width() / 2.0, height() - 4.0), 2.0 * m_selection, 2.0 * m_selection);
        p.setOpacity(1.0);
    }

    if (showsFocusFrame()) {
        p.setOpacity(1.0);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(theme::color::accent, 1.0));
        // The half-pixel inset centres the one-pixel pen on whole pixels, which keeps the straight
        // edges sharp.
        p.drawRoundedRect(QRectF(rect().adjusted(1, 3, -1, -3)).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
}

} // namespace orvel
