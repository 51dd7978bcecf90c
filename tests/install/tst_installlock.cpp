// The install folder's lock: who may take it over and what a refused
// launcher is told.
#include "install/installlock.h"

#include "support/logcapture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace orvel;
using namespace orvel::test;

namespace {

QByteArray ownerLines(qint64 pid, const QByteArray &program)
{
    return QByteArray::number(pid) + '\n' + program + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

bool setAge(const QString &path, qint64 seconds)
{
    QFile file(path);
    const QDateTime then = QDateTime::currentDateTime().addSecs(-seconds);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(then, QFileDevice::FileModificationTime);
}

} // namespace

class tst_InstallLock : public QObject
{
    Q_OBJECT

private slots:
    void leftoverLocks_data();
    void leftoverLocks();
    void refusalNamesWhatTheHolderDoes_data();
    void refusalNamesWhatTheHolderDoes();
};

void tst_InstallLock::leftoverLocks_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("taken");

    // A kill between making the file and writing it.
    QTest::newRow("empty, old") << "empty" << qint64(60) << "none" << true;
    QTest::newRow("garbage, old") << "garbage" << qint64(60) << "none" << true;
    // A launcher that has just made the file may not have written it yet.
    QTest::newRow("empty, just made") << "empty" << qint64(0) << "none" << false;
    // A restart inside a new pid namespace finds its own pid in the file.
    QTest::newRow("names this process") << "self" << qint64(0) << "none" << true;
    // The pid was reused by an unrelated process with the same name.
    QTest::newRow("names a live process of that name") << "sleeper" << qint64(0) << "none" << true;
    QTest::newRow("names a gone process") << "gone" << qint64(0) << "none" << true;
    // A long download keeps its lock however old the file looks.
    QTest::newRow("held, an hour old") << "holder" << qint64(3600) << "flock" << false;
    QTest::newRow("held, garbage, an hour old") << "garbage" << qint64(3600) << "flock" << false;
    QTest::newRow("a pipe") << "pipe" << qint64(0) << "none" << true;
    QTest::newRow("a folder") << "folder" << qint64(0) << "none" << false;
}

void tst_InstallLock::leftoverLocks()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, content);
    QFETCH(qint64, ageSeconds);
    QFETCH(QString, holder);
    QFETCH(bool, taken);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(InstallLock::fileName());

    QProcess other;
    auto stopOther = qScopeGuard([&other] {
        other.kill();
        other.waitForFinished();
    });
    if (content == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (content == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(writeFile(path, {}));
    }
    if (holder == QLatin1String("flock")) {
        // Another process holds the system's lock on the file, as a live
        // launcher does.
        other.start(QStringLiteral("flock"), {QStringLiteral("-x"), path, QStringLiteral("sleep"),
                                              QStringLiteral("60")});
        QVERIFY(other.waitForStarted());
        QTest::qWait(300);
        QCOMPARE(other.state(), QProcess::Running);
    } else if (content == QLatin1String("sleeper")) {
        other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(other.waitForStarted());
    }

    QByteArray bytes;
    if (content == QLatin1String("garbage"))
        bytes = "\x01\x02 not a lock";
    else if (content == QLatin1String("self"))
        bytes = ownerLines(QCoreApplication::applicationPid(), "tst_installlock");
    else if (content == QLatin1String("sleeper"))
        bytes = ownerLines(other.processId(), "sleep");
    else if (content == QLatin1String("gone"))
        bytes = ownerLines(4194305, "OrvelLauncher");
    else if (content == QLatin1String("holder"))
        bytes = ownerLines(other.processId(), "flock");
    if (!bytes.isEmpty())
        QVERIFY(writeFile(path, bytes));
    if (ageSeconds > 0)
        QVERIFY(setAge(path, ageSeconds));

    LogCapture log;
    InstallLock lock;
    QString message;
    QString detail;
    QElapsedTimer clock;
    clock.start();
    const bool acquired = lock.acquire(folder.path(), &message, &detail);
    QVERIFY2(clock.elapsed() < 5000, "taking the lock blocked");
    QVERIFY2(acquired == taken, qPrintable(message + QLatin1Char(' ') + detail));
    if (taken) {
        QVERIFY(lock.isHeld());
        QVERIFY(QFileInfo(path).isFile());
    } else {
        QVERIFY(!message.isEmpty());
        QVERIFY(!lock.isHeld());
    }
    if (content == QLatin1String("sleeper") || holder == QLatin1String("flock"))
        QCOMPARE(other.state(), QProcess::Running);
#else
    QSKIP("needs Linux's pipes, flock(1) and pids");
#endif
}

void tst_InstallLock::refusalNamesWhatTheHolderDoes_data()
{
    QTest::addColumn<int>("activity");
    QTest::addColumn<QString>("message");
    QTest::newRow("update") << int(InstallLock::Activity::Updating)
                            << "Another launcher is updating this installation.";
    QTest::newRow("verification") << int(InstallLock::Activity::Verifying)
                                  << "Another launcher is verifying this installation.";
    QTest::newRow("repair") << int(InstallLock::Activity::Repairing)
                            << "Another launcher is repairing this installation.";
}

void tst_InstallLock::refusalNamesWhatTheHolderDoes()
{
    QFETCH(int, activity);
    QFETCH(QString, message);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    LogCapture log;
    QString text;
    QString detail;
    InstallLock first;
    QVERIFY(first.acquire(folder.path(), &text, &detail, InstallLock::Activity(activity)));

    // Held by another object of this very process: it names our pid and
    // must not be taken for a leftover.
    InstallLock second;
    QVERIFY(!second.acquire(folder.path(), &text, &detail));
    QCOMPARE(text, message);
    QVERIFY2(detail.contains(QString::number(QCoreApplication::applicationPid())), qPrintable(detail));

    // A verification that goes on to repair says so from then on.
    first.setActivity(InstallLock::Activity::Repairing);
    QVERIFY(!second.acquire(folder.path(), &text, &detail));
    QCOMPARE(text, QStringLiteral("Another launcher is repairing this installation."));

    // Released, the folder is free again and nothing of the holder is left.
    first.release();
    QVERIFY(second.acquire(folder.path(), &text, &detail));
    second.release();
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

QTEST_GUILESS_MAIN(tst_InstallLock)
#include "tst_installlock.moc"
