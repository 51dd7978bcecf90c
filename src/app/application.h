#pragma once

#include <QApplication>

#include <memory>

class QNetworkAccessManager;

namespace orvel {

class AccountManager;
class ApiClient;
class ConfigManager;
class GameManager;
class MainWindow;
class SingleInstance;
class UnixSignalWatcher;

// The launcher process: sets its identity, runs the start-up sequence and
// owns the long-lived objects, which it deletes itself in a fixed order.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv);
    ~Application() override;

    bool initialize();
    // True when another launcher of this user runs and took the request:
    // there is nothing to run here.
    bool handedOver() const { return m_handedOver; }

private:
    void watchTerminationSignals();

    std::unique_ptr<SingleInstance> m_instance;
    bool m_handedOver = false;
    bool m_started = false;
    // Creation order; teardown deletes them in reverse, configuration last.
    std::unique_ptr<ConfigManager> m_config;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<AccountManager> m_account;
    std::unique_ptr<GameManager> m_game;
    std::unique_ptr<MainWindow> m_mainWindow;
#ifdef Q_OS_UNIX
    std::unique_ptr<UnixSignalWatcher> m_signalWatcher;
#endif
};

} // namespace orvel
