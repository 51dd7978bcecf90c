/*
 * Exercises the logging module from formatting a single line up to several processes writing at
 * once. Most tests call install(), log through the Qt macros, then read the file named by
 * currentLogFilePath() and compare it with what was logged. Each test runs under a fresh temporary
 * HOME, so file counts start from nothing, and shutdown() comes before that folder is deleted. Two
 * cases need a process of their own: the test starts this same program again with an environment
 * variable set, and main() then runs a small child routine instead of the tests. The parent later
 * judges the files the child left behind.
 */
#include "app/logging.h"
#include "app/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace orvel;

namespace {

// Where the logs folder lies below the home folder in test mode.
#ifdef Q_OS_WIN
const QString kLogsBelowHome = QStringLiteral(".qttest/config/OrvelGames/Launcher/logs");
#else
// The child-process tests search this fixed path below m_home, so it has to agree with what
// paths::logsDirectory() gives in test mode.
const QString kLogsBelowHome = QStringLiteral(".qttest/state/OrvelGames/Launcher/logs");
#endif

// Matches a stamp such as "2026-01-02 10:00:00.123". It has no anchor, so each user adds its own
// "^".
const QString kStamp = QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}");

// Returns the lines without their newlines, or an empty list if the file can't be opened. A final
// newline leaves one empty piece after the split, which is dropped: "a\nb\n" gives two lines, not
// three. An empty file gives none.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

#ifdef Q_OS_UNIX
// Sends this process's standard error to a file while it lives.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path)
    {
        // Text still buffered belongs to the old target, so it is pushed out before the descriptor
        // changes.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        // After dup2 descriptor 2 refers to the opened file by itself, so fd can be closed at
        // once.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // Flushes into the file first, then points descriptor 2 back at the saved target. The captured
    // text is complete only after this has run.
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

private:
    // Duplicate of the original standard error, owned by this object and closed in the destructor.
    int m_saved = -1;
};
#endif

// Logs numbered lines from a second thread while threadsNeverInterleave() logs from the main one.
// The number lets the reader check order, and the trailing QString is printed in quotes, which the
// pattern there expects.
class Writer : public QThread
{
public:
    explicit Writer(int count) : m_count(count) {}

protected:
    void run() override
    {
        for (int i = 0; i < m_count; ++i)
            qCInfo(lcVerify) << "worker line" << i << QStringLiteral("with some text to widen it");
    }

private:
    int m_count;
};

} // namespace

// Qt Test runs the private slots in declaration order, with init() and cleanup() around each one
// and around each row of a _data slot.
class tst_Logging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineFormat_data();
    void lineFormat();
    void categories();
    void writesEveryLineToTheFile();
    void pruneKeepsTenEarlierFiles();
    void logsFolderUnusable_data();
    void logsFolderUnusable();
    void threadsNeverInterleave();
    void fatalMessageReachesTheFileBeforeAbort();
    void processesStartedTogetherKeepTheirOwnFiles();
    void anExistingFileIsNeverTruncated();
    void earlierLogsAreAdopted_data();
    void earlierLogsAreAdopted();

private:
    // Home folder of the running test; resetting it deletes the folder and what the test left in
    // it.
    std::unique_ptr<QTemporaryDir> m_home;
};

// Test mode sends the standard locations below .qttest, so the log folder of the person running
// the tests is not touched. It has to be on before a path is asked for.
void tst_Logging::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

// HOME moves to a new empty folder before each test or row. Without that, files from one test
// would upset the exact counts in the next.
void tst_Logging::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("HOME", QFile::encodeName(m_home->path()));
}

void tst_Logging::cleanup()
{
    // The open log file lies inside m_home, so logging ends before the folder goes. This also runs
    // after tests that never installed logging or have already shut it down, so shutdown() must
    // accept both.
    logging::shutdown();
    m_home.reset();
}

void tst_Logging::lineFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("expected"); // everything after the time stamp

    // An empty category stands for a null pointer here; lineFormat() makes the switch.
    QTest::newRow("no category") << int(QtDebugMsg) << QByteArray()
                                 << " [DEBUG] default         hello";
    QTest::newRow("14 characters") << int(QtInfoMsg) << QByteArray("orvel.download")
                                   << " [INFO ] orvel.download  hello";
    // "orvel.app" has 9 characters, so 5 spaces fill it to 14 and 2 more separate it from the
    // text, 7 in all.
    QTest::newRow("padded to 14") << int(QtInfoMsg) << QByteArray("orvel.app")
                                  << " [INFO ] orvel.app       hello";
    // At 20 characters the name exceeds the column: it is kept whole and still followed by the 2
    // separating spaces.
    QTest::newRow("longer is not cut") << int(QtWarningMsg) << QByteArray("orvel.something.long")
                                       << " [WARN ] orvel.something.long  hello";
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("orvel.net")
                              << " [ERROR] orvel.net       hello";
    // Only the formatting is tested, so the fatal type does not abort here.
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("orvel.game")
                           << " [FATAL] orvel.game      hello";
}

void tst_Logging::lineFormat()
{
    // The message type travels through the table as an int and is cast back for the call.
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QString, expected);

    const QString line = logging::formatLine(QtMsgType(type),
                                             category.isEmpty() ? nullptr : category.constData(),
                                             QStringLiteral("hello"));
    // The time differs on each run, so the stamp is checked by shape alone and the rest of the
    // line exactly.
    const QRegularExpression stamp("^" + kStamp);
    const QRegularExpressionMatch match = stamp.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QCOMPARE(line.mid(match.capturedLength()), expected);
}

void tst_Logging::categories()
{
    const QList<QPair<const QLoggingCategory *, const char *>> all = {
        {&lcAccount(), "orvel.account"}, {&lcApp(), "orvel.app"},
        {&lcConfig(), "orvel.config"},   {&lcDownload(), "orvel.download"},
        {&lcGame(), "orvel.game"},       {&lcNet(), "orvel.net"},
        {&lcUi(), "orvel.ui"},           {&lcUpdate(), "orvel.update"},
        {&lcVerify(), "orvel.verify"},
    };
    for (const auto &[category, name] : all) {
        QCOMPARE(category->categoryName(), name);
        // Debug output must be on without any filter rule, or debug lines would be missing from
        // the file.
        QVERIFY2(category->isDebugEnabled(), name);
    }
    // Compares addresses: repeated calls must return the same category object, not a copy.
    QCOMPARE(&lcApp(), &lcApp());
}

void tst_Logging::writesEveryLineToTheFile()
{
    logging::install();
    const QString path = logging::currentLogFilePath();
    QVERIFY2(!path.isEmpty(), "no log file opened");
    // The name carries date, time and process id, as in launcher-20260101-100000-4242.log. The id
    // is what keeps processes started in the same second apart.
    QVERIFY2(QRegularExpression("/logs/launcher-\\d{8}-\\d{6}-(\\d+)\\.log$").match(path).hasMatch(),
             qPrintable(path));
    QVERIFY(path.startsWith(paths::logsDirectory()));
    QCOMPARE(QRegularExpression("-(\\d+)\\.log$").match(path).captured(1).toLongLong(),
             QCoreApplication::applicationPid());

    // A second install keeps the same file.
    logging::install();
    QCOMPARE(logging::currentLogFilePath(), path);

    qCInfo(lcApp) << "Orvel Games Launcher" << QStringLiteral("0.1.0") << "starting";
    qCInfo(lcDownload) << "quoted" << QStringLiteral("a \"b\"");
    qDebug() << "plain";
    qCWarning(lcConfig) << QStringLiteral("ünïcode");

    // Flushed per line: readable before shutdown.
    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), 4);
    // Qt prints a QString in quotes and escapes quotes inside it, while a plain literal appears
    // bare. So a "b" becomes "a \"b\"" in the file, and qDebug() without a category lands under
    // "default".
    const QStringList tails = {
        " [INFO ] orvel.app       Orvel Games Launcher \"0.1.0\" starting",
        " [INFO ] orvel.download  quoted \"a \\\"b\\\"\"",
        " [DEBUG] default         plain",
        " [WARN ] orvel.config    \"ünïcode\"",
    };
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = QRegularExpression("^" + kStamp).match(lines.at(i));
        QVERIFY2(m.hasMatch(), qPrintable(lines.at(i)));
        QCOMPARE(lines.at(i).mid(m.capturedLength()), tails.at(i));
    }

    logging::shutdown();
    // An empty path means no file is open. The message after it must not reach the old file, which
    // stays at 4 lines.
    QVERIFY(logging::currentLogFilePath().isEmpty());
    qCInfo(lcApp) << "after shutdown";
    QCOMPARE(readLines(path).size(), 4);
}

// Fills the folder with more old logs than are kept and checks which ones install() removes.
void tst_Logging::pruneKeepsTenEarlierFiles()
{
    const QString folder = paths::logsDirectory();
    QVERIFY(paths::ensureDirectory(folder));
    QStringList names;
    for (int i = 1; i <= 12; ++i) {
        // Gives names from launcher-20200101-120000.log to launcher-20200112-120000.log, so name
        // order is also age order. They carry no process id, and pruning has to recognise them all
        // the same.
        const QString name = QStringLiteral("launcher-202001%1-120000.log").arg(i, 2, 10, QChar('0'));
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        names << name;
    }
    // Not ours: left alone whatever their number.
    QFile other(QDir(folder).filePath("notes.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();

    logging::install();
    const QString current = QFileInfo(logging::currentLogFilePath()).fileName();
    QVERIFY(!current.isEmpty());

    const QStringList left = QDir(folder).entryList({"launcher-*.log"}, QDir::Files, QDir::Name);
    // 12 old files plus the new one make 13. The two oldest go, leaving 10 earlier files and the
    // current one.
    QCOMPARE(left.size(), 11);
    QVERIFY(!left.contains(names.at(0)));
    QVERIFY(!left.contains(names.at(1)));
    for (int i = 2; i < 12; ++i)
        QVERIFY2(left.contains(names.at(i)), qPrintable(names.at(i)));
    QVERIFY(left.contains(current));
    QVERIFY(QFile::exists(QDir(folder).filePath("notes.txt")));

    // Pruning by itself brings the folder down to ten.
    logging::shutdown();
    // With logging stopped, the last file counts like the others, so 11 files become 10.
    logging::pruneOldLogs(QDir(folder));
    QCOMPARE(QDir(folder).entryList({"launcher-*.log"}, QDir::Files).size(), 10);
}

void tst_Logging::logsFolderUnusable_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("file in the way") << false;
    QTest::newRow("read-only folder") << true;
}

// When no log file can be created, messages must still reach standard error in the usual format,
// and the path must stay empty.
void tst_Logging::logsFolderUnusable()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, readOnly);
    const QString folder = paths::logsDirectory();
    // Creates just the parent, so that the logs path itself is free for either a read-only folder
    // or a plain file.
    QVERIFY(paths::ensureDirectory(QFileInfo(folder).absolutePath()));
    if (readOnly) {
        // Root writes through permissions, so this case means nothing there.
        if (::geteuid() == 0)
            QSKIP("running as root, which ignores folder permissions");
        QVERIFY(paths::ensureDirectory(folder));
        // Without write permission no file can be created inside, while read and execute keep the
        // folder listable for the check further down.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    } else {
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    const QString captured = QDir(m_home->path()).filePath("stderr.txt");
    {
        // The inner block ends the capture before the file is read; shutdown() runs while it is
        // still active.
        StderrCapture capture(captured);
        logging::install();
        qCWarning(lcApp) << "still reported";
        qCInfo(lcNet) << "info too";
        QVERIFY(logging::currentLogFilePath().isEmpty());
        logging::shutdown();
    }
    if (readOnly) {
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
        // Write permission is given back before cleanup() removes the temporary home.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    const QStringList lines = readLines(captured);
    // Exactly the two messages: install() adds no line of its own about the unusable folder.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).endsWith("[WARN ] orvel.app       still reported"), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith("[INFO ] orvel.net       info too"), qPrintable(lines.at(1)));
#else
    QSKIP("uses POSIX descriptors to capture standard error");
#endif
}

void tst_Logging::threadsNeverInterleave()
{
    constexpr int kLines = 3000;
#ifdef Q_OS_UNIX
    // Discards whatever the 6000 messages send to standard error.
    StderrCapture quiet("/dev/null");
#endif
    logging::install();
    const QString path = logging::currentLogFilePath();
    QVERIFY(!path.isEmpty());

    Writer worker(kLines);
    worker.start();
    for (int i = 0; i < kLines; ++i)
        qCInfo(lcUi) << "gui line" << i << QStringLiteral("with some text to widen it");
    // The worker must be done before shutdown(), or its last lines could miss the file.
    QVERIFY(worker.wait(30000));
    logging::shutdown();

    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), 2 * kLines);
    // Matches whole lines from "^" to "$", so two messages mixed into one, or one cut short, fail.
    // The runs of spaces are the category padding: 12 characters need 4 spaces, 8 need 8.
    const QRegularExpression wellFormed(
        "^" + kStamp
        + " \\[INFO \\] (orvel\\.verify    worker|orvel\\.ui        gui) line (\\d+) "
          "\"with some text to widen it\"$");
    // One counter per thread, as the threads may alternate freely. Worker 0, gui 0, gui 1, worker
    // 1 passes, but gui 1 ahead of gui 0 does not.
    int nextWorker = 0;
    int nextGui = 0;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = wellFormed.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        // Each thread's lines arrive whole and in their own order.
        int &next = m.captured(1).startsWith("orvel.verify") ? nextWorker : nextGui;
        QCOMPARE(m.captured(2).toInt(), next);
        ++next;
    }
    QCOMPARE(nextWorker, kLines);
    QCOMPARE(nextGui, kLines);
}

void tst_Logging::fatalMessageReachesTheFileBeforeAbort()
{
    // The fatal path aborts the process, so it runs in a child: this same
    // program, told by the environment to log and die.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child must log below this test's home, where the parent looks afterwards.
    env.insert("HOME", m_home->path());
    env.insert("ORVEL_TST_LOGGING_FATAL", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(20000));
    // Ending by abort counts as a crash exit; a normal return would mean the fatal message did not
    // stop the process.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QDir logs(QDir(m_home->path()).filePath(kLogsBelowHome));
    const QStringList names = logs.entryList({"launcher-*.log"}, QDir::Files);
    QCOMPARE(names.size(), 1);
    const QStringList lines = readLines(logs.filePath(names.first()));
    // The child never reaches shutdown(), so both lines are there only because they were written
    // before the abort. qFatal() without a category is logged as "default".
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).endsWith("[INFO ] orvel.game      before"), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith("[FATAL] default         the end"), qPrintable(lines.at(1)));
}

void tst_Logging::processesStartedTogetherKeepTheirOwnFiles()
{
    // Started together, so most often within one second: each writes its
    // own lines to its own file.
    constexpr int kChildren = 4;
    std::vector<std::unique_ptr<QProcess>> children;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_home->path());
    env.insert("ORVEL_TST_LOGGING_CHILD", "1");
    for (int i = 0; i < kChildren; ++i) {
        // QProcess can't be copied or moved, so the vector holds pointers.
        children.push_back(std::make_unique<QProcess>());
        children.back()->setProcessEnvironment(env);
        children.back()->setStandardOutputFile(QProcess::nullDevice());
        children.back()->setStandardErrorFile(QProcess::nullDevice());
        children.back()->start(QCoreApplication::applicationFilePath(), {});
    }
    // The ids are collected while the children are being started, since processId() gives 0 once a
    // process is known to have ended.
    QSet<qint64> pids;
    for (auto &child : children) {
        QVERIFY(child->waitForStarted(20000));
        pids.insert(child->processId());
    }
    for (auto &child : children) {
        QVERIFY(child->waitForFinished(20000));
        QCOMPARE(child->exitCode(), 0);
    }

    const QDir logs(QDir(m_home->path()).filePath(kLogsBelowHome));
    const QStringList names = logs.entryList({"launcher-*.log"}, QDir::Files, QDir::Name);
    QCOMPARE(names.size(), kChildren);
    QSet<qint64> named;
    for (const QString &name : names) {
        // The last number in the file name is the writer's process id, to be compared with the id
        // inside each line.
        const qint64 pid = QRegularExpression("-(\\d+)\\.log$").match(name).captured(1).toLongLong();
        named.insert(pid);
        const QStringList lines = readLines(logs.filePath(name));
        // Matches the 50 messages that loggingChild() writes.
        QCOMPARE(lines.size(), 50);
        for (const QString &line : lines) {
            QVERIFY2(line.contains(QStringLiteral("  child %1 line ").arg(pid)),
                     qPrintable(name + ": " + line));
        }
    }
    // Equal sets show that each child has its own file and that no file belongs to another
    // process.
    QCOMPARE(named, pids);
}

void tst_Logging::anExistingFileIsNeverTruncated()
{
    // Another run's file under the name this run would take (this second or
    // the next): it is kept as it is, and this run logs to the streams only.
    const QString folder = paths::logsDirectory();
    QVERIFY(paths::ensureDirectory(folder));
    const QDateTime now = QDateTime::currentDateTime();
    // Taking the following second too covers the clock ticking over between here and install().
    for (const QDateTime &when : {now, now.addSecs(1)}) {
        QFile other(QDir(folder).filePath(
            logging::logFileName(when, QCoreApplication::applicationPid())));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("another run\n");
    }
#ifdef Q_OS_UNIX
    StderrCapture quiet("/dev/null");
#endif
    logging::install();
    qCInfo(lcApp) << "this run";
    const QString path = logging::currentLogFilePath();
    logging::shutdown();
    // Normally the path is empty because the name was taken.
    if (!path.isEmpty()) {
        // The clock passed both names: a file of its own.
        QVERIFY2(readLines(path) != QStringList{"another run"}, qPrintable(path));
    }
    for (const QDateTime &when : {now, now.addSecs(1)}) {
        const QString name = logging::logFileName(when, QCoreApplication::applicationPid());
        // A planted file other than the one this run reports must still hold its single line and
        // nothing more.
        if (QDir(folder).filePath(name) != path)
            QCOMPARE(readLines(QDir(folder).filePath(name)), QStringList{"another run"});
    }
}

void tst_Logging::earlierLogsAreAdopted_data()
{
    QTest::addColumn<QStringList>("earlier"); // files in the earlier folder
    QTest::addColumn<QStringList>("current"); // files already in the current one
    QTest::addColumn<int>("moved");
    QTest::addColumn<QStringList>("left");    // what stays in the earlier folder

    const QString a = "launcher-20260101-100000.log";
    const QString b = "launcher-20260102-100000.log";
    QTest::newRow("logs only") << QStringList{a, b} << QStringList{} << 2 << QStringList{};
    // Only the log moves. The text file stays, and so does the folder holding it.
    QTest::newRow("something else of the player's")
        << QStringList{a, "notes.txt"} << QStringList{} << 1 << QStringList{"notes.txt"};
    // Log a exists on both sides, so it stays where it is and only b moves, giving a count of 1.
    QTest::newRow("name taken") << QStringList{a, b} << QStringList{a} << 1 << QStringList{a};
    QTest::newRow("nothing there") << QStringList{} << QStringList{} << 0 << QStringList{};
}

void tst_Logging::earlierLogsAreAdopted()
{
    QFETCH(QStringList, earlier);
    QFETCH(QStringList, current);
    QFETCH(int, moved);
    QFETCH(QStringList, left);

    const QDir root(m_home->path());
    const QString from = root.filePath("config/logs");
    const QString to = root.filePath("state/logs");
    QVERIFY(QDir().mkpath(from));
    for (const QString &name : earlier) {
        QFile file(QDir(from).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The content names its origin, so the checks below can tell a moved file from one that
        // was already there.
        file.write(("earlier " + name).toUtf8());
    }
    QVERIFY(QDir().mkpath(to));
    for (const QString &name : current) {
        QFile file(QDir(to).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("current");
    }

    QCOMPARE(logging::adoptEarlierLogs(from, to), moved);
    // An emptied folder goes; one that still holds files stays.
    QCOMPARE(QFileInfo::exists(from), !left.isEmpty());
    if (!left.isEmpty())
        QCOMPARE(QDir(from).entryList(QDir::Files, QDir::Name), left);
    for (const QString &name : earlier) {
        // Files that stayed behind and files that are not logs have no moved copy to check.
        if (left.contains(name) || !name.endsWith(".log"))
            continue;
        QFile file(QDir(to).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), ("earlier " + name).toUtf8());
    }
    // Files already in the current folder keep their content, even when an earlier one has the
    // same name.
    for (const QString &name : current) {
        QFile file(QDir(to).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("current"));
    }
    // Once adopted, there is nothing more to do.
    QCOMPARE(logging::adoptEarlierLogs(from, to), 0);
    // The same folder on both sides must be a harmless no-op; on Windows the two log locations are
    // in fact equal.
    QCOMPARE(logging::adoptEarlierLogs(to, to), 0);
}

namespace {

// Body of one child of processesStartedTogetherKeepTheirOwnFiles(). Test mode belongs to a
// process, so the child turns it on itself. noquote() keeps quotes out of the line, as the parent
// searches for two spaces followed by "child".
void loggingChild()
{
    QStandardPaths::setTestModeEnabled(true);
    logging::install();
    const qint64 pid = QCoreApplication::applicationPid();
    for (int i = 0; i < 50; ++i)
        qCInfo(lcApp).noquote() << QStringLiteral("child %1 line %2").arg(pid).arg(i);
    logging::shutdown();
}

[[noreturn]] void fatalChild()
{
#ifdef Q_OS_UNIX
    // An expected abort leaves no core file behind.
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#endif
    QStandardPaths::setTestModeEnabled(true);
    logging::install();
    // An ordinary line ahead of the fatal one, so the parent can see that earlier output survives
    // the abort too.
    qCInfo(lcGame) << "before";
    qFatal("the end");
}

} // namespace

// Written by hand so that the child roles are chosen before any test runs; otherwise a child would
// run the whole suite and start children of its own. The application object comes first in each
// role. fatalChild() never returns, so its branch needs no return.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("ORVEL_TST_LOGGING_FATAL"))
        fatalChild();
    if (qEnvironmentVariableIsSet("ORVEL_TST_LOGGING_CHILD")) {
        loggingChild();
        return 0;
    }
    tst_Logging test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_logging.moc"
