// The orchestrator hands the download speed limit setting to its download
// manager at start and on every change, a job under way included.

#include "app/configmanager.h"
#include "game/gamemanager.h"
#include "install/downloadmanager.h"
#include "net/apiclient.h"
#include "support/temporaryhome.h"

#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QtTest>

using namespace orvel;

class tst_SpeedLimitSetting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void followsTheSetting_data();
    void followsTheSetting();
};

void tst_SpeedLimitSetting::initTestCase()
{
    // Sends QStandardPaths to its test locations, so the user's real settings are not touched.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_SpeedLimitSetting::followsTheSetting_data()
{
    QTest::addColumn<QVariant>("atStart");
    QTest::addColumn<QVariant>("changed");
    QTest::addColumn<qint64>("startLimit");
    QTest::addColumn<qint64>("changedLimit");
    // The setting counts in decimal megabytes and the limit in bytes, so 2.5 becomes 2500000. An
    // invalid QVariant means that the setting is not written at all.
    QTest::newRow("off, then 2.5 MB/s") << QVariant() << QVariant(2.5) << qint64(0) << qint64(2500000);
    QTest::newRow("1 MB/s, then off") << QVariant(1) << QVariant(0) << qint64(1000000) << qint64(0);
    QTest::newRow("0.5 MB/s, then 40") << QVariant(0.5) << QVariant(40) << qint64(500000) << qint64(40000000);
    QTest::newRow("a negative value is no limit") << QVariant(-3) << QVariant(0.1) << qint64(0) << qint64(100000);
    QTest::newRow("text is no limit") << QVariant("fast") << QVariant(3) << qint64(0) << qint64(3000000);
}

void tst_SpeedLimitSetting::followsTheSetting()
{
    QFETCH(QVariant, atStart);
    QFETCH(QVariant, changed);
    QFETCH(qint64, startLimit);
    QFETCH(qint64, changedLimit);
    orvel::test::TemporaryHome home;
    ConfigManager config;
    if (atStart.isValid())
        config.setValue(QStringLiteral("launcher.downloadSpeedLimit"), atStart);
    // The configuration, client and network are declared before the manager that holds pointers to
    // them, so they are destroyed after it.
    ApiClient api;
    QNetworkAccessManager network;
    GameManager game(&config, &api, &network);
    // The download manager is reached as a QObject child, so it must stay parented somewhere below
    // the GameManager.
    auto *download = game.findChild<DownloadManager *>();
    QVERIFY(download);
    QCOMPARE(download->speedLimit(), startLimit);
    // No event loop runs between the change and the check, so the new limit has to arrive within
    // setValue() itself.
    config.setValue(QStringLiteral("launcher.downloadSpeedLimit"), changed);
    QCOMPARE(download->speedLimit(), changedLimit);
    // A reset writes no value for this key by name, yet the limit must still drop to 0, which
    // stands for none.
    config.resetToDefaults();
    QCOMPARE(download->speedLimit(), qint64(0));
}

QTEST_GUILESS_MAIN(tst_SpeedLimitSetting)
#include "tst_speedlimitsetting.moc"
