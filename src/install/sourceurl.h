#pragma once

#include <QString>
#include <QUrl>

namespace orvel::sourceurl {

// url with "sha256=<digest>" added to its query (after any query it has):
// an address that no cache between the launcher and the host has seen, while
// every static host still serves the file for it.
QUrl withDigest(const QUrl &url, const QString &sha256);

// Whether a failure's detail says that the host sent other bytes than the
// manifest lists (a wrong digest, or a wrong size), as a stale cache does.
bool isWrongContent(const QString &detail);

} // namespace orvel::sourceurl
