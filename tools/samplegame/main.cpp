// orvel-samplegame: the stand-in game that the local content host publishes.
//
//   orvel-samplegame [ARGS...]               opens the game window
//   orvel-samplegame --report-to FILE [--exit-code N] [--linger-ms MS] [ARGS...]
//                                            writes how it was started to FILE
//                                            (JSON) and exits with N
//   orvel-samplegame --make-build DIR --build N [--version TEXT] [--filler-mb MB]
//                                            lays out a sample build in DIR
//   orvel-samplegame --print-executable-path where a build keeps the game
//
// The report can also be asked for with the environment variable
// ORVEL_SAMPLEGAME_REPORT=FILE, so a test can start the game through the
// launcher with any arguments at all.

#include "gamewindow.h"
#include "samplebuild.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

QString optionValue(const QStringList &args, const QString &name, const QString &fallback = {})
{
    const int at = int(args.indexOf(name));
    return (at >= 0 && at + 1 < args.size()) ? args.at(at + 1) : fallback;
}

bool hasRawOption(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// The title and build come from the build's own config, two levels above
// bin/, so the window shows which build the launcher actually installed.
void readInstalledBuild(QString *title, QString *build)
{
    const QString ini = QDir(QCoreApplication::applicationDirPath())
                            .filePath(QStringLiteral("../Content/Config/game.ini"));
    *title = QStringLiteral("COLD MERIDIAN");
    if (!QFileInfo::exists(ini))
        return;
    QSettings settings(ini, QSettings::IniFormat);
    *title = settings.value(QStringLiteral("Game/Title"), *title).toString();
    const QString version = settings.value(QStringLiteral("Game/Version")).toString();
    const QString number = settings.value(QStringLiteral("Game/Build")).toString();
    if (!version.isEmpty())
        *build = QStringLiteral("Version %1, build %2").arg(version, number);
}

int makeBuild(const QStringList &args)
{
    orvel::samplebuild::Options options;
    options.folder = optionValue(args, QStringLiteral("--make-build"));
    bool ok = false;
    options.build = optionValue(args, QStringLiteral("--build"), QStringLiteral("1")).toInt(&ok);
    options.version = optionValue(args, QStringLiteral("--version"));
    const double megabytes = optionValue(args, QStringLiteral("--filler-mb"), QStringLiteral("300")).toDouble();
    options.fillerBytes = qint64(megabytes * 1024 * 1024);
    options.gameBinary = QCoreApplication::applicationFilePath();
    if (options.folder.isEmpty() || !ok || options.build < 0 || megabytes < 0) {
        std::fprintf(stderr, "usage: orvel-samplegame --make-build DIR --build N [--version TEXT] [--filler-mb MB]\n");
        return 2;
    }
    QString error;
    if (!orvel::samplebuild::write(options, &error)) {
        std::fprintf(stderr, "orvel-samplegame: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

int writeReport(const QString &path, const QStringList &args)
{
    QString title;
    QString build;
    readInstalledBuild(&title, &build);
    QJsonObject report;
    report.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(args.mid(1)));
    report.insert(QStringLiteral("workingDirectory"), QDir::currentPath());
    report.insert(QStringLiteral("executable"), QCoreApplication::applicationFilePath());
    report.insert(QStringLiteral("title"), title);
    QSaveFile file(path);
    const QByteArray json = QJsonDocument(report).toJson();
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
        std::fprintf(stderr, "orvel-samplegame: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return 1;
    }
    const int linger = optionValue(args, QStringLiteral("--linger-ms")).toInt();
    if (linger > 0)
        QThread::msleep(static_cast<unsigned long>(linger));
    return optionValue(args, QStringLiteral("--exit-code"), QStringLiteral("0")).toInt();
}

} // namespace

int main(int argc, char *argv[])
{
    if (hasRawOption(argc, argv, "--print-executable-path")) {
        std::printf("%s\n", qPrintable(orvel::samplebuild::executablePath()));
        return 0;
    }
    // The generator and the report need no display; decide before any
    // application object exists.
    const QByteArray envReport = qgetenv("ORVEL_SAMPLEGAME_REPORT");
    if (hasRawOption(argc, argv, "--make-build") || hasRawOption(argc, argv, "--report-to")
        || !envReport.isEmpty()) {
        QCoreApplication app(argc, argv);
        const QStringList args = QCoreApplication::arguments();
        if (args.contains(QStringLiteral("--make-build")))
            return makeBuild(args);
        const QString report = optionValue(args, QStringLiteral("--report-to"),
                                           QString::fromLocal8Bit(envReport));
        return writeReport(report, args);
    }

    QApplication app(argc, argv);
    QString title;
    QString build;
    readInstalledBuild(&title, &build);
    orvel::GameWindow window(title, build, QApplication::arguments().mid(1), QDir::currentPath());
    window.show();
    return QApplication::exec();
}
