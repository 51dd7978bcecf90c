#include "install/sourceurl.h"

namespace orvel::sourceurl {

QUrl withDigest(const QUrl &url, const QString &sha256)
{
    // The query is kept exactly as encoded: a host may sign it.
    const QString query = url.query(QUrl::FullyEncoded);
    const QString digest =
        QString::fromLatin1(QUrl::toPercentEncoding(sha256.toLower()));
    QUrl busted = url;
    busted.setQuery(query.isEmpty() ? QStringLiteral("sha256=") + digest
                                    : query + QStringLiteral("&sha256=") + digest,
                    QUrl::StrictMode);
    return busted;
}

bool isWrongContent(const QString &detail)
{
    return detail.startsWith(QLatin1String("Hash mismatch for "))
        || detail.startsWith(QLatin1String("Size mismatch for "));
}

} // namespace orvel::sourceurl
