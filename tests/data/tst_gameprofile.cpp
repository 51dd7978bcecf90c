/*
 * Tests how a game profile is put together in layers: the values built into the type, then a
 * bundled JSON document, then an optional game.json. Records are flattened by describe() to "key:
 * value" lines, and a test names only the lines it expects to change, which withChanges() lays
 * over a baseline. GameProfile::instance() is one record per process, so its override rules are
 * checked in child processes: runProbe() copies this very program to another folder and starts it
 * with an environment variable set, and main() then prints the profile instead of running tests.
 */
#include "data/gameprofile.h"

#include "support/logcapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstdio>
#include <thread>
#include <vector>

using namespace orvel;
using orvel::test::LogCapture;

namespace {

// Its mere presence turns main() into the probe, and its value picks the mode. runProbe() sets it
// in the child's environment only, so the parent goes on running tests.
const char probeVariable[] = "ORVEL_TEST_PROFILE_PROBE";

// Every member as "key: value" lines, so a comparison names what differs.
QStringList describe(const GameProfile &profile)
{
    // Each channel reads id|name|description|manifest, so one that has only an id gives "beta|||".
    // All channels end up in a single line, which lets withChanges() swap the whole list at once.
    QStringList channels;
    for (const ReleaseChannel &channel : profile.channels)
        channels << QStringList{channel.id, channel.name, channel.description, channel.manifest}.join(QLatin1Char('|'));
    // The keys must stay unique, because withChanges() finds a line by its key. A member left out
    // here would go unnoticed by the comparisons built on describe().
    return {
        QStringLiteral("studio: ") + profile.studio,
        QStringLiteral("gameId: ") + profile.gameId,
        QStringLiteral("title: ") + profile.title,
        QStringLiteral("tagline: ") + profile.tagline,
        QStringLiteral("description: ") + profile.description,
        QStringLiteral("developmentStage: ") + profile.developmentStage,
        QStringLiteral("installFolderName: ") + profile.installFolderName,
        QStringLiteral("executable: ") + profile.executable,
        QStringLiteral("estimatedInstallSize: ") + QString::number(profile.estimatedInstallSize),
        QStringLiteral("channels: ") + channels.join(QStringLiteral("; ")),
        QStringLiteral("defaultChannel: ") + profile.defaultChannel,
        QStringLiteral("endpoints.news: ") + profile.endpoints.news,
        QStringLiteral("endpoints.status: ") + profile.endpoints.status,
        QStringLiteral("links.discord: ") + profile.links.discord,
        QStringLiteral("links.website: ") + profile.links.website,
        QStringLiteral("links.support: ") + profile.links.support,
        QStringLiteral("artwork.hero: ") + profile.artwork.hero,
        QStringLiteral("artwork.studioLogo: ") + profile.artwork.studioLogo,
        QStringLiteral("artwork.gameLogo: ") + profile.artwork.gameLogo,
    };
}

// The description with the given "key: value" lines put in place of their keys.
QStringList withChanges(QStringList lines, const QStringList &changes)
{
    // Changes are applied in turn, each to the line with the same key; lines without a change keep
    // their place and value, so the result can be compared with describe() directly.
    for (const QString &change : changes) {
        // Cuts at the first ": " only, so a value may contain the separator itself: "title: A: B"
        // still gives the key "title: ". Keeping the separator in the key stops it from matching a
        // longer key that merely begins with the same word.
        const QString key = change.section(QStringLiteral(": "), 0, 0) + QStringLiteral(": ");
        bool found = false;
        for (QString &line : lines) {
            if (line.startsWith(key)) {
                line = change;
                found = true;
            }
        }
        // A mistyped key would change nothing, and the row would then test something other than
        // what it says, so the run stops at once.
        if (!found)
            qFatal("unknown profile key in test data: %s", qPrintable(change));
    }
    return lines;
}

// Loads the bundled resource with an empty override path, so no override takes part. As a baseline
// it is better than an empty record: its texts are filled, which tells "kept the old value" apart
// from "was reset".
GameProfile shipped()
{
    return GameProfile::load(QStringLiteral(":/data/game.json"), QString());
}

// Gives false if the file cannot be opened or if fewer bytes are taken than given. Empty content
// counts as success, since write() then returns 0. The file is closed when the local QFile goes
// out of scope, so the caller can read it right away.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Result of one child run. If ran is false, only failure has a meaning and both lists are empty;
// if it is true, the lists hold the child's two streams split into lines.
struct ProbeOutput
{
    bool ran = false;
    QString failure;
    QStringList out;
    QStringList err;
};

// Runs a copy of this test program placed in programDir, so the real
// instance() looks for its override beside that copy. mode "early" asks for
// the profile before the application object exists.
ProbeOutput runProbe(const QString &programDir, const QString &workingDir, const QString &mode)
{
    ProbeOutput result;
    const QString program = QDir(programDir).filePath(QStringLiteral("profile-probe"));
    // QFile::copy() refuses to overwrite, so the existence check lets a second run in the same
    // folder use the first copy again.
    if (!QFile::exists(program) && !QFile::copy(QCoreApplication::applicationFilePath(), program)) {
        result.failure = QStringLiteral("cannot copy the test program to ") + program;
        return result;
    }
    QProcess probe;
    // Starts from the parent's environment, because the copied program may need the same settings
    // to start, such as library search paths.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(probeVariable), mode);
    // Fixes the shape of the log lines to type|category|message, the form the expected stderr
    // lines are written in, even if the parent runs with another pattern.
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{type}|%{category}|%{message}"));
    // Inherited rules could silence the info lines or add others, and the comparison of stderr is
    // exact.
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    probe.setProcessEnvironment(environment);
    probe.setWorkingDirectory(workingDir);
    probe.start(program, {});
    // waitForFinished() gives false after 20 seconds and also when the program could not be
    // started. A child still running then is killed when the local QProcess is destroyed. The
    // child's stderr joins the text because a non-zero exit code alone is no error to QProcess, so
    // errorString() would not explain it.
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        result.failure = QStringLiteral("probe failed: ") + probe.errorString() + QLatin1Char(' ')
            + QString::fromUtf8(probe.readAllStandardError());
        return result;
    }
    result.ran = true;
    // SkipEmptyParts drops the empty piece behind the final newline that main() writes. Each line
    // from describe() begins with its key, so none is lost even when its value is empty.
    result.out = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    result.err = QString::fromUtf8(probe.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return result;
}

} // namespace

// Qt Test runs the slots in the order of their declaration. A slot named x_data() fills a table,
// and x() then runs once for each of its rows, fetching the columns by name.
class TestGameProfile : public QObject
{
    Q_OBJECT

private slots:
    // First, so that the process-wide record is loaded by racing threads.
    void instanceLoadsOnceFromAnyThread();

    void builtInValues();
    void shippedResource();
    void applyJson_data();
    void applyJson();
    void channelsReplaced_data();
    void channelsReplaced();
    void malformedJson_data();
    void malformedJson();
    void layers_data();
    void layers();
    void channelLookup_data();
    void channelLookup();
    void overrideBesideExecutable_data();
    void overrideBesideExecutable();
    void noOverrideFromWorkingDirectory();
};

// Eight threads ask for the instance and each stores the address it got in its own element of the
// vector, so the writes need no lock. Equal addresses show that one object is shared; its content
// is compared after that.
void TestGameProfile::instanceLoadsOnceFromAnyThread()
{
    // Sized before the threads start, since growing the vector later would move the elements they
    // write to.
    std::vector<const GameProfile *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &GameProfile::instance(); });
    // Joined before the first QCOMPARE, which returns from the function on failure: destroying a
    // std::thread that was not joined ends the program.
    for (std::thread &thread : threads)
        thread.join();
    for (const GameProfile *profile : seen)
        QCOMPARE(profile, &GameProfile::instance());

    // Nothing lies beside the test program, so the record is the bundled one.
    QVERIFY(!QFile::exists(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("game.json"))));
    // Compared by content, because shipped() returns a separate record with an address of its own.
    QCOMPARE(describe(GameProfile::instance()), describe(shipped()));
}

// Holds the built-in values to literals. layers() uses GameProfile() itself as its baseline and
// would silently follow a changed default. The default channel is "release" although the list is
// empty, a state for which channel() gives an empty record.
void TestGameProfile::builtInValues()
{
    const GameProfile profile;
    // The extra parentheses keep the commas in the braced list from being taken as further macro
    // arguments.
    QCOMPARE(describe(profile), (QStringList{
        "studio: ORVEL GAMES", "gameId: coldmeridian", "title: COLD MERIDIAN", "tagline: ",
        "description: ", "developmentStage: ", "installFolderName: ColdMeridian", "executable: ",
        "estimatedInstallSize: 0", "channels: ", "defaultChannel: release", "endpoints.news: ",
        "endpoints.status: ", "links.discord: ", "links.website: ", "links.support: ",
        "artwork.hero: ", "artwork.studioLogo: ", "artwork.gameLogo: "}));
}

// Other tests take shipped() as their baseline and would follow a change in the resource; here its
// values are held to literals.
void TestGameProfile::shippedResource()
{
    // Has to exist before the load. A missing resource would still give a record with the right
    // studio, game id and title from the built-in values; the empty log rules that out.
    LogCapture log;
    const GameProfile profile = shipped();
    QCOMPARE(log.lines(), QStringList());

    QCOMPARE(profile.studio, QStringLiteral("ORVEL GAMES"));
    QCOMPARE(profile.gameId, QStringLiteral("coldmeridian"));
    QCOMPARE(profile.title, QStringLiteral("COLD MERIDIAN"));
    QVERIFY(!profile.tagline.isEmpty());
    QVERIFY(!profile.description.isEmpty());
    QCOMPARE(profile.developmentStage, QStringLiteral("IN DEVELOPMENT"));
    QCOMPARE(profile.installFolderName, QStringLiteral("ColdMeridian"));
    QCOMPARE(profile.executable, QStringLiteral("ColdMeridian/Binaries/Win64/ColdMeridian-Win64-Shipping.exe"));
    QCOMPARE(profile.defaultChannel, QStringLiteral("release"));

    // The order counts as well as the content: channel() falls back to the first entry when
    // neither the wanted id nor the default exists, which makes "release" the last resort here.
    const QStringList ids{"release", "beta", "playtest", "dev"};
    const QStringList names{"Release", "Beta", "Playtest", "Development"};
    // Checked ahead of the loop, which reads four entries by index; on a different size QCOMPARE
    // leaves the function first.
    QCOMPARE(profile.channels.size(), 4);
    QString host;
    for (int i = 0; i < 4; ++i) {
        const ReleaseChannel &channel = profile.channels[i];
        QCOMPARE(channel.id, ids[i]);
        QCOMPARE(channel.name, names[i]);
        QVERIFY2(!channel.description.isEmpty(), qPrintable(channel.id));
        const QUrl manifest(channel.manifest);
        QCOMPARE(manifest.scheme(), QStringLiteral("https"));
        QCOMPARE(manifest.path(), QStringLiteral("/coldmeridian/%1/manifest.json").arg(ids[i]));
        // The first channel sets the host that the other three must share, so the test needs no
        // host name of its own.
        if (i == 0)
            host = manifest.host();
        QCOMPARE(manifest.host(), host);
    }
    // The top-level domain .example is reserved for documentation and cannot be registered.
    QVERIFY(host.endsWith(QLatin1String(".example")));
    QCOMPARE(profile.channels[0].description, QStringLiteral("The stable public build. Recommended for everyone."));
    QCOMPARE(profile.channels[1].description, QStringLiteral("Next release candidate. Expect rough edges and occasional downtime."));
    QCOMPARE(profile.channels[3].description, QStringLiteral("Internal builds straight off the branch. Orvel Games team only."));

    const QUrl news(profile.endpoints.news);
    const QUrl status(profile.endpoints.status);
    QCOMPARE(news.scheme(), QStringLiteral("https"));
    QCOMPARE(news.path(), QStringLiteral("/api/v1/news"));
    QCOMPARE(status.scheme(), QStringLiteral("https"));
    QCOMPARE(status.path(), QStringLiteral("/api/v1/status"));
    QCOMPARE(status.host(), news.host());
    QVERIFY(news.host().endsWith(QLatin1String(".example")));

    // The link is passed as the failure message, since the loop would otherwise not tell which of
    // the three is wrong.
    for (const QString &link : {profile.links.discord, profile.links.website, profile.links.support}) {
        const QUrl url(link);
        QVERIFY2(url.scheme() == QLatin1String("https") && url.host().endsWith(QLatin1String(".example")), qPrintable(link));
    }
    // Support leads to the same address as Discord, so the two links in the resource have to be
    // changed together.
    QCOMPARE(profile.links.support, profile.links.discord);

    QCOMPARE(profile.artwork.hero, QStringLiteral("images/hero.jpg"));
    QCOMPARE(profile.artwork.studioLogo, QStringLiteral("images/orvel-wordmark.png"));
    QCOMPARE(profile.artwork.gameLogo, QStringLiteral("images/coldmeridian-wordmark.png"));
}

// Rows are read against the shipped profile: "changes" holds the lines that must differ after the
// call, and an empty list means the document is accepted without effect. Together they set the
// rule that an empty text, a value of the wrong type or an unknown key leaves the member as it
// was, with no error and no log line.
void TestGameProfile::applyJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("changes");

    QTest::newRow("only a title") << QByteArray(R"({"title": "X"})") << QStringList{"title: X"};
    QTest::newRow("empty object") << QByteArray("{}") << QStringList();
    QTest::newRow("empty title keeps the title") << QByteArray(R"({"title": ""})") << QStringList();
    QTest::newRow("numeric title keeps the title") << QByteArray(R"({"title": 5, "studio": null})") << QStringList();
    QTest::newRow("every root text")
        << QByteArray(R"({"studio": "S", "gameId": "g", "title": "T", "tagline": "tl", "description": "d",
                          "developmentStage": "ALPHA", "installFolderName": "F", "executable": "bin/game"})")
        << QStringList{"studio: S", "gameId: g", "title: T", "tagline: tl", "description: d",
                       "developmentStage: ALPHA", "installFolderName: F", "executable: bin/game"};
    // 53687091200 is 50 times 1024 cubed, well past 32 bits, so the row fails if the size passes
    // through an int on its way.
    QTest::newRow("size") << QByteArray(R"({"estimatedInstallSize": 53687091200})")
                          << QStringList{"estimatedInstallSize: 53687091200"};
    QTest::newRow("size fraction dropped") << QByteArray(R"({"estimatedInstallSize": 1234.9})")
                                           << QStringList{"estimatedInstallSize: 1234"};
    // The fraction is dropped towards zero on both sides: 1234.9 gives 1234, and -5.7 gives -5
    // where rounding down would give -6. A negative size is taken over here, not ignored.
    QTest::newRow("negative size truncated toward zero") << QByteArray(R"({"estimatedInstallSize": -5.7})")
                                                         << QStringList{"estimatedInstallSize: -5"};
    QTest::newRow("size as digits in a string") << QByteArray(R"({"estimatedInstallSize": "123"})") << QStringList();
    QTest::newRow("size as a boolean") << QByteArray(R"({"estimatedInstallSize": true})") << QStringList();
    // No 64-bit value exists for it; the previous size stays rather than an arbitrary one.
    QTest::newRow("size beyond 64 bits") << QByteArray(R"({"estimatedInstallSize": 1e30})") << QStringList();
    // An empty array counts as not given. One with entries replaces the list, as
    // channelsReplaced_data() shows.
    QTest::newRow("empty channels keep the list") << QByteArray(R"({"channels": []})") << QStringList();
    QTest::newRow("channels not an array") << QByteArray(R"({"channels": {"id": "x"}})") << QStringList();
    QTest::newRow("default channel") << QByteArray(R"({"defaultChannel": "beta"})") << QStringList{"defaultChannel: beta"};
    // Groups are merged member by member: only news is given, so the status address from the
    // resource has to survive.
    QTest::newRow("one endpoint") << QByteArray(R"({"endpoints": {"news": "https://n.example/feed"}})")
                                  << QStringList{"endpoints.news: https://n.example/feed"};
    QTest::newRow("endpoints not an object") << QByteArray(R"({"endpoints": "https://n.example/feed"})") << QStringList();
    QTest::newRow("empty endpoint keeps it") << QByteArray(R"({"endpoints": {"status": ""}})") << QStringList();
    QTest::newRow("links")
        << QByteArray(R"({"links": {"discord": "https://d.example", "website": "https://w.example", "support": "https://s.example"}})")
        << QStringList{"links.discord: https://d.example", "links.website: https://w.example", "links.support: https://s.example"};
    QTest::newRow("artwork") << QByteArray(R"({"artwork": {"hero": "h.png", "gameLogo": "g.png"}})")
                             << QStringList{"artwork.hero: h.png", "artwork.gameLogo: g.png"};
    // These names have a meaning only inside "endpoints" and "artwork"; at the root they are
    // unknown keys.
    QTest::newRow("group keys at the root are not groups") << QByteArray(R"({"news": "x", "hero": "y"})") << QStringList();
    QTest::newRow("unknown keys") << QByteArray(R"({"foo": 1, "links": {"forum": "x"}, "artwork": {"banner": "b"}})")
                                  << QStringList();
}

void TestGameProfile::applyJson()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, changes);

    GameProfile profile = shipped();
    // Taken before the call below, which changes the profile in place. The log capture starts
    // after the load, so it holds only what applyJson() itself reports.
    const QStringList expected = withChanges(describe(profile), changes);
    LogCapture log;
    QVERIFY(profile.applyJson(json));
    QCOMPARE(log.lines(), QStringList());
    QCOMPARE(describe(profile), expected);
}

// Each expected channel is written as describe() prints it, id|name|description|manifest, with
// missing or wrongly typed texts left empty. Unlike the groups, the channel list is replaced as a
// whole.
void TestGameProfile::channelsReplaced_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("channels");

    QTest::newRow("one entry replaces all four")
        << QByteArray(R"({"channels": [{"id": "qa", "name": "QA", "description": "d", "manifest": "https://m.example/qa.json"}]})")
        << QStringList{"qa|QA|d|https://m.example/qa.json"};
    // Two of the six elements survive. Those with a missing, empty or numeric id are dropped, and
    // so is the one that is no object; "b" stays although its name is a number, and that name
    // reads as empty.
    QTest::newRow("entries without an id are dropped")
        << QByteArray(R"({"channels": [{"name": "no id"}, {"id": "a", "name": "A"}, {"id": "", "name": "empty"},
                                       "not an object", {"id": 7}, {"id": "b", "name": 3, "extra": true}]})")
        << QStringList{"a|A||", "b|||"};
    // Duplicates are kept, not refused; channel() then gives the first of them, as
    // channelLookup_data() shows.
    QTest::newRow("duplicate ids stay in order")
        << QByteArray(R"({"channels": [{"id": "x", "name": "first"}, {"id": "y"}, {"id": "x", "name": "second"}]})")
        << QStringList{"x|first||", "y|||", "x|second||"};
    // The shipped beta channel has a description and a manifest address, and both must be gone
    // afterwards.
    QTest::newRow("ids are not merged with the old list")
        << QByteArray(R"({"channels": [{"id": "beta", "name": "Only beta"}]})")
        << QStringList{"beta|Only beta||"};
    // A non-empty array replaces the list even when none of its entries survive.
    QTest::newRow("no usable entry")
        << QByteArray(R"({"channels": [{"name": "no id"}]})") << QStringList();
}

void TestGameProfile::channelsReplaced()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, channels);

    GameProfile profile = shipped();
    // With no surviving entry this gives "channels: " with nothing behind it, which withChanges()
    // still matches by its key.
    const QStringList expected = withChanges(describe(profile), {QStringLiteral("channels: ") + channels.join(QStringLiteral("; "))});
    QVERIFY(profile.applyJson(json));
    QCOMPARE(describe(profile), expected);
}

void TestGameProfile::malformedJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("parserError");

    // No bytes at all are an error, whereas "{}" is accepted as a document that changes nothing.
    QTest::newRow("empty") << QByteArray() << "illegal value";
    QTest::newRow("unquoted value") << QByteArray(R"({"title": X})") << "illegal number";
    // The object ahead of the garbage is complete, yet its title must not be taken over.
    QTest::newRow("trailing garbage") << QByteArray(R"({"title": "X"} and more)") << "garbage at the end of the document";
    QTest::newRow("single quotes") << QByteArray("{'title': 'X'}") << "unterminated object";
    // An array is valid JSON, so the parser has no error to report. The document is refused
    // because its root is not an object, and the log line carries the parser's text for success.
    QTest::newRow("array document") << QByteArray(R"([{"title": "X"}])") << "no error occurred";
}

// A refused document gives false, logs exactly one warning with the parser's text and leaves the
// profile as it was before the call.
void TestGameProfile::malformedJson()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, parserError);

    GameProfile profile = shipped();
    const QStringList before = describe(profile);
    LogCapture log;
    QVERIFY(!profile.applyJson(json));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("WARN orvel.app: Game profile is not valid JSON: \"%1\"").arg(parserError)});
    QCOMPARE(describe(profile), before);
}

// Rows describe the two files on disk and what is left once load() has applied them over the
// built-in values, resource first and override second. What "changes" does not name must still
// have its built-in value.
void TestGameProfile::layers_data()
{
    QTest::addColumn<QString>("resourceMode"); // "file" or "missing"
    QTest::addColumn<QByteArray>("resource");
    QTest::addColumn<QString>("overrideMode"); // "none", "file" or "directory"
    QTest::addColumn<QByteArray>("overrideText");
    QTest::addColumn<QStringList>("changes");  // against the built-in values
    QTest::addColumn<QStringList>("log");      // %1 stands for the override path

    const QByteArray resource(R"({"title": "FROM RESOURCE", "studio": "RES STUDIO", "channels": [{"id": "release"}, {"id": "beta"}]})");
    const QStringList fromResource{"title: FROM RESOURCE", "studio: RES STUDIO", "channels: release|||; beta|||"};
    const QString missing = QStringLiteral("WARN orvel.app: Bundled game profile missing; using built-in defaults");
    const QString applying = QStringLiteral("INFO orvel.app: Applying game profile override from \"%1\"");

    QTest::newRow("resource only") << "file" << resource << "none" << QByteArray() << fromResource << QStringList();
    // Only the title comes from the override. The studio shows through from the resource, and the
    // empty channel array keeps the resource's two channels.
    QTest::newRow("override on top")
        << "file" << resource << "file" << QByteArray(R"({"title": "FROM OVERRIDE", "channels": []})")
        << QStringList{"title: FROM OVERRIDE", "studio: RES STUDIO", "channels: release|||; beta|||"}
        << QStringList{applying};
    // The text breaks off behind a readable title, but nothing of it may be applied. The override
    // is announced before it is parsed, so both log lines appear, in this order.
    QTest::newRow("broken override keeps the resource")
        << "file" << resource << "file" << QByteArray(R"({"title": "FROM OVERRIDE",)") << fromResource
        << QStringList{applying, "WARN orvel.app: Game profile is not valid JSON: \"unterminated object\""};
    // A folder named game.json cannot be read as a file. It counts as no override: neither the
    // applying line nor a warning is logged.
    QTest::newRow("unreadable override is skipped quietly")
        << "file" << resource << "directory" << QByteArray() << fromResource << QStringList();
    QTest::newRow("missing resource")
        << "missing" << QByteArray() << "none" << QByteArray() << QStringList() << QStringList{missing};
    QTest::newRow("missing resource, override still applied")
        << "missing" << QByteArray() << "file" << QByteArray(R"({"title": "FROM OVERRIDE"})")
        << QStringList{"title: FROM OVERRIDE"} << QStringList{missing, applying};
    QTest::newRow("broken resource keeps the built-in values")
        << "file" << QByteArray("not json") << "none" << QByteArray() << QStringList()
        << QStringList{"WARN orvel.app: Game profile is not valid JSON: \"illegal value\""};
    // A refused resource does not stop the override, which then lands on the built-in values.
    QTest::newRow("resource not an object")
        << "file" << QByteArray(R"(["title"])") << "file" << QByteArray(R"({"studio": "OVR"})")
        << QStringList{"studio: OVR"}
        << QStringList{"WARN orvel.app: Game profile is not valid JSON: \"no error occurred\"", applying};
}

// Because load() takes both paths as arguments, the layers can be tested with files in a fresh
// folder, without the compiled-in resource or a child process.
void TestGameProfile::layers()
{
    QFETCH(QString, resourceMode);
    QFETCH(QByteArray, resource);
    QFETCH(QString, overrideMode);
    QFETCH(QByteArray, overrideText);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, log);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString resourcePath = dir.filePath(QStringLiteral("bundled.json"));
    const QString overridePath = dir.filePath(QStringLiteral("game.json"));
    if (resourceMode == QLatin1String("file"))
        QVERIFY(writeFile(resourcePath, resource));
    // For "none" nothing is created, so load() gets a path that does not exist; the expected log
    // of those rows shows that this is no reason for a warning.
    if (overrideMode == QLatin1String("file"))
        QVERIFY(writeFile(overridePath, overrideText));
    else if (overrideMode == QLatin1String("directory"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("game.json")));

    QStringList expectedLog;
    // The folder is new for each row, so its path can only be filled in now. arg() warns when a
    // text has no place marker, so lines without one are taken as they are.
    for (const QString &line : log)
        expectedLog << (line.contains(QLatin1String("%1")) ? line.arg(overridePath) : line);

    LogCapture capture;
    const GameProfile profile = GameProfile::load(resourcePath, overridePath);
    QCOMPARE(capture.lines(), expectedLog);
    QCOMPARE(describe(profile), withChanges(describe(GameProfile()), changes));
}

// The lookup has three steps: the wanted id, then the default channel, then the first entry. An
// empty list leaves nothing to fall back on and gives an empty record.
void TestGameProfile::channelLookup_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("defaultChannel");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expected"); // "id#position", or empty for the empty record

    const QStringList four{"release", "beta", "playtest", "dev"};
    QTest::newRow("known id") << four << "release" << "playtest" << "playtest#2";
    QTest::newRow("unknown id gives the default") << four << "beta" << "nightly" << "beta#1";
    QTest::newRow("empty id gives the default") << four << "dev" << "" << "dev#3";
    // "Beta" counts as unknown and falls to the default at position 0; a match that ignored case
    // would give beta#1.
    QTest::newRow("ids are case-sensitive") << four << "release" << "Beta" << "release#0";
    QTest::newRow("default missing too gives the first") << four << "stable" << "nightly" << "release#0";
    QTest::newRow("no channels") << QStringList() << "release" << "release" << "";
    QTest::newRow("duplicate ids give the first") << QStringList{"a", "x", "x"} << "a" << "x" << "x#1";
    QTest::newRow("duplicate default gives the first") << QStringList{"a", "d", "d"} << "d" << "zzz" << "d#1";
}

void TestGameProfile::channelLookup()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, defaultChannel);
    QFETCH(QString, query);
    QFETCH(QString, expected);

    GameProfile profile;
    profile.defaultChannel = defaultChannel;
    // The position goes into the name because the id cannot tell duplicates apart: in {a, x, x}
    // the two entries named x become "x#1" and "x#2", and the lookup must return "x#1".
    for (int i = 0; i < ids.size(); ++i)
        profile.channels.append({ids[i], QStringLiteral("%1#%2").arg(ids[i]).arg(i), QStringLiteral("d"), QStringLiteral("m")});

    const ReleaseChannel channel = profile.channel(query);
    QCOMPARE(channel.name, expected);
    if (expected.isEmpty()) {
        QVERIFY(channel.id.isEmpty());
        QVERIFY(channel.description.isEmpty());
        QVERIFY(channel.manifest.isEmpty());
    }
}

// Outcomes known from layers_data(), but reached through the real instance() in a child. The log
// lines therefore have the shape that runProbe() sets, with "info" and "warning" where LogCapture
// has INFO and WARN.
void TestGameProfile::overrideBesideExecutable_data()
{
    QTest::addColumn<QByteArray>("overrideText"); // null: no file
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("stderrLines");

    QTest::newRow("override applied")
        << QByteArray(R"({"title": "OVERRIDDEN"})") << "OVERRIDDEN"
        << QStringList{"info|orvel.app|Applying game profile override from \"%1\""};
    QTest::newRow("broken override ignored")
        << QByteArray("{oops") << "COLD MERIDIAN"
        << QStringList{"info|orvel.app|Applying game profile override from \"%1\"",
                       "warning|orvel.app|Game profile is not valid JSON: \"unterminated object\""};
    // A default-constructed QByteArray is null, which the test tells apart from an empty text and
    // takes to mean that no file is written.
    QTest::newRow("no override") << QByteArray() << "COLD MERIDIAN" << QStringList();
}

// The program folder and the working directory are the same here; noOverrideFromWorkingDirectory()
// keeps them apart.
void TestGameProfile::overrideBesideExecutable()
{
    QFETCH(QByteArray, overrideText);
    QFETCH(QString, title);
    QFETCH(QStringList, stderrLines);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString overridePath = QDir(dir.path()).filePath(QStringLiteral("game.json"));
    if (!overrideText.isNull())
        QVERIFY(writeFile(overridePath, overrideText));

    const ProbeOutput probe = runProbe(dir.path(), dir.path(), QStringLiteral("normal"));
    QVERIFY2(probe.ran, qPrintable(probe.failure));
    QCOMPARE(probe.out, withChanges(describe(shipped()), {QStringLiteral("title: ") + title}));

    QStringList expectedErr;
    // Paths are compared as text, where even a doubled separator would count as a difference,
    // hence the cleaned form.
    for (const QString &line : stderrLines)
        expectedErr << (line.contains(QLatin1String("%1")) ? line.arg(QDir::cleanPath(overridePath)) : line);
    QCOMPARE(probe.err, expectedErr);
}

// Puts a game.json into the working directory and none beside the copied program. Output equal to
// the shipped profile shows that the file was not applied.
void TestGameProfile::noOverrideFromWorkingDirectory()
{
    QTemporaryDir programDir;
    QTemporaryDir workingDir;
    QVERIFY(programDir.isValid() && workingDir.isValid());
    QVERIFY(writeFile(QDir(workingDir.path()).filePath(QStringLiteral("game.json")), R"({"title": "FROM CWD"})"));

    // Asked before the application object exists, the executable's folder is
    // unknown; the working directory must not stand in for it.
    const ProbeOutput probe = runProbe(programDir.path(), workingDir.path(), QStringLiteral("early"));
    QVERIFY2(probe.ran, qPrintable(probe.failure));
    QCOMPARE(probe.out, describe(shipped()));
    // Stderr must be empty too: no override was announced, and Qt had no cause to warn about a
    // request for the program's folder made before the application object exists.
    QCOMPARE(probe.err, QStringList());
}

// Plays two roles: with the probe variable set it prints the profile and exits with 0, otherwise
// it runs the tests. The check comes first because a child that ran the tests would start probes
// of its own.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(probeVariable)) {
        const bool early = qEnvironmentVariable(probeVariable) == QLatin1String("early");
        // In early mode the instance is asked for before QCoreApplication exists. The address is
        // kept and printed from later, so the output shows the record as that early request made
        // it.
        const GameProfile *profile = early ? &GameProfile::instance() : nullptr;
        QCoreApplication app(argc, argv);
        const QStringList lines = describe(profile ? *profile : GameProfile::instance());
        // Goes to stdout, because stderr carries the log lines, which the parent compares
        // separately.
        std::fputs(qPrintable(lines.join(QLatin1Char('\n')) + QLatin1Char('\n')), stdout);
        return 0;
    }
    // Needed before the tests run, as they ask for the program's path and folder.
    QCoreApplication app(argc, argv);
    TestGameProfile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gameprofile.moc"
