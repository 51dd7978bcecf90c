/*
 * Builds the news page as two scroll views in one stack, the card list and the reading view, and
 * fills both from m_articles. The first pageShown() runs loadArticles(), which shows the bundled
 * feed and then asks the ApiClient for the live one. The live bytes are parsed on the NewsPictures
 * worker thread, and the result comes back through a queued call to applyLiveFeed(), so widgets
 * and members are only touched on the GUI thread. A card's activated signal leads to
 * showArticle(), which fills the reading view and brings it to the front.
 */
#include "pages/newspage.h"

#include "app/format.h"
#include "app/logging.h"
#include "data/gameprofile.h"
#include "data/newsfeed.h"
#include "net/apiclient.h"
#include "pages/newscard.h"
#include "pages/newspictures.h"
#include "pages/pagehelpers.h"
#include "theme/theme.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvel {

namespace {

// Makes a vertically scrolling view and hands back, through inner and column, the widget to use as
// parent and the layout to fill. The inner widget follows the viewport's width, so with the
// horizontal bar off, long text has to wrap.
QScrollArea *scrollView(QWidget *parent, QWidget **inner, QVBoxLayout **column)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    *inner = new QWidget(scroll);
    *column = new QVBoxLayout(*inner);
    (*column)->setContentsMargins(theme::metric::pageMargin, theme::metric::pageMargin, theme::metric::pageMargin, theme::metric::pageMargin);
    (*column)->setSpacing(14);
    // QScrollArea needs the widget's layout in place before setWidget(), or contents added later
    // may not show.
    scroll->setWidget(*inner);
    return scroll;
}

// A wrapped label needs a known width to work out its height. The Minimum vertical policy then
// keeps the layout from squeezing it below that height and cutting off lines.
QLabel *bodyText(const QString &text, int width, bool selectable, QWidget *parent)
{
    QLabel *label = plainLabel(text, theme::font(theme::Type::Body), theme::color::textMuted, parent);
    label->setWordWrap(true);
    label->setFixedWidth(width);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

NewsPage::NewsPage(ApiClient *api, QWidget *parent)
    : NewsPage(api, GameProfile::instance(), parent)
{
}

// Builds both views up front, so switching between them only changes the stack's current widget.
// No article is loaded here; the list holds just its heading, the subtitle and the hidden empty
// notice until loadArticles() runs.
NewsPage::NewsPage(ApiClient *api, const GameProfile &profile, QWidget *parent)
    : Page(parent)
    , m_api(api)
    , m_newsUrl(profile.endpoints.news)
    , m_pictures(new NewsPictures(this))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    QWidget *listInner = nullptr;
    m_listScroll = scrollView(m_stack, &listInner, &m_listColumn);
    m_listColumn->addWidget(plainLabel(tr("News"), theme::font(theme::Type::NewsHeading),
                                       theme::color::text, listInner));
    QLabel *subtitle = plainLabel(
        tr("Development updates and announcements from %1.").arg(titleCase(profile.studio)),
        theme::font(theme::Type::Body), theme::color::textMuted, listInner);
    subtitle->setWordWrap(true);
    m_listColumn->addWidget(subtitle);
    m_listColumn->addSpacing(14);
    m_emptyLabel = plainLabel(tr("There is nothing to show yet.\n"
                                 "News will appear here once the launcher can reach "
                                 "the Orvel Games servers."),
                              theme::font(theme::Type::Body), theme::color::textDim, listInner);
    m_emptyLabel->setWordWrap(true);
    // Hidden until rebuildList() knows whether there are articles, so the notice does not show
    // before the first load.
    m_emptyLabel->hide();
    m_listColumn->addWidget(m_emptyLabel);
    m_stack->addWidget(m_listScroll);

    QWidget *readInner = nullptr;
    QVBoxLayout *read = nullptr;
    m_readScroll = scrollView(m_stack, &readInner, &read);
    // Replaces the 14 pixels set by scrollView(): the gaps in the reading view differ from item to
    // item and are added one by one.
    read->setSpacing(0);
    auto *back = new QPushButton(tr("Back to news"), readInner);
    back->setProperty("role", QStringLiteral("secondary"));
    back->setCursor(Qt::PointingHandCursor);
    back->setFixedWidth(180);
    connect(back, &QPushButton::clicked, this, &NewsPage::showList);
    read->addWidget(back, 0, Qt::AlignLeft);
    read->addSpacing(theme::metric::pageMargin);

    m_categoryLabel = plainLabel(QString(), theme::font(theme::Type::Category), theme::color::accent,
                                 readInner);
    m_categoryLabel->setObjectName(QStringLiteral("newsCategory"));
    read->addWidget(m_categoryLabel);
    read->addSpacing(10);

    m_titleLabel = plainLabel(QString(), theme::font(theme::Type::ArticleTitle), theme::color::text, readInner);
    m_titleLabel->setObjectName(QStringLiteral("newsTitle"));
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setFixedWidth(theme::metric::readingWidth);
    m_titleLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    read->addWidget(m_titleLabel);
    read->addSpacing(12);

    m_metaLabel = plainLabel(QString(), theme::font(theme::Type::ArticleMeta), theme::color::textDim,
                             readInner);
    m_metaLabel->setObjectName(QStringLiteral("newsMeta"));
    read->addWidget(m_metaLabel);
    read->addSpacing(22);

    auto *divider = new QFrame(readInner);
    divider->setFixedHeight(1);
    divider->setMaximumWidth(theme::metric::readingWidth);
    divider->setStyleSheet(QStringLiteral("background-color: %1;").arg(theme::color::border.name()));
    read->addWidget(divider);
    read->addSpacing(24);

    m_body = new QWidget(readInner);
    m_body->setObjectName(QStringLiteral("newsBody"));
    m_body->setMaximumWidth(theme::metric::readingWidth);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    read->addWidget(m_body);
    // Takes up the height a short article leaves over, so its text stays at the top.
    read->addStretch();
    m_stack->addWidget(m_readScroll);

    m_stack->setCurrentWidget(m_listScroll);
}

NewsPage::~NewsPage()
{
    // A feed still being read posts its result here; wait until none can.
    m_pictures->worker()->clear();
    // clear() drops only tasks that have not started; a running one still uses the page pointer
    // and has to finish. This must happen here, while m_pictures, a child of the page, still
    // exists. A result already queued is discarded with the page, which is its receiver.
    m_pictures->worker()->waitForDone();
}

// Lowers everything, then raises the first letter and each one that follows white space. Other
// separators do not start a word: "RED-EYE STUDIO" becomes "Red-eye Studio".
QString NewsPage::titleCase(const QString &text)
{
    QString result = text.toLower();
    bool start = true;
    for (QChar &c : result) {
        if (start)
            c = c.toUpper();
        start = c.isSpace();
    }
    return result;
}

// Runs on each visit, but m_loaded is never reset, so a live feed that failed is not asked for
// again by coming back to the page.
void NewsPage::pageShown()
{
    if (!m_loaded)
        loadArticles();
}

bool NewsPage::isReading() const
{
    return m_stack->currentWidget() == m_readScroll;
}

// Finds the cards in the layout itself, in the order shown, so there is no second list to keep in
// step with rebuildList(). Labels and spacers fail the cast and are skipped.
QList<NewsCard *> NewsPage::cards() const
{
    QList<NewsCard *> result;
    for (int i = 0; i < m_listColumn->count(); ++i) {
        if (auto *card = qobject_cast<NewsCard *>(m_listColumn->itemAt(i)->widget()))
            result.append(card);
    }
    return result;
}

// Replaces m_articles with what the parser returns, at most MaxArticles, but leaves the cards
// alone; the caller has to run rebuildList() afterwards.
void NewsPage::setBuiltInFeed(const QByteArray &json)
{
    QString error;
    m_articles = parseNewsFeed(json, &error, MaxArticles);
    if (!error.isEmpty())
        qCWarning(lcUi) << "Bundled news feed failed to parse:" << error;
}

void NewsPage::loadArticles()
{
    m_loaded = true;
    QFile resource(QStringLiteral(":/data/news.json"));
    if (resource.open(QIODevice::ReadOnly))
        setBuiltInFeed(resource.readAll());
    // Runs even when the resource could not be opened: the empty list then brings up the notice.
    rebuildList();

    // Without a client the page stays with the bundled articles and the feed never counts as
    // pending.
    if (!m_api)
        return;
    m_feedPending = true;
    // The reply may arrive after the page is gone; the guarded pointer is then null and the
    // callback returns without touching it.
    const QPointer<NewsPage> self(this);
    m_api->getBytes(m_newsUrl, [self](const ApiResult &result) {
        if (!self)
            return;
        if (!result.ok) {
            self->m_feedPending = false;
            qCInfo(lcUi) << "News feed unavailable, showing bundled articles:" << result.detail;
            return;
        }
        // Parsing a feed at the size limit takes a few hundred milliseconds:
        // never on the GUI thread. The destructor waits for the worker, so
        // the page outlives the task.
        NewsPage *page = self.data();
        // The task runs after this callback has returned, so it takes its own QByteArray instead
        // of referring to result.
        const QByteArray bytes = result.body;
        page->m_pictures->worker()->start([page, bytes] {
            QString error;
            const QList<NewsArticle> live = parseNewsFeed(bytes, &error, MaxArticles);
            QMetaObject::invokeMethod(
                page, [page, live, error] { page->applyLiveFeed(live, error); },
                Qt::QueuedConnection);
        });
    });
}

// Back on the GUI thread. A live feed with at least one article replaces the whole list, with no
// merging; an empty one leaves the bundled articles and their cards in place. An article open in
// the reading view stays as it is, since only the list is rebuilt.
void NewsPage::applyLiveFeed(const QList<NewsArticle> &live, const QString &error)
{
    m_feedPending = false;
    if (live.isEmpty()) {
        // Bytes that are not a JSON object are no feed at all.
        if (!error.isEmpty())
            qCInfo(lcUi) << "News feed unavailable, showing bundled articles:"
                         << QStringLiteral("not a JSON object: %1").arg(error);
        else
            qCWarning(lcUi) << "News feed contained no usable articles:" << error;
        return;
    }
    m_articles = live;
    rebuildList();
}

void NewsPage::rebuildList()
{
    // Goes backwards so that removing an item does not shift those still to be visited. The
    // closing stretch is the last item and goes first; the spacer under the subtitle stays,
    // because the empty notice always follows it.
    for (int i = m_listColumn->count() - 1; i >= 0; --i) {
        QLayoutItem *item = m_listColumn->itemAt(i);
        if (auto *card = qobject_cast<NewsCard *>(item->widget())) {
            delete m_listColumn->takeAt(i);
            // Deleting the layout item does not delete its widget. The card is hidden at once
            // because deleteLater() waits for the event loop, and it would otherwise linger over
            // the new ones.
            card->hide();
            card->deleteLater();
        } else if (item->spacerItem() && i == m_listColumn->count() - 1) {
            delete m_listColumn->takeAt(i);
        }
    }

    m_emptyLabel->setVisible(m_articles.isEmpty());
    QWidget *column = m_listColumn->parentWidget();
    for (int i = 0; i < m_articles.size(); ++i) {
        // Only the first article gets the large card: of three articles, index 0 is full size and
        // 1 and 2 are compact.
        auto *card = new NewsCard(m_articles.at(i), i > 0, column, m_pictures);
        connect(card, &NewsCard::activated, this, &NewsPage::showArticle);
        m_listColumn->addWidget(card);
    }
    m_listColumn->addStretch(1);
}

// An id that is not in the current list leaves the page as it is. If several articles share an id,
// the first one is shown.
void NewsPage::showArticle(const QString &articleId)
{
    const auto found = std::find_if(m_articles.cbegin(), m_articles.cend(),
                                    [&articleId](const NewsArticle &a) { return a.id == articleId; });
    if (found == m_articles.cend())
        return;
    const NewsArticle article = *found;

    m_categoryLabel->setText(article.category);
    m_categoryLabel->setVisible(!article.category.isEmpty());
    m_titleLabel->setText(article.title);
    m_metaLabel->setText(tr("%1   ·   %2 MIN READ")
                             .arg(format::longDate(article.date))
                             .arg(newsReadingMinutes(article.body)));
    renderBody(article);
    // The scroll area is reused for every article and would otherwise open at the position where
    // the last one was left.
    m_readScroll->verticalScrollBar()->setValue(0);
    m_stack->setCurrentWidget(m_readScroll);
}

// The list was only covered, not rebuilt, so it comes back at its old scroll position.
void NewsPage::showList()
{
    m_stack->setCurrentWidget(m_listScroll);
}

// Empties the body and rebuilds it from the blocks of splitNewsBody(). The layout's own spacing is
// 0, so each block adds its gaps itself and neighbours add up: a heading after a paragraph stands
// 16 + 24 = 40 pixels below it.
void NewsPage::renderBody(const NewsArticle &article)
{
    // takeAt() returns null once the layout is empty. Spacers have no widget, but their items
    // still have to be deleted, as a taken item belongs to the caller.
    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

    for (const NewsBlock &block : splitNewsBody(article.body)) {
        switch (block.kind) {
        case NewsBlock::Paragraph:
            m_bodyLayout->addWidget(bodyText(block.text, theme::metric::readingWidth, true, m_body));
            m_bodyLayout->addSpacing(16);
            break;
        case NewsBlock::Heading: {
            m_bodyLayout->addSpacing(24);
            QLabel *heading = plainLabel(block.text, theme::font(theme::Type::ArticleHeading),
                                         theme::color::accent, m_body);
            heading->setFixedWidth(theme::metric::readingWidth);
            heading->setWordWrap(true);
            heading->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
            m_bodyLayout->addWidget(heading);
            m_bodyLayout->addSpacing(12);
            break;
        }
        case NewsBlock::Bullet: {
            auto *row = new QWidget(m_body);
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(2, 0, 0, 0);
            layout->setSpacing(12);
            QLabel *marker = plainLabel(QStringLiteral("—"), theme::font(theme::Type::Body),
                                        theme::color::accentDim, row);
            marker->setFixedWidth(14);
            marker->setAlignment(Qt::AlignTop | Qt::AlignLeft);
            layout->addWidget(marker, 0, Qt::AlignTop);
            // The margin (2), marker (14) and spacing (12) use 28 pixels, so taking off 30 keeps
            // the row within the reading width.
            layout->addWidget(bodyText(block.text, theme::metric::readingWidth - 30, false, row), 1);
            m_bodyLayout->addWidget(row);
            m_bodyLayout->addSpacing(6);
            break;
        }
        }
    }
}

} // namespace orvel
