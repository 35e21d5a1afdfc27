// A database failover in the middle of a burst of passes: two PostgreSQL
// servers in streaming replication, the workstation and its restart watcher
// on a LoginK naming both. The primary is killed (pg_ctl stop -m immediate)
// while passes arrive; the workstation ends on the lost database, the
// watcher finds no server that takes writes until the standby is promoted,
// then starts the workstation again on it, and every pass the simulator
// delivered is in the new primary's archive exactly once, in order. The real
// programs, supervision at a tenth of its times.

#include "tests/support/SystemSite.h"
#include "tests/support/TcpProxy.h"
#include "tests/support/TestSupport.h"
#include "tools/AcsFixture.h"

#include <QGuiApplication>
#include <QSqlQuery>
#include <QtTest>

using namespace TestSupport;

class TestFailover : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passesRideThroughFailover_data()
    {
        QTest::addColumn<int>("refusals"); // probes the standby refuses before it is promoted
        QTest::newRow("standby promoted at once") << 0;
        // Until then the workstation does not start on it: the watcher waits
        // as for any lost database.
        QTest::newRow("standby not promoted for a while") << 4;
    }

    void passesRideThroughFailover()
    {
        QFETCH(int, refusals);
        if (!TestSupport::onServer())
            QSKIP("streaming replication is PostgreSQL's");
        if (TestSupport::backend() == QLatin1String("QODBC"))
            QSKIP("the ODBC driver's port field takes no two ports of five digits (the string is a unit test's)");
        OwnServer primary;
        QVERIFY(primary.start());
        AcsProcess acs;
        QVERIFY(acs.start());
        Installation site;
        QVERIFY(site.setUp(acs.serverName()));
        QVERIFY(site.addDoors({{AcsDemo::DoorAccounts, 0, true}}));
        // The standby from a base backup of the set-up site, streaming since.
        OwnServer standby;
        QVERIFY(standby.startStandbyOf(primary));
        // Synchronous: a COMMIT returns once the standby has it, so that
        // what the workstation archived before the kill survives it (with
        // asynchronous replication the server itself may lose it).
        QVERIFY(adminExec(QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = '*'")));
        QVERIFY(adminExec(QStringLiteral("select pg_reload_conf()")));
        QTRY_COMPARE_WITH_TIMEOUT(
            site.db->scalar(QStringLiteral("select count(*) from pg_stat_replication where sync_state = 'sync'"))
                .toInt(),
            1, 30000);
        // The standby is reached through a proxy that counts the connections
        // made to it.
        TcpProxy toStandby(QStringLiteral("127.0.0.1"), quint16(standby.port()));
        // The standby first: it answers, and is passed over for taking no
        // writes.
        const QString servers = QStringLiteral("%1,127.0.0.1:%2").arg(toStandby.address()).arg(primary.port());
        LoginParams login = site.db->params();
        login.hostName = servers;
        site.writeLogin(login);
        // The test reads the archive of whichever server takes writes.
        site.db->setHostName(servers);

        QProcess talmo;
        site.start(talmo);
        QVERIFY(QTest::qWaitFor([&] { return !acs.got(QStringLiteral("keepalive")).isEmpty(); }, 60000));
        QVERIFY(toStandby.accepted() > 0);

        const QDateTime base = QDateTime::currentDateTime().addSecs(-25 * 60);
        QList<Pass> passes;
        auto send = [&](int from, int to) {
            static const QList<int> holders{AcsDemo::StaffHolder, AcsDemo::OutsideHolder, AcsDemo::StaffNoPhoto};
            for (int i = from; i < to; ++i) {
                const Pass p{i % 2 == 0 ? 7 : 8, AcsDemo::DoorAccounts, holders[i % holders.size()], base.addSecs(i)};
                passes.append(p);
                acs.command(p.command());
            }
        };
        constexpr int before = 10;
        constexpr int burst = 200;
        send(0, before);
        QTRY_COMPARE_WITH_TIMEOUT(archiveCount(*site.db), before, 60000);

        // Killed with passes still arriving.
        send(before, before + burst / 2);
        QVERIFY(primary.halt());
        send(before + burst / 2, before + burst);
        QTRY_COMPARE_WITH_TIMEOUT(talmo.state(), QProcess::NotRunning, 60000);
        QVERIFY(site.log().contains(kSqlLost));
        QTRY_VERIFY_WITH_TIMEOUT(site.running().value(QStringLiteral("RestartTalmo")) == 1, 30000);

        if (refusals > 0) {
            // The watcher reaches the standby, takes it for no primary and
            // goes on waiting; the workstation is not started.
            const int seen = toStandby.accepted();
            QTRY_VERIFY_WITH_TIMEOUT(toStandby.accepted() >= seen + refusals, 60000);
            QCOMPARE(count(site.log(), kStart), 1);
            QCOMPARE(site.running().value(QStringLiteral("Talmo")), 0);
            QCOMPARE(site.running().value(QStringLiteral("RestartTalmo")), 1);
        }
        QVERIFY(standby.promote());

        // Back on the new primary: the journal's passes first, in order.
        QTRY_VERIFY_WITH_TIMEOUT(count(site.log(), kStart) == 2, 60000);
        // Some of them waited in the journal through the failover.
        QTRY_VERIFY_WITH_TIMEOUT(site.log().contains(QStringLiteral("журнал событий: в архив записано событий")),
                                 60000);
        QTRY_COMPARE_WITH_TIMEOUT(acs.sent().size(), passes.size(), 30000);
        const QList<Pass> delivered = TestSupport::delivered(passes, acs.sent());
        QVERIFY2(delivered.size() > before,
                 qPrintable(QStringLiteral("%1 of %2 passes delivered").arg(delivered.size()).arg(passes.size())));
        QList<QPair<int, QString>> want;
        for (const Pass &p : delivered)
            want.append({p.holder, p.time.toString(Qt::ISODate)});
        QTRY_VERIFY_WITH_TIMEOUT(archiveCount(*site.db) >= want.size(), 60000);
        // A little longer, for a row written twice.
        QTest::qWait(2000);
        QCOMPARE(archiveRows(*site.db), want);
        QSqlQuery q(site.db->connection());
        QVERIFY(q.exec(QStringLiteral("select pg_is_in_recovery()")) && q.next());
        QCOMPARE(q.value(0).toBool(), false);
        site.killAll();
        talmo.waitForFinished(10000);
    }
};

TALMO_DB_TEST_MAIN(TestFailover, QGuiApplication)
#include "tst_failover.moc"
