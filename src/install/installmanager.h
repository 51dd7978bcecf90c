#pragma once

#include "data/manifest.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orvel {

// Where the game lives and which build is there: the install root, its
// ".orvel" state folder and the installed-build record. Keeps no state but
// the root and the last good record read, parsed again only when the
// file's bytes differ from it. Owned by the game orchestrator.
class InstallManager : public QObject
{
    Q_OBJECT

public:
    explicit InstallManager(QObject *parent = nullptr);

    void setInstallRoot(const QString &path);
    QString installRoot() const { return m_installRoot; }
    QString stateDir() const;
    QString installedRecordPath() const;

    bool prepare(QString *error = nullptr);
    qint64 freeSpace() const;
    static qint64 requiredBytes(const QList<ManifestFile> &files);

    bool hasInstalledRecord() const;
    Manifest installedManifest() const;
    QString executablePath() const;
    // Removes the files of previous that next does not list; *failed gets
    // those that could not be removed (a link among the folders is not
    // followed, and not counted as a failure).
    int removeStaleFiles(const Manifest &previous, const Manifest &next,
                         QStringList *failed = nullptr);
    // The finishing step's removal: the files of installed, of the pending
    // build and of builds abandoned before it that target does not list.
    // False, with the first file that stays, when one could not be removed.
    bool removeDroppedFiles(const Manifest &installed, const Manifest &target,
                            QString *failedPath = nullptr);
    // Every file of target is there with its listed size.
    bool hasAllFiles(const Manifest &target, QString *missing = nullptr) const;
    // Puts the job's files on the disk before a record names them.
    bool flushFiles(const Manifest &target, QString *error = nullptr) const;
    bool recordInstalled(const Manifest &manifest);

    // The build an update was replacing files for: written before the first
    // file of a job is replaced, removed once the installed record names
    // it. Present at start, it means the folder may mix two builds.
    QString pendingRecordPath() const;
    bool hasPendingRecord() const;
    Manifest pendingManifest() const;
    // Files of builds abandoned before the pending one; a new pending
    // record keeps them (and the earlier pending build's) until a build is
    // complete.
    QStringList pendingLeftovers() const;
    bool recordPending(const Manifest &target, QString *error = nullptr);
    bool clearPending();

    // Why root cannot be an install folder (not a full path, or a name that
    // is not valid text); empty when it can.
    static QString unusableRootReason(const QString &root);

    // The nearest folder at or above path that exists; empty when none does.
    static QString nearestExistingFolder(const QString &path);

private:
    struct RecordCopy
    {
        QString path;
        QByteArray bytes;
        Manifest manifest;
    };

    // Writes name in the state folder in one step, flushed, never through
    // a link. *begun: the folder was there and the write itself failed.
    bool writeStateFile(const QString &name, const QByteArray &contents, QString *reason,
                        bool *begun = nullptr) const;

    QString m_installRoot;
    // Every state check reads the record, which holds the whole manifest:
    // comparing its bytes costs far less than parsing and validating them.
    // Times and sizes cannot stand in: a rewrite within one clock tick keeps
    // both.
    mutable RecordCopy m_record;
};

} // namespace orvel
