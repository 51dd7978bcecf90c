/*
 * Builds the window's top bar and keeps its tabs, current page and version label in step. A click
 * on a tab goes through onTabClicked(), which records the page and emits pageRequested();
 * setCurrentPage() moves the selection from outside without that signal. The window buttons only
 * emit requests, and the maximise button changes its kind when setMaximized() is called.
 */
#include "shell/titlebar.h"

#include "data/gameprofile.h"
#include "shell/navtab.h"
#include "shell/titlebarbutton.h"
#include "theme/theme.h"
#include "widgets/channelselector.h"
#include "widgets/logoview.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QPainter>

namespace orvel {

namespace {

struct TabSpec
{
    NavPage page;
    const char *icon;
    const char *label;
};

// The macro only marks the labels for translation; tr() in the constructor looks them up. Its
// context must stay the class name, or the lookup finds nothing.
constexpr TabSpec kTabs[] = {
    {Home, "home", QT_TRANSLATE_NOOP("orvel::TitleBar", "Home")},
    {News, "news", QT_TRANSLATE_NOOP("orvel::TitleBar", "News")},
    {Community, "users", QT_TRANSLATE_NOOP("orvel::TitleBar", "Community")},
    {Settings, "settings", QT_TRANSLATE_NOOP("orvel::TitleBar", "Settings")},
};

} // namespace

void TitleBar::makeCaptionPassthrough(QWidget *widget)
{
    widget->setProperty("captionPassthrough", true);
    // Mouse events fall through to the bar, as if the widget were not there.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
}

TitleBar::TitleBar(QWidget *parent)
    : TitleBar(GameProfile::instance(), parent)
{
}

TitleBar::TitleBar(const GameProfile &profile, QWidget *parent)
    : QWidget(parent)
    , m_tabGroup(new QButtonGroup(this))
{
    qRegisterMetaType<NavPage>();
    setObjectName(QStringLiteral("TitleBar"));
    setFixedHeight(theme::metric::titleBarHeight);
    setAttribute(Qt::WA_StyledBackground, false);
    m_tabGroup->setExclusive(true);

    auto *layout = new QHBoxLayout(this);
    // No right margin, so the close button reaches the bar's edge.
    layout->setContentsMargins(16, 0, 0, 0);
    layout->setSpacing(0);

    m_wordmark = new LogoView(this);
    m_wordmark->setLogo(profile.artwork.studioLogo, 13);
    makeCaptionPassthrough(m_wordmark);
    layout->addWidget(m_wordmark, 0, Qt::AlignVCenter);

    // A logo without a width has nothing to show, so the studio's name stands in as text.
    if (m_wordmark->sizeHint().width() <= 0) {
        m_studioName = new QLabel(profile.studio, this);
        m_studioName->setTextFormat(Qt::PlainText);
        m_studioName->setFont(theme::font(theme::Type::StudioName));
        theme::setTextColour(m_studioName, theme::color::text);
        makeCaptionPassthrough(m_studioName);
        layout->addWidget(m_studioName, 0, Qt::AlignVCenter);
    }

    layout->addSpacing(theme::metric::pageMargin);

    for (const TabSpec &spec : kTabs) {
        auto *tab = new NavTab(QString::fromLatin1(spec.icon), tr(spec.label), this);
        const int index = int(spec.page);
        m_tabGroup->addButton(tab, index);
        m_tabs.insert(index, tab);
        layout->addWidget(tab, 0, Qt::AlignVCenter);
        // Connected to clicked, not toggled: selecting a tab in code, as setCurrentPage() does,
        // must not request a page.
        connect(tab, &NavTab::clicked, this, [this, index] { onTabClicked(index); });
    }
    // One tab stop for the group, on the selected tab, however it was
    // selected: a mouse switch leaves the focus where it was, and Tab must
    // then enter the tabs at the page shown, not at the last tab focused.
    connect(m_tabGroup, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        // The signal also comes for the tab being unchecked. Acting on the checked one is enough,
        // since the group has released the previous tab by then.
        if (checked)
            followSelectedTab();
    });
    // Must follow the connection above, so that this first selection also sets the focus policies.
    if (NavTab *first = m_tabs.value(m_currentPage))
        first->setChecked(true);

    layout->addStretch(1);

    m_channelSelector = new ChannelSelector(this);
    layout->addWidget(m_channelSelector, 0, Qt::AlignVCenter);

    layout->addSpacing(14);
    m_version = new QLabel(this);
    m_version->setTextFormat(Qt::PlainText);
    m_version->setFont(theme::font(theme::Type::Meta));
    theme::setTextColour(m_version, theme::color::textDim);
    makeCaptionPassthrough(m_version);
    layout->addWidget(m_version, 0, Qt::AlignVCenter);
    layout->addSpacing(18);

    m_minimize = new TitleBarButton(TitleBarButton::Minimize, this);
    m_maximize = new TitleBarButton(TitleBarButton::Maximize, this);
    m_close = new TitleBarButton(TitleBarButton::Close, this);
    layout->addWidget(m_minimize);
    layout->addWidget(m_maximize);
    layout->addWidget(m_close);
    connect(m_minimize, &TitleBarButton::clicked, this, &TitleBar::minimizeRequested);
    connect(m_maximize, &TitleBarButton::clicked, this, &TitleBar::maximizeRestoreRequested);
    connect(m_close, &TitleBarButton::clicked, this, &TitleBar::closeRequested);
}

TitleBar::~TitleBar() = default;

void TitleBar::setVersionText(const QString &text)
{
    m_version->setText(text.toUpper());
    // The new text has its own width, so whether it fits is decided again.
    fitVersionLabel();
}

void TitleBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitVersionLabel();
}

// Near the window's minimum width everything the bar holds does not fit, and
// a squeezed layout would draw the tabs over the word mark. The version is
// the one thing a player can spare, so it gives way first.
void TitleBar::fitVersionLabel()
{
    // The layout's hint counts the label only while it is shown, so it is subtracted only then.
    // With 700 for the rest and 60 for the label, both cases give 700: the label shows from a
    // width of 760 and hides at 759, whatever its state before. isVisibleTo() makes this work
    // before the window itself is shown.
    const int others = layout()->sizeHint().width()
        - (m_version->isVisibleTo(this) ? m_version->sizeHint().width() : 0);
    m_version->setVisible(width() >= others + m_version->sizeHint().width());
}

void TitleBar::setCurrentPage(int index)
{
    if (NavTab *tab = m_tabs.value(index))
        tab->setChecked(true);
    m_currentPage = index;
}

void TitleBar::setMaximized(bool maximized)
{
    m_maximize->setKind(maximized ? TitleBarButton::Restore : TitleBarButton::Maximize);
}

void TitleBar::followSelectedTab()
{
    // NoFocus takes the other tabs out of the Tab order. TabFocus on the selected one lets the
    // keyboard reach it while a click leaves the focus alone.
    for (NavTab *tab : std::as_const(m_tabs))
        tab->setFocusPolicy(tab->isChecked() ? Qt::TabFocus : Qt::NoFocus);
}

void TitleBar::onTabClicked(int index)
{
    // A click on the tab already selected still emits clicked; it must not request the same page
    // again.
    if (index == m_currentPage)
        return;
    // Recorded before the signal, so a slot that calls back into the bar finds the new page.
    m_currentPage = index;
    emit pageRequested(NavPage(index));
}

void TitleBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The bar fills its own ground, as the styled background is turned off in the constructor.
    p.fillRect(rect(), theme::color::ink);
}

} // namespace orvel
