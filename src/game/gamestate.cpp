/*
 * Turns a snapshot of the folder records, the latest known build and the current occupant into one
 * state and its line of text. The functions keep no state of their own, so the result depends only
 * on the arguments and the installed translation. derive() is a chain of early returns, which
 * makes the order of its tests their priority: occupant first, then a waiting press, then the
 * records. It never yields Downloading, Installing, Verifying, Repairing or Error; those come from
 * the running job or the caller.
 */
#include "game/gamestate.h"

#include "app/format.h"

#include <QCoreApplication>

namespace orvel {

StateView StateView::of(GameState state, const QString &detail)
{
    return {state, detail.isEmpty() ? gamestate::name(state) : detail};
}

namespace gamestate {

QString name(GameState state)
{
    // Without a default label, a compiler that checks enum switches can point at a state added
    // later but not named here.
    switch (state) {
    case GameState::Checking:
        return QCoreApplication::translate("orvel::gamestate", "Checking installation");
    case GameState::NotInstalled:
        return QCoreApplication::translate("orvel::gamestate", "Not installed");
    case GameState::Installed:
        return QCoreApplication::translate("orvel::gamestate", "Installed");
    case GameState::UpdateAvailable:
        return QCoreApplication::translate("orvel::gamestate", "Update available");
    case GameState::Downloading:
        return QCoreApplication::translate("orvel::gamestate", "Downloading");
    case GameState::Installing:
        return QCoreApplication::translate("orvel::gamestate", "Installing");
    case GameState::Verifying:
        return QCoreApplication::translate("orvel::gamestate", "Verifying files");
    case GameState::Repairing:
        return QCoreApplication::translate("orvel::gamestate", "Repairing files");
    case GameState::Launching:
        return QCoreApplication::translate("orvel::gamestate", "Launching");
    case GameState::Running:
        return QCoreApplication::translate("orvel::gamestate", "Running");
    case GameState::Error:
        return QCoreApplication::translate("orvel::gamestate", "Something went wrong");
    }
    return QString();
}

bool isBusy(GameState state)
{
    switch (state) {
    case GameState::Downloading:
    case GameState::Installing:
    case GameState::Verifying:
    case GameState::Repairing:
        return true;
    // A state added to the enum counts as idle until it is listed above.
    default:
        return false;
    }
}

bool isCancellable(GameState state)
{
    return isBusy(state) && state != GameState::Installing;
}

// InstallJob::planUpdate() asks the same question, so the state offered here and the plan made for
// it agree. Both manifests must be valid before their builds are compared.
bool updateReadyWithoutDownload(const StateSnapshot &snapshot)
{
    return snapshot.pendingFiles.isEmpty() && snapshot.latest.valid && snapshot.folder.recorded.valid
        && snapshot.latest.isNewerThan(snapshot.folder.recorded);
}

std::optional<StateView> derive(const StateSnapshot &snapshot)
{
    // A resting state now (a late update check, a folder change) would hide
    // the progress and offer a second start beside the running job.
    switch (snapshot.occupant) {
    case Occupant::Job:
        return std::nullopt;
    case Occupant::GameStarting:
        return StateView{GameState::Launching,
                         QCoreApplication::translate("orvel::gamestate", "Starting %1").arg(snapshot.title)};
    case Occupant::GameRunning:
        return StateView{GameState::Running,
                         QCoreApplication::translate("orvel::gamestate", "%1 is running").arg(snapshot.title)};
    case Occupant::Nobody:
        break;
    }

    // The flag alone is not enough: once the service status leaves Connecting, the records decide
    // again even if the flag is still set.
    if (snapshot.pressAwaitsCheck && snapshot.service == ServiceStatus::Connecting)
        return StateView{GameState::Checking,
                         QCoreApplication::translate("orvel::gamestate", "Checking for updates")};

    if (!snapshot.folder.hasRecord) {
        const qint64 required =
            snapshot.latest.valid ? snapshot.latest.totalSize() : snapshot.estimatedSize;
        // With no valid manifest and an estimate of 0, required is 0 and the plain text replaces a
        // meaningless size.
        if (required < 1)
            return StateView{GameState::NotInstalled,
                             QCoreApplication::translate("orvel::gamestate", "Not installed")};
        return StateView{GameState::NotInstalled,
                         QCoreApplication::translate("orvel::gamestate", "%1 required")
                             .arg(format::bytes(required))};
    }

    // Tested before the pending files, so an interrupted update is named as such even when files
    // remain to be fetched.
    if (snapshot.folder.updateUnfinished)
        return StateView{GameState::UpdateAvailable,
                         QCoreApplication::translate("orvel::gamestate", "The last update did not finish")};

    if (!snapshot.pendingFiles.isEmpty())
        return StateView{GameState::UpdateAvailable,
                         QCoreApplication::translate("orvel::gamestate", "%1 to download")
                             .arg(format::bytes(Manifest::totalSize(snapshot.pendingFiles)))};

    // A record that is there but cannot be read leaves the build unknown:
    // UPDATE repairs it, PLAY could start any mix of files.
    if (!snapshot.folder.recorded.valid)
        return StateView{GameState::UpdateAvailable,
                         QCoreApplication::translate("orvel::gamestate",
                                                     "The installed build could not be read")};

    // Pending files and an unreadable record have returned above, so only a valid, newer latest
    // build gets here.
    if (updateReadyWithoutDownload(snapshot))
        return StateView{GameState::UpdateAvailable,
                         QCoreApplication::translate("orvel::gamestate", "Version %1 is ready to install")
                             .arg(snapshot.latest.version)};

    // The recorded manifest is known to be valid by now, so its version can be shown.
    if (snapshot.folder.executablePresent)
        return StateView{GameState::Installed,
                         QCoreApplication::translate("orvel::gamestate", "Version %1 installed")
                             .arg(snapshot.folder.recorded.version)};

    // The record is readable and nothing is pending, yet the executable is missing, so the folder
    // must not be offered as playable.
    return StateView{GameState::UpdateAvailable,
                     QCoreApplication::translate("orvel::gamestate", "Game files are incomplete")};
}

} // namespace gamestate

} // namespace orvel
