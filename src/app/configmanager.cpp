/*
 * Holds the launcher's settings as one JSON object in memory, reads them from disk and writes them
 * back. A loaded file is laid over the built-in defaults, and lookups and changes then work on
 * that merged object by dotted key. A change made through setValue() restarts a one-shot timer
 * whose timeout saves the whole document, and the destructor saves at once if that timer is still
 * running. A file that can be neither read nor moved aside sets m_keepUnreadFile, and save()
 * refuses from then on.
 */
#include "app/configmanager.h"

#include "app/atomicwrite.h"
#include "app/logging.h"
#include "app/paths.h"
#include "app/statefile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>

namespace orvel {

namespace {

constexpr int kSaveDelayMs = 400;
// Upper bound on the names setAsidePath() tries, so the last candidate lies 99 seconds ahead of
// the clock.
constexpr int kSetAsideAttempts = 100;

// Merges one level deep: a file holding only {"window": {"width": 1000}} yields width 1000 with
// the default height 850 beside it. Keys the defaults do not know are kept, so they survive the
// next save.
QJsonObject mergedOverDefaults(const QJsonObject &file)
{
    QJsonObject merged = ConfigManager::defaults();
    for (auto it = file.constBegin(); it != file.constEnd(); ++it) {
        const QJsonValue current = merged.value(it.key());
        // Both sides must be objects to be merged member by member; an array or an object nested
        // further down is taken from the file whole.
        if (it.value().isObject() && current.isObject()) {
            QJsonObject section = current.toObject();
            const QJsonObject fromFile = it.value().toObject();
            for (auto member = fromFile.constBegin(); member != fromFile.constEnd(); ++member)
                section.insert(member.key(), member.value());
            merged.insert(it.key(), section);
        } else {
            merged.insert(it.key(), it.value());
        }
    }
    // Set last, so the number in the file never wins over the one this code writes.
    merged.insert(QStringLiteral("schema"), 1);
    return merged;
}

// Empty parts count: "a..b" has three parts, and "" names the root member "".
QJsonObject withValue(QJsonObject object, const QStringList &parts, int index,
                      const QJsonValue &value)
{
    // Recursion works on copies and hands the changed object back up. For "window.width", index 0
    // fetches "window", index 1 inserts "width" into it, and the outer call puts the new section
    // back. The caller must pass at least one part, which split() guarantees even for an empty
    // key.
    const QString &name = parts.at(index);
    if (index == parts.size() - 1) {
        object.insert(name, value);
        return object;
    }
    const QJsonValue child = object.value(name);
    // A missing or non-object value on the way is replaced by a fresh object, so setting "a.b"
    // while "a" is 5 drops the 5.
    const QJsonObject inner = child.isObject() ? child.toObject() : QJsonObject();
    object.insert(name, withValue(inner, parts, index + 1, value));
    return object;
}

} // namespace

// The document starts as the defaults, so lookups work before load() is called.
ConfigManager::ConfigManager(QObject *parent)
    : QObject(parent)
    , m_document(defaults())
    , m_path(paths::configFilePath())
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { save(); });
}

// Writes a change whose delay has not run out yet; without this the last edits before exit would
// be lost.
ConfigManager::~ConfigManager()
{
    if (m_saveTimer.isActive())
        save();
}

// A setting added here also reaches users with an existing file, because load() merges that file
// over this object.
QJsonObject ConfigManager::defaults()
{
    const QJsonObject window{
        {QStringLiteral("width"), 1400},
        {QStringLiteral("height"), 850},
        {QStringLiteral("x"), -1},
        {QStringLiteral("y"), -1},
        {QStringLiteral("maximized"), false},
    };
    const QJsonObject game{
        {QStringLiteral("installPath"), QString()},
        {QStringLiteral("installedVersion"), QString()},
        {QStringLiteral("installedBuild"), 0},
        {QStringLiteral("launchArguments"), QString()},
        {QStringLiteral("channel"), QString()},
    };
    const QJsonObject launcher{
        {QStringLiteral("rememberWindowGeometry"), true},
        {QStringLiteral("autoCheckUpdates"), true},
        {QStringLiteral("startWithWindows"), false},
        {QStringLiteral("minimizeToTray"), false},
        // MB/s (10^6 bytes); 0: no limit.
        {QStringLiteral("downloadSpeedLimit"), 0},
    };
    const QJsonObject appearance{
        {QStringLiteral("scale"), 1.0},
        {QStringLiteral("animations"), true},
    };
    return QJsonObject{
        {QStringLiteral("schema"), 1},
        {QStringLiteral("window"), window},
        {QStringLiteral("game"), game},
        {QStringLiteral("launcher"), launcher},
        {QStringLiteral("appearance"), appearance},
    };
}

// Emits neither changed() nor reset(), so code that caches settings has to read them after this
// call.
void ConfigManager::load()
{
    const statefile::Result read = statefile::read(m_path);
    if (read.status == statefile::Status::Missing) {
        qCInfo(lcConfig) << "No existing configuration, starting from defaults:" << m_path;
        m_document = defaults();
        save();
        return;
    }
    if (read.status == statefile::Status::Failed) {
        // The player's settings are still in there; a save now would
        // replace them with the defaults for good.
        m_keepUnreadFile = true;
        qCWarning(lcConfig) << "Configuration exists but could not be opened:" << read.error
                            << "- running on defaults and leaving the file alone";
        return;
    }
    // Anything but a plain file of a sane size is set aside like broken JSON.
    const QByteArray bytes = read.bytes;

    QJsonParseError parseError;
    // Bytes are parsed only after a complete read; in the other cases the document stays empty and
    // the check below sends it down the set-aside path.
    const QJsonDocument parsed = read.status == statefile::Status::Read
        ? QJsonDocument::fromJson(bytes, &parseError)
        : QJsonDocument();
    if (read.status != statefile::Status::Read || parseError.error != QJsonParseError::NoError
        || !parsed.isObject()) {
        // Valid JSON that is not an object has no parser error of its own.
        const QString reason = read.status != statefile::Status::Read ? read.error
            : parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                           : QStringLiteral("the document is not an object");
        const QString aside = setAsidePath();
        // The damaged file has to be out of the way before save() runs, since that writes to the
        // same path. An empty name means no free one was found and counts as a failed move.
        if (aside.isEmpty() || !QFile::rename(m_path, aside)) {
            // Saving now would destroy the only copy of what the player had.
            m_keepUnreadFile = true;
            m_document = defaults();
            qCWarning(lcConfig) << "Configuration was not valid JSON (" << reason
                                << ") and could not be moved aside; using defaults without "
                                   "saving";
            return;
        }
        qCWarning(lcConfig) << "Configuration was not valid JSON (" << reason << "), moved to"
                            << aside << "and reverted to defaults";
        m_document = defaults();
        save();
        return;
    }

    // The merged result is not written back here; defaults filled in reach the disk with the next
    // save.
    m_document = mergedOverDefaults(parsed.object());
    qCInfo(lcConfig) << "Loaded configuration from" << m_path;
}

QString ConfigManager::setAsidePath() const
{
    // Two damaged files within one second would share a name, and rename
    // never replaces, so step on to the next free second.
    const QDateTime now = QDateTime::currentDateTime();
    // If the name for 12:00:00 is taken, the one for 12:00:01 is tried, and so on. The stamp can
    // therefore run slightly ahead of the real time.
    for (int offset = 0; offset < kSetAsideAttempts; ++offset) {
        const QString candidate =
            m_path + QStringLiteral(".corrupt-")
            + now.addSecs(offset).toString(QStringLiteral("yyyyMMddHHmmss"));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

// Returns true only once the file has been written. After a failure the document stays in memory,
// but no retry is scheduled; the next setValue() starts the timer again.
bool ConfigManager::save()
{
    // Stopped first, so a direct call also covers a pending delayed save and the same document is
    // not written twice.
    m_saveTimer.stop();

    if (m_keepUnreadFile) {
        qCWarning(lcConfig) << "Configuration not saved: the file" << m_path
                            << "could not be read or moved aside and is left alone";
        return false;
    }

    const QString folder = paths::dataDirectory();
    if (!paths::ensureDirectory(folder)) {
        qCWarning(lcConfig) << "Could not create configuration directory" << folder;
        return false;
    }

    const QByteArray bytes = QJsonDocument(m_document).toJson(QJsonDocument::Indented);
    QString reason;
    // The Text flag gives the file the platform's own line endings.
    switch (writeFileAtomically(m_path, bytes, &reason, QIODevice::Text)) {
    case AtomicWrite::Written:
        return true;
    case AtomicWrite::NotOpened:
        qCWarning(lcConfig) << "Could not open configuration for writing:" << reason;
        return false;
    case AtomicWrite::NotWritten:
        qCWarning(lcConfig) << "Failed to commit configuration:" << reason;
        return false;
    }
    return false;
}

// Walks the document one part at a time. A missing key, an explicit null in the file and a path
// that runs through a plain value all give the default: "window.width.x" stops at the number 1400,
// which has no members.
QVariant ConfigManager::value(const QString &key, const QVariant &defaultValue) const
{
    const QStringList parts = key.split(QLatin1Char('.'));
    QJsonValue current(m_document);
    for (const QString &part : parts) {
        if (!current.isObject()) {
            current = QJsonValue(QJsonValue::Null);
            break;
        }
        current = current.toObject().value(part);
    }
    if (current.isUndefined() || current.isNull())
        return defaultValue;
    return current.toVariant();
}

// In the typed getters the default stands in for an absent value only. A value of the wrong type
// goes through QVariant's conversion, so intValue() on the text "abc" gives 0, not the default.
bool ConfigManager::boolValue(const QString &key, bool defaultValue) const
{
    return value(key, defaultValue).toBool();
}

int ConfigManager::intValue(const QString &key, int defaultValue) const
{
    return value(key, defaultValue).toInt();
}

QString ConfigManager::stringValue(const QString &key, const QString &defaultValue) const
{
    return value(key, defaultValue).toString();
}

void ConfigManager::setValue(const QString &key, const QVariant &newValue)
{
    // Setting an equal value neither restarts the timer nor emits a signal, which also stops loops
    // between a control and the setting it is bound to.
    if (value(key, QVariant()) == newValue)
        return;

    m_document = withValue(m_document, key.split(QLatin1Char('.')), 0,
                           QJsonValue::fromVariant(newValue));
    // Starting a running timer begins its interval again: changes at 0 and 300 ms lead to one
    // write at 700 ms. The document is updated before the signal, so slots already read the new
    // value.
    m_saveTimer.start();
    emit changed(key, newValue);
}

// Saves at once instead of waiting for the timer, and emits reset() alone; listeners to changed()
// hear nothing about the individual keys.
void ConfigManager::resetToDefaults()
{
    qCInfo(lcConfig) << "Resetting launcher configuration to defaults";
    m_document = defaults();
    save();
    emit reset();
}

} // namespace orvel
