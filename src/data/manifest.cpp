#include "data/manifest.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel {

namespace {

// Compiled on first use; the function-local statics guard the compilation, and
// optimize() compiles inside that guard so later matches only read.
const QRegularExpression &compiled(QRegularExpression &expression)
{
    expression.optimize();
    return expression;
}

const QRegularExpression &driveLetterPattern()
{
    static QRegularExpression expression(QStringLiteral("^[A-Za-z]:"));
    static const QRegularExpression &ready = compiled(expression);
    return ready;
}

const QRegularExpression &forbiddenCharacterPattern()
{
    static QRegularExpression expression(QStringLiteral("[<>:\"|?*\\x00-\\x1F]"));
    static const QRegularExpression &ready = compiled(expression);
    return ready;
}

const QRegularExpression &digestPattern()
{
    // Anchored at the very end: a plain "$" would also accept a digest with a
    // trailing line feed, which no file could ever match.
    static QRegularExpression expression(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{64}")));
    static const QRegularExpression &ready = compiled(expression);
    return ready;
}

// Sizes arrive as JSON doubles; one beyond the 64-bit range has no integer
// value and counts as missing.
qint64 readSize(const QJsonValue &value)
{
    const double number = std::trunc(value.toDouble(-1));
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
        return -1;
    return static_cast<qint64>(number);
}

// Windows opens a device for these names, whatever the extension and the
// letter case ("nul.txt" is NUL), so a file by such a name cannot exist there.
bool isWindowsDeviceName(const QString &segment)
{
    QString base = segment.left(segment.indexOf(QLatin1Char('.')));
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    base = base.toUpper();
    if (base == QLatin1String("CON") || base == QLatin1String("PRN")
        || base == QLatin1String("AUX") || base == QLatin1String("NUL")
        || base == QLatin1String("CONIN$") || base == QLatin1String("CONOUT$"))
        return true;
    if (base.size() != 4 || !(base.startsWith(QLatin1String("COM"))
                              || base.startsWith(QLatin1String("LPT"))))
        return false;
    const QChar digit = base.at(3);
    // The superscript digits count as well.
    return (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9)
           || digit == QChar(0x00B2) || digit == QChar(0x00B3);
}

// The launcher's own names inside the install folder: its state folder, and
// the ".part" beside every file being fetched. A game file by such a name
// would overwrite the installed record or collide with a transfer.
bool isLauncherName(const QStringList &segments)
{
    return segments.first().compare(QLatin1String(".orvel"), Qt::CaseInsensitive) == 0
           || segments.last().endsWith(QLatin1String(".part"), Qt::CaseInsensitive);
}

// Paths that land on one name on a disk that ignores letter case (Windows,
// macOS): the same file twice, two files, or a file where another entry
// needs a folder. Returns the failure text, empty when the list is sound.
QString findCollision(const QList<ManifestFile> &files)
{
    QHash<QString, QString> byFolded;
    QHash<QString, QString> folders;
    byFolded.reserve(files.size());
    for (const ManifestFile &file : files) {
        const QString folded = file.path.toCaseFolded();
        const auto known = byFolded.constFind(folded);
        if (known != byFolded.constEnd()) {
            if (*known == file.path)
                return QStringLiteral("Manifest lists a file more than once: %1").arg(file.path);
            return QStringLiteral("Manifest lists two files whose names differ only in letter "
                                  "case: %1 and %2")
                .arg(*known, file.path);
        }
        byFolded.insert(folded, file.path);
        for (qsizetype slash = folded.indexOf(QLatin1Char('/')); slash >= 0;
             slash = folded.indexOf(QLatin1Char('/'), slash + 1)) {
            folders.insert(folded.left(slash), file.path);
        }
    }
    for (const ManifestFile &file : files) {
        const auto inside = folders.constFind(file.path.toCaseFolded());
        if (inside != folders.constEnd())
            return QStringLiteral("Manifest lists %1 as a file and as the folder of %2")
                .arg(file.path, *inside);
    }
    return QString();
}

const int metaTypesRegistered = (Manifest::registerMetaTypes(), 0);

} // namespace

void Manifest::registerMetaTypes()
{
    qRegisterMetaType<orvel::ManifestFile>("orvel::ManifestFile");
    qRegisterMetaType<orvel::Manifest>("orvel::Manifest");
    qRegisterMetaType<QList<orvel::ManifestFile>>("QList<orvel::ManifestFile>");
}

bool Manifest::isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.size() > 260)
        return false;
    if (path.contains(QLatin1Char('\\')) || path.startsWith(QLatin1Char('/'))
        || path.contains(QLatin1String("//")))
        return false;
    if (driveLetterPattern().match(path).hasMatch())
        return false;

    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
        if (segment.endsWith(QLatin1Char(' ')) || segment.endsWith(QLatin1Char('.')))
            return false;
        if (isWindowsDeviceName(segment))
            return false;
    }
    if (isLauncherName(segments))
        return false;
    return !forbiddenCharacterPattern().match(path).hasMatch();
}

Manifest Manifest::fromJson(const QJsonObject &object, QString *error)
{
    const auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return Manifest();
    };

    Manifest manifest;
    manifest.version = object.value(QLatin1String("version")).toString();
    const int build = object.value(QLatin1String("build")).toInt(-1);
    if (manifest.version.isEmpty())
        return fail(QStringLiteral("Manifest is missing a version."));
    if (build < 0)
        return fail(QStringLiteral("Manifest is missing a build number."));
    manifest.build = build;

    const QString channel = object.value(QLatin1String("channel")).toString();
    if (!channel.isEmpty())
        manifest.channel = channel;

    manifest.executable = object.value(QLatin1String("executable")).toString();
    if (!manifest.executable.isEmpty() && !isSafeRelativePath(manifest.executable))
        return fail(QStringLiteral("Manifest names an executable outside the install directory."));

    manifest.notes = object.value(QLatin1String("notes")).toString();
    manifest.released = QDateTime::fromString(object.value(QLatin1String("released")).toString(),
                                              Qt::ISODate);

    const QJsonArray fileArray = object.value(QLatin1String("files")).toArray();
    manifest.files.reserve(fileArray.size());
    for (const QJsonValue &element : fileArray) {
        const QJsonObject entry = element.toObject();
        ManifestFile file;
        file.path = entry.value(QLatin1String("path")).toString();
        file.sha256 = entry.value(QLatin1String("sha256")).toString().toLower();
        file.size = readSize(entry.value(QLatin1String("size")));
        file.url = entry.value(QLatin1String("url")).toString();
        file.executable = entry.value(QLatin1String("executable")).toBool(false);
        if (!isSafeRelativePath(file.path) || !digestPattern().match(file.sha256).hasMatch()
            || file.size < 0)
            return fail(QStringLiteral("Manifest contains an invalid file entry: %1").arg(file.path));
        manifest.files.append(file);
    }

    const QString collision = findCollision(manifest.files);
    if (!collision.isEmpty())
        return fail(collision);
    // The game is started from one of the build's files; anything else
    // would start whatever happens to lie at that path.
    if (!manifest.executable.isEmpty()) {
        const bool listed = std::any_of(manifest.files.cbegin(), manifest.files.cend(),
                                        [&manifest](const ManifestFile &file) {
                                            return file.path == manifest.executable;
                                        });
        if (!listed)
            return fail(QStringLiteral("Manifest names an executable that is not one of its "
                                       "files: %1")
                            .arg(manifest.executable));
    }

    manifest.valid = true;
    return manifest;
}

QJsonObject Manifest::toJson() const
{
    QJsonArray fileArray;
    for (const ManifestFile &file : files) {
        fileArray.append(QJsonObject{
            {QStringLiteral("path"), file.path},
            {QStringLiteral("sha256"), file.sha256},
            {QStringLiteral("size"), file.size},
            {QStringLiteral("url"), file.url},
            {QStringLiteral("executable"), file.executable},
        });
    }

    QJsonObject object{
        {QStringLiteral("version"), version},
        {QStringLiteral("build"), build},
        {QStringLiteral("channel"), channel},
        {QStringLiteral("executable"), executable},
        {QStringLiteral("notes"), notes},
        {QStringLiteral("files"), fileArray},
    };
    if (released.isValid())
        object.insert(QStringLiteral("released"), released.toString(Qt::ISODate));
    return object;
}

qint64 Manifest::totalSize() const
{
    return totalSize(files);
}

qint64 Manifest::totalSize(const QList<ManifestFile> &files)
{
    // Each size may be anything up to the 64-bit limit, so the sum saturates
    // there: a wrapped, negative total would pass any free-space check.
    qint64 total = 0;
    for (const ManifestFile &file : files)
        total = addSizes(total, file.size);
    return total;
}

qint64 Manifest::addSizes(qint64 total, qint64 size)
{
    qint64 sum = 0;
    if (qAddOverflow(qMax<qint64>(total, 0), qMax<qint64>(size, 0), &sum))
        return std::numeric_limits<qint64>::max();
    return sum;
}

bool Manifest::isNewerThan(const Manifest &other) const
{
    // An invalid manifest never wins, whatever build number it carries.
    if (!valid)
        return false;
    if (!other.valid)
        return true;
    return build > other.build;
}

} // namespace orvel
