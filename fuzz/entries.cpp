/*
 * Feeds arbitrary bytes to the launcher's parsers and checks properties that must hold for
 * whatever comes out. Each entry point returns the first broken property as text, or an empty
 * string. Input the parser refuses is normally a pass, since the checks concern what was accepted
 * and how a refusal behaves. The configuration check goes through real files in the configuration
 * folder and clears that folder first, so prepare() has to redirect it beforehand.
 */
#include "fuzz/entries.h"

#include "app/configmanager.h"
#include "app/paths.h"
#include "data/gameprofile.h"
#include "data/manifest.h"
#include "data/newsfeed.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

namespace orvel::fuzz {

namespace {

// The split keeps empty parts, so a leading, trailing or doubled slash shows up as an empty
// segment: "a//b" gives "a", "" and "b" and fails. An empty path gives one empty segment and fails
// too.
bool segmentsAreSound(const QString &path)
{
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

// What every safe path must be, whatever the rule's own wording.
QString checkSafePath(const QString &path)
{
    // The check runs one way only: a refused path passes, however harmless it looks.
    if (!Manifest::isSafeRelativePath(path))
        return QString();
    if (path.size() > 260 || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QLatin1Char(':')) || !segmentsAreSound(path))
        return QStringLiteral("unsafe path accepted: %1").arg(path);
    // Qt's own normalisation serves as a second opinion on the segment test above.
    if (QDir::cleanPath(path) != path)
        return QStringLiteral("path not in clean form accepted: %1").arg(path);
    return QString();
}

// Expects a manifest whose valid flag is set; the caller filters out the refused ones.
QString checkManifest(const Manifest &manifest)
{
    // Paths are compared case-folded, so "Data/a.pak" and "data/A.pak" count as one file, as they
    // would on a case-insensitive file system.
    QSet<QString> folded;
    // A manifest that names no executable has nothing to find in the list, so the flag starts out
    // true.
    bool executableListed = manifest.executable.isEmpty();
    for (const ManifestFile &file : manifest.files) {
        if (!Manifest::isSafeRelativePath(file.path))
            return QStringLiteral("valid manifest with unsafe path %1").arg(file.path);
        // A SHA-256 digest is 32 bytes, hence 64 hex characters; requiring lower case leaves one
        // spelling per digest.
        if (file.size < 0 || file.sha256.size() != 64 || file.sha256 != file.sha256.toLower())
            return QStringLiteral("valid manifest with bad size or digest for %1").arg(file.path);
        if (folded.contains(file.path.toCaseFolded()))
            return QStringLiteral("valid manifest lists %1 twice").arg(file.path);
        folded.insert(file.path.toCaseFolded());
        // Unlike the duplicate test, this match is case-sensitive.
        executableListed = executableListed || file.path == manifest.executable;
    }
    if (!executableListed)
        return QStringLiteral("valid manifest without its executable");
    // Each size was found non-negative above, so a negative total would point to an overflowing
    // sum.
    if (manifest.version.isEmpty() || manifest.build < 0 || manifest.totalSize() < 0)
        return QStringLiteral("valid manifest without version, build or a sane total");
    return QString();
}

} // namespace

QString manifest(const QByteArray &data)
{
    // The raw bytes double as one path for the rule.
    const QString asPath = checkSafePath(QString::fromUtf8(data));
    if (!asPath.isEmpty())
        return asPath;

    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return QString();
    // The marker tells a parser that left the text alone from one that cleared it. A refusal must
    // replace it with a non-empty reason; a success must leave it as it is.
    QString error = QStringLiteral("untouched");
    const Manifest parsed = Manifest::fromJson(document.object(), &error);
    if (!parsed.valid)
        return error.isEmpty() || error == QLatin1String("untouched")
                   ? QStringLiteral("refusal without a reason")
                   : QString();
    if (error != QLatin1String("untouched"))
        return QStringLiteral("success touched the error text");
    const QString problem = checkManifest(parsed);
    if (!problem.isEmpty())
        return problem;

    // The installed record is this object written and read back.
    const Manifest again = Manifest::fromJson(parsed.toJson(), &error);
    // Comparing the file counts here lets the loop below use one index for both lists. If the
    // second parse succeeds but a field differs, the message still ends in "untouched".
    if (!again.valid || again.files.size() != parsed.files.size() || again.build != parsed.build
        || again.executable != parsed.executable || again.version != parsed.version)
        return QStringLiteral("manifest does not survive its own record: %1").arg(error);
    // Compares position by position, so a record that merely reorders the files fails as well.
    for (qsizetype i = 0; i < parsed.files.size(); ++i) {
        const ManifestFile &a = parsed.files.at(i);
        const ManifestFile &b = again.files.at(i);
        if (a.path != b.path || a.sha256 != b.sha256 || a.size != b.size
            || a.executable != b.executable || a.url != b.url)
            return QStringLiteral("file %1 changes in its own record").arg(a.path);
    }
    return QString();
}

QString newsFeed(const QByteArray &data)
{
    const QList<NewsArticle> articles = parseNewsFeed(data);
    for (qsizetype i = 0; i < articles.size(); ++i) {
        const NewsArticle &article = articles.at(i);
        if (!article.isUsable())
            return QStringLiteral("unusable article kept");
        // Checking neighbours is enough to prove the whole order; equal dates are allowed.
        if (i > 0 && articles.at(i - 1).date < article.date)
            return QStringLiteral("articles not newest first");
        if (article.category != article.category.toUpper())
            return QStringLiteral("category not in capitals");
        for (const NewsBlock &block : splitNewsBody(article.body)) {
            // Only paragraphs must have text; blocks of other kinds may be empty.
            if (block.text.isEmpty() && block.kind == NewsBlock::Paragraph)
                return QStringLiteral("empty paragraph");
            if (block.text != block.text.trimmed())
                return QStringLiteral("block text not trimmed");
        }
    }
    return QString();
}

QString profileOverride(const QByteArray &data)
{
    // Starts from the built-in defaults, so the checks below see them with the override laid on
    // top.
    GameProfile profile;
    const GameProfile before = profile;
    const bool applied = profile.applyJson(data);
    // A refusal must be all or nothing: values taken over before the parser gave up would show
    // here. Of the channels, only the number is compared.
    if (!applied && (profile.title != before.title || profile.channels.size() != before.channels.size()
                     || profile.estimatedInstallSize != before.estimatedInstallSize))
        return QStringLiteral("a refused override changed the profile");
    for (const ReleaseChannel &channel : profile.channels) {
        if (channel.id.isEmpty())
            return QStringLiteral("channel without an id kept");
    }
    // Holds for applied and refused overrides alike, so the defaults must fill these texts too.
    if (profile.title.isEmpty() || profile.installFolderName.isEmpty()
        || profile.defaultChannel.isEmpty())
        return QStringLiteral("an override emptied a required text");
    // The lookup the channel selector makes must answer for any id.
    const ReleaseChannel chosen = profile.channel(QStringLiteral("release"));
    // An override may list channels without "release"; the lookup must then still return one that
    // has an id. With an empty list there is nothing to choose, so that case is exempt.
    if (!profile.channels.isEmpty() && chosen.id.isEmpty())
        return QStringLiteral("no channel chosen from a non-empty list");
    return QString();
}

QString configuration(const QByteArray &data)
{
    const QString path = paths::configFilePath();
    const QDir folder = QFileInfo(path).dir();
    // A damaged file is set aside beside the configuration; start clean.
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));
    // Runs after the clearing, which finds nothing to remove when the folder does not exist yet.
    if (!paths::ensureDirectory(folder.path()))
        return QStringLiteral("cannot prepare %1").arg(folder.path());
    {
        // The inner scope closes the file, which flushes it to disk before load() reads it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return QStringLiteral("cannot write %1").arg(path);
    }

    QJsonObject loaded;
    {
        // The first manager is gone before the second one loads, so the two share nothing but the
        // file.
        ConfigManager config;
        config.load();
        loaded = config.document();
        // toInt() yields 0 for a missing or non-numeric value, so even damaged input must end up
        // with a real schema number.
        if (loaded.value(QLatin1String("schema")).toInt() != 1)
            return QStringLiteral("loaded configuration without schema 1");
        // Every getter the launcher uses must answer for any document.
        const QJsonObject defaults = ConfigManager::defaults();
        for (auto section = defaults.constBegin(); section != defaults.constEnd(); ++section) {
            // A top-level value that is not an object becomes an empty one here and contributes no
            // keys.
            const QJsonObject members = section.value().toObject();
            for (auto member = members.constBegin(); member != members.constEnd(); ++member) {
                const QString key = section.key() + QLatin1Char('.') + member.key();
                // The results are ignored on purpose: each key goes through every getter whatever
                // its type, and the only demand is that none of them crashes.
                config.value(key);
                config.boolValue(key, false);
                config.intValue(key, 0);
                config.stringValue(key);
            }
        }
        if (!config.save())
            return QStringLiteral("loaded configuration not saved");
    }
    // What was saved loads back unchanged.
    ConfigManager again;
    again.load();
    // The copy was taken before the getters and save() ran, so a change made by either shows up
    // here too.
    if (again.document() != loaded)
        return QStringLiteral("configuration changes when saved and loaded again");
    return QString();
}

bool prepare()
{
    // Static, so the folder lasts until the process exits and is then deleted with its contents.
    static QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    // On Linux, Qt looks for the configuration folder here first; HOME covers paths derived from
    // the home folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    qputenv("HOME", QFile::encodeName(folder.path()));
    return true;
}

void silenceMessages()
{
    // Fatal messages still get printed and abort, so a failure inside Qt stays visible as a crash.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtFatalMsg) {
            fprintf(stderr, "%s\n", qPrintable(message));
            abort();
        }
    });
}

} // namespace orvel::fuzz
