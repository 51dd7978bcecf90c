/*
 * Runs ConfigManager against real files in a throwaway home folder: merging with defaults, setting
 * damaged files aside, dotted keys, delayed saving and failed writes. Before each test init()
 * points HOME at a new temporary folder, so the configuration path resolves inside it, and
 * cleanup() deletes that folder. Tests usually put bytes on disk with writeConfig(), drive load(),
 * setValue() or save(), then compare the document in memory with the bytes read back. Expected log
 * lines are part of the checks: ignoreMessage() has to come before the call that logs, and a
 * message that never arrives fails the test.
 */
#include "app/configmanager.h"
#include "app/paths.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace orvel;

// Qt Test runs the private slots in the order they are declared. A slot ending in _data supplies
// the rows for the test of the same name, and init() and cleanup() run around each row, not just
// around each function.
class tst_ConfigManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void missingFileWritesDefaults();
    void mergeOneLevelDeep_data();
    void mergeOneLevelDeep();
    void emptyObjectIsNotRewrittenAtLoad();
    void unknownKeysSurviveSaveButNotReset();
    void corruptFileIsSetAside_data();
    void corruptFileIsSetAside();
    void setAsideNeverReplacesAnEarlierCopy();
    void damagedFileThatCannotMoveIsNeverOverwritten_data();
    void damagedFileThatCannotMoveIsNeverOverwritten();
    void dottedKeys_data();
    void dottedKeys();
    void nonObjectSectionIsReplacedOnWrite();
    void setValueEmitsOnlyOnRealChange();
    void burstIsWrittenOnceAfterTheLastChange();
    void pendingChangeIsSavedOnDestruction();
    void unreadableFileKeepsDefaultsAndIsNeverReplaced_data();
    void unreadableFileKeepsDefaultsAndIsNeverReplaced();
    void nonRegularOrHugeFileIsSetAside_data();
    void nonRegularOrHugeFileIsSetAside();
    void saveFailsWhenTheFolderCannotBeMade();
    void failedCommitKeepsThePreviousFile();

private:
    QByteArray readConfig() const;
    void writeConfig(const QByteArray &bytes) const;
    QJsonObject readConfigObject() const;

    // Must outlive the ConfigManager objects of a test, because their destructors may still write
    // into this folder. They are locals of the test functions, so they are gone before cleanup()
    // runs.
    std::unique_ptr<QTemporaryDir> m_home;
};

void tst_ConfigManager::initTestCase()
{
    // On Unix, test mode moves the QStandardPaths locations below ~/.qttest, which
    // saveFailsWhenTheFolderCannotBeMade() relies on. It has to be on before the first path is
    // asked for.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_ConfigManager::init()
{
    // A fresh home per test, so each one starts without a data folder.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("HOME", QFile::encodeName(m_home->path()));
    // A failed check in init() makes Qt Test skip the test itself, so nothing is written when the
    // data folder would lie outside the temporary home.
    QVERIFY2(paths::dataDirectory().startsWith(m_home->path()),
             qPrintable(paths::dataDirectory()));
}

void tst_ConfigManager::cleanup()
{
    m_home.reset();
}

// A missing file and an empty one both come back as an empty array, so absence has to be checked
// with QFile::exists().
QByteArray tst_ConfigManager::readConfig() const
{
    QFile file(paths::configFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The check macros return from this helper only: a failure marks the test as failed, but the
// calling test carries on. The bytes are flushed when the local file object closes at the end.
void tst_ConfigManager::writeConfig(const QByteArray &bytes) const
{
    QVERIFY(paths::ensureDirectory(paths::dataDirectory()));
    QFile file(paths::configFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Missing or invalid JSON turns into an empty object, which differs from the defaults, so a
// comparison with them fails instead of passing by accident.
QJsonObject tst_ConfigManager::readConfigObject() const
{
    return QJsonDocument::fromJson(readConfig()).object();
}

void tst_ConfigManager::missingFileWritesDefaults()
{
    ConfigManager config;
    QCOMPARE(config.path(), paths::configFilePath());
    // Constructing the manager must not touch the disk; the file appears only once load() has
    // found none.
    QVERIFY(!QFile::exists(config.path()));

    QTest::ignoreMessage(QtInfoMsg,
                         qPrintable(QStringLiteral("No existing configuration, starting from "
                                                   "defaults: \"%1\"")
                                        .arg(config.path())));
    config.load();

    const QJsonObject written = readConfigObject();
    QCOMPARE(written, ConfigManager::defaults());
    // QJsonObject returns its keys sorted, hence the alphabetical list. It pins the complete set
    // of top-level sections, so adding one to the defaults means updating it here.
    QCOMPARE(written.keys(), (QStringList{"appearance", "game", "launcher", "schema", "window"}));
    QCOMPARE(written.value("schema").toInt(), 1);
    QCOMPARE(written.value("window").toObject().value("width").toInt(), 1400);
    QCOMPARE(written.value("window").toObject().value("x").toInt(), -1);
    QCOMPARE(written.value("game").toObject().value("installPath").toString(), QString());
    QCOMPARE(written.value("launcher").toObject().value("rememberWindowGeometry").toBool(), true);
    QCOMPARE(written.value("launcher").toObject().value("minimizeToTray").toBool(), false);
    QCOMPARE(written.value("appearance").toObject().value("scale").toDouble(), 1.0);
    // Indented, and 1.0 is written as 1.
    const QByteArray raw = readConfig();
    QVERIFY2(raw.contains("\n    \"window\": {"), raw.constData());
    // Both spellings are accepted because the comma depends on whether scale is the last member of
    // its section.
    QVERIFY2(raw.contains("\"scale\": 1\n") || raw.contains("\"scale\": 1,"), raw.constData());
    // load() wrote the defaults at once and left no delayed save behind.
    QVERIFY(!config.hasPendingSave());
}

// Sections from the file are laid over the default ones member by member. With {"window":
// {"width": 1600}} the width reads 1600 from the file, while the height still reads 850 from the
// defaults.
void tst_ConfigManager::mergeOneLevelDeep_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("file value replaces default")
        << QByteArray(R"({"window": {"width": 1600}})") << "window.width" << QVariant(1600);
    QTest::newRow("missing member keeps default")
        << QByteArray(R"({"window": {"width": 1600}})") << "window.height" << QVariant(850);
    QTest::newRow("other sections untouched")
        << QByteArray(R"({"window": {"width": 1600}})") << "appearance.animations"
        << QVariant(true);
    QTest::newRow("extra member added to a section")
        << QByteArray(R"({"game": {"extra": "kept"}})") << "game.extra" << QVariant("kept");
    // The schema number in the file does not count: 7 goes in and 1 is read back.
    QTest::newRow("schema forced to 1")
        << QByteArray(R"({"schema": 7})") << "schema" << QVariant(1);
    // Only an object can be merged into an object, so the 5 takes the place of the whole default
    // section.
    QTest::newRow("scalar section replaces the object")
        << QByteArray(R"({"window": 5})") << "window" << QVariant(5);
    QTest::newRow("nested objects are not merged further")
        << QByteArray(R"({"launcher": {"deep": {"a": 1}}})") << "launcher.deep.a"
        << QVariant(1);
    QTest::newRow("array kept as it is")
        << QByteArray(R"({"list": [1, 2]})") << "list" << QVariant(QVariantList{1, 2});
    // The null from the file displaces any built-in value, and value() then answers with the
    // fallback its caller passed, not with the one from defaults().
    QTest::newRow("null member reads as the default")
        << QByteArray(R"({"game": {"channel": null}})") << "game.channel"
        << QVariant("fallback");
}

void tst_ConfigManager::mergeOneLevelDeep()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    writeConfig(file);
    ConfigManager config;
    config.load();
    // String rows pass a recognisable fallback, so the null row can prove that it was returned.
    // The other rows pass an invalid QVariant, which cannot equal the expected value if the key is
    // missing.
    const QVariant fallback = expected.typeId() == QMetaType::QString ? QVariant("fallback")
                                                                      : QVariant();
    const QVariant actual = config.value(key, fallback);
    // QVariant compares numbers across types, so an int 1600 matches whichever numeric type the
    // JSON value was read as.
    QVERIFY2(actual == expected,
             qPrintable(QStringLiteral("%1 read as %2").arg(key, actual.toString())));
}

void tst_ConfigManager::emptyObjectIsNotRewrittenAtLoad()
{
    writeConfig("{}");
    ConfigManager config;
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Loaded configuration from \".*\"$"));
    config.load();

    QJsonObject expected = ConfigManager::defaults();
    QCOMPARE(config.document(), expected);
    // The merge happens in memory only. A readable file keeps its exact bytes until something is
    // saved.
    QCOMPARE(readConfig(), QByteArray("{}"));
    QVERIFY(!config.hasPendingSave());

    // The typed readers on a section that is not an object give the default.
    writeConfig(R"({"window": 5})");
    ConfigManager scalar;
    scalar.load();
    // The 1400 comes from the argument: the section is now the number 5 and has no width below it.
    QCOMPARE(scalar.intValue("window.width", 1400), 1400);
    QCOMPARE(scalar.intValue("window", 0), 5);
}

void tst_ConfigManager::unknownKeysSurviveSaveButNotReset()
{
    writeConfig(R"({"future": {"flag": true}, "window": {"width": 1600, "dpi": 2}})");
    ConfigManager config;
    config.load();
    // An explicit save() writes the complete merged document even though nothing was changed. That
    // is why the height of 850, absent from the original file, is found on disk afterwards.
    QVERIFY(config.save());

    QJsonObject saved = readConfigObject();
    QCOMPARE(saved.value("future").toObject().value("flag").toBool(), true);
    QCOMPARE(saved.value("window").toObject().value("dpi").toInt(), 2);
    QCOMPARE(saved.value("window").toObject().value("height").toInt(), 850);

    QSignalSpy resetSpy(&config, &ConfigManager::reset);
    QSignalSpy changedSpy(&config, &ConfigManager::changed);
    QTest::ignoreMessage(QtInfoMsg, "Resetting launcher configuration to defaults");
    // A reset announces itself with one reset signal and no changed signal per key, so listeners
    // that only follow changed would miss it. The file is compared right after the call, so the
    // defaults must be written at once and not by the delayed save.
    config.resetToDefaults();
    QCOMPARE(resetSpy.count(), 1);
    QCOMPARE(changedSpy.count(), 0);
    QCOMPARE(readConfigObject(), ConfigManager::defaults());
    QCOMPARE(config.intValue("window.width", 0), 1400);
}

// Damage means anything but a JSON object at the root. The array and the string parse correctly
// and are still refused, and an empty file counts as damaged, unlike a missing file or one holding
// {}.
void tst_ConfigManager::corruptFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("broken JSON") << QByteArray("{\"window\": {\"width\": ");
    QTest::newRow("array") << QByteArray("[1, 2, 3]");
    QTest::newRow("string") << QByteArray("\"text\"");
    QTest::newRow("empty file") << QByteArray();
}

void tst_ConfigManager::corruptFileIsSetAside()
{
    QFETCH(QByteArray, content);

    writeConfig(content);
    ConfigManager config;
    // The parser's own error text is left open in the pattern. The fourteen digits are a
    // yyyyMMddHHmmss time stamp.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression("^Configuration was not valid JSON \\( \".+\" \\), moved to "
                           "\".*/launcher\\.json\\.corrupt-\\d{14}\" and reverted to defaults$"));
    config.load();

    const QDir folder(paths::dataDirectory());
    const QStringList aside = folder.entryList({"launcher.json.corrupt-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(QRegularExpression("^launcher\\.json\\.corrupt-\\d{14}$").match(aside.first()).hasMatch(),
             qPrintable(aside.first()));

    // The old bytes are kept as they were, and a fresh default file replaces them.
    QFile old(folder.filePath(aside.first()));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), content);
    QCOMPARE(readConfigObject(), ConfigManager::defaults());
    QCOMPARE(config.document(), ConfigManager::defaults());
}

void tst_ConfigManager::setAsideNeverReplacesAnEarlierCopy()
{
    // Earlier copies named for this second and the next few, as two damaged
    // starts within one second would leave them.
    QVERIFY(paths::ensureDirectory(paths::dataDirectory()));
    const QDateTime now = QDateTime::currentDateTime();
    QStringList earlier;
    // Offsets 0 to 3 keep the first choice of name occupied even if the clock moves on by up to
    // three seconds before load() runs.
    for (int i = 0; i < 4; ++i) {
        const QString name = paths::configFilePath() + ".corrupt-"
                             + now.addSecs(i).toString("yyyyMMddHHmmss");
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier " + QByteArray::number(i));
        earlier << name;
    }
    writeConfig("not json");

    ConfigManager config;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Configuration was not valid JSON"));
    config.load();

    for (int i = 0; i < earlier.size(); ++i) {
        QFile file(earlier.at(i));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "earlier " + QByteArray::number(i));
    }
    const QStringList aside = QDir(paths::dataDirectory())
                                  .entryList({"launcher.json.corrupt-*"}, QDir::Files);
    // Four earlier copies plus the new one must give five; fewer would mean that one had been
    // replaced.
    QCOMPARE(aside.size(), earlier.size() + 1);
    // Which free name gets used depends on the clock, so the new copy is found by its contents.
    // Its name must still have exactly fourteen digits, so a clash is resolved with another time
    // stamp and not with an added suffix.
    bool found = false;
    for (const QString &name : aside) {
        QFile file(QDir(paths::dataDirectory()).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        if (file.readAll() == "not json") {
            found = true;
            QVERIFY2(QRegularExpression("^launcher\\.json\\.corrupt-\\d{14}$").match(name).hasMatch(),
                     qPrintable(name));
        }
    }
    QVERIFY2(found, "the damaged file was lost");
    QCOMPARE(readConfigObject(), ConfigManager::defaults());
}

void tst_ConfigManager::damagedFileThatCannotMoveIsNeverOverwritten_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("read-only folder") << true;
    // Root renames in read-only folders; every free name being taken stops
    // the move for anyone.
    QTest::newRow("every set-aside name taken") << false;
}

// When the damaged file can neither be read nor moved, it may be the user's only copy. The manager
// then works from defaults in memory and refuses every save.
void tst_ConfigManager::damagedFileThatCannotMoveIsNeverOverwritten()
{
    QFETCH(bool, readOnlyFolder);
    writeConfig("{ damaged");
    const QString folder = paths::dataDirectory();
    if (readOnlyFolder) {
#ifdef Q_OS_UNIX
        if (::geteuid() == 0)
            QSKIP("running as root, which renames in read-only folders");
        // Without write permission on the folder a rename fails, while the execute bit still lets
        // the file inside be opened and found damaged.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
#else
        QSKIP("uses POSIX permissions");
#endif
    } else {
        // From a second back to well past the hundred seconds the store
        // tries, so a clock tick during the test changes nothing.
        const QDateTime now = QDateTime::currentDateTime();
        // This takes 103 names. If the clock ticks once before load(), a hundred tries run from +1
        // to +100 and still meet only taken names.
        for (int offset = -1; offset <= 101; ++offset) {
            QFile taken(paths::configFilePath() + ".corrupt-"
                        + now.addSecs(offset).toString("yyyyMMddHHmmss"));
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
    }

    {
        // The inner scope destroys the manager before the file is compared, so the save in its
        // destructor is covered as well as the explicit one.
        ConfigManager config;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("could not be moved aside; using defaults"));
        config.load();
        QCOMPARE(config.document(), ConfigManager::defaults());
        config.setValue("window.width", 1600);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Configuration not saved"));
        QVERIFY(!config.save());
    }
    // The folder must be writable again before cleanup(), since deleting the files in it needs
    // that permission.
    if (readOnlyFolder)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(readConfig(), QByteArray("{ damaged"));
}

// Each dot separates two names, and an empty name is a real key: "a..c" is stored as c inside an
// object under the empty key inside a, and "game." under the empty key inside game.
void tst_ConfigManager::dottedKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("jsonPath"); // parts joined by '/'

    QTest::newRow("section value") << "window.width" << QVariant(1600) << QByteArray("window/width");
    QTest::newRow("root value") << "top" << QVariant("x") << QByteArray("top");
    QTest::newRow("three levels") << "a.b.c" << QVariant(true) << QByteArray("a/b/c");
    QTest::newRow("empty middle part") << "a..c" << QVariant(3) << QByteArray("a//c");
    QTest::newRow("trailing dot") << "game." << QVariant(4) << QByteArray("game/");
}

void tst_ConfigManager::dottedKeys()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, jsonPath);

    ConfigManager config;
    config.load();
    config.setValue(key, value);
    QCOMPARE(config.value(key), value);
    QVERIFY(config.save());

    // Walks the saved file one name at a time, independently of the manager's own lookup. A
    // missing step yields an undefined value, which turns into an invalid QVariant and fails the
    // comparison.
    QJsonValue walked(readConfigObject());
    for (const QByteArray &part : jsonPath.split('/'))
        walked = walked.toObject().value(QString::fromUtf8(part));
    QCOMPARE(walked.toVariant(), value);
    // Siblings of the stored value survive.
    QCOMPARE(config.intValue("window.height", 0), 850);
}

void tst_ConfigManager::nonObjectSectionIsReplacedOnWrite()
{
    writeConfig(R"({"window": 5})");
    ConfigManager config;
    config.load();
    config.setValue("window.width", 1600);
    QVERIFY(config.save());
    // Comparing the whole section shows that the 5 is replaced by a new object holding only the
    // written member; the default height and the others are not brought back.
    QCOMPARE(readConfigObject().value("window").toObject(), (QJsonObject{{"width", 1600}}));
}

void tst_ConfigManager::setValueEmitsOnlyOnRealChange()
{
    ConfigManager config;
    config.load();
    const QByteArray before = readConfig();
    QSignalSpy spy(&config, &ConfigManager::changed);

    // Writing a value equal to the present one neither emits a signal nor starts the save timer.
    config.setValue("window.width", 1400); // already the default
    config.setValue("launcher.minimizeToTray", false);
    QCOMPARE(spy.count(), 0);
    QVERIFY(!config.hasPendingSave());

    config.setValue("window.width", 1500);
    QCOMPARE(spy.count(), 1);
    // The signal carries the full dotted key first and the new value second.
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("window.width"));
    QCOMPARE(spy.at(0).at(1).toInt(), 1500);
    QVERIFY(config.hasPendingSave());
    QCOMPARE(readConfig(), before); // not yet on disk
}

void tst_ConfigManager::burstIsWrittenOnceAfterTheLastChange()
{
    ConfigManager config;
    config.load();
    const QByteArray initial = readConfig();

    // Changes 150 ms apart: a timer counted from the first change writes
    // about 100 ms after the last, the right one 400 ms after it. A busy
    // machine can only make either later, never the right one early.
    config.setValue("window.width", 1401);
    QTest::qWait(150);
    config.setValue("window.width", 1402);
    QTest::qWait(150);
    config.setValue("window.width", 1403);
    // Started after the last setValue(), so the measured time can only be shorter than the real
    // delay. The limit of 380 below is 400 ms less the 5 % timer tolerance.
    QElapsedTimer sinceLast;
    sinceLast.start();

    // qWaitFor() keeps the event loop running, without which the save timer could not fire. The
    // 5000 ms are only an upper bound for a slow machine.
    QVERIFY(QTest::qWaitFor([&] { return readConfig() != initial; }, 5000));
    // Coarse timers may fire up to 5 % early.
    QVERIFY2(sinceLast.elapsed() >= 380,
             qPrintable(QStringLiteral("written %1 ms after the last change")
                            .arg(sinceLast.elapsed())));
    QCOMPARE(readConfigObject().value("window").toObject().value("width").toInt(), 1403);
    QVERIFY(!config.hasPendingSave());
}

void tst_ConfigManager::pendingChangeIsSavedOnDestruction()
{
    {
        ConfigManager config;
        config.load();
        config.setValue("game.channel", "beta");
        // Shorter than the 400 ms save delay, so the change is still pending when the scope ends
        // and the destructor has to write it.
        QTest::qWait(100);
    }
    QCOMPARE(readConfigObject().value("game").toObject().value("channel").toString(),
             QStringLiteral("beta"));
}

void tst_ConfigManager::unreadableFileKeepsDefaultsAndIsNeverReplaced_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("I/O error") << QStringLiteral("eio");
    QTest::newRow("permission denied") << QStringLiteral("eacces");
}

// A file that cannot be read is not treated as damaged: it may be perfectly good, so it is neither
// set aside nor overwritten, and the defaults stay in memory only.
void tst_ConfigManager::unreadableFileKeepsDefaultsAndIsNeverReplaced()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, cause);
    QVERIFY(paths::ensureDirectory(paths::dataDirectory()));
    const QString path = paths::configFilePath();
    const QByteArray kept = "{\"game\": {\"installPath\": \"/games/kept\"}}";
    bool dropRights = false;
    if (cause == QLatin1String("eio")) {
        // A regular file by type whose first read fails with EIO.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), path));
    } else {
        writeConfig(kept);
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        // Root reads any file; another user cannot even reach the folder.
        dropRights = ::geteuid() == 0;
    }
    // Taken before load() so the link can be compared later. For a regular file the target is
    // empty both times, and its contents are checked instead.
    const QFileInfo before(path);
    const QString target = before.symLinkTarget();

    ConfigManager config;
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Configuration exists but could not be opened: \".+\""));
    // Only the effective user id changes. The real id stays root, which is what allows the switch
    // back right after load().
    if (dropRights)
        QVERIFY2(::seteuid(65534) == 0, "could not take another user's rights");
    config.load();
    if (dropRights)
        QVERIFY(::seteuid(0) == 0);
    QCOMPARE(config.document(), ConfigManager::defaults());
    QVERIFY(!config.hasPendingSave());

    // Neither a change nor the teardown save may put the defaults there.
    config.setValue("window.width", 1600);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Configuration not saved"));
    // The folder is writable and, when run as root, full rights are back by now, so a replacement
    // could succeed. The refusal has to come from the manager remembering that load() could not
    // read the file.
    QVERIFY(!config.save());
    const QFileInfo after(path);
    QCOMPARE(after.symLinkTarget(), target);
    if (cause == QLatin1String("eacces")) {
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readConfig(), kept);
    }
    // The System filter is needed because QDir otherwise leaves out special files and broken
    // links.
    QCOMPARE(QDir(paths::dataDirectory()).entryList({"launcher.json.corrupt-*"},
                                                    QDir::AllEntries | QDir::System)
                 .size(),
             0);
#else
    QSKIP("needs Linux's /proc and user ids");
#endif
}

void tst_ConfigManager::nonRegularOrHugeFileIsSetAside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("pipe") << QStringLiteral("pipe");
    QTest::newRow("link to a device") << QStringLiteral("device");
    QTest::newRow("valid JSON beyond the cap") << QStringLiteral("huge");
}

// Each kind must be refused by its type or size before its contents are read: a pipe without a
// writer blocks whoever opens it for reading, and /dev/zero never ends.
void tst_ConfigManager::nonRegularOrHugeFileIsSetAside()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);
    QVERIFY(paths::ensureDirectory(paths::dataDirectory()));
    const QString path = paths::configFilePath();
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("device")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else {
        // The padding alone is 16777216 bytes and the JSON around it adds 11 more. The text is
        // valid, so size is the only ground for refusing it.
        writeConfig("{\"pad\": \"" + QByteArray(16 * 1024 * 1024, 'x') + "\"}");
    }

    ConfigManager config;
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Configuration was not valid JSON .*moved to"));
    QElapsedTimer clock;
    clock.start();
    config.load();
    QVERIFY2(clock.elapsed() < 5000, "loading read what it should have refused");

    const QStringList aside = QDir(paths::dataDirectory())
                                  .entryList({"launcher.json.corrupt-*"},
                                             QDir::AllEntries | QDir::System);
    QCOMPARE(aside.size(), 1);
    // isFile() follows links, so the separate link check is what proves that the link itself was
    // moved away and a real file written in its place.
    QVERIFY(QFileInfo(path).isFile());
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(readConfigObject(), ConfigManager::defaults());
#else
    QSKIP("uses POSIX pipes and devices");
#endif
}

void tst_ConfigManager::saveFailsWhenTheFolderCannotBeMade()
{
    // A file where a parent folder should be stops mkpath, even for root.
    const QString blocker = QDir(m_home->path()).filePath(".qttest");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ConfigManager config;
    // Both messages come from the one load(): it finds no file, tries to write the defaults and
    // cannot make the folder. It must still return normally.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^No existing configuration"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Could not create configuration directory \".*\"$"));
    config.load();
    QVERIFY(!QFile::exists(config.path()));
}

void tst_ConfigManager::failedCommitKeepsThePreviousFile()
{
#ifdef Q_OS_UNIX
    ConfigManager config;
    config.load();
    config.setValue("game.channel", "stable");
    // Puts a complete file on disk first, so there is something the failing save could destroy.
    QVERIFY(config.save());
    const QByteArray previous = readConfig();

    // A file-size limit makes the write fail for any user, root included.
    config.setValue("game.channel", "beta");
    struct rlimit saved = {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that save() can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Far below the size of the indented document. Only the soft limit is lowered, so an ordinary
    // user may raise it again.
    tiny.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Failed to commit configuration: \".*\"$"));
    const bool ok = config.save();

    // The limit and the handler are restored before any check, because a failing check returns at
    // once and would leave the limit on everything the test program writes afterwards.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!ok);
    QCOMPARE(readConfig(), previous);
    const QStringList leftovers = QDir(paths::dataDirectory()).entryList(QDir::Files);
    // No temporary file from the failed attempt may remain beside the configuration.
    QCOMPARE(leftovers, QStringList{"launcher.json"});

    // The next save goes through and writes the newer value.
    QVERIFY(config.save());
    // The failed save did not drop the change: "beta" stayed in memory and reaches the disk
    // without another setValue().
    QCOMPARE(readConfigObject().value("game").toObject().value("channel").toString(),
             QStringLiteral("beta"));
#else
    QSKIP("needs a file-size limit");
#endif
}

// Creates a QCoreApplication, which gives the save timer its event loop without needing a display.
QTEST_GUILESS_MAIN(tst_ConfigManager)
#include "tst_configmanager.moc"
