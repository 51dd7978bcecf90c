#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace orvel {

class ApiClient;
class ConfigManager;
class GameManager;
struct DownloadProgress;
enum class GameState;
enum class ServiceStatus;

// PLACEHOLDER for the real main window (frameless shell, title bar, pages,
// action bar, tray). It is a plain window of standard widgets so that the
// core can be driven end to end today: it only listens to the orchestrator's
// signals and calls its public operations, as the real window will.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    MainWindow(ConfigManager *config, GameManager *game, ApiClient *api,
               QWidget *parent = nullptr);
    ~MainWindow() override;

private:
    void onStateChanged(GameState state, const QString &detail);
    void onServiceStatusChanged(ServiceStatus status, const QString &detail);
    void onDownloadProgress(const DownloadProgress &progress);
    void onVerificationProgress(double fraction, const QString &currentFile);
    void onError(const QString &message, const QString &detail);
    void chooseInstallFolder();
    void refreshInformation();

    ConfigManager *m_config = nullptr; // not owned
    GameManager *m_game = nullptr;     // not owned
    ApiClient *m_api = nullptr;        // not owned

    QLabel *m_status = nullptr;
    QLabel *m_stateLine = nullptr;
    QLabel *m_information = nullptr;
    QLabel *m_folder = nullptr;
    QProgressBar *m_progress = nullptr;
    QComboBox *m_channels = nullptr;
    QPushButton *m_primary = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_verify = nullptr;
};

} // namespace orvel
