#pragma once

#include "data/manifest.h"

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
    // (stopped between writing one and removing the other) is dropped,
    // unless a job owns the folder.
    static FolderRecords read(InstallManager &install, bool jobRunning);
};

} // namespace orvel
