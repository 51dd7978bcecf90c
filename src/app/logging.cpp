/*
 * Formats Qt log messages and writes them to a file of this run and to a standard stream.
 * install() opens the file and takes over Qt's message handler; Qt then calls messageHandler()
 * until shutdown() puts the earlier handler back and closes the file. The file, its path and the
 * handler bookkeeping sit in one LogState, shared between threads under its mutex. The logging
 * categories used by the rest of the launcher are defined at the end.
 */
#include "app/logging.h"

#include "app/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace orvel {

namespace {

constexpr int kKeptLogFiles = 10;
// The length of "orvel.download", the longest category name defined below, so the message column
// lines up.
constexpr int kCategoryWidth = 14;

// The members are read and written under the mutex. The path is non-empty only while the file is
// open.
struct LogState
{
    QMutex mutex;
    QString path;
    std::unique_ptr<QFile> file;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

LogState &state()
{
    // Built on first use, which C++ makes thread-safe, so logging does not depend on the order in
    // which globals are initialised.
    static LogState s;
    return s;
}

// Words are padded to five characters to keep the columns aligned.
const char *levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO ";
    case QtWarningMsg:
        return "WARN ";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "FATAL";
    }
    return "INFO ";
}

} // namespace

namespace logging {

QString formatLine(QtMsgType type, const char *category, const QString &message)
{
    const QString name = (category && *category) ? QString::fromUtf8(category)
                                                 : QStringLiteral("default");
    // One arg() call with all four strings fills the markers in a single pass, so a "%1" inside
    // the message is printed as it is. Chained calls would replace it.
    return QStringLiteral("%1 [%2] %3  %4")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
             QLatin1String(levelWord(type)),
             name.leftJustified(kCategoryWidth, QLatin1Char(' ')),
             message);
}

void pruneOldLogs(const QDir &logsFolder)
{
    // The names begin with the start time, largest unit first, so sorting by name puts the oldest
    // first.
    QFileInfoList files = logsFolder.entryInfoList({QStringLiteral("launcher-*.log")},
                                                   QDir::Files, QDir::Name);
    while (files.size() > kKeptLogFiles) {
        QFile::remove(files.first().absoluteFilePath());
        // Dropped from the list even when the file could not be deleted, or the loop would never
        // end. With 13 files, the first three are tried.
        files.removeFirst();
    }
}

QString logFileName(const QDateTime &start, qint64 processId)
{
    return QStringLiteral("launcher-%1-%2.log")
        .arg(start.toString(QStringLiteral("yyyyMMdd-HHmmss")))
        .arg(processId);
}

int adoptEarlierLogs(const QString &earlierFolder, const QString &folder)
{
    // When both names lead to the same folder there is nothing to move, as on Windows.
    if (earlierFolder.isEmpty() || QDir(earlierFolder) == QDir(folder))
        return 0;
    const QDir earlier(earlierFolder);
    if (!earlier.exists() || !paths::ensureDirectory(folder))
        return 0;
    int moved = 0;
    const QFileInfoList files = earlier.entryInfoList({QStringLiteral("launcher-*.log")},
                                                      QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        // A name already taken keeps both files where they are.
        if (QFile::rename(file.absoluteFilePath(), QDir(folder).filePath(file.fileName())))
            ++moved;
    }
    // Only an empty folder goes: anything else in it is not ours to delete.
    QDir().rmdir(earlierFolder);
    return moved;
}

// Does nothing while a log file is open. If none could be opened, the handler is installed all the
// same and lines go to the standard streams only; a later call tries the file again.
void install()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.file)
        return;

    const QString folder = paths::logsDirectory();
    if (paths::ensureDirectory(folder)) {
        const QDir dir(folder);
        // Runs before the new file exists, so during a run the folder may hold ten earlier logs
        // plus the current one.
        pruneOldLogs(dir);
        const QString name =
            logFileName(QDateTime::currentDateTime(), QCoreApplication::applicationPid());
        auto file = std::make_unique<QFile>(dir.filePath(name));
        // NewOnly: a file that exists belongs to another run and is never
        // truncated.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text)) {
            s.path = file->fileName();
            s.file = std::move(file);
        } else {
            s.path.clear();
        }
    }

    // A second install must not keep our own handler as the "previous" one.
    if (!s.installed) {
        s.previous = qInstallMessageHandler(&messageHandler);
        s.installed = true;
    }
}

// Undoes install() and may be called repeatedly; install() can start again afterwards with a new
// file.
void shutdown()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.installed) {
        qInstallMessageHandler(s.previous);
        s.previous = nullptr;
        s.installed = false;
    }
    if (s.file) {
        s.file->flush();
        s.file->close();
        s.file.reset();
    }
    s.path.clear();
}

QString currentLogFilePath()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.path;
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = formatLine(type, context.category, message);

    LogState &s = state();
    {
        // The inner block releases the mutex before the fatal branch calls shutdown(), which locks
        // it again; QMutex is not recursive, so holding it there would deadlock.
        QMutexLocker lock(&s.mutex);
        if (s.file) {
            QTextStream stream(s.file.get());
            stream.setEncoding(QStringConverter::Utf8);
            stream << line << '\n';
            // Flushed line by line, so the file is up to date if the process dies.
            stream.flush();
        }
    }

    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fputs(bytes.constData(), type == QtDebugMsg ? stdout : stderr);

    if (type == QtFatalMsg) {
        // abort() runs no destructors, so the file is closed by hand first.
        shutdown();
        std::abort();
    }
}

} // namespace logging

// Defines an accessor around a function-local static, so a category can be used from any
// initialiser. QtDebugMsg as the threshold enables every level by default.
#define ORVEL_CATEGORY(accessor, name)                                  \
    const QLoggingCategory &accessor()                                  \
    {                                                                   \
        static const QLoggingCategory category(name, QtDebugMsg);       \
        return category;                                                \
    }

ORVEL_CATEGORY(lcAccount, "orvel.account")
ORVEL_CATEGORY(lcApp, "orvel.app")
ORVEL_CATEGORY(lcConfig, "orvel.config")
ORVEL_CATEGORY(lcDownload, "orvel.download")
ORVEL_CATEGORY(lcGame, "orvel.game")
ORVEL_CATEGORY(lcNet, "orvel.net")
ORVEL_CATEGORY(lcUi, "orvel.ui")
ORVEL_CATEGORY(lcUpdate, "orvel.update")
ORVEL_CATEGORY(lcVerify, "orvel.verify")

#undef ORVEL_CATEGORY

} // namespace orvel
