#pragma once

#include <QLoggingCategory>
#include <QtGlobal>

class QDateTime;
class QDir;
class QMessageLogContext;
class QString;

namespace orvel {

// One process-wide message handler: every line goes to this run's log file
// and to a standard stream. Safe to call from any thread.
namespace logging {

void install();
void shutdown();
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
// Keeps the ten latest log files of earlier runs.
void pruneOldLogs(const QDir &logsFolder);
// This run's file name: the start time, then the process id, so that two
// launchers started in the same second never share a file.
QString logFileName(const QDateTime &start, qint64 processId);
// Moves the log files left in an earlier builds' folder into the current
// one and removes that folder once it is empty; the number moved.
int adoptEarlierLogs(const QString &earlierFolder, const QString &folder);

// The formatted line without its line feed; split out so it can be tested.
QString formatLine(QtMsgType type, const char *category, const QString &message);
// The path of the open log file, empty when there is none.
QString currentLogFilePath();

} // namespace logging

const QLoggingCategory &lcAccount();
const QLoggingCategory &lcApp();
const QLoggingCategory &lcConfig();
const QLoggingCategory &lcDownload();
const QLoggingCategory &lcGame();
const QLoggingCategory &lcNet();
const QLoggingCategory &lcUi();
const QLoggingCategory &lcUpdate();
const QLoggingCategory &lcVerify();

} // namespace orvel
