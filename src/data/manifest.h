#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

class QJsonObject;

namespace orvel {

// One file of a build, as the manifest lists it.
struct ManifestFile
{
    QString path;   // relative to the install folder, "/"-separated
    QString sha256; // 64 lower-case hexadecimal digits
    qint64 size = 0;
    QString url;    // may be empty: the download job derives one
    bool executable = false;
};

// One build of the game on one channel. A default-constructed manifest is the
// invalid one that stands for "nothing known" or "nothing installed".
class Manifest
{
public:
    bool valid = false;
    QString version;
    qint32 build = 0;
    QString channel = QStringLiteral("release");
    QString executable;
    QDateTime released;
    QString notes;
    QList<ManifestFile> files;

    // Validates the whole document, every path included, and refuses file
    // lists that collide with themselves or lack the executable; on failure returns
    // an invalid manifest and sets *error (when given) to the reason.
    static Manifest fromJson(const QJsonObject &object, QString *error = nullptr);
    QJsonObject toJson() const;

    qint64 totalSize() const;
    // The one sum of file sizes: it saturates at the 64-bit limit, so a
    // hostile size can never wrap into a small or negative total.
    static qint64 totalSize(const QList<ManifestFile> &files);
    // One step of that sum, for totals kept up as files go by.
    static qint64 addSizes(qint64 total, qint64 size);
    bool isNewerThan(const Manifest &other) const;

    // True for a relative, "/"-separated path that stays inside the install
    // folder, is a valid Windows file name (no device names either) and is
    // none of the launcher's own (".orvel/...", "*.part").
    static bool isSafeRelativePath(const QString &path);

    // Registers Manifest and QList<ManifestFile> for queued signals. Done once
    // at start-up by this file; calling it again is harmless.
    static void registerMetaTypes();
};

} // namespace orvel

Q_DECLARE_METATYPE(orvel::ManifestFile)
Q_DECLARE_METATYPE(orvel::Manifest)
