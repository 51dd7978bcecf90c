/*
 * Shows the state of the game in one bar: a service badge, a status line, an information line with
 * a progress track, and the Cancel and primary buttons. Clicks go straight to GameManager, whose
 * signals come back to set the widgets. onStateChanged() sets labels and visibility, the progress
 * handlers fill the track and the information line during work, and refreshInformation() takes
 * that line back afterwards. The full texts are kept as members, because the labels hold copies
 * cut to their current width.
 */
#include "pages/actionbar.h"

#include "app/format.h"
#include "game/gamemanager.h"
#include "pages/primarybutton.h"
#include "pages/progresstrack.h"
#include "pages/statusbadge.h"
#include "theme/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace orvel {

namespace {

// The states in which the primary button can be clicked. In the others, such as Checking or
// Running, it only displays its label.
bool isEnabledState(GameState state)
{
    return state == GameState::NotInstalled || state == GameState::Installed
        || state == GameState::UpdateAvailable || state == GameState::Error;
}

// A line that may carry outside text (server details, manifest paths): plain
// text only, and it never widens the bar beyond what the layout gives it.
QLabel *makeLine(const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    theme::setTextColour(label, colour);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setMinimumWidth(1);
    return label;
}

} // namespace

ActionBar::ActionBar(GameManager *game, QWidget *parent)
    : QWidget(parent)
    , m_game(game)
{
    setFixedHeight(72);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(theme::metric::pageMargin, 0, theme::metric::pageMargin, 0);
    layout->setSpacing(18);

    m_badge = new StatusBadge(this);
    layout->addWidget(m_badge, 0, Qt::AlignVCenter);

    auto *lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    // The stretches centre the block in the bar's height.
    lines->addStretch();
    m_status = makeLine(theme::font(theme::Type::Emphasis), theme::color::text, this);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->installEventFilter(this);
    lines->addWidget(m_status);
    m_information = makeLine(theme::font(theme::Type::Information), theme::color::textDim, this);
    m_information->setObjectName(QStringLiteral("informationLine"));
    m_information->installEventFilter(this);
    lines->addWidget(m_information);
    m_track = new ProgressTrack(this);
    m_track->setThickness(3);
    m_track->hide();
    lines->addWidget(m_track);
    lines->addStretch();
    // The stretch factor gives the text lines all the width that the badge and the buttons leave.
    layout->addLayout(lines, 1);

    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setProperty("role", QStringLiteral("secondary"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->hide();
    layout->addWidget(m_cancel, 0, Qt::AlignVCenter);

    m_primary = new PrimaryButton(this);
    m_primary->setObjectName(QStringLiteral("primaryButton"));
    layout->addWidget(m_primary, 0, Qt::AlignVCenter);
    setTabOrder(m_cancel, m_primary);

    // Without a game manager the bar can still be built; its buttons are then connected to
    // nothing.
    if (m_game) {
        connect(m_cancel, &QPushButton::clicked, m_game, &GameManager::cancel);
        connect(m_primary, &PrimaryButton::clicked, m_game, &GameManager::primaryAction);
        connect(m_game, &GameManager::stateChanged, this, &ActionBar::onStateChanged);
        connect(m_game, &GameManager::downloadProgressChanged, this,
                &ActionBar::onDownloadProgress);
        connect(m_game, &GameManager::verificationProgressChanged, this,
                &ActionBar::onVerificationProgress);
        connect(m_game, &GameManager::channelChanged, this, [this] { refreshInformation(); });
        // The connections only catch later changes, so the current state is applied once by hand.
        // Otherwise the bar would have no status text until the next change.
        onStateChanged(m_game->state(), m_game->stateDetail());
    }
}

ActionBar::~ActionBar() = default;

void ActionBar::setServiceStatus(ServiceStatus status, const QString &detail)
{
    m_badge->setStatus(status, detail);
}

QString ActionBar::primaryLabel(GameState state)
{
    // There is no default label, so a compiler can warn when GameState gains a value; the return
    // after the switch covers a value without a case.
    switch (state) {
    case GameState::Checking:
        return tr("CHECKING");
    case GameState::NotInstalled:
        return tr("INSTALL");
    case GameState::Installed:
        return tr("PLAY");
    case GameState::UpdateAvailable:
        return tr("UPDATE");
    case GameState::Downloading:
        return tr("DOWNLOADING");
    case GameState::Installing:
        return tr("INSTALLING");
    case GameState::Verifying:
        return tr("VERIFYING");
    case GameState::Repairing:
        return tr("REPAIRING");
    case GameState::Launching:
        return tr("LAUNCHING");
    case GameState::Running:
        return tr("RUNNING");
    case GameState::Error:
        return tr("RETRY");
    }
    return tr("PLAY");
}

QString ActionBar::percentText(double fraction)
{
    // Rounds to the nearest whole number: 0.456 gives 46, and 0.996 already gives 100.
    return tr("%1%").arg(std::lround(fraction * 100.0));
}

void ActionBar::onStateChanged(GameState state, const QString &detail)
{
    const bool busy = GameManager::isBusyState(state);
    m_primary->setText(primaryLabel(state));
    m_primary->setBusy(busy);
    m_primary->setEnabled(isEnabledState(state));
    // A state that comes without a detail shows its general name instead.
    setStatusText(detail.isEmpty() ? GameManager::stateName(state) : detail);
    m_track->setVisible(busy);
    // Two separate tests: the state passed in must be a busy one, and the manager itself must
    // report work in progress. If only the first holds, the track shows without a Cancel button.
    m_cancel->setVisible(busy && m_game && m_game->isBusy());
    // Set on every change, so that leaving Installing also switches the indeterminate display off.
    m_track->setIndeterminate(state == GameState::Installing);
    // In a busy state the previous text stays until a progress signal replaces it.
    if (!busy)
        refreshInformation();
}

void ActionBar::refreshInformation()
{
    if (!m_game)
        return;
    // Parts with nothing to say are left out: with no installed version and nothing left to fetch,
    // only the branch is shown.
    QStringList parts;
    parts << tr("BRANCH %1").arg(m_game->currentChannelInfo().name.toUpper());
    const QString version = m_game->installedVersion();
    if (!version.isEmpty())
        parts << tr("BUILD %1").arg(version);
    // What is left to fetch, so that a cancelled update does not announce
    // its whole size again.
    const qint64 pending = m_game->remainingDownloadBytes();
    if (pending >= 1)
        parts << tr("DOWNLOAD %1").arg(format::bytes(pending));
    setInformationText(parts.join(QStringLiteral("   ")));
}

void ActionBar::onDownloadProgress(const DownloadProgress &progress)
{
    // Without a known total there is no fraction to show, and zero would be a division by zero;
    // the track and the text keep their last values.
    if (progress.bytesTotal <= 0)
        return;
    // Converted before dividing, since 1 of 4 bytes would give 0 in integers and not 0.25.
    m_track->setValue(double(progress.bytesReceived) / double(progress.bytesTotal));
    QString text = QStringLiteral("%1 / %2").arg(format::bytes(progress.bytesReceived),
                                                 format::bytes(progress.bytesTotal));
    // Speed, limit and remaining time each appear only when positive, so the line can shrink to
    // the two byte counts.
    if (progress.bytesPerSecond > 0)
        text += QStringLiteral("   ") + format::rate(progress.bytesPerSecond);
    if (progress.speedLimit > 0)
        text += QStringLiteral("   ")
            + tr("limited to %1").arg(format::rate(double(progress.speedLimit)));
    if (progress.secondsRemaining > 0)
        text += QStringLiteral("   ") + format::timeRemaining(progress.secondsRemaining);
    setInformationText(text);
}

void ActionBar::onVerificationProgress(double fraction, const QString &currentFile)
{
    m_track->setValue(fraction);
    // A report without a file name shows the percentage in its place.
    setInformationText(currentFile.isEmpty() ? percentText(fraction) : currentFile);
}

void ActionBar::setStatusText(const QString &text)
{
    // The full text is kept because a shortened label cannot be widened again from its own
    // content.
    m_statusText = text;
    elide(m_status, text);
}

void ActionBar::setInformationText(const QString &text)
{
    m_informationText = text;
    elide(m_information, text);
}

void ActionBar::elide(QLabel *label, const QString &text)
{
    // Paths keep their file name; sentences keep their start.
    const Qt::TextElideMode mode = label == m_information ? Qt::ElideMiddle : Qt::ElideRight;
    // Measured against the width of this moment; when the layout changes it, eventFilter() calls
    // this again with the stored text.
    const QString shown = label->fontMetrics().elidedText(text, mode, label->width());
    label->setText(shown);
    // Only a shortened line gets a tooltip. The empty string removes the one left by an earlier,
    // longer text.
    label->setToolTip(shown == text ? QString() : text);
}

void ActionBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme::color::panel);
}

bool ActionBar::eventFilter(QObject *watched, QEvent *event)
{
    // The lines change width when "Cancel" comes and goes, not only when
    // the bar is resized.
    if (event->type() == QEvent::Resize) {
        if (watched == m_status)
            elide(m_status, m_statusText);
        else if (watched == m_information)
            elide(m_information, m_informationText);
    }
    // The event is passed on, not consumed, because the label still has to handle its own resize.
    return QWidget::eventFilter(watched, event);
}

} // namespace orvel
