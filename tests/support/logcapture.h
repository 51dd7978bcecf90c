#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QMessageLogContext;

namespace orvel::test {

// Records every Qt message while it exists, from any thread, and hands each
// one on to the handler that was installed before it (so the test's own
// output keeps its log). One capture at a time; it restores the previous
// handler when destroyed.
class LogCapture
{
public:
    struct Entry
    {
        QtMsgType type = QtDebugMsg;
        QString category;
        QString message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    void clear();
    QList<Entry> entries() const;
    // The messages of one category ("orvel.net"), or of every category when empty.
    QStringList messages(const QString &category = QString()) const;
    // "LEVEL category: message" per entry, LEVEL being DEBUG, INFO, WARN, ERROR or FATAL.
    QStringList lines() const;
    // "LEVEL message" for the entries of one category.
    QStringList lines(const QString &category) const;
    bool contains(const QString &text, const QString &category = QString()) const;
    // The messages that contain text.
    QStringList matching(const QString &text, const QString &category = QString()) const;
    int count(const QString &text, const QString &category = QString()) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
};

} // namespace orvel::test
