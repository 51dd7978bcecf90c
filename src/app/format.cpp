#include "app/format.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>

#include <cmath>
#include <limits>

namespace orvel::format {

QString bytes(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("--");

    static const char *const units[] = {
        QT_TRANSLATE_NOOP("orvel::format", "B"),  QT_TRANSLATE_NOOP("orvel::format", "KB"),
        QT_TRANSLATE_NOOP("orvel::format", "MB"), QT_TRANSLATE_NOOP("orvel::format", "GB"),
        QT_TRANSLATE_NOOP("orvel::format", "TB")};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Divide before rounding: 999999 B is 999.999 KB and stays in KB.
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    const int decimals = (unit > 0 && value < 100.0) ? 1 : 0;
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', decimals),
                                       QCoreApplication::translate("orvel::format", units[unit]));
}

QString rate(double bytesPerSecond)
{
    // The negated test also catches NaN.
    if (!(bytesPerSecond > 0.0))
        return QStringLiteral("--");
    // Converting a double beyond the 64-bit range is undefined (x86 gives a
    // negative count, which would read "--/s"), so such speeds saturate.
    constexpr double kLimit = 9223372036854775807.0; // rounds up to 2^63
    const qint64 whole = bytesPerSecond >= kLimit ? std::numeric_limits<qint64>::max()
                                                  : static_cast<qint64>(bytesPerSecond);
    return QCoreApplication::translate("orvel::format", "%1/s").arg(bytes(whole));
}

QString timeRemaining(qint64 seconds)
{
    if (seconds < 0)
        return QCoreApplication::translate("orvel::format", "Estimating time remaining");
    if (seconds < 45)
        return QCoreApplication::translate("orvel::format", "Less than a minute remaining");

    // llround, since long is 32 bits on Windows and far estimates overflow it.
    const qint64 minutes = std::llround(static_cast<double>(seconds) / 60.0);
    if (minutes < 60) {
        if (minutes == 1)
            return QCoreApplication::translate("orvel::format", "Approximately 1 minute remaining");
        return QCoreApplication::translate("orvel::format", "Approximately %1 minutes remaining")
            .arg(minutes);
    }
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (rest > 0)
        return QCoreApplication::translate("orvel::format", "Approximately %1h %2m remaining")
            .arg(hours)
            .arg(rest);
    if (hours == 1)
        return QCoreApplication::translate("orvel::format", "Approximately 1 hour remaining");
    return QCoreApplication::translate("orvel::format", "Approximately %1 hours remaining")
        .arg(hours);
}

QString longDate(const QDate &date)
{
    if (!date.isValid())
        return QString();
    static const QLocale english(QLocale::English, QLocale::AnyScript, QLocale::AnyCountry);
    return english.toString(date, QStringLiteral("MMMM d, yyyy"));
}

} // namespace orvel::format
