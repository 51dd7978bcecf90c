/*
 * Checks the texts that the format functions make from byte counts, transfer rates, seconds left
 * and dates. Each function has a pair of slots: the one ending in _data fills a table of inputs
 * and expected texts, and Qt Test runs its partner once per row. The default locale is German by
 * then, so a text that followed it would fail the comparison.
 */
#include "app/format.h"

#include <QDate>
#include <QLocale>
#include <QTest>

#include <limits>

using namespace orvel;

class tst_Format : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bytes_data();
    void bytes();
    void rate_data();
    void rate();
    void timeRemaining_data();
    void timeRemaining();
    void longDate_data();
    void longDate();
};

void tst_Format::initTestCase()
{
    // A decimal comma or another month name would show here if the functions
    // followed the system locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void tst_Format::bytes_data()
{
    QTest::addColumn<qint64>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << qint64(0) << "0 B";
    QTest::newRow("999") << qint64(999) << "999 B";
    QTest::newRow("1000") << qint64(1000) << "1.0 KB";
    QTest::newRow("1500") << qint64(1500) << "1.5 KB";
    QTest::newRow("123456") << qint64(123456) << "123 KB";
    QTest::newRow("2.5 GB") << qint64(2500000000) << "2.5 GB";
    QTest::newRow("negative") << qint64(-5) << "--";
    // 99949 / 1000 is 99.949, shown with one decimal as 99.9. From 100 of a unit on the decimal is
    // dropped, as the next row shows.
    QTest::newRow("99949 rounds down") << qint64(99949) << "99.9 KB";
    QTest::newRow("100000 has no decimal") << qint64(100000) << "100 KB";
    // The unit is chosen before rounding: 999999 is below one million, so it stays in KB although
    // 999.999 rounds to 1000.
    QTest::newRow("999999 stays in KB") << qint64(999999) << "1000 KB";
    QTest::newRow("one MB") << qint64(1000000) << "1.0 MB";
    QTest::newRow("1500 TB stays in TB") << qint64(1500) * 1000000000000LL << "1500 TB";
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "9223372 TB";
}

void tst_Format::bytes()
{
    QFETCH(qint64, input);
    QFETCH(QString, expected);
    QCOMPARE(format::bytes(input), expected);
}

void tst_Format::rate_data()
{
    QTest::addColumn<double>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << 0.0 << "--";
    QTest::newRow("negative") << -10.0 << "--";
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "--";
    QTest::newRow("1.5 MB/s") << 1500000.0 << "1.5 MB/s";
    // The fraction of a byte is dropped first; rounding up would give 1000 and so 1.0 KB/s.
    QTest::newRow("truncated, not rounded") << 999.9 << "999 B/s";
    QTest::newRow("below one byte") << 0.5 << "0 B/s";
    // Beyond the 64-bit range the count saturates instead of turning negative.
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "9223372 TB/s";
    QTest::newRow("beyond 64 bits") << 1e30 << "9223372 TB/s";
}

void tst_Format::rate()
{
    QFETCH(double, input);
    QFETCH(QString, expected);
    QCOMPARE(format::rate(input), expected);
}

void tst_Format::timeRemaining_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");

    QTest::newRow("-1") << qint64(-1) << "Estimating time remaining";
    QTest::newRow("0") << qint64(0) << "Less than a minute remaining";
    QTest::newRow("44") << qint64(44) << "Less than a minute remaining";
    // The short text ends at 45 seconds, not at 30, where rounding to the nearest minute would
    // already give 1.
    QTest::newRow("45") << qint64(45) << "Approximately 1 minute remaining";
    QTest::newRow("89") << qint64(89) << "Approximately 1 minute remaining";
    QTest::newRow("90 rounds half up") << qint64(90) << "Approximately 2 minutes remaining";
    QTest::newRow("3569") << qint64(3569) << "Approximately 59 minutes remaining";
    // Rounding to minutes comes before the split into hours: 3570 s is 59.5 minutes, which rounds
    // to 60 and reads as 1 hour.
    QTest::newRow("3570") << qint64(3570) << "Approximately 1 hour remaining";
    QTest::newRow("5400") << qint64(5400) << "Approximately 1h 30m remaining";
    QTest::newRow("7200") << qint64(7200) << "Approximately 2 hours remaining";
    QTest::newRow("3660") << qint64(3660) << "Approximately 1h 1m remaining";
    // More minutes than a 32-bit long holds.
    QTest::newRow("3 billion minutes") << qint64(180000000000) << "Approximately 50000000 hours remaining";
    QTest::newRow("largest") << std::numeric_limits<qint64>::max()
                             << "Approximately 2562047788015215h 28m remaining";
}

void tst_Format::timeRemaining()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(format::timeRemaining(seconds), expected);
}

void tst_Format::longDate_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("expected");

    // QString compares null and empty as equal, so either one passes here.
    QTest::newRow("invalid") << QDate() << QString();
    QTest::newRow("August 31") << QDate(2026, 8, 31) << "August 31, 2026";
    // August is spelled the same in German, so this is the row that would expose a month name
    // taken from the default locale.
    QTest::newRow("single-digit day") << QDate(2026, 3, 5) << "March 5, 2026";
}

void tst_Format::longDate()
{
    QFETCH(QDate, date);
    QFETCH(QString, expected);
    QCOMPARE(format::longDate(date), expected);
}

QTEST_GUILESS_MAIN(tst_Format)
#include "tst_format.moc"
