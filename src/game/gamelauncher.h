#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvel {

class InstallManager;

// Starts the game and watches its process. The game belongs to the player:
// a game still running when the launcher ends is left to run on its own.
// Owned by the game orchestrator.
class GameLauncher : public QObject
{
    Q_OBJECT

public:
    explicit GameLauncher(QObject *parent = nullptr);
    ~GameLauncher() override;

    // Why the folder's files must not be started: a mix of two builds, or
    // no executable. The state stays Update available with stateDetail.
    struct Refusal
    {
        QString stateDetail;
        QString message;
        QString detail;
    };
    static std::optional<Refusal> refusal(const InstallManager &install);

    void start(const QString &executable, const QStringList &arguments);

    // Asked to start and not ended yet.
    bool isActive() const;
    bool isRunning() const;

signals:
    void started();
    void failed(const QString &message, const QString &detail);
    void finished();

private:
    void onError(QProcess::ProcessError error);
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);

    QProcess *m_process = nullptr;
};

} // namespace orvel
