// orvel-publish: turns a folder of game files into a channel folder for a
// static HTTPS host or CDN. See --help.

#include "publisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include <cstdio>

namespace {

// Only prints; the caller chooses the exit code. main returns 2 for wrong arguments or an
// unreadable notes file, before the publisher is started, and 1 when the publisher itself fails.
void fail(const QString &message)
{
    std::fprintf(stderr, "orvel-publish: %s\n", qPrintable(message));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvel-publish"));
    // ORVEL_VERSION must expand to a string literal, as QStringLiteral takes nothing else.
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVEL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Publishes one build of the game into a channel folder that any static HTTPS host or CDN "
        "can serve.\n\n"
        "Every file under BUILD_FOLDER is hashed (SHA-256, several threads) and placed under "
        "CHANNEL_FOLDER at the same relative path, as a hard link when both folders are on one "
        "file system and as a copy otherwise; then CHANNEL_FOLDER/manifest.json is written, last, "
        "listing each file's path, digest and size in path order. Point the launcher's channel "
        "at https://HOST/.../CHANNEL_FOLDER/manifest.json; files are fetched from beside it.\n\n"
        "Nothing is changed when a file name is not one the launcher accepts (for example one with "
        "a colon or a trailing dot), when a symbolic link leads outside the build folder, or when "
        "the channel already holds the same or a higher build number (unless --force). A hard "
        "link shares its bytes with the build folder: change the build folder only by publishing "
        "again, or use --copy. Files of earlier builds that the new one no longer lists are left "
        "in place."));
    // The option is kept because main calls parse() and not process(), and so has to look for the
    // help request itself.
    const QCommandLineOption help = parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("BUILD_FOLDER"), QStringLiteral("The folder of game files to publish."));
    parser.addPositionalArgument(QStringLiteral("CHANNEL_FOLDER"), QStringLiteral("The channel's folder on the host (created when missing)."));
    // Qt's own version option is not added, as it would claim the same name. Here --version takes
    // the text for the published build and does not print the tool's version.
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Version text shown to players (required)."), QStringLiteral("TEXT"));
    const QCommandLineOption build(QStringLiteral("build"), QStringLiteral("Build number (required); must be higher than the channel's current one."), QStringLiteral("N"));
    const QCommandLineOption channel(QStringLiteral("channel"), QStringLiteral("Channel id written into the manifest (default: release)."), QStringLiteral("ID"), QStringLiteral("release"));
    const QCommandLineOption executable(QStringLiteral("executable"), QStringLiteral("The game's executable, relative to BUILD_FOLDER with \"/\" separators; flagged executable. Files with an execute bit are flagged too."), QStringLiteral("PATH"));
    const QCommandLineOption notes(QStringLiteral("notes"), QStringLiteral("Release notes text."), QStringLiteral("TEXT"));
    const QCommandLineOption notesFile(QStringLiteral("notes-file"), QStringLiteral("Read the release notes from a UTF-8 file."), QStringLiteral("FILE"));
    const QCommandLineOption force(QStringLiteral("force"), QStringLiteral("Publish even when the channel already holds the same or a higher build, an unreadable manifest, or when the build is empty."));
    const QCommandLineOption copy(QStringLiteral("copy"), QStringLiteral("Always copy files, never hard-link them."));
    const QCommandLineOption threads(QStringLiteral("threads"), QStringLiteral("Hashing threads (default: one per core, at most 8)."), QStringLiteral("N"));
    const QCommandLineOption contentAddressed(QStringLiteral("content-addressed"), QStringLiteral("Place each file at files/XX/SHA256 (its digest) instead of its path, named in the manifest as the file's \"url\", so that a CDN may cache files for ever."));
    parser.addOptions({version, build, channel, executable, notes, notesFile, force, copy, threads,
                       contentAddressed});
    // process() would print its own message and leave with code 1. parse() only reports, which
    // keeps the common prefix and code 2.
    if (!parser.parse(QCoreApplication::arguments())) {
        fail(parser.errorText() + QStringLiteral(" See --help."));
        return 2;
    }
    // showHelp ends the process. It comes before the checks on the arguments, so that --help works
    // alone, without folders or a build number.
    if (parser.isSet(help))
        parser.showHelp(0);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2) {
        fail(QStringLiteral("expected BUILD_FOLDER and CHANNEL_FOLDER; see --help."));
        return 2;
    }
    orvel::PublishOptions options;
    options.sourceFolder = positional.at(0);
    options.channelFolder = positional.at(1);
    options.version = parser.value(version);
    bool ok = false;
    // A missing --build is caught here as well: its value is then an empty string, which does not
    // convert. "12x" and "1.5" fail in the same way. Whether the number is high enough for the
    // channel is left to the publisher.
    options.build = parser.value(build).toLongLong(&ok);
    if (!ok) {
        fail(QStringLiteral("--build needs a whole number; see --help."));
        return 2;
    }
    // Gives "release" when the option is absent, from the default set above.
    options.channel = parser.value(channel);
    options.executable = parser.value(executable);
    options.force = parser.isSet(force);
    options.copyOnly = parser.isSet(copy);
    options.contentAddressed = parser.isSet(contentAddressed);
    // Without the option, options.threads keeps the value PublishOptions gave it. Text that is no
    // number, 0 and negative numbers are refused.
    if (parser.isSet(threads)) {
        options.threads = parser.value(threads).toInt(&ok);
        if (!ok || options.threads < 1) {
            fail(QStringLiteral("--threads needs a number of at least 1."));
            return 2;
        }
    }
    // When both are given, --notes-file wins and --notes is ignored.
    if (parser.isSet(notesFile)) {
        QFile file(parser.value(notesFile));
        if (!file.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
            return 2;
        }
        // Trimming drops the line break that text files usually end in. Text from --notes is taken
        // as it stands.
        options.notes = QString::fromUtf8(file.readAll()).trimmed();
    } else {
        options.notes = parser.value(notes);
    }

    orvel::Publisher publisher(options);
    orvel::PublishReport report;
    QString error;
    // The report is read only after success. On failure, error holds the message to print.
    if (!publisher.run(&report, &error)) {
        fail(error);
        return 1;
    }
    // The casts make the counts match %lld whatever integer type they have. The buffers behind
    // qPrintable live until the end of the statement, long enough for printf.
    std::printf("Published %s build %d on channel \"%s\": %lld files, %lld bytes (%d linked, %d copied) into %s\n",
                qPrintable(report.manifest.version), report.manifest.build,
                qPrintable(report.manifest.channel), qlonglong(report.manifest.files.size()),
                qlonglong(report.manifest.totalSize()), report.linked, report.copied,
                qPrintable(options.channelFolder));
    return 0;
}
