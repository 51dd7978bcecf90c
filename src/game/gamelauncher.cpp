/*
 * Runs the game as a child process and reports its start, failure and end as signals. The static
 * refusal check looks at the folder on disk and is meant to come before start, which does not
 * repeat it. One QProcess, made at the first start, serves later starts too, and the state queries
 * read it directly. On destruction a live process is handed over to run on.
 */
#include "game/gamelauncher.h"

#include "app/logging.h"
#include "data/gameprofile.h"
#include "game/folderrecords.h"
#include "game/gameprocess.h"
#include "install/installmanager.h"

#include <QFileInfo>
#include <QMetaEnum>

namespace orvel {

GameLauncher::GameLauncher(QObject *parent)
    : QObject(parent)
{
}

// Deleting the process object would kill a game that still runs and lose the
// player's unsaved progress.
GameLauncher::~GameLauncher()
{
    if (isActive()) {
        qCInfo(lcGame).noquote()
            << QStringLiteral("Leaving %1 running").arg(GameProfile::instance().title);
        gameprocess::leaveRunning(m_process);
        m_process = nullptr;
    }
}

// True from the moment of starting, while isRunning waits until the process is really up; before
// the first start there is no process and both are false.
bool GameLauncher::isActive() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool GameLauncher::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// The unfinished update is tested first, because an executable may well exist among mixed files
// and would pass the second test.
std::optional<GameLauncher::Refusal> GameLauncher::refusal(const InstallManager &install)
{
    if (FolderRecords::updateLeftUnfinished(install)) {
        return Refusal{
            tr("The last update did not finish"),
            tr("The last update of the game did not finish, so its files may be a mix "
               "of two versions.\n\nPress UPDATE to finish the update, then play."),
            QStringLiteral("Launch refused: pending update recorded in %1")
                .arg(install.pendingRecordPath())};
    }
    const QString executable = install.executablePath();
    if (executable.isEmpty() || !QFileInfo::exists(executable)) {
        return Refusal{
            tr("Game files are incomplete"),
            tr("The game could not be started because its files are missing.\n\n"
               "Verify the game files from Settings to repair the installation."),
            QStringLiteral("Executable not found at %1").arg(executable)};
    }
    return std::nullopt;
}

void GameLauncher::start(const QString &executable, const QStringList &arguments)
{
    // The connections are made once, with the process; repeating them at each start would deliver
    // each signal several times.
    if (!m_process) {
        m_process = new QProcess(this);
        connect(m_process, &QProcess::started, this, &GameLauncher::started);
        connect(m_process, &QProcess::errorOccurred, this, &GameLauncher::onError);
        connect(m_process, &QProcess::finished, this, &GameLauncher::onFinished);
        gameprocess::keepApart(m_process);
    }

    // Without this the game would inherit the launcher's own working directory and resolve
    // relative paths there.
    m_process->setWorkingDirectory(QFileInfo(executable).absolutePath());
    qCInfo(lcGame) << "Launching" << executable << arguments;
    m_process->setProgram(executable);
    m_process->setArguments(arguments);
    // Nobody reads the game's output; kept in pipes, all it ever prints
    // would pile up in the launcher's memory while the game runs.
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->start();
}

// A process that fails to start never emits finished, so failed is the one signal that tells the
// owner about that ending.
void GameLauncher::onError(QProcess::ProcessError error)
{
    const QString errorText = m_process->errorString();
    qCCritical(lcGame) << "Game process error:"
                       << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error)
                       << errorText;
    // The files are fine then; verifying them would not help.
    const bool argumentsTooLong = error == QProcess::FailedToStart
        && gameprocess::argumentsTooLong(m_process->program(), m_process->arguments());
    emit failed(argumentsTooLong
                    ? tr("The game could not be started because its launch arguments "
                         "are too long.\n\nShorten the launch arguments in Settings.")
                    : tr("The game could not be started.\n\n"
                         "If this keeps happening, verify the game files from Settings."),
                errorText);
}

// A crash and a normal exit differ in the log alone; both emit finished, so the owner refreshes
// its state either way.
void GameLauncher::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    qCInfo(lcGame) << "Game exited with code" << exitCode
                   << (exitStatus == QProcess::CrashExit ? "(crashed)" : "(normal)");
    emit finished();
}

} // namespace orvel
