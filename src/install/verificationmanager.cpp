/*
 * Compares the files under an install folder with the sizes and SHA-256 digests of a manifest.
 * verify() copies what the pass needs and starts a thread that runs runPass(); progress and the
 * result travel back as queued calls, so the signals are emitted on the manager's own thread.
 * While a pass runs, the atomic cancel flag is the state both threads use. m_running stays on the
 * manager's thread and is cleared in deliver(), so a new pass is accepted only once the previous
 * result has arrived.
 */
#include "install/verificationmanager.h"

#include "app/logging.h"
#include "install/sha256hasher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace orvel {

namespace {

// At 1 MiB a block this is one report per 8 MiB, so a file below that size is hashed without any
// report.
constexpr int BlocksPerReport = 8;
constexpr int DestructorWaitMs = 5000;

} // namespace

VerificationManager::VerificationManager(QObject *parent) : QObject(parent)
{
    registerMetaTypes();
}

VerificationManager::~VerificationManager()
{
    if (m_running) {
        qCInfo(lcVerify) << "Verification cancelled";
        m_cancelRequested.store(1);
    }
    if (m_thread) {
        QThread *thread = m_thread;
        m_thread = nullptr;
        // The flag set above is what ends a pass: QThread::create() runs its function without an
        // event loop, so quit() alone would not interrupt it.
        thread->quit();
        // The worker looks at the flag before every 1 MiB block, so it stops
        // soon; it posts to this object, so it must be gone before we are.
        if (!thread->wait(DestructorWaitMs)) {
            qCWarning(lcVerify) << "Verification worker still busy after" << DestructorWaitMs
                                << "ms; waiting for it to stop";
            thread->wait();
        }
        // Deleting the thread also drops a deleteLater() call still queued for it.
        delete thread;
    }
}

void VerificationManager::registerMetaTypes()
{
    qRegisterMetaType<VerificationResult>("orvel::VerificationResult");
}

void VerificationManager::verify(const Manifest &manifest, const QString &installRoot)
{
    if (m_running) {
        qCWarning(lcVerify) << "verify() called while a pass is already running; ignoring";
        return;
    }
    // A cancel that lands after the worker's last check but before deliver() leaves the flag set;
    // without this reset the next pass would stop at once.
    m_cancelRequested.store(0);
    m_running = true;

    const QList<ManifestFile> files = manifest.files;
    const qint64 totalBytes = Manifest::totalSize(files);

    qCInfo(lcVerify) << "Verifying" << files.size() << "files in" << installRoot;

    QThread *thread = QThread::create(
        [this, files, installRoot, totalBytes] { runPass(files, installRoot, totalBytes); });
    m_thread = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // deliver() is queued before this call, and a slot on finished() may have started another pass
    // by then. Clearing only on a match keeps the newer thread tracked.
    connect(thread, &QThread::finished, this, [this, thread] {
        if (m_thread == thread)
            m_thread = nullptr;
    }, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
}

void VerificationManager::cancel()
{
    if (!m_running)
        return;
    qCInfo(lcVerify) << "Verification cancelled";
    m_cancelRequested.store(1);
}

// Worker thread: touches only its own copies, the flag, and queued calls.
void VerificationManager::runPass(const QList<ManifestFile> &files, const QString &installRoot,
                                  qint64 totalBytes)
{
    VerificationResult result;
    // Bytes accounted for, not only hashed: a missing file adds its whole listed size. With 100
    // bytes in total, a missing 25-byte file moves the fraction by 0.25.
    qint64 processed = 0;
    const QDir root(installRoot);

    // Reports name the file as the manifest does; the window shows it.
    const auto report = [&](const ManifestFile &entry) {
        const double fraction =
            totalBytes > 0 ? std::clamp(double(processed) / double(totalBytes), 0.0, 1.0) : 0.0;
        postProgress(fraction, entry.path);
    };

    for (const ManifestFile &entry : files) {
        if (m_cancelRequested.load()) {
            result.cancelled = true;
            break;
        }
        const QString path = root.filePath(entry.path);
        const QFileInfo info(path);
        if (!info.exists()) {
            result.missing.append(entry);
            processed = Manifest::addSizes(processed, entry.size);
            report(entry);
            continue;
        }
        // A wrong size settles the matter without hashing. Entries listed with a size below 1 skip
        // this test and rest on the digest alone.
        if (entry.size >= 1 && entry.size != info.size()) {
            result.corrupt.append(entry);
            processed = Manifest::addSizes(processed, entry.size);
            ++result.checked;
            continue;
        }

        // The flag is looked at after every block, so a cancel lands soon
        // even inside a file of many GiB.
        int blocks = 0;
        qint64 hashedBefore = 0;
        QString error;
        const QString digest = Sha256Hasher::hashFile(path, nullptr, &error, [&](qint64 soFar) {
            // soFar is a running total for this file, so only the step since the last call is
            // added.
            processed = Manifest::addSizes(processed, soFar - hashedBefore);
            result.bytesHashed += soFar - hashedBefore;
            hashedBefore = soFar;
            if (++blocks % BlocksPerReport == 0)
                report(entry);
            return !m_cancelRequested.load();
        });
        // Tested before the digest, so that a file cut short by a cancel is not judged corrupt.
        if (m_cancelRequested.load()) {
            result.cancelled = true;
            break;
        }
        if (digest.isEmpty()) {
            qCWarning(lcVerify) << "Could not open for verification:" << path << error;
            result.corrupt.append(entry);
            // The callback has already counted what was read: a 10 MiB file that failed after 4
            // MiB adds the other 6.
            processed = Manifest::addSizes(processed, entry.size - hashedBefore);
            ++result.checked;
            continue;
        }
        ++result.checked;
        if (!Sha256Hasher::matches(digest, entry.sha256))
            result.corrupt.append(entry);
    }

    QMetaObject::invokeMethod(this, [this, result] { deliver(result); }, Qt::QueuedConnection);
}

void VerificationManager::postProgress(double fraction, const QString &path)
{
    QMetaObject::invokeMethod(
        this, [this, fraction, path] { emit progressChanged(fraction, path); }, Qt::QueuedConnection);
}

void VerificationManager::deliver(const VerificationResult &result)
{
    // Cleared before the signal, so that a slot on finished() can call verify() again directly.
    m_running = false;
    if (result.cancelled) {
        qCInfo(lcVerify) << "Verification stopped early";
    } else {
        qCInfo(lcVerify) << "Verification finished:" << result.checked << "checked,"
                         << result.missing.size() << "missing," << result.corrupt.size() << "corrupt";
    }
    emit finished(result);
}

} // namespace orvel
