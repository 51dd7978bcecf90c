// orvel-publish, run as the studio runs it: a real folder in, a channel
// folder out, read back with the launcher's own manifest parser.

#include "data/manifest.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace orvel;

namespace {

// Outcome of one orvel-publish call. Tests compare exitCode with 0, 1 or 2 and print err when a
// check fails, so a run that never completed must not look like any of these.
struct Run
{
    // Stays at -1 when the program did not finish in time or could not be started, and is set to
    // -1 again after a crash.
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the built program, blocks until it ends and collects both output streams as UTF-8. It
// makes no checks of its own, so each caller has to look at exitCode before relying on what is in
// the channel folder.
Run runPublish(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(ORVEL_BIN_DIR "/orvel-publish"), arguments);
    Run run;
    // False covers a program that failed to start as well as one still running after 60 seconds;
    // the error string tells the two apart.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // kill() only asks for the end of the process, so wait until it is really gone before the
        // QProcess is destroyed.
        process.waitForFinished();
        run.err = QStringLiteral("orvel-publish did not finish: ") + process.errorString();
        return run;
    }
    // exitCode() means nothing after a crash, so only a normal exit passes its value on.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Builds the command line: the two folders first, then a version derived from the build number,
// then whatever the test adds. Build 7 gives "--version 1.7 --build 7", which is why the first
// test expects version "1.7".
QStringList publishArgs(const QString &source, const QString &channel, int build,
                        const QStringList &extra = {})
{
    return QStringList{source, channel, QStringLiteral("--version"),
                       QStringLiteral("1.%1").arg(build), QStringLiteral("--build"),
                       QString::number(build)}
           + extra;
}

// Creates or overwrites one file below root, making its parent folders first. The result of mkpath
// is not looked at because a missing folder makes the open fail, and callers wrap the call in
// QVERIFY.
bool writeFile(const QString &root, const QString &relative, const QByteArray &bytes,
               bool executable = false)
{
    const QString path = QDir(root).filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // An empty array is fine here: write() returns 0, which equals its size, so zero-byte files
    // can be made too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // The mode is set outright, so it does not depend on the umask of whoever runs the tests: 0644
    // on Unix, or 0755 with the executable flag. The executable checks in the first test rely on
    // this.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                     | QFile::ReadOther;
    if (executable)
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    return QFile::setPermissions(path, permissions);
}

// Gives a marker text instead of an empty array on failure, so a file that is missing cannot pass
// for one that is there but empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Fills every byte with a value from 0 to 255, so leaving the array uninitialized at first is
// harmless. The bytes differ from run to run; tests must compare against the returned array or the
// file written from it.
QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    auto *generator = QRandomGenerator::global();
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(generator->bounded(256));
    return bytes;
}

// Loads manifest.json from the channel and hands it to the launcher's parser. error must not be
// null; raw is optional and is filled only if the text is a JSON object. A missing file arrives
// here as readFile's marker, which is not JSON, and so ends up as a parse error.
Manifest readManifest(const QString &channel, QString *error, QJsonObject *raw = nullptr)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(
        readFile(QDir(channel).filePath(QStringLiteral("manifest.json"))), &parseError);
    // Catches both text that does not parse and valid JSON whose top level is something else, such
    // as an array.
    if (!document.isObject()) {
        *error = parseError.errorString();
        return {};
    }
    if (raw)
        *raw = document.object();
    return Manifest::fromJson(document.object(), error);
}

// Digests as the coreutils tool prints them, keyed by relative path.
QHash<QString, QString> sha256sumOf(const QString &root, const QStringList &paths)
{
    QProcess process;
    // Running inside root lets the tool take and print relative paths, which can then be matched
    // directly with the paths in the manifest.
    process.setWorkingDirectory(root);
    // The "--" ends the options, so a path starting with a dash would still be read as a file
    // name.
    process.start(QStringLiteral("sha256sum"), QStringList{QStringLiteral("--")} + paths);
    process.waitForFinished(60000);
    QHash<QString, QString> digests;
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each line holds 64 hex digits, two separator characters and then the path, which therefore
    // starts at index 66. This holds for names without a backslash or line break, since the tool
    // escapes those and shifts the line.
    for (const QString &line : lines)
        digests.insert(line.mid(66), line.left(64));
    return digests;
}

#ifdef Q_OS_UNIX
// Identifies the file behind a path, following symbolic links; 0 means stat failed. Two paths with
// the same number are hard links to one file only within one file system, which holds here because
// compared paths lie in the same temporary folder.
quint64 inode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}
#endif

// Hidden entries count as well, so a dot file left behind by a refused run is noticed.
bool isEmptyOrMissing(const QString &folder)
{
    const QDir dir(folder);
    return !dir.exists() || dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
}

} // namespace

// Tests needing folders make them in a local QTemporaryDir, which is deleted on return, so no test
// depends on another having run. Qt Test pairs a slot with the one of the same name ending in
// _data and runs it once for each row added there.
class tst_Publish : public QObject
{
    Q_OBJECT

private slots:
    void publishesWhatTheLauncherAccepts();
    void refusesFoldersTheLauncherCannotInstall_data();
    void refusesFoldersTheLauncherCannotInstall();
    void buildNumberMustGrow_data();
    void buildNumberMustGrow();
    void republishingNeverWritesThroughHardLinks();
    void contentAddressedFilesAreNamedByTheirDigest_data();
    void contentAddressedFilesAreNamedByTheirDigest();
    void documentsItself();
};

// Publishes one build full of awkward files and checks the result from three sides: the values
// given on the command line, digests from a separate tool, and the bytes found in the channel.
void tst_Publish::publishesWhatTheLauncherAccepts()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString source = temp.filePath(QStringLiteral("build"));
    const QString channel = temp.filePath(QStringLiteral("site/beta"));

    // Bigger than one 1 MiB hashing block and not a multiple of it.
    const QByteArray pak = randomBytes(3 * 1024 * 1024 + 123);
    // 3145851 bytes, so hashing has to get through three full blocks and a last one of 123 bytes.
    QVERIFY(writeFile(source, QStringLiteral("Content/Paks/world.pak"), pak));
    QVERIFY(writeFile(source, QStringLiteral("Content/empty.dat"), QByteArray()));
    QVERIFY(writeFile(source, QStringLiteral("Content/Sub Folder/n\u00f6tes.txt"), "unicode and a space"));
    QVERIFY(writeFile(source, QStringLiteral(".hidden/settings.ini"), "[a]\nb=c\n"));
    // Written without the executable bit, so only the --executable option can mark it in the
    // manifest. The helper script below is the opposite case: it has the bit but is not named on
    // the command line.
    QVERIFY(writeFile(source, QStringLiteral("bin/Game"), "#!/bin/sh\nexit 0\n"));
    QVERIFY(writeFile(source, QStringLiteral("tools/helper.sh"), "#!/bin/sh\n", true));
#ifdef Q_OS_UNIX
    // A link that stays inside the build is published as the file it names.
    QVERIFY(QFile::link(QStringLiteral("Paks/world.pak"),
                        QDir(source).filePath(QStringLiteral("Content/alias.pak"))));
#endif

    // The second of slack on both sides allows for a timestamp cut to whole seconds: a run started
    // at 12:00:00.900 may record 12:00:00, which is still later than 11:59:59.900.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const Run run = runPublish(publishArgs(source, channel, 7,
        {QStringLiteral("--channel"), QStringLiteral("beta"), QStringLiteral("--executable"),
         QStringLiteral("bin/Game"), QStringLiteral("--notes"), QStringLiteral("Fixes."),
         QStringLiteral("--threads"), QStringLiteral("3")}));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    QString error;
    QJsonObject raw;
    const Manifest manifest = readManifest(channel, &error, &raw);
    QVERIFY2(manifest.valid, qPrintable(error));
    // Looks at the raw JSON because there a key that was never written shows up as missing,
    // whatever value the parsed manifest holds for it.
    for (const char *key : {"version", "build", "channel", "executable", "notes", "released", "files"})
        QVERIFY2(raw.contains(QLatin1String(key)), key);
    QCOMPARE(manifest.version, QStringLiteral("1.7"));
    QCOMPARE(manifest.build, 7);
    QCOMPARE(manifest.channel, QStringLiteral("beta"));
    QCOMPARE(manifest.executable, QStringLiteral("bin/Game"));
    QCOMPARE(manifest.notes, QStringLiteral("Fixes."));
    QVERIFY2(manifest.released >= before && manifest.released <= after,
             qPrintable(raw.value(QStringLiteral("released")).toString()));

    QStringList expected{QStringLiteral(".hidden/settings.ini"), QStringLiteral("Content/Paks/world.pak"),
                         QStringLiteral("Content/Sub Folder/n\u00f6tes.txt"), QStringLiteral("Content/empty.dat"),
                         QStringLiteral("bin/Game"), QStringLiteral("tools/helper.sh")};
#ifdef Q_OS_UNIX
    expected << QStringLiteral("Content/alias.pak");
#endif
    // Plain code unit order, not a locale's: capitals come before small letters, so "Content/Sub
    // Folder/..." precedes "Content/alias.pak", and ".hidden" comes first of all. The manifest has
    // to list its files in this same order.
    std::sort(expected.begin(), expected.end());
    QStringList paths;
    for (const ManifestFile &file : manifest.files)
        paths << file.path;
    QCOMPARE(paths, expected); // stable order: sorted by path

    // sha256sum reads through the link, so alias.pak is expected to carry the digest of world.pak.
    const QHash<QString, QString> reference = sha256sumOf(source, expected);
    // Fails early if the tool is absent or a name was not read back, before single digests are
    // compared.
    QCOMPARE(reference.size(), expected.size());
    for (const ManifestFile &file : manifest.files) {
        QCOMPARE(file.sha256, reference.value(file.path));
        const QString published = QDir(channel).filePath(file.path);
        QCOMPARE(QFileInfo(published).size(), file.size);
        QCOMPARE(readFile(published), readFile(QDir(source).filePath(file.path)));
        // Where there is no Unix mode bit to read, only the file named by --executable is expected
        // to be marked.
        const bool shouldBeExecutable = file.path == QLatin1String("bin/Game")
#ifdef Q_OS_UNIX
                                        || file.path == QLatin1String("tools/helper.sh")
#endif
            ;
        QVERIFY2(file.executable == shouldBeExecutable, qPrintable(file.path));
    }
    // No staging leftovers beside the published files.
    const QStringList leftovers = QDir(channel).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QLatin1Char(' '))));
}

// name is the path made inside the build, kind selects how the test makes it, and quoted is the
// path the error message has to show.
void tst_Publish::refusesFoldersTheLauncherCannotInstall_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("quoted"); // what the message must name

#ifdef Q_OS_UNIX
    // Names that Windows itself cannot hold.
    QTest::newRow("colon") << "Content/bad:name.pak" << "file" << "Content/bad:name.pak";
    // Windows drops dots and spaces at the end of a name, so this file and the next could not be
    // stored there under the name in the manifest.
    QTest::newRow("trailing dot") << "Content/name." << "file" << "Content/name.";
    QTest::newRow("trailing space") << "Content/name " << "file" << "Content/name ";
    // On Unix this is one file called evil\..\x.pak; read as a Windows path, the same text steps
    // through folders and ends at Content\x.pak.
    QTest::newRow("backslash") << "Content/evil\\..\\x.pak" << "file" << "Content/evil\\..\\x.pak";
    // An ordinary folder named "C:" on Unix, but the start of a drive path on Windows.
    QTest::newRow("folder with a colon") << "C:/x.pak" << "file" << "C:/x.pak";
#endif
    // Published under its own path, this file would land exactly where the channel's manifest
    // belongs.
    QTest::newRow("top-level manifest.json") << "manifest.json" << "file" << "manifest.json";
#ifdef Q_OS_UNIX
    // The only row where name and quoted differ: both spellings are created, and the message has
    // to name the lower-case one.
    QTest::newRow("letter case clash") << "Content/Data.pak" << "case clash" << "Content/data.pak";
    QTest::newRow("link leaving the folder") << "Content/outside.pak" << "outside link" << "Content/outside.pak";
    QTest::newRow("folder link leaving the folder") << "Content/Shared" << "outside folder link" << "Content/Shared";
    QTest::newRow("broken link") << "Content/gone.pak" << "broken link" << "Content/gone.pak";
    // The link points to "..", which from Content is the build folder itself, so following it
    // would go on without end: Content/Loop/Content/Loop and so forth.
    QTest::newRow("link loop") << "Content/Loop" << "loop" << "Content/Loop";
#endif
}

// Puts one unacceptable entry into an otherwise good build and expects the whole run to be refused
// with the entry named and the channel left alone.
void tst_Publish::refusesFoldersTheLauncherCannotInstall()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, quoted);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString source = temp.filePath(QStringLiteral("build"));
    const QString channel = temp.filePath(QStringLiteral("site/release"));
    QVERIFY(writeFile(source, QStringLiteral("Content/fine.pak"), "fine"));
    QVERIFY(writeFile(temp.path(), QStringLiteral("secret.txt"), "outside the build"));
    const QString at = QDir(source).filePath(name);
    QDir().mkpath(QFileInfo(at).absolutePath());

    if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(source, name, "x"));
    } else if (kind == QLatin1String("case clash")) {
        QVERIFY(writeFile(source, QStringLiteral("Content/Data.pak"), "upper"));
        QVERIFY(writeFile(source, QStringLiteral("Content/data.pak"), "lower"));
    } else if (kind == QLatin1String("outside link")) {
        QVERIFY(QFile::link(temp.filePath(QStringLiteral("secret.txt")), at));
    } else if (kind == QLatin1String("outside folder link")) {
        // The target is the temporary folder, which holds secret.txt and also the build itself, so
        // following the link would leave the build and then come back into it.
        QVERIFY(QFile::link(temp.path(), at));
    } else if (kind == QLatin1String("broken link")) {
        QVERIFY(QFile::link(temp.filePath(QStringLiteral("nothing-here")), at));
    } else if (kind == QLatin1String("loop")) {
        QVERIFY(QFile::link(QStringLiteral(".."), at));
    }

    // The channel does not exist yet, so a refusal cannot stem from an earlier build number.
    const Run run = runPublish(publishArgs(source, channel, 1));
    QCOMPARE(run.exitCode, 1);
    // The quotes are part of the match, which makes it exact at both ends: "Content/name " with
    // its trailing space is not satisfied by a message that shows the name trimmed.
    QVERIFY2(run.err.contains(QLatin1Char('"') + quoted + QLatin1Char('"')), qPrintable(run.err));
    // Nothing of the build reaches the channel, not even the fine file.
    QVERIFY2(isEmptyOrMissing(channel), "the channel folder was touched");
}

// Every row is measured against build 5, which the test publishes first.
void tst_Publish::buildNumberMustGrow_data()
{
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("accepted");

    // Equal is not enough; the number has to be strictly greater unless --force is given.
    QTest::newRow("same build") << 5 << false << false;
    QTest::newRow("lower build") << 4 << false << false;
    QTest::newRow("higher build") << 6 << false << true;
    QTest::newRow("lower build, forced") << 4 << true << true;
}

// Publishes build 5 and then a second build with different content into the same channel. An
// accepted run must replace both manifest and file; a refused one must leave both as they were.
void tst_Publish::buildNumberMustGrow()
{
    QFETCH(int, second);
    QFETCH(bool, force);
    QFETCH(bool, accepted);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString first = temp.filePath(QStringLiteral("first"));
    const QString next = temp.filePath(QStringLiteral("next"));
    const QString channel = temp.filePath(QStringLiteral("site/release"));
    QVERIFY(writeFile(first, QStringLiteral("data.pak"), "build five"));
    QVERIFY(writeFile(next, QStringLiteral("data.pak"), "the next build"));

    Run run = runPublish(publishArgs(first, channel, 5));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Kept as raw bytes, so even a manifest rewritten with the same build but another release time
    // would be noticed.
    const QByteArray manifestBefore = readFile(QDir(channel).filePath(QStringLiteral("manifest.json")));

    run = runPublish(publishArgs(next, channel, second,
                                 force ? QStringList{QStringLiteral("--force")} : QStringList{}));
    const QByteArray published = readFile(QDir(channel).filePath(QStringLiteral("data.pak")));
    QString error;
    const Manifest manifest = readManifest(channel, &error);
    // Required in both cases: after a refusal the launcher must still find a usable manifest.
    QVERIFY2(manifest.valid, qPrintable(error));
    if (accepted) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(manifest.build, second);
        QCOMPARE(published, QByteArray("the next build"));
        // value(0) yields a default entry if the list is empty, so the comparison fails instead of
        // reading out of range. The size must be 14, that of the new content, not the 10 of "build
        // five".
        QCOMPARE(manifest.files.value(0).size, qint64(published.size()));
    } else {
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("Build %1 is not newer than build 5").arg(second)),
                 qPrintable(run.err));
        QCOMPARE(readFile(QDir(channel).filePath(QStringLiteral("manifest.json"))), manifestBefore);
        QCOMPARE(published, QByteArray("build five"));
    }
}

// Publishes the same relative path twice, first with the default hard links and then with --copy,
// and checks that the first build's own file survives the replacement.
void tst_Publish::republishingNeverWritesThroughHardLinks()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString first = temp.filePath(QStringLiteral("first"));
    const QString next = temp.filePath(QStringLiteral("next"));
    const QString channel = temp.filePath(QStringLiteral("site/release"));
    QVERIFY(writeFile(first, QStringLiteral("Content/data.pak"), "first build"));
    QVERIFY(writeFile(next, QStringLiteral("Content/data.pak"), "second build, longer"));
    const QString published = QDir(channel).filePath(QStringLiteral("Content/data.pak"));

    Run run = runPublish(publishArgs(first, channel, 1));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
#ifdef Q_OS_UNIX
    // Shows that the default run really made a hard link. Without that, the later check on the
    // first build's file would prove nothing.
    QCOMPARE(inode(published), inode(QDir(first).filePath(QStringLiteral("Content/data.pak"))));
#endif

    // The channel's file shares its bytes with the first build; replacing it
    // must not rewrite the first build's file through the link.
    run = runPublish(publishArgs(next, channel, 2, {QStringLiteral("--copy")}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(readFile(published), QByteArray("second build, longer"));
    QCOMPARE(readFile(QDir(first).filePath(QStringLiteral("Content/data.pak"))), QByteArray("first build"));
#ifdef Q_OS_UNIX
    // With --copy the published file must be a file of its own, not another name for the one in
    // the source build.
    QVERIFY(inode(published) != inode(QDir(next).filePath(QStringLiteral("Content/data.pak"))));
#endif
}

void tst_Publish::contentAddressedFilesAreNamedByTheirDigest_data()
{
    QTest::addColumn<bool>("copy");
    QTest::newRow("hard links") << false;
    QTest::newRow("copies") << true;
}

// Publishes two builds into one channel. The second changes core.pak, keeps intro.bik and
// bin/Game, and drops outro.bik, which covers new, shared, unchanged and removed content in a
// single pass.
void tst_Publish::contentAddressedFilesAreNamedByTheirDigest()
{
    QFETCH(bool, copy);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString first = temp.filePath(QStringLiteral("first"));
    const QString next = temp.filePath(QStringLiteral("next"));
    const QString channel = temp.filePath(QStringLiteral("site/release"));
    QVERIFY(writeFile(first, QStringLiteral("Content/core.pak"), "core of build one"));
    QVERIFY(writeFile(first, QStringLiteral("Content/Movies/intro.bik"), "same bytes"));
    QVERIFY(writeFile(first, QStringLiteral("Content/Movies/outro.bik"), "same bytes"));
    QVERIFY(writeFile(first, QStringLiteral("bin/Game"), "#!/bin/sh\n", true));
    QVERIFY(writeFile(next, QStringLiteral("Content/core.pak"), "core of build two"));
    QVERIFY(writeFile(next, QStringLiteral("Content/Movies/intro.bik"), "same bytes"));
    QVERIFY(writeFile(next, QStringLiteral("bin/Game"), "#!/bin/sh\n", true));
    QStringList extra{QStringLiteral("--content-addressed")};
    if (copy)
        extra << QStringLiteral("--copy");

    // Filled during the first build and read during the second, so the order of the loop below
    // matters; the build numbers 1 and 2 must grow in that order too.
    QHash<QString, QString> firstUrls;
    for (const QString &build : {first, next}) {
        const Run run = runPublish(publishArgs(build, channel, build == first ? 1 : 2, extra));
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QString error;
        const Manifest manifest = readManifest(channel, &error);
        QVERIFY2(manifest.valid, qPrintable(error));
        for (const ManifestFile &file : manifest.files) {
            // Relative, so that it resolves beside the manifest on any host.
            QCOMPARE(file.url, QStringLiteral("files/%1/%2").arg(file.sha256.left(2), file.sha256));
            // The address is resolved against the channel folder. A digest starting with "3f" is
            // stored in files/3f/ under its full 64 digits.
            const QString object = QDir(channel).filePath(file.url);
            QCOMPARE(readFile(object), readFile(QDir(build).filePath(file.path)));
            QCOMPARE(QFileInfo(object).size(), file.size);
            // Nothing goes to the paths themselves.
            QVERIFY2(!QFileInfo::exists(QDir(channel).filePath(file.path)), qPrintable(file.path));
            if (build == first)
                firstUrls.insert(file.path, file.url);
        }
        // Entries are counted by path, not by stored content: the first build lists intro and
        // outro separately although their bytes are the same.
        QCOMPARE(manifest.files.size(), build == first ? 4 : 3);
        if (build == first) {
            // Equal bytes give equal digests and therefore one address, so a single stored file
            // serves both entries.
            QCOMPARE(firstUrls.value(QStringLiteral("Content/Movies/intro.bik")),
                     firstUrls.value(QStringLiteral("Content/Movies/outro.bik")));
        } else {
            // A changed file has a new address; an unchanged one keeps its own,
            // and what the earlier build's players are fetching stays there.
            QVERIFY(manifest.files.at(0).url != firstUrls.value(QStringLiteral("Content/core.pak")));
            for (const ManifestFile &file : manifest.files) {
                if (file.path != QLatin1String("Content/core.pak"))
                    QCOMPARE(file.url, firstUrls.value(file.path));
            }
            // Had the second run removed the old file, readFile would return its marker and the
            // comparison would fail.
            QCOMPARE(readFile(QDir(channel).filePath(firstUrls.value(QStringLiteral("Content/core.pak")))),
                     QByteArray("core of build one"));
        }
    }
    // Searches below the top level because the stored files lie two folders deep, and a staging
    // file could be left next to them.
    QDirIterator staged(channel, {QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
    // The message asks hasNext() again because next() may only be called while an entry remains.
    QVERIFY2(!staged.hasNext(), qPrintable(staged.hasNext() ? staged.next() : QString()));
}

// Checks the help text and the exit codes for wrong usage; no build is published here.
void tst_Publish::documentsItself()
{
    const Run run = runPublish({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    for (const char *option : {"--version", "--build", "--channel", "--executable", "--notes", "--force", "--copy", "--threads", "--content-addressed"})
        QVERIFY2(run.out.contains(QLatin1String(option)), option);

    // A wrong command line is told apart from a refused build.
    const Run missing = runPublish({QStringLiteral("only-one-folder")});
    // Two folders are required and one was given. Usage errors end with 2, while a refused build
    // ends with 1, so a calling script can tell them apart.
    QCOMPARE(missing.exitCode, 2);
    const Run unknown = runPublish({QStringLiteral("--bogus"), QStringLiteral("a"), QStringLiteral("b")});
    QCOMPARE(unknown.exitCode, 2);
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_Publish)
#include "tst_publish.moc"
