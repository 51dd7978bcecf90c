#include "app/autostart.h"

#include "app/logging.h"
#include "app/platform/autostartentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

namespace orvel::autostart {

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
    if (!isStale(currentEntry(), command()))
        return;
    qCInfo(lcApp) << "Autostart entry points at a stale path, rewriting";
    setEnabled(true);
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
    QString escaped;
    escaped.reserve(line.size());
    for (const QChar c : line) {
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

QString desktopEntryContents(const QString &execLine)
{
    // Name and icon as in the installed desktop entry, so the session's
    // list of start-up programs shows the launcher as the menu does.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=" ORVEL_APP_NAME "\n"
                          "Icon=" ORVEL_APP_ID "\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execLine);
}

QString execLineFromDesktopEntry(const QString &contents)
{
    bool inMainGroup = false;
    bool hidden = false;
    QString exec;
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
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // Only leading whitespace of a value is insignificant.
        QString value = line.mid(eq + 1);
        while (!value.isEmpty() && (value.front() == QLatin1Char(' ')
                                    || value.front() == QLatin1Char('\t')))
            value.remove(0, 1);
        if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("Hidden"))
            hidden = value.trimmed() == QLatin1String("true");
    }
    return hidden ? QString() : exec;
}

bool isStale(const QString &entry, const QString &command)
{
    return !entry.isEmpty() && entry != command;
}

} // namespace orvel::autostart
