#pragma once

#include <QDate>
#include <QString>

class QJsonObject;

namespace orvel {

// One article of the studio's news feed.
class NewsArticle
{
public:
    QString id;
    QString title;
    QString category; // upper case
    QDate date;
    QString summary;
    QString body;     // plain text with "## " headings and "- " bullets
    QString image;
    QString link;
    bool featured = false;

    // Reads whatever is there; values of the wrong type read as empty.
    static NewsArticle fromJson(const QJsonObject &object);
    // Usable articles have a title and a valid date.
    bool isUsable() const;
};

} // namespace orvel
