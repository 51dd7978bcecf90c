#include "game/gamestate.h"

#include "app/format.h"

namespace orvel {

StateView StateView::of(GameState state, const QString &detail)
{
    return {state, detail.isEmpty() ? gamestate::name(state) : detail};
}

namespace gamestate {

QString name(GameState state)
{
    switch (state) {
    case GameState::Checking:
        return QStringLiteral("Checking installation");
    case GameState::NotInstalled:
        return QStringLiteral("Not installed");
    case GameState::Installed:
        return QStringLiteral("Installed");
    case GameState::UpdateAvailable:
        return QStringLiteral("Update available");
    case GameState::Downloading:
        return QStringLiteral("Downloading");
    case GameState::Installing:
        return QStringLiteral("Installing");
    case GameState::Verifying:
        return QStringLiteral("Verifying files");
    case GameState::Repairing:
        return QStringLiteral("Repairing files");
    case GameState::Launching:
        return QStringLiteral("Launching");
    case GameState::Running:
        return QStringLiteral("Running");
    case GameState::Error:
        return QStringLiteral("Something went wrong");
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
    default:
        return false;
    }
}

bool isCancellable(GameState state)
{
    return isBusy(state) && state != GameState::Installing;
}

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
        return StateView{GameState::Launching, QStringLiteral("Starting %1").arg(snapshot.title)};
    case Occupant::GameRunning:
        return StateView{GameState::Running, QStringLiteral("%1 is running").arg(snapshot.title)};
    case Occupant::Nobody:
        break;
    }

    if (snapshot.pressAwaitsCheck && snapshot.service == ServiceStatus::Connecting)
        return StateView{GameState::Checking, QStringLiteral("Checking for updates")};

    if (!snapshot.folder.hasRecord) {
        const qint64 required =
            snapshot.latest.valid ? snapshot.latest.totalSize() : snapshot.estimatedSize;
        if (required < 1)
            return StateView{GameState::NotInstalled, QStringLiteral("Not installed")};
        return StateView{GameState::NotInstalled,
                         QStringLiteral("%1 required").arg(format::bytes(required))};
    }

    if (snapshot.folder.updateUnfinished)
        return StateView{GameState::UpdateAvailable, QStringLiteral("The last update did not finish")};

    if (!snapshot.pendingFiles.isEmpty())
        return StateView{GameState::UpdateAvailable,
                         QStringLiteral("%1 to download")
                             .arg(format::bytes(Manifest::totalSize(snapshot.pendingFiles)))};

    // A record that is there but cannot be read leaves the build unknown:
    // UPDATE repairs it, PLAY could start any mix of files.
    if (!snapshot.folder.recorded.valid)
        return StateView{GameState::UpdateAvailable,
                         QStringLiteral("The installed build could not be read")};

    if (updateReadyWithoutDownload(snapshot))
        return StateView{GameState::UpdateAvailable,
                         QStringLiteral("Version %1 is ready to install").arg(snapshot.latest.version)};

    if (snapshot.folder.executablePresent)
        return StateView{GameState::Installed,
                         QStringLiteral("Version %1 installed").arg(snapshot.folder.recorded.version)};

    return StateView{GameState::UpdateAvailable, QStringLiteral("Game files are incomplete")};
}

} // namespace gamestate

} // namespace orvel
