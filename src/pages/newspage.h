#pragma once

#include "data/newsarticle.h"
#include "pages/page.h"

#include <QList>
#include <QString>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace orvel {

class ApiClient;
class GameProfile;
class NewsCard;
class NewsPictures;

// The studio's news: a list of cards and a reading view for one article.
// Shows the built-in feed at once and replaces it with the live one when that
// arrives; the feed is fetched once, the first time the page is shown. Feed
// texts come from outside and are only ever shown as plain text.
class NewsPage : public Page
{
    Q_OBJECT

public:
    explicit NewsPage(ApiClient *api, QWidget *parent = nullptr);
    // Reads the studio name and the feed address from profile instead of the
    // process-wide one.
    NewsPage(ApiClient *api, const GameProfile &profile, QWidget *parent = nullptr);
    ~NewsPage() override;

    // A feed may hold a hundred thousand articles; a news page needs the
    // newest few.
    static constexpr int MaxArticles = 50;

    void pageShown() override;
    void loadArticles();
    void showArticle(const QString &articleId);
    void showList();

    QList<NewsArticle> articles() const { return m_articles; }
    bool isLoaded() const { return m_loaded; }
    // The live feed is still being fetched or read.
    bool isFeedPending() const { return m_feedPending; }
    NewsPictures *pictures() const { return m_pictures; }
    bool isReading() const;
    QList<NewsCard *> cards() const;

    // "ORVEL GAMES" -> "Orvel Games".
    static QString titleCase(const QString &text);

private:
    void rebuildList();
    void renderBody(const NewsArticle &article);
    void setBuiltInFeed(const QByteArray &json);
    void applyLiveFeed(const QList<NewsArticle> &live, const QString &error);

    ApiClient *m_api = nullptr; // not owned
    QString m_newsUrl;
    QList<NewsArticle> m_articles;
    bool m_loaded = false;
    bool m_feedPending = false;
    // Decodes the pictures and reads the live feed, off the GUI thread.
    NewsPictures *m_pictures = nullptr;

    QStackedWidget *m_stack = nullptr;
    QScrollArea *m_listScroll = nullptr;
    QVBoxLayout *m_listColumn = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QScrollArea *m_readScroll = nullptr;
    QLabel *m_categoryLabel = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_metaLabel = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
};

} // namespace orvel
