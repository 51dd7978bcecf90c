#include "install/installmanager.h"

#include "app/logging.h"
#include "app/statefile.h"
#include "data/gameprofile.h"
#include "install/installtree.h"
#include "install/pathguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace orvel {

namespace {

const QString StateFolderName = QStringLiteral(".orvel");
const QString RecordName = QStringLiteral("installed.json");
const QString ProbeName = QStringLiteral("write-test.tmp");
const QString PendingName = QStringLiteral("pending.json");
// In the pending record: files of builds that earlier jobs left unfinished,
// removed with the stale files once a build is complete.
const QString LeftoversKey = QStringLiteral("leftoverFiles");

Manifest parseManifestBytes(const QByteArray &bytes, const char *unreadable, const char *rejected)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcGame) << unreadable
                          << (parseError.error != QJsonParseError::NoError
                                  ? parseError.errorString()
                                  : QStringLiteral("the document is not an object"));
        return Manifest();
    }
    QString error;
    const Manifest manifest = Manifest::fromJson(document.object(), &error);
    if (!manifest.valid) {
        qCWarning(lcGame) << rejected << error;
        return Manifest();
    }
    return manifest;
}

// The bytes of a record, or nothing: a pipe, a device or a huge file there
// is not read at all.
bool readRecordBytes(const QString &path, const char *unreadable, QByteArray *bytes)
{
    const statefile::Result read = statefile::read(path);
    if (read.status == statefile::Status::Read) {
        *bytes = read.bytes;
        return true;
    }
    if (read.status != statefile::Status::Missing)
        qCWarning(lcGame) << unreadable << path << read.error;
    return false;
}

Manifest readManifestFile(const QString &path, const char *unreadable, const char *rejected)
{
    QByteArray bytes;
    if (!readRecordBytes(path, unreadable, &bytes))
        return Manifest();
    return parseManifestBytes(bytes, unreadable, rejected);
}

bool sameFile(const QString &a, const QString &b)
{
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(a.toStdU16String()),
                                       std::filesystem::path(b.toStdU16String()), error);
}

// True when a and b, equal but for letter case, name two entries on disk
// rather than one: the first component where they differ is listed under
// both spellings. A case-insensitive disk lists one of them at most.
bool namesTwoEntries(const InstallTree &tree, const QString &a, const QString &b)
{
    const QStringList partsA = a.split(QLatin1Char('/'));
    const QStringList partsB = b.split(QLatin1Char('/'));
    if (partsA.size() != partsB.size())
        return true;
    for (qsizetype i = 0; i < partsA.size(); ++i) {
        if (partsA.at(i) == partsB.at(i))
            continue;
        const QString parentA = partsA.mid(0, i).join(QLatin1Char('/'));
        const QString parentB = partsB.mid(0, i).join(QLatin1Char('/'));
        return tree.entryNames(parentA).contains(partsA.at(i))
            && tree.entryNames(parentB).contains(partsB.at(i));
    }
    return false;
}

// Longer than the system takes, in a component or as a whole: mkdir and
// open then fail for want of length, not of rights.
bool pathTooLong(const QString &path)
{
#ifdef Q_OS_WIN
    constexpr qsizetype maxPath = 259;
    const qsizetype length = path.size();
#else
    constexpr qsizetype maxPath = 4095;
    const qsizetype length = QFile::encodeName(path).size();
#endif
    if (length > maxPath)
        return true;
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::any_of(parts.cbegin(), parts.cend(),
                       [](const QString &part) { return QFile::encodeName(part).size() > 255; });
}

QString tooLongMessage(const QString &path)
{
    return InstallManager::tr("The path of the installation folder is too long:\n%1\n\n"
                              "Choose a folder with a shorter path.")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace

InstallManager::InstallManager(QObject *parent) : QObject(parent) {}

bool InstallManager::writeStateFile(const QString &name, const QByteArray &contents,
                                    QString *reason, bool *begun) const
{
    const InstallTree tree(m_installRoot);
    const QString relative = StateFolderName + QLatin1Char('/') + name;
    TreeError failure;
    if (begun)
        *begun = false;
    // The rename over a link would replace the link, not write through it;
    // a link there is refused all the same, as someone put it there.
    const QString link = tree.firstLink(relative, true);
    if (!link.isEmpty()) {
        *reason = pathguard::refusalDetail(link);
        return false;
    }
    if (!tree.makeFolders(StateFolderName, &failure)) {
        *reason = InstallTree::describe(failure);
        return false;
    }
    if (begun)
        *begun = true;
    if (!tree.writeAtomically(relative, contents, &failure)) {
        *reason = InstallTree::describe(failure);
        return false;
    }
    return true;
}

void InstallManager::setInstallRoot(const QString &path)
{
    m_installRoot = path.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(path));
}

QString InstallManager::stateDir() const
{
    return m_installRoot + QLatin1Char('/') + StateFolderName;
}

QString InstallManager::installedRecordPath() const
{
    return stateDir() + QLatin1Char('/') + RecordName;
}

bool InstallManager::prepare(QString *error)
{
    if (m_installRoot.isEmpty()) {
        if (error)
            *error = tr("No installation folder has been chosen yet.");
        return false;
    }
    const QString unusable = unusableRootReason(m_installRoot);
    if (!unusable.isEmpty()) {
        if (error)
            *error = unusable;
        qCWarning(lcGame) << "Installation folder refused:" << m_installRoot;
        return false;
    }
    const QString state = stateDir();
    const QString probePath = state + QLatin1Char('/') + ProbeName;
    InstallTree tree(m_installRoot);
    TreeError failure;
    if (!tree.makeFolders(StateFolderName, &failure)) {
        if (failure.link) {
            if (error)
                *error = tr("The installation folder holds a link where the launcher keeps its own "
                            "files:\n%1\n\nRemove the link, then try again.")
                             .arg(QDir::toNativeSeparators(failure.path));
            qCWarning(lcGame) << "State folder is reached through a link:" << failure.path;
            return false;
        }
        if (error && pathTooLong(probePath))
            *error = tooLongMessage(m_installRoot);
        else if (error)
            *error = tr("The launcher could not create the installation folder. Choose a different "
                        "location, or run the launcher from a folder you can write to.");
        qCWarning(lcGame) << "Could not create" << state << ":" << InstallTree::describe(failure);
        return false;
    }
    const QString probeName = StateFolderName + QLatin1Char('/') + ProbeName;
    // The tree opens each name relative to its folder, so the system's limit
    // on a whole path never bites it; the game, which opens whole paths,
    // would fail there.
    if (pathTooLong(probePath)) {
        if (error)
            *error = tooLongMessage(m_installRoot);
        qCWarning(lcGame) << "Installation folder path too long:" << m_installRoot;
        return false;
    }
    QFile probe;
    if (!tree.openForWriting(probe, probeName, QIODevice::WriteOnly | QIODevice::Truncate, false,
                             &failure)) {
        if (error && pathTooLong(probePath))
            *error = tooLongMessage(m_installRoot);
        else if (error)
            *error = tr("The launcher does not have permission to write to the installation folder.");
        qCWarning(lcGame) << "Write probe failed:" << InstallTree::describe(failure);
        return false;
    }
    probe.write("orvel", 5);
    probe.close();
    tree.remove(probeName, true);
    return true;
}

QString InstallManager::unusableRootReason(const QString &root)
{
    // Relative to whatever folder the launcher was started from: the game
    // would land somewhere new on every start.
    if (QDir::isRelativePath(root))
        return tr("The installation folder \"%1\" is not a full path.\n\nChoose the "
                  "installation folder again in Settings.")
            .arg(QDir::toNativeSeparators(root));
    // A name that is not valid text reaches us with U+FFFD in place of its
    // bytes; created as written, it would be a new sibling folder.
    const QStringList parts = root.split(QLatin1Char('/'));
    QString prefix;
    for (int i = 0; i < parts.size(); ++i) {
        prefix += (i > 0 ? QStringLiteral("/") : QString()) + parts.at(i);
        if (parts.at(i).contains(QChar::ReplacementCharacter) && !QFileInfo::exists(prefix))
            return tr("The name of the installation folder cannot be read as text, so the "
                      "launcher cannot use it:\n%1\n\nRename the folder, or choose another one "
                      "in Settings.")
                .arg(QDir::toNativeSeparators(prefix));
    }
    return QString();
}

QString InstallManager::nearestExistingFolder(const QString &path)
{
    if (path.isEmpty())
        return QString();
    // Walks the text upwards: QDir::cdUp refuses to step into a parent that
    // does not exist either, which a fresh default folder often has.
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        if (QFileInfo(current).isDir())
            return current;
        const QString parent = QFileInfo(current).path();
        if (parent == current || parent.isEmpty())
            return QString();
        current = parent;
    }
}

qint64 InstallManager::freeSpace() const
{
    if (m_installRoot.isEmpty())
        return -1;
    const QString folder = nearestExistingFolder(m_installRoot);
    if (folder.isEmpty())
        return -1;
    const QStorageInfo volume(folder);
    if (!volume.isValid())
        return -1;
    return volume.bytesAvailable();
}

qint64 InstallManager::requiredBytes(const QList<ManifestFile> &files)
{
    // The files and a 15 % margin. Converting a product beyond the 64-bit
    // range back is undefined; such a need saturates, so no disk has room.
    const double required = double(Manifest::totalSize(files)) * 1.15;
    if (required >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    return qint64(required);
}

bool InstallManager::hasInstalledRecord() const
{
    if (m_installRoot.isEmpty())
        return false;
    // A record that cannot be read still says a build is there; one that is
    // no plain file of a sane size is damaged: not installed, files kept.
    const statefile::Status status = statefile::inspect(installedRecordPath());
    return status == statefile::Status::Read || status == statefile::Status::Failed;
}

Manifest InstallManager::installedManifest() const
{
    if (m_installRoot.isEmpty())
        return Manifest();
    const QString path = installedRecordPath();
    QByteArray bytes;
    if (!readRecordBytes(path, "Installed manifest is unreadable:", &bytes))
        return Manifest();
    if (m_record.path == path && m_record.bytes == bytes && !bytes.isEmpty())
        return m_record.manifest;
    const Manifest manifest =
        parseManifestBytes(bytes, "Installed manifest is unreadable:", "Installed manifest rejected:");
    // Only a good record is kept: a bad one is reported at every read.
    if (manifest.valid)
        m_record = {path, bytes, manifest};
    return manifest;
}

QString InstallManager::executablePath() const
{
    if (m_installRoot.isEmpty())
        return QString();
    const Manifest installed = installedManifest();
    QString relative = installed.valid ? installed.executable : QString();
    if (relative.isEmpty())
        relative = GameProfile::instance().executable;
    if (relative.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(m_installRoot).filePath(relative));
}

int InstallManager::removeStaleFiles(const Manifest &previous, const Manifest &next,
                                     QStringList *failed)
{
    if (m_installRoot.isEmpty())
        return 0;
    QSet<QString> keep;
    QMultiHash<QString, QString> keepFolded;
    for (const ManifestFile &file : next.files) {
        keep.insert(file.path);
        keepFolded.insert(file.path.toCaseFolded(), file.path);
    }

    QStringList stale;
    for (const ManifestFile &file : previous.files) {
        if (!keep.contains(file.path))
            stale.append(file.path);
    }

    const QDir root(m_installRoot);
    const InstallTree tree(m_installRoot);
    int removed = 0;
    for (const QString &path : std::as_const(stale)) {
        // Only validated manifests get here, but a deletion must never be
        // steered outside the folder by a record built some other way.
        if (!Manifest::isSafeRelativePath(path)) {
            qCWarning(lcGame) << "Not removing a path outside the install root:" << path;
            continue;
        }
        // A build that only changes a name's case: on a case-insensitive
        // disk the old name is the file just downloaded under the new one.
        // Inode numbers cannot tell (FAT through FUSE, CIFS without server
        // inodes make them up per lookup); the names the folder keeps can.
        const QString target = root.filePath(path);
        bool stillListed = false;
        for (const QString &kept : keepFolded.values(path.toCaseFolded())) {
            stillListed = stillListed || !namesTwoEntries(tree, path, kept)
                || sameFile(target, root.filePath(kept));
        }
        if (stillListed) {
            qCInfo(lcGame) << "Keeping" << path << "as the file of the new build named" << keepFolded.values(path.toCaseFolded());
            continue;
        }
        // A link among the folders, even one swapped in right now, is
        // refused by the walk; a link as the file itself is removed, never
        // its target.
        if (tree.kindOf(path) == InstallTree::Kind::Missing) {
            const QString link = tree.firstLink(path, false);
            if (!link.isEmpty())
                qCWarning(lcGame) << "Not removing" << path << "through a link:" << link;
            continue;
        }
        TreeError failure;
        if (tree.remove(path, true, &failure)) {
            ++removed;
            qCInfo(lcGame) << "Removed file no longer in the build:" << path;
        } else if (failure.link) {
            qCWarning(lcGame) << "Not removing" << path << "through a link:" << failure.path;
        } else {
            qCWarning(lcGame) << "Could not remove" << path << ":" << InstallTree::describe(failure);
            if (failed)
                failed->append(path);
        }
    }
    return removed;
}

bool InstallManager::removeDroppedFiles(const Manifest &installed, const Manifest &target,
                                        QString *failedPath)
{
    // What the folder may hold beyond the target: the installed build, the
    // unfinished one and whatever builds were abandoned before it.
    Manifest previous = installed;
    QSet<QString> listed;
    for (const ManifestFile &file : std::as_const(previous.files))
        listed.insert(file.path);
    QList<ManifestFile> unfinished = pendingManifest().files;
    for (const QString &path : pendingLeftovers()) {
        ManifestFile file;
        file.path = path;
        unfinished.append(file);
    }
    for (const ManifestFile &file : std::as_const(unfinished)) {
        if (!listed.contains(file.path)) {
            listed.insert(file.path);
            previous.files.append(file);
        }
    }
    QStringList failed;
    removeStaleFiles(previous, target, &failed);
    // The ".part" files that jobs given up left, in every folder of either
    // build: a job killed before it replaced anything leaves no record of
    // the build it was fetching, so its own files' ".part" are known only
    // by their suffix. The names are ours alone, unless the new build lists
    // one itself; each folder is listed once.
    QSet<QString> folders;
    const auto note = [&folders](const QString &path) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        folders.insert(slash < 0 ? QString() : path.left(slash));
    };
    for (const ManifestFile &file : std::as_const(previous.files))
        note(file.path);
    for (const ManifestFile &file : target.files)
        note(file.path);
    QSet<QString> kept;
    for (const ManifestFile &file : target.files)
        kept.insert(file.path);
    const InstallTree tree(m_installRoot);
    const QString suffix = QStringLiteral(".part");
    for (const QString &folder : std::as_const(folders)) {
        const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
        for (const QString &name : tree.entryNames(folder)) {
            if (!name.endsWith(suffix) || kept.contains(prefix + name))
                continue;
            TreeError failure;
            if (tree.remove(prefix + name, true, &failure))
                qCInfo(lcGame) << "Removed an unfinished download:" << prefix + name;
            else
                qCWarning(lcGame) << "Could not remove" << prefix + name << ":"
                                  << InstallTree::describe(failure);
        }
    }
    if (failed.isEmpty())
        return true;
    if (failedPath)
        *failedPath = QDir(m_installRoot).filePath(failed.constFirst());
    return false;
}

bool InstallManager::hasAllFiles(const Manifest &target, QString *missing) const
{
    const InstallTree tree(m_installRoot);
    for (const ManifestFile &file : target.files) {
        if (tree.plainFileSize(file.path) != file.size) {
            qCWarning(lcGame) << "Not recording the build:" << file.path
                              << "is missing or has the wrong size";
            if (missing)
                *missing = tree.absolutePath(file.path);
            return false;
        }
    }
    return true;
}

bool InstallManager::flushFiles(const Manifest &target, QString *error) const
{
    const InstallTree tree(m_installRoot);
    TreeError failure;
#ifdef Q_OS_LINUX
    // One call for the whole file system costs less than one per file (see
    // bench_install's flush figures), and takes the renames along.
    Q_UNUSED(target);
    if (tree.syncFileSystem(&failure))
        return true;
#else
    bool ok = true;
    for (const ManifestFile &file : target.files) {
        if (!tree.syncFile(file.path, &failure)) {
            ok = false;
            break;
        }
    }
    if (ok)
        return true;
#endif
    qCWarning(lcGame) << "Could not flush the game files to the disk:" << InstallTree::describe(failure);
    if (error)
        *error = InstallTree::describe(failure);
    return false;
}

bool InstallManager::recordInstalled(const Manifest &manifest)
{
    if (m_installRoot.isEmpty() || !manifest.valid)
        return false;
    QString reason;
    bool begun = false;
    if (!writeStateFile(RecordName, QJsonDocument(manifest.toJson()).toJson(QJsonDocument::Indented),
                        &reason, &begun)) {
        if (begun)
            qCWarning(lcGame) << "Could not commit the installed manifest:" << reason;
        else
            qCWarning(lcGame) << "Could not record the installed manifest:" << reason;
        return false;
    }
    qCInfo(lcGame) << "Recorded installed build" << manifest.version
                   << qPrintable(QStringLiteral("(%1)").arg(manifest.build));
    return true;
}

QString InstallManager::pendingRecordPath() const
{
    return stateDir() + QLatin1Char('/') + PendingName;
}

bool InstallManager::hasPendingRecord() const
{
    return !m_installRoot.isEmpty() && QFileInfo::exists(pendingRecordPath());
}

Manifest InstallManager::pendingManifest() const
{
    if (m_installRoot.isEmpty())
        return Manifest();
    return readManifestFile(pendingRecordPath(), "Pending update record is unreadable:",
                            "Pending update record rejected:");
}

QStringList InstallManager::pendingLeftovers() const
{
    QFile file(pendingRecordPath());
    if (m_installRoot.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QStringList paths;
    const QJsonArray list = QJsonDocument::fromJson(file.readAll()).object().value(LeftoversKey).toArray();
    for (const QJsonValue &value : list) {
        const QString path = value.toString();
        if (Manifest::isSafeRelativePath(path))
            paths.append(path);
    }
    return paths;
}

bool InstallManager::recordPending(const Manifest &target, QString *error)
{
    QString reason;
    if (m_installRoot.isEmpty() || !target.valid) {
        reason = QStringLiteral("no installation folder or no valid target build");
    } else {
        // A job over an unfinished one keeps the files that one may have
        // added: they go once some build is complete, not never.
        // Every path of theirs is kept, those the target lists as well: a
        // ".part" of another version of the file may wait there.
        QSet<QString> leftovers;
        const Manifest earlier = pendingManifest();
        if (earlier.valid && earlier.toJson() != target.toJson()) {
            for (const ManifestFile &file : earlier.files)
                leftovers.insert(file.path);
        }
        for (const QString &path : pendingLeftovers())
            leftovers.insert(path);
        QJsonObject record = target.toJson();
        if (!leftovers.isEmpty()) {
            QStringList sorted(leftovers.cbegin(), leftovers.cend());
            sorted.sort();
            record.insert(LeftoversKey, QJsonArray::fromStringList(sorted));
        }
        const QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Indented);
        QFile existing(pendingRecordPath());
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
            return true; // already there, as a job that replaced files left it
        if (writeStateFile(PendingName, bytes, &reason)) {
            qCInfo(lcGame) << "Recorded pending update to" << target.version
                           << qPrintable(QStringLiteral("(%1)").arg(target.build));
            return true;
        }
    }
    qCWarning(lcGame) << "Could not record the pending update:" << reason;
    if (error)
        *error = QStringLiteral("Could not record the pending update in %1: %2")
                     .arg(pendingRecordPath(), reason);
    return false;
}

bool InstallManager::clearPending()
{
    if (m_installRoot.isEmpty())
        return false;
    const QString path = pendingRecordPath();
    const InstallTree tree(m_installRoot);
    const QString relative = StateFolderName + QLatin1Char('/') + PendingName;
    if (tree.kindOf(relative) == InstallTree::Kind::Missing && tree.firstLink(relative, false).isEmpty())
        return true;
    TreeError failure;
    // Flushed, so that a power cut cannot bring the record back after the
    // installed one has moved on (that would only cost a repair, but still).
    if (!tree.remove(relative, true, &failure) || !tree.syncFolder(StateFolderName, &failure)) {
        qCWarning(lcGame) << "Could not remove the pending update record" << path << ":"
                          << InstallTree::describe(failure);
        return false;
    }
    qCInfo(lcGame) << "Pending update finished";
    return true;
}

} // namespace orvel
