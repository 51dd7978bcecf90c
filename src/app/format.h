#pragma once

#include <QString>
#include <QtGlobal>

class QDate;

namespace orvel {

// Numbers and dates as the interface shows them. English, whatever the
// system locale, so the same quantity always reads the same way.
namespace format {

QString bytes(qint64 bytes);
QString rate(double bytesPerSecond);
QString timeRemaining(qint64 seconds);
QString longDate(const QDate &date);

} // namespace format

} // namespace orvel
