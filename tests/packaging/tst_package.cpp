// The two Debian packages (the player's launcher and the studio's publishing
// tool), built from this build folder with CPack and unpacked into a
// temporary folder (nothing is installed on the system): lintian's verdict,
// their fields and dependencies, their files, the hardening of the programs,
// the manual pages and changelogs, the desktop entry and metainfo as the
// desktop validators see them, the icons against fresh renders of the
// artwork, and the unpacked launcher itself, started with a fresh home.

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
const QString kPublishPackage = QStringLiteral(ORVEL_PUBLISH_PACKAGE_NAME);
// The Debian version: the program's, then the packaging revision.
const QString kDebianVersion = QStringLiteral(ORVEL_VERSION "-" ORVEL_DEBIAN_REVISION);
// Ascending order matters: icons() takes the last entry as the largest and compares the SVG in
// that row.
const QList<int> kIconSizes{16, 22, 24, 32, 48, 64, 128, 256, 512};
// Nothing listens on port 9 of the loopback: requests fail at once and
// nothing leaves the machine.
const QString kNowhere = QStringLiteral("https://127.0.0.1:9");

// Outcome of a command. finished stays false if it did not start, ran out of time or was ended by
// a signal, so callers test it before they trust exitCode. The initial -1 cannot be mistaken for
// success.
struct RunResult
{
    bool finished = false;
    int exitCode = -1;
    QString output; // standard output and error, merged
};

// Runs a program to its end and blocks the caller meanwhile, without running the test's event
// loop. Failures come back in the result instead of failing the test, so that each caller can
// skip, retry or report with describe().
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
        // After the kill a short wait collects the process, and what it had printed up to then is
        // kept for the failure message.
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

// The output is inserted last, so percent signs in it are not taken for placeholders.
QString describe(const QString &what, const RunResult &result)
{
    return QStringLiteral("%1 (exit %2):\n%3").arg(what).arg(result.exitCode).arg(result.output);
}

// Key=value pairs of the [Desktop Entry] group.
QMap<QString, QString> desktopEntryKeys(const QString &contents)
{
    // Lines outside the main group are ignored, so an action group's Name cannot replace the
    // entry's own. Each line is split at its first '=', and a repeated key keeps its last value. A
    // translated key such as Name[de] is stored under that full text, apart from Name.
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

// A missing file gives an empty string, so callers that need the file check for emptiness or for a
// value in it.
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
    // The System filter brings in links whose target is missing and Hidden brings in dot files, so
    // stray files of either kind show up as well. Folders are not listed themselves. Sorting makes
    // two results comparable with ==.
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Writes a profile whose channels point at base and whose news and status addresses lead nowhere.
// base must not end in a slash, because one follows it in the pattern: a base of B gives
// B/coldmeridian/release/manifest.json.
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
    // Called by QtTest after each test function and data row, also when that one failed.
    void cleanup();

    void lintianReportsNothingUnexplained();
    void controlFields_data();
    void controlFields();
    void dependenciesCoverWhatIsLinked_data();
    void dependenciesCoverWhatIsLinked();
    void fileList_data();
    void fileList();
    void hardened_data();
    void hardened();
    void manualPages_data();
    void manualPages();
    void changelogs_data();
    void changelogs();
    void noPathOfTheBuildMachine();
    void desktopEntry();
    void metainfo();
    void icons_data();
    void icons();
    void unpackedLauncherStartsAndStops();
    void windowClassMatchesTheDesktopEntry();

private:
    // Without an argument this is the launcher's unpacked tree itself; otherwise a path below it.
    // The publishing tool's tree is reached through rootOf().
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
    // Any name other than kPackage selects the publishing package, here and in rootOf().
    QString debOf(const QString &package) const { return package == kPackage ? m_deb : m_publishDeb; }
    QString rootOf(const QString &package) const { return package == kPackage ? m_root : m_publishRoot; }
    QProcessEnvironment freshHome(const QString &home) const;
    QMap<QString, QString> fields(const QString &deb, const QStringList &names) const;
    static void addPackageRows();

    // Owns the temporary folder in which the packages and both unpacked trees lie, so the paths
    // below are valid as long as this object lives.
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_deb;
    QString m_root;
    QString m_publishDeb;
    QString m_publishRoot;
    QString m_override; // a profile override placed beside the unpacked launcher
};

// Builds both packages once and unpacks them; the tests then work on these results. A skip or a
// failed check in this function keeps QtTest from running the others, so they can rely on the
// member paths being set.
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
    // One package per component, named as Debian names them.
    const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files, QDir::Name);
    // The architecture is part of the file name, for example amd64, so it is asked of dpkg rather
    // than fixed.
    const QString arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")})
                             .output.trimmed();
    const QStringList expected{QStringLiteral("%1_%2_%3.deb").arg(kPackage, kDebianVersion, arch),
                               QStringLiteral("%1_%2_%3.deb").arg(kPublishPackage, kDebianVersion, arch)};
    // Equality also catches an extra package. debs is sorted by name and expected lists the
    // launcher first, so this relies on the launcher's package name sorting before the other one.
    QVERIFY2(debs == expected, qPrintable(debs.join(u' ') + u'\n' + built.output));
    m_deb = QDir(out).filePath(expected.at(0));
    m_publishDeb = QDir(out).filePath(expected.at(1));
    m_publishRoot = m_work->filePath(QStringLiteral("publish-root"));

    // dpkg-deb -x only unpacks the files: no package scripts run and dpkg's database is untouched.
    // The name root bound here hides the member function of that name inside the loop.
    for (const auto &[deb, root] : {std::pair{m_deb, m_root}, std::pair{m_publishDeb, m_publishRoot}}) {
        const RunResult extracted = run(dpkgDeb, {QStringLiteral("-x"), deb, root});
        QVERIFY2(extracted.finished && extracted.exitCode == 0,
                 qPrintable(describe("dpkg-deb -x", extracted)));
    }
    // Set as the last step, so cleanup() has no file to remove if the setup stopped earlier. The
    // file itself is written only by the tests that start the launcher.
    m_override = root(QStringLiteral("usr/bin/game.json"));
}

// Shared columns and rows for tests that need nothing but the package name. QTest adds to the
// table of the test being prepared, so a helper may fill it.
void tst_Package::addPackageRows()
{
    QTest::addColumn<QString>("package");
    QTest::newRow("launcher") << kPackage;
    QTest::newRow("publish") << kPublishPackage;
}

// Checks both packages in one lintian run, then compares the shipped override files with that
// run's output. The L in -EvIL takes the next argument, so "+pedantic" has to follow it directly.
void tst_Package::lintianReportsNothingUnexplained()
{
    const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
    if (lintian.isEmpty())
        QSKIP("needs lintian");
    // Every check, experimental and pedantic ones included. What does not
    // apply is overridden in the package itself, each with its reason.
    const RunResult checked = run(lintian, {QStringLiteral("-EvIL"), QStringLiteral("+pedantic"),
                                            QStringLiteral("--show-overrides"), m_deb, m_publishDeb},
                                  300000);
    QVERIFY2(checked.finished, qPrintable(describe("lintian", checked)));
    QStringList complaints;
    // Errors and warnings count as complaints here. Tags of lower severity are still in the output
    // but do not match these two prefixes.
    for (const QString &line : checked.output.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("E: ")) || line.startsWith(QLatin1String("W: ")))
            complaints << line;
    }
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints.join(u'\n')));
    // lintian runs at all: its summary names both packages.
    QVERIFY2(checked.exitCode == 0, qPrintable(describe("lintian", checked)));

    // Each override says why, on the comment lines just above it.
    for (const QString &package : {kPackage, kPublishPackage}) {
        const QString path = QDir(rootOf(package)).filePath(
            QStringLiteral("usr/share/lintian/overrides/") + package);
        const QStringList lines = readText(path).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty(), qPrintable(path));
        // Tells whether a comment stood above the current override. It is cleared after each
        // override, so two overrides in a row need a comment each, while several comment lines in
        // a row serve one.
        bool reasoned = false;
        for (const QString &line : lines) {
            if (line.startsWith(u'#')) {
                reasoned = true;
                continue;
            }
            QVERIFY2(reasoned, qPrintable(QStringLiteral("%1: no reason given for %2").arg(path, line)));
            QVERIFY2(line.startsWith(package + QStringLiteral(": ")), qPrintable(line));
            // An override nothing matches any more would linger unnoticed, so each must appear in
            // the output as an "O: " line. The text is cut at the first '[', because what follows
            // there is the place: "pkg: tag [usr/bin/x]" is looked for as "O: pkg: tag".
            QVERIFY2(checked.output.contains(QStringLiteral("O: ") + line.section(u'[', 0, 0).trimmed()),
                     qPrintable(QStringLiteral("override not used: ") + line));
            reasoned = false;
        }
    }
}

// Removes the profile override after each test, so that the exact file list and the search for
// build paths see the tree as it was packaged. Removing a file that is not there just returns
// false.
void tst_Package::cleanup()
{
    if (!m_override.isEmpty())
        QFile::remove(m_override);
}

// Asks for one field at a time, because dpkg-deb then prints the bare value without its name. A
// failed query leaves the name out of the map, and value() then gives an empty string.
QMap<QString, QString> tst_Package::fields(const QString &deb, const QStringList &names) const
{
    QMap<QString, QString> values;
    for (const QString &name : names) {
        const RunResult result = run(QStringLiteral("dpkg-deb"),
                                     {QStringLiteral("--field"), deb, name});
        if (result.finished && result.exitCode == 0)
            values.insert(name, result.output.trimmed());
    }
    return values;
}

void tst_Package::controlFields_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("recommends");
    QTest::addColumn<QString>("synopsis");
    // A launcher is no game itself, and its program stays in /usr/bin.
    QTest::newRow("launcher") << kPackage << "misc" << "qt6-wayland"
                              << "Installs, updates and starts COLD MERIDIAN";
    QTest::newRow("publish") << kPublishPackage << "devel" << QString()
                             << "Publishes builds of COLD MERIDIAN for the Orvel Games launcher";
}

// Compares the control fields the package was built with against fixed texts, the build's version
// and this machine's architecture. An empty Recommends matches whether the field is absent or
// blank, which is what the publish row expects.
void tst_Package::controlFields()
{
    QFETCH(QString, package);
    QFETCH(QString, section);
    QFETCH(QString, recommends);
    QFETCH(QString, synopsis);
    const RunResult info = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--info"), debOf(package)});
    QVERIFY2(info.finished && info.exitCode == 0, qPrintable(describe("dpkg-deb --info", info)));

    const QMap<QString, QString> f = fields(debOf(package),
                                            {"Package", "Version", "Architecture", "Maintainer",
                                             "Section", "Priority", "Homepage", "Description",
                                             "Installed-Size", "Recommends"});
    QCOMPARE(f.value("Package"), package);
    // One version everywhere: the one of project(VERSION), then the
    // packaging revision.
    QCOMPARE(f.value("Version"), kDebianVersion);
    const RunResult arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QCOMPARE(f.value("Architecture"), arch.output.trimmed());
    QCOMPARE(f.value("Maintainer"), QStringLiteral("Orvel Games <packages@orvelgames.example>"));
    QCOMPARE(f.value("Section"), section);
    QCOMPARE(f.value("Priority"), QStringLiteral("optional"));
    QVERIFY2(f.value("Homepage").startsWith(QLatin1String("https://")), qPrintable(f.value("Homepage")));
    QCOMPARE(f.value("Recommends"), recommends);
    // toInt() gives 0 for a missing or non-numeric value, so this one comparison covers both.
    QVERIFY2(f.value("Installed-Size").toInt() > 0, qPrintable(f.value("Installed-Size")));
    QCOMPARE(f.value("Description").section(u'\n', 0, 0), synopsis);

    // A summary line, then a wrapped long description.
    const QStringList description = f.value("Description").split(u'\n');
    // More than two lines means the synopsis and at least two lines of long description.
    QVERIFY2(description.size() > 2, qPrintable(f.value("Description")));
    QVERIFY2(description.first().size() <= 80, qPrintable(description.first()));
    for (const QString &line : description)
        QVERIFY2(line.size() <= 80, qPrintable(line));
}

void tst_Package::dependenciesCoverWhatIsLinked_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("declaredToo"); // read at run time, not linked
    QTest::addColumn<QStringList>("notDeclared");
    QTest::addColumn<QString>("linked");

    // Without ca-certificates every request fails its certificate check;
    // the fonts are Debian's, found through fontconfig.
    QTest::newRow("launcher") << kPackage << "OrvelLauncher"
                              << QStringList{"ca-certificates", "fonts-inter", "fonts-jetbrains-mono"}
                              << QStringList{} << "libQt6Widgets.so.6";
    // The studio's tool needs no interface and no type faces.
    QTest::newRow("publish") << kPublishPackage << "orvel-publish" << QStringList{}
                             << QStringList{"libqt6widgets6", "libqt6gui6", "fonts-inter",
                                            "fonts-jetbrains-mono", kPackage}
                             << "libQt6Core.so.6";
}

// Follows each library from the program to a package name in four steps: readelf lists the direct
// needs, ldd says which file satisfies each, dpkg names the package owning that file, and the
// Depends field has to contain that package. This needs a machine on which the libraries are
// installed as packages.
void tst_Package::dependenciesCoverWhatIsLinked()
{
    QFETCH(QString, package);
    QFETCH(QString, program);
    QFETCH(QStringList, declaredToo);
    QFETCH(QStringList, notDeclared);
    QFETCH(QString, linked);
    const QString depends = fields(debOf(package), {"Depends"}).value("Depends");
    QSet<QString> declared;
    // Reduces Depends to bare names: commas separate the items, bars the alternatives, and the
    // version follows a space. "libc6 (>= 2), a | b" gives libc6, a and b, so an alternative
    // counts as declared.
    for (const QString &item : depends.split(u',', Qt::SkipEmptyParts)) {
        for (const QString &alternative : item.split(u'|'))
            declared.insert(alternative.trimmed().section(u' ', 0, 0));
    }
    for (const QString &name : std::as_const(declaredToo))
        QVERIFY2(declared.contains(name), qPrintable(name + " missing from " + depends));
    for (const QString &name : std::as_const(notDeclared))
        QVERIFY2(!declared.contains(name), qPrintable(name + " needlessly in " + depends));

    // Every library the shipped program links comes from a package that its
    // own Depends line names.
    QStringList checked;
    // The list has a single entry. Inside the loop, program is the full path and hides the fetched
    // name, and further down package and path are declared anew in the same way.
    for (const QString &path : {QDir(rootOf(package)).filePath(QStringLiteral("usr/bin/") + program)}) {
        const QString program = path;
        // ldd alone would not do, since it also lists libraries that other libraries pull in. The
        // NEEDED entries name just what the program itself links.
        const RunResult dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-d"), program});
        QVERIFY2(dynamic.finished && dynamic.exitCode == 0, qPrintable(describe("readelf", dynamic)));
        // Where the loader finds each one on this system.
        const RunResult resolved = run(QStringLiteral("ldd"), {program});
        QVERIFY2(resolved.finished && resolved.exitCode == 0, qPrintable(describe("ldd", resolved)));
        QMap<QString, QString> paths;
        // Matches lines such as "libx.so.1 => /lib/libx.so.1 (0x...)" and keeps the name and the
        // path. A library that is "not found" has no path starting with a slash, so it stays out
        // of the map and the check below reports it.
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
            // The path from ldd is tried first, then its twin: /usr/lib/x.so becomes /lib/x.so, as
            // mid(4) drops "/usr", and /lib/x.so becomes /usr/lib/x.so.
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
    // Guards against an empty pass: if the pattern for NEEDED entries matched nothing, the loop
    // would check nothing, and this known library would be missing.
    QVERIFY2(checked.contains(linked), qPrintable(checked.join(u' ')));
}

// The lists are complete, so a file added to a package has to be added here too. Their order is
// free, because each is sorted in the same way as the result of filesBelow().
void tst_Package::fileList_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QStringList>("expected");

    // Each package's documentation: copyright, our changelog, the Debian
    // one, and lintian's overrides.
    const auto docs = [](const QString &package) {
        return QStringList{
            QStringLiteral("usr/share/doc/%1/copyright").arg(package),
            QStringLiteral("usr/share/doc/%1/changelog.gz").arg(package),
            QStringLiteral("usr/share/doc/%1/changelog.Debian.gz").arg(package),
            QStringLiteral("usr/share/lintian/overrides/%1").arg(package),
        };
    };
    // No fonts: the package depends on Debian's font packages instead.
    QStringList launcher{
        QStringLiteral("usr/bin/OrvelLauncher"),
        QStringLiteral("usr/share/man/man1/OrvelLauncher.1.gz"),
        QStringLiteral("usr/share/applications/%1.desktop").arg(kAppId),
        QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(kAppId),
        QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId),
        QStringLiteral("usr/share/doc/%1/tabler-icons-LICENSE.txt").arg(kPackage),
    };
    launcher << docs(kPackage);
    // Both %1 take the size, so 16 gives the folder 16x16.
    for (const int size : kIconSizes)
        launcher << QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId);
    launcher.sort();
    QTest::newRow("launcher") << kPackage << launcher;

    QStringList publish{
        QStringLiteral("usr/bin/orvel-publish"),
        QStringLiteral("usr/share/man/man1/orvel-publish.1.gz"),
    };
    publish << docs(kPublishPackage);
    publish.sort();
    QTest::newRow("publish") << kPublishPackage << publish;
}

void tst_Package::fileList()
{
    QFETCH(QString, package);
    QFETCH(QStringList, expected);
    QCOMPARE(filesBelow(rootOf(package)), expected);

    // Owned by root, programs executable, everything else plain and
    // readable by all.
    const RunResult listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), debOf(package)});
    QVERIFY2(listing.finished && listing.exitCode == 0, qPrintable(describe("dpkg-deb -c", listing)));
    // Owner and mode are read from the archive listing rather than the unpacked files, since
    // unpacking as an ordinary user makes that user the owner. The columns are mode, owner, size,
    // date, time and path, hence at least six.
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

void tst_Package::hardened_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("program");
    // False means that missing fortified functions are no failure for that program, as it has no
    // call that would use them.
    QTest::addColumn<bool>("fortifiable"); // calls a libc function fortification guards
    QTest::newRow("launcher") << kPackage << "OrvelLauncher" << false;
    QTest::newRow("publish") << kPublishPackage << "orvel-publish" << true;
}

// Looks for traces that the hardening flags leave in the finished binary, not at the flags
// themselves, so a flag lost anywhere in the build shows up.
void tst_Package::hardened()
{
    QFETCH(QString, package);
    QFETCH(QString, program);
    QFETCH(bool, fortifiable);
    const QString path = QDir(rootOf(package)).filePath(QStringLiteral("usr/bin/") + program);

    // Bound at start and read-only after relocation (BIND_NOW, RELRO).
    const RunResult dynamic = run(QStringLiteral("readelf"), {QStringLiteral("--dynamic"),
                                                               QStringLiteral("--program-headers"), path});
    QVERIFY2(dynamic.finished && dynamic.exitCode == 0, qPrintable(describe("readelf", dynamic)));
    // The wide form keeps long symbol names whole, including the version after '@'. The fortify
    // pattern below needs that '@': __memcpy_chk@GLIBC matches, while __stack_chk_fail does not,
    // so the stack protector cannot pass for fortification.
    const RunResult symbols = run(QStringLiteral("readelf"), {QStringLiteral("--wide"),
                                                               QStringLiteral("--dyn-syms"), path});
    QVERIFY2(symbols.finished && symbols.exitCode == 0, qPrintable(describe("readelf", symbols)));
    QVERIFY2(dynamic.output.contains(QRegularExpression(QStringLiteral("\\(FLAGS\\)\\s+BIND_NOW"))),
             qPrintable(dynamic.output));
    QVERIFY2(dynamic.output.contains(QLatin1String("GNU_RELRO")), qPrintable(dynamic.output));
    // The stack protector's failure handler is linked: -fstack-protector-strong took.
    QVERIFY2(symbols.output.contains(QLatin1String("__stack_chk_fail")), qPrintable(symbols.output));
    // Fortified variants where there was something to guard.
    if (fortifiable)
        QVERIFY2(symbols.output.contains(QRegularExpression(QStringLiteral("__\\w+_chk@"))),
                 qPrintable(symbols.output));

    // An optional second opinion. It returns instead of skipping, because the checks above have
    // already been made and the test should count as passed.
    const QString check = QStandardPaths::findExecutable(QStringLiteral("hardening-check"));
    if (check.isEmpty())
        return;
    const RunResult hardening = run(check, {path});
    // The exit code is not tested; the lines that matter are looked for one by one, and the
    // fortify line only where it is expected.
    QVERIFY2(hardening.finished, qPrintable(describe("hardening-check", hardening)));
    for (const char *line : {"Position Independent Executable: yes", "Stack protected: yes",
                             "Read-only relocations: yes", "Immediate binding: yes"})
        QVERIFY2(hardening.output.contains(QLatin1String(line)), qPrintable(hardening.output));
    if (fortifiable) {
        QVERIFY2(hardening.output.contains(QLatin1String("Fortify Source functions: yes")),
                 qPrintable(hardening.output));
    }
}

void tst_Package::manualPages_data()
{
    // mentions lists the options, variables and file names that the page must explain; an option
    // added to a program belongs here too.
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("mentions");
    QTest::newRow("launcher") << kPackage << "OrvelLauncher"
                              << QStringList{"--autostart", "ORVEL_EXTRA_CA_CERTS", "XDG_STATE_HOME",
                                             "XDG_CONFIG_HOME", "launcher.json", ORVEL_APP_ID ".desktop"};
    QTest::newRow("publish") << kPublishPackage << "orvel-publish"
                             << QStringList{"--version", "--build", "--executable", "--notes-file",
                                            "--force", "--copy", "--threads", "manifest.json"};
}

// Renders the packaged page with man and searches the resulting text. The width is fixed at 80 so
// that the wrapping does not depend on the terminal the tests run in.
void tst_Package::manualPages()
{
    QFETCH(QString, package);
    QFETCH(QString, program);
    QFETCH(QStringList, mentions);
    const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
    if (man.isEmpty())
        QSKIP("needs man (man-db)");
    const QString page = QDir(rootOf(package)).filePath(
        QStringLiteral("usr/share/man/man1/%1.1.gz").arg(program));
    QVERIFY2(QFileInfo::exists(page), qPrintable(page));
    // Rendered as a player reads it, with groff's warnings on.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    env.insert(QStringLiteral("MAN_KEEP_FORMATTING"), QString());
    const RunResult rendered = run(man, {QStringLiteral("--warnings"), QStringLiteral("-E"),
                                         QStringLiteral("UTF-8"), QStringLiteral("-l"),
                                         QStringLiteral("-Tutf8"), QStringLiteral("-P"),
                                         QStringLiteral("cat"), page},
                                   60000, env);
    QVERIFY2(rendered.finished && rendered.exitCode == 0, qPrintable(describe("man", rendered)));
    // The \b is a backspace character, not the word boundary of regular expressions, as the C++
    // literal turns it into one. Terminals show bold as a letter, a backspace and the letter
    // again; removing a character together with its backspace turns "N\bN" into "N", so the plain
    // searches below can match.
    const QString text = QString(rendered.output).remove(QRegularExpression(QStringLiteral(".\b")));
    // run() merges the error output into the text, which is how groff's warnings get here. The
    // page itself can therefore not use the word "warning" in lower case.
    QVERIFY2(!text.contains(QLatin1String("warning")), qPrintable(text));
    for (const char *heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES"})
        QVERIFY2(text.contains(QLatin1String(heading)), qPrintable(heading + QStringLiteral(" missing:\n") + text));
    // The NAME section has the form "program - description", which manual page indexes rely on.
    QVERIFY2(text.contains(program + QStringLiteral(" - ")), qPrintable(text));
    for (const QString &mention : std::as_const(mentions))
        QVERIFY2(text.contains(mention), qPrintable(mention + QStringLiteral(" missing:\n") + text));
}

void tst_Package::changelogs_data()
{
    addPackageRows();
}

// Unpacks the Debian changelog, has dpkg's parser read it, and compares the newest entry with this
// build's version and with CHANGELOG.md.
void tst_Package::changelogs()
{
    QFETCH(QString, package);
    const QString parse = QStandardPaths::findExecutable(QStringLiteral("dpkg-parsechangelog"));
    if (parse.isEmpty())
        QSKIP("needs dpkg-parsechangelog (dpkg-dev)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString docs = QDir(rootOf(package)).filePath(QStringLiteral("usr/share/doc/") + package);
    // The shell redirects the data straight into a file, so it does not pass through run(), which
    // decodes output as text. The two paths are handed over as $0 and $1, so spaces in them need
    // no further quoting.
    const RunResult unzipped = run(QStringLiteral("sh"),
                                   {QStringLiteral("-c"), QStringLiteral("gzip -dc \"$0\" > \"$1\""),
                                    QDir(docs).filePath(QStringLiteral("changelog.Debian.gz")),
                                    dir.filePath(QStringLiteral("changelog"))});
    QVERIFY2(unzipped.finished && unzipped.exitCode == 0, qPrintable(describe("gzip", unzipped)));

    // Debian's own parser reads the entry of this very version and package.
    const RunResult parsed = run(parse, {QStringLiteral("-l"), dir.filePath(QStringLiteral("changelog"))});
    QVERIFY2(parsed.finished && parsed.exitCode == 0, qPrintable(describe("dpkg-parsechangelog", parsed)));
    // The newline in front ties the name to the start of a line, so text inside the list of
    // changes cannot match. Source is the first field and is checked with startsWith() for the
    // same reason.
    QVERIFY2(parsed.output.contains(QStringLiteral("\nVersion: ") + kDebianVersion + u'\n'), qPrintable(parsed.output));
    QVERIFY2(parsed.output.startsWith(QStringLiteral("Source: ") + package + u'\n'), qPrintable(parsed.output));
    QVERIFY2(parsed.output.contains(QLatin1String("\nMaintainer: Orvel Games <packages@orvelgames.example>\n")),
             qPrintable(parsed.output));
    // Its items are those of CHANGELOG.md's newest section.
    const QString ours = readText(QStringLiteral(ORVEL_SOURCE_DIR "/CHANGELOG.md"));
    // Takes the first line of the first list item: "## 1\n\n- Add x\n  more\n- Fix y" gives "Add
    // x". An item wrapped over several lines is compared by its first line alone.
    const QString first = ours.section(QLatin1String("\n- "), 1, 1).section(u'\n', 0, 0);
    QVERIFY2(!first.isEmpty() && parsed.output.contains(first), qPrintable(parsed.output));
    QVERIFY2(!readBytes(QDir(docs).filePath(QStringLiteral("changelog.gz"))).isEmpty(), qPrintable(docs));
}

// Searches the bytes of the files in both unpacked trees for the source and build folders. A match
// would mean that a path of this machine was compiled in or written into a data file.
void tst_Package::noPathOfTheBuildMachine()
{
#ifdef ORVEL_DEV_RESOURCES_DIR
    QSKIP("a debug build reads the source tree's resources by design");
#else
    // A shipped launcher never looks into the folders it was built from.
    const QList<QString> folders{QStringLiteral(ORVEL_SOURCE_DIR), QStringLiteral(ORVEL_BINARY_DIR)};
    for (const QString &top : {m_root, m_publishRoot}) {
        for (const QString &relative : filesBelow(top)) {
            const QByteArray bytes = readBytes(QDir(top).filePath(relative));
            for (const QString &folder : folders) {
                // QStringLiteral stores its text as UTF-16, so a path compiled in that way would
                // escape a search for UTF-8 bytes. Each code unit takes two bytes, hence size() *
                // 2.
                const QByteArray utf16(reinterpret_cast<const char *>(folder.utf16()), folder.size() * 2);
                QVERIFY2(!bytes.contains(folder.toUtf8()) && !bytes.contains(utf16),
                         qPrintable(QStringLiteral("%1 names %2").arg(relative, folder)));
            }
        }
    }
#endif
}

// Validates the packaged menu entry, then the autostart entry that the launcher's own code
// generates, and compares the two where a desktop has to recognise them as the same application.
void tst_Package::desktopEntry()
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("needs desktop-file-validate (desktop-file-utils)");
    const RunResult validated = run(validator, {desktopFile()});
    // The output has to be empty as well, because the validator prints warnings and hints without
    // failing.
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
    // The path contains a space, so the generated Exec line has to quote it properly to get
    // through the validator.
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
    // Closing writes the buffered text to disk; the validator is another process and would
    // otherwise find an incomplete file.
    entry.close();
    const RunResult autostartValidated = run(validator, {entry.fileName()});
    QVERIFY2(autostartValidated.finished && autostartValidated.exitCode == 0
                 && autostartValidated.output.trimmed().isEmpty(),
             qPrintable(describe("desktop-file-validate (autostart entry)", autostartValidated)
                        + autostartContents));
}

// Validates the metainfo file by itself and then the unpacked tree as a whole, and finally reads
// single values out of it. Network checks are switched off, so the result does not depend on the
// web.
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
        // Each start element is handled by name, wherever it is nested. For release the first one
        // wins, which is the newest when the list starts with it; for id and the others a later
        // element would replace an earlier one. readElementText() raises an error on nested
        // elements, which the hasError() check after the loop reports.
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
        // Keeps what follows the last slash, so an address ending in /screenshots/main.png gives
        // main.png. The order of the images matters in the comparison below.
        names << url.section(u'/', -1);
    }
    QCOMPARE(names, (QStringList{"main.png", "page-news.png"}));
    const QDir shots(QStringLiteral(ORVEL_SOURCE_DIR "/docs/screenshots"));
    // The files are looked for only if the source tree has this folder; the names have been
    // checked before in either case.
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

// Reads format and size from the packaged file, then has the artwork tool render the same size
// again and compares the bytes. The tool must therefore give identical output for identical input.
void tst_Package::icons()
{
    QFETCH(int, size);
    const QString packaged =
        root(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId));
    QImageReader reader(packaged);
    // Asked of the content by the reader, so a file of another type with a .png name would be
    // caught.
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

    // The SVG does not depend on the size, so comparing it in one row is enough.
    if (size == kIconSizes.last()) {
        QCOMPARE(readBytes(root(QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId))),
                 readBytes(svg));
    }
}

// Builds the environment for the launcher from this process's own, without the variables that
// would lead it to existing settings, other libraries or the tester's own screen. Callers add the
// platform, and a display if they need one, afterwards, because both display variables are removed
// here.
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
    // The runtime folder must be accessible to its owner alone; the XDG rules require that and Qt
    // complains about anything wider.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

// Starts the packaged program against a local server, waits for it to report ready and to ask for
// its manifest, stops it with SIGTERM, and then checks its log and the files it left behind.
void tst_Package::unpackedLauncherStartsAndStops()
{
    // A content host of our own on the loopback, so the request's
    // User-Agent can be read; the manifest is simply not there.
    test::HttpsTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.error()));
    const QString manifest = QStringLiteral("/coldmeridian/release/manifest.json");
    // The address ends in a slash and writeProfileOverride() adds its own, so the last character
    // is cut off.
    QVERIFY(writeProfileOverride(m_override, server.url(QStringLiteral("/")).toString().chopped(1)));
    // Taken after the override was written, so game.json is in both lists and the comparison at
    // the end shows only what the launcher itself added or removed.
    const QStringList before = filesBelow(root());

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = freshHome(home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The launcher is a separate process and knows nothing of this test's SSL configuration;
    // through this variable it learns to trust the server's certificate.
    env.insert(QStringLiteral("ORVEL_EXTRA_CA_CERTS"), test::TestCa::shared().caCertificatePath());

    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(launcher(), {});
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));

    const QDir logs(QDir(home.path()).filePath(QStringLiteral(".local/state/OrvelGames/Launcher/logs")));
    // Reads the newest log, by name, afresh on each call, because the launcher is still writing
    // it. Until the folder and a file exist the result is empty, which simply keeps the wait
    // going.
    const auto log = [&] {
        const QStringList names = logs.entryList({QStringLiteral("launcher-*.log")}, QDir::Files, QDir::Name);
        return names.isEmpty() ? QString() : readText(logs.filePath(names.last()));
    };
    const bool ready = QTest::qWaitFor(
        [&] { return log().contains(QLatin1String("Launcher ready. Game profile:")); }, 30000);
    QVERIFY2(ready, qPrintable(log() + process.readAll()));
    // The manifest request may come after the ready message, so it has a wait of its own.
    QVERIFY2(QTest::qWaitFor([&] { return server.requestCount(manifest) >= 1; }, 20000),
             qPrintable(log()));

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY2(process.waitForFinished(30000), "no exit after SIGTERM");
    // Read again after the exit, so that the last lines are included.
    const QString text = log();
    // A process ended by an unhandled signal is reported as a crash exit. NormalExit with code 0
    // thus shows that the launcher caught SIGTERM and left by its own path.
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

    // The type faces come from Debian's font packages, which the package
    // depends on, found through fontconfig; nothing of them is shipped.
    QVERIFY2(!text.contains(QLatin1String("Loaded bundled font")), qPrintable(text));
    QVERIFY2(!QFileInfo::exists(root(QStringLiteral("usr/share/%1/fonts").arg(kPackage))), "fonts shipped");
    // Which fonts were chosen can be checked only where both Debian fonts are installed on the
    // testing machine; elsewhere this part is passed over.
    if (QFileInfo::exists(QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Regular.otf"))
        && QFileInfo::exists(QStringLiteral("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf"))) {
        QVERIFY2(text.contains(QLatin1String("Type: \"Inter/Inter/Inter/JetBrains Mono\"")), qPrintable(text));
    }

    // The configuration was saved in the fresh home; the unpacked tree is
    // as it was.
    QVERIFY(QFile::exists(QDir(home.path()).filePath(QStringLiteral(".config/OrvelGames/Launcher/launcher.json"))));
    // Settings and logs belong in the home folder, so starting the program must leave nothing
    // beside it.
    QCOMPARE(filesBelow(root()), before);
}

// Starts the launcher on a private X server and reads the window class it really sets. Desktops
// use StartupWMClass to match a window with its menu entry, so a difference would separate the
// running program from its icon.
void tst_Package::windowClassMatchesTheDesktopEntry()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    if (xvfb.isEmpty() || xwininfo.isEmpty())
        QSKIP("needs Xvfb and xwininfo (xvfb, x11-utils)");

    // A display of its own; Xvfb names the free number it took.
    QProcess server;
    // With -displayfd 1 Xvfb picks a free display and prints its number on standard output when it
    // is ready. The line "99" becomes the display ":99". The channels are not merged here, so
    // messages on the error output cannot be read as the number.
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
    // Inserted after freshHome(), which has removed the tester's own DISPLAY.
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
    // Asks for the window list again and again until a window with a class appears. The classes
    // are collected in a set, so several windows of the same class count once.
    const bool mapped = QTest::qWaitFor([&] {
        tree = run(xwininfo, {QStringLiteral("-root"), QStringLiteral("-children")}, 10000, xEnv).output;
        auto it = windowClass.globalMatch(tree);
        while (it.hasNext())
            classes.insert(it.next().captured(2));
        return !classes.isEmpty();
    }, 30000);

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    // The launcher goes first, because losing its display while still running would spoil the exit
    // code checked below. Both processes are ended before the next check, since a failing one
    // returns from the function at once.
    const bool stopped = process.waitForFinished(30000);
    server.terminate();
    server.waitForFinished(10000);

    QVERIFY2(mapped, qPrintable(tree + process.readAll()));
    const QString expected = desktopEntryKeys(readText(desktopFile())).value("StartupWMClass");
    // Comparing whole sets also fails if a further window carries a different class.
    QCOMPARE(classes, QSet<QString>{expected});
    QVERIFY(stopped);
    QCOMPARE(process.exitCode(), 0);
}

// The application object has to exist before the tests run, as their waits process its events. The
// macro records this source file's path for finding test data, and the value of qExec() becomes
// the exit code, which is 0 when nothing failed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tst_Package test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_package.moc"
