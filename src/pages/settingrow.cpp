/*
 * Lays out one setting as a title line and description beside a single control, and links the two
 * for screen readers. The constructor builds the text side; setControl then adds the control at
 * the right, taking its accessible texts from the labels, so those must exist first. The labels
 * themselves hold the row's state, and the getters read it back from them.
 */
#include "pages/settingrow.h"

#include "pages/pagehelpers.h"
#include "theme/theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvel {

SettingRow::SettingRow(const QString &label, const QString &description, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 14, 0, 14);
    m_layout->setSpacing(24);

    auto *left = new QVBoxLayout;
    left->setSpacing(3);
    auto *titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);

    m_title = plainLabel(label, theme::font(theme::Type::BodyStrong), theme::color::text, this);
    titleLine->addWidget(m_title);

    m_planned = new QLabel(tr("Planned"), this);
    m_planned->setFont(theme::font(theme::Type::SmallBadge));
    theme::setTextColour(m_planned, theme::color::textDim,
                         QStringLiteral("border: 1px solid %1; border-radius: 7px; padding: 1px 7px;"));
    m_planned->setIndent(0);
    m_planned->hide();
    titleLine->addWidget(m_planned);
    titleLine->addStretch();
    left->addLayout(titleLine);

    m_description = plainLabel(description, theme::font(theme::Type::BodySmall), theme::color::textMuted, this);
    m_description->setWordWrap(true);
    // An empty description is hidden, so that the layout leaves no gap for it under the title.
    m_description->setVisible(!description.isEmpty());
    left->addWidget(m_description);

    // The stretch gives all spare width to the text, which keeps the control at the right edge.
    m_layout->addLayout(left, 1);
}

SettingRow::~SettingRow() = default;

void SettingRow::setControl(QWidget *control)
{
    m_control = control;
    // Null is accepted: control() then returns null and the methods below skip the control.
    if (!control)
        return;
    control->setParent(this);
    // A control with a label of its own ("Open logs") is named by it, as
    // the player sees it; the row's title then describes it.
    const auto *button = qobject_cast<QAbstractButton *>(control);
    const bool labelled = button && !button->text().isEmpty();
    // A name or description set before this call is kept, so callers must set their own first.
    if (control->accessibleName().isEmpty() && !labelled)
        control->setAccessibleName(m_title->text());
    if (control->accessibleDescription().isEmpty()) {
        // The "Open logs" button in the row "Launcher logs" is described as "Launcher logs. Useful
        // when reporting...", since its name does not contain the title.
        control->setAccessibleDescription(
            labelled ? tr("%1. %2").arg(m_title->text(), m_description->text())
                     : m_description->text());
    }
    m_layout->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void SettingRow::setPlanned(bool planned)
{
    m_planned->setVisible(planned);
    if (m_control)
        m_control->setEnabled(!planned);
    if (planned)
        setToolTip(tr("Not implemented yet."));
}

bool SettingRow::isPlanned() const
{
    // isHidden() reports the badge's own flag; isVisible() would be false whenever the row or its
    // page is not on screen.
    return !m_planned->isHidden();
}

QString SettingRow::label() const
{
    return m_title->text();
}

QString SettingRow::description() const
{
    return m_description->text();
}

void SettingRow::setDescription(const QString &description)
{
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
    if (m_control)
        m_control->setAccessibleDescription(description);
}

void SettingRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(theme::color::border);
    // The last pixel row is height() - 1; a line at height() would fall outside the widget.
    p.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace orvel
