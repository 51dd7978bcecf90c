#include "pages/homepage.h"

#include "data/gameprofile.h"
#include "pages/herobanner.h"
#include "pages/pagehelpers.h"
#include "theme/theme.h"
#include "widgets/logoview.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace orvel {

HomePage::HomePage(QWidget *parent)
    : HomePage(GameProfile::instance(), parent)
{
}

// The game's state and controls live in the action bar below the pages.
HomePage::HomePage(const GameProfile &profile, QWidget *parent)
    : Page(parent)
{
    auto *stack = new QStackedLayout(this);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(0, 0, 0, 0);

    auto *content = new QWidget(this);
    content->setAttribute(Qt::WA_TranslucentBackground);
    m_hero = new HeroBanner(this);
    // An empty name would resolve to the program's own folder. A named one
    // that is found nowhere goes in as the first place it was looked for, so
    // the log says which picture is missing.
    if (!profile.artwork.hero.isEmpty()) {
        QString hero = theme::resolveResourcePath(profile.artwork.hero);
        if (hero.isEmpty())
            hero = QDir(QCoreApplication::applicationDirPath()).filePath(profile.artwork.hero);
        m_hero->setArtwork(hero);
    }
    stack->addWidget(content);
    stack->addWidget(m_hero);
    stack->setCurrentWidget(content);

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(32, theme::metric::pageMargin, 32, theme::metric::pageMargin);
    column->setSpacing(0);
    column->addStretch(1);

    m_stage = new QLabel(content);
    m_stage->setTextFormat(Qt::PlainText);
    m_stage->setText(profile.developmentStage);
    m_stage->setFont(theme::font(theme::Type::StageBadge));
    theme::setTextColour(m_stage, theme::color::accentBright,
                         QStringLiteral("border: 1px solid %1; border-radius: 9px; padding: 3px 10px;")
                             .arg(theme::color::accentDim.name()));
    m_stage->setIndent(0);
    m_stage->setVisible(!profile.developmentStage.isEmpty());
    auto *stageRow = new QHBoxLayout;
    stageRow->addWidget(m_stage);
    stageRow->addStretch();
    column->addLayout(stageRow);
    column->addSpacing(14);

    m_logo = new LogoView(content);
    m_logo->setLogo(profile.artwork.gameLogo, 76);
    m_logo->setAccessibleName(profile.title);
    auto *logoRow = new QHBoxLayout;
    logoRow->addWidget(m_logo, 0, Qt::AlignLeft | Qt::AlignBottom);
    logoRow->addStretch();
    column->addLayout(logoRow);

    m_title = plainLabel(profile.title, theme::font(theme::Type::GameTitle), theme::color::action, content);
    // The title stands in for a word mark that did not load.
    m_title->setVisible(m_logo->sizeHint().width() <= 0);
    column->addWidget(m_title);
    column->addSpacing(10);

    m_tagline = plainLabel(profile.tagline, theme::font(theme::Type::BodySmall), theme::color::textMuted, content);
    m_tagline->setWordWrap(true);
    m_tagline->setMaximumWidth(460);
    m_tagline->setVisible(!profile.tagline.isEmpty());
    column->addWidget(m_tagline);
    column->addSpacing(16);
}

HomePage::~HomePage() = default;

} // namespace orvel
