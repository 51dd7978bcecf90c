#pragma once

#include "data/newsarticle.h"

#include <QList>
#include <QString>
#include <QtGlobal>

class QByteArray;

namespace orvel {

// One block of an article body as the reading view lays it out.
struct NewsBlock
{
    enum Kind { Paragraph, Heading, Bullet };

    Kind kind = Paragraph;
    QString text;

    bool operator==(const NewsBlock &other) const
    {
        return kind == other.kind && text == other.text;
    }
};

// The service client's limit too: a feed beyond it is refused unparsed.
constexpr qint64 MaxNewsFeedBytes = 16 * 1024 * 1024;

// The usable articles of a feed document, newest first. A document larger
// than MaxNewsFeedBytes gives an empty list and says so in *error. Bytes that are not a
// JSON object give an empty list and the parser's message in *error; a valid
// document never touches *error, even when nothing in it is usable.
// With a limit of 0 or more only that many of the newest are kept, and a
// feed of any length holds no more than twice that many at a time.
QList<NewsArticle> parseNewsFeed(const QByteArray &json, QString *error = nullptr,
                                 qsizetype limit = -1);

// Splits a body into paragraphs, "## " headings and "- " bullets, line by line
// after trimming; consecutive text lines join into one paragraph.
QList<NewsBlock> splitNewsBody(const QString &body);

} // namespace orvel
