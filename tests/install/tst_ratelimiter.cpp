// The speed limit's bucket on a clock of the test's own: what a reader that
// reads whenever it is let through gets over time.

#include "install/ratelimiter.h"

#include <QList>
#include <QtTest>

#include <algorithm>

using orvel::RateLimiter;

namespace {

struct Reader
{
    qint64 now = 0;
    QList<qint64> totals; // bytes read by the end of each millisecond

    // Reads up to `piece` bytes whenever the limiter lets it, for `ms`.
    void run(RateLimiter &limiter, qint64 ms, qint64 piece)
    {
        qint64 total = totals.isEmpty() ? 0 : totals.constLast();
        for (qint64 end = now + ms; now < end; ++now) {
            if (limiter.waitMs() == 0) {
                limiter.charge(piece);
                total += piece;
            }
            totals.append(total);
        }
    }

    // The most read in any span of `span` ms from `from` on.
    qint64 mostIn(qint64 span, qint64 from = 0) const
    {
        qint64 most = 0;
        for (qint64 end = from + span; end < totals.size(); ++end) {
            const qint64 start = end - span;
            most = std::max(most, totals.at(end) - (start > 0 ? totals.at(start - 1) : 0));
        }
        return most;
    }
};

} // namespace

class tst_RateLimiter : public QObject
{
    Q_OBJECT

private slots:
    void holdsTheRateOverEveryWindow_data();
    void holdsTheRateOverEveryWindow();
    void newRateAppliesAtOnce();
    void noLimitNeverWaits();
    void idleTimeSavesOnlyAQuarterSecond();
    void heldBackIsReportedOnce();
};

void tst_RateLimiter::holdsTheRateOverEveryWindow_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<qint64>("piece");
    QTest::newRow("1 MB/s, 16 KiB reads") << qint64(1000000) << qint64(16384);
    QTest::newRow("1 MB/s, the chunk") << qint64(1000000) << qint64(-1);
    QTest::newRow("100 kB/s, the chunk") << qint64(100000) << qint64(-1);
    QTest::newRow("50 MB/s, 1 MiB reads") << qint64(50000000) << qint64(1048576);
    QTest::newRow("2 MB/s, reads larger than the bucket") << qint64(2000000) << qint64(900000);
}

void tst_RateLimiter::holdsTheRateOverEveryWindow()
{
    QFETCH(qint64, rate);
    QFETCH(qint64, piece);
    Reader reader;
    RateLimiter limiter([&reader] { return reader.now; });
    limiter.setRate(rate);
    QVERIFY(limiter.isLimiting());
    if (piece < 0)
        piece = limiter.chunkBytes();
    reader.run(limiter, 40000, piece);

    const double tenSeconds = double(rate) * 10.0;
    const qint64 most = reader.mostIn(10000);
    QVERIFY2(double(most) <= tenSeconds * 1.1,
             qPrintable(QStringLiteral("%1 bytes in 10 s at %2 B/s").arg(most).arg(rate)));
    // And it is not starved: over the whole run it reads at the rate.
    const double overall = double(reader.totals.constLast()) / 40.0;
    QVERIFY2(overall >= double(rate) * 0.97 && overall <= double(rate) * 1.03,
             qPrintable(QStringLiteral("%1 B/s overall at %2 B/s").arg(overall).arg(rate)));
    // Within a second it is never more than a quarter second and a read over.
    QVERIFY2(reader.mostIn(1000) <= rate + rate / 4 + piece,
             qPrintable(QString::number(reader.mostIn(1000))));
}

void tst_RateLimiter::newRateAppliesAtOnce()
{
    Reader reader;
    RateLimiter limiter([&reader] { return reader.now; });
    limiter.setRate(4000000);
    reader.run(limiter, 5000, 16384);
    limiter.setRate(1000000);
    const qint64 at = reader.now;
    reader.run(limiter, 10000, 16384);
    // From the change on, a second never sees more than the new rate plus
    // what the old one left in the bucket.
    const qint64 most = reader.mostIn(1000, at);
    QVERIFY2(most <= 1000000 + 1000000 / 4 + 16384, qPrintable(QString::number(most)));
    const qint64 after = reader.totals.constLast() - reader.totals.at(at - 1);
    QVERIFY2(after >= 9700000 && after <= 10300000 + 1000000 / 4, qPrintable(QString::number(after)));

    // Lifted, nothing waits any more.
    limiter.setRate(0);
    QVERIFY(!limiter.isLimiting());
    const qint64 before = reader.totals.constLast();
    reader.run(limiter, 10, 16384);
    QCOMPARE(reader.totals.constLast() - before, qint64(10 * 16384));
}

void tst_RateLimiter::noLimitNeverWaits()
{
    qint64 now = 0;
    RateLimiter limiter([&now] { return now; });
    QVERIFY(!limiter.isLimiting());
    for (int i = 0; i < 1000; ++i) {
        limiter.charge(1 << 20);
        QCOMPARE(limiter.waitMs(), 0);
    }
    QVERIFY(!limiter.takeHeldBack());
    limiter.setRate(-5);
    QVERIFY(!limiter.isLimiting());
    QCOMPARE(limiter.waitMs(), 0);
}

void tst_RateLimiter::idleTimeSavesOnlyAQuarterSecond()
{
    qint64 now = 0;
    RateLimiter limiter([&now] { return now; });
    limiter.setRate(1000000);
    now = 60000; // a minute without reading
    qint64 read = 0;
    while (limiter.waitMs() == 0) {
        limiter.charge(1000);
        read += 1000;
    }
    QVERIFY2(read <= 250000 + 1000, qPrintable(QString::number(read)));
    // The wait says how long until the debt is paid.
    const int wait = limiter.waitMs();
    QVERIFY2(wait >= 1 && wait <= 1, qPrintable(QString::number(wait)));
    now += wait;
    QCOMPARE(limiter.waitMs(), 0);
}

void tst_RateLimiter::heldBackIsReportedOnce()
{
    qint64 now = 0;
    RateLimiter limiter([&now] { return now; });
    limiter.setRate(1000000);
    QVERIFY(!limiter.takeHeldBack());
    limiter.charge(500000);
    QVERIFY(limiter.waitMs() > 0);
    QVERIFY(limiter.takeHeldBack());
    QVERIFY(!limiter.takeHeldBack());
    QVERIFY(limiter.chunkBytes() >= 16384 && limiter.chunkBytes() <= 1048576);
}

QTEST_GUILESS_MAIN(tst_RateLimiter)
#include "tst_ratelimiter.moc"
