// The Debian package, built from this build folder with CPack and unpacked
// into a temporary folder (nothing is installed on the system): its fields
// and dependencies, its files, the desktop entry and metainfo as the desktop
// validators see them, the icons against fresh renders of the artwork, and
// the unpacked launcher itself, started with a fresh home.

#include "app/autostart.h"
#include "app/platform/autostartentry.h"
#include "support/httpstestserver.h"
#include "support/testca.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <memory>

using namespace orvel;

namespace {

const QString kAppId = QStringLiteral(ORVEL_APP_ID);
const QString kPackage = QStringLiteral(ORVEL_PACKAGE_NAME);
const QList<int> kIconSizes{16, 22, 24, 32, 48, 64, 128, 256, 512};
// Nothing listens on port 9 of the loopback: requests fail at once and
// nothing leaves the machine.
const QString kNowhere = QStringLiteral("https://127.0.0.1:9");

struct RunResult
{
    bool finished = false;
    int exitCode = -1;
    QString output; // standard output and error, merged
};

RunResult run(const QString &program, const QStringList &arguments, int timeoutMs = 60000,
              const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    RunResult result;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        result.output = process.errorString();
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        result.output = QString::fromLocal8Bit(process.readAll()) + QStringLiteral("\n(timed out)");
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

QString describe(const QString &what, const RunResult &result)
{
    return QStringLiteral("%1 (exit %2):\n%3").arg(what).arg(result.exitCode).arg(result.output);
}

// Key=value pairs of the [Desktop Entry] group.
QMap<QString, QString> desktopEntryKeys(const QString &contents)
{
    QMap<QString, QString> keys;
    bool inMain = false;
    for (const QString &line : contents.split(u'\n')) {
        if (line.startsWith(u'[')) {
            inMain = line.trimmed() == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (inMain && eq > 0 && !line.startsWith(u'#'))
            keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file and link below root, as sorted relative paths.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

bool writeProfileOverride(const QString &path, const QString &base)
{
    QJsonArray channels;
    for (const char *id : {"release", "beta"}) {
        channels.append(QJsonObject{
            {"id", QString::fromLatin1(id)},
            {"name", QString::fromLatin1(id)},
            {"manifest", QStringLiteral("%1/coldmeridian/%2/manifest.json").arg(base, QLatin1String(id))},
        });
    }
    const QJsonObject profile{
        {"channels", channels},
        {"endpoints", QJsonObject{{"news", kNowhere + "/api/v1/news"},
                                  {"status", kNowhere + "/api/v1/status"}}},
    };
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
           && file.write(QJsonDocument(profile).toJson()) > 0;
}

} // namespace

class tst_Package : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void controlFields();
    void dependenciesCoverWhatIsLinked();
    void fileList();
    void noPathOfTheBuildMachine();
    void desktopEntry();
    void metainfo();
    void icons_data();
    void icons();
    void unpackedLauncherStartsAndStops();
    void windowClassMatchesTheDesktopEntry();

private:
    QString root(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? m_root : QDir(m_root).filePath(relative);
    }
    QString desktopFile() const
    {
        return root(QStringLiteral("usr/share/applications/") + kAppId + QStringLiteral(".desktop"));
    }
    QString metainfoFile() const
    {
        return root(QStringLiteral("usr/share/metainfo/") + kAppId + QStringLiteral(".metainfo.xml"));
    }
    QString launcher() const { return root(QStringLiteral("usr/bin/OrvelLauncher")); }
    QProcessEnvironment freshHome(const QString &home) const;
    QMap<QString, QString> fields(const QStringList &names) const;

    std::unique_ptr<QTemporaryDir> m_work;
    QString m_deb;
    QString m_root;
    QString m_override; // a profile override placed beside the unpacked launcher
};

void tst_Package::initTestCase()
{
    const QString dpkgDeb = QStandardPaths::findExecutable(QStringLiteral("dpkg-deb"));
    const QString cpack = QStringLiteral(ORVEL_CPACK_COMMAND);
    if (dpkgDeb.isEmpty() || !QFileInfo(cpack).isExecutable())
        QSKIP("needs dpkg-deb and cpack");

    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    const QString out = m_work->filePath(QStringLiteral("package"));
    m_root = m_work->filePath(QStringLiteral("root"));

    // Its own output folder (and CPack's staging folder below it), so the
    // build folder is only read.
    const RunResult built = run(cpack, {QStringLiteral("-G"), QStringLiteral("DEB"),
                                        QStringLiteral("--config"),
                                        QStringLiteral(ORVEL_BINARY_DIR "/CPackConfig.cmake"),
                                        QStringLiteral("-B"), out},
                                240000);
    QVERIFY2(built.finished && built.exitCode == 0, qPrintable(describe("cpack", built)));
    const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
    QVERIFY2(debs.size() == 1, qPrintable(debs.join(u' ') + u'\n' + built.output));
    m_deb = QDir(out).filePath(debs.first());

    const RunResult extracted = run(dpkgDeb, {QStringLiteral("-x"), m_deb, m_root});
    QVERIFY2(extracted.finished && extracted.exitCode == 0,
             qPrintable(describe("dpkg-deb -x", extracted)));
    m_override = root(QStringLiteral("usr/bin/game.json"));
}

void tst_Package::cleanup()
{
    if (!m_override.isEmpty())
        QFile::remove(m_override);
}

QMap<QString, QString> tst_Package::fields(const QStringList &names) const
{
    QMap<QString, QString> values;
    for (const QString &name : names) {
        const RunResult result = run(QStringLiteral("dpkg-deb"),
                                     {QStringLiteral("--field"), m_deb, name});
        if (result.finished && result.exitCode == 0)
            values.insert(name, result.output.trimmed());
    }
    return values;
}

void tst_Package::controlFields()
{
    const RunResult info = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--info"), m_deb});
    QVERIFY2(info.finished && info.exitCode == 0, qPrintable(describe("dpkg-deb --info", info)));

    const QMap<QString, QString> f = fields({"Package", "Version", "Architecture", "Maintainer",
                                             "Section", "Priority", "Homepage", "Description",
                                             "Installed-Size", "Recommends"});
    QCOMPARE(f.value("Package"), kPackage);
    // One version everywhere: the one of project(VERSION).
    QCOMPARE(f.value("Version"), QStringLiteral(ORVEL_VERSION));
    const RunResult arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QCOMPARE(f.value("Architecture"), arch.output.trimmed());
    QCOMPARE(f.value("Maintainer"), QStringLiteral("Orvel Games <packages@orvelgames.example>"));
    QCOMPARE(f.value("Section"), QStringLiteral("games"));
    QCOMPARE(f.value("Priority"), QStringLiteral("optional"));
    QVERIFY2(f.value("Homepage").startsWith(QLatin1String("https://")), qPrintable(f.value("Homepage")));
    QVERIFY2(f.value("Recommends").contains(QLatin1String("qt6-wayland")), qPrintable(f.value("Recommends")));
    QVERIFY2(f.value("Installed-Size").toInt() > 0, qPrintable(f.value("Installed-Size")));

    // A summary line, then a wrapped long description.
    const QStringList description = f.value("Description").split(u'\n');
    QVERIFY2(description.size() > 2, qPrintable(f.value("Description")));
    QVERIFY2(description.first().size() <= 80, qPrintable(description.first()));
    for (const QString &line : description)
        QVERIFY2(line.size() <= 80, qPrintable(line));
}

void tst_Package::dependenciesCoverWhatIsLinked()
{
    const QString depends = fields({"Depends"}).value("Depends");
    QSet<QString> declared;
    for (const QString &item : depends.split(u',', Qt::SkipEmptyParts)) {
        for (const QString &alternative : item.split(u'|'))
            declared.insert(alternative.trimmed().section(u' ', 0, 0));
    }
    // Read at run time rather than linked: without it every request fails
    // its certificate check.
    QVERIFY2(declared.contains(QStringLiteral("ca-certificates")), qPrintable(depends));

    // Every library the shipped programs link comes from a package that the
    // Depends line names.
    QStringList checked;
    for (const QString &program : {launcher(), root(QStringLiteral("usr/bin/orvel-publish"))}) {
        const RunResult dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-d"), program});
        QVERIFY2(dynamic.finished && dynamic.exitCode == 0, qPrintable(describe("readelf", dynamic)));
        // Where the loader finds each one on this system.
        const RunResult resolved = run(QStringLiteral("ldd"), {program});
        QVERIFY2(resolved.finished && resolved.exitCode == 0, qPrintable(describe("ldd", resolved)));
        QMap<QString, QString> paths;
        const QRegularExpression found(QStringLiteral("^\\s*(\\S+) => (/\\S+)"),
                                       QRegularExpression::MultilineOption);
        for (auto it = found.globalMatch(resolved.output); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            paths.insert(m.captured(1), m.captured(2));
        }

        const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
        for (auto it = needed.globalMatch(dynamic.output); it.hasNext();) {
            const QString library = it.next().captured(1);
            if (library.startsWith(QLatin1String("ld-linux")))
                continue; // the loader, part of libc6
            const QString path = paths.value(library);
            QVERIFY2(!path.isEmpty(), qPrintable(library + " not found by ldd:\n" + resolved.output));
            // dpkg knows each file under one of the two names that merged
            // /usr gives it.
            const QString other = path.startsWith(QLatin1String("/usr/")) ? path.mid(4)
                                                                          : QStringLiteral("/usr") + path;
            RunResult owner = run(QStringLiteral("dpkg"), {QStringLiteral("-S"), path});
            if (owner.exitCode != 0)
                owner = run(QStringLiteral("dpkg"), {QStringLiteral("-S"), other});
            QVERIFY2(owner.finished && owner.exitCode == 0, qPrintable(describe("dpkg -S " + path, owner)));
            // "libqt6core6:amd64: /usr/lib/...".
            const QString package = owner.output.section(u':', 0, 0).trimmed();
            QVERIFY2(declared.contains(package),
                     qPrintable(QStringLiteral("%1 links %2 from %3, which Depends lacks: %4")
                                    .arg(QFileInfo(program).fileName(), library, package, depends)));
            checked << library;
        }
    }
    QVERIFY2(checked.contains(QStringLiteral("libQt6Widgets.so.6")), qPrintable(checked.join(u' ')));
}

void tst_Package::fileList()
{
    QStringList expected{
        QStringLiteral("usr/bin/OrvelLauncher"),
        QStringLiteral("usr/bin/orvel-publish"),
        QStringLiteral("usr/share/applications/%1.desktop").arg(kAppId),
        QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(kAppId),
        QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId),
        QStringLiteral("usr/share/doc/%1/copyright").arg(kPackage),
        QStringLiteral("usr/share/doc/%1/tabler-icons-LICENSE.txt").arg(kPackage),
    };
    for (const int size : kIconSizes)
        expected << QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId);
    // The fonts the build bundles beside the launcher, in the data folder;
    // their licences with the package's documentation.
    const QDir fonts(QStringLiteral(ORVEL_BIN_DIR "/fonts"));
    for (const QString &name : fonts.entryList(QDir::Files)) {
        if (name.endsWith(QLatin1String(".otf")) || name.endsWith(QLatin1String(".ttf")))
            expected << QStringLiteral("usr/share/%1/fonts/%2").arg(kPackage, name);
        else
            expected << QStringLiteral("usr/share/doc/%1/%2").arg(kPackage, name);
    }
    expected.sort();
    QCOMPARE(filesBelow(root()), expected);

    // Owned by root, programs executable, everything else plain and
    // readable by all.
    const RunResult listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), m_deb});
    QVERIFY2(listing.finished && listing.exitCode == 0, qPrintable(describe("dpkg-deb -c", listing)));
    for (const QString &line : listing.output.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList columns = line.simplified().split(u' ');
        QVERIFY2(columns.size() >= 6, qPrintable(line));
        QCOMPARE(columns.at(1), QStringLiteral("root/root"));
        const QString mode = columns.at(0);
        const QString path = columns.last();
        if (mode.startsWith(u'd'))
            QCOMPARE(mode, QStringLiteral("drwxr-xr-x"));
        else if (path.startsWith(QLatin1String("./usr/bin/")))
            QCOMPARE(mode, QStringLiteral("-rwxr-xr-x"));
        else
            QVERIFY2(mode == QLatin1String("-rw-r--r--"), qPrintable(line));
    }
}

void tst_Package::noPathOfTheBuildMachine()
{
#ifdef ORVEL_DEV_RESOURCES_DIR
    QSKIP("a debug build reads the source tree's resources by design");
#else
    // A shipped launcher never looks into the folders it was built from.
    const QList<QString> folders{QStringLiteral(ORVEL_SOURCE_DIR), QStringLiteral(ORVEL_BINARY_DIR)};
    for (const QString &relative : filesBelow(root())) {
        const QByteArray bytes = readBytes(root(relative));
        for (const QString &folder : folders) {
            const QByteArray utf16(reinterpret_cast<const char *>(folder.utf16()), folder.size() * 2);
            QVERIFY2(!bytes.contains(folder.toUtf8()) && !bytes.contains(utf16),
                     qPrintable(QStringLiteral("%1 names %2").arg(relative, folder)));
        }
    }
#endif
}

void tst_Package::desktopEntry()
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("needs desktop-file-validate (desktop-file-utils)");
    const RunResult validated = run(validator, {desktopFile()});
    QVERIFY2(validated.finished && validated.exitCode == 0 && validated.output.trimmed().isEmpty(),
             qPrintable(describe("desktop-file-validate", validated)));

    const QMap<QString, QString> keys = desktopEntryKeys(readText(desktopFile()));
    QCOMPARE(keys.value("Type"), QStringLiteral("Application"));
    QCOMPARE(keys.value("Categories"), QStringLiteral("Game;"));
    for (const char *key : {"Name", "GenericName", "Comment"})
        QVERIFY2(!keys.value(key).isEmpty(), key);
    // The command is the packaged program, found on the PATH.
    QCOMPARE(keys.value("Exec"), QStringLiteral("OrvelLauncher"));
    QVERIFY(QFileInfo(launcher()).isExecutable());
    QCOMPARE(keys.value("Icon"), kAppId);
    // Qt's X11 window class is the application name.
    QCOMPARE(keys.value("StartupWMClass"), QStringLiteral("OrvelLauncher"));

    // The autostart entry that the launcher writes: same file name, name
    // and icon as the menu's.
    QCOMPARE(QFileInfo(AutostartEntry::desktopEntryPath()).fileName(),
             QFileInfo(desktopFile()).fileName());
    const QString autostartContents =
        autostart::desktopEntryContents(autostart::desktopExecLine(QStringLiteral("/opt/Orvel Games/OrvelLauncher")));
    const QMap<QString, QString> autostartKeys = desktopEntryKeys(autostartContents);
    QCOMPARE(autostartKeys.value("Name"), keys.value("Name"));
    QCOMPARE(autostartKeys.value("Icon"), keys.value("Icon"));
    // And it passes the same validator.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile entry(dir.filePath(QFileInfo(desktopFile()).fileName()));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write(autostartContents.toUtf8());
    entry.close();
    const RunResult autostartValidated = run(validator, {entry.fileName()});
    QVERIFY2(autostartValidated.finished && autostartValidated.exitCode == 0
                 && autostartValidated.output.trimmed().isEmpty(),
             qPrintable(describe("desktop-file-validate (autostart entry)", autostartValidated)
                        + autostartContents));
}

void tst_Package::metainfo()
{
    const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (appstream.isEmpty())
        QSKIP("needs appstreamcli (appstream)");
    const RunResult validated = run(appstream, {QStringLiteral("validate"),
                                                QStringLiteral("--no-net"), metainfoFile()});
    QVERIFY2(validated.finished && validated.exitCode == 0,
             qPrintable(describe("appstreamcli validate", validated)));
    const RunResult tree = run(appstream, {QStringLiteral("validate-tree"),
                                           QStringLiteral("--no-net"), root()});
    QVERIFY2(tree.finished && tree.exitCode == 0,
             qPrintable(describe("appstreamcli validate-tree", tree)));

    QString id, launchable, firstRelease, rating, license;
    QStringList screenshots;
    QXmlStreamReader xml(readBytes(metainfoFile()));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == u"id")
            id = xml.readElementText();
        else if (name == u"launchable")
            launchable = xml.readElementText();
        else if (name == u"project_license")
            license = xml.readElementText();
        else if (name == u"image")
            screenshots << xml.readElementText();
        else if (name == u"release" && firstRelease.isEmpty())
            firstRelease = xml.attributes().value(QLatin1String("version")).toString();
        else if (name == u"content_rating")
            rating = xml.attributes().value(QLatin1String("type")).toString();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(id, kAppId);
    QCOMPARE(launchable, QFileInfo(desktopFile()).fileName());
    QCOMPARE(firstRelease, QStringLiteral(ORVEL_VERSION));
    QCOMPARE(rating, QStringLiteral("oars-1.1"));
    QVERIFY(!license.isEmpty());

    // The screenshots are the ones kept in docs/screenshots, by file name.
    QStringList names;
    for (const QString &url : std::as_const(screenshots)) {
        QVERIFY2(url.startsWith(QLatin1String("https://")), qPrintable(url));
        names << url.section(u'/', -1);
    }
    QCOMPARE(names, (QStringList{"main.png", "page-news.png"}));
    const QDir shots(QStringLiteral(ORVEL_SOURCE_DIR "/docs/screenshots"));
    if (shots.exists()) {
        for (const QString &name : std::as_const(names))
            QVERIFY2(shots.exists(name), qPrintable(shots.filePath(name) + " is missing"));
    }
}

void tst_Package::icons_data()
{
    QTest::addColumn<int>("size");
    for (const int size : kIconSizes)
        QTest::addRow("%dpx", size) << size;
}

void tst_Package::icons()
{
    QFETCH(int, size);
    const QString packaged =
        root(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId));
    QImageReader reader(packaged);
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), QSize(size, size));

    // The same bytes as a render of the artwork made now: the icons come
    // from the source, reproducibly.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString svg = QStringLiteral(ORVEL_SOURCE_DIR "/resources/artwork/orvel-mark.svg");
    const QString fresh = dir.filePath(QStringLiteral("fresh.png"));
    const RunResult rendered = run(QStringLiteral(ORVEL_BIN_DIR "/orvel-artwork"),
                                   {QStringLiteral("--size"), QString::number(size), svg, fresh});
    QVERIFY2(rendered.finished && rendered.exitCode == 0, qPrintable(describe("orvel-artwork", rendered)));
    QVERIFY2(readBytes(fresh) == readBytes(packaged), "the packaged icon differs from a fresh render");

    if (size == kIconSizes.last()) {
        QCOMPARE(readBytes(root(QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId))),
                 readBytes(svg));
    }
}

QProcessEnvironment tst_Package::freshHome(const QString &home) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only HOME: every folder the launcher uses derives from it, as on a
    // player's first start.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "ORVEL_EXTRA_CA_CERTS", "QT_PLUGIN_PATH",
                             "LD_LIBRARY_PATH", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home);
    const QString runtime = QDir(home).filePath(QStringLiteral(".runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

void tst_Package::unpackedLauncherStartsAndStops()
{
    // A content host of our own on the loopback, so the request's
    // User-Agent can be read; the manifest is simply not there.
    test::HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QString manifest = QStringLiteral("/coldmeridian/release/manifest.json");
    QVERIFY(writeProfileOverride(m_override, server.url(QStringLiteral("/")).toString().chopped(1)));
    const QStringList before = filesBelow(root());

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = freshHome(home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORVEL_EXTRA_CA_CERTS"), test::TestCa::shared().caCertificatePath());

    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(launcher(), {});
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));

    const QDir logs(QDir(home.path()).filePath(QStringLiteral(".config/OrvelGames/Launcher/logs")));
    const auto log = [&] {
        const QStringList names = logs.entryList({QStringLiteral("launcher-*.log")}, QDir::Files, QDir::Name);
        return names.isEmpty() ? QString() : readText(logs.filePath(names.last()));
    };
    const bool ready = QTest::qWaitFor(
        [&] { return log().contains(QLatin1String("Launcher ready. Game profile:")); }, 30000);
    QVERIFY2(ready, qPrintable(log() + process.readAll()));
    QVERIFY2(QTest::qWaitFor([&] { return server.requestCount(manifest) >= 1; }, 20000),
             qPrintable(log()));

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY2(process.waitForFinished(30000), "no exit after SIGTERM");
    const QString text = log();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, qPrintable(text));

    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.first().contains(QStringLiteral("Orvel Games Launcher \"" ORVEL_VERSION "\" starting")),
             qPrintable(lines.first()));
    QVERIFY2(lines.last().endsWith(QLatin1String("Launcher stopped")), qPrintable(lines.last()));
    QVERIFY2(text.contains(QLatin1String("Received signal 15")), qPrintable(text));
    QCOMPARE(server.requestsFor(manifest).first().header("User-Agent"),
             QByteArray("OrvelLauncher/" ORVEL_VERSION));

    // The fonts come from the package's data folder, found from the
    // executable's own place.
    const QDir fonts(root(QStringLiteral("usr/share/%1/fonts").arg(kPackage)));
    const QStringList fontFiles = fonts.entryList(QDir::Files);
    QVERIFY(!fontFiles.isEmpty());
    for (const QString &name : fontFiles)
        QVERIFY2(text.contains(QStringLiteral("Loaded bundled font \"%1\"").arg(name)), qPrintable(name));

    // The configuration was saved in the fresh home; the unpacked tree is
    // as it was.
    QVERIFY(QFile::exists(QDir(home.path()).filePath(QStringLiteral(".config/OrvelGames/Launcher/launcher.json"))));
    QCOMPARE(filesBelow(root()), before);
}

void tst_Package::windowClassMatchesTheDesktopEntry()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    if (xvfb.isEmpty() || xwininfo.isEmpty())
        QSKIP("needs Xvfb and xwininfo (xvfb, x11-utils)");

    // A display of its own; Xvfb names the free number it took.
    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1600x900x24")});
    QVERIFY2(server.waitForStarted(10000), qPrintable(server.errorString()));
    QVERIFY(QTest::qWaitFor([&] { return server.canReadLine(); }, 20000));
    const QString display = QLatin1Char(':') + QString::fromLatin1(server.readLine()).trimmed();

    QVERIFY(writeProfileOverride(m_override, kNowhere));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = freshHome(home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(launcher(), {});
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));

    // xwininfo shows each top-level window's WM_CLASS as ("instance" "class").
    const QRegularExpression windowClass(QStringLiteral("\\(\"([^\"]*)\" \"([^\"]*)\"\\)"));
    QProcessEnvironment xEnv = QProcessEnvironment::systemEnvironment();
    xEnv.insert(QStringLiteral("DISPLAY"), display);
    QString tree;
    QSet<QString> classes;
    const bool mapped = QTest::qWaitFor([&] {
        tree = run(xwininfo, {QStringLiteral("-root"), QStringLiteral("-children")}, 10000, xEnv).output;
        auto it = windowClass.globalMatch(tree);
        while (it.hasNext())
            classes.insert(it.next().captured(2));
        return !classes.isEmpty();
    }, 30000);

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    const bool stopped = process.waitForFinished(30000);
    server.terminate();
    server.waitForFinished(10000);

    QVERIFY2(mapped, qPrintable(tree + process.readAll()));
    const QString expected = desktopEntryKeys(readText(desktopFile())).value("StartupWMClass");
    QCOMPARE(classes, QSet<QString>{expected});
    QVERIFY(stopped);
    QCOMPARE(process.exitCode(), 0);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tst_Package test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_package.moc"
