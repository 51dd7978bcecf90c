// The orchestrator's decisions that need no server: the state a snapshot of
// records, check answers and running work calls for, what a press of
// INSTALL or VERIFY sets out to do, and how a given-up download is told.

#include "game/gamestate.h"
#include "game/installjob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace orvel;

namespace {

// Gives every entry the same digest, 64 letters long like a real SHA-256 in hex. Two entries with
// equal path and size therefore stand for the same file in two builds, and a file differs only
// when its path or size does.
ManifestFile file(const QString &path, qint64 size)
{
    ManifestFile entry;
    entry.path = path;
    entry.size = size;
    entry.sha256 = QString(64, QLatin1Char('a'));
    return entry;
}

// The version text follows the number, so build(2) is "1.2", which the expected texts below rely
// on. Passing {} gives a valid manifest that lists no files, which is a different case from
// Manifest(), where no build is known.
Manifest build(int number, const QList<ManifestFile> &files = {file("bin/game", 1000)})
{
    Manifest manifest;
    manifest.valid = true;
    manifest.build = number;
    manifest.version = QStringLiteral("1.%1").arg(number);
    manifest.executable = QStringLiteral("bin/game");
    manifest.files = files;
    return manifest;
}

// What the launcher sees of a folder holding build 1 whole.
StateSnapshot installed()
{
    StateSnapshot snapshot;
    snapshot.folder.hasRecord = true;
    snapshot.folder.recorded = build(1);
    snapshot.folder.executablePresent = true;
    snapshot.latest = build(1);
    snapshot.service = ServiceStatus::Online;
    // The size is shown in decimal units, so 5000000 bytes read as "5.0 MB" in the expected
    // details.
    snapshot.estimatedSize = 5000000;
    snapshot.title = QStringLiteral("GAME");
    return snapshot;
}

// Starts from installed() and takes away the folder records, the latest build and the service
// answer. The title and the estimated size stay, so "5.0 MB required" is still to be expected.
StateSnapshot empty()
{
    StateSnapshot snapshot = installed();
    snapshot.folder = FolderRecords();
    snapshot.latest = Manifest();
    snapshot.service = ServiceStatus::Connecting;
    return snapshot;
}

} // namespace

// Qt Test stores a snapshot in a data column through QVariant, which needs this declaration. It
// has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(orvel::StateSnapshot)

class tst_GameState : public QObject
{
    Q_OBJECT

private slots:
    void derive_data();
    void derive();
    void planUpdate_data();
    void planUpdate();
    void planVerification_data();
    void planVerification();
    void downloadFailure_data();
    void downloadFailure();
};

void tst_GameState::derive_data()
{
    QTest::addColumn<StateSnapshot>("snapshot");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("detail");

    // Covers the rows that must yield a view, so kept is false. The state travels as an int and
    // derive() casts it back before comparing.
    const auto row = [](const char *name, const StateSnapshot &snapshot, GameState state,
                        const QString &detail) {
        QTest::newRow(name) << snapshot << false << int(state) << detail;
    };

    // One snapshot is altered from row to row. Each row stores a copy, so later changes do not
    // reach back, but whatever is not reset by a new installed() or empty() carries over into the
    // next row.
    StateSnapshot s = installed();
    row("installed", s, GameState::Installed, "Version 1.1 installed");

    // A job's own outcome ends its state; nothing else may.
    s.occupant = Occupant::Job;
    // The 0 and the empty detail are fillers: derive() returns before it compares them when no
    // view is expected.
    QTest::newRow("job running") << s << true << 0 << QString();
    s = installed();
    s.occupant = Occupant::GameStarting;
    row("game starting", s, GameState::Launching, "Starting GAME");
    s.occupant = Occupant::GameRunning;
    // Without an occupant these pending files would make the state UpdateAvailable, so the row
    // proves that the running game is looked at first.
    s.pendingFiles = {file("a.pak", 10)};
    row("game running beats a pending update", s, GameState::Running, "GAME is running");

    s = empty();
    row("nothing known: the profile's estimate", s, GameState::NotInstalled, "5.0 MB required");
    s.estimatedSize = 0;
    row("no estimate", s, GameState::NotInstalled, "Not installed");
    // The build is known and its files add up to 0 bytes. Falling back to the estimate whenever
    // the sum is 0 would wrongly give "5.0 MB required" here.
    s.latest = build(2, {});
    s.estimatedSize = 5000000;
    row("a known build of no bytes wins over the estimate", s, GameState::NotInstalled,
        "Not installed");

    // The press waits for the check that is still to answer.
    s = empty();
    s.pressAwaitsCheck = true;
    row("press before the answer", s, GameState::Checking, "Checking for updates");
    // The press is still set. Only the service changes from Connecting to Offline, and that alone
    // must end the wait and bring back the install offer.
    s.service = ServiceStatus::Offline;
    row("press, check failed", s, GameState::NotInstalled, "5.0 MB required");

    s = installed();
    s.folder.updateUnfinished = true;
    s.folder.unfinished = build(2);
    row("unfinished update", s, GameState::UpdateAvailable, "The last update did not finish");
    s = installed();
    s.latest = build(2);
    // The amount comes from the pending files and not from the manifest: build(2) lists only
    // bin/game with 1000 bytes, while the 3000 bytes of a.pak give "3.0 KB".
    s.pendingFiles = {file("a.pak", 3000)};
    row("files to fetch", s, GameState::UpdateAvailable, "3.0 KB to download");
    s.pendingFiles.clear();
    row("newer build, nothing to fetch", s, GameState::UpdateAvailable,
        "Version 1.2 is ready to install");
    s = installed();
    s.latest = Manifest();
    // hasRecord stays true while the recorded manifest is invalid. That pair means a build is
    // there but unreadable, and it must not fall back to NotInstalled.
    s.folder.recorded = Manifest();
    row("record that cannot be read", s, GameState::UpdateAvailable,
        "The installed build could not be read");
    s = installed();
    // Latest and recorded are both build 1, so the missing executable is the only thing that can
    // keep this snapshot from being Installed.
    s.folder.executablePresent = false;
    row("executable missing", s, GameState::UpdateAvailable, "Game files are incomplete");
}

void tst_GameState::derive()
{
    QFETCH(StateSnapshot, snapshot);
    QFETCH(bool, kept);
    QFETCH(int, state);
    QFETCH(QString, detail);

    // An empty optional means that the current state is to be kept, so the absence of a view is
    // itself the result under test.
    const std::optional<StateView> view = gamestate::derive(snapshot);
    QCOMPARE(!view, kept);
    if (kept)
        return;
    QCOMPARE(view->state, GameState(state));
    QCOMPARE(view->detail, detail);
}

void tst_GameState::planUpdate_data()
{
    QTest::addColumn<StateSnapshot>("snapshot");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<int>("target");  // build number, 0 = none
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("needed");

    StateSnapshot s = empty();
    // Neither a latest build nor an unfinished one is known, so there is no target to plan for and
    // no plan comes back.
    QTest::newRow("nothing known: ask first") << s << false << 0 << QStringList() << QStringList();

    s = installed();
    // bin/game has the same size and digest in builds 1 and 2, so a.pak is the only file to fetch.
    s.latest = build(2, {file("bin/game", 1000), file("a.pak", 10)});
    s.pendingFiles = {file("a.pak", 10)};
    QTest::newRow("update") << s << true << 2 << QStringList{"a.pak"} << QStringList{"a.pak"};

    s.pendingFiles.clear();
    // An empty file list must not be taken for "nothing to do". The build number moves from 1 to
    // 2, so a plan with target 2 is still due.
    QTest::newRow("newer build, nothing to fetch is applied")
        << s << true << 2 << QStringList() << QStringList();
    s.latest = build(1);
    QTest::newRow("up to date") << s << false << 0 << QStringList() << QStringList();

    // Offline after an interrupted update: the pending record names the
    // build; every file is listed, only what the old build lacks must fit.
    s = installed();
    s.latest = Manifest();
    s.folder.updateUnfinished = true;
    // The old build already holds bin/game with 1000 bytes and the same digest, so only the 20
    // bytes of b.pak count as needed, although both files are listed to be fetched.
    s.folder.unfinished = build(2, {file("bin/game", 1000), file("b.pak", 20)});
    QTest::newRow("unfinished, offline")
        << s << true << 2 << QStringList{"bin/game", "b.pak"} << QStringList{"b.pak"};
}

void tst_GameState::planUpdate()
{
    QFETCH(StateSnapshot, snapshot);
    QFETCH(bool, starts);
    QFETCH(int, target);
    QFETCH(QStringList, files);
    QFETCH(QStringList, needed);

    const std::optional<InstallJob::Plan> plan = InstallJob::planUpdate(snapshot);
    QCOMPARE(bool(plan), starts);
    if (!plan)
        return;
    QVERIFY(plan->target.valid);
    QCOMPARE(plan->target.build, target);
    QCOMPARE(plan->recorded.build, snapshot.folder.recorded.build);
    // Collected as plain paths in plan order, so the comparison also fails when the files come in
    // a different order.
    QStringList fetched;
    for (const ManifestFile &entry : plan->files)
        fetched << entry.path;
    QCOMPARE(fetched, files);
    QStringList counted;
    for (const ManifestFile &entry : plan->needed)
        counted << entry.path;
    QCOMPARE(counted, needed);
    // A valid verifyAgainst marks a verification, as planVerification() expects below. A plan for
    // an update must leave it unset.
    QVERIFY(!plan->verifyAgainst.valid);
}

void tst_GameState::planVerification_data()
{
    QTest::addColumn<StateSnapshot>("snapshot");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<int>("against");
    QTest::addColumn<bool>("records");
    QTest::addColumn<bool>("finishes");

    StateSnapshot s = empty();
    QTest::newRow("no file list") << s << false << 0 << false << false;
    s = installed();
    QTest::newRow("latest") << s << true << 1 << true << false;
    s.latest = Manifest();
    QTest::newRow("offline: the record, repaired without a new record")
        << s << true << 1 << false << false;
    // The snapshot still lacks a latest build from the row above, so the unfinished build 2 takes
    // the place of the recorded build 1 as the list to check against.
    s.folder.updateUnfinished = true;
    s.folder.unfinished = build(2);
    QTest::newRow("offline, unfinished: its build, finished when whole")
        << s << true << 2 << true << true;
}

void tst_GameState::planVerification()
{
    QFETCH(StateSnapshot, snapshot);
    QFETCH(bool, starts);
    QFETCH(int, against);
    QFETCH(bool, records);
    QFETCH(bool, finishes);

    const std::optional<InstallJob::Plan> plan = InstallJob::planVerification(snapshot);
    QCOMPARE(bool(plan), starts);
    if (!plan)
        return;
    QCOMPARE(plan->verifyAgainst.build, against);
    // Whether a record is to be written shows in the target alone: it is valid when the checked
    // build may be recorded, and left invalid for a mere repair.
    QCOMPARE(plan->target.valid, records);
    if (records)
        QCOMPARE(plan->target.build, against);
    QCOMPARE(plan->finishWhenWhole, finishes);
}

void tst_GameState::downloadFailure_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("told");
    QTest::addColumn<int>("status");  // -1: the badge is left alone

    // The message promises another attempt. Once the attempts are used up that is no longer true,
    // so its last sentence must give way to the RETRY text in spent.
    const QString unreachable = QStringLiteral("A game file could not be downloaded. The launcher will try again.");
    const QString spent = QStringLiteral("A game file could not be downloaded. Press RETRY to try again.");
    // The code inside "(HTTP n)" decides the badge. 0 and a broken-off 200 mean Offline, 404 and
    // 502 mean that the host answered badly and give Degraded, and a detail without a code leaves
    // the badge alone.
    QTest::newRow("refused") << unreachable
                             << "Connection refused (HTTP 0) for https://127.0.0.1:1/a.pak" << spent
                             << int(ServiceStatus::Offline);
    QTest::newRow("broken off") << unreachable
                                << "Remote host closed the connection (HTTP 200) for https://h/a.pak"
                                << spent << int(ServiceStatus::Offline);
    QTest::newRow("not found") << unreachable << "Not Found (HTTP 404) for https://h/a.pak" << spent
                               << int(ServiceStatus::Degraded);
    QTest::newRow("server error") << unreachable << "Bad gateway (HTTP 502) for https://h/a.pak"
                                  << spent << int(ServiceStatus::Degraded);
    QTest::newRow("short body")
        << "A game file downloaded incompletely. The launcher will try again."
        << "Size mismatch for /g/a.pak: expected 10 bytes, have 5"
        << "A game file downloaded incompletely. Press RETRY to try again." << -1;
    // This message does not promise another try, so it must pass through unchanged, blank line
    // included.
    QTest::newRow("disk") << "There is no space left on the drive.\n\nFree some space."
                          << "write failed for /g/a.pak.part"
                          << "There is no space left on the drive.\n\nFree some space." << -1;
}

void tst_GameState::downloadFailure()
{
    QFETCH(QString, message);
    QFETCH(QString, detail);
    QFETCH(QString, told);
    QFETCH(int, status);

    const InstallJob::Failure failure = InstallJob::downloadFailure(message, detail);
    QCOMPARE(failure.message, told);
    QCOMPARE(failure.detail, detail);
    // Only the first paragraph fits the state line: the disk message is cut to "There is no space
    // left on the drive." A message without a blank line stays whole.
    QCOMPARE(failure.stateDetail, told.section(QStringLiteral("\n\n"), 0, 0));
    QVERIFY(!failure.cancelled);
    QCOMPARE(failure.serviceFault, status >= 0);
    if (status >= 0) {
        QCOMPARE(failure.status, ServiceStatus(status));
        QVERIFY(!failure.statusMessage.isEmpty());
    }
}

QTEST_GUILESS_MAIN(tst_GameState)
#include "tst_gamestate.moc"
