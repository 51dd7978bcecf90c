/*
 * Builds a frameless message box and shows such boxes one at a time. confirm() and showError()
 * create a dialog and hand it to present(), which queues it; openNext() moves the front of the
 * queue into g_current, places it and opens it. Finishing or destroying a dialog runs openNext()
 * again, so the queue drains by itself. g_current and the queue are shared by all dialogs and hold
 * QPointers, so one deleted along with its parent reads as null instead of dangling.
 */
#include "widgets/modaldialog.h"

#include "theme/theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace orvel {

namespace {

// Used both at construction and when the details fold, so the two labels cannot drift apart. Going
// through the class keeps the text in ModalDialog's translation context.
QString showDetailsText()
{
    return ModalDialog::tr("Show technical details");
}

QPointer<ModalDialog> g_current;
QList<QPointer<ModalDialog>> &queue()
{
    static QList<QPointer<ModalDialog>> list;
    return list;
}

} // namespace

ModalDialog::ModalDialog(Kind kind, const QString &title, const QString &body, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_kind(kind)
{
    // Closing must not delete the dialog, because present() does that itself once finished has
    // been handled.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setModal(true);
    setFixedWidth(460);
    setAccessibleName(title);
    setAccessibleDescription(body);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 26, 28, 22);
    layout->setSpacing(0);

    // Titles and bodies can carry server text: never let it render as markup.
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(theme::font(theme::Type::PanelTitle));
    theme::setTextColour(m_title, theme::color::text);
    layout->addWidget(m_title);
    layout->addSpacing(14);

    m_body = new QLabel(body, this);
    m_body->setObjectName(QStringLiteral("body"));
    m_body->setTextFormat(Qt::PlainText);
    m_body->setFont(theme::font(theme::Type::Body));
    m_body->setWordWrap(true);
    theme::setTextColour(m_body, theme::color::textMuted);
    layout->addWidget(m_body);

    layout->addSpacing(12);
    m_detailsToggle = new QPushButton(showDetailsText(), this);
    m_detailsToggle->setObjectName(QStringLiteral("detailsToggle"));
    m_detailsToggle->setProperty("role", QStringLiteral("link"));
    m_detailsToggle->setCursor(Qt::PointingHandCursor);
    m_detailsToggle->setFlat(true);
    // Inside a QDialog a push button is auto-default, so with the focus here Enter would make it
    // the default button and unfold the details.
    m_detailsToggle->setAutoDefault(false);
    m_detailsToggle->hide();
    connect(m_detailsToggle, &QPushButton::clicked, this, &ModalDialog::toggleDetails);
    layout->addWidget(m_detailsToggle, 0, Qt::AlignLeft);

    m_details = new QPlainTextEdit(this);
    m_details->setObjectName(QStringLiteral("details"));
    m_details->setAccessibleName(tr("Technical details"));
    m_details->setReadOnly(true);
    m_details->setFont(theme::font(theme::Type::Details));
    m_details->setFixedHeight(110);
    m_details->hide();
    layout->addWidget(m_details);

    layout->addSpacing(22);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    buttons->addSpacing(10);

    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setProperty("role", QStringLiteral("secondary"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    // Created for an error as well and merely hidden, so the tab order below can name it for
    // either kind.
    m_cancel->setVisible(kind == Confirm);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);

    m_confirm = new QPushButton(kind == Confirm ? tr("Confirm") : tr("Close"),
                                this);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setProperty("role", kind == Error ? QStringLiteral("danger")
                                                 : QStringLiteral("secondary"));
    m_confirm->setCursor(Qt::PointingHandCursor);
    m_confirm->setDefault(true);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    setTabOrder(m_detailsToggle, m_details);
    setTabOrder(m_details, m_cancel);
    setTabOrder(m_cancel, m_confirm);
    // Enter must reach the default button, not whichever button the focus
    // chain would reach first.
    m_confirm->setFocus(Qt::OtherFocusReason);
}

ModalDialog::~ModalDialog() = default;

// Anything but acceptance, Escape included, reports false. The dialog is also the context of the
// connection, so deleting it drops the callback.
ModalDialog *ModalDialog::confirm(QWidget *parent, const QString &title, const QString &body,
                                  const QString &confirmLabel, Answer answered)
{
    auto *dialog = new ModalDialog(Confirm, title, body, parent);
    dialog->setConfirmLabel(confirmLabel);
    if (answered) {
        connect(dialog, &QDialog::finished, dialog,
                [answered](int result) { answered(result == QDialog::Accepted); });
    }
    present(dialog);
    return dialog;
}

ModalDialog *ModalDialog::showError(QWidget *parent, const QString &title,
                                    const QString &message, const QString &detail)
{
    auto *dialog = new ModalDialog(Error, title, message, parent);
    dialog->setDetail(detail);
    present(dialog);
    return dialog;
}

ModalDialog *ModalDialog::current()
{
    return g_current;
}

// Leaves out the open dialog, which openNext() has already taken from the queue: with three
// presented and the first on screen, this gives 2. Entries whose dialog was deleted are null and
// are not counted.
int ModalDialog::waiting()
{
    int count = 0;
    for (const QPointer<ModalDialog> &dialog : std::as_const(queue()))
        count += dialog ? 1 : 0;
    return count;
}

void ModalDialog::present(ModalDialog *dialog)
{
    // Connected after the answer, so that the answer runs first and a
    // dialog it raises waits behind any that were already queued.
    connect(dialog, &QDialog::finished, dialog, [dialog] {
        if (g_current == dialog)
            g_current = nullptr;
        // Deferred because the dialog is still emitting finished. Its later destruction calls
        // openNext() once more, which does nothing if another dialog is open or the queue is
        // empty.
        dialog->deleteLater();
        openNext();
    });
    // A parent that goes while its dialog is open or queued takes the
    // dialog with it.
    // Queued: siblings of a parent being deleted are not opened mid-way.
    connect(dialog, &QObject::destroyed, qApp, [] { openNext(); }, Qt::QueuedConnection);
    queue().append(dialog);
    openNext();
}

void ModalDialog::openNext()
{
    // A queued dialog that went with its parent comes out as null and leaves g_current empty, so
    // the loop moves on: from a deleted entry followed by a live one, the second pass opens the
    // live one.
    while (!g_current && !queue().isEmpty()) {
        g_current = queue().takeFirst();
        if (g_current) {
            // g_current is already set here, so a dialog presented while this one opens waits in
            // the queue.
            g_current->placeOverParent();
            g_current->open();
        }
    }
}

void ModalDialog::setConfirmLabel(const QString &label)
{
    if (!label.isEmpty())
        m_confirm->setText(label);
}

void ModalDialog::setDetail(const QString &detail)
{
    m_details->setPlainText(detail);
    m_detailsToggle->setVisible(!detail.isEmpty());
    // Text removed while unfolded would leave an empty box with no toggle to close it, so it is
    // folded here. Before the dialog is shown isVisible() is false and nothing needs folding.
    if (detail.isEmpty() && m_details->isVisible())
        toggleDetails();
}

// Centres on the parent's top-level window, frame included, or on the primary screen's available
// area when there is no parent.
void ModalDialog::placeOverParent()
{
    // Placed by hand: the dialog's final height is only known once its
    // layout has run, after the point where the dialog would place itself.
    adjustSize();
    QWidget *over = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen *screen = over ? over->screen() : QGuiApplication::primaryScreen();
    QRect placed(QPoint(), size());
    placed.moveCenter(over ? over->frameGeometry().center()
                           : (screen ? screen->availableGeometry().center() : QPoint()));
    move(keptOnScreen(placed, screen).topLeft());
}

// Left and top are corrected last, so they win when the dialog is larger than the screen and its
// title stays in view. With an available area from x = 0 to 1919, a dialog 460 wide at 1600 would
// end at 2059; it is moved to 1460.
QRect ModalDialog::keptOnScreen(QRect placed, const QScreen *screen)
{
    if (!screen)
        return placed;
    const QRect available = screen->availableGeometry();
    placed.moveRight(qMin(placed.right(), available.right()));
    placed.moveLeft(qMax(placed.left(), available.left()));
    placed.moveBottom(qMin(placed.bottom(), available.bottom()));
    placed.moveTop(qMax(placed.top(), available.top()));
    return placed;
}

void ModalDialog::toggleDetails()
{
    // Grows and shrinks about its centre, so that a dialog centred on the
    // window stays centred; left to itself, a window that changes size may
    // be placed anew by the window system. Taken before the details change,
    // which already resizes the window.
    const QPoint centre = geometry().center();
    // isHidden() tells whether the box itself was hidden; isVisible() would also be false whenever
    // the dialog is not on screen.
    const bool reveal = m_details->isHidden();
    m_details->setVisible(reveal);
    m_detailsToggle->setText(reveal ? tr("Hide technical details") : showDetailsText());
    adjustSize();
    // Unfolding a dialog 200 high adds the box's 110, so about a centre at y = 400 the top moves
    // from about 300 to 245.
    QRect placed(QPoint(), size());
    placed.moveCenter(centre);
    move(keptOnScreen(placed, screen()).topLeft());
}

void ModalDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme::color::panel);
    const QColor accent = m_kind == Error ? theme::color::danger : theme::color::borderStrong;
    theme::drawOutline(painter, rect(), accent);
    // Painted after the outline, so the accent bar covers its top edge.
    painter.fillRect(QRect(0, 0, width(), 2), accent);
}

void ModalDialog::mousePressEvent(QMouseEvent *event)
{
    // Keeps the pointer's distance from the frame's corner. A press at (500, 300) on a dialog at
    // (400, 250) stores (100, 50), and moving the pointer to (520, 310) then puts the dialog at
    // (420, 260).
    if (event->button() == Qt::LeftButton)
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QDialog::mousePressEvent(event);
}

void ModalDialog::mouseMoveEvent(QMouseEvent *event)
{
    // A move event names no button of its own, so the held ones are tested.
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPosition().toPoint() - m_dragOffset);
    QDialog::mouseMoveEvent(event);
}

} // namespace orvel
