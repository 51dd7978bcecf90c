#include "app/autostart.h"
#include "app/platform/autostartentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    void programFromExecLine_data();
    void programFromExecLine();
    void execLineFromDesktopEntry_data();
    void execLineFromDesktopEntry();
    void isStale_data();
    void isStale();

#ifndef Q_OS_WIN
    void noEntryMeansDisabledAndNothingIsCreated();
    void enableWritesTheEntryAndDisableRemovesIt();
    void entryOfAnotherCopyIsLeftAlone_data();
    void entryOfAnotherCopyIsLeftAlone();
    void entrySwitchedOffByTheDesktopStaysOff_data();
    void entrySwitchedOffByTheDesktopStaysOff();
    void entryWhoseProgramIsGoneCountsAsOff();
    void entryOfThisCopyInAnEarlierFormatIsUpdated();
    void failedWriteIsReported();
    void shortWriteKeepsThePreviousEntry();
    void entryUnderTheEarlierNameIsReplaced();
#endif

private:
    QString entryPath() const;
    void writeEntry(const QString &contents) const;
    QByteArray entryBytes() const;
    // An executable file of its own in the temporary folder: another copy.
    QString otherCopy(const QString &relative) const;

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

QByteArray tst_Autostart::entryBytes() const
{
    QFile file(entryPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString tst_Autostart::otherCopy(const QString &relative) const
{
    const QString path = QDir(m_config->path()).filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    return path;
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
    // Read back as the session reads it, the line starts that very path.
    QCOMPARE(autostart::programFromExecLine(line), path);
    QCOMPARE(autostart::tryExecFromDesktopEntry(autostart::desktopEntryContents(line)), path);
}

void tst_Autostart::programFromExecLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("program");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("unquoted") << "OrvelLauncher --autostart" << "OrvelLauncher";
    QTest::newRow("unquoted alone") << "/usr/bin/OrvelLauncher" << "/usr/bin/OrvelLauncher";
    // The string escape comes first, so an unquoted \s still splits.
    QTest::newRow("string escape of a space, unquoted") << R"(/a\sb/OrvelLauncher)" << "/a";
    QTest::newRow("string escape of a space, quoted") << R"("/a\sb/OrvelLauncher" --autostart)"
                                                      << "/a b/OrvelLauncher";
    QTest::newRow("no closing quote") << R"("/a b/OrvelLauncher --autostart)" << QString();
}

void tst_Autostart::programFromExecLine()
{
    QFETCH(QString, line);
    QFETCH(QString, program);
    QCOMPARE(autostart::programFromExecLine(line), program);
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
    // A removed launcher is skipped by the session, not started in vain.
    QVERIFY2(contents.contains("\nTryExec=/opt/Orvel Games/OrvelLauncher\n"), qPrintable(contents));
    // Started after the panel, so the tray is there to wait in.
    QVERIFY2(contents.contains("\nX-KDE-autostart-after=panel\n"), qPrintable(contents));
    bool numeric = false;
    const int delay = autostart::desktopEntryValue(contents, "X-GNOME-Autostart-Delay").toInt(&numeric);
    QVERIFY2(numeric && delay > 0, qPrintable(contents));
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
    QTest::newRow("switched off by GNOME")
        << "[Desktop Entry]\nExec=/a\nX-GNOME-Autostart-enabled=false\n" << QString();
    QTest::newRow("switched on by GNOME")
        << "[Desktop Entry]\nExec=/a\nX-GNOME-Autostart-enabled=true\n" << "/a";
    QTest::newRow("switched off in another group")
        << "[Desktop Entry]\nExec=/a\n[Other]\nHidden=true\nX-GNOME-Autostart-enabled=false\n"
        << "/a";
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

void tst_Autostart::entryOfAnotherCopyIsLeftAlone_data()
{
    QTest::addColumn<QString>("program"); // relative to the temporary folder

    QTest::newRow("moved") << "somewhere/else/OrvelLauncher";
    QTest::newRow("space and quote") << "Other \"Copy\"/OrvelLauncher";
}

void tst_Autostart::entryOfAnotherCopyIsLeftAlone()
{
    // The player turned the row on in another copy; starting this one by
    // hand must not take the entry over.
    QFETCH(QString, program);
    const QString exec = autostart::desktopExecLine(otherCopy(program));
    writeEntry(autostart::desktopEntryContents(exec));
    const QByteArray before = entryBytes();
    QVERIFY(autostart::isEnabled());
    QVERIFY(autostart::currentEntry() != autostart::command());

    autostart::repairIfStale();
    QCOMPARE(entryBytes(), before);
    QCOMPARE(autostart::currentEntry(), exec);

    // Turning the row on here is the one way to point it at this copy.
    QTest::ignoreMessage(QtInfoMsg, "Autostart enabled");
    QVERIFY(autostart::setEnabled(true));
    QCOMPARE(autostart::currentEntry(), autostart::command());
}

void tst_Autostart::entrySwitchedOffByTheDesktopStaysOff_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");

    QTest::newRow("GNOME") << "X-GNOME-Autostart-enabled=true" << "X-GNOME-Autostart-enabled=false";
    QTest::newRow("KDE, Xfce") << "Terminal=false" << "Terminal=false\nHidden=true";
}

void tst_Autostart::entrySwitchedOffByTheDesktopStaysOff()
{
    // The desktop's own settings switch an entry off inside the file; the
    // next start must not switch it back on.
    QFETCH(QString, from);
    QFETCH(QString, to);
    for (const QString &exec : {autostart::command(), QString("\"/old/OrvelLauncher\" --autostart")}) {
        QString contents = autostart::desktopEntryContents(exec);
        contents.replace(from, to);
        writeEntry(contents);
        QVERIFY2(!autostart::isEnabled(), qPrintable(contents));
        autostart::repairIfStale();
        QCOMPARE(entryBytes(), contents.toUtf8());
    }

    // The player turns it on in the launcher: now it is on.
    QTest::ignoreMessage(QtInfoMsg, "Autostart enabled");
    QVERIFY(autostart::setEnabled(true));
    QVERIFY(autostart::isEnabled());
    QCOMPARE(entryBytes(), autostart::desktopEntryContents(autostart::command()).toUtf8());
}

void tst_Autostart::entryWhoseProgramIsGoneCountsAsOff()
{
    const QString program = otherCopy("removed/OrvelLauncher");
    writeEntry(autostart::desktopEntryContents(autostart::desktopExecLine(program)));
    QVERIFY(autostart::isEnabled());

    // The package was removed: the session skips the entry, so does the row.
    QVERIFY(QFile::remove(program));
    QVERIFY(!autostart::isEnabled());
    const QByteArray before = entryBytes();
    autostart::repairIfStale();
    QCOMPARE(entryBytes(), before);

    // A folder of that name is no program either.
    QVERIFY(QDir().mkpath(program));
    QVERIFY(!autostart::isEnabled());
}

void tst_Autostart::entryOfThisCopyInAnEarlierFormatIsUpdated()
{
    // Written by an earlier build: no TryExec, no waiting for the panel.
    const QString earlier = "[Desktop Entry]\nType=Application\nName=" ORVEL_APP_NAME
                            "\nIcon=" ORVEL_APP_ID "\nExec=" + autostart::command()
                            + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    writeEntry(earlier);
    QVERIFY(autostart::isEnabled());

    QTest::ignoreMessage(QtInfoMsg, "Autostart entry brought up to date");
    autostart::repairIfStale();
    QCOMPARE(entryBytes(), autostart::desktopEntryContents(autostart::command()).toUtf8());
    QVERIFY(AutostartEntry::isCurrent(autostart::command()));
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

    // Bringing one of an earlier format up to date moves it to the new name.
    {
        QFile file(legacy);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Desktop Entry]\nType=Application\nExec=" + autostart::command().toUtf8() + "\n");
    }
    QTest::ignoreMessage(QtInfoMsg, "Autostart entry brought up to date");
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
