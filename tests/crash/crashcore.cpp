// The launcher's core without its window, for the crash-consistency driver:
// one run installs or updates the configured folder from the profile's
// channel and exits 0 once the game is installed. The driver SIGKILLs it at
// random moments; ORVEL_CRASH_KILL_AT="text[#n]" makes it kill itself at the
// n-th log line that holds text (the finishing steps are found that way).
//
//   orvel-crashcore --root DIR --channel ID --ca CA.pem
//
// The profile comes from game.json beside this program, the configuration
// from $XDG_CONFIG_HOME, both set up by the driver.

#include "app/configmanager.h"
#include "game/gamemanager.h"
#include "net/apiclient.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

using namespace orvel;

namespace {

QByteArray g_killText;
int g_killAfter = 1;
int g_seen = 0;

void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = QByteArray(context.category ? context.category : "default") + ": "
        + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    if (!g_killText.isEmpty() && line.contains(g_killText) && ++g_seen == g_killAfter) {
        std::fflush(stderr);
#ifdef Q_OS_UNIX
        ::kill(::getpid(), SIGKILL);
#else
        // No destructor, no flush: as abrupt as the driver's kill.
        std::_Exit(137);
#endif
    }
}

QString option(const QStringList &arguments, const QString &name)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("OrvelLauncher"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVEL_VERSION));

    const QByteArray killAt = qgetenv("ORVEL_CRASH_KILL_AT");
    const qsizetype hash = killAt.lastIndexOf('#');
    g_killText = hash > 0 ? killAt.left(hash) : killAt;
    g_killAfter = hash > 0 ? killAt.mid(hash + 1).toInt() : 1;
    qInstallMessageHandler(handler);

    const QStringList arguments = app.arguments();
    const QString root = option(arguments, QStringLiteral("--root"));
    const QString channel = option(arguments, QStringLiteral("--channel"));
    const QString ca = option(arguments, QStringLiteral("--ca"));
    if (root.isEmpty() || channel.isEmpty() || ca.isEmpty()) {
        std::fprintf(stderr, "usage: orvel-crashcore --root DIR --channel ID --ca CA.pem\n");
        return 64;
    }
    // The driver's own test CA, added to the system ones; verification stays on.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(ca);
    if (authorities.isEmpty()) {
        std::fprintf(stderr, "no certificate in %s\n", qPrintable(ca));
        return 64;
    }
    tls.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(tls);

    ConfigManager config;
    config.load();
    config.setValue(QStringLiteral("game.installPath"), root);
    config.setValue(QStringLiteral("game.channel"), channel);
    config.setValue(QStringLiteral("launcher.autoCheckUpdates"), true);
    auto api = std::make_unique<ApiClient>();
    auto network = std::make_unique<QNetworkAccessManager>();
    auto owned = std::make_unique<GameManager>(&config, api.get(), network.get());
    GameManager &game = *owned;

    int exitCode = -1;
    bool pressed = false;
    const auto finish = [&](int code) {
        if (exitCode < 0) {
            exitCode = code;
            QTimer::singleShot(0, &app, [&app, code] { app.exit(code); });
        }
    };
    QObject::connect(&game, &GameManager::serviceStatusChanged, &app,
                     [&](ServiceStatus status, const QString &) {
        if (status == ServiceStatus::Connecting || pressed)
            return;
        if (status != ServiceStatus::Online) {
            finish(2);
            return;
        }
        // The state follows the status within the same outcome.
        QTimer::singleShot(0, &app, [&] {
            if (pressed)
                return;
            if (game.state() == GameState::Installed) {
                finish(0);
                return;
            }
            pressed = true;
            game.primaryAction();
        });
    });
    QObject::connect(&game, &GameManager::stateChanged, &app, [&](GameState state, const QString &) {
        if (pressed && state == GameState::Installed)
            finish(0);
    });
    QObject::connect(&game, &GameManager::errorOccurred, &app,
                     [&](const QString &message, const QString &detail) {
        std::fprintf(stderr, "error: %s | %s\n", qPrintable(message), qPrintable(detail));
        finish(3);
    });
    QTimer::singleShot(120000, &app, [&] { finish(4); });

    game.start();
    const int code = app.exec();
    std::fprintf(stdout, "state: %s\n", qPrintable(GameManager::stateName(game.state())));
    config.save();
    // The network managers' worker threads end after their owners; they
    // get the time to finish before the process does, as in the launcher's
    // own shutdown.
    owned.reset();
    api.reset();
    network.reset();
    QTimer::singleShot(100, &app, &QCoreApplication::quit);
    app.exec();
    return code;
}
