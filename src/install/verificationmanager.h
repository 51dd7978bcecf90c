#pragma once

#include "data/manifest.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>

class QThread;

namespace orvel {

// The outcome of one verification pass.
struct VerificationResult
{
    QList<ManifestFile> missing;
    QList<ManifestFile> corrupt;
    int checked = 0;
    qint64 bytesHashed = 0;
    bool cancelled = false;
};

// Checks installed files against a manifest on a worker thread of its own,
// one pass at a time; progress and the result come back as queued calls.
// Owned by the game orchestrator.
class VerificationManager : public QObject
{
    Q_OBJECT

public:
    explicit VerificationManager(QObject *parent = nullptr);
    ~VerificationManager() override;

    void verify(const Manifest &manifest, const QString &installRoot);
    void cancel();
    bool isRunning() const { return m_running; }

    static void registerMetaTypes();

signals:
    void progressChanged(double fraction, const QString &currentFile);
    void finished(const orvel::VerificationResult &result);

private:
    void runPass(const QList<ManifestFile> &files, const QString &installRoot, qint64 totalBytes);
    void postProgress(double fraction, const QString &path);
    void deliver(const VerificationResult &result);

    QPointer<QThread> m_thread;
    std::atomic<int> m_cancelRequested{0};
    bool m_running = false;
};

} // namespace orvel

Q_DECLARE_METATYPE(orvel::VerificationResult)
