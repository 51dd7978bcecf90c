/*
 * Runs InstallManager against real folders: preparing a root, sizing a download, keeping the
 * installed and pending records, and deleting what a newer build dropped. Most tests point a
 * manager at a temporary folder, put small files on the disk, describe builds as in-memory
 * manifests, and then check return values, what is left on disk and what was logged. The log
 * capture is shared by the whole run and emptied before each test and each data row, so a test
 * sees just its own messages. Tests that need links, hard links, FUSE or raw Linux names skip
 * where these cannot be had.
 */
#include "install/installmanager.h"
#include "support/folderswapper.h"
#include "support/logcapture.h"
#include "support/testdata.h"

#include "data/gameprofile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <limits>
#include <QtTest>

#include <filesystem>
#include <system_error>

#include <memory>

using orvel::GameProfile;
using orvel::InstallManager;
using orvel::Manifest;
using orvel::ManifestFile;

namespace {

// The size defaults to 10 while touch() writes one byte by default, so the removal tests also show
// that a stale file goes even when its size on disk differs from the manifest's.
ManifestFile file(const QString &path, qint64 size = 10)
{
    ManifestFile f;
    f.path = path;
    f.sha256 = QString(64, QLatin1Char('a'));
    f.size = size;
    return f;
}

// The valid flag is set by hand because recordInstalled() turns down a default-built Manifest. The
// release date is left unset, which recordRoundTrip() needs for its last check, and the version
// and build number are the ones its expected log line spells out.
Manifest manifest(const QList<ManifestFile> &files, const QString &executable = QString())
{
    Manifest m;
    m.valid = true;
    m.version = QStringLiteral("1.4.0");
    m.build = 140;
    m.channel = QStringLiteral("beta");
    m.executable = executable;
    m.notes = QStringLiteral("Notes");
    m.files = files;
    return m;
}

// Makes the parent folders first, so callers can name a deep path directly. An existing file is
// emptied and rewritten in place, and a link is followed to its target; tests that plant links
// must therefore mind when they call this. The file is closed on return, so the code under test
// sees the bytes.
bool touch(const QString &path, const QByteArray &data = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A pointer and not a plain object, so capturing starts in initTestCase() and ends in
// cleanupTestCase() instead of spanning static construction and destruction. It is null outside
// that span, and logLines() does not check for that.
std::unique_ptr<orvel::test::LogCapture> g_log;

QStringList logLines()
{
    return g_log->messages();
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is not a test
// itself: it fills the table for the slot of the same name, which then runs once per row.
class tst_InstallManager : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test and init() before every test function and
    // every data row. Checks such as "nothing logged" or "exactly one line" rest on that clearing.
    void initTestCase() { g_log = std::make_unique<orvel::test::LogCapture>(); }
    void cleanupTestCase() { g_log.reset(); }
    void init() { g_log->clear(); }

    void rootIsStoredClean();
    void prepareCreatesTheStateFolder();
    void prepareFailures();
    void prepareRefusesUnusableRoots_data();
    void prepareRefusesUnusableRoots();
    void freeSpaceBeforeTheFolderExists();
    void requiredBytes_data();
    void requiredBytes();
    void recordRoundTrip();
    void unreadableRecords_data();
    void unreadableRecords();
    void recordIsReadAgainWhenItChanges();
    void removeStaleFiles();
    void staleRemovalNeverDeletesThroughALink_data();
    void staleRemovalNeverDeletesThroughALink();
    void stateFilesAreNotWrittenThroughALink_data();
    void stateFilesAreNotWrittenThroughALink();
    void pendingRecordRoundTrip();
    void staleRemovalWhileAFolderIsSwapped();
    void abandonedBuildsAreRemovedOnceOneFinishes();
    void partOfAnUnrecordedBuildIsRemoved();
    void caseOnlyRenameOnACaseInsensitiveDisk_data();
    void caseOnlyRenameOnACaseInsensitiveDisk();
    void caseOnlyRenameKeepsTheNewFile();
    void executablePathFallsBackToProfile();
};

void tst_InstallManager::rootIsStoredClean()
{
    InstallManager install;
#ifdef Q_OS_WIN
    // Checked on Windows alone, since on other systems a backslash is an ordinary character in a
    // name and not a separator.
    install.setInstallRoot(QStringLiteral("C:\\games\\.\\Orvel\\Cold Meridian\\"));
    QCOMPARE(install.installRoot(), QStringLiteral("C:/games/Orvel/Cold Meridian"));
#endif
    // The dot segment, the doubled slash and the trailing slash all have to go, so that paths
    // joined to the root later, like the state folder below, come out in one form.
    install.setInstallRoot(QStringLiteral("/games/./Orvel//Cold Meridian/"));
    QCOMPARE(install.installRoot(), QStringLiteral("/games/Orvel/Cold Meridian"));
    QCOMPARE(install.stateDir(), QStringLiteral("/games/Orvel/Cold Meridian/.orvel"));
    // An empty root means that no folder has been chosen and must stay empty. Turned into "." it
    // would make the working folder the installation.
    install.setInstallRoot(QString());
    QVERIFY(install.installRoot().isEmpty());
}

void tst_InstallManager::prepareCreatesTheStateFolder()
{
    QTemporaryDir dir;
    InstallManager install;
    // Neither "Games" nor "Cold Meridian" exists yet, so prepare() has to create the whole chain
    // and not just the last level.
    install.setInstallRoot(dir.filePath("Games/Cold Meridian"));
    QString error;
    QVERIFY2(install.prepare(&error), qPrintable(error));
    QVERIFY(QFileInfo(dir.filePath("Games/Cold Meridian/.orvel")).isDir());
    // prepare() tests for write access with a file of this name; it must not stay behind after a
    // success.
    QVERIFY(!QFileInfo::exists(dir.filePath("Games/Cold Meridian/.orvel/write-test.tmp")));
    // Preparing a folder must not make it look installed: the record appears only through
    // recordInstalled().
    QVERIFY(!install.hasInstalledRecord());
}

void tst_InstallManager::prepareFailures()
{
    InstallManager install;
    QString error;
    QVERIFY(!install.prepare(&error));
    QCOMPARE(error, QStringLiteral("No installation folder has been chosen yet."));
    // The message is optional, so a failure with no place to put it must still just return false.
    QVERIFY(!install.prepare(nullptr));

    // A regular file where a folder must go: fails even for root.
    QTemporaryDir dir;
    QVERIFY(touch(dir.filePath("blocker")));
    install.setInstallRoot(dir.filePath("blocker/Game"));
    QVERIFY(!install.prepare(&error));
    QCOMPARE(error, QStringLiteral("The launcher could not create the installation folder. Choose a "
                                   "different location, or run the launcher from a folder you can "
                                   "write to."));

    // The probe's name taken by a folder: the probe cannot be opened.
    install.setInstallRoot(dir.filePath("Game"));
    // Opening a folder for writing fails whatever rights the user has, so the permission message
    // can be checked without changing modes, and also when the tests run as root.
    QVERIFY(QDir().mkpath(dir.filePath("Game/.orvel/write-test.tmp")));
    QVERIFY(!install.prepare(&error));
    QCOMPARE(error, QStringLiteral("The launcher does not have permission to write to the installation folder."));
}

void tst_InstallManager::prepareRefusesUnusableRoots_data()
{
    // The kind selects how the test builds the root; the message is a fragment looked for in the
    // error, not its full text.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("relative") << "relative" << "is not a full path";
    QTest::newRow("name not valid UTF-8") << "notutf8" << "cannot be read as text";
    QTest::newRow("a name too long") << "longname" << "path of the installation folder is too long";
    // Longer as a whole than the system takes for a path.
    QTest::newRow("a path too long") << "longpath" << "path of the installation folder is too long";
}

// Each is refused with what is wrong, and nothing is created anywhere.
void tst_InstallManager::prepareRefusesUnusableRoots()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, kind);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    // Guards run in reverse order of declaration, so the working folder is set back before the
    // QTemporaryDir above deletes the folder the process would otherwise still be standing in.
    auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });
    // The relative root would resolve to a place inside the temporary folder, so anything created
    // by mistake shows up in the listing compared at the end.
    QVERIFY(QDir::setCurrent(dir.path()));
    // Qt's own removal cannot name this one again.
    QByteArray oddName;
    // Captures by reference because the name is filled in later, and stays idle for the other
    // rows. Declared after the temporary folder, it runs before that folder's own cleanup, which
    // needs this entry gone. rmdir removes only an empty folder, which it is as long as prepare()
    // created nothing in it.
    auto removeOdd = qScopeGuard([&oddName] {
        if (!oddName.isEmpty())
            ::rmdir(oddName.constData());
    });

    QString root;
    if (kind == QLatin1String("relative")) {
        root = QStringLiteral("Games/Game");
    } else if (kind == QLatin1String("notutf8")) {
        // A folder whose name holds a Latin-1 byte, as an old disk has it.
        oddName = QFile::encodeName(dir.path()) + "/Caf\xe9";
        // Made with the system call, since a QString cannot carry the lone byte 0xE9, which is not
        // valid UTF-8.
        QCOMPARE(::mkdir(oddName.constData(), 0755), 0);
        root = QFile::decodeName(oddName) + QStringLiteral("/Game");
        // Confirms the setup: decoding has put a replacement character where the byte was, so the
        // text no longer leads back to the folder on disk.
        QVERIFY(root.contains(QChar::ReplacementCharacter));
    } else if (kind == QLatin1String("longname")) {
        // One name of 300 characters, over the 255 bytes that common Linux file systems allow for
        // a single name, while the path as a whole stays well within limits.
        root = dir.filePath(QString(300, QLatin1Char('n')));
    } else {
        // The opposite case: each name has 200 characters and is fine alone, but every round adds
        // 201 until the path reaches at least 4200, past Linux's PATH_MAX of 4096.
        root = dir.path();
        while (root.size() < 4200)
            root += QLatin1Char('/') + QString(200, QLatin1Char('p'));
    }
    // Taken after the setup, so the oddly named folder is part of the expected state. Hidden
    // entries are included because the state folder's name starts with a dot.
    const QStringList before =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    InstallManager install;
    install.setInstallRoot(root);
    QString error;
    QVERIFY(!install.prepare(&error));
    QVERIFY2(error.contains(message), qPrintable(error));
    if (kind == QLatin1String("longpath")) {
        // Folders that fit may have been made on the way; nothing was written.
        QVERIFY(!QFileInfo::exists(root + "/.orvel"));
    } else {
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 before);
    }
#else
    QSKIP("builds Linux paths and names");
#endif
}

void tst_InstallManager::freeSpaceBeforeTheFolderExists()
{
    InstallManager install;
    // With no root set there is no disk to ask about, and -1 keeps that apart from a full disk,
    // which would be 0.
    QCOMPARE(install.freeSpace(), qint64(-1));

    QTemporaryDir dir;
    // The default folder on a fresh machine: its last two levels are missing.
    install.setInstallRoot(dir.filePath("Orvel Games/Cold Meridian"));
    // Climbs from "Cold Meridian" past the missing "Orvel Games" to the temporary folder.
    // freeSpace() needs such a folder because a volume can only be queried through a path that
    // exists.
    QCOMPARE(InstallManager::nearestExistingFolder(install.installRoot()), QDir::cleanPath(dir.path()));
    const qint64 free = install.freeSpace();
    const qint64 expected = QStorageInfo(dir.path()).bytesAvailable();
    QVERIFY2(free > 0, qPrintable(QString::number(free)));
    // The same volume; allow for other writers in between.
    QVERIFY(qAbs(free - expected) < 64 * 1024 * 1024);
    // Asking for the free space must not create the folder, since the user may still choose
    // another one.
    QVERIFY(!QFileInfo::exists(dir.filePath("Orvel Games")));

    // A relative root is measured from the working folder.
    install.setInstallRoot(QStringLiteral("no/such/folder/here"));
    QVERIFY(install.freeSpace() > 0);
}

// The expected values are the sum of the sizes plus 15 percent, cut to whole bytes: 600 + 400 =
// 1000 gives 1150.
void tst_InstallManager::requiredBytes_data()
{
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("1000") << QList<qint64>{600, 400} << qint64(1150);
    // 114 and not 115: 1.15 has no exact binary form, so as a double 100 × 1.15 comes out just
    // under 115 and is cut down. A change to integer or rounding arithmetic would show here.
    QTest::newRow("100 truncates") << QList<qint64>{100} << qint64(114);
    QTest::newRow("empty") << QList<qint64>{} << qint64(0);
    // 40 GiB is 42949672960 bytes, and 15 percent more is 49392123904, far beyond 32 bits, so a
    // narrow type anywhere in the sum would fail this row.
    QTest::newRow("large") << QList<qint64>{40LL * 1024 * 1024 * 1024} << qint64(49392123904LL);
    // Beyond the 64-bit range nothing wraps: no disk has room for that.
    QTest::newRow("sum past the limit")
        << QList<qint64>{4611686018427387904LL, 4611686018427387904LL, 9}
        << std::numeric_limits<qint64>::max();
    // Here the sum itself fits, 8.5e18 being under the qint64 limit of about 9.22e18, and only the
    // margin takes it past, to about 9.78e18. The row above overflows earlier, in the sum: its two
    // sizes are 2^62 each and make 2^63, one more than the limit, with a further 9 still to be
    // added.
    QTest::newRow("margin past the limit")
        << QList<qint64>{8500000000000000000LL} << std::numeric_limits<qint64>::max();
}

void tst_InstallManager::requiredBytes()
{
    QFETCH(QList<qint64>, sizes);
    QFETCH(qint64, expected);
    QList<ManifestFile> files;
    for (qint64 size : sizes)
        files.append(file(QStringLiteral("f%1").arg(files.size()), size));
    QCOMPARE(InstallManager::requiredBytes(files), expected);
}

void tst_InstallManager::recordRoundTrip()
{
    QTemporaryDir dir;
    InstallManager install;
    install.setInstallRoot(dir.path());
    QVERIFY(!install.recordInstalled(Manifest())); // invalid: nothing written
    QVERIFY(!QFileInfo::exists(install.installedRecordPath()));

    // Has the flag and the URL set, and is listed second, so the checks at index 1 below also
    // prove that the files keep their order.
    ManifestFile exe = file("Bin/game", 123);
    exe.executable = true;
    exe.url = QStringLiteral("https://cdn.example/x");
    Manifest written = manifest({file("Data/a.pak", 5), exe}, QStringLiteral("Bin/game"));
    written.released = QDateTime(QDate(2026, 3, 1), QTime(12, 30), Qt::UTC);
    // prepare() has not been called here, so recordInstalled() must make the state folder on its
    // own.
    QVERIFY(install.recordInstalled(written));
    QVERIFY(install.hasInstalledRecord());
    QVERIFY(logLines().contains(QStringLiteral("Recorded installed build \"1.4.0\" (140)")));

    const Manifest read = install.installedManifest();
    QVERIFY(read.valid);
    QCOMPARE(read.version, written.version);
    QCOMPARE(read.build, written.build);
    QCOMPARE(read.channel, written.channel);
    QCOMPARE(read.executable, written.executable);
    QCOMPARE(read.released, written.released);
    QCOMPARE(read.files.size(), 2);
    QCOMPARE(read.files.at(1).path, exe.path);
    QCOMPARE(read.files.at(1).size, exe.size);
    QCOMPARE(read.files.at(1).url, exe.url);
    QVERIFY(read.files.at(1).executable);

    // Without a valid date no "released" key is written.
    QVERIFY(install.recordInstalled(manifest({})));
    // The record written before did hold the key, so this also shows that a new record replaces
    // the old one whole and does not merge into it.
    QFile record(install.installedRecordPath());
    QVERIFY(record.open(QIODevice::ReadOnly));
    QVERIFY(!QJsonDocument::fromJson(record.readAll()).object().contains("released"));
}

void tst_InstallManager::unreadableRecords_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("logStart");
    // An array is sound JSON, but a record has to be an object, so it is reported in the same way
    // as text that does not parse.
    QTest::newRow("array") << QByteArray("[1, 2]") << "Installed manifest is unreadable:";
    QTest::newRow("not json") << QByteArray("{ broken") << "Installed manifest is unreadable:";
    // This one parses as an object and is turned down for its contents: the path climbs out of the
    // root. Hence the other log prefix, "rejected" instead of "unreadable".
    QTest::newRow("escaping path")
        << QByteArray("{\"version\":\"1\",\"build\":1,\"files\":[{\"path\":\"../../etc/passwd\","
                      "\"sha256\":\"" + QByteArray(64, 'a') + "\",\"size\":1}]}")
        << "Installed manifest rejected:";
}

void tst_InstallManager::unreadableRecords()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, logStart);
    QTemporaryDir dir;
    InstallManager install;
    install.setInstallRoot(dir.path());
    // A folder without a record is the normal state before the first install, so it gives an
    // invalid manifest without a word in the log.
    QVERIFY(!install.installedManifest().valid); // no record: nothing logged
    QVERIFY(logLines().isEmpty());

    QVERIFY(touch(install.installedRecordPath(), content));
    const Manifest read = install.installedManifest();
    QVERIFY(!read.valid);
    // No half-read list may come back: callers pass a manifest's files on to code that deletes.
    QVERIFY(read.files.isEmpty());
    // Each problem is reported once, in a single line, and the reason must match the kind of
    // damage.
    QCOMPARE(logLines().size(), 1);
    QVERIFY2(logLines().first().startsWith(logStart), qPrintable(logLines().first()));
}

// The orchestrator keeps one InstallManager; the record may change under
// it (another launcher, a copy by hand), within the same clock tick and at
// the same size.
void tst_InstallManager::recordIsReadAgainWhenItChanges()
{
    QTemporaryDir dir;
    // Two managers on one root play two launchers: the writer changes the record without the
    // reader being told.
    InstallManager reader;
    reader.setInstallRoot(dir.path());
    InstallManager writer;
    writer.setInstallRoot(dir.path());

    Manifest first = manifest({file("Data/a.pak", 5)});
    QVERIFY(writer.recordInstalled(first));
    QCOMPARE(reader.installedManifest().version, QStringLiteral("1.4.0"));
    // The second read is the one that may be answered from what the reader remembers, and it must
    // give the same result.
    QCOMPARE(reader.installedManifest().version, QStringLiteral("1.4.0"));

    // "1.4.1" is as long as "1.4.0" and 6 takes as many digits as 5, so both records have the same
    // number of bytes. Size and a coarse time stamp cannot tell them apart.
    Manifest second = first;
    second.version = QStringLiteral("1.4.1");
    second.files[0].size = 6;
    QVERIFY(writer.recordInstalled(second));
    const Manifest read = reader.installedManifest();
    QCOMPARE(read.version, QStringLiteral("1.4.1"));
    QCOMPARE(read.files.value(0).size, qint64(6));

    // Damaged in place: reported, not served from the earlier read.
    QFile record(reader.installedRecordPath());
    // ReadWrite does not truncate, so just the first byte changes, from the object's opening brace
    // to a bracket, and the file keeps its length. It is closed before the next read so that the
    // byte has reached the file.
    QVERIFY(record.open(QIODevice::ReadWrite));
    QVERIFY(record.seek(0));
    QCOMPARE(record.write("["), qint64(1));
    record.close();
    QVERIFY(!reader.installedManifest().valid);
    QVERIFY(!g_log->matching("Installed manifest is unreadable:").isEmpty());

    // A deleted record must count as none, even though the reader has read it successfully before.
    QVERIFY(QFile::remove(reader.installedRecordPath()));
    QVERIFY(!reader.installedManifest().valid);

    // Another root holds another record.
    QTemporaryDir other;
    InstallManager elsewhere;
    elsewhere.setInstallRoot(other.path());
    QVERIFY(elsewhere.recordInstalled(first));
    // Written again because the record was removed above. The two roots now hold different
    // versions, so the reads that follow show which root was used.
    QVERIFY(writer.recordInstalled(second));
    QCOMPARE(reader.installedManifest().version, QStringLiteral("1.4.1"));
    // Changing the root on a live object must also drop whatever was remembered for the old one.
    reader.setInstallRoot(other.path());
    QCOMPARE(reader.installedManifest().version, QStringLiteral("1.4.0"));
}

void tst_InstallManager::removeStaleFiles()
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    InstallManager install;
    install.setInstallRoot(dir.path());
    QVERIFY(touch(dir.filePath("Data/keep.pak")));
    QVERIFY(touch(dir.filePath("Data/old.pak")));
    QVERIFY(touch(outside.filePath("victim")));

    const Manifest next = manifest({file("Data/keep.pak")});
    // The same build on both sides drops nothing, so nothing is deleted and the count is 0.
    QCOMPARE(install.removeStaleFiles(next, next), 0);

    // An entry that climbs out of the root is never deleted, whatever built it.
    const QString escape = QDir(dir.path()).relativeFilePath(outside.filePath("victim"));
    // Makes sure the entry really climbs out; otherwise the check on the outside file would prove
    // nothing.
    QVERIFY(escape.startsWith(".."));
    const Manifest previous =
        manifest({file("Data/keep.pak"), file("Data/old.pak"), file("Data/gone.pak"), file(escape)});
    // Of the four entries one is still in the build, one is already gone from disk and one leads
    // outside. Only Data/old.pak is deleted, and the result counts files actually removed, not
    // entries dropped.
    QCOMPARE(install.removeStaleFiles(previous, next), 1);
    QVERIFY(!QFileInfo::exists(dir.filePath("Data/old.pak")));
    QVERIFY(QFileInfo::exists(dir.filePath("Data/keep.pak")));
    QVERIFY(QFileInfo::exists(outside.filePath("victim")));
    QVERIFY(logLines().contains(QStringLiteral("Removed file no longer in the build: \"Data/old.pak\"")));

    // With no root, the relative entries must not be looked up in the working folder instead.
    install.setInstallRoot(QString());
    QCOMPARE(install.removeStaleFiles(previous, next), 0);
}

void tst_InstallManager::caseOnlyRenameKeepsTheNewFile()
{
    // A build that renames "Readme.TXT" to "readme.txt". On a case-insensitive
    // disk both names are one file, which a hard link stands in for here; on a
    // case-sensitive one they are two, and the old one goes.
    QTemporaryDir dir;
    InstallManager install;
    install.setInstallRoot(dir.path());
    QVERIFY(touch(dir.filePath("Docs/readme.txt"), "new build"));
    QVERIFY(touch(dir.filePath("Data/Level.PAK"), "old build"));
    QVERIFY(touch(dir.filePath("Data/level.pak"), "new build"));
    // The error_code overload reports failure without throwing, so a disk without hard links leads
    // to a skip. So does a disk that ignores case, where the second name already exists.
    std::error_code linkError;
    std::filesystem::create_hard_link(dir.filePath("Docs/readme.txt").toStdU16String(),
                                      dir.filePath("Docs/Readme.TXT").toStdU16String(), linkError);
    if (linkError)
        QSKIP("hard links are not available here");

    const Manifest previous = manifest({file("Docs/Readme.TXT"), file("Data/Level.PAK")});
    const Manifest next = manifest({file("Docs/readme.txt"), file("Data/level.pak")});
    // Only Data/Level.PAK counts. Docs/Readme.TXT is just as absent from the new build, but it is
    // the same file as Docs/readme.txt, and on a disk with one name for both, deleting it would
    // take the new file along.
    QCOMPARE(install.removeStaleFiles(previous, next), 1);
    QVERIFY(QFileInfo::exists(dir.filePath("Docs/Readme.TXT")));
    QVERIFY(!QFileInfo::exists(dir.filePath("Data/Level.PAK")));
    QVERIFY(QFileInfo::exists(dir.filePath("Data/level.pak")));
}

void tst_InstallManager::executablePathFallsBackToProfile()
{
    QTemporaryDir dir;
    InstallManager install;
    // Without a root there is no place to look, so neither the record nor the profile matters.
    QVERIFY(install.executablePath().isEmpty());
    install.setInstallRoot(dir.path());

    const QString fromProfile = GameProfile::instance().executable;
    // The profile may name no executable, in which case the answer has to be empty and not the
    // bare root folder.
    const QString expectedFallback =
        fromProfile.isEmpty() ? QString() : QDir::cleanPath(dir.path() + "/" + fromProfile);
    QCOMPARE(install.executablePath(), expectedFallback); // no record

    QVERIFY(install.recordInstalled(manifest({})));
    QCOMPARE(install.executablePath(), expectedFallback); // record names none

    // Once the record names an executable, it wins over the profile.
    QVERIFY(install.recordInstalled(manifest({file(QStringLiteral("Bin/game"))}, QStringLiteral("Bin/game"))));
    QCOMPARE(install.executablePath(), QDir::cleanPath(dir.path()) + QStringLiteral("/Bin/game"));
}

// Content/ is swapped for a link to a folder holding files of the same names,
// over and over, while stale removal runs: none of them may go.
void tst_InstallManager::staleRemovalWhileAFolderIsSwapped()
{
    if (!orvel::test::FolderSwapper::isSupported())
        QSKIP("needs an atomic exchange of two names");
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    const QString outside = dir.filePath("outside");
    QList<ManifestFile> stale;
    for (int i = 0; i < 16; ++i) {
        const QString name = QStringLiteral("f%1.pak").arg(i);
        // These have the same names as the stale files, so a deletion that goes through the link
        // hits one of them.
        QVERIFY(touch(outside + "/" + name, "mine"));
        stale.append(file("Content/" + name));
    }
    QVERIFY(QDir().mkpath(root + "/Content"));
    const Manifest previous = manifest(stale);
    const Manifest next = manifest({file("keep.pak")});

    orvel::test::FolderSwapper swapper(root + "/Content", outside);
    QVERIFY(swapper.isReady());
    InstallManager install;
    install.setInstallRoot(root);
    int rounds = 0;
    int removed = 0;
    // Goes on until there have been at least 200 swaps and 50 rounds, so the race gets a fair
    // chance on fast and slow machines alike. The cap of 5000 rounds ends the loop if swapping
    // stalls, and the check after it then fails.
    while ((swapper.swaps() < 200 || rounds < 50) && rounds < 5000) {
        ++rounds;
        // Swapping stops while the stale files are put back: touch() follows links and would
        // otherwise write "stale" into the outside files itself.
        swapper.pause();
        for (const ManifestFile &f : stale)
            QVERIFY(touch(root + "/" + f.path, "stale"));
        swapper.resume(5);
        // Added up for the printed line only. How many go in a round depends on where the swaps
        // fall, so the total is not checked.
        removed += install.removeStaleFiles(previous, next);
    }
    swapper.pause();
    qInfo("%d rounds, %d swaps, %d files removed", rounds, swapper.swaps(), removed);
    QVERIFY2(swapper.swaps() >= 200, qPrintable(QString::number(swapper.swaps())));
    // The number of entries shows that nothing outside was deleted or added; the loop below shows
    // that no file there was overwritten either.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
             stale.size());
    for (const ManifestFile &f : stale) {
        QFile mine(outside + "/" + QFileInfo(f.path).fileName());
        QVERIFY2(mine.open(QIODevice::ReadOnly), qPrintable(mine.fileName()));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
    }
}

// Three jobs, each over the unfinished one before it: what the first two
// may have added goes when the third completes.
// A job killed before it replaced anything records no build, so the ".part"
// of a file only that build had is known by its suffix alone; a file that
// the new build itself names with the suffix stays.
void tst_InstallManager::partOfAnUnrecordedBuildIsRemoved()
{
    QTemporaryDir dir;
    InstallManager install;
    install.setInstallRoot(dir.filePath("root"));
    const Manifest installed = manifest({file("Paks/a.pak")});
    const Manifest next = manifest({file("Paks/a.pak"), file("Paks/listed.part")});
    // preview.pak.part is in neither manifest, so comparing the two cannot turn it up; removal has
    // to look through the folder itself.
    for (const char *name : {"Paks/a.pak", "Paks/listed.part", "Paks/preview.pak.part"})
        QVERIFY(touch(dir.filePath("root/") + QLatin1String(name)));

    QString failed;
    QVERIFY(install.removeDroppedFiles(installed, next, &failed));
    QCOMPARE(QDir(dir.filePath("root/Paks")).entryList(QDir::Files),
             (QStringList{"a.pak", "listed.part"}));
}

void tst_InstallManager::abandonedBuildsAreRemovedOnceOneFinishes()
{
    QTemporaryDir dir;
    InstallManager install;
    install.setInstallRoot(dir.filePath("root"));
    // Between them the builds cover each case: old.pak belongs to the installed build only,
    // second.pak and third.pak to abandoned ones, and a.pak to all four, so it alone may stay.
    const Manifest installed = manifest({file("a.pak"), file("old.pak")});
    const Manifest second = manifest({file("a.pak"), file("second.pak")});
    const Manifest third = manifest({file("a.pak"), file("third.pak"), file("second.pak")});
    const Manifest last = manifest({file("a.pak")});
    for (const char *name : {"a.pak", "old.pak", "second.pak", "third.pak"})
        QVERIFY(touch(dir.filePath("root/") + QLatin1String(name)));

    // An abandoned build's own ".part" files, of a file that goes and of
    // its version of one that stays.
    QVERIFY(touch(dir.filePath("root/second.pak.part")));
    QVERIFY(touch(dir.filePath("root/a.pak.part")));

    QVERIFY(install.recordPending(second));
    // Nothing was pending before this build, so there is no earlier one whose files could be left
    // over.
    QVERIFY(install.pendingLeftovers().isEmpty());
    // The same build again is no earlier build.
    QVERIFY(install.recordPending(second));
    QVERIFY(install.pendingLeftovers().isEmpty());
    QVERIFY(install.recordPending(third));
    QCOMPARE(install.pendingManifest().toJson(), third.toJson());
    // Recording the third build over the second keeps the second's file names, including
    // second.pak, which the third also has, and a.pak, which is in every build. Whether a name may
    // go is decided only at removal, against the build that finished.
    QCOMPARE(install.pendingLeftovers(), (QStringList{"a.pak", "second.pak"}));
    QVERIFY(install.recordPending(last));
    QCOMPARE(install.pendingManifest().toJson(), last.toJson());
    // Leftovers add up across replaced records: the third build contributes third.pak, and names
    // already present are not repeated.
    QCOMPARE(install.pendingLeftovers(), (QStringList{"a.pak", "second.pak", "third.pak"}));
    // Written again for the same build, nothing is lost.
    QVERIFY(install.recordPending(last));
    QCOMPARE(install.pendingLeftovers(), (QStringList{"a.pak", "second.pak", "third.pak"}));

    QString failed;
    // old.pak goes because the installed build had it, second.pak and third.pak because the
    // pending record remembers them. Their ".part" files go too, as does a.pak.part, although
    // a.pak itself stays.
    QVERIFY(install.removeDroppedFiles(installed, last, &failed));
    QCOMPARE(QDir(dir.filePath("root")).entryList(QDir::Files), QStringList{"a.pak"});

    // One that cannot go is named, and the others still go.
    QVERIFY(touch(dir.filePath("root/old.pak")));
    // third.pak is now a folder with something in it, which cannot be deleted as a file. It is
    // still known as a leftover because removeDroppedFiles() does not clear the pending record, so
    // a failed clean-up can be tried again.
    QVERIFY(touch(dir.filePath("root/third.pak/inside")));
    QVERIFY(!install.removeDroppedFiles(installed, last, &failed));
    QCOMPARE(failed, dir.filePath("root/third.pak"));
    QVERIFY(!QFileInfo::exists(dir.filePath("root/old.pak")));
}

namespace {

// A FAT disk image mounted through FUSE at mountPoint: a disk that ignores
// letter case and makes up its inode numbers.
bool mountFat(const QString &image, const QString &mountPoint, QString *why)
{
    // mkfs.vfat is looked for in the sbin folders by name, since these are often missing from an
    // ordinary user's PATH.
    if (QStandardPaths::findExecutable("fusefat").isEmpty()
        || QStandardPaths::findExecutable("mkfs.vfat", {"/usr/sbin", "/sbin"}).isEmpty()) {
        *why = "fusefat or mkfs.vfat is not installed";
        return false;
    }
    if (!QFileInfo::exists("/dev/fuse")) {
        *why = "no /dev/fuse";
        return false;
    }
    QFile disk(image);
    if (!disk.open(QIODevice::WriteOnly) || !disk.resize(8 * 1024 * 1024)) {
        *why = "could not make the image";
        return false;
    }
    disk.close();
    const QString mkfs = QStandardPaths::findExecutable("mkfs.vfat", {"/usr/sbin", "/sbin"});
    if (QProcess::execute(mkfs, {image}) != 0) {
        *why = "mkfs.vfat failed";
        return false;
    }
    QDir().mkpath(mountPoint);
    if (QProcess::execute("fusefat", {"-o", "rw+", image, mountPoint}) != 0) {
        *why = "fusefat could not mount the image (no FUSE here?)";
        return false;
    }
    // The mount may show up a little after the command returns. Until then the path is a plain
    // folder on the parent disk, where letter case usually counts, so this waits up to 5 seconds
    // for the volume's root to be the mount point itself.
    return QTest::qWaitFor([&] { return QStorageInfo(mountPoint).rootPath() == mountPoint; }, 5000);
}

} // namespace

void tst_InstallManager::caseOnlyRenameOnACaseInsensitiveDisk_data()
{
    QTest::addColumn<QString>("stale");   // the old build's name
    QTest::addColumn<QString>("kept");    // the new build's name for the same file
    QTest::addColumn<QString>("onDisk");  // the name the disk kept

    QTest::newRow("stored as the new name") << "Docs/Readme.TXT" << "Docs/readme.txt" << "Docs/readme.txt";
    // The disk may keep the old spelling when a file is rewritten under a new one, so the name in
    // the folder listing says nothing about which build the contents belong to.
    QTest::newRow("stored as the old name") << "Docs/Readme.TXT" << "Docs/readme.txt" << "Docs/Readme.TXT";
    // The file's own name is the same in both builds and only the folder differs, so comparing
    // just the last part of the path would not be enough.
    QTest::newRow("folder in another case") << "Docs/a.txt" << "docs/a.txt" << "Docs/a.txt";
}

void tst_InstallManager::caseOnlyRenameOnACaseInsensitiveDisk()
{
    QFETCH(QString, stale);
    QFETCH(QString, kept);
    QFETCH(QString, onDisk);
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath("fat");
    QString why;
    if (!mountFat(dir.filePath("disk.img"), mountPoint, &why))
        QSKIP(qPrintable(why));
    // Declared after the temporary folder, so it unmounts before that folder is deleted; a mounted
    // disk would keep it from being removed.
    const auto unmount = qScopeGuard([&] { QProcess::execute("fusermount", {"-u", mountPoint}); });

    const QString root = mountPoint + "/Game";
    QVERIFY(touch(root + "/" + onDisk, "new build"));
    // A truly stale file beside the renamed one: the expected count of 1 proves that removal did
    // run and did not simply leave everything alone.
    QVERIFY(touch(root + "/Data/Level.PAK", "old build"));
    InstallManager install;
    install.setInstallRoot(root);
    const Manifest previous = manifest({file(stale), file("Data/Level.PAK")});
    const Manifest next = manifest({file(kept)});
    QCOMPARE(install.removeStaleFiles(previous, next), 1);
    // Opened by the new build's name, which this disk finds in whatever case it is stored. The
    // variable hides the file() helper from here on, so the manifests have to be built above.
    QFile file(root + "/" + kept);
    QVERIFY2(file.open(QIODevice::ReadOnly), "the new build's file was deleted");
    QCOMPARE(file.readAll(), QByteArray("new build"));
    QVERIFY(!QFileInfo::exists(root + "/Data/Level.PAK"));
}

// Needs only the class declaration, so test bodies can follow it. It runs on a QCoreApplication,
// so no display is required.
QTEST_GUILESS_MAIN(tst_InstallManager)
void tst_InstallManager::staleRemovalNeverDeletesThroughALink_data()
{
    QTest::addColumn<QString>("link");      // below the root, pointing outside
    QTest::addColumn<QString>("stale");     // the manifest path dropped by the next build
    QTest::addColumn<int>("removed");
    QTest::addColumn<bool>("linkRemains");

    QTest::newRow("folder link") << "data" << "data/old.pak" << 0 << true;
    // The first folder is real and the second is the link, so every level of the path has to be
    // looked at, not just the one below the root.
    QTest::newRow("deeper folder link") << "data/maps" << "data/maps/old.pak" << 0 << true;
    // The link itself is inside the folder and may go; its target stays.
    QTest::newRow("the file is a link") << "data/old.pak" << "data/old.pak" << 1 << false;
}

void tst_InstallManager::staleRemovalNeverDeletesThroughALink()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes shortcuts on Windows, not links");
#endif
    QFETCH(QString, link);
    QFETCH(QString, stale);
    QFETCH(int, removed);
    QFETCH(bool, linkRemains);

    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    const QString outside = dir.filePath("outside");
    // The player's own files outside, at the names the link leads to.
    QVERIFY(touch(outside + "/old.pak", "mine"));
    QVERIFY(touch(outside + "/maps/old.pak", "mine"));
    const QString linkPath = QDir(root).filePath(link);
    QVERIFY(QDir().mkpath(QFileInfo(linkPath).path()));
    // Chosen so that the stale path resolves: "data" leads to the outside folder, "data/maps" to
    // its maps folder, and a link ending in .pak straight to old.pak.
    const QString target = link.endsWith(".pak") ? outside + "/old.pak"
        : link == "data"                         ? outside
                                                 : outside + "/maps";
    QVERIFY(QFile::link(target, linkPath));

    InstallManager install;
    install.setInstallRoot(root);
    // keep.pak is in both builds, so the stale path is the only candidate, and the count is 1 only
    // where the link itself is deleted.
    QCOMPARE(install.removeStaleFiles(manifest({file(stale), file("keep.pak")}),
                                      manifest({file("keep.pak")})),
             removed);
    QVERIFY(QFileInfo::exists(outside + "/old.pak"));
    QVERIFY(QFileInfo::exists(outside + "/maps/old.pak"));
    QCOMPARE(QFileInfo(linkPath).isSymLink(), linkRemains);
    // A refused entry must leave a trace in the log, since the return value alone looks the same
    // as having nothing to do.
    if (removed == 0)
        QVERIFY2(g_log->contains("through a link:"), qPrintable(logLines().join('\n')));
}

void tst_InstallManager::stateFilesAreNotWrittenThroughALink_data()
{
    QTest::addColumn<QString>("link"); // below the root, pointing outside

    QTest::newRow("state folder") << ".orvel";
    QTest::newRow("installed record") << ".orvel/installed.json";
    QTest::newRow("pending record") << ".orvel/pending.json";
}

void tst_InstallManager::stateFilesAreNotWrittenThroughALink()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes shortcuts on Windows, not links");
#endif
    QFETCH(QString, link);

    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    const QString outside = dir.filePath("outside");
    QVERIFY(QDir().mkpath(root + "/.orvel"));
    QVERIFY(touch(outside + "/installed.json", "mine"));
    QVERIFY(touch(outside + "/pending.json", "mine"));
    const QString linkPath = QDir(root).filePath(link);
    // The real state folder made above has to go first, because the link takes its name.
    if (link == ".orvel")
        QVERIFY(QDir(linkPath).removeRecursively());
    // The link leads to an existing file of the same name, or to the folder holding both, so a
    // write that follows it would replace "mine".
    QVERIFY(QFile::link(link == ".orvel" ? outside : outside + "/" + QFileInfo(link).fileName(),
                        linkPath));

    InstallManager install;
    install.setInstallRoot(root);
    const Manifest build = manifest({file("a.pak")});
    // Only a linked state folder is tried with prepare(). It must fail, name the link so the user
    // can find it, and not put its write test into the outside folder.
    if (link == ".orvel") {
        QString error;
        QVERIFY(!install.prepare(&error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(linkPath)), qPrintable(error));
        QVERIFY(!QFileInfo::exists(outside + "/write-test.tmp"));
    }
    // Each record is tried only where the link is in its way: a linked state folder blocks both, a
    // linked record file just its own.
    if (link != ".orvel/pending.json")
        QVERIFY(!install.recordInstalled(build));
    if (link != ".orvel/installed.json") {
        QString error;
        QVERIFY(!install.recordPending(build, &error));
        QVERIFY2(error.contains(linkPath), qPrintable(error));
    }
    for (const QString &name : {QStringLiteral("installed.json"), QStringLiteral("pending.json")}) {
        QFile mine(outside + "/" + name);
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
    }
    // An exact listing, hidden files included, so a temporary file left outside by a refused write
    // is caught as well.
    QCOMPARE(QDir(outside).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"installed.json", "pending.json"}));
}

void tst_InstallManager::pendingRecordRoundTrip()
{
    QTemporaryDir dir;
    InstallManager install;
    install.setInstallRoot(dir.filePath("root"));
    QVERIFY(!install.hasPendingRecord());
    QVERIFY(!install.pendingManifest().valid);
    // Clearing when there is no record counts as success, so callers need not check first.
    QVERIFY(install.clearPending());

    Manifest target = manifest({file("a.pak", 5), file("b/c.pak", 7)});
    // The root itself does not exist yet, so recording has to create it along with the state
    // folder.
    QVERIFY(install.recordPending(target));
    QVERIFY(install.hasPendingRecord());
    QCOMPARE(install.pendingManifest().toJson(), target.toJson());
    // The installed record is a different file and stays untouched.
    QVERIFY(!install.hasInstalledRecord());

    // Valid JSON but not an object, which is the reason the log line has to give.
    QVERIFY(touch(install.pendingRecordPath(), "[1, 2]"));
    QVERIFY(!install.pendingManifest().valid);
    QVERIFY(g_log->contains("Pending update record is unreadable: \"the document is not an object\""));

    // Clearing must also work on a record that cannot be read; otherwise a damaged one would stay
    // for good.
    QVERIFY(install.clearPending());
    QVERIFY(!install.hasPendingRecord());
}

#include "tst_installmanager.moc"
