#include "app/autostart.h"

#include "app/logging.h"
#include "app/platform/autostartentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

namespace orvel::autostart {

namespace {

// Long enough for a panel started with the session to offer its tray.
constexpr int kStartDelaySeconds = 10;

QString escapeString(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString unescapeString(const QString &value)
{
    QString plain;
    plain.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            plain += c;
            continue;
        }
        switch (value.at(++i).unicode()) {
        case 's':
            plain += QLatin1Char(' ');
            break;
        case 'n':
            plain += QLatin1Char('\n');
            break;
        case 'r':
            plain += QLatin1Char('\r');
            break;
        case 't':
            plain += QLatin1Char('\t');
            break;
        default:
            plain += value.at(i);
        }
    }
    return plain;
}

} // namespace

bool isSupported()
{
    return AutostartEntry::isSupported();
}

QString command()
{
#ifdef Q_OS_WIN
    return quotedCommand(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
#else
    return desktopExecLine(QCoreApplication::applicationFilePath());
#endif
}

QString currentEntry()
{
    return AutostartEntry::read();
}

bool isEnabled()
{
    return !currentEntry().isEmpty();
}

bool setEnabled(bool enabled)
{
    QString status;
    const bool ok = enabled ? AutostartEntry::write(command(), &status)
                            : AutostartEntry::remove(&status);
    if (!ok) {
        qCWarning(lcApp) << "Could not write the autostart entry, status" << qPrintable(status);
        return false;
    }
    qCInfo(lcApp) << "Autostart" << (enabled ? "enabled" : "disabled");
    return true;
}

void repairIfStale()
{
    const QString entry = currentEntry();
#ifdef Q_OS_WIN
    if (!isStale(entry, command()))
        return;
    qCInfo(lcApp) << "Autostart entry points at a stale path, rewriting";
    setEnabled(true);
#else
    // The entry starts the copy the player turned it on from; another copy
    // started by hand never takes it over. One that starts this very copy is
    // brought up to what this build writes (TryExec, waiting for the panel).
    if (entry.isEmpty() || entry != command() || AutostartEntry::isCurrent(entry))
        return;
    qCInfo(lcApp) << "Autostart entry brought up to date";
    QString status;
    if (!AutostartEntry::write(entry, &status))
        qCWarning(lcApp) << "Could not write the autostart entry, status" << qPrintable(status);
#endif
}

QString quotedCommand(const QString &nativeExecutablePath)
{
    return QLatin1Char('"') + nativeExecutablePath + QStringLiteral("\" --autostart");
}

QString desktopExecLine(const QString &executablePath)
{
    // Quoting rule first: inside double quotes, ", `, $ and \ take a backslash.
    QString quoted;
    quoted.reserve(executablePath.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');

    // A literal % would otherwise start a field code.
    QString line = quoted + QStringLiteral(" --autostart");
    line.replace(QLatin1Char('%'), QStringLiteral("%%"));

    // Then the string escapes of the file format, so one backslash of the
    // path ends up as four in the file.
    return escapeString(line);
}

QString desktopEntryContents(const QString &execLine)
{
    // Name and icon as in the installed desktop entry, so the session's
    // list of start-up programs shows the launcher as the menu does.
    QString contents = QStringLiteral("[Desktop Entry]\n"
                                      "Type=Application\n"
                                      "Name=" ORVEL_APP_NAME "\n"
                                      "Icon=" ORVEL_APP_ID "\n");
    const QString program = programFromExecLine(execLine);
    if (!program.isEmpty())
        contents += QStringLiteral("TryExec=%1\n").arg(escapeString(program));
    contents += QStringLiteral("Exec=%1\n"
                               "Terminal=false\n"
                               "X-GNOME-Autostart-enabled=true\n"
                               // Sessions start the panel and the programs
                               // together; the tray icon needs the panel.
                               "X-GNOME-Autostart-Delay=%2\n"
                               "X-KDE-autostart-after=panel\n")
                    .arg(execLine)
                    .arg(kStartDelaySeconds);
    return contents;
}

QString desktopEntryValue(const QString &contents, const QString &wanted)
{
    bool inMainGroup = false;
    QString found;
    const QStringList lines = contents.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            inMainGroup = trimmed == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != wanted)
            continue;
        // Only leading whitespace of a value is insignificant.
        QString value = line.mid(eq + 1);
        while (!value.isEmpty() && (value.front() == QLatin1Char(' ')
                                    || value.front() == QLatin1Char('\t')))
            value.remove(0, 1);
        found = value;
    }
    return found;
}

QString execLineFromDesktopEntry(const QString &contents)
{
    const bool hidden =
        desktopEntryValue(contents, QStringLiteral("Hidden")).trimmed() == QLatin1String("true");
    const bool switchedOff =
        desktopEntryValue(contents, QStringLiteral("X-GNOME-Autostart-enabled")).trimmed()
        == QLatin1String("false");
    return hidden || switchedOff ? QString()
                                 : desktopEntryValue(contents, QStringLiteral("Exec"));
}

QString tryExecFromDesktopEntry(const QString &contents)
{
    return unescapeString(desktopEntryValue(contents, QStringLiteral("TryExec")));
}

QString programFromExecLine(const QString &execLine)
{
    // String escapes first, then the quoting of arguments: the reverse of
    // desktopExecLine.
    const QString line =
        unescapeString(execLine).replace(QStringLiteral("%%"), QStringLiteral("%")).trimmed();
    QString program;
    if (!line.startsWith(QLatin1Char('"')))
        return line.section(QLatin1Char(' '), 0, 0);
    for (qsizetype i = 1; i < line.size(); ++i) {
        QChar c = line.at(i);
        if (c == QLatin1Char('"'))
            return program;
        if (c == QLatin1Char('\\') && i + 1 < line.size())
            c = line.at(++i);
        program += c;
    }
    return QString(); // no closing quote
}

bool isStale(const QString &entry, const QString &command)
{
    return !entry.isEmpty() && entry != command;
}

} // namespace orvel::autostart
