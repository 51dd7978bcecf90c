#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace orvel::statefile {

// The launcher's own small files (configuration, installed and pending
// records, lock) are read through here: only a regular file of at most
// MaxBytes is read. A link to a device, a pipe or a huge file would
// otherwise take the memory, or the start, for good. The service client's
// body limit, since a record is at most a manifest.
constexpr qint64 MaxBytes = 16 * 1024 * 1024;

enum class Status {
    Read,     // bytes hold the whole file
    Missing,  // nothing there (a dangling link counts as nothing)
    Damaged,  // something there, but not a regular file of at most the cap
    Failed,   // a regular file that could not be opened or read (error says why)
};

struct Result
{
    Status status = Status::Missing;
    QByteArray bytes;
    QString error; // why it is Damaged or Failed
};

// Reads path, following a link. Never blocks on a pipe or device.
Result read(const QString &path, qint64 cap = MaxBytes);

// What read() would answer, judged from one look at the disk without
// opening the file: Read for a regular file within the cap.
Status inspect(const QString &path, qint64 cap = MaxBytes, QString *error = nullptr);

} // namespace orvel::statefile
