// Replays every seed and every input the fuzzers have kept through the same
// entry points, so a fault once found stays found without clang.

#include "fuzz/entries.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>

namespace {

using Entry = std::function<QString(const QByteArray &)>;

// Feeds stored inputs to four fuzz entry points and turns a non-empty string from one of them into
// a test failure. A Target pairs a corpus folder with its entry; replay_data() walks the shared
// list from targets() to make one row per file, and replay() finds the entry again through the
// row's index. initTestCase() runs prepare() first, and QTest runs no test function if that fails.
struct Target
{
    const char *folder;
    Entry entry;
};

const QList<Target> &targets()
{
    static const QList<Target> list{
        {"manifest", orvel::fuzz::manifest},
        {"newsfeed", orvel::fuzz::newsFeed},
        {"profileoverride", orvel::fuzz::profileOverride},
        {"configuration", orvel::fuzz::configuration},
    };
    return list;
}

QDir corpusFolder(const char *target)
{
    return QDir(QStringLiteral(ORVEL_SOURCE_DIR "/fuzz/corpus/%1").arg(QLatin1String(target)));
}

} // namespace

class tst_Corpus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyTargetHasSeeds();
    void replay_data();
    void replay();
};

void tst_Corpus::initTestCase()
{
    QVERIFY(orvel::fuzz::prepare());
}

void tst_Corpus::everyTargetHasSeeds()
{
    // A missing or empty folder gives replay_data() no rows, so without this check its target
    // would drop out of the replay unnoticed.
    for (const Target &target : targets()) {
        QVERIFY2(!corpusFolder(target.folder).entryList(QDir::Files).isEmpty(),
                 qPrintable(QStringLiteral("no seeds in %1").arg(corpusFolder(target.folder).path())));
    }
}

void tst_Corpus::replay_data()
{
    // The index still fits in replay() because targets() returns the same static list there.
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("file");
    for (int index = 0; index < targets().size(); ++index) {
        const QDir folder = corpusFolder(targets().at(index).folder);
        for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
            QTest::addRow("%s/%s", targets().at(index).folder, qPrintable(name))
                << index << folder.filePath(name);
        }
    }
}

void tst_Corpus::replay()
{
    QFETCH(int, target);
    QFETCH(QString, file);
    QFile input(file);
    QVERIFY2(input.open(QIODevice::ReadOnly), qPrintable(input.errorString()));
    const QString problem = targets().at(target).entry(input.readAll());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

QTEST_GUILESS_MAIN(tst_Corpus)
#include "tst_corpus.moc"
