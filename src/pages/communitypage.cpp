#include "pages/communitypage.h"

#include "app/logging.h"
#include "data/gameprofile.h"
#include "pages/pagehelpers.h"
#include "theme/theme.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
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
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(theme::metric::pageMargin, theme::metric::pageMargin, theme::metric::pageMargin, theme::metric::pageMargin);
    layout->setSpacing(0);

    layout->addWidget(plainLabel(QStringLiteral("Community"), theme::font(theme::Type::PageHeading),
                                theme::color::text, this));
    layout->addSpacing(8);
    QLabel *intro = plainLabel(
        QStringLiteral("Development happens in the open. Playtest waves, patch discussion and "
                       "direct contact with the team all run through the official Discord."),
        theme::font(theme::Type::Body), theme::color::textMuted, this);
    intro->setWordWrap(true);
    intro->setMaximumWidth(680);
    layout->addWidget(intro);
    layout->addSpacing(28);

    layout->addWidget(addLinkCard(QStringLiteral("Official Discord"),
                                  QStringLiteral("Announcements, playtest sign-ups, bug reports and "
                                                 "the people you will end up playing with."),
                                  QStringLiteral("Join Discord"), profile.links.discord, this));
    layout->addSpacing(14);
    layout->addWidget(addLinkCard(QStringLiteral("Orvel Games"),
                                  QStringLiteral("The studio site, with the current state of the "
                                                 "project."),
                                  QStringLiteral("Open website"), profile.links.website, this));
    layout->addSpacing(14);
    layout->addWidget(addLinkCard(QStringLiteral("Support"),
                                  QStringLiteral("Trouble with the launcher or your installation."),
                                  QStringLiteral("Get support"), profile.links.support, this));
    layout->addStretch();
}

CommunityPage::~CommunityPage() = default;

QFrame *CommunityPage::addLinkCard(const QString &title, const QString &description,
                                   const QString &buttonText, const QString &link,
                                   QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setProperty("role", QStringLiteral("panel"));
    card->setMaximumWidth(680);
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
    button->setAccessibleName(QStringLiteral("%1: %2").arg(buttonText, title));
    button->setAccessibleDescription(description);
    layout->addWidget(button, 0, Qt::AlignLeft);

    if (link.isEmpty()) {
        button->setEnabled(false);
        button->setToolTip(QStringLiteral("Not configured in this build."));
    } else {
        connect(button, &QPushButton::clicked, this, [link] {
            qCInfo(lcUi) << "Opening external link" << link;
            QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
        });
    }
    return card;
}

} // namespace orvel
