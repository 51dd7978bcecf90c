/*
 * Reads a news document into sorted articles and cuts an article body into display blocks. The
 * feed reader checks the size before it parses, passes each array element through
 * NewsArticle::fromJson, and drops the unusable ones. A limit also trims the list while it grows.
 * The two functions share no state.
 */
#include "data/newsfeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>

namespace orvel {

QList<NewsArticle> parseNewsFeed(const QByteArray &json, QString *error, qsizetype limit)
{
    const auto newerFirst = [](const NewsArticle &a, const NewsArticle &b) {
        return a.date > b.date;
    };
    // Keeps the newest limit of what has been read so far.
    const auto trim = [&newerFirst, limit](QList<NewsArticle> &articles) {
        if (limit < 0 || articles.size() <= limit)
            return;
        // Partitions without sorting: the newest articles come first but in no set order, so the
        // final sort is still needed.
        std::nth_element(articles.begin(), articles.begin() + limit, articles.end(), newerFirst);
        articles.resize(limit);
    };

    if (json.size() > MaxNewsFeedBytes) {
        if (error)
            *error = QStringLiteral("the document is larger than %1 bytes").arg(MaxNewsFeedBytes);
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error = parseError.errorString();
        return {};
    }

    QList<NewsArticle> articles;
    const QJsonArray elements = document.object().value(QLatin1String("articles")).toArray();
    for (const QJsonValue &element : elements) {
        NewsArticle article = NewsArticle::fromJson(element.toObject());
        if (article.isUsable())
            articles.append(article);
        // With a limit of 10 the trim runs at 84 articles and cuts back to 10; the added 64 keeps
        // a small limit from trimming at each element.
        if (limit >= 0 && articles.size() >= 2 * limit + 64)
            trim(articles);
    }

    trim(articles);
    std::sort(articles.begin(), articles.end(), newerFirst);
    return articles;
}

QList<NewsBlock> splitNewsBody(const QString &body)
{
    QList<NewsBlock> blocks;
    QString paragraph;

    const auto endParagraph = [&blocks, &paragraph] {
        const QString text = paragraph.trimmed();
        if (!text.isEmpty())
            blocks.append({NewsBlock::Paragraph, text});
        paragraph.clear();
    };

    const QStringList lines = body.split(QLatin1Char('\n'));
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty()) {
            endParagraph();
        } else if (line.startsWith(QLatin1String("## "))) {
            endParagraph();
            // The line is already trimmed, so a bare "## " has become "##" and counts as paragraph
            // text.
            blocks.append({NewsBlock::Heading, line.mid(3).trimmed()});
        } else if (line.startsWith(QLatin1String("- "))) {
            endParagraph();
            blocks.append({NewsBlock::Bullet, line.mid(2).trimmed()});
        } else {
            if (!paragraph.isEmpty())
                paragraph += QLatin1Char(' ');
            paragraph += line;
        }
    }
    // A body ending in plain text has no blank line or marker to close its last paragraph.
    endParagraph();
    return blocks;
}

} // namespace orvel
