// The service-status badge: labels, tooltips, dot colours and the pulse
// under the animation switch.

#include "game/gamemanager.h"
#include "pages/statusbadge.h"
#include "theme/motion.h"
#include "theme/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QtTest>

using namespace orvel;

namespace {

// The extra 20 pixels leave plain background to the right of the label, so the top right pixel can
// serve as the reference colour. RGB32 has no transparency, which lets the tests compare pixels
// directly.
QImage render(StatusBadge &badge)
{
    badge.resize(badge.sizeHint().width() + 20, 16);
    return badge.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestStatusBadge : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void initialState();
    void statuses_data();
    void statuses();
    void pulse_data();
    void pulse();
    void switchTogglesPulse();
};

void TestStatusBadge::init()
{
    theme::setAnimationsEnabled(true);
}

void TestStatusBadge::cleanup()
{
    // The switch is shared by the whole process, and pulse() ends some of its cases with it off.
    theme::setAnimationsEnabled(true);
}

void TestStatusBadge::initialState()
{
    StatusBadge badge;
    QCOMPARE(badge.status(), ServiceStatus::Connecting);
    QVERIFY2(badge.isPulsing(), "a new badge pulses while connecting");
    QCOMPARE(badge.height(), 16);
    QCOMPARE(badge.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(badge.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&badge);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::StaticText);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("CONNECTING"));
}

void TestStatusBadge::statuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QColor>("dot");
    QTest::addColumn<bool>("halo");

    QTest::newRow("online, no detail") << int(ServiceStatus::Online) << QString() << "ONLINE"
                                       << "ONLINE" << QColor(theme::color::online) << true;
    QTest::newRow("online, detail")
        << int(ServiceStatus::Online) << "Build 1.4.2 on release" << "ONLINE"
        << "Build 1.4.2 on release" << QColor(theme::color::online) << true;
    QTest::newRow("offline") << int(ServiceStatus::Offline) << "Host unreachable" << "OFFLINE"
                             << "Host unreachable" << QColor(theme::color::textDim) << false;
    QTest::newRow("maintenance") << int(ServiceStatus::Maintenance) << QString() << "MAINTENANCE"
                                 << "MAINTENANCE" << QColor(theme::color::warning) << false;
    QTest::newRow("degraded") << int(ServiceStatus::Degraded) << QString() << "DEGRADED"
                              << "DEGRADED" << QColor(theme::color::warning) << false;
    // 42 is no named status. The badge must take it without a label or tooltip and fall back to
    // the dim dot with no halo.
    QTest::newRow("unknown value") << 42 << QString() << QString() << QString()
                                   << QColor(theme::color::textDim) << false;
}

void TestStatusBadge::statuses()
{
    QFETCH(int, status);
    QFETCH(QString, detail);
    QFETCH(QString, label);
    QFETCH(QString, tooltip);
    QFETCH(QColor, dot);
    QFETCH(bool, halo);

    StatusBadge badge;
    badge.setStatus(ServiceStatus(status), detail);
    QCOMPARE(StatusBadge::label(badge.status()), label);
    QCOMPARE(badge.toolTip(), tooltip);
    QCOMPARE(badge.accessibleName(), label);
    QVERIFY2(!badge.isPulsing(), "only Connecting pulses");
    // Away from Connecting the opacity rests at full, so the dot is drawn unblended and its pixel
    // can be compared with the exact theme colour below.
    QCOMPARE(badge.pulse(), 1.0);

    const QFontMetrics metrics(theme::displayFont(10, 600, 1.6));
    // The label's width plus 20 pixels for the dot's side, so an empty label still asks for 20 by
    // 16. The search for label ink below starts at x = 20 for the same reason.
    QCOMPARE(badge.sizeHint(), QSize(metrics.horizontalAdvance(label) + 20, 16));

    const QImage image = render(badge);
    QCOMPARE(QColor(image.pixel(7, 8)), dot);
    // (12, 8) and (2, 8) lie inside the halo's radius and outside the dot's,
    // on both sides of it, so the halo is whole; (12, 1) lies outside both.
    QCOMPARE(image.pixel(12, 8) != image.pixel(12, 1), halo);
    QCOMPARE(image.pixel(2, 8) != image.pixel(12, 1), halo);

    bool labelInked = false;
    for (int x = 20; x < image.width() && !labelInked; ++x) {
        // Any pixel that differs from the background counts as ink, and both loops stop at the
        // first one. For the unknown status none may be found, as its label is empty.
        for (int y = 0; y < image.height() && !labelInked; ++y)
            labelInked = image.pixel(x, y) != image.pixel(image.width() - 1, 0);
    }
    QCOMPARE(labelInked, !label.isEmpty());
}

void TestStatusBadge::pulse_data()
{
    QTest::addColumn<bool>("animations");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("pulsing");

    QTest::newRow("connecting, animations on") << true << int(ServiceStatus::Connecting) << true;
    QTest::newRow("connecting, animations off") << false << int(ServiceStatus::Connecting) << false;
    QTest::newRow("online, animations on") << true << int(ServiceStatus::Online) << false;
    QTest::newRow("offline, animations off") << false << int(ServiceStatus::Offline) << false;
}

void TestStatusBadge::pulse()
{
    QFETCH(bool, animations);
    QFETCH(int, status);
    QFETCH(bool, pulsing);

    theme::setAnimationsEnabled(animations);
    StatusBadge badge;
    // A new badge already starts in Connecting, so it is moved to Online first; otherwise setting
    // Connecting would be no change and would not show that entering it starts the pulse.
    badge.setStatus(ServiceStatus::Online, QString());
    badge.setStatus(ServiceStatus(status), QString());
    QCOMPARE(badge.isPulsing(), pulsing);
    if (pulsing) {
        // The opacity really moves between 0.25 and 1.0.
        QTRY_VERIFY(badge.pulse() >= 0.25 && badge.pulse() < 0.9);
    } else {
        QCOMPARE(badge.pulse(), 1.0);
    }
}

void TestStatusBadge::switchTogglesPulse()
{
    StatusBadge badge;
    badge.setStatus(ServiceStatus::Connecting, QString());
    QVERIFY(badge.isPulsing());

    theme::setAnimationsEnabled(false);
    QVERIFY(!badge.isPulsing());
    QCOMPARE(badge.pulse(), 1.0);
    // With animations off the dot must be drawn at full strength. Stopping the pulse at whatever
    // opacity it had reached would leave a blended colour here.
    QCOMPARE(QColor(render(badge).pixel(7, 8)), QColor(theme::color::textDim));

    theme::setAnimationsEnabled(true);
    QVERIFY2(badge.isPulsing(), "turning animations on again restarts the pulse");

    // The same off and on cycle as above, now in Online: switching animations back on must look at
    // the current status and not simply restart whatever pulsed earlier.
    badge.setStatus(ServiceStatus::Online, QString());
    theme::setAnimationsEnabled(false);
    theme::setAnimationsEnabled(true);
    QVERIFY2(!badge.isPulsing(), "the switch must not start the pulse outside Connecting");
}

QTEST_MAIN(TestStatusBadge)
#include "tst_statusbadge.moc"
