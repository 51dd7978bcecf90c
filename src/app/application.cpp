#include "app/application.h"

#include "app/autostart.h"
#include "app/configmanager.h"
#include "app/logging.h"
#include "app/paths.h"
#include "app/singleinstance.h"
#include "app/startup.h"
#include "data/gameprofile.h"
#include "game/gamemanager.h"
#include "net/accountmanager.h"
#include "net/apiclient.h"
#include "net/trust.h"
#include "shell/mainwindow.h"
#include "shell/trayicon.h"
#include "theme/motion.h"
#include "theme/theme.h"

#ifdef Q_OS_UNIX
#include "app/unixsignalwatcher.h"
#include <csignal>
#endif

#include <QIcon>
#include <QNetworkAccessManager>
#include <QSslSocket>
#include <QSysInfo>

namespace orvel {

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("OrvelLauncher"));
    setOrganizationName(QStringLiteral("Orvel Games"));
    setOrganizationDomain(QStringLiteral("orvelgames.example"));
    setApplicationVersion(QStringLiteral(ORVEL_VERSION));
    // The name of the installed desktop entry: Wayland compositors group the
    // window with its menu entry and icon by it.
    setDesktopFileName(QStringLiteral(ORVEL_APP_ID));
    setWindowIcon(QIcon(QStringLiteral(":/icons/orvel-mark.png")));
    setQuitOnLastWindowClosed(true);
}

Application::~Application()
{
    // Aborted requests call back into their owners, so all of them must
    // still exist at this point.
    if (m_api)
        m_api->abortAll();

    m_mainWindow.reset();
    m_game.reset();
    m_account.reset();
    m_api.reset();
    m_network.reset();

    if (m_config) {
        m_config->save();
        m_config.reset();
    }

    if (m_started) {
        qCInfo(lcApp) << "Launcher stopped";
        logging::shutdown();
    }
    m_instance.reset();

#ifdef Q_OS_UNIX
    // Kept to the very end, so a second signal during teardown cannot cut
    // the final save short.
    m_signalWatcher.reset();
#endif
}

bool Application::initialize()
{
    const QString dataFolder = paths::dataDirectory();
    paths::ensureDirectory(dataFolder);

    // Before anything is written: a second start only passes its request on.
    const bool autostarted = startup::hasAutostartSwitch(arguments());
    m_instance = std::make_unique<SingleInstance>(dataFolder);
    if (!m_instance->claim(autostarted ? QByteArrayLiteral("autostart")
                                       : QByteArrayLiteral("show"))) {
        qCInfo(lcApp) << "The launcher is already running for this user; handed over to it";
        m_instance.reset();
        m_handedOver = true;
        return true;
    }

    logging::install();
    m_started = true;
    watchTerminationSignals();

    qCInfo(lcApp) << "Orvel Games Launcher" << applicationVersion() << "starting";
    qCInfo(lcApp) << "Host:" << QSysInfo::prettyProductName()
                  << QSysInfo::currentCpuArchitecture();
    qCInfo(lcApp) << "Qt:" << qVersion() << "TLS:"
                  << (QSslSocket::supportsSsl() ? "available" : "unavailable");
    qCInfo(lcApp) << "Data directory:" << dataFolder;

    // Before the first network object, so every TLS configuration copied
    // from the default one already trusts the extra authorities.
    trust::addExtraCaCertificatesFromEnvironment();

    m_config = std::make_unique<ConfigManager>();
    m_config->load();

    // Before any window exists, so every widget is born with the palette,
    // the font and the stylesheet.
    Theme::apply();
    theme::setAnimationsEnabled(m_config->boolValue(QStringLiteral("appearance.animations"), true));

    m_network = std::make_unique<QNetworkAccessManager>();
    m_api = std::make_unique<ApiClient>();
    m_account = std::make_unique<AccountManager>(m_api.get());
    m_game = std::make_unique<GameManager>(m_config.get(), m_api.get(), m_network.get());

    autostart::repairIfStale();

    m_mainWindow = std::make_unique<MainWindow>(m_config.get(), m_game.get(), m_api.get());

    const bool trayWanted = m_config->boolValue(QStringLiteral("launcher.minimizeToTray"), false);
    const bool trayAvailable = TrayIcon::isSystemTrayAvailable();
    const bool toTray = startup::opensToTray(arguments(), trayWanted, trayAvailable);
    qCInfo(lcApp).nospace() << "Start: autostart switch " << (autostarted ? "given" : "not given")
                            << ", tray " << (trayWanted ? "wanted" : "not wanted") << ", tray "
                            << (trayAvailable ? "available" : "not available") << ": "
                            << (toTray ? "opening to the tray" : "showing the window");
    if (toTray)
        qCInfo(lcApp) << "Autostart: opening to the tray";
    else
        m_mainWindow->show();

    // Another start of the same launcher brings this window forward; one
    // by the autostart entry has nothing to add.
    connect(m_instance.get(), &SingleInstance::requestReceived, this,
            [this](const QByteArray &request) {
                if (request == "show") {
                    qCInfo(lcApp) << "Started again: bringing the window forward";
                    m_mainWindow->bringForward();
                } else {
                    qCInfo(lcApp) << "Started again by" << request << "- nothing to do";
                }
            });

    m_account->start();
    m_game->start();

    qCInfo(lcApp) << "Launcher ready. Game profile:" << GameProfile::instance().title;
    return true;
}

void Application::watchTerminationSignals()
{
#ifdef Q_OS_UNIX
    // The end of a session arrives as a signal; quitting the event loop lets
    // the teardown save the configuration instead of dying mid-run.
    m_signalWatcher = std::make_unique<UnixSignalWatcher>();
    connect(m_signalWatcher.get(), &UnixSignalWatcher::signalReceived, this,
            [](int signalNumber) {
                qCInfo(lcApp) << "Received signal" << signalNumber << "- quitting";
                QCoreApplication::quit();
            });
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        if (!m_signalWatcher->watch(signalNumber))
            qCWarning(lcApp) << "Could not watch signal" << signalNumber;
    }
#endif
}

} // namespace orvel
