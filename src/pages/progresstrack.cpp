/*
 * Paints a flat bar in one of two modes: a fill as wide as m_shown, or a moving segment placed by
 * m_phase. setValue stores the wanted amount in m_target and lets an animation bring m_shown up to
 * it, so the two differ while a glide runs. The sweep runs on its own loop, and a value set
 * meanwhile shows once the bar leaves that mode.
 */
#include "pages/progresstrack.h"

#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/accessiblecontrol.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace orvel {

ProgressTrack::ProgressTrack(QWidget *parent)
    : QWidget(parent)
{
    registerAccessibleRole(staticMetaObject.className(), QAccessible::ProgressBar);
    setAccessibleName(tr("Progress"));
    // Must be set here: a first setValue(0.0) equals m_target and returns before it would write
    // the property.
    setProperty("accessibleValue", 0.0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(4);

    m_valueAnimation = theme::makeTransition(this, &m_shown);
    m_sweepAnimation = theme::makeLoop(this, &m_phase, 0.0, 1.0, theme::duration::progressSweep);

    connect(theme::Motion::instance(), &theme::Motion::animationsEnabledChanged, this,
            &ProgressTrack::onAnimationsEnabledChanged);
}

ProgressTrack::~ProgressTrack() = default;

bool ProgressTrack::isSweeping() const
{
    return m_sweepAnimation->state() == QAbstractAnimation::Running;
}

bool ProgressTrack::isGliding() const
{
    return m_valueAnimation->state() == QAbstractAnimation::Running;
}

int ProgressTrack::sweepLength(int width)
{
    // A quarter of the track, but at least 60: 400 wide gives 100, 200 wide gives 60 instead of
    // 50.
    return qMax(width / 4, 60);
}

void ProgressTrack::setThickness(int height)
{
    setFixedHeight(qMax(height, 1));
}

void ProgressTrack::setValue(double value)
{
    // NaN would pass a clamp unchanged and then poison every later compare.
    if (std::isnan(value))
        value = 0.0;
    value = qBound(0.0, value, 1.0);
    // Adding 1 makes the comparison work near zero, where qFuzzyCompare's relative tolerance
    // shrinks to nothing.
    if (qFuzzyCompare(value + 1.0, m_target + 1.0))
        return;
    m_target = value;
    // Read by screen readers as the bar's value, in percent.
    setProperty("accessibleValue", value * 100.0);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, value * 100.0);
        QAccessible::updateAccessibility(&changed);
    }
    // Compared with what is drawn, not with the old target: shown 0.3 on the way to 0.8 still
    // glides forward to a new 0.5.
    if (m_shown > value) {
        // A new job starts from zero: no glide backwards.
        m_valueAnimation->stop();
        m_shown = value;
        update();
    } else {
        theme::animateTo(m_valueAnimation, m_shown, value, theme::duration::progressGlide);
    }
}

void ProgressTrack::setIndeterminate(bool indeterminate)
{
    if (indeterminate == m_indeterminate)
        return;
    m_indeterminate = indeterminate;
    theme::setLoopRunning(m_sweepAnimation, m_indeterminate);
    update();
}

void ProgressTrack::onAnimationsEnabledChanged(bool enabled)
{
    theme::setLoopRunning(m_sweepAnimation, m_indeterminate);
    if (!enabled) {
        m_valueAnimation->stop();
        // A glide stopped halfway would leave the bar short of its value, so it is completed at
        // once.
        m_shown = m_target;
        update();
    }
}

void ProgressTrack::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme::color::panelSunken);
    if (m_indeterminate) {
        theme::paintSweep(painter, rect(), sweepLength(width()), m_phase, theme::color::accent);
        return;
    }
    const int w = qRound(width() * m_shown);
    if (w > 0) {
        painter.fillRect(QRect(0, 0, w, height()), theme::color::accent);
        // The bright tip is at most 2 pixels and never wider than the fill, so w - e cannot go
        // below zero.
        const int e = qMin(w, 2);
        painter.fillRect(QRect(w - e, 0, e, height()), theme::color::accentBright);
    }
}

} // namespace orvel
