#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace orvel {

enum class AtomicWrite {
    Written,
    NotOpened,  // nothing was touched
    NotWritten, // short write or failed commit; the old file stays as it was
};

// Replaces path with contents in one step, or leaves the old file as it was.
// Writes unbuffered and checks every byte: a buffered QSaveFile accepts a
// short write (full disk, file-size limit) and commits the truncated file as
// a success. The folder must exist. On failure, error (may be null) gets the
// reason. mode may add QIODevice::Text.
AtomicWrite writeFileAtomically(const QString &path, const QByteArray &contents,
                                QString *error = nullptr, QIODevice::OpenMode mode = {});

} // namespace orvel
