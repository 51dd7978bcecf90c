#pragma once

#include "data/manifest.h"
#include "game/folderrecords.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace orvel {

// What the launcher is doing with the game; gamestate::name() gives the texts.
enum class GameState {
    Checking,
    NotInstalled,
    Installed,
    UpdateAvailable,
    Downloading,
    Installing,
    Verifying,
    Repairing,
    Launching,
    Running,
    Error,
};

// Reachability of the studio's services, as the status badge shows it.
enum class ServiceStatus {
    Connecting,
    Online,
    Offline,
    Maintenance,
    Degraded,
};

// A state with its one line of text, as the action bar shows it.
struct StateView
{
    GameState state = GameState::Checking;
    QString detail;

    // An empty detail stands for the state's own name.
    static StateView of(GameState state, const QString &detail);
    bool operator==(const StateView &other) const
    {
        return state == other.state && detail == other.detail;
    }
    bool operator!=(const StateView &other) const { return !(*this == other); }
};

// Who owns the state besides the records on disk.
enum class Occupant {
    Nobody,
    Job,          // a download, verification or repair; its outcome ends the state
    GameStarting, // the game process has been asked to start
    GameRunning,
};

// Everything the resting state is derived from, read by the orchestrator.
struct StateSnapshot
{
    FolderRecords folder;
    Manifest latest;               // the channel's build from the last answered check
    QList<ManifestFile> pendingFiles;
    Occupant occupant = Occupant::Nobody;
    ServiceStatus service = ServiceStatus::Connecting;
    // INSTALL was pressed while a check was still to answer.
    bool pressAwaitsCheck = false;
    qint64 estimatedSize = 0; // the profile's guess while no manifest is known
    QString title;
};

namespace gamestate {

// Display text of a state; empty for a value outside the enum.
QString name(GameState state);
// The states in which a job or a pass owns the game files.
bool isBusy(GameState state);
// The busy states that can be cancelled: all but Installing, whose step
// writes the records.
bool isCancellable(GameState state);

// A newer build whose files are all in place already (it only drops files
// or names another executable) still has to be applied.
bool updateReadyWithoutDownload(const StateSnapshot &snapshot);

// The state the snapshot calls for; nothing while a job owns the state,
// since its own outcome ends it.
std::optional<StateView> derive(const StateSnapshot &snapshot);

} // namespace gamestate

} // namespace orvel

Q_DECLARE_METATYPE(orvel::GameState)
Q_DECLARE_METATYPE(orvel::ServiceStatus)
