/*
 * Publishes a build folder into a channel folder, with run() driving every step in a fixed order.
 * The steps share m_files: collect() fills it, checkCollected() sorts and vets it, hashAll() adds
 * digests and sizes, stageAll() records temporary names and commitAll() clears them again. The
 * order matters because collect() needs the root that checkOptions() resolves, and publishedPath()
 * may need the digest. A step that fails fills the error text and returns false, which ends the
 * run before the manifest is replaced.
 */
#include "publisher.h"

#include "install/sha256hasher.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

namespace orvel {

namespace {

const QString kManifestName = QStringLiteral("manifest.json");
// Appended to the full target path, so a staged file sits in the same folder as its target and the
// later rename never has to cross file systems.
const QString kStagingSuffix = QStringLiteral(".orvel-publish.tmp");

// Handing over UTF-16 lets std::filesystem convert to the native form itself, so names outside the
// narrow code page survive on Windows.
std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

// True when path is root itself or lies below it (both absolute and clean).
bool isInside(const QString &path, const QString &root)
{
    if (path == root)
        return true;
    // The slash stops "/srv/build2" from counting as inside "/srv/build". A root of "/" already
    // ends in one, and a second would match nothing.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
#ifdef Q_OS_WIN
    return path.startsWith(prefix, Qt::CaseInsensitive);
#else
    return path.startsWith(prefix);
#endif
}

QString unsafeNameMessage(const QString &path)
{
    return QStringLiteral(
               "\"%1\" cannot be published: the launcher only accepts relative paths of at most "
               "260 characters without backslashes, colons or any of < > \" | ? *, without "
               "control characters, and with no segment that is empty, \".\" or \"..\" or that "
               "ends in a space or a dot. Rename it and publish again.")
        .arg(path);
}

} // namespace

Publisher::Publisher(const PublishOptions &options)
    : m_options(options)
{
}

// Both pointers may be null. The report is filled in only on success, so after a false return the
// caller's report is unchanged.
bool Publisher::run(PublishReport *report, QString *error)
{
    // Gives the steps a valid string to write to, so none of them has to test for null.
    QString ignored;
    if (!error)
        error = &ignored;
    m_files.clear();
    if (!checkOptions(error) || !checkExistingManifest(error))
        return false;
    // Seeding the list with the root lets collect() refuse a link that points back at the build
    // folder itself.
    QStringList ancestors{m_sourceRoot};
    if (!collect(m_sourceRoot, QString(), ancestors, error) || !checkCollected(error))
        return false;
    if (!hashAll(error))
        return false;

    const Manifest manifest = buildManifest();
    // The launcher's own parser has the last word on what we are about to serve.
    QString parseError;
    const Manifest reread = Manifest::fromJson(manifest.toJson(), &parseError);
    if (!reread.valid) {
        *error = QStringLiteral("The manifest would be rejected by the launcher: %1").arg(parseError);
        return false;
    }

    if (!stageAll(error)) {
        discardStaged();
        return false;
    }
    if (!commitAll(error)) {
        discardStaged();
        return false;
    }
    if (!writeManifest(manifest, error))
        return false;

    if (report) {
        report->manifest = reread;
        report->linked = int(std::count_if(m_files.cbegin(), m_files.cend(),
                                           [](const SourceFile &f) { return f.linked; }));
        // Duplicates count in neither total: three content-addressed files of which two have equal
        // bytes give linked + copied = 2.
        report->copied = int(std::count_if(m_files.cbegin(), m_files.cend(), [](const SourceFile &f) {
            return !f.linked && !f.sameAsEarlier;
        }));
    }
    return true;
}

bool Publisher::checkOptions(QString *error)
{
    if (m_options.version.trimmed().isEmpty()) {
        *error = QStringLiteral("A version text is required (--version).");
        return false;
    }
    // buildManifest() narrows the number to qint32, so the range is enforced here. The default of
    // -1 fails too, which catches a build number that was never set.
    if (m_options.build < 0 || m_options.build > std::numeric_limits<qint32>::max()) {
        *error = QStringLiteral("A build number from 0 to %1 is required (--build).")
                     .arg(std::numeric_limits<qint32>::max());
        return false;
    }
    if (m_options.channel.isEmpty()) {
        *error = QStringLiteral("The channel id must not be empty.");
        return false;
    }
    // Only the form of the path is judged here; whether the build really holds that file is known
    // after collect(), in checkCollected().
    if (!m_options.executable.isEmpty() && !Manifest::isSafeRelativePath(m_options.executable)) {
        *error = QStringLiteral("The executable %1").arg(unsafeNameMessage(m_options.executable));
        return false;
    }

    const QFileInfo source(m_options.sourceFolder);
    if (!source.isDir()) {
        *error = QStringLiteral("The build folder %1 does not exist or is not a folder.")
                     .arg(m_options.sourceFolder);
        return false;
    }
    // Links are resolved once here because collect() compares canonical link targets against this
    // root.
    m_sourceRoot = source.canonicalFilePath();
    if (m_options.channelFolder.isEmpty()) {
        *error = QStringLiteral("A channel folder is required.");
        return false;
    }
    const QFileInfo channel(m_options.channelFolder);
    // canonicalFilePath() returns an empty string for a path that does not exist, so a channel
    // still to be created falls back to its cleaned absolute path.
    m_channelRoot = channel.exists() ? channel.canonicalFilePath()
                                     : QDir::cleanPath(channel.absoluteFilePath());
    // Both directions matter: a channel inside the build would be walked as game content, and a
    // build inside the channel could have its own files replaced by published ones.
    if (isInside(m_channelRoot, m_sourceRoot) || isInside(m_sourceRoot, m_channelRoot)) {
        *error = QStringLiteral("The channel folder %1 and the build folder %2 must not contain "
                                "one another.")
                     .arg(m_channelRoot, m_sourceRoot);
        return false;
    }
    if (channel.exists() && !channel.isDir()) {
        *error = QStringLiteral("The channel folder %1 is not a folder.").arg(m_channelRoot);
        return false;
    }
    return true;
}

// A channel without a manifest counts as a first publication and passes. This runs before the walk
// and the hashing, so a stale build number is refused before any slow work.
bool Publisher::checkExistingManifest(QString *error)
{
    const QString path = QDir(m_channelRoot).filePath(kManifestName);
    if (!QFileInfo::exists(path))
        return true;
    QFile file(path);
    QString reason;
    Manifest existing;
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
    } else {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            reason = parseError.errorString();
        else
            existing = Manifest::fromJson(document.object(), &reason);
    }
    // Three failures meet here: the file cannot be opened, it is not a JSON object, or Manifest
    // rejects it. With force each of them just means the manifest will be replaced.
    if (!existing.valid) {
        if (m_options.force)
            return true;
        *error = QStringLiteral("The channel already holds a manifest that cannot be read (%1): "
                                "%2. Use --force to replace it.")
                     .arg(path, reason);
        return false;
    }
    // An equal number is refused as well: over build 7, publishing 7 fails and 8 passes, unless
    // force is set.
    if (m_options.build <= existing.build && !m_options.force) {
        *error = QStringLiteral("Build %1 is not newer than build %2 (version %3) already published "
                                "in %4. Launchers only update to a higher build number; use --force "
                                "to publish it anyway.")
                     .arg(m_options.build)
                     .arg(existing.build)
                     .arg(existing.version, m_channelRoot);
        return false;
    }
    return true;
}

// Walks depth first. folder is the real location on disk and prefix the manifest path so far, so
// "a.pak" in "data" becomes "data/a.pak"; the two part ways once a link is followed. ancestors
// holds only the current chain of folders, not all those visited, so two links to one folder
// publish its files under both names. Empty folders leave no trace.
bool Publisher::collect(const QString &folder, const QString &prefix, QStringList &ancestors,
                        QString *error)
{
    // Qt leaves hidden and system entries out unless asked. System also brings in dangling links
    // and device files, which are then refused below instead of being silently dropped from the
    // build.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = prefix + entry.fileName();
        QFileInfo target = entry;
        // Real links only: a Windows shortcut (.lnk) is an ordinary game file here.
        if (entry.isSymbolicLink() || entry.isJunction()) {
            const QString resolved = entry.canonicalFilePath();
            if (resolved.isEmpty()) {
                *error = QStringLiteral("\"%1\" is a symbolic link whose target does not exist.")
                             .arg(path);
                return false;
            }
            if (!isInside(resolved, m_sourceRoot)) {
                *error = QStringLiteral("\"%1\" is a symbolic link that leads outside the build "
                                        "folder (to %2); refusing to publish it.")
                             .arg(path, resolved);
                return false;
            }
            // The bytes come from the resolved target, while path keeps the name of the link.
            target = QFileInfo(resolved);
        }
        if (target.isDir()) {
            const QString canonical = target.canonicalFilePath();
            // Without this test a link to a parent folder would recurse without end.
            if (ancestors.contains(canonical)) {
                *error = QStringLiteral("\"%1\" is a symbolic link to one of its own parent folders.")
                             .arg(path);
                return false;
            }
            ancestors.append(canonical);
            const bool ok = collect(canonical, path + QLatin1Char('/'), ancestors, error);
            // Popped before the result is looked at, so the list matches the caller's level again
            // on success and on failure.
            ancestors.removeLast();
            if (!ok)
                return false;
            continue;
        }
        if (!target.isFile()) {
            *error = QStringLiteral("\"%1\" is not a regular file.").arg(path);
            return false;
        }
        // The whole path is tested, folder names included, so a bad folder name is reported
        // through the first file found below it.
        if (!Manifest::isSafeRelativePath(path)) {
            *error = unsafeNameMessage(path);
            return false;
        }
        SourceFile file;
        file.path = path;
        file.sourcePath = target.absoluteFilePath();
#ifdef Q_OS_UNIX
        // One execute bit, whoever it belongs to, is enough. On other systems the flag stays false
        // here and only checkCollected() can set it.
        file.executable = target.permissions()
                          & (QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther);
#endif
        m_files.append(file);
    }
    return true;
}

bool Publisher::checkCollected(QString *error)
{
    // Sorting by full path gives an order that does not depend on the walk: the walk enters folder
    // "a" before it reaches "a.txt", yet "a.txt" sorts before "a/x" because a dot comes before a
    // slash.
    std::sort(m_files.begin(), m_files.end(),
              [](const SourceFile &a, const SourceFile &b) { return a.path < b.path; });

    if (m_files.isEmpty() && !m_options.force) {
        // Launchers delete what a new build no longer lists: an empty build
        // published by mistake would uninstall the game everywhere.
        *error = QStringLiteral("The build folder %1 holds no files. Use --force to publish an "
                                "empty build.")
                     .arg(m_sourceRoot);
        return false;
    }

    QHash<QString, QString> folded;
    for (const SourceFile &file : std::as_const(m_files)) {
        // The whole path is compared, so "data/manifest.json" is allowed and only the top-level
        // name is refused, in any letter case.
        if (file.path.compare(kManifestName, Qt::CaseInsensitive) == 0) {
            *error = QStringLiteral("\"%1\" at the top of the build folder would be overwritten by "
                                    "the channel's manifest; move or rename it.")
                         .arg(file.path);
            return false;
        }
        // On Windows (and on many CDN origins) these would be one file.
        const QString key = file.path.toCaseFolded();
        const auto clash = folded.constFind(key);
        if (clash != folded.constEnd()) {
            *error = QStringLiteral("\"%1\" and \"%2\" differ only in letter case; they would be "
                                    "the same file on Windows.")
                         .arg(clash.value(), file.path);
            return false;
        }
        folded.insert(key, file.path);
    }

    if (!m_options.executable.isEmpty()) {
        auto it = std::find_if(m_files.begin(), m_files.end(), [this](const SourceFile &f) {
            return f.path == m_options.executable;
        });
        if (it == m_files.end()) {
            *error = QStringLiteral("The executable \"%1\" is not a file of the build folder %2.")
                         .arg(m_options.executable, m_sourceRoot);
            return false;
        }
        // Marks the main program even when its source file carries no execute bit.
        it->executable = true;
    }
    return true;
}

// Workers draw indices from one atomic counter, so each file, along with its slot in errors, is
// written by a single thread. After a failure the others finish their current file and stop.
bool Publisher::hashAll(QString *error)
{
    int threads = m_options.threads > 0 ? m_options.threads : qMin(QThread::idealThreadCount(), 8);
    // Never more threads than files, and never fewer than one: with 16 cores and 3 files, 8 is cut
    // to 3, and a forced empty build still gets 1. The limit of eight applies only to the
    // automatic choice.
    threads = qBound(1, threads, qMax(1, int(m_files.size())));

    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    QStringList errors(m_files.size());
    auto work = [&] {
        for (int i = next++; i < m_files.size() && !failed; i = next++) {
            SourceFile &file = m_files[i];
            qint64 read = 0;
            QString reason;
            file.sha256 = Sha256Hasher::hashFile(file.sourcePath, &read, &reason);
            if (file.sha256.isEmpty()) {
                errors[i] = QStringLiteral("\"%1\" could not be read: %2").arg(file.path, reason);
                failed = true;
            } else if (read != QFileInfo(file.sourcePath).size()) {
                errors[i] = QStringLiteral("\"%1\" changed while it was being published.").arg(file.path);
                failed = true;
            }
            file.size = read;
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread does a share of the work itself.
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread &thread : pool)
        thread.join();

    // Slots follow the sorted file order, so when several workers fail, the message shown is the
    // one for the earliest path.
    for (const QString &message : std::as_const(errors)) {
        if (!message.isEmpty()) {
            *error = message;
            return false;
        }
    }
    return true;
}

// stageAll(), commitAll() and buildManifest() all ask here, so they agree on the address. In
// content-addressed mode the digest must already be set: one starting with "ab12" goes to
// "files/ab/ab12...".
QString Publisher::publishedPath(const SourceFile &file) const
{
    if (!m_options.contentAddressed)
        return file.path;
    // Two levels keep any one folder of a large build to a few hundred entries.
    return QStringLiteral("files/%1/%2").arg(file.sha256.left(2), file.sha256);
}

// Puts each file beside its target under a temporary name and leaves the targets alone. On failure
// the caller runs discardStaged().
bool Publisher::stageAll(QString *error)
{
    const QDir channel(m_channelRoot);
    QSet<QString> staged;
    for (SourceFile &file : m_files) {
        const QString target = channel.filePath(publishedPath(file));
        // Files with the same bytes share one address.
        file.sameAsEarlier = false;
        if (m_options.contentAddressed && staged.contains(target)) {
            file.sameAsEarlier = true;
            continue;
        }
        staged.insert(target);
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            *error = QStringLiteral("Cannot create the folder for %1 in the channel folder.").arg(file.path);
            return false;
        }
        // A rename cannot put a file over a folder, so the conflict is reported now, before
        // commitAll() has replaced anything.
        if (QFileInfo(target).isDir()) {
            *error = QStringLiteral("The channel folder holds a folder where the file \"%1\" goes.")
                         .arg(file.path);
            return false;
        }
        const QString staged = target + kStagingSuffix;
        // A leftover from an interrupted run would make both the hard link and QFile::copy() fail,
        // as neither overwrites.
        QFile::remove(staged);
        // Recorded before the file is created, so discardStaged() also removes a copy that broke
        // off halfway.
        file.stagedPath = staged;
        std::error_code code;
        if (!m_options.copyOnly) {
            std::filesystem::create_hard_link(fsPath(file.sourcePath), fsPath(staged), code);
            // A failed link, for instance across file systems, is no error: linked stays false and
            // the copy below takes over.
            file.linked = !code;
        }
        if (!file.linked && !QFile::copy(file.sourcePath, staged)) {
            *error = QStringLiteral("Cannot copy \"%1\" into the channel folder.").arg(file.path);
            return false;
        }
        // A copy of a file that changed after it was hashed must not go out
        // under the old digest.
        if (!file.linked && QFileInfo(staged).size() != file.size) {
            *error = QStringLiteral("\"%1\" changed while it was being published.").arg(file.path);
            return false;
        }
    }
    return true;
}

bool Publisher::commitAll(QString *error)
{
    const QDir channel(m_channelRoot);
    for (SourceFile &file : m_files) {
        // std::filesystem::rename replaces an existing target in one step, so a
        // file being served is never missing or half-written.
        std::error_code code;
        // A duplicate was never staged and has no temporary name to rename; the earlier file with
        // the same bytes provides its target.
        if (file.sameAsEarlier)
            continue;
        std::filesystem::rename(fsPath(file.stagedPath), fsPath(channel.filePath(publishedPath(file))),
                                code);
        if (code) {
            *error = QStringLiteral("Cannot move \"%1\" into place: %2")
                         .arg(file.path, QString::fromLocal8Bit(code.message().c_str()));
            return false;
        }
        // An empty path marks the file as in place, so a clean-up after a later failure touches
        // only files still under their temporary names.
        file.stagedPath.clear();
    }
    return true;
}

void Publisher::discardStaged()
{
    for (SourceFile &file : m_files) {
        if (!file.stagedPath.isEmpty())
            QFile::remove(file.stagedPath);
        file.stagedPath.clear();
    }
}

// Needs the digests and sizes from hashAll(), but nothing on disk in the channel, which lets run()
// have the result parsed before staging starts.
Manifest Publisher::buildManifest() const
{
    Manifest manifest;
    manifest.valid = true;
    manifest.version = m_options.version;
    manifest.build = qint32(m_options.build);
    manifest.channel = m_options.channel;
    manifest.executable = m_options.executable;
    manifest.notes = m_options.notes;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Drops the milliseconds, 12:00:05.730 becoming 12:00:05.000, because Qt::ISODate writes whole
    // seconds and the value should match the text.
    manifest.released = now.addMSecs(-now.time().msec());
    for (const SourceFile &source : m_files) {
        ManifestFile file;
        file.path = source.path;
        file.sha256 = source.sha256;
        file.size = source.size;
        file.executable = source.executable;
        if (m_options.contentAddressed)
            file.url = publishedPath(source);
        manifest.files.append(file);
    }
    return manifest;
}

bool Publisher::writeManifest(const Manifest &manifest, QString *error)
{
    QJsonObject root;
    root.insert(QStringLiteral("version"), manifest.version);
    root.insert(QStringLiteral("build"), manifest.build);
    root.insert(QStringLiteral("channel"), manifest.channel);
    root.insert(QStringLiteral("executable"), manifest.executable);
    root.insert(QStringLiteral("notes"), manifest.notes);
    root.insert(QStringLiteral("released"), manifest.released.toString(Qt::ISODate));
    QJsonArray files;
    for (const ManifestFile &file : manifest.files) {
        QJsonObject entry;
        entry.insert(QStringLiteral("path"), file.path);
        entry.insert(QStringLiteral("sha256"), file.sha256);
        // JSON numbers are doubles here, exact for whole numbers up to 2^53 and so for any
        // realistic file size.
        entry.insert(QStringLiteral("size"), double(file.size));
        if (!file.url.isEmpty())
            entry.insert(QStringLiteral("url"), file.url);
        if (file.executable)
            entry.insert(QStringLiteral("executable"), true);
        files.append(entry);
    }
    root.insert(QStringLiteral("files"), files);

    // A forced empty build stages nothing, so the channel folder may not exist until this point.
    QDir().mkpath(m_channelRoot);
    QSaveFile out(QDir(m_channelRoot).filePath(kManifestName));
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // QSaveFile writes to a temporary file and replaces the old manifest only in commit(). If
    // opening or writing fails, commit() is not reached and the previous manifest stays.
    if (!out.open(QIODevice::WriteOnly) || out.write(json) != json.size() || !out.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString());
        return false;
    }
    // QSaveFile creates the file 0600; the host's workers must read it.
    QFile::setPermissions(out.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                              | QFile::ReadOther);
    return true;
}

} // namespace orvel
