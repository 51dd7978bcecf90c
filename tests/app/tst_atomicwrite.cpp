/*
 * Checks that writeFileAtomically either replaces a file completely or leaves the old one
 * untouched, and that a failure comes with a reason. Each test works in its own temporary folder,
 * and Qt Test feeds the rows of a _data slot to the test of the same name. The tests that leave a
 * file behind also list the folder, hidden entries included, to catch stray temporary files.
 */
#include "app/atomicwrite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace orvel;

class tst_AtomicWrite : public QObject
{
    Q_OBJECT

private slots:
    void writesAndReplacesTheWholeFile_data();
    void writesAndReplacesTheWholeFile();
    void missingFolderFailsWithAReason();
    void shortWriteKeepsThePreviousFile_data();
    void shortWriteKeepsThePreviousFile();

private:
    static QByteArray readFile(const QString &path);
};

QByteArray tst_AtomicWrite::readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file from passing as an empty one, which the "empty contents" row
    // expects to find.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

void tst_AtomicWrite::writesAndReplacesTheWholeFile_data()
{
    QTest::addColumn<QByteArray>("previous");
    QTest::addColumn<QByteArray>("contents");

    QTest::newRow("new file") << QByteArray() << QByteArray("{\n    \"a\": 1\n}\n");
    // Writing 5 bytes over 10000 would show an old tail if the file were overwritten in place
    // without being cut.
    QTest::newRow("shorter than before")
        << QByteArray(10000, 'x') << QByteArray("short");
    QTest::newRow("empty contents") << QByteArray("old") << QByteArray();
    // Well past the 4 KiB a buffered write holds back.
    QByteArray large(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 131 % 251);
    QTest::newRow("several MiB") << QByteArray("old") << large;
}

void tst_AtomicWrite::writesAndReplacesTheWholeFile()
{
    QFETCH(QByteArray, previous);
    QFETCH(QByteArray, contents);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("record.json");
    // An empty previous value means that no file exists before the write.
    if (!previous.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(previous), previous.size());
    }

    QString error = QStringLiteral("untouched");
    QVERIFY2(writeFileAtomically(path, contents, &error) == AtomicWrite::Written,
             qPrintable(error));
    QCOMPARE(readFile(path), contents);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"record.json"});
}

void tst_AtomicWrite::missingFolderFailsWithAReason()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder is never created, so the failure comes at opening and not at writing.
    const QString path = dir.filePath("absent/record.json");

    QString error;
    QCOMPARE(writeFileAtomically(path, "data", &error), AtomicWrite::NotOpened);
    QVERIFY2(!error.isEmpty(), "a failed write gave no reason");
    QVERIFY(!QFile::exists(path));
    QCOMPARE(writeFileAtomically(path, "data"), AtomicWrite::NotOpened); // null reason allowed
}

void tst_AtomicWrite::shortWriteKeepsThePreviousFile_data()
{
    QTest::addColumn<int>("size");
    // A buffered write hides a short write of a file that fits its buffer.
    QTest::newRow("fits a write buffer") << 10000;
    QTest::newRow("larger than a write buffer") << 40000;
}

void tst_AtomicWrite::shortWriteKeepsThePreviousFile()
{
#ifdef Q_OS_UNIX
    QFETCH(int, size);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("record.json");
    const QByteArray previous("{\"version\": \"1.0\"}");
    QCOMPARE(writeFileAtomically(path, previous), AtomicWrite::Written);

    // A file-size limit stands in for a full disk, for any user, root too.
    const QByteArray contents(size, 'n');
    struct rlimit saved = {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the oversized write fail with an error
    // instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit drops, which an ordinary process may raise again up to the hard one.
    // Both row sizes exceed these 4096 bytes.
    tiny.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);

    QString error;
    const AtomicWrite outcome = writeFileAtomically(path, contents, &error);

    // Restored before the checks, because a failing QVERIFY returns at once and would leave the
    // limit on for the rest of the run.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY2(outcome == AtomicWrite::NotWritten, "a cut-short write was reported as written");
    QVERIFY2(!error.isEmpty(), "a failed write gave no reason");
    QCOMPARE(readFile(path), previous);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"record.json"});
#else
    QSKIP("needs a file-size limit");
#endif
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_AtomicWrite)
#include "tst_atomicwrite.moc"
