// The whole road of a lost connection with the real programs: Talmo against
// the ACS server simulator (TalmoSim acs) and a real database, RestartTalmo
// taking over and starting Talmo again. Supervision runs at a tenth of its
// times (TALMO_SUPERVISION_SCALE=0.1).

#include "common/Cp1251.h"
#include "common/IniFile.h"
#include "common/WorkLog.h"
#include "tests/support/SystemSite.h"
#include "tests/support/TestSupport.h"
#include "tools/AcsFixture.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The system site: the simulator and program folder, the work log's lines.
using namespace TestSupport;

namespace {

// Registrations the simulator refused so far.
int refusedRegistrations(AcsProcess &acs)
{
    int n = 0;
    for (const QJsonObject &o : acs.got(QStringLiteral("register")))
        n += o.value(QStringLiteral("result")).toInt() <= 0 ? 1 : 0;
    return n;
}

} // namespace

class TestSupervision : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepAlivesAndRestoredLink()
    {
        AcsProcess acs;
        QVERIFY(acs.start());
        Installation site;
        QVERIFY(site.setUp(acs.serverName()));
        QProcess talmo;
        site.start(talmo);
        QTRY_VERIFY_WITH_TIMEOUT(acs.got(QStringLiteral("register")).size() == 1, 30000);
        const QJsonObject reg = acs.got(QStringLiteral("register"))[0];
        QCOMPARE(reg.value(QStringLiteral("name")).toString(), acs.serverName() + QStringLiteral("/verkas_srv"));
        QVERIFY(reg.value(QStringLiteral("result")).toInt() > 0);

        // Keep-alives come every 700 ms (7 s scaled) with the handle of the
        // open. The times are when this test read the lines, so one gap says
        // little on a loaded machine: their mean over several says which
        // period the workstation keeps (half to twice 700 ms).
        QTRY_VERIFY_WITH_TIMEOUT(acs.got(QStringLiteral("keepalive")).size() >= 8, 30000);
        const qint32 handle = acs.got(QStringLiteral("keepalive"))[0].value(QStringLiteral("handle")).toInt();
        QVERIFY(handle > 0);
        const QList<qint64> times = acs.keepAliveTimes(handle);
        QCOMPARE(times.size(), acs.got(QStringLiteral("keepalive")).size());
        const qint64 meanGap = (times.last() - times.first()) / (times.size() - 1);
        QVERIFY2(meanGap >= 350 && meanGap <= 1400, qPrintable(QString::number(meanGap)));

        // The server drops the link and refuses for a while, then accepts again.
        acs.command(R"({"cmd":"refuse","on":true})");
        acs.command(R"({"cmd":"drop"})");
        QTRY_VERIFY_WITH_TIMEOUT(site.log().contains(kLost), 10000);
        // Refused at least once before the server accepts again.
        QTRY_VERIFY_WITH_TIMEOUT(refusedRegistrations(acs) >= 1, 15000);
        acs.command(R"({"cmd":"refuse","on":false})");
        QTRY_VERIFY_WITH_TIMEOUT(site.log().contains(kRestored), 15000);
        QCOMPARE(talmo.state(), QProcess::Running);
        // Keep-alives go on with the new handle.
        QTRY_VERIFY_WITH_TIMEOUT(!acs.keepAliveTimes(handle + 1).isEmpty() || acs.got(QStringLiteral("register")).size() > 2, 10000);
        const QList<QJsonObject> regs = acs.got(QStringLiteral("register"));
        QVERIFY(regs.last().value(QStringLiteral("result")).toInt() > 0);

        ::kill(pid_t(talmo.processId()), SIGTERM);
        QVERIFY(talmo.waitForFinished(10000));
        QTRY_COMPARE(acs.got(QStringLiteral("close")).size(), 1);
        QVERIFY(site.log().endsWith(kEnd + QStringLiteral("\r\n")));
        QVERIFY(!site.log().contains(kForced));
    }

    void linkLostForGoodRestartsOnce()
    {
        AcsProcess acs;
        QVERIFY(acs.start());
        Installation site;
        QVERIFY(site.setUp(acs.serverName()));
        QProcess talmo;
        site.start(talmo);
        QTRY_VERIFY_WITH_TIMEOUT(!acs.got(QStringLiteral("keepalive")).isEmpty(), 30000);

        acs.command(R"({"cmd":"refuse","on":true})");
        acs.command(R"({"cmd":"drop"})");
        QVERIFY(talmo.waitForFinished(30000));
        QString log = site.log();
        QVERIFY(log.indexOf(kLost) < log.indexOf(kForced));
        QVERIFY(log.indexOf(kForced) < log.lastIndexOf(kEnd));
        QVERIFY(!log.contains(kRestored));
        // The watcher runs; Talmo does not.
        QTRY_COMPARE(site.running().value(QStringLiteral("RestartTalmo")), 1);
        QCOMPARE(site.running().value(QStringLiteral("Talmo")), 0);

        // While the server refuses, the watcher only tries: its attempts are
        // refused and start nothing.
        const int refusedBefore = refusedRegistrations(acs);
        QTRY_VERIFY_WITH_TIMEOUT(refusedRegistrations(acs) >= refusedBefore + 2, 30000);
        QCOMPARE(count(site.log(), kStart), 1);
        const qsizetype keepAlivesBefore = acs.got(QStringLiteral("keepalive")).size();
        acs.command(R"({"cmd":"refuse","on":false})");
        QTRY_VERIFY_WITH_TIMEOUT(count(site.log(), kStart) == 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(site.running().value(QStringLiteral("RestartTalmo")), 0, 10000);
        // The new Talmo registered and keeps its link alive; the watcher has
        // ended, so nothing can start another one.
        QTRY_VERIFY_WITH_TIMEOUT(acs.got(QStringLiteral("keepalive")).size() > keepAlivesBefore, 10000);
        QVERIFY(acs.got(QStringLiteral("register")).last().value(QStringLiteral("result")).toInt() > 0);
        QCOMPARE(count(site.log(), kStart), 2);
        QCOMPARE(site.running().value(QStringLiteral("Talmo")), 1);
    }

    void startWithoutServer()
    {
        Installation site;
        QVERIFY(site.setUp(QStringLiteral("127.0.0.1:1")));
        QProcess talmo;
        talmo.setProcessEnvironment(site.env());
        talmo.setProcessChannelMode(QProcess::MergedChannels);
        talmo.start(site.dir.filePath(QStringLiteral("Talmo")), {});
        QTRY_VERIFY_WITH_TIMEOUT(site.log().contains(QStringLiteral("  Связь с сервером СКУД \"ВЕРКАС\" HE установлена!")), 30000);
        // No timers: nothing is lost, nothing ends. Running, the keep-alive
        // timer would have found the link missing within two of its periods.
        QTest::qWait(3 * 700);
        QCOMPARE(talmo.state(), QProcess::Running);
        QVERIFY(!site.log().contains(kLost));
        const QByteArray out = talmo.readAll();
        QVERIFY2(out.contains("message box: error: Связь с сервером СКУД \"ВЕРКАС\" HE установлена!"), out.constData());
        ::kill(pid_t(talmo.processId()), SIGTERM);
        QVERIFY(talmo.waitForFinished(10000));
    }

    void databaseStoppedAndBack()
    {
        if (!TestSupport::onServer())
            QSKIP("a database server to stop is a PostgreSQL one");
        StoppableSite s;
        QVERIFY(s.start());
        TestSupport::OwnServer &server = s.server;
        AcsProcess &acs = s.acs;
        Installation &site = s.site;
        QProcess &talmo = s.talmo;

        // Stopped: within 60 s (6 s scaled) the SQL line, the end and the watcher.
        QVERIFY(server.halt());
        QVERIFY(talmo.waitForFinished(20000));
        QVERIFY(site.log().contains(kSqlLost));
        QVERIFY(site.log().endsWith(kEnd + QStringLiteral("\r\n")));
        QTRY_COMPARE_WITH_TIMEOUT(site.running().value(QStringLiteral("RestartTalmo")), 1, 5000);

        // Back: the watcher starts Talmo once.
        QVERIFY(server.resume());
        const qsizetype keepAlivesBefore = acs.got(QStringLiteral("keepalive")).size();
        QTRY_VERIFY_WITH_TIMEOUT(count(site.log(), kStart) == 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(site.running().value(QStringLiteral("RestartTalmo")), 0, 10000);
        // The new Talmo keeps its link alive; the watcher has ended, so
        // nothing can start another one.
        QTRY_VERIFY_WITH_TIMEOUT(acs.got(QStringLiteral("keepalive")).size() > keepAlivesBefore, 10000);
        QCOMPARE(count(site.log(), kStart), 2);
        QCOMPARE(site.running().value(QStringLiteral("Talmo")), 1);
        site.killAll();
        site.db.reset();
    }

    // The server hangs (its processes stopped: the connection stays open,
    // nothing answers, nothing refuses). The wait on it ends on the client
    // side within the command time-out (6 s scaled): the SQL line, the end,
    // the watcher, which tries on and starts Talmo once the server goes on.
    // On the _odbc run the same through the ODBC driver.
    void databaseHungAndBack()
    {
        if (!TestSupport::onServer())
            QSKIP("a database server to stop is a PostgreSQL one");
        StoppableSite s;
        QVERIFY(s.start());
        TestSupport::OwnServer &server = s.server;
        Installation &site = s.site;
        QProcess &talmo = s.talmo;

        QVERIFY(server.freeze());
        auto thaw = qScopeGuard([&] { server.thaw(); });
        // The refresh every 6 s, then at most 6 s of waiting: without the
        // bound Talmo would wait until the server goes on.
        QVERIFY(talmo.waitForFinished(40000));
        QVERIFY(site.log().contains(kSqlLost));
        QVERIFY(site.log().endsWith(kEnd + QStringLiteral("\r\n")));
        QTRY_COMPARE_WITH_TIMEOUT(site.running().value(QStringLiteral("RestartTalmo")), 1, 10000);
        QCOMPARE(count(site.log(), kStart), 1);

        thaw.dismiss();
        server.thaw();
        QTRY_VERIFY_WITH_TIMEOUT(count(site.log(), kStart) == 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(site.running().value(QStringLiteral("RestartTalmo")), 0, 10000);
        QCOMPARE(site.running().value(QStringLiteral("Talmo")), 1);
        site.killAll();
        site.db.reset();
    }

    // The SQLite file locked by another process (here the test's own
    // connection in an exclusive transaction): the busy wait ends within its
    // scaled time-out, and the run ends and hands over as on a lost server.
    void sqliteLockedAndBack()
    {
        if (TestSupport::backend() != QLatin1String("QSQLITE"))
            QSKIP("a file lock is SQLite's");
        AcsProcess acs;
        QVERIFY(acs.start());
        Installation site;
        QVERIFY(site.setUp(acs.serverName()));
        QProcess talmo;
        site.start(talmo);
        QTRY_VERIFY_WITH_TIMEOUT(!acs.got(QStringLiteral("keepalive")).isEmpty(), 30000);

        QSqlDatabase lock = site.db->connection();
        QSqlQuery q(lock);
        QVERIFY2(q.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(q.lastError().text()));
        auto unlock = qScopeGuard([&] { QSqlQuery(lock).exec(QStringLiteral("ROLLBACK")); });
        QVERIFY(talmo.waitForFinished(40000));
        QVERIFY(site.log().contains(kSqlLost));
        QTRY_COMPARE_WITH_TIMEOUT(site.running().value(QStringLiteral("RestartTalmo")), 1, 10000);
        QCOMPARE(count(site.log(), kStart), 1);

        unlock.dismiss();
        QVERIFY(QSqlQuery(lock).exec(QStringLiteral("ROLLBACK")));
        QTRY_VERIFY_WITH_TIMEOUT(count(site.log(), kStart) == 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(site.running().value(QStringLiteral("RestartTalmo")), 0, 10000);
        QCOMPARE(site.running().value(QStringLiteral("Talmo")), 1);
        site.killAll();
    }

    // Passes keep coming while the database stops: the first to meet it ends
    // the run, and it and those behind it go to the journal; the watcher
    // brings the workstation back, which archives them before anything new.
    // Every pass that reached the workstation is in the archive once, in the
    // order it was sent, with its own time and holder.
    void burstThroughDatabaseStop()
    {
        if (!TestSupport::onServer())
            QSKIP("a database server to stop is a PostgreSQL one");
        StoppableSite s;
        QVERIFY(s.start({{AcsDemo::DoorAccounts, 0, true}}));
        TestSupport::OwnServer &server = s.server;
        AcsProcess &acs = s.acs;
        Installation &site = s.site;
        QProcess &talmo = s.talmo;

        const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
        const QList<int> holders{AcsDemo::StaffHolder, AcsDemo::OutsideHolder, AcsDemo::StaffNoPhoto};
        auto pass = [&](int i) {
            return Pass{i % 2 == 0 ? 7 : 8, AcsDemo::DoorAccounts, holders[i % holders.size()], base.addSecs(i)};
        };
        auto send = [&](int i) { acs.command(pass(i).command()); };
        auto rows = [&] { return archiveRows(site.database()); };

        // Archived as they come while the database answers.
        const int before = 12;
        for (int i = 0; i < before; ++i)
            send(i);
        QTRY_COMPARE_WITH_TIMEOUT(rows().size(), before, 20000);

        // The database stops; a burst follows at once.
        QVERIFY(server.halt());
        const int burst = 12;
        for (int i = before; i < before + burst; ++i)
            send(i);
        QVERIFY(talmo.waitForFinished(30000));
        QVERIFY(site.log().contains(kSqlLost));
        QTRY_VERIFY_WITH_TIMEOUT(acs.sent().size() == before + burst, 10000);

        // Back: the watcher starts Talmo, which archives the journal first.
        QVERIFY(server.resume());
        QTRY_VERIFY_WITH_TIMEOUT(count(site.log(), kStart) == 2, 60000);
        // Every event that went to the workstation's link.
        QList<QPair<int, QString>> expected;
        const QList<QJsonObject> sent = acs.sent();
        for (int i = 0; i < sent.size(); ++i) {
            if (sent[i].value(QStringLiteral("links")).toInt() > 0)
                expected.append({holders[i % holders.size()], base.addSecs(i).toString(Qt::ISODate)});
        }
        QVERIFY(expected.size() > before);
        site.db->connection().close();
        QTRY_VERIFY_WITH_TIMEOUT(rows().size() >= expected.size(), 30000);
        QCOMPARE(rows(), expected);
        // Those after the stop came through the journal, at the new start;
        // the line follows the replay's last row.
        QTRY_VERIFY_WITH_TIMEOUT(site.log().contains(QStringLiteral(" журнал событий: в архив записано событий: ")), 10000);
        site.killAll();
        site.db.reset();
    }
};

TALMO_DB_TEST_MAIN(TestSupervision, QGuiApplication)
#include "tst_supervision.moc"
