#include "app/autostart.h"
#include "app/platform/autostartentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace orvel;

class tst_Autostart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void quotedCommand();
    void desktopExecLine_data();
    void desktopExecLine();
    void desktopEntryRoundTrip();
    void execLineFromDesktopEntry_data();
    void execLineFromDesktopEntry();
    void isStale_data();
    void isStale();

#ifndef Q_OS_WIN
    void noEntryMeansDisabledAndNothingIsCreated();
    void enableWritesTheEntryAndDisableRemovesIt();
    void staleEntryIsRewritten_data();
    void staleEntryIsRewritten();
    void failedWriteIsReported();
    void shortWriteKeepsThePreviousEntry();
    void entryUnderTheEarlierNameIsReplaced();
#endif

private:
    QString entryPath() const;
    void writeEntry(const QString &contents) const;

    std::unique_ptr<QTemporaryDir> m_config;
};

void tst_Autostart::init()
{
    // Never the real session's autostart folder.
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
}

void tst_Autostart::cleanup()
{
    m_config.reset();
}

QString tst_Autostart::entryPath() const
{
    return QDir(m_config->path()).filePath("autostart/" ORVEL_APP_ID ".desktop");
}

void tst_Autostart::writeEntry(const QString &contents) const
{
    QVERIFY(QDir(m_config->path()).mkpath("autostart"));
    QFile file(entryPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents.toUtf8());
}

void tst_Autostart::quotedCommand()
{
    QCOMPARE(autostart::quotedCommand("C:\\Program Files\\Orvel Games\\OrvelLauncher.exe"),
             QStringLiteral("\"C:\\Program Files\\Orvel Games\\OrvelLauncher.exe\" --autostart"));
}

void tst_Autostart::desktopExecLine_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // as it stands in the file

    QTest::newRow("plain") << "/opt/orvel/OrvelLauncher"
                           << R"("/opt/orvel/OrvelLauncher" --autostart)";
    QTest::newRow("space") << "/home/a b/OrvelLauncher" << R"("/home/a b/OrvelLauncher" --autostart)";
    // The quoting backslash is itself escaped as a string character.
    QTest::newRow("dollar, backtick, quote")
        << "/x/$HOME/`id`/\"q\"/OrvelLauncher"
        << R"("/x/\\$HOME/\\`id\\`/\\"q\\"/OrvelLauncher" --autostart)";
    // The quoting rule and then the string escape double it twice.
    QTest::newRow("backslash") << "/x/a\\b/OrvelLauncher"
                               << R"("/x/a\\\\b/OrvelLauncher" --autostart)";
    QTest::newRow("percent") << "/x/100%/OrvelLauncher" << R"("/x/100%%/OrvelLauncher" --autostart)";
    QTest::newRow("newline") << "/x/a\nb/OrvelLauncher" << R"("/x/a\nb/OrvelLauncher" --autostart)";
}

void tst_Autostart::desktopExecLine()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const QString line = autostart::desktopExecLine(path);
    QCOMPARE(line, expected);
    QVERIFY(!line.contains('\n'));
}

void tst_Autostart::desktopEntryRoundTrip()
{
    const QString exec = autostart::desktopExecLine("/opt/Orvel Games/OrvelLauncher");
    const QString contents = autostart::desktopEntryContents(exec);
    QVERIFY(contents.startsWith("[Desktop Entry]\n"));
    QVERIFY(contents.contains("\nType=Application\n"));
    QVERIFY(contents.contains("\nExec=" + exec + "\n"));
    // The same name and icon as the menu entry of an installed launcher.
    QVERIFY2(contents.contains("\nName=Orvel Games Launcher\n"), qPrintable(contents));
    QVERIFY2(contents.contains("\nIcon=" ORVEL_APP_ID "\n"), qPrintable(contents));
    QCOMPARE(autostart::execLineFromDesktopEntry(contents), exec);
}

void tst_Autostart::execLineFromDesktopEntry_data()
{
    QTest::addColumn<QString>("contents");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty file") << QString() << QString();
    QTest::newRow("no Exec") << "[Desktop Entry]\nType=Application\n" << QString();
    QTest::newRow("spaces around =") << "[Desktop Entry]\nExec = \"/a\" --autostart\n"
                                     << "\"/a\" --autostart";
    QTest::newRow("CRLF") << "[Desktop Entry]\r\nExec=\"/a\" --autostart\r\n"
                          << "\"/a\" --autostart";
    QTest::newRow("other group ignored")
        << "[Desktop Action x]\nExec=/wrong\n[Desktop Entry]\nExec=/right\n[Other]\nExec=/no\n"
        << "/right";
    QTest::newRow("localised key ignored") << "[Desktop Entry]\nExec[de]=/de\nExec=/c\n" << "/c";
    QTest::newRow("comments") << "# Exec=/no\n[Desktop Entry]\n# Exec=/no\nExec=/yes\n" << "/yes";
    QTest::newRow("hidden") << "[Desktop Entry]\nExec=/a\nHidden=true\n" << QString();
    QTest::newRow("not hidden") << "[Desktop Entry]\nExec=/a\nHidden=false\n" << "/a";
    QTest::newRow("outside any group") << "Exec=/a\n" << QString();
}

void tst_Autostart::execLineFromDesktopEntry()
{
    QFETCH(QString, contents);
    QFETCH(QString, expected);
    QCOMPARE(autostart::execLineFromDesktopEntry(contents), expected);
}

void tst_Autostart::isStale_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("stale");

    const QString command = "\"C:\\Games\\OrvelLauncher.exe\" --autostart";
    QTest::newRow("no entry") << QString() << false;
    QTest::newRow("same") << command << false;
    QTest::newRow("letter case") << "\"c:\\games\\orvellauncher.exe\" --autostart" << true;
    QTest::newRow("moved") << "\"D:\\Old\\OrvelLauncher.exe\" --autostart" << true;
    QTest::newRow("renamed") << "\"C:\\Games\\Launcher.exe\" --autostart" << true;
    QTest::newRow("whitespace only") << "   " << true;
    QTest::newRow("trailing space") << command + ' ' << true;
    QTest::newRow("unquoted") << "C:\\Games\\OrvelLauncher.exe --autostart" << true;
}

void tst_Autostart::isStale()
{
    QFETCH(QString, entry);
    QFETCH(bool, stale);
    QCOMPARE(autostart::isStale(entry, "\"C:\\Games\\OrvelLauncher.exe\" --autostart"), stale);
}

#ifndef Q_OS_WIN

void tst_Autostart::noEntryMeansDisabledAndNothingIsCreated()
{
    QVERIFY(autostart::isSupported());
    QCOMPARE(AutostartEntry::desktopEntryPath(), entryPath());
    QVERIFY(!autostart::isEnabled());
    QVERIFY(autostart::currentEntry().isEmpty());
    autostart::repairIfStale();
    QVERIFY(!QFile::exists(entryPath()));
    QVERIFY(!QFile::exists(QDir(m_config->path()).filePath("autostart")));

    // Removing what is not there is no error.
    QTest::ignoreMessage(QtInfoMsg, "Autostart disabled");
    QVERIFY(autostart::setEnabled(false));
}

void tst_Autostart::enableWritesTheEntryAndDisableRemovesIt()
{
    const QString command = autostart::command();
    QCOMPARE(command, autostart::desktopExecLine(QCoreApplication::applicationFilePath()));
    QVERIFY2(command.endsWith("\" --autostart"), qPrintable(command));

    QTest::ignoreMessage(QtInfoMsg, "Autostart enabled");
    QVERIFY(autostart::setEnabled(true));
    QVERIFY(QFile::exists(entryPath()));
    QVERIFY(autostart::isEnabled());
    QCOMPARE(autostart::currentEntry(), command);

    QFile file(entryPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString contents = QString::fromUtf8(file.readAll());
    QVERIFY2(contents.contains("\nExec=\"" + QCoreApplication::applicationFilePath()
                               + "\" --autostart\n"),
             qPrintable(contents));
    file.close();

    // An entry that is current is left alone.
    autostart::repairIfStale();

    QTest::ignoreMessage(QtInfoMsg, "Autostart disabled");
    QVERIFY(autostart::setEnabled(false));
    QVERIFY(!QFile::exists(entryPath()));
    QVERIFY(!autostart::isEnabled());
}

void tst_Autostart::staleEntryIsRewritten_data()
{
    QTest::addColumn<QString>("exec");

    const QString current = autostart::command();
    QTest::newRow("moved") << R"("/somewhere/else/OrvelLauncher" --autostart)";
    QTest::newRow("letter case") << current.toUpper();
    QTest::newRow("unquoted") << QCoreApplication::applicationFilePath() + " --autostart";
}

void tst_Autostart::staleEntryIsRewritten()
{
    QFETCH(QString, exec);
    writeEntry(autostart::desktopEntryContents(exec));
    QVERIFY(autostart::isEnabled());

    QTest::ignoreMessage(QtInfoMsg, "Autostart entry points at a stale path, rewriting");
    QTest::ignoreMessage(QtInfoMsg, "Autostart enabled");
    autostart::repairIfStale();
    QCOMPARE(autostart::currentEntry(), autostart::command());
}

void tst_Autostart::failedWriteIsReported()
{
    // A file where the autostart folder belongs; no permission bit involved,
    // so this fails for root as well.
    QFile blocker(QDir(m_config->path()).filePath("autostart"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Could not write the autostart entry, status \\S"));
    QVERIFY(!autostart::setEnabled(true));
    QVERIFY(!autostart::isEnabled());
}

void tst_Autostart::shortWriteKeepsThePreviousEntry()
{
#ifdef Q_OS_UNIX
    const QString previous =
        autostart::desktopEntryContents(R"("/old/place/OrvelLauncher" --autostart)");
    writeEntry(previous);

    // A file-size limit cuts the write short for any user, root included;
    // the new entry is longer than the limit, the old one is already there.
    struct rlimit saved = {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 40;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Could not write the autostart entry, status \\S"));
    const bool ok = autostart::setEnabled(true);

    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY2(!ok, "a cut-short entry was reported as written");
    QFile file(entryPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), previous);
    QCOMPARE(QDir(QDir(m_config->path()).filePath("autostart")).entryList(QDir::Files),
             QStringList{ORVEL_APP_ID ".desktop"});
#else
    QSKIP("needs a file-size limit");
#endif
}

void tst_Autostart::entryUnderTheEarlierNameIsReplaced()
{
    // Earlier builds named the file after the executable; an entry left
    // under that name must neither be missed nor start a second launcher.
    const QString legacy = QDir(m_config->path()).filePath("autostart/OrvelLauncher.desktop");
    QCOMPARE(AutostartEntry::legacyDesktopEntryPath(), legacy);
    QVERIFY(QDir(m_config->path()).mkpath("autostart"));
    const auto writeLegacy = [&](const QString &exec) {
        QFile file(legacy);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(autostart::desktopEntryContents(exec).toUtf8());
    };
    const QString autostartFolder = QDir(m_config->path()).filePath("autostart");

    // A current entry under the old name counts as on and is left alone.
    writeLegacy(autostart::command());
    QVERIFY(autostart::isEnabled());
    QCOMPARE(autostart::currentEntry(), autostart::command());
    autostart::repairIfStale();
    QVERIFY(QFile::exists(legacy));
    QVERIFY(!QFile::exists(entryPath()));

    // Rewriting a stale one moves it to the new name.
    writeLegacy(R"("/old/place/OrvelLauncher" --autostart)");
    QTest::ignoreMessage(QtInfoMsg, "Autostart entry points at a stale path, rewriting");
    QTest::ignoreMessage(QtInfoMsg, "Autostart enabled");
    autostart::repairIfStale();
    QCOMPARE(QDir(autostartFolder).entryList(QDir::Files), QStringList{ORVEL_APP_ID ".desktop"});
    QCOMPARE(autostart::currentEntry(), autostart::command());

    // Switching off removes both.
    writeLegacy(autostart::command());
    QTest::ignoreMessage(QtInfoMsg, "Autostart disabled");
    QVERIFY(autostart::setEnabled(false));
    QCOMPARE(QDir(autostartFolder).entryList(QDir::Files), QStringList());
    QVERIFY(!autostart::isEnabled());

    // An old entry that cannot be removed is reported: two entries would
    // start two launchers. A folder in its place fails for root as well.
    QVERIFY(QDir().mkpath(legacy + "/blocker"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Could not write the autostart entry, status .*OrvelLauncher\\.desktop"));
    QVERIFY(!autostart::setEnabled(true));
}

#endif // !Q_OS_WIN

QTEST_GUILESS_MAIN(tst_Autostart)
#include "tst_autostart.moc"
