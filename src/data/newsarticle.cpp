/*
 * Turns one JSON object of the news feed into an article without rejecting anything; isUsable
 * decides afterwards whether the result is worth keeping.
 */
#include "data/newsarticle.h"

#include <QJsonObject>
#include <QJsonValue>

namespace orvel {

NewsArticle NewsArticle::fromJson(const QJsonObject &object)
{
    const auto text = [&object](const char *key) {
        return object.value(QLatin1String(key)).toString();
    };

    NewsArticle article;
    article.id = text("id");
    article.title = text("title");
    article.category = text("category").toUpper();
    // Text that is missing or not an ISO date gives an invalid QDate, which isUsable then rejects.
    article.date = QDate::fromString(text("date"), Qt::ISODate);
    article.summary = text("summary");
    article.body = text("body");
    article.image = text("image");
    article.link = text("link");
    article.featured = object.value(QLatin1String("featured")).toBool(false);
    return article;
}

bool NewsArticle::isUsable() const
{
    return !title.isEmpty() && date.isValid();
}

} // namespace orvel
