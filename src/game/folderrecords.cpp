#include "game/folderrecords.h"

#include "install/installmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>

namespace orvel {

FolderRecords FolderRecords::read(InstallManager &install, bool jobRunning)
{
    FolderRecords records;
    records.hasRecord = install.hasInstalledRecord();
    records.recorded = install.installedManifest();
    records.updateUnfinished = install.hasPendingRecord();
    if (records.updateUnfinished && !jobRunning && !updateLeftUnfinished(install)) {
        install.clearPending();
        records.updateUnfinished = false;
    }
    if (records.updateUnfinished)
        records.unfinished = install.pendingManifest();
    const QString executable = install.executablePath();
    records.executablePresent = !executable.isEmpty() && QFileInfo::exists(executable);
    return records;
}

bool FolderRecords::updateLeftUnfinished(const InstallManager &install)
{
    if (!install.hasPendingRecord())
        return false;
    const Manifest pending = install.pendingManifest();
    const Manifest installed = install.installedManifest();
    return !pending.valid || !installed.valid || pending.toJson() != installed.toJson();
}

qint64 FolderRecords::remainingBytes(const QString &root, const QList<ManifestFile> &files,
                                     bool updateUnfinished)
{
    // After a cancelled or interrupted job part of the pending files is on
    // disk already: a ".part" resumes where it stopped, and with an
    // unfinished update a file in place at its full size is only hashed
    // again. Only without one can a file in place be the old build's.
    const QDir folder(root);
    qint64 left = 0;
    for (const ManifestFile &file : files) {
        const QString path = folder.filePath(file.path);
        if (updateUnfinished) {
            const QFileInfo done(path);
            if (done.isFile() && !done.isSymLink() && done.size() == file.size)
                continue;
        }
        const QFileInfo part(path + QStringLiteral(".part"));
        const qint64 have = part.isFile() && !part.isSymLink() ? part.size() : 0;
        left += std::max<qint64>(0, file.size - std::min(have, file.size));
    }
    return left;
}

} // namespace orvel
