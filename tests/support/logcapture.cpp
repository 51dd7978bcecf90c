/*
 * Records Qt messages in one process-wide store, because a Qt message handler is a plain function
 * with no object to write to. The constructor empties the store and installs the handler, the
 * handler appends each message and passes it on, and the destructor puts the earlier handler back.
 * The query methods work on a copy of the entries, so logging may continue on other threads while
 * a test inspects them.
 */
#include "support/logcapture.h"

#include <QMessageLogContext>
#include <QMutex>
#include <QMutexLocker>

namespace orvel::test {

namespace {

struct CaptureState
{
    QMutex mutex;
    QList<LogCapture::Entry> entries;
    QtMessageHandler previous = nullptr;
    bool active = false;
};

// Built on first use, and C++ makes that initialisation thread-safe, so a handler call from
// another thread gets the same object.
CaptureState &state()
{
    static CaptureState s;
    return s;
}

const char *levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARN";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "FATAL";
    }
    return "INFO";
}

} // namespace

LogCapture::LogCapture()
{
    CaptureState &s = state();
    QMutexLocker lock(&s.mutex);
    Q_ASSERT_X(!s.active, "LogCapture", "only one capture at a time");
    s.entries.clear();
    s.active = true;
    s.previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    CaptureState &s = state();
    QMutexLocker lock(&s.mutex);
    qInstallMessageHandler(s.previous);
    s.previous = nullptr;
    s.active = false;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    CaptureState &s = state();
    QtMessageHandler previous = nullptr;
    {
        // The lock covers only the append and the read of the previous handler. It must be
        // released before that handler runs: the mutex is not recursive, so a message logged from
        // inside it would deadlock here.
        QMutexLocker lock(&s.mutex);
        s.entries.append({type,
                          QString::fromUtf8(context.category && *context.category
                                                ? context.category
                                                : "default"),
                          message});
        previous = s.previous;
    }
    if (previous)
        previous(type, context, message);
}

void LogCapture::clear()
{
    CaptureState &s = state();
    QMutexLocker lock(&s.mutex);
    s.entries.clear();
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    CaptureState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.entries;
}

QStringList LogCapture::messages(const QString &category) const
{
    QStringList result;
    for (const Entry &entry : entries()) {
        if (category.isEmpty() || entry.category == category)
            result.append(entry.message);
    }
    return result;
}

QStringList LogCapture::lines() const
{
    QStringList result;
    for (const Entry &entry : entries()) {
        // All three values go into one arg() call, so a "%1" inside a message stays as it is.
        result.append(QStringLiteral("%1 %2: %3")
                          .arg(QLatin1String(levelWord(entry.type)), entry.category, entry.message));
    }
    return result;
}

// Unlike messages(), an empty category matches nothing here: the handler stores "default" when a
// message has none.
QStringList LogCapture::lines(const QString &category) const
{
    QStringList result;
    for (const Entry &entry : entries()) {
        if (entry.category == category)
            result.append(QStringLiteral("%1 %2").arg(QLatin1String(levelWord(entry.type)), entry.message));
    }
    return result;
}

bool LogCapture::contains(const QString &text, const QString &category) const
{
    return count(text, category) > 0;
}

QStringList LogCapture::matching(const QString &text, const QString &category) const
{
    QStringList found;
    for (const QString &message : messages(category)) {
        if (message.contains(text))
            found.append(message);
    }
    return found;
}

int LogCapture::count(const QString &text, const QString &category) const
{
    return int(matching(text, category).size());
}

} // namespace orvel::test
