/*
 * Checks that an InstallTree, given a root folder, does its work below that root and refuses to be
 * led out of it by a link. Path arithmetic is tested on strings alone; the other tests run on real
 * files in a QTemporaryDir of their own, and the link tests put a folder called outside next to
 * the root. Calls on the tree report through a bool and a TreeError, and the helpers then read the
 * disk with plain Qt calls, so the tree is not judged by its own answers alone. The last test adds
 * a second thread that swaps a folder while the tree works in it.
 */
#include "install/installtree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <thread>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using orvel::InstallTree;
using orvel::TreeError;

namespace {

// Makes the parent folders too, and empties a file that is already there. The result of mkpath can
// be ignored because a missing folder makes the open fail, which gives false.
bool touch(const QString &path, const QByteArray &data = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A missing or unreadable file gives the same empty array as an empty file. The comparisons below
// all expect some text, so a missing file cannot pass them.
QByteArray contentsOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry below folder, links included, as relative paths.
QStringList entriesBelow(const QString &folder)
{
    QStringList names;
    // System is needed to list links whose target is gone, Hidden to list dot files. Without
    // FollowSymlinks the iterator names a link but does not go into it, so files behind a link are
    // not taken for entries of the folder.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    // The iterator promises no order, and callers compare with fixed lists.
    names.sort();
    return names;
}

} // namespace

// Qt Test finds the tests through the private slots, so a function not declared there never runs.
// A slot whose name ends in _data fills the table for the slot of the same name, which then runs
// once per row.
class tst_InstallTree : public QObject
{
    Q_OBJECT

private slots:
    void relativePaths_data();
    void relativePaths();
    void everyStepStaysInside();
    void linksPlantedAtEachComponent_data();
    void linksPlantedAtEachComponent();
    void fileWhereAFolderBelongsIsNoLink();
    void foldersAreMadeOnDemand();
    void writeAtomicallyReplacesWhole();
    void executeBitsFollowReadBits();
    void folderSwappedForALink_data();
    void folderSwappedForALink();
};

// An empty result has two meanings: the path is the root itself, or it lies outside the root. The
// Orvel2 row rules out a bare prefix match, since "/games/Orvel2/a" begins with "/games/Orvel" yet
// is not below it. The last row has a root that already ends in the separator.
void tst_InstallTree::relativePaths_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("absolute");
    QTest::addColumn<QString>("relative");

    QTest::newRow("below") << "/games/Orvel" << "/games/Orvel/Data/a.pak" << "Data/a.pak";
    QTest::newRow("unclean") << "/games/Orvel/" << "/games/Orvel/./Data//a.pak" << "Data/a.pak";
    QTest::newRow("the root itself") << "/games/Orvel" << "/games/Orvel" << "";
    QTest::newRow("a sibling that starts alike") << "/games/Orvel" << "/games/Orvel2/a" << "";
    QTest::newRow("climbs out") << "/games/Orvel" << "/games/Orvel/../x" << "";
    QTest::newRow("root of the disk") << "/" << "/a/b" << "a/b";
}

// Rows with a relative path are also turned back. The result must be the cleaned input, so
// "/games/Orvel/./Data//a.pak" comes back as "/games/Orvel/Data/a.pak".
void tst_InstallTree::relativePaths()
{
    QFETCH(QString, root);
    QFETCH(QString, absolute);
    QFETCH(QString, relative);
    const InstallTree tree(root);
    QCOMPARE(tree.relativePath(absolute), relative);
    if (!relative.isEmpty())
        QCOMPARE(tree.absolutePath(relative), QDir::cleanPath(absolute));
}

// Follows one file through its life: written as a .part, synced, renamed into place, read, moved
// to another folder and removed. The root does not exist at the start; the first write makes it
// along with the folder a.
void tst_InstallTree::everyStepStaysInside()
{
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    const InstallTree tree(root);
    QCOMPARE(tree.kindOf("a/b.bin"), InstallTree::Kind::Missing);
    QCOMPARE(tree.plainFileSize("a/b.bin"), qint64(-1));

    QFile file;
    TreeError error;
    QVERIFY2(tree.openForWriting(file, "a/b.bin.part", QIODevice::WriteOnly | QIODevice::Truncate,
                                 true, &error),
             qPrintable(InstallTree::describe(error)));
    QCOMPARE(file.write("hello"), qint64(5));
    file.close();
    QCOMPARE(tree.plainFileSize("a/b.bin.part"), qint64(5));
    QVERIFY(tree.syncFile("a/b.bin.part", &error));
    QVERIFY(tree.rename("a/b.bin.part", "a/b.bin", &error));
    QCOMPARE(tree.kindOf("a/b.bin"), InstallTree::Kind::File);
    QCOMPARE(tree.kindOf("a"), InstallTree::Kind::Folder);
    QVERIFY(tree.syncFolder("a", &error));
    // The empty path names the root here, while openForWriting below refuses it with EINVAL.
    QVERIFY(tree.syncFolder(QString(), &error));
    QVERIFY(tree.syncFileSystem(&error));

    QFile read;
    QVERIFY(tree.openForReading(read, "a/b.bin", &error));
    QCOMPARE(read.readAll(), QByteArray("hello"));
    read.close();

    // Across folders, with the target folder made first.
    QVERIFY(tree.makeFolders("c/d", &error));
    QVERIFY(tree.rename("a/b.bin", "c/d/e.bin", &error));
    QCOMPARE(contentsOf(root + "/c/d/e.bin"), QByteArray("hello"));

    QVERIFY(tree.remove("c/d/e.bin", false, &error));
    // The second argument decides what a missing file means: with false it is an ENOENT failure,
    // with true it counts as removed. That holds even when the folders above it are missing.
    QVERIFY(!tree.remove("c/d/e.bin", false, &error));
    QCOMPARE(error.code, ENOENT);
    QVERIFY(tree.remove("c/d/e.bin", true, &error));
    QVERIFY(tree.remove("no/such/folder/file", true, &error));

    // Paths that are not clean and relative are refused, not cleaned.
    for (const QString &bad : {QStringLiteral("../x"), QStringLiteral("a/../../x"),
                               QStringLiteral("/etc/passwd"), QStringLiteral("a//b"),
                               QStringLiteral("./a"), QString()}) {
        QFile f;
        QVERIFY2(!tree.openForWriting(f, bad, QIODevice::WriteOnly, true, &error), qPrintable(bad));
        QCOMPARE(error.code, EINVAL);
    }
    // Listing starts one level above the root, so a file made by "../x" or "a/../../x" would show
    // up as "x". The folder a stays although its only file was moved away.
    QCOMPARE(entriesBelow(dir.path()), (QStringList{"root", "root/a", "root/c", "root/c/d"}));
}

// Each row names an operation, the place of the link and whether the tree must refuse. Ten
// operations with a link at either folder give 20 rows, and the eight rows for a link at the file
// itself bring the total to 28.
void tst_InstallTree::linksPlantedAtEachComponent_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("link");     // planted below the root, leading outside
    QTest::addColumn<bool>("refused");

    const QStringList operations{"write", "read", "rename into", "rename from", "remove",
                                 "make folders", "execute bits", "write atomically", "sync file",
                                 "size"};
    for (const QString &operation : operations) {
        QTest::addRow("%s, first folder", qPrintable(operation)) << operation << "a" << true;
        QTest::addRow("%s, deeper folder", qPrintable(operation)) << operation << "a/b" << true;
    }
    // A link at the file itself: opening, flushing or changing its mode
    // would reach the target; replacing or removing it touches only the link.
    QTest::newRow("write, the file") << "write" << "a/b/c.bin" << true;
    QTest::newRow("read, the file") << "read" << "a/b/c.bin" << true;
    QTest::newRow("execute bits, the file") << "execute bits" << "a/b/c.bin" << true;
    QTest::newRow("sync file, the file") << "sync file" << "a/b/c.bin" << true;
    QTest::newRow("size, the file") << "size" << "a/b/c.bin" << true;
    QTest::newRow("rename into, the file") << "rename into" << "a/b/c.bin" << false;
    QTest::newRow("remove, the file") << "remove" << "a/b/c.bin" << false;
    QTest::newRow("write atomically, the file") << "write atomically" << "a/b/c.bin" << false;
}

// Plants one link, runs one operation through it, then checks the result, the reported link and
// the files outside. A refusal alone is not enough, as the outside files must also be untouched.
void tst_InstallTree::linksPlantedAtEachComponent()
{
    QFETCH(QString, operation);
    QFETCH(QString, link);
    QFETCH(bool, refused);

    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    const QString outside = dir.filePath("outside");
    // The player's files outside, at every name a link could lead to.
    for (const QString &name : {QStringLiteral("c.bin"), QStringLiteral("b/c.bin"),
                                QStringLiteral("c.bin.part"), QStringLiteral("b/c.bin.part")})
        QVERIFY(touch(outside + "/" + name, "mine"));
    QVERIFY(QDir().mkpath(root + "/a/b"));
    QVERIFY(touch(root + "/a/b/c.bin.part", "part"));
    const QString linkPath = root + "/" + link;
    // QFile::link does not replace an existing entry, so the place has to be cleared first. For
    // "a" this takes a/b and its c.bin.part along; for the file nothing is there yet.
    QVERIFY(QDir(linkPath).removeRecursively() || !QFileInfo::exists(linkPath));
    QFile::remove(linkPath);
    // The target is chosen so that the path still resolves when the link is followed. With "a" or
    // "a/b" as the link, a/b/c.bin lands on outside/b/c.bin; with the file as the link it lands on
    // outside/c.bin. An operation that follows the link therefore hits a real file, and the checks
    // below see it.
    const QString target = link == "a" ? outside : link == "a/b" ? outside + "/b" : outside + "/c.bin";
    QVERIFY(QFile::link(target, linkPath));
    // One mode serves for both files named c.bin, because touch made them in the same way.
    const QFileDevice::Permissions outsideMode = QFile(outside + "/b/c.bin").permissions();

    const InstallTree tree(root);
    TreeError error;
    bool ok = false;
    if (operation == "write") {
        QFile f;
        ok = tree.openForWriting(f, "a/b/c.bin", QIODevice::WriteOnly | QIODevice::Truncate, true,
                                 &error);
        if (ok)
            f.write("theirs");
    } else if (operation == "read") {
        QFile f;
        ok = tree.openForReading(f, "a/b/c.bin", &error);
    } else if (operation == "rename into") {
        ok = tree.rename("c.bin.part", "a/b/c.bin", &error);
        // The first try has no source file yet. A tree that looks at the target first reports the
        // link at once; one that looks at the source first reports a missing file, and only then
        // is the source made and the rename tried again. Either order of checks passes.
        if (!ok && !error.link) {
            // The source lives at the root for this one.
            QVERIFY(touch(root + "/c.bin.part", "part"));
            ok = tree.rename("c.bin.part", "a/b/c.bin", &error);
        }
    } else if (operation == "rename from") {
        // If the link were followed, the outside c.bin.part would move into the root, and the list
        // of outside names would come up one short.
        ok = tree.rename("a/b/c.bin.part", "x.bin", &error);
    } else if (operation == "remove") {
        ok = tree.remove("a/b/c.bin", false, &error);
    } else if (operation == "make folders") {
        ok = tree.makeFolders("a/b/c.bin", &error);
    } else if (operation == "execute bits") {
        ok = tree.setExecutable("a/b/c.bin", &error);
    } else if (operation == "write atomically") {
        ok = tree.writeAtomically("a/b/c.bin", "theirs", &error);
    } else if (operation == "sync file") {
        ok = tree.syncFile("a/b/c.bin", &error);
    } else if (operation == "size") {
        ok = tree.plainFileSize("a/b/c.bin") >= 0;
        // plainFileSize has no error argument, so the error is filled in from firstLink to let the
        // shared checks below run for this operation too.
        error.link = tree.firstLink("a/b/c.bin", true) == linkPath;
        error.path = linkPath;
    }

    QCOMPARE(ok, !refused);
    if (refused) {
        QVERIFY2(error.link, qPrintable(InstallTree::describe(error)));
        QCOMPARE(error.path, linkPath);
        QVERIFY(InstallTree::describe(error).contains(linkPath));
    }
    if (refused)
        QCOMPARE(tree.firstLink("a/b/c.bin", true), linkPath);
    // Nothing outside changed: same names, same bytes, same mode.
    QCOMPARE(entriesBelow(outside),
             (QStringList{"b", "b/c.bin", "b/c.bin.part", "c.bin", "c.bin.part"}));
    // The list also holds the folder b, which has no contents to compare.
    for (const QString &name : entriesBelow(outside)) {
        if (QFileInfo(outside + "/" + name).isFile())
            QCOMPARE(contentsOf(outside + "/" + name), QByteArray("mine"));
    }
    QCOMPARE(QFile(outside + "/b/c.bin").permissions(), outsideMode);
    QCOMPARE(QFile(outside + "/c.bin").permissions(), outsideMode);
    if (!refused && operation != "remove") {
        // The link was replaced by a file of the tree's own.
        QVERIFY(!QFileInfo(linkPath).isSymLink());
        QVERIFY(QFileInfo(linkPath).isFile());
    }
    // QFileInfo::exists follows links and gives false for one whose target is gone, so the link
    // itself is asked about separately.
    if (operation == "remove" && !refused)
        QVERIFY(!QFileInfo(linkPath).isSymLink() && !QFileInfo::exists(linkPath));
}

// A plain file in the place of a folder must be told apart from a link there: the code is ENOTDIR,
// the link flag stays off, and the path names the file a, not the b.bin that was asked for.
void tst_InstallTree::fileWhereAFolderBelongsIsNoLink()
{
    QTemporaryDir dir;
    QVERIFY(touch(dir.filePath("a")));
    const InstallTree tree(dir.path());
    QFile f;
    TreeError error;
    QVERIFY(!tree.openForWriting(f, "a/b.bin", QIODevice::WriteOnly, true, &error));
    QCOMPARE(error.code, ENOTDIR);
    QVERIFY(!error.link);
    QCOMPARE(error.path, dir.filePath("a"));
    QVERIFY(tree.firstLink("a/b.bin", true).isEmpty());
}

void tst_InstallTree::foldersAreMadeOnDemand()
{
    QTemporaryDir dir;
    // Two levels are missing, so the later calls have to make the root as well as the folders
    // below it.
    const QString root = dir.filePath("new/root");
    const InstallTree tree(root);
    QFile f;
    TreeError error;
    // Without makeParents nothing is made.
    QVERIFY(!tree.openForWriting(f, "x/y/z.bin", QIODevice::WriteOnly, false, &error));
    QVERIFY(!QFileInfo::exists(root + "/x"));
    QVERIFY(tree.openForWriting(f, "x/y/z.bin", QIODevice::WriteOnly, true, &error));
    f.close();
    QVERIFY(QFileInfo(root + "/x/y/z.bin").isFile());
    // Folders that already exist are a success, not an error.
    QVERIFY(tree.makeFolders("x/y", &error));
    QVERIFY(tree.makeFolders("p/q", &error));
    QVERIFY(QFileInfo(root + "/p/q").isDir());
}

void tst_InstallTree::writeAtomicallyReplacesWhole()
{
    QTemporaryDir dir;
    const InstallTree tree(dir.path());
    TreeError error;
    // writeAtomically does not make folders, as the ENOENT at the end shows, so this one has to
    // exist first.
    QVERIFY(tree.makeFolders(".orvel", &error));
    QVERIFY(tree.writeAtomically(".orvel/installed.json", "first", &error));
    QVERIFY(tree.writeAtomically(".orvel/installed.json", "second, longer", &error));
    QCOMPARE(contentsOf(dir.filePath(".orvel/installed.json")), QByteArray("second, longer"));
    // No temporary file stays behind.
    QCOMPARE(QDir(dir.filePath(".orvel")).entryList(QDir::Files | QDir::Hidden),
             QStringList{"installed.json"});
    // A missing folder fails before anything is written.
    QVERIFY(!tree.writeAtomically("none/installed.json", "x", &error));
    QCOMPARE(error.code, ENOENT);
}

// Execute is granted just where read is: owner rw and group r, mode 0640, becomes 0750, and
// others, who cannot read, get nothing.
void tst_InstallTree::executeBitsFollowReadBits()
{
#ifdef Q_OS_WIN
    QSKIP("no execute bits on Windows");
#endif
    QTemporaryDir dir;
    QVERIFY(touch(dir.filePath("bin/game")));
    QFile file(dir.filePath("bin/game"));
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                | QFileDevice::ReadGroup));
    const InstallTree tree(dir.path());
    QVERIFY(tree.setExecutable("bin/game"));
    // The User flags describe the access of whoever runs the test, not the file's mode, so they
    // are masked out.
    QCOMPARE(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                 | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

void tst_InstallTree::folderSwappedForALink_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("write") << "write";
    QTest::newRow("rename") << "rename";
    QTest::newRow("remove") << "remove";
}

// A second thread swaps the folder for a link to outside and back as fast as
// it can while the tree works in it: nothing outside may ever change.
void tst_InstallTree::folderSwappedForALink()
{
#ifdef Q_OS_WIN
    QSKIP("the check and the act are two steps on Windows");
#else
    QFETCH(QString, operation);
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    const QString outside = dir.filePath("outside");
    QVERIFY(QDir().mkpath(root + "/Content"));
    QVERIFY(QDir().mkpath(outside));
    // The names outside match those the tree uses in Content, f0.bin to f7.bin with their .part
    // files. A step that slips through the link thus finds a file to damage.
    for (int i = 0; i < 8; ++i) {
        QVERIFY(touch(outside + QStringLiteral("/f%1.bin").arg(i), "mine"));
        QVERIFY(touch(outside + QStringLiteral("/f%1.bin.part").arg(i), "mine"));
    }
    const QStringList before = entriesBelow(outside);

    const QByteArray content = QFile::encodeName(root + "/Content");
    const QByteArray parked = QFile::encodeName(root + "/Content.real");
    const QByteArray target = QFile::encodeName(outside);
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // Content is in turn the real folder, missing, a link, and missing again. A pass that has
    // begun runs to its end after stop is set, so the real folder is put back.
    std::thread swapper([&] {
        while (!stop.load()) {
            // Folder -> link.
            if (std::rename(content.constData(), parked.constData()) == 0) {
                if (::symlink(target.constData(), content.constData()) == 0) {
                    ++swaps;
                    ::unlink(content.constData());
                }
                std::rename(parked.constData(), content.constData());
            }
        }
    });

    const InstallTree tree(root);
    int done = 0;
    constexpr int Rounds = 4000;
    // Runs at least 4000 rounds and goes on until 200 links have been planted, so a slow swapper
    // still gets its share. The cap ends the loop if the swaps hardly ever succeed.
    for (int i = 0; i < Rounds || swaps.load() < 200; ++i) {
        if (i > 200000)
            break;
        const QString name = QStringLiteral("Content/f%1.bin").arg(i % 8);
        bool ok = false;
        if (operation == "write") {
            QFile f;
            // The false keeps the tree from making Content while it is parked. A new Content with
            // a file in it would block the swapper's rename back, as rename cannot replace a
            // folder that is not empty.
            ok = tree.openForWriting(f, name + ".part", QIODevice::WriteOnly | QIODevice::Truncate,
                                     false);
            if (ok)
                ok = f.write("theirs") == 6;
        } else if (operation == "rename") {
            QFile f;
            if (tree.openForWriting(f, name + ".part", QIODevice::WriteOnly | QIODevice::Truncate,
                                    false)) {
                f.write("theirs");
                f.close();
            }
            ok = tree.rename(name + ".part", name);
        } else {
            QFile f;
            if (tree.openForWriting(f, name, QIODevice::WriteOnly, false))
                f.close();
            ok = tree.remove(name, true);
        }
        // Failed rounds are expected, since Content is often missing or a link; only the successes
        // are counted.
        done += ok ? 1 : 0;
    }
    // Join before the first QVERIFY: a failing check returns from the function, and destroying a
    // thread that is still joinable ends the whole program.
    stop = true;
    swapper.join();

    QVERIFY2(swaps.load() >= 200, qPrintable(QString::number(swaps.load())));
    QVERIFY2(done > 0, "the tree never got to work between the swaps");
    // The names catch a rename outside, which would put "mine" over "mine" and only lose the .part
    // name. The contents catch a write or a truncation.
    QCOMPARE(entriesBelow(outside), before);
    for (const QString &name : before)
        QCOMPARE(contentsOf(outside + "/" + name), QByteArray("mine"));
#endif
}

QTEST_GUILESS_MAIN(tst_InstallTree)
#include "tst_installtree.moc"
