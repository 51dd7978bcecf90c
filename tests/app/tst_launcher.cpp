/*
 * Tests the launcher as a user's desktop would meet it: the built program runs as a child process,
 * and the tests judge it by its log, its configuration file, its exit code and its answer to
 * signals. LauncherRun supplies the private folders and the environment. A test calls prepare()
 * first, may then write a configuration, calls start(), waits for the ready line in the log and
 * ends the child with stop(). Only the tray decision is also tested directly, as a plain function
 * call.
 */
#include "app/singleinstance.h"
#include "app/startup.h"
#include "support/httpstestserver.h"
#include "support/testca.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace orvel;

namespace {

// Nothing listens on port 9 of the loopback, so every request the launcher
// makes fails at once and nothing leaves the machine, not even a name lookup.
const QString kNowhere = QStringLiteral("https://127.0.0.1:9");
// Matches a stamp such as 2026-08-31 14:05:09.123, which is 23 characters long. It carries no
// anchor of its own; afterStamp() adds one.
const QString kStamp = QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}");

// One launcher copy in a temporary folder, with its own home and an override
// profile beside it, started as a child process.
class LauncherRun
{
public:
    // A constructor cannot report a failure to the test, so the result is kept in m_valid and
    // prepare() turns it into an error text.
    LauncherRun()
    {
        m_valid = m_root.isValid() && QDir(m_root.path()).mkpath("bin")
                  && QDir(m_root.path()).mkpath("home") && QDir(m_root.path()).mkpath("config");
    }

    // manifestBase: where the channels' manifests live.
    bool prepare(QString *error, const QString &manifestBase = kNowhere)
    {
        if (!m_valid) {
            *error = QStringLiteral("temporary folder unusable");
            return false;
        }
        // ORVEL_BIN_DIR is a string literal from the build, joined to the file name at compile
        // time.
        const QString source = QStringLiteral(ORVEL_BIN_DIR "/OrvelLauncher");
        // QFile::copy does not overwrite an existing file, so prepare() can succeed only once per
        // object.
        if (!QFile::copy(source, executable())) {
            *error = QStringLiteral("cannot copy %1").arg(source);
            return false;
        }
        // The copy must be executable by its owner, whatever permissions the copying left on it.
        QFile::setPermissions(executable(), QFile::ReadOwner | QFile::WriteOwner
                                                | QFile::ExeOwner);

        QJsonArray channels;
        for (const char *id : {"release", "beta", "playtest", "dev"}) {
            channels.append(QJsonObject{
                {"id", QString::fromLatin1(id)},
                {"name", QString::fromLatin1(id)},
                {"manifest", QStringLiteral("%1/coldmeridian/%2/manifest.json")
                                 .arg(manifestBase, QString::fromLatin1(id))},
            });
        }
        // Only the manifests follow manifestBase. News, status and links keep pointing nowhere, so
        // a test that passes its own server sees manifest requests and no others from this
        // profile.
        const QJsonObject profile{
            {"channels", channels},
            {"endpoints", QJsonObject{{"news", kNowhere + "/api/v1/news"},
                                      {"status", kNowhere + "/api/v1/status"}}},
            {"links", QJsonObject{{"discord", kNowhere + "/discord"},
                                  {"website", kNowhere + "/"},
                                  {"support", kNowhere + "/support"}}},
        };
        // The profile has to lie in the same folder as the copied program, which is why prepare()
        // needs a copy and does not start the built file in place.
        QFile file(QDir(m_root.path()).filePath("bin/game.json"));
        if (!file.open(QIODevice::WriteOnly)) {
            *error = file.errorString();
            return false;
        }
        file.write(QJsonDocument(profile).toJson());
        return true;
    }

    // Where the child puts its single-instance socket. serverName() runs here in the test process,
    // which does not have the child's XDG_RUNTIME_DIR, so only the file name is taken from it and
    // the folder is the one environment() hands over.
    QString socketPath() const
    {
        const QString name = QFileInfo(SingleInstance::serverName(dataDirectory())).fileName();
        return QDir(m_root.path()).filePath("runtime/" + name);
    }

    QString executable() const { return QDir(m_root.path()).filePath("bin/OrvelLauncher"); }
    // Must agree with XDG_CONFIG_HOME in environment(). The first-run test compares this path with
    // the one the launcher logs.
    QString dataDirectory() const
    {
        return QDir(m_root.path()).filePath("config/OrvelGames/Launcher");
    }
    QString configPath() const { return QDir(dataDirectory()).filePath("launcher.json"); }

    // Meant for use before start(): the folder does not exist until the launcher or this method
    // creates it. Truncating makes the given bytes the whole file.
    void writeConfig(const QByteArray &bytes) const
    {
        QDir().mkpath(dataDirectory());
        QFile file(configPath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

    // A missing or unreadable file gives an empty array. Parsed as JSON that becomes an empty
    // object, so the tests' checks for expected keys and values fail instead of reading old data.
    QByteArray readConfig() const
    {
        QFile file(configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // May be called again on the same object after the previous child has ended; the folders,
    // configuration and logs stay. A failure to start is not returned: the caller sees it from
    // process() or when waitUntilReady() times out.
    void start(const QStringList &arguments = {}, const QString &extraCaFile = QString())
    {
        m_process.setProcessEnvironment(environment(extraCaFile));
        m_process.setWorkingDirectory(m_root.path());
        // Standard error is merged in, so output() can show everything the child printed when a
        // check fails.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(executable(), arguments);
        // The process id is noted at once because QProcess forgets it when the child ends, while
        // logPath() still needs it to find the log afterwards.
        if (m_process.waitForStarted(10000))
            m_lastPid = m_process.processId();
    }

    // Another start of the same copy, by the same user, as a second click on
    // the menu entry would make; it is run to its end.
    bool runAgain(const QStringList &arguments, int *exitCode, QString *output)
    {
        // A separate QProcess leaves m_process and m_lastPid with the first launcher, so the log
        // methods keep reading the first one's log while this one runs.
        QProcess again;
        again.setProcessEnvironment(environment(QString()));
        again.setWorkingDirectory(m_root.path());
        again.setProcessChannelMode(QProcess::MergedChannels);
        again.start(executable(), arguments);
        // A launcher that hands over ends by itself. One that wrongly stays open runs into these
        // 20 seconds, is killed below and makes the method return false. The exit code means
        // something only when the method returns true.
        const bool ended = again.waitForFinished(20000);
        *output = QString::fromLocal8Bit(again.readAll());
        *exitCode = again.exitCode();
        if (!ended)
            again.kill();
        return ended && again.exitStatus() == QProcess::NormalExit;
    }

    // Builds the child's environment from the session's own, with each folder variable turned into
    // the temporary folder so that the user's real configuration, cache and logs are not touched.
    // It also creates the runtime folder and writes the screen file, both of which must exist
    // before the child starts.
    QProcessEnvironment environment(const QString &extraCaFile) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A value inherited from the shell running the tests would otherwise change which
        // certificates the launcher accepts.
        env.remove("ORVEL_EXTRA_CA_CERTS");
        if (!extraCaFile.isEmpty())
            env.insert("ORVEL_EXTRA_CA_CERTS", extraCaFile);
        env.insert("HOME", QDir(m_root.path()).filePath("home"));
        env.insert("XDG_CONFIG_HOME", QDir(m_root.path()).filePath("config"));
        env.insert("XDG_DATA_HOME", QDir(m_root.path()).filePath("home/.local/share"));
        env.insert("XDG_CACHE_HOME", QDir(m_root.path()).filePath("home/.cache"));
        env.insert("XDG_STATE_HOME", QDir(m_root.path()).filePath("home/.local/state"));
        // The session's runtime folder, where the single-instance socket
        // lives: a launcher killed by a test leaves nothing in /tmp.
        const QString runtime = QDir(m_root.path()).filePath("runtime");
        QDir().mkpath(runtime);
        // Mode 0700, which the XDG base directory specification requires of a runtime folder.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", runtime);
        // A desktop screen: the offscreen default of 800 x 600 is smaller
        // than the window's minimum, and the window would be fitted to it.
        const QString screens = QDir(m_root.path()).filePath("screens.json");
        QFile screenFile(screens);
        if (screenFile.open(QIODevice::WriteOnly)) {
            // 1920 x 1080 leaves room for the default window of 1400 x 850 that the first-run test
            // expects to find in the configuration.
            screenFile.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1920,
                "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        }
        env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + screens);
        return env;
    }

    // Finds the log by the process id at the end of its name. The result is empty while the child
    // has not created its log yet, which the polling callers take as not ready.
    QString logPath() const
    {
        const QDir logs(QDir(m_root.path()).filePath("home/.local/state/OrvelGames/Launcher/logs"));
        const QStringList names = logs.entryList({"launcher-*.log"}, QDir::Files, QDir::Name);
        // The file of the process started last, never an earlier one's: a
        // test that starts another must not read the first one's lines.
        if (m_lastPid > 0) {
            // The hyphen belongs to the match: without it, process 234 would also accept a name
            // ending in -1234.log.
            const QString own = QStringLiteral("-%1.log").arg(m_lastPid);
            for (const QString &name : names) {
                if (name.endsWith(own))
                    return logs.filePath(name);
            }
            return QString();
        }
        // Reached only while no start has succeeded. The names are sorted, so this is the last one
        // by name.
        return names.isEmpty() ? QString() : logs.filePath(names.last());
    }

    // Reads the file anew on each call, so a list taken earlier does not grow with the log. Take a
    // fresh one after stop() to see the closing lines.
    QStringList logLines() const
    {
        const QString path = logPath();
        if (path.isEmpty())
            return {};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        // A log that ends in a newline splits into one empty piece too many: "a\nb\n" gives a, b
        // and an empty string. Without this, last() would not be the last logged line.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    bool logContains(const QString &text) const
    {
        const QStringList lines = logLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString &line) { return line.contains(text); });
    }

    // The ready line is the signal the tests synchronise on; rewording it in the launcher makes
    // them time out after 30 seconds. Polling keeps the event loop turning, which the test server
    // needs in order to answer.
    bool waitUntilReady()
    {
        return QTest::qWaitFor([this] { return logContains("Launcher ready. Game profile:"); },
                               30000);
    }

    // Sends the signal and waits for the end, so exit code, log and configuration are final when
    // it returns true. The child must be running: processId() is 0 otherwise, and kill() takes 0
    // to mean the caller's own process group.
    bool stop(int signalNumber)
    {
#ifdef Q_OS_UNIX
        ::kill(static_cast<pid_t>(m_process.processId()), signalNumber);
#else
        Q_UNUSED(signalNumber);
        m_process.terminate();
#endif
        return m_process.waitForFinished(30000);
    }

    // The autostart folder lies directly under XDG_CONFIG_HOME, beside the launcher's own folder
    // and not inside it.
    QString autostartEntryPath() const
    {
        return QDir(m_root.path()).filePath("config/autostart/" ORVEL_APP_ID ".desktop");
    }

    QProcess &process() { return m_process; }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

    // A failed check returns from the test at once and leaves the child running. It has to be gone
    // before the members are destroyed, because m_root then deletes the folders it works in.
    ~LauncherRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    // Declared before m_process, so it is destroyed after it.
    QTemporaryDir m_root;
    QProcess m_process;
    // The child started last; it keeps its value after that child ends. Zero means that no start
    // has succeeded.
    qint64 m_lastPid = 0;
    bool m_valid = false;
};

// Gives the line without its time, the leading space included, so that it can be compared with a
// fixed text. A line without a stamp gives an empty string, which fails those comparisons.
QString afterStamp(const QString &line)
{
    const QRegularExpressionMatch m = QRegularExpression("^" + kStamp).match(line);
    return m.hasMatch() ? line.mid(m.capturedLength()) : QString();
}

} // namespace

class tst_Launcher : public QObject
{
    Q_OBJECT

private slots:
    void opensToTray_data();
    void opensToTray();

    void firstRunAndCleanStop_data();
    void firstRunAndCleanStop();
    void corruptConfigurationIsSetAside();
    void configurationIsRewrittenAtExit();
    void autostartWithoutATrayShowsTheWindow();
    void quittingAbortsTheUpdateCheckInFlight();
    void autostartEntryAtStart_data();
    void autostartEntryAtStart();
    void trayDecisionIsLogged_data();
    void trayDecisionIsLogged();
    void secondStartHandsOver();
    void socketOfACrashedLauncherIsTakenOver();
};

// The launcher opens to the tray only when the switch, the setting and the tray are all there. The
// other rows remove one condition each or bend the spelling of the switch, which must match a
// whole argument exactly.
void tst_Launcher::opensToTray_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("minimizeToTray");
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("expected");

    const QString exe = "/opt/orvel/OrvelLauncher";
    QTest::newRow("all three") << QStringList{exe, "--autostart"} << true << true << true;
    QTest::newRow("switch anywhere") << QStringList{exe, "x", "--autostart", "y"} << true << true
                                     << true;
    QTest::newRow("no switch") << QStringList{exe} << true << true << false;
    QTest::newRow("capital letters") << QStringList{exe, "--AUTOSTART"} << true << true << false;
    QTest::newRow("mixed case") << QStringList{exe, "--Autostart"} << true << true << false;
    QTest::newRow("prefix only") << QStringList{exe, "--autostart=1"} << true << true << false;
    QTest::newRow("tray not wanted") << QStringList{exe, "--autostart"} << false << true << false;
    QTest::newRow("no tray") << QStringList{exe, "--autostart"} << true << false << false;
}

void tst_Launcher::opensToTray()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, minimizeToTray);
    QFETCH(bool, trayAvailable);
    QFETCH(bool, expected);
    QCOMPARE(startup::opensToTray(arguments, minimizeToTray, trayAvailable), expected);
}

void tst_Launcher::firstRunAndCleanStop_data()
{
#ifdef Q_OS_UNIX
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
#endif
}

void tst_Launcher::firstRunAndCleanStop()
{
#ifdef Q_OS_UNIX
    QFETCH(int, signalNumber);

    LauncherRun run;
    QString error;
    QVERIFY2(run.prepare(&error), qPrintable(error));
    run.start();
    // The child is usually running by now, and the call then returns true at once. It is repeated
    // because start() does not report a failure, and here the reason can be shown.
    QVERIFY2(run.process().waitForStarted(10000), qPrintable(run.process().errorString()));
    QVERIFY2(run.waitUntilReady(), qPrintable(run.output()));

    const QStringList lines = run.logLines();
    // Four opening lines are checked below, and the ready line makes at least a fifth.
    QVERIFY(lines.size() >= 5);
    QCOMPARE(afterStamp(lines.at(0)),
             QStringLiteral(" [INFO ] orvel.app       Orvel Games Launcher \"0.1.0\" starting"));
    QVERIFY2(afterStamp(lines.at(1)).startsWith(" [INFO ] orvel.app       Host: \""),
             qPrintable(lines.at(1)));
    QVERIFY2(QRegularExpression("^ \\[INFO \\] orvel\\.app       Qt: \\d+\\.\\d+\\.\\d+ TLS: "
                                "(available|unavailable)$")
                 .match(afterStamp(lines.at(2)))
                 .hasMatch(),
             qPrintable(lines.at(2)));
    QCOMPARE(afterStamp(lines.at(3)),
             QStringLiteral(" [INFO ] orvel.app       Data directory: \"%1\"")
                 .arg(run.dataDirectory()));

    // The first run creates the configuration with the default schema.
    const QJsonObject config = QJsonDocument::fromJson(run.readConfig()).object();
    // QJsonObject returns its keys sorted, so this list must stay in alphabetical order.
    QCOMPARE(config.keys(), (QStringList{"appearance", "game", "launcher", "schema", "window"}));
    QCOMPARE(config.value("schema").toInt(), 1);
    QCOMPARE(config.value("window").toObject().value("width").toInt(), 1400);
    QCOMPARE(config.value("window").toObject().value("height").toInt(), 850);
    // The fallback is the opposite of the expected value, here and in the next line, so a missing
    // key fails instead of passing as the default.
    QCOMPARE(config.value("launcher").toObject().value("minimizeToTray").toBool(true), false);
    QCOMPARE(config.value("appearance").toObject().value("animations").toBool(false), true);

    QVERIFY2(run.stop(signalNumber), "the launcher did not end after the signal");
    // A signal that the launcher did not handle would end it by the system's default action, which
    // QProcess reports as CrashExit.
    QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process().exitCode(), 0);
    const QStringList finalLines = run.logLines();
    QVERIFY(!finalLines.isEmpty());
    QCOMPARE(afterStamp(finalLines.last()),
             QStringLiteral(" [INFO ] orvel.app       Launcher stopped"));
    QVERIFY(!run.logContains("Autostart: opening to the tray"));
#else
    QSKIP("signals are a Unix matter");
#endif
}

void tst_Launcher::corruptConfigurationIsSetAside()
{
    LauncherRun run;
    QString error;
    QVERIFY2(run.prepare(&error), qPrintable(error));
    // Cut off inside the object. The width of 1600 is readable to the eye, yet the check below
    // expects the default 1400: nothing is salvaged from a file that does not parse.
    const QByteArray broken = "{\"window\": {\"width\": 1600,";
    run.writeConfig(broken);

    run.start();
    QVERIFY2(run.waitUntilReady(), qPrintable(run.output()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.process().exitCode(), 0);

    const QDir folder(run.dataDirectory());
    const QStringList aside = folder.entryList({"launcher.json.corrupt-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(QRegularExpression("^launcher\\.json\\.corrupt-\\d{14}$").match(aside.first()).hasMatch(),
             qPrintable(aside.first()));
    QFile old(folder.filePath(aside.first()));
    QVERIFY(old.open(QIODevice::ReadOnly));
    // The file is set aside byte for byte, so the user's text is still there to be repaired by
    // hand.
    QCOMPARE(old.readAll(), broken);

    const QJsonObject config = QJsonDocument::fromJson(run.readConfig()).object();
    QCOMPARE(config.value("schema").toInt(), 1);
    QCOMPARE(config.value("window").toObject().value("width").toInt(), 1400);
    QVERIFY(run.logContains("Configuration was not valid JSON ("));
}

void tst_Launcher::configurationIsRewrittenAtExit()
{
    LauncherRun run;
    QString error;
    QVERIFY2(run.prepare(&error), qPrintable(error));
    // Compact on disk: loading a valid file never writes it, so only the
    // teardown save can turn it into the indented full document.
    const QByteArray compact = R"({"window":{"width":1500},"extra":{"kept":true}})";
    run.writeConfig(compact);

    run.start();
    QVERIFY2(run.waitUntilReady(), qPrintable(run.output()));
    // Taken while the launcher runs, this shows that starting did not write the file. Without it,
    // the check after the stop could not tell a save at exit from one at start.
    QCOMPARE(run.readConfig(), compact);
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.process().exitCode(), 0);

    const QByteArray after = run.readConfig();
    QVERIFY2(after != compact, "the configuration was not saved at exit");
    const QJsonObject config = QJsonDocument::fromJson(after).object();
    // The saved document keeps the width that was given, gains the default height that was
    // missing, and carries along a key the launcher's own default configuration does not have.
    QCOMPARE(config.value("window").toObject().value("width").toInt(), 1500);
    QCOMPARE(config.value("window").toObject().value("height").toInt(), 850);
    QCOMPARE(config.value("extra").toObject().value("kept").toBool(), true);
}

// Offscreen there is no tray, so a start by the autostart entry that asks
// for the tray must still show the window. (The exact, case-sensitive
// switch is checked in opensToTray, where the tray's presence is an input:
// here a capital switch could not tell a fault from the missing tray.)
void tst_Launcher::autostartWithoutATrayShowsTheWindow()
{
    LauncherRun run;
    QString error;
    QVERIFY2(run.prepare(&error), qPrintable(error));
    // With both the switch and the setting given, the missing tray is the only thing left that can
    // keep the window open.
    run.writeConfig(R"({"launcher": {"minimizeToTray": true}})");

    run.start({"--autostart"});
    QVERIFY2(run.waitUntilReady(), qPrintable(run.output()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.process().exitCode(), 0);
    QVERIFY(!run.logContains("Autostart: opening to the tray"));
    QVERIFY(run.logContains("Launcher stopped"));
}

void tst_Launcher::quittingAbortsTheUpdateCheckInFlight()
{
    test::HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QString manifest = "/coldmeridian/release/manifest.json";
    test::TestResponse silent;
    // The server takes the request but sends no answer, which holds the update check open until
    // the launcher quits.
    silent.noResponse = true;
    server.setResponse(manifest, silent);

    LauncherRun run;
    QString error;
    // url("/") ends in a slash and prepare() adds its own, so the last character is cut off;
    // otherwise the path would begin with two slashes and miss the one registered above.
    const QString base = server.url("/").toString();
    QVERIFY2(run.prepare(&error, base.left(base.size() - 1)), qPrintable(error));
    // The request only arrives if the launcher trusts the test CA, which it
    // learns from the environment before its first network object.
    run.start({}, test::TestCa::shared().caCertificatePath());
    QVERIFY2(run.waitUntilReady(), qPrintable(run.output()));
    // The signal may be sent only after the request has arrived, since before that there would be
    // nothing in flight to abort.
    QVERIFY2(QTest::qWaitFor([&] { return server.requestCount(manifest) == 1; }, 20000),
             qPrintable(run.logLines().join('\n')));

    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.process().exitCode(), 0);

    const QStringList lines = run.logLines();
    const auto received = std::find_if(lines.begin(), lines.end(), [](const QString &line) {
        return line.contains("Received signal");
    });
    QVERIFY(received != lines.end());
    // The search begins at the signal's line, so a request cancelled earlier does not count.
    // Together with the checks below it proves the order: signal, cancelled request, then the
    // closing line as the very last.
    const auto aborted = std::find_if(received, lines.end(), [](const QString &line) {
        return line.contains("orvel.net") && line.contains("Operation canceled");
    });
    QVERIFY2(aborted != lines.end() && aborted + 1 != lines.end(),
             qPrintable(lines.join('\n')));
    QVERIFY2(afterStamp(lines.last()) == " [INFO ] orvel.app       Launcher stopped",
             qPrintable(lines.join('\n')));
}

void tst_Launcher::autostartEntryAtStart_data()
{
    // The real path cannot stand in the table, because the temporary folder exists only once the
    // test has made its LauncherRun.
    QTest::addColumn<QByteArray>("exec"); // "@" stands for this copy
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("updated");

    // The player turned the row on in a copy since moved or removed: only
    // turning the row on again changes what it starts.
    QTest::newRow("another copy") << QByteArray("\"/old/place/OrvelLauncher\" --autostart")
                                  << QByteArray() << false;
    QTest::newRow("switched off by the desktop") << QByteArray("@")
                                                 << QByteArray("X-GNOME-Autostart-enabled=false\n")
                                                 << false;
    QTest::newRow("this copy, earlier format") << QByteArray("@") << QByteArray() << true;
}

void tst_Launcher::autostartEntryAtStart()
{
#ifdef Q_OS_WIN
    QSKIP("the Run key is not touched by tests");
#else
    QFETCH(QByteArray, exec);
    QFETCH(QByteArray, extra);
    QFETCH(bool, updated);
    LauncherRun run;
    QString error;
    QVERIFY2(run.prepare(&error), qPrintable(error));
    // Quoted as the entry's Exec line needs it. encodeName() gives the bytes the file system uses
    // for the path, which is also how the path is expected back below.
    if (exec == "@")
        exec = "\"" + QFile::encodeName(run.executable()) + "\" --autostart";
    // As an earlier build wrote it: no TryExec, no waiting for the panel.
    const QByteArray before = "[Desktop Entry]\nType=Application\nName=Orvel Games Launcher\n"
                              "Exec=" + exec + "\n" + extra;
    // LauncherRun creates the config folder but not autostart beneath it.
    QVERIFY(QDir().mkpath(QFileInfo(run.autostartEntryPath()).absolutePath()));
    {
        // The inner scope closes the file, which writes out the buffered bytes before the launcher
        // starts and reads them.
        QFile entry(run.autostartEntryPath());
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(before);
    }

    run.start();
    QVERIFY2(run.waitUntilReady(), qPrintable(run.output()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.process().exitCode(), 0);

    QFile entry(run.autostartEntryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray contents = entry.readAll();
    // The log line must appear exactly when the entry is rewritten, so an update without a message
    // fails as well as a message without an update.
    QCOMPARE(run.logContains("Autostart entry brought up to date"), updated);
    QVERIFY(!run.logContains("stale path"));
    if (!updated) {
        // An entry the launcher has no business changing must come back byte for byte.
        QCOMPARE(contents, before);
        return;
    }
    // The leading newline ties the match to the start of a line; a plain "Exec=" would also be
    // found inside "TryExec=". TryExec holds the bare path, without the quotes and the switch.
    QVERIFY2(contents.contains("\nExec=" + exec + "\n"), contents.constData());
    QVERIFY2(contents.contains("\nTryExec=" + QFile::encodeName(run.executable()) + "\n"),
             contents.constData());
#endif
}

// The decision through the real start path, with what it was made from:
// offscreen there is no tray, so only the logged inputs can show that the
// switch is read exactly as given.
void tst_Launcher::trayDecisionIsLogged_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("trayWanted");
    QTest::addColumn<QString>("line");
    // Shared by all rows: the tray is missing offscreen, so the outcome is the same and only the
    // two inputs before it vary.
    const QString tail = QStringLiteral(", tray not available: showing the window");
    QTest::newRow("switch") << QStringList{"--autostart"} << true
                            << "Start: autostart switch given, tray wanted" + tail;
    QTest::newRow("capital letters") << QStringList{"--AUTOSTART"} << true
                                     << "Start: autostart switch not given, tray wanted" + tail;
    QTest::newRow("mixed case") << QStringList{"--AutoStart"} << true
                                << "Start: autostart switch not given, tray wanted" + tail;
    QTest::newRow("tray not wanted") << QStringList{"--autostart"} << false
                                     << "Start: autostart switch given, tray not wanted" + tail;
    QTest::newRow("plain start") << QStringList{} << true
                                 << "Start: autostart switch not given, tray wanted" + tail;
}

void tst_Launcher::trayDecisionIsLogged()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, trayWanted);
    QFETCH(QString, line);

    LauncherRun run;
    QString error;
    QVERIFY2(run.prepare(&error), qPrintable(error));
    // The setting is written as a JSON boolean, true or false without quotes.
    run.writeConfig(QStringLiteral(R"({"launcher": {"minimizeToTray": %1}})")
                        .arg(trayWanted ? "true" : "false")
                        .toUtf8());
    run.start(arguments);
    QVERIFY2(run.waitUntilReady(), qPrintable(run.output()));
    QVERIFY(run.stop(SIGTERM));
    const QStringList lines = run.logLines();
    // The category in front of the word keeps other lines that happen to contain "Start: " from
    // being picked. The whole line is then compared, so the texts in the table must match the
    // launcher's wording exactly.
    const auto decision = std::find_if(lines.begin(), lines.end(), [](const QString &l) {
        return l.contains(QLatin1String("orvel.app       Start: "));
    });
    QVERIFY2(decision != lines.end(), qPrintable(lines.join('\n')));
    QCOMPARE(afterStamp(*decision), QStringLiteral(" [INFO ] orvel.app       ") + line);
    QVERIFY(!run.logContains("Autostart: opening to the tray"));
}

// Two real processes of one user: the second start brings the first
// window forward and ends; one by the autostart entry only ends. Neither
// writes a log or the configuration.
void tst_Launcher::secondStartHandsOver()
{
    LauncherRun run;
    QString error;
    QVERIFY2(run.prepare(&error), qPrintable(error));
    run.start();
    QVERIFY2(run.waitUntilReady(), qPrintable(run.output()));
    // Kept to prove at the end that neither of the later starts changed the file.
    const QByteArray config = run.readConfig();

    int exitCode = -1;
    QString output;
    QVERIFY2(run.runAgain({}, &exitCode, &output), qPrintable(output));
    QCOMPARE(exitCode, 0);
    QVERIFY2(output.contains("already running for this user"), qPrintable(output));
    // The second process may end before the first has logged its message, so the line is waited
    // for and not looked up just once.
    QVERIFY2(QTest::qWaitFor([&] { return run.logContains("Started again: bringing the window forward"); },
                             10000),
             qPrintable(run.logLines().join('\n')));

    QVERIFY2(run.runAgain({"--autostart"}, &exitCode, &output), qPrintable(output));
    QCOMPARE(exitCode, 0);
    QVERIFY2(QTest::qWaitFor([&] { return run.logContains("Started again by \"autostart\" - nothing to do"); },
                             10000),
             qPrintable(run.logLines().join('\n')));
    const QStringList lines = run.logLines();
    // One line for each of the two later starts, so neither was reported twice.
    QCOMPARE(std::count_if(lines.begin(), lines.end(),
                           [](const QString &l) { return l.contains("Started again"); }),
             2);
    // Among these lines, this name stands in the opening line. A second one would mean that
    // another launcher had begun a run in the same log.
    QCOMPARE(std::count_if(lines.begin(), lines.end(),
                           [](const QString &l) { return l.contains("Orvel Games Launcher"); }),
             1);

    // Counts the files too, because a later start that wrote its own log would not show up in the
    // first one's lines.
    QCOMPARE(QFileInfo(run.logPath()).dir().entryList({"launcher-*.log"}, QDir::Files).size(), 1);
    QCOMPARE(run.readConfig(), config);
    QVERIFY(run.process().state() == QProcess::Running);
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.process().exitCode(), 0);
}

void tst_Launcher::socketOfACrashedLauncherIsTakenOver()
{
#ifdef Q_OS_UNIX
    LauncherRun run;
    QString error;
    QVERIFY2(run.prepare(&error), qPrintable(error));
    run.start();
    QVERIFY2(run.waitUntilReady(), qPrintable(run.output()));
    // Killed without a chance to clean up, it leaves its socket behind.
    QVERIFY(run.stop(SIGKILL));
    const QString socket = run.socketPath();
    // Confirms the premise of the test: if the socket had vanished with the process, the next
    // start would have nothing to take over.
    QVERIFY2(QFileInfo::exists(socket), qPrintable(socket));

    // The same folders give the same socket path as before. start() also moves m_lastPid to the
    // new process, so the wait below cannot be satisfied by the ready line in the killed
    // launcher's log.
    run.start();
    QVERIFY2(run.waitUntilReady(), qPrintable(run.output()));
    // And it is the one launcher now: a further start hands over to it.
    int exitCode = -1;
    QString output;
    QVERIFY2(run.runAgain({}, &exitCode, &output), qPrintable(output));
    QCOMPARE(exitCode, 0);
    QVERIFY2(output.contains("already running for this user"), qPrintable(output));
    QVERIFY(run.stop(SIGTERM));
#else
    QSKIP("a named pipe goes with its process");
#endif
}

// The test program itself opens no window; the launcher brings up its own GUI in the child
// process, on the offscreen platform chosen in environment().
QTEST_GUILESS_MAIN(tst_Launcher)
#include "tst_launcher.moc"
