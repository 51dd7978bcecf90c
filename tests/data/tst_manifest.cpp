/*
 * Checks how a manifest is read from JSON, which input is refused with which message, and that a
 * written manifest reads back the same. Input is put together by fileEntry() and withFiles() or
 * parsed from literals, and then goes through Manifest::fromJson(), which gives either a complete
 * valid manifest or an empty invalid one with an error text. The path rules are tested both
 * directly and through that parser. sample() supplies the filled record for the tests of writing,
 * summing, comparing and carrying manifests.
 */
#include "data/manifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QTest>
#include <QVariant>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

using namespace orvel;

namespace {

// Well-formed SHA-256 texts in lower-case hex. Nothing is hashed in these tests, so only their
// form matters and that the two differ.
const QString digestA = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
const QString digestB = QStringLiteral("2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae");

// Stops the program if a fixture is not a JSON object. A typing mistake would otherwise give an
// empty object, and a row that expects the missing-version message would pass for the wrong
// reason.
QJsonObject parseObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("test fixture is not a JSON object: %s", json.constData());
    return document.object();
}

// Passing QJsonValue::Undefined leaves the key out, which sets a missing key apart from one with a
// wrong type. The parameters are JSON values so that a row can also give a number as the path or a
// text as the size.
QJsonObject fileEntry(const QJsonValue &path, const QJsonValue &sha256, const QJsonValue &size)
{
    QJsonObject entry;
    if (!path.isUndefined())
        entry.insert(QStringLiteral("path"), path);
    if (!sha256.isUndefined())
        entry.insert(QStringLiteral("sha256"), sha256);
    if (!size.isUndefined())
        entry.insert(QStringLiteral("size"), size);
    return entry;
}

// Version and build are acceptable here, so the file list alone decides whether the manifest is
// taken.
QJsonObject withFiles(const QJsonArray &files)
{
    return QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")},
                       {QStringLiteral("build"), 3},
                       {QStringLiteral("files"), files}};
}

// A filled manifest that must itself pass fromJson(), since the round trip reads it back. That is
// why its executable also stands among the files, spelled the same way.
Manifest sample()
{
    Manifest manifest;
    manifest.valid = true;
    manifest.version = QStringLiteral("0.9.3-beta");
    manifest.build = 1207;
    manifest.channel = QStringLiteral("beta");
    manifest.executable = QStringLiteral("ColdMeridian/Binaries/Win64/Game.exe");
    // Whole seconds in UTC: the written form is 2026-08-31T14:30:05Z, without a fraction, so
    // milliseconds would not survive the round trip.
    manifest.released = QDateTime(QDate(2026, 8, 31), QTime(14, 30, 5), Qt::UTC);
    // Line breaks and quotes have to be escaped in JSON and must come back unchanged.
    manifest.notes = QStringLiteral("Line one.\n\nLine \"two\".");
    ManifestFile exe{QStringLiteral("ColdMeridian/Binaries/Win64/Game.exe"), digestA, 48'000'000,
                     QStringLiteral("https://cdn.orvelgames.example/b/Game.exe"), true};
    // Beyond 32 bits and beyond what a JSON double holds exactly as a float.
    ManifestFile pak{QStringLiteral("ColdMeridian/Content/Paks/World.pak"), digestB,
                     7'340'032'123LL, QString(), false};
    // A size of zero is valid and must not be mistaken for a missing one.
    ManifestFile empty{QStringLiteral("ColdMeridian/empty.txt"), digestA, 0, QString(), false};
    manifest.files = {exe, pak, empty};
    return manifest;
}

// Compares member by member, so a failure names the one that differs. A failing QCOMPARE leaves
// only this function: the test is marked as failed, but the caller goes on with its next line.
void compareManifests(const Manifest &actual, const Manifest &expected)
{
    QCOMPARE(actual.valid, expected.valid);
    QCOMPARE(actual.version, expected.version);
    QCOMPARE(actual.build, expected.build);
    QCOMPARE(actual.channel, expected.channel);
    QCOMPARE(actual.executable, expected.executable);
    QCOMPARE(actual.released, expected.released);
    QCOMPARE(actual.notes, expected.notes);
    // On different sizes QCOMPARE returns here, so the loop cannot index past the end of the
    // expected list.
    QCOMPARE(actual.files.size(), expected.files.size());
    for (qsizetype i = 0; i < actual.files.size(); ++i) {
        QCOMPARE(actual.files[i].path, expected.files[i].path);
        QCOMPARE(actual.files[i].sha256, expected.files[i].sha256);
        QCOMPARE(actual.files[i].size, expected.files[i].size);
        QCOMPARE(actual.files[i].url, expected.files[i].url);
        QCOMPARE(actual.files[i].executable, expected.files[i].executable);
    }
}

} // namespace

// Qt Test runs the slots in the order of their declaration. A slot put above concurrentFirstUse()
// that parses a manifest or checks a path would take the first use away from it.
class TestManifest : public QObject
{
    Q_OBJECT

private slots:
    // First, so that the regular expressions are compiled by racing threads.
    void concurrentFirstUse();

    void safePath_data();
    void safePath();

    void minimalManifest();
    void acceptedValues();
    void rejected_data();
    void rejected();
    void acceptedFileLists_data();
    void acceptedFileLists();
    void failureLeavesNoPartialManifest();

    void toJsonRoundTrip();
    void toJsonOmitsInvalidDate();
    void totalSize();
    void isNewerThan_data();
    void isNewerThan();
    void metaTypes();
};

// Eight threads parse the same object 200 times each and count wrong results in an atomic. The
// lambda makes no QCOMPARE of its own; the test's thread judges the count once all threads are
// joined.
void TestManifest::concurrentFirstUse()
{
    // The upper-case digest makes each parse convert it to lower case. The threads only read this
    // object, so they can share it.
    const QJsonObject object = withFiles(QJsonArray{
        fileEntry(QStringLiteral("a/b.pak"), digestA.toUpper(), 10),
        fileEntry(QStringLiteral("c/d.exe"), digestB, 20),
    });
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Without this gate the first threads could be through their first parse before the
            // last one is even created. They wait for go and then start together.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                const Manifest manifest = Manifest::fromJson(object);
                // The results have to be right, not just free of a crash: both files present, the
                // digest in lower case, and both paths refused.
                if (!manifest.valid || manifest.files.size() != 2
                    || manifest.files[0].sha256 != digestA
                    || Manifest::isSafeRelativePath(QStringLiteral("C:x"))
                    || Manifest::isSafeRelativePath(QStringLiteral("a|b")))
                    ++failures;
            }
        });
    }
    go = true;
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
}

// The rows add up to this rule: a path is relative, uses forward slashes, has no "." or ".."
// segment and is a name Windows can store, whatever system the test runs on. Reserved names
// further down are followed by look-alikes that must stay allowed.
void TestManifest::safePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("safe");

    QTest::newRow("plain") << "Game/Binaries/Win64/Game.exe" << true;
    QTest::newRow("single file") << "readme.txt" << true;
    QTest::newRow("dot file") << ".config/settings.ini" << true;
    // Dots within a name are ordinary characters; only a segment that is exactly ".." climbs up.
    QTest::newRow("dots inside a name") << "a..b/c...d.txt" << true;
    QTest::newRow("leading space in a segment") << " a/ b" << true;
    QTest::newRow("non-ASCII") << QStringLiteral("Daten/Über/ファイル.pak") << true;
    // The literal is split to end the hex escape, as "\x7fb" would be read as one longer number.
    QTest::newRow("DEL is not a control character here") << "a\x7f" "b" << true;
    QTest::newRow("260 characters") << QString(260, QLatin1Char('a')) << true;
    // 129 + 1 + 130 makes 260, so the limit applies to the whole path and the separator counts.
    QTest::newRow("260 characters in segments")
        << (QString(129, QLatin1Char('a')) + QLatin1Char('/') + QString(130, QLatin1Char('b')))
        << true;

    QTest::newRow("empty") << "" << false;
    QTest::newRow("261 characters") << QString(261, QLatin1Char('a')) << false;
    // The limit counts UTF-16 code units: 130 characters outside the BMP are 260 units.
    QTest::newRow("261 code units")
        << (QString(QStringLiteral("\U0001F9CA")).repeated(130) + QLatin1Char('a')) << false;
    QTest::newRow("parent segment") << "a/../b" << false;
    QTest::newRow("only parent") << ".." << false;
    QTest::newRow("trailing parent") << "a/.." << false;
    QTest::newRow("leading current folder") << "./a" << false;
    QTest::newRow("inner current folder") << "a/./b" << false;
    QTest::newRow("only current folder") << "." << false;
    QTest::newRow("trailing slash") << "a/b/" << false;
    QTest::newRow("doubled slash") << "a//b" << false;
    QTest::newRow("leading slash") << "/etc/passwd" << false;
    QTest::newRow("drive letter") << "C:/Windows/notepad.exe" << false;
    // Without a slash behind the colon, Windows resolves the rest against the current folder of
    // that drive, so this is no plain relative path either.
    QTest::newRow("drive-relative") << "c:evil.exe" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("backslash parent") << "..\\..\\evil.exe" << false;
    QTest::newRow("UNC") << "\\\\server\\share\\x" << false;
    // Windows drops dots and spaces at the end of a name, so "b." and "b" would be the same file
    // there. A leading space does no such harm and is accepted above.
    QTest::newRow("segment ends with a dot") << "a/b." << false;
    QTest::newRow("inner segment ends with a dot") << "a./b" << false;
    QTest::newRow("segment ends with a space") << "a/b " << false;
    QTest::newRow("inner segment ends with a space") << "a /b" << false;
    // On NTFS a colon addresses an alternate data stream, so this would name a stream of the file
    // "b" and not a file of its own.
    QTest::newRow("colon inside") << "a/b:stream" << false;
    QTest::newRow("less-than") << "a<b" << false;
    QTest::newRow("greater-than") << "a>b" << false;
    QTest::newRow("double quote") << "a\"b" << false;
    QTest::newRow("vertical bar") << "a|b" << false;
    QTest::newRow("question mark") << "a?b" << false;
    QTest::newRow("asterisk") << "a*b" << false;
    // Put together from a QChar, because a NUL inside a plain literal would end the text there.
    QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("line feed") << "a\nb" << false;
    QTest::newRow("U+001F") << "a\x1f" "b" << false;

    // Windows opens a device for these, with any extension and letter case.
    QTest::newRow("device CON") << "CON" << false;
    QTest::newRow("device in lower case") << "Game/con" << false;
    QTest::newRow("device with an extension") << "nul.txt" << false;
    QTest::newRow("device with two extensions") << "Logs/aux.tar.gz" << false;
    QTest::newRow("device as a folder") << "PRN/readme.txt" << false;
    QTest::newRow("device COM1") << "Game/COM1" << false;
    QTest::newRow("device LPT9 with extension") << "lpt9.log" << false;
    // Windows also takes superscript digits as port numbers in these names.
    QTest::newRow("device COM superscript one") << QStringLiteral("COM\u00B9") << false;
    QTest::newRow("device CONIN$") << "CONIN$" << false;
    QTest::newRow("device CONOUT$") << "Game/conout$.dat" << false;
    // The space before the extension is ignored when the name is matched, so this is still CON.
    QTest::newRow("device with a space before the extension") << "CON .txt" << false;
    QTest::newRow("device-like CONSOLE") << "CONSOLE.txt" << true;
    // COM0, COM10 and a bare LPT are no device names here: it takes a single digit, and zero is
    // not one of them.
    QTest::newRow("device-like COM0") << "COM0" << true;
    QTest::newRow("device-like COM10") << "COM10" << true;
    QTest::newRow("device-like LPT") << "LPT" << true;
    QTest::newRow("device-like icon.png") << "icon.png" << true;
    // Only the part before the first dot is compared with the device names, so "readme.con" passes
    // while "Logs/aux.tar.gz" does not.
    QTest::newRow("device-like extension") << "readme.con" << true;

    // The launcher's own names in the install folder.
    QTest::newRow("state folder") << ".orvel/installed.json" << false;
    QTest::newRow("state folder in capitals") << ".ORVEL/installed.json" << false;
    QTest::newRow("state folder itself") << ".orvel" << false;
    QTest::newRow("transfer file") << "Game/data.pak.part" << false;
    QTest::newRow("transfer file in capitals") << "Game/data.pak.PART" << false;
    QTest::newRow("bare .part name") << ".part" << false;
    // The state folder is reserved only as the first segment and the .part ending only on the last
    // one. That is why ".orvel" deeper down and a folder called "a.part" are allowed.
    QTest::newRow("state folder name deeper down") << "Game/.orvel/x" << true;
    QTest::newRow("similar state folder") << ".orvel2/x" << true;
    QTest::newRow("part inside a name") << "Game/a.partial" << true;
    QTest::newRow("part as a folder") << "a.part/b" << true;
}

void TestManifest::safePath()
{
    QFETCH(QString, path);
    QFETCH(bool, safe);
    QCOMPARE(Manifest::isSafeRelativePath(path), safe);
}

// Version and build are enough, and 0 is a valid build. The error text is preset so the test can
// see that a successful parse leaves it alone and does not even clear it.
void TestManifest::minimalManifest()
{
    QString error = QStringLiteral("untouched");
    const Manifest manifest = Manifest::fromJson(parseObject(R"({"version": "1.0", "build": 0})"), &error);
    QVERIFY(manifest.valid);
    QCOMPARE(manifest.version, QStringLiteral("1.0"));
    QCOMPARE(manifest.build, 0);
    QCOMPARE(manifest.channel, QStringLiteral("release"));
    QVERIFY(manifest.executable.isEmpty());
    QVERIFY(manifest.files.isEmpty());
    QVERIFY(!manifest.released.isValid());
    QCOMPARE(error, QStringLiteral("untouched"));

    // Without an error pointer the same document parses the same way.
    QVERIFY(Manifest::fromJson(parseObject(R"({"version": "1.0", "build": 0})")).valid);
}

// Reads a manifest with the optional keys filled and unknown ones beside them, which must be
// ignored. Its build is the largest an int can hold; one more is refused in rejected_data().
void TestManifest::acceptedValues()
{
    const QJsonObject object = parseObject(R"({
        "version": "0.9.3",
        "build": 2147483647,
        "channel": "beta",
        "executable": "Game/Game.exe",
        "notes": "Fixes.",
        "released": "2026-08-31T14:30:00Z",
        "unknown": {"ignored": true},
        "files": [
            {"path": "Game/Game.exe", "sha256": "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
             "size": 1024, "url": "https://cdn.orvelgames.example/x", "executable": true, "extra": 1},
            {"path": "Game/empty.dat", "sha256": "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae",
             "size": 0},
            {"path": "Game/part.dat", "sha256": "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae",
             "size": 10.9, "executable": "yes", "url": 5}
        ]
    })");
    QString error;
    const Manifest manifest = Manifest::fromJson(object, &error);
    QVERIFY2(manifest.valid, qPrintable(error));
    QCOMPARE(manifest.build, 2147483647);
    QCOMPARE(manifest.channel, QStringLiteral("beta"));
    QCOMPARE(manifest.executable, QStringLiteral("Game/Game.exe"));
    QCOMPARE(manifest.notes, QStringLiteral("Fixes."));
    QCOMPARE(manifest.released, QDateTime(QDate(2026, 8, 31), QTime(14, 30), Qt::UTC));
    QCOMPARE(manifest.files.size(), 3);

    QCOMPARE(manifest.files[0].sha256, digestA); // stored in lower case
    QCOMPARE(manifest.files[0].size, 1024);
    QCOMPARE(manifest.files[0].url, QStringLiteral("https://cdn.orvelgames.example/x"));
    QVERIFY(manifest.files[0].executable);

    QCOMPARE(manifest.files[1].size, 0);
    QVERIFY(!manifest.files[1].executable);
    QVERIFY(manifest.files[1].url.isEmpty());

    // Fractions are truncated; wrong types read as empty or false.
    QCOMPARE(manifest.files[2].size, 10);
    QVERIFY(!manifest.files[2].executable);
    QVERIFY(manifest.files[2].url.isEmpty());

    // An unreadable date is accepted as an invalid one; an empty channel keeps the default.
    const Manifest loose = Manifest::fromJson(parseObject(
        R"({"version": "1", "build": 1, "released": "31.08.2026", "channel": "", "executable": ""})"));
    QVERIFY(loose.valid);
    QVERIFY(!loose.released.isValid());
    QCOMPARE(loose.channel, QStringLiteral("release"));
    QVERIFY(loose.executable.isEmpty());
}

// Where an object breaks several rules, the message tells which check came first: the version
// before the build, the executable's path before the files, and bad entries before duplicates.
void TestManifest::rejected_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<QString>("message");

    const QString noVersion = QStringLiteral("Manifest is missing a version.");
    const QString noBuild = QStringLiteral("Manifest is missing a build number.");
    const QString badExe = QStringLiteral("Manifest names an executable outside the install directory.");
    const QString badFile = QStringLiteral("Manifest contains an invalid file entry: %1");

    QTest::newRow("empty object") << QJsonObject() << noVersion;
    QTest::newRow("empty version") << parseObject(R"({"version": "", "build": 1})") << noVersion;
    QTest::newRow("numeric version") << parseObject(R"({"version": 1, "build": 1})") << noVersion;
    QTest::newRow("version checked before build") << parseObject(R"({"build": -1})") << noVersion;
    QTest::newRow("missing build") << parseObject(R"({"version": "1"})") << noBuild;
    QTest::newRow("negative build") << parseObject(R"({"version": "1", "build": -1})") << noBuild;
    QTest::newRow("build as digits in a string") << parseObject(R"({"version": "1", "build": "5"})") << noBuild;
    // A build is not truncated to 1 here, whereas a fractional file size is accepted and cut.
    QTest::newRow("fractional build") << parseObject(R"({"version": "1", "build": 1.5})") << noBuild;
    // 2147483648 is 2 to the power of 31, one past the largest int; it is refused and must not
    // wrap to a negative build.
    QTest::newRow("build beyond 32 bits") << parseObject(R"({"version": "1", "build": 2147483648})") << noBuild;
    QTest::newRow("null build") << parseObject(R"({"version": "1", "build": null})") << noBuild;

    QTest::newRow("executable climbs out")
        << parseObject(R"({"version": "1", "build": 1, "executable": "../../evil.exe"})") << badExe;
    QTest::newRow("executable with parent segment")
        << parseObject(R"({"version": "1", "build": 1, "executable": "Game/../../evil.exe"})") << badExe;
    QTest::newRow("absolute executable")
        << parseObject(R"({"version": "1", "build": 1, "executable": "C:/Windows/System32/cmd.exe"})") << badExe;
    QTest::newRow("executable checked before files")
        << parseObject(R"({"version": "1", "build": 1, "executable": "/bin/sh", "files": [{}]})") << badExe;

    QTest::newRow("file with parent segment")
        << withFiles({fileEntry(QStringLiteral("a/../b"), digestA, 1)}) << badFile.arg(QStringLiteral("a/../b"));
    QTest::newRow("file with absolute path")
        << withFiles({fileEntry(QStringLiteral("/etc/passwd"), digestA, 1)}) << badFile.arg(QStringLiteral("/etc/passwd"));
    // Without a usable path the message ends behind the colon and its space. The next two rows, a
    // number as path and an element that is no object, give the same text.
    QTest::newRow("file without path")
        << withFiles({fileEntry(QJsonValue::Undefined, digestA, 1)}) << badFile.arg(QString());
    QTest::newRow("file path not a string")
        << withFiles({fileEntry(7, digestA, 1)}) << badFile.arg(QString());
    QTest::newRow("non-object file element")
        << withFiles({QStringLiteral("a.txt")}) << badFile.arg(QString());
    // Taking one digit off or adding one tests the length alone, since the characters stay valid
    // hex digits.
    QTest::newRow("63 digit digest")
        << withFiles({fileEntry(QStringLiteral("a.txt"), digestA.left(63), 1)}) << badFile.arg(QStringLiteral("a.txt"));
    QTest::newRow("65 digit digest")
        << withFiles({fileEntry(QStringLiteral("a.txt"), digestA + QLatin1Char('0'), 1)}) << badFile.arg(QStringLiteral("a.txt"));
    QTest::newRow("digest with a non-hex letter")
        << withFiles({fileEntry(QStringLiteral("a.txt"), digestA.left(63) + QLatin1Char('g'), 1)}) << badFile.arg(QStringLiteral("a.txt"));
    // No file can ever hash to this; accepting it would fail every download.
    QTest::newRow("digest with a trailing line feed")
        << withFiles({fileEntry(QStringLiteral("a.txt"), digestA + QLatin1Char('\n'), 1)}) << badFile.arg(QStringLiteral("a.txt"));
    QTest::newRow("missing digest")
        << withFiles({fileEntry(QStringLiteral("a.txt"), QJsonValue::Undefined, 1)}) << badFile.arg(QStringLiteral("a.txt"));
    QTest::newRow("negative size")
        << withFiles({fileEntry(QStringLiteral("a.txt"), digestA, -1)}) << badFile.arg(QStringLiteral("a.txt"));
    QTest::newRow("missing size")
        << withFiles({fileEntry(QStringLiteral("a.txt"), digestA, QJsonValue::Undefined)}) << badFile.arg(QStringLiteral("a.txt"));
    QTest::newRow("size as a string")
        << withFiles({fileEntry(QStringLiteral("a.txt"), digestA, QStringLiteral("10"))}) << badFile.arg(QStringLiteral("a.txt"));
    // Beyond what a 64-bit size can hold: there is no integer to truncate to.
    QTest::newRow("size beyond 64 bits")
        << withFiles({fileEntry(QStringLiteral("a.txt"), digestA, 1e300)}) << badFile.arg(QStringLiteral("a.txt"));
    // Two sound entries come first, so the check has to go through the whole list. Digest and size
    // of the third are fine; only its backslash is refused.
    QTest::newRow("bad entry after good ones")
        << withFiles({fileEntry(QStringLiteral("ok/1.pak"), digestA, 1), fileEntry(QStringLiteral("ok/2.pak"), digestB, 2),
                      fileEntry(QStringLiteral("bad\\3.pak"), digestB, 3)})
        << badFile.arg(QStringLiteral("bad\\3.pak"));
    QTest::newRow("first bad entry is named")
        << withFiles({fileEntry(QStringLiteral("x/../first"), digestA, 1), fileEntry(QStringLiteral("y/../second"), digestA, 1)})
        << badFile.arg(QStringLiteral("x/../first"));
    // Lists that collide with themselves on some disk.
    const auto twoFiles = [](const char *first, const char *second) {
        // The entries get different digests and sizes, so only their names can make them collide.
        // fromUtf8() is there for the rows with non-ASCII names.
        return withFiles({fileEntry(QString::fromUtf8(first), digestA, 1),
                          fileEntry(QString::fromUtf8(second), digestB, 2)});
    };
    QTest::newRow("exact duplicate")
        << twoFiles("Game/a.pak", "Game/a.pak")
        << QStringLiteral("Manifest lists a file more than once: Game/a.pak");
    // Exact duplicates have a message of their own. This one quotes both spellings in the order of
    // the list, because on a disk that ignores case they are one and the same file.
    QTest::newRow("names that differ only in case")
        << twoFiles("Game/Data.pak", "game/data.PAK")
        << QStringLiteral("Manifest lists two files whose names differ only in letter case: "
                          "Game/Data.pak and game/data.PAK");
    // The comparison has to fold case beyond ASCII for this row to be refused.
    QTest::newRow("non-ASCII names that differ only in case")
        << twoFiles("Über.pak", "über.pak")
        << QStringLiteral("Manifest lists two files whose names differ only in letter case: "
                          "Über.pak and über.pak");
    // No disk can hold "Game/data" as a file and as a folder at once. The message names the file
    // first and the path below it second, whatever their order in the list; the next row swaps
    // them and changes the case as well.
    QTest::newRow("file where a folder is needed")
        << twoFiles("Game/data", "Game/data/a.pak")
        << QStringLiteral("Manifest lists Game/data as a file and as the folder of Game/data/a.pak");
    QTest::newRow("folder listed first")
        << twoFiles("Game/data/a.pak", "GAME/DATA")
        << QStringLiteral("Manifest lists GAME/DATA as a file and as the folder of Game/data/a.pak");
    QTest::newRow("duplicate after a bad entry reports the bad entry")
        << withFiles({fileEntry(QStringLiteral("a"), digestA, 1), fileEntry(QStringLiteral("a"), digestA, 1),
                      fileEntry(QStringLiteral("CON"), digestA, 1)})
        << badFile.arg(QStringLiteral("CON"));
    QTest::newRow("reserved name")
        << withFiles({fileEntry(QStringLiteral(".orvel/installed.json"), digestA, 1)})
        << badFile.arg(QStringLiteral(".orvel/installed.json"));
    QTest::newRow("device name")
        << withFiles({fileEntry(QStringLiteral("Game/aux.dll"), digestA, 1)})
        << badFile.arg(QStringLiteral("Game/aux.dll"));

    const QString notListed = QStringLiteral("Manifest names an executable that is not one of its files: %1");
    // Both files are sound and do not collide, so only the check of the executable against the
    // list can refuse this object.
    QJsonObject withExecutable = twoFiles("Game/a.pak", "Game/b.pak");
    withExecutable.insert(QStringLiteral("executable"), QStringLiteral("Game/game.exe"));
    QTest::newRow("executable not among the files") << withExecutable << notListed.arg("Game/game.exe");
    // The row above already holds its own copy of the object, so replacing the value here does not
    // change it.
    withExecutable.insert(QStringLiteral("executable"), QStringLiteral("game/A.pak"));
    // The listed path must match exactly: "game/A.pak" would find "Game/a.pak" only on a disk that
    // ignores case.
    QTest::newRow("executable in another case") << withExecutable << notListed.arg("game/A.pak");
    QTest::newRow("executable without files")
        << parseObject(R"({"version": "1", "build": 1, "executable": "Game/game.exe"})")
        << notListed.arg("Game/game.exe");
    // Refused for its path and not as unlisted, although there are no files at all, so the path
    // check comes before the lookup in the list.
    QTest::newRow("reserved executable")
        << parseObject(R"({"version": "1", "build": 1, "executable": ".orvel/installed.json"})")
        << badExe;

    // If a further arg() ran over the message after the path was put in, it would replace the %1
    // inside the path.
    QTest::newRow("path with %1 stays as written")
        << withFiles({fileEntry(QStringLiteral("a/%1/.."), digestA, 1)}) << badFile.arg(QStringLiteral("a/%1/.."));
}

void TestManifest::rejected()
{
    QFETCH(QJsonObject, object);
    QFETCH(QString, message);

    QString error;
    const Manifest manifest = Manifest::fromJson(object, &error);
    QVERIFY(!manifest.valid);
    QCOMPARE(error, message);

    // A null error pointer is allowed on the failure path too.
    QVERIFY(!Manifest::fromJson(object, nullptr).valid);
}

// Counterparts to the collision rows above: lists that look much the same but have to pass.
void TestManifest::acceptedFileLists_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("executable");

    // On a disk that ignores case the two folders become one, but the files in it still have
    // different names, so nothing collides.
    QTest::newRow("folder named in two cases")
        << QStringList{"Data/a.pak", "data/b.pak"} << QString();
    // "Game/data" is the beginning of both other paths, yet no slash follows it in either. A plain
    // startsWith() would wrongly see a folder here.
    QTest::newRow("a name that starts like a folder")
        << QStringList{"Game/data", "Game/data2/a.pak", "Game/data.pak"} << QString();
    QTest::newRow("executable listed") << QStringList{"bin/a", "bin/game"} << QStringLiteral("bin/game");
    QTest::newRow("no executable, no files") << QStringList{} << QString();
}

// All files get the same digest and size, so the rows also show that equal content under different
// paths is no duplicate.
void TestManifest::acceptedFileLists()
{
    QFETCH(QStringList, paths);
    QFETCH(QString, executable);

    QJsonArray files;
    // as_const() keeps the loop from detaching the implicitly shared list.
    for (const QString &path : std::as_const(paths))
        files.append(fileEntry(path, digestA, 1));
    QJsonObject object = withFiles(files);
    // An empty column means that the key is left out, not that it is given as an empty text.
    if (!executable.isEmpty())
        object.insert(QStringLiteral("executable"), executable);
    QString error;
    const Manifest manifest = Manifest::fromJson(object, &error);
    QVERIFY2(manifest.valid, qPrintable(error));
    QCOMPARE(manifest.files.size(), paths.size());
}

// The version, build, channel, notes and first file are all readable before the second entry
// fails. The result must still equal a default-constructed Manifest, so that a caller cannot act
// on half of one.
void TestManifest::failureLeavesNoPartialManifest()
{
    const QJsonObject object = parseObject(R"({
        "version": "2.0", "build": 9, "channel": "beta", "notes": "n",
        "files": [{"path": "good.pak", "size": 1,
                   "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
                  {"path": "bad/..", "size": 1,
                   "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}]
    })");
    const Manifest manifest = Manifest::fromJson(object);
    compareManifests(manifest, Manifest());
}

// Looks at the JSON itself before reading it back. The round trip alone would not notice a change
// made on both sides alike, such as a renamed key.
void TestManifest::toJsonRoundTrip()
{
    const Manifest original = sample();
    const QJsonObject object = original.toJson();

    // Validity is the outcome of parsing and no content; fromJson() decides it anew on reading.
    QVERIFY(!object.contains(QStringLiteral("valid")));
    QCOMPARE(object.value(QStringLiteral("build")).toInt(), 1207);
    QCOMPARE(object.value(QStringLiteral("released")).toString(), QStringLiteral("2026-08-31T14:30:05Z"));
    const QJsonArray files = object.value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 3);
    QVERIFY(files[1].toObject().value(QStringLiteral("size")).isDouble());
    // Read with toInteger(), because 7340032123 does not fit the int that toInt() gives.
    QCOMPARE(files[1].toObject().value(QStringLiteral("size")).toInteger(), 7'340'032'123LL);
    QVERIFY(files[0].toObject().value(QStringLiteral("executable")).isBool());

    // Through bytes, as the installed record stores it.
    const QByteArray bytes = QJsonDocument(object).toJson();
    QString error;
    const Manifest reread = Manifest::fromJson(QJsonDocument::fromJson(bytes).object(), &error);
    QVERIFY2(reread.valid, qPrintable(error));
    compareManifests(reread, original);
}

// An invalid date is left out of the object while the other keys stay. As the date is optional,
// the result can still be read back as a valid manifest.
void TestManifest::toJsonOmitsInvalidDate()
{
    Manifest manifest = sample();
    manifest.released = QDateTime();
    const QJsonObject object = manifest.toJson();
    QVERIFY(!object.contains(QStringLiteral("released")));
    for (const char *key : {"version", "build", "channel", "executable", "notes", "files"})
        QVERIFY2(object.contains(QLatin1String(key)), key);

    const Manifest reread = Manifest::fromJson(object);
    QVERIFY(reread.valid);
    QVERIFY(!reread.released.isValid());
}

void TestManifest::totalSize()
{
    QCOMPARE(Manifest().totalSize(), 0);
    // The sample's third file has size 0, so the expected sum needs only two terms.
    QCOMPARE(sample().totalSize(), 48'000'000LL + 7'340'032'123LL);

    // Sizes that parse one by one but whose sum passes the 64-bit limit.
    const QJsonObject huge = withFiles(QJsonArray{
        fileEntry(QStringLiteral("a.pak"), digestA, 4611686018427387904.0),
        fileEntry(QStringLiteral("b.pak"), digestB, 4611686018427387904.0),
        fileEntry(QStringLiteral("c.pak"), digestB, 4611686018427387904.0),
    });
    QString error;
    const Manifest manifest = Manifest::fromJson(huge, &error);
    QVERIFY2(manifest.valid, qPrintable(error));
    // Each size is 2 to the power of 62, which a double holds exactly. Two of them already make 2
    // to the power of 63, one more than a qint64 can hold. The sum has to stop at the maximum
    // instead of wrapping to a negative number, and the third size must not move it from there.
    QCOMPARE(manifest.totalSize(), std::numeric_limits<qint64>::max());
}

// Validity is settled before the builds are looked at: an invalid manifest is not newer than
// anything, and a valid one is newer than an invalid one, even with build 1 against 99. Between
// two valid ones only a strictly higher build counts.
void TestManifest::isNewerThan_data()
{
    QTest::addColumn<bool>("thisValid");
    QTest::addColumn<int>("thisBuild");
    QTest::addColumn<bool>("otherValid");
    QTest::addColumn<int>("otherBuild");
    QTest::addColumn<bool>("newer");

    QTest::newRow("same build") << true << 5 << true << 5 << false;
    QTest::newRow("higher build") << true << 6 << true << 5 << true;
    QTest::newRow("lower build") << true << 4 << true << 5 << false;
    QTest::newRow("valid against invalid") << true << 0 << false << 0 << true;
    QTest::newRow("valid against invalid with higher build") << true << 1 << false << 99 << true;
    QTest::newRow("invalid against valid") << false << 99 << true << 1 << false;
    QTest::newRow("invalid against invalid") << false << 2 << false << 1 << false;
}

void TestManifest::isNewerThan()
{
    QFETCH(bool, thisValid);
    QFETCH(int, thisBuild);
    QFETCH(bool, otherValid);
    QFETCH(int, otherBuild);
    QFETCH(bool, newer);

    // Both sides start from the same sample, so validity, build and the version set below are the
    // only things that can differ.
    Manifest self = sample();
    self.valid = thisValid;
    self.build = thisBuild;
    Manifest other = sample();
    other.valid = otherValid;
    other.build = otherBuild;
    other.version = QStringLiteral("99.0"); // versions play no part
    QCOMPARE(self.isNewerThan(other), newer);
}

void TestManifest::metaTypes()
{
    // Registered by name before any test code touched the types, so queued
    // connections that look them up by name find them.
    const QMetaType manifestType = QMetaType::fromName("orvel::Manifest");
    QVERIFY(manifestType.isValid());
    // A type known under that name is not enough; it has to be the very one the compiler sees.
    QCOMPARE(manifestType, QMetaType::fromType<Manifest>());
    // The lookup goes by text, so the namespace has to be spelled out inside the list's name as
    // well.
    const QMetaType listType = QMetaType::fromName("QList<orvel::ManifestFile>");
    QVERIFY(listType.isValid());
    QCOMPARE(listType, QMetaType::fromType<QList<ManifestFile>>());

    // Queued connections carry copies of their arguments by meta type. Sending a manifest through
    // a QVariant shows that such a copy keeps its members.
    const QVariant carried = QVariant::fromValue(sample());
    compareManifests(carried.value<Manifest>(), sample());
    const QVariant files = QVariant::fromValue(sample().files);
    QCOMPARE(files.value<QList<ManifestFile>>().size(), 3);
}

// Creates an application object without a GUI, so the tests run where there is no display.
QTEST_GUILESS_MAIN(TestManifest)
#include "tst_manifest.moc"
