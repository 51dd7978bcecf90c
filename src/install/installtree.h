#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>

class QFile;

namespace orvel {

// Why a step of an InstallTree failed: the system error, and the path (inside
// the install folder, absolute) of the component where it happened.
struct TreeError
{
    int code = 0;
    // A link was met where the tree wants a folder or a file of its own.
    bool link = false;
    QString path;
    QString reason;
};

// Reaches files below the install folder without ever leaving it through a
// link. On POSIX it holds a descriptor of the folder and walks each path one
// component at a time with O_NOFOLLOW, then creates, renames and removes
// relative to the parent's descriptor, so a folder swapped for a link in the
// meantime is refused instead of followed. On Windows it looks at each
// component first and acts on the path after, which leaves a window open.
// The folder itself may be a link: the player chose it. Paths are relative,
// '/'-separated and clean. Safe to use from several threads at once.
class InstallTree
{
public:
    enum class Kind { Missing, File, Folder, Link, Other };

    explicit InstallTree(const QString &root);
    ~InstallTree();
    InstallTree(const InstallTree &) = delete;
    InstallTree &operator=(const InstallTree &) = delete;

    QString root() const { return m_root; }
    // path below the root, relative; empty when path is not below it.
    QString relativePath(const QString &absolute) const;
    QString absolutePath(const QString &relative) const;

    // What relative itself is, not following a link. Missing also when a
    // folder above it is missing, a link or not a folder.
    Kind kindOf(const QString &relative) const;
    // The size of a plain file at relative; -1 for anything else.
    qint64 plainFileSize(const QString &relative) const;
    // The first component of relative that is a link, as an absolute path;
    // empty when none is. includeLast false looks at the folders only.
    QString firstLink(const QString &relative, bool includeLast) const;

    // The names in a folder as its file system keeps them (empty relative:
    // the root); *ok false when it cannot be listed.
    QStringList entryNames(const QString &relative, bool *ok = nullptr) const;

    // Makes relative and the folders above it as needed.
    bool makeFolders(const QString &relative, TreeError *error = nullptr) const;
    // mode holds WriteOnly or Append and may hold Truncate and Unbuffered;
    // the file is created when missing, and so are its folders when
    // makeParents is true. A link at the file itself is refused too.
    bool openForWriting(QFile &file, const QString &relative, QIODevice::OpenMode mode,
                        bool makeParents, TreeError *error = nullptr) const;
    bool openForReading(QFile &file, const QString &relative, TreeError *error = nullptr) const;
    // Replaces to (a file or a link) with from in one step.
    bool rename(const QString &from, const QString &to, TreeError *error = nullptr) const;
    // Removes a file, or a link itself (never its target). A missing file
    // is a success when missingIsFine is true.
    bool remove(const QString &relative, bool missingIsFine, TreeError *error = nullptr) const;
    // Adds the execute bits where the read bits are set.
    bool setExecutable(const QString &relative, TreeError *error = nullptr) const;
    // Writes relative in one step: a new file flushed to the disk, renamed
    // over the old one, and the folder flushed after the rename. The folder
    // must exist.
    bool writeAtomically(const QString &relative, const QByteArray &contents,
                         TreeError *error = nullptr) const;
    // Flushes the data of one file, or of everything on the folder's file
    // system, or a folder's own entries (names, renames).
    bool syncFile(const QString &relative, TreeError *error = nullptr) const;
    bool syncFileSystem(TreeError *error = nullptr) const;
    bool syncFolder(const QString &relative, TreeError *error = nullptr) const;

    // "SYSTEM ERROR at PATH", or the link refusal, for logs.
    static QString describe(const TreeError &error);

private:
#ifndef Q_OS_WIN
    int rootFd(bool create, TreeError *error) const;
    // A descriptor of the folder holding relative's last component (the
    // caller closes it), and that component's name; -1 on failure.
    int openParent(const QString &relative, bool create, QByteArray *name,
                   TreeError *error) const;
    void fail(TreeError *error, int code, int parentFd, const QByteArray &name,
              const QString &path) const;
    // A read-only descriptor of the file at relative, never through a link
    // (the caller closes it); -1 on failure.
    int openExisting(const QString &relative, TreeError *error) const;
    mutable std::atomic<int> m_rootFd{-1};
#endif
    QString m_root;
};

} // namespace orvel
