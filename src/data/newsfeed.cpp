#include "data/newsfeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>

namespace orvel {

QList<NewsArticle> parseNewsFeed(const QByteArray &json, QString *error)
{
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
    }

    std::sort(articles.begin(), articles.end(),
              [](const NewsArticle &a, const NewsArticle &b) { return a.date > b.date; });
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
    endParagraph();
    return blocks;
}

} // namespace orvel
