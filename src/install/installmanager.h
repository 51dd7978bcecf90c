#pragma once

#include "data/manifest.h"

#include <QList>
#include <QObject>
#include <QString>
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
    int removeStaleFiles(const Manifest &previous, const Manifest &next);
    bool recordInstalled(const Manifest &manifest);

    // The build an update was replacing files for: written before the first
    // file of a job is replaced, removed once the installed record names
    // it. Present at start, it means the folder may mix two builds.
    QString pendingRecordPath() const;
    bool hasPendingRecord() const;
    Manifest pendingManifest() const;
    bool recordPending(const Manifest &target, QString *error = nullptr);
    bool clearPending();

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
