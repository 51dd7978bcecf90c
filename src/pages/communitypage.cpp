/*
 * Builds the community page once, in its constructor: a scroll area holding a heading, an
 * introduction and a column of link cards. The links come from a GameProfile, and addLinkCard
 * turns each into a framed panel whose button opens it through the desktop's URL handler. Qt's
 * parent chain owns the widgets, and a link lives on inside its button's click handler.
 */
#include "pages/communitypage.h"

#include "app/logging.h"
#include "data/gameprofile.h"
#include "pages/pagehelpers.h"
#include "theme/theme.h"
#include "widgets/accessiblecontrol.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace orvel {

CommunityPage::CommunityPage(QWidget *parent)
    : CommunityPage(GameProfile::instance(), parent)
{
}

CommunityPage::CommunityPage(const GameProfile &profile, QWidget *parent)
    : Page(parent)
{
    // The cards keep their height on a short window and the page scrolls,
    // as the settings page does; squeezed, their texts and buttons collapse.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // The content follows the viewport's width, so the wrapped texts reflow when the window
    // narrows; with the sideways bar switched off, text cut off at the right could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    scroll->setWidget(content);

    auto *layout = new QVBoxLayout(content);
    const int margin = theme::metric::pageMargin;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);

    layout->addWidget(plainLabel(tr("Community"), theme::font(theme::Type::PageHeading),
                                theme::color::text, content));
    layout->addSpacing(8);
    QLabel *intro = plainLabel(
        tr("Development happens in the open. Playtest waves, patch discussion and "
           "direct contact with the team all run through the official Discord."),
        theme::font(theme::Type::Body), theme::color::textMuted, content);
    intro->setWordWrap(true);
    // The same limit as in addLinkCard, so introduction and cards share one width in a wide
    // window.
    intro->setMaximumWidth(680);
    layout->addWidget(intro);
    layout->addSpacing(28);

    layout->addWidget(addLinkCard(tr("Official Discord"),
                                  tr("Announcements, playtest sign-ups, bug reports and "
                                     "the people you will end up playing with."),
                                  tr("Join Discord"), profile.links.discord, content));
    layout->addSpacing(14);
    layout->addWidget(addLinkCard(tr("Orvel Games"),
                                  tr("The studio site, with the current state of the "
                                     "project."),
                                  tr("Open website"), profile.links.website, content));
    layout->addSpacing(14);
    layout->addWidget(addLinkCard(tr("Support"),
                                  tr("Trouble with the launcher or your installation."),
                                  tr("Get support"), profile.links.support, content));
    // Takes up the spare height below the last card in a tall window; without it the layout would
    // share that height out among the widgets above.
    layout->addStretch();
}

CommunityPage::~CommunityPage() = default;

// Returns the card without placing it: the caller adds it to a layout, and parent owns it. The
// labels and the button are children of the card, so they go with it.
QFrame *CommunityPage::addLinkCard(const QString &title, const QString &description,
                                   const QString &buttonText, const QString &link,
                                   QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setProperty("role", QStringLiteral("panel"));
    card->setMaximumWidth(680);
    setAccessibleRole(card, QAccessible::Grouping);
    card->setAccessibleName(title);
    card->setAccessibleDescription(description);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(6);

    layout->addWidget(plainLabel(title, theme::font(theme::Type::PanelTitle), theme::color::text, card));
    QLabel *text = plainLabel(description, theme::font(theme::Type::BodySmall), theme::color::textMuted, card);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addSpacing(14);

    auto *button = new QPushButton(buttonText, card);
    button->setProperty("role", QStringLiteral("secondary"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedWidth(190);
    // Enter opens the link, as it would on a focused card.
    button->setAutoDefault(true);
    // Named by its label; the card around it says what it opens.
    button->setAccessibleName(buttonText);
    button->setAccessibleDescription(description);
    layout->addWidget(button, 0, Qt::AlignLeft);

    // Without a link no handler is connected at all, and the tooltip gives the reason for the
    // disabled button.
    if (link.isEmpty()) {
        button->setEnabled(false);
        button->setToolTip(tr("Not configured in this build."));
    } else {
        // link is captured by value because the reference parameter is gone by the time of a
        // click. With this as the context object, Qt drops the connection when the page is
        // destroyed.
        connect(button, &QPushButton::clicked, this, [link] {
            qCInfo(lcUi) << "Opening external link" << link;
            QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
        });
    }
    return card;
}

} // namespace orvel
