#include "game/folderrecords.h"

#include "install/installmanager.h"

#include <QFileInfo>
#include <QJsonObject>

namespace orvel {

FolderRecords FolderRecords::read(InstallManager &install, bool jobRunning)
{
    FolderRecords records;
    records.hasRecord = install.hasInstalledRecord();
    records.recorded = install.installedManifest();
    records.updateUnfinished = install.hasPendingRecord();
    if (records.updateUnfinished)
        records.unfinished = install.pendingManifest();
    // The update did finish.
    if (records.unfinished.valid && records.recorded.valid
        && records.unfinished.toJson() == records.recorded.toJson() && !jobRunning
        && install.clearPending()) {
        records.updateUnfinished = false;
        records.unfinished = Manifest();
    }
    const QString executable = install.executablePath();
    records.executablePresent = !executable.isEmpty() && QFileInfo::exists(executable);
    return records;
}

} // namespace orvel
