// orvel-artwork as the build runs it: icons of exact sizes, the Windows icon
// with every size inside, the scaled renders of the shipped artwork, and
// refusals that write nothing.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// Runs the built orvel-artwork program as a child process and judges it from outside, by its exit
// code, its stderr text and the files it leaves behind. Each test writes into a temporary folder
// of its own, so the tests share no state and do not depend on their order. The rendering tests
// read the output back, as an image or as raw bytes, while the refusal test also checks that no
// output appeared. ORVEL_BIN_DIR and ORVEL_SOURCE_DIR must be defined by the build as string
// literals.
const QString kTool = QStringLiteral(ORVEL_BIN_DIR "/orvel-artwork");
const QString kArtwork = QStringLiteral(ORVEL_SOURCE_DIR "/resources/artwork/");

struct ToolRun
{
    // Stays -1 unless the process ended normally, so a crash or a timeout matches neither the
    // expected 0 nor the expected 1.
    int exitCode = -1;
    QString errors;
};

ToolRun runTool(const QStringList &arguments)
{
    QProcess process;
    // setProcessEnvironment replaces the child's whole environment, so this starts from the
    // system's copy and changes one entry. The offscreen platform lets the tool run without a
    // display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(kTool, arguments);
    ToolRun result;
    // A failed start, a timeout and a crash all end here. The second wait lets the killed child
    // finish before the QProcess is destroyed.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        result.errors = QStringLiteral("did not finish");
        return result;
    }
    result.exitCode = process.exitCode();
    result.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// An unreadable file gives the same empty array as an empty one, so equal bytes alone do not show
// that a file exists; squareIcon also checks the image size.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rows and columns that hold any pixel with some alpha.
QRect opaqueBounds(const QImage &image)
{
    // Starts as a null rectangle, and uniting with null yields the other operand. Pixels (2,3) and
    // (5,4) give columns 2..5 and rows 3..4; a fully transparent image leaves it empty.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

} // namespace

class tst_ArtworkTool : public QObject
{
    Q_OBJECT

private slots:
    void squareIcon_data();
    void squareIcon();
    void scaledRenderMatchesShippedMark();
    void windowsIcon();
    void refusals_data();
    void refusals();
};

void tst_ArtworkTool::squareIcon_data()
{
    QTest::addColumn<QString>("svg");
    QTest::addColumn<int>("size");
    // Selects which layout check squareIcon applies: empty bands above and below, or a tile that
    // nearly fills the square.
    QTest::addColumn<bool>("wide");
    QTest::newRow("mark 16") << kArtwork + "orvel-mark.svg" << 16 << false;
    QTest::newRow("mark 512") << kArtwork + "orvel-mark.svg" << 512 << false;
    QTest::newRow("word mark 64") << kArtwork + "orvel-wordmark.svg" << 64 << true;
}

void tst_ArtworkTool::squareIcon()
{
    QFETCH(QString, svg);
    QFETCH(int, size);
    QFETCH(bool, wide);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("a.png"));
    const QString second = dir.filePath(QStringLiteral("b.png"));
    for (const QString &out : {first, second}) {
        const ToolRun run = runTool({QStringLiteral("--size"), QString::number(size), svg, out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    }
    // Reproducible: the same bytes each time.
    QCOMPARE(readBytes(first), readBytes(second));

    const QImage image(first);
    QCOMPARE(image.size(), QSize(size, size));
    const QRect drawn = opaqueBounds(image.convertToFormat(QImage::Format_ARGB32));
    QVERIFY(!drawn.isEmpty());
    // At size 64 the wide drawing must stay within rows 17..47. bottom() is inclusive, hence size
    // - 1 in the margin; a drawing 37 rows high leaves 27, split 13 and 14, so a difference of one
    // is allowed. For the tile at size 16, left may be at most 2 and right at least 13.
    if (wide) {
        // Kept in its aspect, centred: empty bands above and below.
        QVERIFY2(drawn.top() > size / 4 && drawn.bottom() < size * 3 / 4,
                 qPrintable(QStringLiteral("drawn rows %1..%2").arg(drawn.top()).arg(drawn.bottom())));
        QVERIFY2(qAbs(drawn.top() - (size - 1 - drawn.bottom())) <= 1, "not centred");
    } else {
        // The tile reaches close to every edge.
        QVERIFY2(drawn.left() <= size / 16 + 1 && drawn.right() >= size - 2 - size / 16,
                 qPrintable(QStringLiteral("drawn columns %1..%2").arg(drawn.left()).arg(drawn.right())));
    }
}

void tst_ArtworkTool::scaledRenderMatchesShippedMark()
{
    // The shipped mark is the tool's default render, byte for byte.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("mark.png"));
    // With no --size the tool takes its default path. A change to the artwork or the renderer
    // needs orvel-mark.png regenerated too, or the comparison below fails.
    const ToolRun run = runTool({kArtwork + "orvel-mark.svg", out});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(readBytes(out), readBytes(QStringLiteral(ORVEL_SOURCE_DIR "/resources/icons/orvel-mark.png")));
}

void tst_ArtworkTool::windowsIcon()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("launcher.ico"));
    // The directory entries are checked against this list by index, so the tool must keep the
    // order in which the sizes were given.
    const QList<int> sizes{16, 24, 32, 48, 256};
    QStringList arguments{QStringLiteral("--ico"), kArtwork + "orvel-mark.svg", out};
    for (const int size : sizes)
        arguments << QString::number(size);
    const ToolRun run = runTool(arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));

    const QByteArray ico = readBytes(out);
    // Five sizes need 6 + 16 * 5 = 86 bytes of header and directory. The readers below do no
    // bounds check, so this has to come first.
    QVERIFY(ico.size() > 6 + 16 * sizes.size());
    // ICO fields are little-endian whatever the host, and reading through a raw pointer needs no
    // alignment.
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(ico.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(ico.constData() + at); };
    QCOMPARE(u16(0), quint16(0));
    QCOMPARE(u16(2), quint16(1));
    QCOMPARE(u16(4), quint16(sizes.size()));
    // Image data must start right after the directory, at 86 here. Adding each length then
    // requires every image to begin where the last one ended, with no gap or overlap.
    quint32 expectedOffset = 6 + 16 * quint32(sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const qsizetype entry = 6 + 16 * i;
        const int size = sizes.at(i);
        // 256 is stored as 0.
        QCOMPARE(quint8(ico.at(entry)), quint8(size == 256 ? 0 : size));
        QCOMPARE(quint8(ico.at(entry + 1)), quint8(size == 256 ? 0 : size));
        QCOMPARE(u16(entry + 4), quint16(1));
        QCOMPARE(u16(entry + 6), quint16(32));
        const quint32 length = u32(entry + 8);
        const quint32 offset = u32(entry + 12);
        QCOMPARE(offset, expectedOffset);
        // Widened before adding, so that a huge offset and length cannot wrap around in 32 bits
        // and pass.
        QVERIFY(qsizetype(offset) + qsizetype(length) <= ico.size());
        expectedOffset += length;
        // Naming the format makes an entry stored as anything but PNG decode to a null image,
        // which fails the size check.
        const QImage image = QImage::fromData(ico.mid(offset, length), "PNG");
        QCOMPARE(image.size(), QSize(size, size));
    }
    // Nothing may follow the last image.
    QCOMPARE(qsizetype(expectedOffset), ico.size());
}

void tst_ArtworkTool::refusals_data()
{
    // OUT stands for the output path, which is unknown here because refusals creates its folder
    // later, once per row.
    QTest::addColumn<QStringList>("arguments");
    const QString svg = kArtwork + "orvel-mark.svg";
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown option") << QStringList{"--big", svg, "OUT"};
    QTest::newRow("size 0") << QStringList{"--size", "0", svg, "OUT"};
    QTest::newRow("size too large") << QStringList{"--size", "4096", svg, "OUT"};
    QTest::newRow("size not a number") << QStringList{"--size", "big", svg, "OUT"};
    // The first size is valid, so this row also shows that a bad later size leaves no partly
    // written icon.
    QTest::newRow("icon size above 256") << QStringList{"--ico", svg, "OUT", "16", "512"};
    QTest::newRow("icon without sizes") << QStringList{"--ico", svg, "OUT"};
    QTest::newRow("scale 17") << QStringList{svg, "OUT", "17"};
    QTest::newRow("missing source") << QStringList{"--size", "16", kArtwork + "missing.svg", "OUT"};
}

void tst_ArtworkTool::refusals()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out"));
    // Matches inside elements too and is case-sensitive, so a new row should use these capitals
    // for the output path only.
    arguments.replaceInStrings(QStringLiteral("OUT"), out);
    const ToolRun run = runTool(arguments);
    QCOMPARE(run.exitCode, 1);
    // Qt may warn first; the tool's own reason is a line of its own.
    QVERIFY2(run.errors.contains(QRegularExpression(QStringLiteral("(^|\\n)orvel-artwork: \\S"))),
             qPrintable(run.errors));
    QVERIFY(!QFile::exists(out));
}

// QImage works without a GUI application, so a core application is enough.
QTEST_GUILESS_MAIN(tst_ArtworkTool)
#include "tst_artworktool.moc"
