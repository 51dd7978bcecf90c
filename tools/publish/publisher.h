#pragma once

#include "data/manifest.h"

#include <QList>
#include <QString>
#include <QtGlobal>

namespace orvel {

struct PublishOptions
{
    QString sourceFolder;
    QString channelFolder;
    QString version;
    qint64 build = -1;
    QString channel = QStringLiteral("release");
    QString executable; // relative path inside the source folder; may be empty
    QString notes;
    bool force = false;    // allow a build number that is not newer
    bool copyOnly = false; // never hard-link
    int threads = 0;       // 0: one per core, at most eight
    // Each file goes to a path named by its digest, given as its "url", so
    // that a host may cache it for ever: a changed file gets a new address.
    bool contentAddressed = false;
};

struct PublishReport
{
    Manifest manifest;
    int linked = 0;
    int copied = 0;
};

// Publishes one build into a channel folder. Everything is checked and hashed
// before the channel is touched; files are staged beside their targets and
// renamed into place, and manifest.json is written last, so a host serving
// the folder never offers a manifest whose files are not there yet.
class Publisher
{
public:
    explicit Publisher(const PublishOptions &options);

    bool run(PublishReport *report, QString *error);

private:
    struct SourceFile
    {
        QString path;       // manifest path
        QString sourcePath; // the file whose bytes are published
        bool executable = false;
        QString sha256;
        qint64 size = 0;
        QString stagedPath;
        bool linked = false;
        bool sameAsEarlier = false; // content-addressed, staged by an earlier file
    };

    // Where the file goes, relative to the channel folder.
    QString publishedPath(const SourceFile &file) const;

    bool checkOptions(QString *error);
    bool checkExistingManifest(QString *error);
    bool collect(const QString &folder, const QString &prefix, QStringList &ancestors,
                 QString *error);
    bool checkCollected(QString *error);
    bool hashAll(QString *error);
    bool stageAll(QString *error);
    bool commitAll(QString *error);
    void discardStaged();
    Manifest buildManifest() const;
    bool writeManifest(const Manifest &manifest, QString *error);

    PublishOptions m_options;
    QString m_sourceRoot;  // canonical
    QString m_channelRoot; // absolute, cleaned
    QList<SourceFile> m_files;
};

} // namespace orvel
