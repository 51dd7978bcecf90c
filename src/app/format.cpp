#include "app/format.h"

#include <QDate>
#include <QLocale>

#include <cmath>
#include <limits>

namespace orvel::format {

QString bytes(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("--");

    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Divide before rounding: 999999 B is 999.999 KB and stays in KB.
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    const int decimals = (unit > 0 && value < 100.0) ? 1 : 0;
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', decimals),
                                       QLatin1String(units[unit]));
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
    return bytes(whole) + QStringLiteral("/s");
}

QString timeRemaining(qint64 seconds)
{
    if (seconds < 0)
        return QStringLiteral("Estimating time remaining");
    if (seconds < 45)
        return QStringLiteral("Less than a minute remaining");

    // llround, since long is 32 bits on Windows and far estimates overflow it.
    const qint64 minutes = std::llround(static_cast<double>(seconds) / 60.0);
    if (minutes < 60) {
        return QStringLiteral("Approximately %1 minute%2 remaining")
            .arg(minutes)
            .arg(minutes == 1 ? QString() : QStringLiteral("s"));
    }
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (rest > 0)
        return QStringLiteral("Approximately %1h %2m remaining").arg(hours).arg(rest);
    return QStringLiteral("Approximately %1 hour%2 remaining")
        .arg(hours)
        .arg(hours == 1 ? QString() : QStringLiteral("s"));
}

QString longDate(const QDate &date)
{
    if (!date.isValid())
        return QString();
    static const QLocale english(QLocale::English, QLocale::AnyScript, QLocale::AnyCountry);
    return english.toString(date, QStringLiteral("MMMM d, yyyy"));
}

} // namespace orvel::format
