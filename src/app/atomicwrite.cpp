/*
 * Writes through QSaveFile, which fills a temporary file and renames it over the target only on
 * commit, so each failure path leaves the old contents in place.
 */
#include "app/atomicwrite.h"

#include <QSaveFile>

namespace orvel {

AtomicWrite writeFileAtomically(const QString &path, const QByteArray &contents, QString *error,
                                QIODevice::OpenMode mode)
{
    QSaveFile file(path);
    if (!file.open(mode | QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return AtomicWrite::NotOpened;
    }
    const qint64 written = file.write(contents);
    if (written != contents.size()) {
        // A short write need not set an error text, so the counts stand in for it, such as "only
        // 10 of 64 bytes written".
        if (error) {
            *error = written < 0 ? file.errorString()
                                 : QStringLiteral("only %1 of %2 bytes written")
                                       .arg(written)
                                       .arg(contents.size());
        }
        file.cancelWriting();
        file.commit(); // discards the temporary file; the old one stays
        return AtomicWrite::NotWritten;
    }
    // The rename happens here and can still fail after a complete write.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return AtomicWrite::NotWritten;
    }
    return AtomicWrite::Written;
}

} // namespace orvel
