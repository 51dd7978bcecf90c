/*
 * Checks where the launcher keeps its data, settings, logs and games, and how folders are created.
 * Paths are compared with the standard locations Qt reports, in test mode except where the state
 * folder rules are checked. Several tests change HOME or XDG_STATE_HOME, which the whole process
 * shares, so they ask for the paths, restore the environment and only then compare.
 */
#include "app/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace orvel;

class tst_Paths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void locations();
    void followsTheEnvironmentAtOnce();
#ifndef Q_OS_WIN
    void logsUnderTheStateFolder_data();
    void logsUnderTheStateFolder();
#endif
    void ensureDirectory();
};

// Keeps the locations below .qttest; logsUnderTheStateFolder() turns this off for a moment and on
// again.
void tst_Paths::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void tst_Paths::locations()
{
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);

    // Directly under the generic location, not the per-application one.
    QCOMPARE(paths::dataDirectory(), generic + "/OrvelGames/Launcher");
    QCOMPARE(paths::configFilePath(), paths::dataDirectory() + "/launcher.json");
    QCOMPARE(paths::earlierLogsDirectory(), paths::dataDirectory() + "/logs");
#ifdef Q_OS_WIN
    // Windows has a single logs folder, so the earlier and the current location are the same
    // there.
    QCOMPARE(paths::logsDirectory(), paths::earlierLogsDirectory());
#else
    QCOMPARE(paths::logsDirectory(), home + "/.qttest/state/OrvelGames/Launcher/logs");
#endif
    QCOMPARE(paths::defaultGamesDirectory(), home + "/OrvelGames/Games");
    QVERIFY(QFileInfo(paths::dataDirectory()).isAbsolute());
    // Paths use forward slashes on every platform.
    QVERIFY(!paths::dataDirectory().contains('\\'));
}

// Paths must be worked out anew on each call. A value cached from the first HOME would make the
// second check fail.
void tst_Paths::followsTheEnvironmentAtOnce()
{
    QTemporaryDir first;
    QTemporaryDir second;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(first.path()));
    const QString a = paths::dataDirectory();
    qputenv("HOME", QFile::encodeName(second.path()));
    const QString b = paths::dataDirectory();
    // Restored before the checks, because a failing QVERIFY2 returns at once and would leave HOME
    // changed for later tests.
    qputenv("HOME", oldHome);
    QVERIFY2(a.startsWith(first.path()), qPrintable(a));
    QVERIFY2(b.startsWith(second.path()), qPrintable(b));
}

#ifndef Q_OS_WIN
void tst_Paths::logsUnderTheStateFolder_data()
{
    QTest::addColumn<QString>("stateHome"); // "-" leaves it unset
    QTest::addColumn<QString>("expected");  // "~" is HOME

    QTest::newRow("unset") << "-" << "~/.local/state/OrvelGames/Launcher/logs";
    // A variable that is set but empty counts as unset.
    QTest::newRow("empty") << "" << "~/.local/state/OrvelGames/Launcher/logs";
    QTest::newRow("absolute") << "/srv/state" << "/srv/state/OrvelGames/Launcher/logs";
    QTest::newRow("trailing slash") << "/srv/state/" << "/srv/state/OrvelGames/Launcher/logs";
    // Relative values are invalid and ignored.
    QTest::newRow("relative") << "state" << "~/.local/state/OrvelGames/Launcher/logs";
}

void tst_Paths::logsUnderTheStateFolder()
{
    QFETCH(QString, stateHome);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    // qgetenv() gives an empty value for both unset and empty, so this flag decides whether to set
    // the variable again or remove it.
    const bool hadState = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    if (stateHome == "-")
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome));
    // In test mode the logs path lies below .qttest, so the mode is off just while the two paths
    // are asked for.
    QStandardPaths::setTestModeEnabled(false);
    const QString logs = paths::logsDirectory();
    const QString earlier = paths::earlierLogsDirectory();
    QStandardPaths::setTestModeEnabled(true);
    qputenv("HOME", oldHome);
    if (hadState)
        qputenv("XDG_STATE_HOME", oldState);
    else
        qunsetenv("XDG_STATE_HOME");

    // "~" becomes the temporary home, so "unset" expects its
    // .local/state/OrvelGames/Launcher/logs.
    QCOMPARE(logs, expected.replace("~", home.path()));
    QVERIFY2(earlier.endsWith("/OrvelGames/Launcher/logs") && earlier != logs, qPrintable(earlier));
}
#endif

void tst_Paths::ensureDirectory()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());

    // An empty path is refused.
    QVERIFY(!paths::ensureDirectory(QString()));

    // An existing folder is left as it is, contents included.
    QVERIFY(dir.mkdir("existing"));
    QFile marker(dir.filePath("existing/marker"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QVERIFY(paths::ensureDirectory(dir.filePath("existing")));
    QVERIFY(QFile::exists(dir.filePath("existing/marker")));

    // All four levels are missing, so the parents have to be created as well.
    const QString nested = dir.filePath("a/b/c/d");
    QVERIFY(paths::ensureDirectory(nested));
    QVERIFY(QFileInfo(nested).isDir());

    // A file in the way cannot become a folder.
    QFile file(dir.filePath("plain"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!paths::ensureDirectory(dir.filePath("plain")));
    QVERIFY(!paths::ensureDirectory(dir.filePath("plain/child")));
    // The refused calls must not have replaced or removed the file.
    QVERIFY(QFileInfo(dir.filePath("plain")).isFile());
}

QTEST_GUILESS_MAIN(tst_Paths)
#include "tst_paths.moc"
