#pragma once

#include "data/manifest.h"

#include <QList>
#include <QString>

namespace orvel {

class InstallManager;

// What the installation folder's records say, read again at every state
// refresh; the orchestrator's view of the disk.
struct FolderRecords
{
    bool hasRecord = false;        // an installed record, readable or not
    Manifest recorded;             // invalid when there is none or it is unreadable
    bool updateUnfinished = false; // a pending record
    Manifest unfinished;
    bool executablePresent = false;

    // A pending record left beside an installed record of the same build
    // (stopped between writing one and removing the other) is only a note
    // left over: dropped, and ignored where it cannot go yet, unless a job
    // owns the folder.
    static FolderRecords read(InstallManager &install, bool jobRunning);
    // A pending record that is more than such a note.
    static bool updateLeftUnfinished(const InstallManager &install);
    // The part of files still to be fetched into root, less what earlier
    // attempts left on disk.
    static qint64 remainingBytes(const QString &root, const QList<ManifestFile> &files,
                                 bool updateUnfinished);
};

} // namespace orvel
