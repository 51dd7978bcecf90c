/*
 * Checks VerificationManager, which compares files on disk with a manifest in the background and
 * reports missing and corrupt files through finished. Tests write files into a temporary folder
 * that init() renews, describe them with entry() and manifestOf(), call verify() and collect the
 * outcome with waitForResult() or a spy. That helper can't fail a test itself, so it leaves a
 * message in m_helperProblem, which cleanup() turns into a failure. Huge sparse files keep a pass
 * busy while it is cancelled, refused a second start or destroyed.
 */
#include "install/verificationmanager.h"
#include "support/logcapture.h"
#include "support/testdata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using orvel::Manifest;
using orvel::ManifestFile;
using orvel::VerificationManager;
using orvel::VerificationResult;
using namespace orvel::test;

namespace {

// A large file without the disk traffic: its blocks read back as zeros.
bool makeSparse(const QString &path, qint64 size)
{
    QFile file(path);
    // Growing an empty file with resize() writes no data, and on file systems with sparse files
    // the gap takes up next to no space. A failed open or resize gives false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

// The digest comes from the content passed in, which need not be what is on disk; that is how
// tests describe altered files. A negative size means the content's own length, while 0 is kept as
// 0, since a listed size of 0 turns the size check off.
ManifestFile entry(const QString &path, const QByteArray &content, qint64 size = -1)
{
    ManifestFile file;
    file.path = path;
    file.sha256 = sha256Hex(content);
    file.size = size < 0 ? content.size() : size;
    return file;
}

Manifest manifestOf(const QList<ManifestFile> &files)
{
    Manifest m;
    m.valid = true;
    m.version = QStringLiteral("1.0");
    m.build = 1;
    m.files = files;
    return m;
}

std::unique_ptr<orvel::test::LogCapture> g_log;

QStringList logLines()
{
    return g_log->messages();
}

} // namespace

class tst_VerificationManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { g_log = std::make_unique<orvel::test::LogCapture>(); }
    void cleanupTestCase() { g_log.reset(); }
    void init();
    void cleanup();

    void findsMissingTruncatedAndAlteredFiles();
    void nearMissDigests_data();
    void nearMissDigests();
    void cancelInsideALargeFile();
    void secondVerifyWhileRunningIsRefused();
    void emptyManifest();
    void fractionsStayInRange();
    void destroyedWhileRunning();

private:
    VerificationResult waitForResult(VerificationManager &manager, int timeoutMs = 20000);
    std::unique_ptr<QTemporaryDir> m_dir;
    // Set by waitForResult() and read in cleanup(), which runs after each test function and data
    // row.
    QString m_helperProblem;
};

void tst_VerificationManager::cleanup()
{
    // A failure raised here still counts against the test that has just run, even if its own
    // comparisons passed on a default result.
    QVERIFY2(m_helperProblem.isEmpty(), qPrintable(m_helperProblem));
}

void tst_VerificationManager::init()
{
    // Assigning a new folder destroys the previous QTemporaryDir, which removes its files, the
    // huge sparse ones included.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    g_log->clear();
    // Otherwise one test's timeout would be reported again for the next.
    m_helperProblem.clear();
}

// Call this right after verify(), before events are processed: the connection is made here, and a
// result delivered earlier would be missed. On a timeout it returns a default result and notes the
// problem, because QVERIFY can't be used in a function that returns a value.
VerificationResult tst_VerificationManager::waitForResult(VerificationManager &manager, int timeoutMs)
{
    VerificationResult result;
    bool done = false;
    QThread *gui = QThread::currentThread();
    bool onGuiThread = false;
    QMetaObject::Connection c = connect(&manager, &VerificationManager::finished, this,
                                        [&](const VerificationResult &r) {
                                            result = r;
                                            done = true;
                                            onGuiThread = QThread::currentThread() == gui;
                                        });
    const bool arrived = QTest::qWaitFor([&done] { return done; }, timeoutMs);
    // The lambda refers to locals of this function, so it must not outlive the call. Some tests
    // use the same manager for a further pass.
    disconnect(c);
    if (!arrived)
        m_helperProblem = QStringLiteral("no verification result arrived");
    else if (!onGuiThread)
        m_helperProblem = QStringLiteral("verification result delivered off the GUI thread");
    return result;
}

void tst_VerificationManager::findsMissingTruncatedAndAlteredFiles()
{
    const QByteArray intact(3 * 1024 * 1024 + 11, 'i');
    const QByteArray truncated(50000, 't');
    QByteArray altered(2 * 1024 * 1024, 'a');
    const QByteArray unsized("judged by digest alone");
    const QByteArray wrongUnsized("judged by digest alone, and wrong");

    const QString root = m_dir->path();
    QVERIFY(writeFile(root + "/Data/intact.pak", intact));
    // On disk 40000 of the listed 50000 bytes.
    QVERIFY(writeFile(root + "/Data/truncated.pak", truncated.left(40000)));
    QByteArray changed = altered;
    changed[1500000] = 'b'; // same size, one byte different
    QVERIFY(writeFile(root + "/Data/altered.pak", changed));
    QVERIFY(writeFile(root + "/unsized.txt", unsized));
    QVERIFY(writeFile(root + "/wrong-unsized.txt", "something else"));
    QVERIFY(QDir().mkpath(root + "/folder.pak")); // a folder cannot be opened as a file

    ManifestFile wrong = entry("wrong-unsized.txt", wrongUnsized, 0);
    // Seven entries, one for each way a file can turn out. Their order matters, since the result
    // lists are expected in manifest order.
    const Manifest manifest = manifestOf({entry("Data/missing.pak", "gone"),
                                          entry("Data/truncated.pak", truncated),
                                          entry("Data/intact.pak", intact),
                                          entry("Data/altered.pak", altered),
                                          entry("unsized.txt", unsized, 0), wrong,
                                          entry("folder.pak", "x", 0)});

    VerificationManager manager;
    manager.verify(manifest, root);
    // Holds straight after verify(), before any events run, so the running state is set within the
    // call.
    QVERIFY(manager.isRunning());
    const VerificationResult result = waitForResult(manager);
    QVERIFY(!manager.isRunning());
    QCOMPARE(pathsOf(result.missing), QStringList{"Data/missing.pak"});
    // The folder exists, so it isn't missing; as it can't be opened for reading, it counts as
    // corrupt.
    QCOMPARE(pathsOf(result.corrupt),
             (QStringList{"Data/truncated.pak", "Data/altered.pak", "wrong-unsized.txt", "folder.pak"}));
    // Seven entries less the missing one: files that fail on size or can't be opened still count
    // as checked.
    QCOMPARE(result.checked, 6);
    QVERIFY(!result.cancelled);
    // The truncated file is caught by its size, without hashing.
    QCOMPARE(result.bytesHashed, qint64(intact.size() + changed.size() + unsized.size() + 14));
    QVERIFY(logLines().contains(
        QStringLiteral("Verification finished: 6 checked, 1 missing, 4 corrupt")));
    bool openWarning = false;
    // The line is searched in two parts because the full path contains the temporary folder's
    // name.
    for (const QString &line : logLines())
        openWarning |= line.startsWith("Could not open for verification:") && line.contains("folder.pak");
    QVERIFY(openWarning);
}

// Upper case is accepted here, unlike in the update check, where a digest differing only in case
// marks a file as changed.
void tst_VerificationManager::nearMissDigests_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("intact");
    QTest::newRow("last digit") << "last digit" << false;
    QTest::newRow("first digit") << "first digit" << false;
    QTest::newRow("last digit missing") << "last digit missing" << false;
    QTest::newRow("one letter in upper case") << "one letter in upper case" << true;
    QTest::newRow("upper case") << "upper case" << true;
}

// Files of the listed size, so only the digest can tell them apart.
void tst_VerificationManager::nearMissDigests()
{
    QFETCH(QString, kind);
    QFETCH(bool, intact);

    const QString root = m_dir->path();
    // Three bytes over 2 MiB, so the last read is a short one; the small file covers a digest made
    // from 700 bytes.
    const QByteArray large = randomBytes(2 * 1024 * 1024 + 3, 31);
    const QByteArray small = randomBytes(700, 32);
    QVERIFY(writeFile(root + "/large.pak", large));
    QVERIFY(writeFile(root + "/small.pak", small));
    ManifestFile first = entry("large.pak", large);
    ManifestFile second = entry("small.pak", small);
    first.sha256 = nearMiss(first.sha256, kind);
    second.sha256 = nearMiss(second.sha256, kind);
    // An empty digest would be a mismatch for the wrong reason and prove nothing about near
    // misses.
    QVERIFY(!first.sha256.isEmpty() && !second.sha256.isEmpty());

    VerificationManager manager;
    manager.verify(manifestOf({first, second}), root);
    const VerificationResult result = waitForResult(manager);
    QCOMPARE(result.checked, 2);
    QVERIFY(result.missing.isEmpty());
    const QStringList corrupt = intact ? QStringList() : QStringList{"large.pak", "small.pak"};
    // Both files have to agree with the row, so a comparison that goes wrong for only one of the
    // sizes shows up.
    QCOMPARE(pathsOf(result.corrupt), corrupt);
}

void tst_VerificationManager::cancelInsideALargeFile()
{
    const QString root = m_dir->path();
    // Sparse, so its size costs nothing; large enough that no stalled GUI
    // thread lets the worker hash it all before the cancel arrives.
    const qint64 bigSize = 32LL * 1024 * 1024 * 1024;
    QVERIFY(makeSparse(root + "/big.pak", bigSize));
    QVERIFY(writeFile(root + "/after.pak", "after"));

    ManifestFile big;
    big.path = "big.pak";
    big.size = bigSize;
    // A placeholder: the pass is cancelled before this digest could be compared.
    big.sha256 = QString(64, QLatin1Char('0'));
    // The missing file comes first to show that findings made before the cancel are kept.
    // after.pak is listed with other content than it has on disk, so reaching it would put it in
    // the corrupt list.
    const Manifest manifest = manifestOf({entry("missing.pak", "m"), big, entry("after.pak", "x")});

    VerificationManager manager;
    QStringList progressFiles;
    connect(&manager, &VerificationManager::progressChanged, this,
            [&](double, const QString &file) {
                progressFiles.append(QFileInfo(file).fileName());
                // Cancels from within a progress report, which proves that the worker is inside
                // the big file at that point.
                if (QFileInfo(file).fileName() == "big.pak")
                    manager.cancel();
            });
    manager.verify(manifest, root);
    const VerificationResult result = waitForResult(manager);
    QVERIFY(result.cancelled);
    QCOMPARE(pathsOf(result.missing), QStringList{"missing.pak"});
    QVERIFY(result.corrupt.isEmpty()); // the file being hashed is in neither list
    // The missing file isn't counted, the big one was left unfinished and after.pak wasn't
    // reached.
    QCOMPARE(result.checked, 0);
    // Progress inside a file is reported in 8 MiB steps, so at least one step was hashed before
    // the cancel could be asked for.
    QVERIFY(result.bytesHashed >= 8 * 1024 * 1024);
    QVERIFY2(result.bytesHashed < bigSize, qPrintable(QString::number(result.bytesHashed)));
    QVERIFY(!progressFiles.contains("after.pak"));
    const int cancelledAt = logLines().indexOf("Verification cancelled");
    const int stoppedAt = logLines().indexOf("Verification stopped early");
    QVERIFY(cancelledAt >= 0);
    // cancel() logs its line first; the worker's line follows once it notices the request.
    QVERIFY(stoppedAt > cancelledAt);
}

void tst_VerificationManager::secondVerifyWhileRunningIsRefused()
{
    const QString root = m_dir->path();
    const qint64 bigSize = 1024LL * 1024 * 1024;
    QVERIFY(makeSparse(root + "/big.pak", bigSize));
    ManifestFile big;
    big.path = "big.pak";
    big.size = bigSize;
    big.sha256 = QString(64, QLatin1Char('0'));

    VerificationManager manager;
    QSignalSpy finished(&manager, &VerificationManager::finished);
    manager.verify(manifestOf({big}), root);
    // other.pak doesn't exist on disk, so if this call were not ignored, it would appear in the
    // missing list.
    manager.verify(manifestOf({entry("other.pak", "o")}), root);
    QVERIFY(logLines().contains(
        QStringLiteral("verify() called while a pass is already running; ignoring")));
    QVERIFY(manager.isRunning());
    manager.cancel();
    QVERIFY(QTest::qWaitFor([&] { return finished.count() > 0; }, 20000));
    // Time for a second finished signal to turn up, had the refused call started a pass after all.
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    const auto result = finished.first().at(0).value<VerificationResult>();
    QVERIFY(result.missing.isEmpty()); // "other.pak" was never looked at
    QVERIFY(result.cancelled);

    // Once idle, a new pass runs.
    manager.verify(manifestOf({entry("other.pak", "o")}), root);
    const VerificationResult next = waitForResult(manager);
    QCOMPARE(pathsOf(next.missing), QStringList{"other.pak"});
}

// A pass with nothing to do still has to end with finished, or callers waiting for it would hang.
// It reports no progress, as there is no file to name.
void tst_VerificationManager::emptyManifest()
{
    VerificationManager manager;
    QSignalSpy progress(&manager, &VerificationManager::progressChanged);
    manager.verify(Manifest(), m_dir->path());
    const VerificationResult result = waitForResult(manager);
    QVERIFY(result.missing.isEmpty());
    QVERIFY(result.corrupt.isEmpty());
    QCOMPARE(result.checked, 0);
    QVERIFY(!result.cancelled);
    QCOMPARE(progress.count(), 0);
}

void tst_VerificationManager::fractionsStayInRange()
{
    const QString root = m_dir->path();
    // Larger on disk than listed (size 0 skips the size check).
    const QByteArray large(24 * 1024 * 1024, 'L');
    QVERIFY(writeFile(root + "/Data/large.pak", large));
    // The listed sizes add up to 0 + 1 + 1 = 2 bytes, while the first file alone hashes 24 MiB.
    // Dividing hashed by listed bytes without a limit would give 8388608 / 2 at the first report,
    // far above 1.
    const Manifest manifest =
        manifestOf({entry("Data/large.pak", large, 0), entry("small.pak", "s"), entry("gone.pak", "g")});
    QVERIFY(writeFile(root + "/small.pak", "s"));

    VerificationManager manager;
    QList<double> fractions;
    QStringList files;
    connect(&manager, &VerificationManager::progressChanged, this,
            [&](double fraction, const QString &file) {
                fractions.append(fraction);
                files.append(file);
            });
    manager.verify(manifest, root);
    const VerificationResult result = waitForResult(manager);
    QCOMPARE(result.checked, 2);
    QVERIFY(result.corrupt.isEmpty());
    // small.pak is intact and shorter than a step, so it produces no report of its own.
    QCOMPARE(fractions.size(), 4); // three for large.pak's 8 MiB steps, one for the missing file
    // Named as the manifest names them, not by their place on this disk.
    QCOMPARE(files, QStringList({"Data/large.pak", "Data/large.pak", "Data/large.pak", "gone.pak"}));
    for (double f : std::as_const(fractions))
        QVERIFY2(f >= 0.0 && f <= 1.0, qPrintable(QString::number(f)));
    // Listeners can take 1.0 as the end of the bar, even though the last entry is a missing file.
    QCOMPARE(fractions.last(), 1.0);
}

void tst_VerificationManager::destroyedWhileRunning()
{
    const QString root = m_dir->path();
    // Sparse: hashing all of it takes far longer than the limit below, which
    // even a starved machine meets when the worker stops within a block.
    const qint64 bigSize = 64LL * 1024 * 1024 * 1024;
    QVERIFY(makeSparse(root + "/huge.pak", bigSize));
    ManifestFile huge;
    huge.path = "huge.pak";
    huge.size = bigSize;
    huge.sha256 = QString(64, QLatin1Char('0'));

    QElapsedTimer clock;
    clock.start();
    // Declared outside the inner block because the lambda refers to it and the manager is
    // destroyed first.
    bool delivered = false;
    {
        VerificationManager manager;
        connect(&manager, &VerificationManager::finished, this, [&delivered] { delivered = true; });
        manager.verify(manifestOf({huge}), root);
        // Gives the worker a moment to start on the file, so that destruction meets a running
        // pass.
        QTest::qWait(20);
    }
    // The worker stopped within a block; nothing it posted reaches anyone.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    // Runs the event loop after the manager is gone, so that a result still queued would be
    // delivered and set the flag.
    QTest::qWait(100);
    QVERIFY(!delivered);
    // Destroying the manager leaves the same log line as cancel(), which shows that the pass was
    // ended on request and not by finishing.
    QVERIFY(logLines().contains("Verification cancelled"));
}

QTEST_GUILESS_MAIN(tst_VerificationManager)
#include "tst_verificationmanager.moc"
