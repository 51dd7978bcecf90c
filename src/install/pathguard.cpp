#include "install/pathguard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifdef Q_OS_WIN
// Nothing beyond Qt: QFileInfo reports symbolic links and junctions there.
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvel::pathguard {

namespace {

bool isInside(const QString &root, const QString &path)
{
    if (!path.startsWith(root) || path.size() <= root.size())
        return false;
    return root.endsWith(QLatin1Char('/')) || path.at(root.size()) == QLatin1Char('/');
}

enum class Entry { Missing, Link, Other };

// One look at path itself, not following a link: a job checks every folder
// of every file twice, so this runs a few times per file.
Entry entryAt(const QString &path)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (info.isSymbolicLink() || info.isJunction())
        return Entry::Link;
    return info.exists() ? Entry::Other : Entry::Missing;
#else
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return Entry::Missing;
    return S_ISLNK(status.st_mode) ? Entry::Link : Entry::Other;
#endif
}

QString firstLinkOf(const QString &root, const QString &path, bool includeLast)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    if (!isInside(cleanRoot, cleanPath))
        return cleanPath;
    const QStringList segments =
        cleanPath.mid(cleanRoot.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = cleanRoot;
    const qsizetype count = includeLast ? segments.size() : segments.size() - 1;
    for (qsizetype i = 0; i < count; ++i) {
        if (!current.endsWith(QLatin1Char('/')))
            current += QLatin1Char('/');
        current += segments.at(i);
        switch (entryAt(current)) {
        case Entry::Link:
            return current;
        case Entry::Missing:
            // Below a component that does not exist yet nothing can be a link.
            return QString();
        case Entry::Other:
            break;
        }
    }
    return QString();
}

} // namespace

bool isLink(const QString &path)
{
    return entryAt(path) == Entry::Link;
}

bool isMissing(const QString &path)
{
    return entryAt(path) == Entry::Missing;
}

qint64 plainFileSize(const QString &path)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (info.isSymbolicLink() || info.isJunction() || !info.isFile())
        return -1;
    return info.size();
#else
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return qint64(status.st_size);
#endif
}

QString firstLinkBelow(const QString &root, const QString &path)
{
    return firstLinkOf(root, path, true);
}

QString firstLinkAbove(const QString &root, const QString &path)
{
    return firstLinkOf(root, path, false);
}

bool openForWriting(QFile &file, QIODevice::OpenMode mode, bool *isLinkRefusal, QString *error)
{
    if (isLinkRefusal)
        *isLinkRefusal = false;
#ifdef Q_OS_WIN
    // No O_NOFOLLOW: look first. The folders above were checked by the caller.
    if (isLink(file.fileName())) {
        if (isLinkRefusal)
            *isLinkRefusal = true;
        if (error)
            *error = QStringLiteral("the file is a link");
        return false;
    }
    if (!file.open(mode)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
#else
    int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    flags |= (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    else if (mode & QIODevice::Truncate)
        flags |= O_TRUNC;
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), flags, 0666);
    if (fd < 0) {
        const int code = errno;
        if (isLinkRefusal)
            *isLinkRefusal = code == ELOOP;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(code));
        return false;
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
#endif
}

QString refusalMessage(const QString &link)
{
    return QCoreApplication::translate(
               "orvel::pathguard",
               "The update could not be applied safely and was stopped.\n\n"
               "A link inside the installation folder leads somewhere else:\n%1\n\n"
               "Remove the link, or choose another installation folder, then try again.")
        .arg(QDir::toNativeSeparators(link));
}

QString refusalDetail(const QString &link)
{
    return QStringLiteral("Refusing to write through a link inside the install folder: %1").arg(link);
}

} // namespace orvel::pathguard
