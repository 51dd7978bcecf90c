/*
 * Does file work below one root folder and refuses to pass through links in the folders on the
 * way. The same set of methods is built twice. The POSIX half turns a relative path into a
 * descriptor of its parent folder plus a last name, by way of openParent, and acts on that pair
 * with the *at calls; the Windows half looks for links first and then acts on the absolute path.
 * The state that POSIX calls share is the root's descriptor, opened at the first need and closed
 * by the destructor. Failures are told through the return value and an optional TreeError, which
 * may be null.
 */
#include "install/installtree.h"

#include "app/atomicwrite.h"
#include "install/pathguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>

// The one call the standard library lacks: flushing a file to the disk.
extern "C" __declspec(dllimport) int __stdcall FlushFileBuffers(void *file);
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvel {

namespace {

QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Splitting keeps empty parts, so a leading, trailing or doubled '/' shows up as an empty
// component: "a/b" passes, while "/a", "a/" and "a//b" are refused. The POSIX walk depends on the
// refusal of "..", because O_NOFOLLOW stops links but not a step upwards.
bool isCleanRelative(const QString &relative)
{
    if (relative.isEmpty())
        return false;
    for (const QStringView part : QStringView(relative).split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// A null error makes this a no-op, so callers hand theirs on without a test. It overwrites the
// whole struct; a caller with a better text must set reason after this call, not before.
void setError(TreeError *error, int code, bool link, const QString &path)
{
    if (!error)
        return;
    error->code = code;
    error->link = link;
    error->path = path;
    error->reason = link ? QStringLiteral("a link stands where a folder or file of the game belongs")
                         : errorText(code);
}

} // namespace

// Cleaning comes first so that ".." is resolved before the prefix is compared. With the root
// "/g/game", "/g/game/a/b" gives "a/b", while "/g/game" itself and "/g/game/../x" give an empty
// string.
QString InstallTree::relativePath(const QString &absolute) const
{
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(absolute));
    if (!clean.startsWith(m_root) || clean.size() <= m_root.size())
        return QString();
    // A root that is a whole drive or "/" keeps its slash after cleanPath, so there is no
    // separator left to skip: "/a/b" below "/" is cut at 1 and gives "a/b".
    if (m_root.endsWith(QLatin1Char('/')))
        return clean.mid(m_root.size());
    // The prefix alone is not enough: "/g/game2/a" starts with "/g/game", but the character after
    // the prefix is '2' and not a separator.
    if (clean.at(m_root.size()) != QLatin1Char('/'))
        return QString();
    return clean.mid(m_root.size() + 1);
}

QString InstallTree::absolutePath(const QString &relative) const
{
    if (relative.isEmpty())
        return m_root;
    return m_root.endsWith(QLatin1Char('/')) ? m_root + relative
                                             : m_root + QLatin1Char('/') + relative;
}

qint64 InstallTree::plainFileSize(const QString &relative) const
{
#ifdef Q_OS_WIN
    // Only the folders above are looked at here; the last component is left to pathguard.
    if (!firstLink(relative, false).isEmpty())
        return -1;
    return pathguard::plainFileSize(absolutePath(relative));
#else
    QByteArray name;
    const int parent = openParent(relative, false, &name, nullptr);
    if (parent < 0)
        return -1;
    // AT_SYMLINK_NOFOLLOW describes the link and not its target, so a link to a regular file fails
    // S_ISREG and yields -1. An empty file yields 0, so callers must test for a negative size.
    struct stat status;
    const bool ok = ::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(status.st_mode);
    ::close(parent);
    return ok ? qint64(status.st_size) : -1;
#endif
}

QString InstallTree::describe(const TreeError &error)
{
    if (error.link)
        return pathguard::refusalDetail(error.path);
    return QStringLiteral("%1 at %2").arg(error.reason, error.path);
}

#ifndef Q_OS_WIN

namespace {

// Closes the descriptor it holds when it goes.
class Descriptor
{
public:
    // A negative value is allowed and means that nothing is held, so the result of openat or
    // openParent can be wrapped before it is tested.
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and by the second time another thread may have
    // been given that number for a file of its own.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// write may take fewer bytes than it was offered, so the loop goes on from where it stopped: if
// 4096 of 10000 bytes are taken, the next call offers the remaining 5904. On false, errno holds
// the cause for the caller to read.
bool writeWhole(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A signal came before any byte was taken, so done is still right and the same range is
        // offered again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A return of zero sets no errno and would keep the loop turning forever, so it is made a
        // failure with a code of its own.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

// Nothing is opened yet, so the folder need not exist. An empty root stays empty, and rootFd later
// reports it as ENOENT.
InstallTree::InstallTree(const QString &root)
    : m_root(root.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(root)))
{
}

// Walks in other threads start from this descriptor, so no call on the tree may still be running.
// It is still -1 when no method ever needed the root.
InstallTree::~InstallTree()
{
    const int fd = m_rootFd.load();
    if (fd >= 0)
        ::close(fd);
}

// The descriptor returned belongs to the tree and is shared by its calls: callers must not close
// it. create matters only until the first successful open, since after that the stored descriptor
// is returned at once.
int InstallTree::rootFd(bool create, TreeError *error) const
{
    int fd = m_rootFd.load();
    if (fd >= 0)
        return fd;
    if (m_root.isEmpty()) {
        setError(error, ENOENT, false, m_root);
        return -1;
    }
    // The root is opened once and kept: whatever happens to its name later,
    // every path of the job starts from the same folder.
    const QByteArray path = QFile::encodeName(m_root);
    // O_NOFOLLOW is absent here on purpose: the root itself may be a link, unlike the folders
    // below it.
    fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create && QDir().mkpath(m_root))
        fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, errno, false, m_root);
        return -1;
    }
    // Two threads may both get this far with a descriptor of their own. The exchange succeeds for
    // the one that still finds -1; for the other it fails and fills expected with the stored
    // descriptor, so that thread closes its own and returns the shared one.
    int expected = -1;
    if (!m_rootFd.compare_exchange_strong(expected, fd)) {
        ::close(fd);
        return expected;
    }
    return fd;
}

// Decides whether a failed open counts as a link refusal. The code is passed in rather than read
// from errno, because the fstatat here may change errno.
void InstallTree::fail(TreeError *error, int code, int parentFd, const QByteArray &name,
                       const QString &path) const
{
    // O_NOFOLLOW says ELOOP for a link; O_DIRECTORY says ENOTDIR for a file
    // where a folder belongs, which is a link only if it looks like one.
    bool link = code == ELOOP;
    // A link opened with both O_DIRECTORY and O_NOFOLLOW can come back as ENOTDIR too, so the name
    // is looked at again to tell it from a plain file in the way.
    if (code == ENOTDIR && parentFd >= 0) {
        struct stat status;
        link = ::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(status.st_mode);
    }
    setError(error, code, link, path);
}

// Each folder is opened relative to the one before it. For "a/b/c.txt", a is opened from the root
// and b from a; the result is the descriptor of b, with name set to "c.txt". The last component is
// not touched, so whether it exists, or is a link, is for the caller to find out. With create,
// missing folders are made along the way.
int InstallTree::openParent(const QString &relative, bool create, QByteArray *name,
                            TreeError *error) const
{
    if (!isCleanRelative(relative)) {
        setError(error, EINVAL, false, absolutePath(relative));
        return -1;
    }
    const int root = rootFd(create, error);
    if (root < 0)
        return -1;
    const QList<QStringView> parts = QStringView(relative).split(QLatin1Char('/'));
    // While fd equals root it is the shared descriptor, which is why each close below is guarded
    // by a comparison with root.
    int fd = root;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray component = QFile::encodeName(parts.at(i).toString());
        int next = ::openat(fd, component.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved at once, since the calls that follow may overwrite it.
        int code = next < 0 ? errno : 0;
        if (next < 0 && code == ENOENT && create) {
            // EEXIST is as good as success: another thread may have made the folder in between.
            // What stands there is still judged by the openat that follows, so a link or a file
            // under that name is refused.
            if (::mkdirat(fd, component.constData(), 0777) == 0 || errno == EEXIST) {
                next = ::openat(fd, component.constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                code = next < 0 ? errno : 0;
            } else {
                code = errno;
            }
        }
        if (next < 0) {
            if (error) {
                // The path reported ends at the component that failed: for "a/b/c.txt" with i at 1
                // it is "a/b".
                fail(error, code, fd, component,
                     absolutePath(relative.section(QLatin1Char('/'), 0, int(i))));
            }
            if (fd != root)
                ::close(fd);
            return -1;
        }
        if (fd != root)
            ::close(fd);
        fd = next;
    }
    // A path of one component has no folder to walk, so fd is still the shared root. It is
    // duplicated because the caller closes what it gets.
    if (fd == root) {
        fd = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            setError(error, errno, false, m_root);
            return -1;
        }
    }
    *name = QFile::encodeName(parts.constLast().toString());
    return fd;
}

InstallTree::Kind InstallTree::kindOf(const QString &relative) const
{
    QByteArray name;
    const Descriptor parent(openParent(relative, false, &name, nullptr));
    if (parent.get() < 0)
        return Kind::Missing;
    // Any failure to look at the name, a lack of permission included, comes out as Missing,
    // because the code of the failure is not passed on.
    struct stat status;
    if (::fstatat(parent.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::Missing;
    if (S_ISLNK(status.st_mode))
        return Kind::Link;
    if (S_ISREG(status.st_mode))
        return Kind::File;
    return S_ISDIR(status.st_mode) ? Kind::Folder : Kind::Other;
}

// Leans on openParent, which stops at the first folder it cannot enter and puts that folder in
// error.path. A walk that ends for another reason, such as a missing folder, gives an empty
// string, the same as a path without links.
QString InstallTree::firstLink(const QString &relative, bool includeLast) const
{
    QByteArray name;
    TreeError error;
    const Descriptor parent(openParent(relative, false, &name, &error));
    if (parent.get() < 0)
        return error.link ? error.path : QString();
    struct stat status;
    if (includeLast && ::fstatat(parent.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(status.st_mode)) {
        return absolutePath(relative);
    }
    return QString();
}

QStringList InstallTree::entryNames(const QString &relative, bool *ok) const
{
    // Set before the first early return: an empty list alone does not tell an empty folder from
    // one that could not be read.
    if (ok)
        *ok = false;
    int fd = -1;
    if (relative.isEmpty()) {
        const int root = rootFd(false, nullptr);
        // Opening "." gives a descriptor with a read position of its own. A duplicate would share
        // its position with the root's descriptor, so two listings at once would disturb each
        // other.
        fd = root < 0 ? -1 : ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        QByteArray name;
        const Descriptor parent(openParent(relative, false, &name, nullptr));
        if (parent.get() >= 0)
            fd = ::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return {};
    // On success the stream owns fd and closedir closes it; only when this call fails must fd be
    // closed by hand.
    DIR *folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return {};
    }
    QStringList names;
    while (const dirent *entry = ::readdir(folder)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(folder);
    if (ok)
        *ok = true;
    return names;
}

bool InstallTree::makeFolders(const QString &relative, TreeError *error) const
{
    QByteArray name;
    const Descriptor parent(openParent(relative, true, &name, error));
    if (parent.get() < 0)
        return false;
    // EEXIST says only that the name is taken, perhaps by a file or a link. The openat below
    // accepts nothing but a real folder.
    if (::mkdirat(parent.get(), name.constData(), 0777) != 0 && errno != EEXIST) {
        setError(error, errno, false, absolutePath(relative));
        return false;
    }
    const Descriptor folder(::openat(parent.get(), name.constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        fail(error, errno, parent.get(), name, absolutePath(relative));
        return false;
    }
    return true;
}

bool InstallTree::openForWriting(QFile &file, const QString &relative, QIODevice::OpenMode mode,
                                 bool makeParents, TreeError *error) const
{
    int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    // Append alone gives O_WRONLY with O_APPEND. When a mode holds both Append and Truncate,
    // Append wins and the old contents stay.
    flags |= (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    else if (mode & QIODevice::Truncate)
        flags |= O_TRUNC;
    QByteArray name;
    // The folders are made only when the file cannot be reached without
    // them: most files of a job land in folders that are there already.
    TreeError walkError;
    // The first walk writes to a local error, so that a caller's TreeError is not left with ENOENT
    // when the second walk succeeds.
    int parentFd = openParent(relative, false, &name, &walkError);
    // Only a missing folder is worth a second walk that creates. A link or a file in the way would
    // fail again in the same manner.
    if (parentFd < 0 && makeParents && walkError.code == ENOENT && !walkError.link)
        parentFd = openParent(relative, true, &name, &walkError);
    if (parentFd < 0) {
        if (error)
            *error = walkError;
        return false;
    }
    const Descriptor parent(parentFd);
    const int fd = ::openat(parent.get(), name.constData(), flags, 0666);
    if (fd < 0) {
        fail(error, errno, parent.get(), name, absolutePath(relative));
        return false;
    }
    // Once open, the QFile owns fd and closes it along with itself. After a failed open fd still
    // belongs to this method, hence the close below.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        setError(error, EIO, false, absolutePath(relative));
        if (error)
            error->reason = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

int InstallTree::openExisting(const QString &relative, TreeError *error) const
{
    QByteArray name;
    const Descriptor parent(openParent(relative, false, &name, error));
    if (parent.get() < 0)
        return -1;
    // O_NOFOLLOW makes a link at the last component fail with ELOOP, which fail reports as a link
    // refusal.
    const int fd = ::openat(parent.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail(error, errno, parent.get(), name, absolutePath(relative));
    return fd;
}

bool InstallTree::openForReading(QFile &file, const QString &relative, TreeError *error) const
{
    const int fd = openExisting(relative, error);
    if (fd < 0)
        return false;
    // The descriptor passes to the file only if this succeeds, as in openForWriting.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        setError(error, EIO, false, absolutePath(relative));
        ::close(fd);
        return false;
    }
    return true;
}

bool InstallTree::rename(const QString &from, const QString &to, TreeError *error) const
{
    QByteArray fromName;
    const Descriptor fromParent(openParent(from, false, &fromName, error));
    if (fromParent.get() < 0)
        return false;
    // A file renamed within its folder (a ".part" into place) walks once.
    const bool sameFolder = from.section(QLatin1Char('/'), 0, -2) == to.section(QLatin1Char('/'), 0, -2)
        && isCleanRelative(to);
    QByteArray toName;
    const Descriptor toParent(sameFolder ? -1 : openParent(to, false, &toName, error));
    if (sameFolder)
        toName = QFile::encodeName(to.section(QLatin1Char('/'), -1));
    else if (toParent.get() < 0)
        return false;
    const int toFd = sameFolder ? fromParent.get() : toParent.get();
    // renameat replaces an existing file in one step and acts on links themselves, so neither last
    // name needs a look beforehand. The error names the destination, also when it is the source
    // that is missing.
    if (::renameat(fromParent.get(), fromName.constData(), toFd, toName.constData()) != 0) {
        setError(error, errno, false, absolutePath(to));
        return false;
    }
    return true;
}

bool InstallTree::remove(const QString &relative, bool missingIsFine, TreeError *error) const
{
    QByteArray name;
    TreeError walkError;
    const Descriptor parent(openParent(relative, false, &name, &walkError));
    if (parent.get() < 0) {
        // A missing folder means that the file is missing too. A link among the folders is still a
        // failure, even with missingIsFine, since what lies behind it was not looked at.
        if (missingIsFine && walkError.code == ENOENT)
            return true;
        if (error)
            *error = walkError;
        return false;
    }
    // With flags of 0 this does not remove folders, and a link is removed itself while its target
    // stays.
    if (::unlinkat(parent.get(), name.constData(), 0) != 0) {
        const int code = errno;
        if (missingIsFine && code == ENOENT)
            return true;
        setError(error, code, false, absolutePath(relative));
        return false;
    }
    return true;
}

bool InstallTree::setExecutable(const QString &relative, TreeError *error) const
{
    // Reading and changing the mode both go through this one descriptor, so they concern the same
    // file even if its name is replaced in between.
    const Descriptor file(openExisting(relative, error));
    if (file.get() < 0)
        return false;
    struct stat status;
    if (::fstat(file.get(), &status) != 0) {
        setError(error, errno, false, absolutePath(relative));
        return false;
    }
    // The mask drops the file type and keeps the permission bits. The owner gets the execute bit
    // in any case, group and others only where they may read: 0644 becomes 0755, 0640 becomes 0750
    // and 0600 becomes 0700.
    mode_t mode = status.st_mode & 07777;
    mode |= S_IXUSR;
    if (mode & S_IRGRP)
        mode |= S_IXGRP;
    if (mode & S_IROTH)
        mode |= S_IXOTH;
    if (::fchmod(file.get(), mode) != 0) {
        setError(error, errno, false, absolutePath(relative));
        return false;
    }
    return true;
}

bool InstallTree::writeAtomically(const QString &relative, const QByteArray &contents,
                                  TreeError *error) const
{
    QByteArray name;
    const Descriptor parent(openParent(relative, false, &name, error));
    if (parent.get() < 0)
        return false;
    QByteArray temporary;
    int fd = -1;
    // O_EXCL makes the open fail if the name is taken, and only that failure is tried again with a
    // new random name, at most eight times. The temporary stands in the target's own folder
    // because a rename cannot cross file systems.
    for (int tries = 0; fd < 0 && tries < 8; ++tries) {
        temporary = name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36)
            + ".tmp";
        fd = ::openat(parent.get(), temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        setError(error, errno, false, absolutePath(relative));
        return false;
    }
    const Descriptor file(fd);
    // The bytes reach the disk before the name does: after a power cut the
    // name holds the old contents or the new, never an empty file.
    if (!writeWhole(file.get(), contents) || ::fdatasync(file.get()) != 0
        || ::renameat(parent.get(), temporary.constData(), parent.get(), name.constData()) != 0) {
        // Saved before the unlinkat, which may set errno itself.
        const int code = errno;
        ::unlinkat(parent.get(), temporary.constData(), 0);
        setError(error, code, false, absolutePath(relative));
        return false;
    }
    // And the rename itself, which lives in the folder.
    if (::fsync(parent.get()) != 0) {
        setError(error, errno, false, absolutePath(relative));
        return false;
    }
    return true;
}

bool InstallTree::syncFile(const QString &relative, TreeError *error) const
{
    // A read-only descriptor will do: the flush concerns the file's data, whichever descriptor
    // wrote it. Bytes still in a QFile's own buffer have not reached the system and are not
    // covered.
    const Descriptor file(openExisting(relative, error));
    if (file.get() < 0)
        return false;
    if (::fdatasync(file.get()) != 0) {
        setError(error, errno, false, absolutePath(relative));
        return false;
    }
    return true;
}

bool InstallTree::syncFileSystem(TreeError *error) const
{
    const int root = rootFd(false, error);
    if (root < 0)
        return false;
#ifdef Q_OS_LINUX
    // Flushes the whole file system the root lies on, so data of other programs there is written
    // out too and the call may take long.
    if (::syncfs(root) != 0) {
        setError(error, errno, false, m_root);
        return false;
    }
    return true;
#else
    // Outside Linux, ENOSYS tells the caller that nothing was flushed and that files and folders
    // must be synced one by one.
    setError(error, ENOSYS, false, m_root);
    return false;
#endif
}

bool InstallTree::syncFolder(const QString &relative, TreeError *error) const
{
    // The root has no parent within the tree to be opened from, so its shared descriptor is used.
    // It must not be put in a Descriptor, which would close it.
    if (relative.isEmpty()) {
        const int root = rootFd(false, error);
        if (root < 0)
            return false;
        if (::fsync(root) != 0) {
            setError(error, errno, false, m_root);
            return false;
        }
        return true;
    }
    QByteArray name;
    const Descriptor parent(openParent(relative, false, &name, error));
    if (parent.get() < 0)
        return false;
    const Descriptor folder(::openat(parent.get(), name.constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        fail(error, errno, parent.get(), name, absolutePath(relative));
        return false;
    }
    if (::fsync(folder.get()) != 0) {
        setError(error, errno, false, absolutePath(relative));
        return false;
    }
    return true;
}

#else // Q_OS_WIN

// No descriptor-relative calls: each step looks at the components first
// and then acts on the path, the window that remains there.

InstallTree::InstallTree(const QString &root)
    : m_root(root.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(root)))
{
}

InstallTree::~InstallTree() = default;

namespace {

// True means refused, so callers return false on it. The code is ELOOP, as for a link met by the
// POSIX half.
bool refuseLink(const QString &link, TreeError *error)
{
    if (link.isEmpty())
        return false;
    setError(error, ELOOP, true, link);
    return true;
}

} // namespace

InstallTree::Kind InstallTree::kindOf(const QString &relative) const
{
    if (!isCleanRelative(relative) || !firstLink(relative, false).isEmpty())
        return Kind::Missing;
    const QString path = absolutePath(relative);
    const QFileInfo info(path);
    // The link test must come before exists(), which follows links: a link whose target is gone
    // would otherwise be reported as Missing.
    if (pathguard::isLink(path))
        return Kind::Link;
    if (!info.exists())
        return Kind::Missing;
    if (info.isFile())
        return Kind::File;
    return info.isDir() ? Kind::Folder : Kind::Other;
}

QString InstallTree::firstLink(const QString &relative, bool includeLast) const
{
    const QString path = absolutePath(relative);
    return includeLast ? pathguard::firstLinkBelow(m_root, path)
                       : pathguard::firstLinkAbove(m_root, path);
}

QStringList InstallTree::entryNames(const QString &relative, bool *ok) const
{
    // An empty relative means the root, which may be a link itself, so it is exempt from the
    // check.
    const bool refused = !relative.isEmpty() && !firstLink(relative, true).isEmpty();
    const QDir folder(absolutePath(relative));
    if (ok)
        *ok = !refused && folder.exists();
    if (refused)
        return {};
    // Without the Hidden and System filters, entries with those attributes would be left out of
    // the list.
    return folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool InstallTree::makeFolders(const QString &relative, TreeError *error) const
{
    if (!isCleanRelative(relative)) {
        setError(error, EINVAL, false, absolutePath(relative));
        return false;
    }
    if (refuseLink(firstLink(relative, true), error))
        return false;
    if (!QDir().mkpath(absolutePath(relative))) {
        setError(error, EACCES, false, absolutePath(relative));
        return false;
    }
    // Looked at a second time because a link may have been put in place between the first check
    // and mkpath, which follows links.
    return !refuseLink(firstLink(relative, true), error);
}

bool InstallTree::openForWriting(QFile &file, const QString &relative, QIODevice::OpenMode mode,
                                 bool makeParents, TreeError *error) const
{
    if (!isCleanRelative(relative)) {
        setError(error, EINVAL, false, absolutePath(relative));
        return false;
    }
    if (refuseLink(firstLink(relative, false), error))
        return false;
    const QString path = absolutePath(relative);
    // The result is not tested here: if the folders could not be made, the open below fails and
    // reports it.
    if (makeParents)
        QDir().mkpath(QFileInfo(path).absolutePath());
    if (file.fileName().isEmpty())
        file.setFileName(path);
    bool link = false;
    QString reason;
    if (!pathguard::openForWriting(file, mode, &link, &reason)) {
        setError(error, link ? ELOOP : EACCES, link, path);
        if (error && !link)
            error->reason = reason;
        return false;
    }
    return true;
}

bool InstallTree::openForReading(QFile &file, const QString &relative, TreeError *error) const
{
    if (refuseLink(firstLink(relative, true), error))
        return false;
    if (file.fileName().isEmpty())
        file.setFileName(absolutePath(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, ENOENT, false, absolutePath(relative));
        if (error)
            error->reason = file.errorString();
        return false;
    }
    return true;
}

bool InstallTree::rename(const QString &from, const QString &to, TreeError *error) const
{
    // The source may not be a link, while at the destination only the folders above are checked,
    // since a link there is replaced.
    if (refuseLink(firstLink(from, true), error) || refuseLink(firstLink(to, false), error))
        return false;
    const QString source = absolutePath(from);
    const QString target = absolutePath(to);
    const QFileInfo existing(target);
    // QFile::rename does not overwrite, so whatever stands at the target has to go first. isLink
    // covers a link whose target is gone, for which exists() is false.
    if ((existing.exists() || pathguard::isLink(target)) && !QFile::remove(target)) {
        setError(error, EACCES, false, target);
        return false;
    }
    if (!QFile::rename(source, target)) {
        setError(error, EIO, false, target);
        return false;
    }
    return true;
}

bool InstallTree::remove(const QString &relative, bool missingIsFine, TreeError *error) const
{
    // The last component is left out of the check because a link there may be removed like a file.
    if (refuseLink(firstLink(relative, false), error))
        return false;
    const QString path = absolutePath(relative);
    if (pathguard::isMissing(path)) {
        if (missingIsFine)
            return true;
        setError(error, ENOENT, false, path);
        return false;
    }
    QFile file(path);
    if (!file.remove()) {
        setError(error, EACCES, false, path);
        if (error)
            error->reason = file.errorString();
        return false;
    }
    return true;
}

// Windows has no execute bits to add, so this reports success and callers need no branch for the
// platform.
bool InstallTree::setExecutable(const QString &, TreeError *) const
{
    return true;
}

bool InstallTree::writeAtomically(const QString &relative, const QByteArray &contents,
                                  TreeError *error) const
{
    // A save file writes to a link's target: a link here is refused.
    if (refuseLink(firstLink(relative, true), error))
        return false;
    QString reason;
    if (writeFileAtomically(absolutePath(relative), contents, &reason) != AtomicWrite::Written) {
        setError(error, EIO, false, absolutePath(relative));
        if (error)
            error->reason = reason;
        return false;
    }
    return true;
}

bool InstallTree::syncFile(const QString &relative, TreeError *error) const
{
    if (refuseLink(firstLink(relative, true), error))
        return false;
    // QFile::handle gives a C runtime descriptor, and _get_osfhandle turns it into the system
    // handle that FlushFileBuffers takes.
    QFile file(absolutePath(relative));
    // Flushing needs a handle that may write.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append)
        || !FlushFileBuffers(reinterpret_cast<void *>(_get_osfhandle(file.handle())))) {
        setError(error, EIO, false, absolutePath(relative));
        return false;
    }
    return true;
}

// The same answer as on POSIX systems other than Linux: nothing was flushed.
bool InstallTree::syncFileSystem(TreeError *error) const
{
    setError(error, ENOSYS, false, m_root);
    return false;
}

bool InstallTree::syncFolder(const QString &, TreeError *) const
{
    // A folder's entries are written through with the files on NTFS.
    return true;
}

#endif

} // namespace orvel
