/*
 * Loads a small file whole or says why it cannot, with one variant for Unix and one for other
 * systems. On Unix, read() opens first and judges the descriptor it holds, so the file checked is
 * the file read, while inspect() applies the same judge() to the path. Elsewhere read() asks
 * inspect() first and opens afterwards. In both variants the bytes are handed over only when the
 * status ends as Read.
 */
#include "app/statefile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvel::statefile {

namespace {

QString tooLarge(qint64 size, qint64 cap)
{
    return QStringLiteral("the file holds %1 bytes, more than the %2 allowed").arg(size).arg(cap);
}

#ifdef Q_OS_UNIX
QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Read means here only that type and size pass; no content has been touched. A file of exactly cap
// bytes passes.
Status judge(const struct stat &info, qint64 cap, QString *error)
{
    if (!S_ISREG(info.st_mode)) {
        if (error)
            *error = QStringLiteral("not a regular file");
        return Status::Damaged;
    }
    if (qint64(info.st_size) > cap) {
        if (error)
            *error = tooLarge(info.st_size, cap);
        return Status::Damaged;
    }
    return Status::Read;
}
#endif

} // namespace

#ifdef Q_OS_UNIX

Status inspect(const QString &path, qint64 cap, QString *error)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        const int code = errno;
        // ENOTDIR arises when a parent in the path is not a folder, so nothing can lie there
        // either.
        if (code == ENOENT || code == ENOTDIR)
            return Status::Missing;
        if (error)
            *error = systemError(code);
        return Status::Failed;
    }
    return judge(info, cap, error);
}

Result read(const QString &path, qint64 cap)
{
    Result result;
    // Non-blocking, so that opening a pipe with no writer returns at once;
    // it is refused by its type right after.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int code = errno;
        result.status = (code == ENOENT || code == ENOTDIR) ? Status::Missing : Status::Failed;
        if (result.status == Status::Failed)
            result.error = systemError(code);
        return result;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        result.status = Status::Failed;
        result.error = systemError(errno);
    } else {
        result.status = judge(info, cap, &result.error);
    }
    if (result.status != Status::Read) {
        ::close(fd);
        return result;
    }

    // The size may change while it is read; never hold more than the cap.
    QByteArray bytes;
    // The spare byte lets the end of the file show without growing the buffer: 100 bytes get room
    // for 101, one read returns 100 and the next 0.
    bytes.resize(qsizetype(std::min<qint64>(info.st_size, cap) + 1));
    qint64 total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (total > cap)
                break;
            // total is between 1 and cap here, so the buffer always grows. With a cap of 10, a
            // file that was 3 bytes and keeps growing gets 4, 8, then 11.
            bytes.resize(qsizetype(std::min<qint64>(total * 2, cap + 1)));
        }
        const ssize_t n = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
        // A signal arrived before any byte was read; total is unchanged, so the same read is
        // repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.status = Status::Failed;
            result.error = systemError(errno);
            break;
        }
        if (n == 0)
            break;
        total += n;
    }
    ::close(fd);
    if (result.status == Status::Read && total > cap) {
        result.status = Status::Damaged;
        result.error = tooLarge(total, cap);
    }
    if (result.status == Status::Read) {
        // Cuts off the unfilled tail, which resize() left uninitialised.
        bytes.truncate(qsizetype(total));
        result.bytes = bytes;
    }
    return result;
}

#else

// Elsewhere there are no pipes or devices among plain paths; the type and
// size are judged before the file is opened.
Status inspect(const QString &path, qint64 cap, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Status::Missing;
    if (!info.isFile()) {
        if (error)
            *error = QStringLiteral("not a regular file");
        return Status::Damaged;
    }
    if (info.size() > cap) {
        if (error)
            *error = tooLarge(info.size(), cap);
        return Status::Damaged;
    }
    return Status::Read;
}

Result read(const QString &path, qint64 cap)
{
    Result result;
    result.status = inspect(path, cap, &result.error);
    if (result.status != Status::Read)
        return result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = Status::Failed;
        result.error = file.errorString();
        return result;
    }
    // Asking for one byte beyond the cap exposes a file that grew after inspect(), instead of
    // returning it cut short as if whole.
    QByteArray bytes = file.read(cap + 1);
    if (file.error() != QFileDevice::NoError) {
        result.status = Status::Failed;
        result.error = file.errorString();
    } else if (bytes.size() > cap) {
        result.status = Status::Damaged;
        result.error = tooLarge(bytes.size(), cap);
    } else {
        result.bytes = bytes;
    }
    return result;
}

#endif

} // namespace orvel::statefile
