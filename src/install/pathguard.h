#pragma once

#include <QIODevice>
#include <QString>

class QFile;

namespace orvel::pathguard {

// Keeps writes, renames and removals inside the install folder on disk, not
// only as text: a folder below the root that is a symbolic link (or, on
// Windows, a junction or other reparse point) would carry them elsewhere.
// The root itself may be a link; the player chose it.

// True when path itself is a symbolic link, junction or reparse point.
bool isLink(const QString &path);

// Nothing at path itself (not even a dangling link), or it cannot be looked
// at. One look at the disk.
bool isMissing(const QString &path);

// The size of the regular file at path itself; -1 when there is none, or
// when path is a link or anything but a plain file. One look at the disk.
qint64 plainFileSize(const QString &path);

// The first component below root, down to and including path, that exists
// and is a link; empty when there is none. path must lie inside root (both
// in clean form); a path outside it is returned as it is.
QString firstLinkBelow(const QString &root, const QString &path);

// The folders above path, below root: path's own last component is left
// out, so a link there (which may be replaced or removed) is not reported.
QString firstLinkAbove(const QString &root, const QString &path);

// Opens file (its name set) for writing without following a link at the
// last component. mode holds WriteOnly or Append and may hold Truncate and
// Unbuffered. On failure *isLinkRefusal tells whether a link was refused;
// the file's errorString() or *error gives the reason.
bool openForWriting(QFile &file, QIODevice::OpenMode mode, bool *isLinkRefusal,
                    QString *error);

// The texts of a refusal: for the player, saying what to do, and for the
// log; both name the link.
QString refusalMessage(const QString &link);
QString refusalDetail(const QString &link);

} // namespace orvel::pathguard
