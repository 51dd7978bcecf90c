/*
 * Checks Sha256Hasher in both its forms: fed piece by piece through addData, and as the static
 * hashFile that reads a file in blocks. Digests are compared with fixed values or with
 * QCryptographicHash as a second opinion. The hashFile tests also pin down the byte count, the
 * error text and the callback that can stop the work, which together tell success, failure and a
 * stop apart.
 */
#include "install/sha256hasher.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using orvel::Sha256Hasher;

class tst_Sha256Hasher : public QObject
{
    Q_OBJECT

private slots:
    void knownDigests_data();
    void knownDigests();
    void pieceSizesDoNotMatter();
    void resetStartsAfresh();
    void hashFile();
    void hashFileFailure();
    void hashFileStopsBetweenBlocks();
};

// The inputs sit at the edges of SHA-256's 64-byte blocks. The 56-byte text needs a second block,
// because one padding byte and the 8-byte length make 65. A million bytes fill exactly 15625
// blocks, so the padding gets a block of its own.
void tst_Sha256Hasher::knownDigests_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QByteArray()
                           << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc")
                         << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    QTest::newRow("two blocks")
        << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
        << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    QTest::newRow("million a") << QByteArray(1000000, 'a')
                               << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
}

void tst_Sha256Hasher::knownDigests()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, digest);
    Sha256Hasher hasher;
    hasher.addData(input.constData(), input.size());
    const QString got = hasher.hexDigest();
    QCOMPARE(got, digest);
    QCOMPARE(got.size(), 64);
    QCOMPARE(got, got.toLower());
}

void tst_Sha256Hasher::pieceSizesDoNotMatter()
{
    QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator generator(42);
    for (char &c : data)
        c = char(generator.bounded(256));
    const QString expected =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());

    // Sizes of 1 and 63 leave blocks half filled between calls, 64 fits exactly, and 65537 is one
    // byte over 1024 blocks. With 1 MiB pieces the last call gets only 17 bytes.
    for (const qint64 piece : {qint64(1), qint64(63), qint64(64), qint64(65537), qint64(1 << 20)}) {
        Sha256Hasher hasher;
        for (qint64 offset = 0; offset < data.size(); offset += piece)
            hasher.addData(data.constData() + offset, qMin<qint64>(piece, data.size() - offset));
        QVERIFY2(hasher.hexDigest() == expected, qPrintable(QStringLiteral("piece size %1").arg(piece)));
    }
}

// Covers reset at two moments: with data added but no digest taken, and after a digest was taken.
void tst_Sha256Hasher::resetStartsAfresh()
{
    Sha256Hasher hasher;
    hasher.addData("garbage", 7);
    hasher.reset();
    hasher.addData("abc", 3);
    QCOMPARE(hasher.hexDigest(),
             QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    // A finished digest is reused after reset() just like a fresh hasher.
    hasher.reset();
    QCOMPARE(hasher.hexDigest(),
             QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

void tst_Sha256Hasher::hashFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Larger than one 1 MiB block and not a multiple of it.
    QByteArray data(2 * 1024 * 1024 + 5, 'x');
    // The first byte of the second block differs, so hashing the first block twice would give
    // another digest.
    data[1024 * 1024] = 'y';
    QFile file(dir.filePath("game.pak"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    // Closing flushes the data; hashFile opens the file by name and would otherwise miss what is
    // still buffered.
    file.close();

    qint64 read = -1;
    QString error = QStringLiteral("untouched");
    const QString digest = Sha256Hasher::hashFile(file.fileName(), &read, &error);
    QCOMPARE(digest,
             QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(read, qint64(data.size()));
}

// An empty digest means no result, which is clear because even an empty file has a 64-character
// digest. The count starts at 7 to show that a failure sets it to 0. The last call shows that both
// pointers may be left out.
void tst_Sha256Hasher::hashFileFailure()
{
    QTemporaryDir dir;
    qint64 read = 7;
    QString error;
    QVERIFY(Sha256Hasher::hashFile(dir.filePath("missing.bin"), &read, &error).isEmpty());
    QVERIFY(!error.isEmpty());
    QCOMPARE(read, qint64(0));
    QVERIFY(Sha256Hasher::hashFile(dir.filePath("missing.bin")).isEmpty());
}

void tst_Sha256Hasher::hashFileStopsBetweenBlocks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("game.pak"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(3 * 1024 * 1024 + 1));
    file.close();

    QList<qint64> seen;
    // Gives true for the first block and false for the second, so hashing stops at 2 MiB of a file
    // of 3 MiB and one byte.
    const auto untilTwo = [&seen](qint64 soFar) {
        seen.append(soFar);
        return seen.size() < 2;
    };
    qint64 read = -1;
    QString error;
    QVERIFY(Sha256Hasher::hashFile(file.fileName(), &read, &error, untilTwo).isEmpty());
    // A stop gives an empty digest like a failure does, but leaves the error empty; that is how a
    // caller tells them apart.
    QCOMPARE(error, QString());
    QCOMPARE(seen, (QList<qint64>{1024 * 1024, 2 * 1024 * 1024}));
    QCOMPARE(read, qint64(2 * 1024 * 1024));

    // Let through, every block is reported, the short last one too.
    seen.clear();
    const QString digest =
        Sha256Hasher::hashFile(file.fileName(), &read, &error, [&seen](qint64 soFar) {
            seen.append(soFar);
            return true;
        });
    // Watching the progress must not change the digest. The four reports are 1, 2 and 3 MiB and
    // then the full size, one byte more.
    QCOMPARE(digest, Sha256Hasher::hashFile(file.fileName()));
    QCOMPARE(seen.size(), 4);
    QCOMPARE(seen.last(), qint64(3 * 1024 * 1024 + 1));
}

QTEST_GUILESS_MAIN(tst_Sha256Hasher)
#include "tst_sha256hasher.moc"
