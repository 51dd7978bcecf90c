/*
 * Pins how the account manager behaves in a build with no account service: its enum and metatypes
 * are registered, and start() only logs while the session stays Unavailable. Each test declares
 * the ApiClient before the manager that takes its address, so the client is destroyed last.
 */
#include "net/accountmanager.h"

#include "net/apiclient.h"
#include "support/logcapture.h"

#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>

using namespace orvel;
using orvel::test::LogCapture;

class tst_AccountManager : public QObject
{
    Q_OBJECT

private slots:
    void stateNamesAreRegistered();
    void startAnnouncesAndStaysUnavailable();
};

void tst_AccountManager::stateNamesAreRegistered()
{
    // The values must run from 0 to 4 in this order: a reordered enumerator fails here even though
    // the count still matches.
    const QMetaEnum states = QMetaEnum::fromType<AccountManager::SessionState>();
    QCOMPARE(states.keyCount(), 5);
    const char *names[] = {"Unavailable", "SignedOut", "SigningIn", "SignedIn", "Expired"};
    for (int value = 0; value < 5; ++value)
        QCOMPARE(states.valueToKey(value), names[value]);

    // Both travel as signal arguments, queued ones included.
    QVERIFY(QMetaType::fromType<AccountProfile>().isValid());
    ApiClient api;
    AccountManager account(&api);
    // fromName() finds only types already registered under that exact string, hence the lookups
    // follow the manager's construction.
    QVERIFY(QMetaType::fromName("orvel::AccountProfile").isValid());
    QVERIFY(QMetaType::fromName("orvel::AccountManager::SessionState").isValid());
}

void tst_AccountManager::startAnnouncesAndStaysUnavailable()
{
    ApiClient api;
    AccountManager account(&api);
    QCOMPARE(account.state(), AccountManager::Unavailable);
    QSignalSpy state(&account, &AccountManager::sessionStateChanged);
    QSignalSpy profile(&account, &AccountManager::profileChanged);
    QSignalSpy failed(&account, &AccountManager::signInFailed);

    QStringList accountLines;
    {
        // One capture spans both calls, so the line is expected twice: a second start() announces
        // again.
        LogCapture log;
        account.start();
        account.start();
        accountLines = log.lines(QStringLiteral("orvel.account"));
    }

    QCOMPARE(accountLines, QStringList(2, QStringLiteral("INFO No account service is configured for this build")));
    QCOMPARE(account.state(), AccountManager::Unavailable);
    QVERIFY(account.profile().accountId.isEmpty());
    // Gives queued signals time to arrive before the counts are taken as zero.
    QTest::qWait(20);
    QCOMPARE(state.count(), 0);
    QCOMPARE(profile.count(), 0);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(api.inFlightCount(), 0);
}

QTEST_GUILESS_MAIN(tst_AccountManager)
#include "tst_accountmanager.moc"
