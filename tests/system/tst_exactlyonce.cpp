// Every pass the ACS put on the workstation's link is archived exactly once,
// whatever meets the workstation on the way: a lost answer to COMMIT, a
// database that refuses, stops or is locked, kill -9 (also during the
// replay of the journal and inside a stop-frame delay), a normal end in the
// middle of a burst, a long burst with a camera. The real programs against
// the ACS server simulator and a real database; supervision at a tenth of
// its times (TALMO_SUPERVISION_SCALE=0.1).

#include "tests/support/SystemSite.h"
#include "tests/support/TcpProxy.h"
#include "tests/support/TestSupport.h"
#include "tools/AcsFixture.h"
#include "tools/CameraSim.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QtTest>

#include <algorithm>
#include <csignal>

using namespace TestSupport;

namespace {

enum class Fault {
    None,            // nothing: a long burst
    LostCommit,      // the answer to a COMMIT never comes back (the proxy)
    ArchiveRefused,  // the database answers but refuses the archive's rows, then takes them again
    DatabaseStopped, // the server's processes end, later it starts again
    DatabaseLocked,  // the SQLite file locked by another process, then free
    Killed,          // kill -9 with passes received and not yet archived, then started again
    KilledInReplay,  // the same, and kill -9 again as soon as the new start archives
    KilledInDelay,   // kill -9 while passes wait for their stop frame
    Ended,           // a normal end (SIGTERM) in the middle of a burst, then started again
};

// How the passes of a case follow each other: one a second, each pair the
// same pass twice (code, door, holder and second), or two a second (a burst
// longer than the hour the workstation takes events from).
enum class Shape { Distinct, Twins, TwoASecond };

bool needsServer(Fault f)
{
    return f == Fault::LostCommit || f == Fault::DatabaseStopped;
}

// The i-th pass of a case: entrance and exit in turn, the demo's holders in
// turn, from 25 minutes ago on (the workstation takes events up to 30
// minutes off its server's clock).
Pass passAt(Shape shape, int i, const QDateTime &base)
{
    static const QList<int> holders{AcsDemo::StaffHolder, AcsDemo::OutsideHolder, AcsDemo::StaffNoPhoto};
    const int k = shape == Shape::Twins ? i / 2 : i;
    const int second = shape == Shape::Distinct ? i : i / 2;
    return Pass{k % 2 == 0 ? 7 : 8, AcsDemo::DoorAccounts, holders[k % holders.size()], base.addSecs(second)};
}

// The first difference between what the archive holds and what it should.
QString difference(const QList<ArchiveRow> &got, const QList<ArchiveRow> &want)
{
    QString text = QStringLiteral("archive has %1 rows, %2 passes were delivered").arg(got.size()).arg(want.size());
    for (qsizetype i = 0; i < qMax(got.size(), want.size()); ++i) {
        if (i < got.size() && i < want.size() && got[i] == want[i])
            continue;
        text += QStringLiteral("; first difference at row %1: got %2, want %3")
                    .arg(i)
                    .arg(i < got.size() ? toString(got[i]) : QStringLiteral("nothing"))
                    .arg(i < want.size() ? toString(want[i]) : QStringLiteral("nothing"));
        break;
    }
    QMap<QPair<int, QString>, int> seen;
    for (const ArchiveRow &r : got)
        ++seen[{r.holder, r.time}];
    QMap<QPair<int, QString>, int> wanted;
    for (const ArchiveRow &r : want)
        ++wanted[{r.holder, r.time}];
    int doubled = 0;
    int lost = 0;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        doubled += qMax(0, seen.value(it.key()) - it.value());
        lost += qMax(0, it.value() - seen.value(it.key()));
    }
    return text + QStringLiteral("; passes doubled: %1, lost: %2").arg(doubled).arg(lost);
}

// A workstation watching the accounts door, its simulator, database and,
// as the case asks, a server of its own, a proxy to it, a camera.
struct Workstation
{
    std::unique_ptr<OwnServer> server;
    std::unique_ptr<TcpProxy> proxy;
    std::unique_ptr<CameraThread> camera;
    AcsProcess acs;
    Installation site;
    QProcess talmo;
    QList<Pass> passes; // sent, in order

    ~Workstation()
    {
        site.killAll();
        talmo.waitForFinished(10000);
    }
    bool prepare(bool ownServer, bool withProxy, int cameraDelay)
    {
        if (ownServer) {
            server = std::make_unique<OwnServer>();
            if (!server->start())
                return false;
        }
        if (!acs.start() || !site.setUp(acs.serverName()))
            return false;
        AcsFixture::WorkstationDoor door{AcsDemo::DoorAccounts, 0, true};
        if (cameraDelay >= 0) {
            door.inpCam = door.outCam = 1;
            door.inpDelay = door.outDelay = cameraDelay;
        }
        if (!site.addDoors({door}))
            return false;
        if (cameraDelay >= 0) {
            // Small pictures: the frames of thousands of passes stay small.
            camera = std::make_unique<CameraThread>();
            QMetaObject::invokeMethod(
                camera->sim(), [sim = camera->sim()] { sim->setSize(QSize(160, 120)); }, Qt::BlockingQueuedConnection);
            AcsFixture::Camera c;
            c.code = 1;
            c.name = QStringLiteral("Коридор бухгалтерии");
            c.address = camera->address();
            c.snapshotFile = QStringLiteral("snapshot.jpg");
            QSqlDatabase db = site.db->connection();
            QString error;
            if (!AcsFixture::addCameras(db, {c}, &error)) {
                qWarning("%s", qPrintable(error));
                return false;
            }
        }
        if (withProxy) {
            LoginParams login = site.db->params();
            proxy = std::make_unique<TcpProxy>(login.hostName.section(u':', 0, 0),
                                               quint16(login.hostName.section(u':', 1, 1).toUInt()));
            login.hostName = proxy->address();
            site.writeLogin(login);
        }
        return true;
    }
    // Starts Talmo (again) and waits until it keeps its link alive.
    bool run()
    {
        const qsizetype keepAlives = acs.got(QStringLiteral("keepalive")).size();
        site.start(talmo);
        // A start replays the journal before it links: a large backlog on a
        // loaded machine takes a while.
        return QTest::qWaitFor([&] { return acs.got(QStringLiteral("keepalive")).size() > keepAlives; }, 180000);
    }
    void send(const Pass &p)
    {
        passes.append(p);
        acs.command(p.command());
    }
    int rows() { return archiveCount(*site.db); }
    // What was sent is in the workstation's process: the simulator has
    // written all of it and nothing waits in the kernel. Seen twice, a
    // little apart, for what the simulator itself still buffered.
    bool deliveredToProcess()
    {
        if (!QTest::qWaitFor([&] { return acs.sent().size() == passes.size(); }, 60000))
            return false;
        return QTest::qWaitFor(
            [&] {
                if (!acs.linksDrained())
                    return false;
                QTest::qWait(50);
                return acs.linksDrained();
            },
            60000);
    }
    void kill9()
    {
        ::kill(pid_t(talmo.processId()), SIGKILL);
        talmo.waitForFinished(10000);
    }
    // The archive has not changed for `quietMs` (for 2 s once it holds `n`
    // rows): nothing more is coming.
    bool settled(qsizetype n, int quietMs)
    {
        int last = -2;
        QElapsedTimer quiet;
        quiet.start();
        return QTest::qWaitFor(
            [&] {
                const int now = rows();
                if (now != last) {
                    last = now;
                    quiet.restart();
                }
                // All there: a little longer, for a row written twice.
                return quiet.elapsed() > (now >= n ? 2000 : quietMs);
            },
            240000);
    }
};

// The refusal of the archive's rows, as the database's own error.
bool refuseArchive(TestDatabase &db, bool on)
{
    QString error;
    bool ok = true;
    if (TestSupport::backend() == QLatin1String("QSQLITE")) {
        ok = on ? db.exec(QStringLiteral("create trigger talmo_refuse before insert on TALMO_EVENT_ARC "
                                         "begin select raise(abort, 'archive refused by the test'); end"),
                          &error)
                : db.exec(QStringLiteral("drop trigger talmo_refuse"), &error);
    } else if (on) {
        ok = db.exec(QStringLiteral("create function talmo_refuse() returns trigger language plpgsql as "
                                    "$$ begin raise exception 'archive refused by the test'; end $$"),
                     &error)
            && db.exec(QStringLiteral("create trigger talmo_refuse before insert on TALMO_EVENT_ARC "
                                      "for each row execute function talmo_refuse()"),
                       &error);
    } else {
        ok = db.exec(QStringLiteral("drop trigger talmo_refuse on TALMO_EVENT_ARC"), &error);
    }
    if (!ok)
        qWarning("refusal %s: %s", on ? "on" : "off", qPrintable(error));
    return ok;
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Shape)

class TestExactlyOnce : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passesArchivedOnce_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<int>("before"); // archived before the fault
        QTest::addColumn<int>("burst");  // the fault meets these
        QTest::addColumn<int>("camera"); // the door camera's stop-frame delay in seconds; -1: no camera

        // A lost answer: the row is in, the workstation does not know.
        QTest::newRow("lost COMMIT answer mid-burst") << Fault::LostCommit << Shape::Distinct << 6 << 30 << -1;
        // The same pass twice while the archive cannot take it: two rows.
        QTest::newRow("twins, archive refused") << Fault::ArchiveRefused << Shape::Twins << 4 << 12 << -1;
        QTest::newRow("twins, database stopped") << Fault::DatabaseStopped << Shape::Twins << 4 << 12 << -1;
        QTest::newRow("twins, database locked") << Fault::DatabaseLocked << Shape::Twins << 4 << 12 << -1;
        // The database gone in the middle of a burst.
        QTest::newRow("database stopped mid-burst") << Fault::DatabaseStopped << Shape::Distinct << 12 << 40 << -1;
        // The process ends without a word: what it had received survives.
        QTest::newRow("kill -9 mid-burst") << Fault::Killed << Shape::Distinct << 6 << 800 << -1;
        QTest::newRow("kill -9 in the replay") << Fault::KilledInReplay << Shape::Distinct << 6 << 800 << -1;
        QTest::newRow("kill -9 in a stop-frame delay") << Fault::KilledInDelay << Shape::Distinct << 2 << 8 << 4;
        // A normal end while passes still come.
        QTest::newRow("end of run mid-burst") << Fault::Ended << Shape::Distinct << 6 << 400 << -1;
        // Load: every row with its frame.
        QTest::newRow("5000 passes with a camera") << Fault::None << Shape::TwoASecond << 0 << 5000 << 0;
    }

    void passesArchivedOnce()
    {
        QFETCH(Fault, fault);
        QFETCH(Shape, shape);
        QFETCH(int, before);
        QFETCH(int, burst);
        QFETCH(int, camera);
        const bool sqlite = TestSupport::backend() == QLatin1String("QSQLITE");
        if (needsServer(fault) && sqlite)
            QSKIP("a server to stop or a connection to cut is a PostgreSQL one");
        if (fault == Fault::DatabaseLocked && !sqlite)
            QSKIP("a file lock is SQLite's");
        // Over ODBC only what meets the driver itself: a lost answer, a
        // refusal, a server gone. The rest of the road does not hang on it.
        if (TestSupport::backend() == QLatin1String("QODBC")
            && (fault == Fault::None || fault == Fault::Killed || fault == Fault::KilledInReplay
                || fault == Fault::KilledInDelay || fault == Fault::Ended))
            QSKIP("the same road as over the native driver");
        QElapsedTimer clock;
        clock.start();

        Workstation w;
        QVERIFY(w.prepare(fault == Fault::DatabaseStopped, fault == Fault::LostCommit, camera));
        QVERIFY(w.run());
        TestDatabase &db = *w.site.db;

        const QDateTime base = QDateTime::currentDateTime().addSecs(-25 * 60);
        for (int i = 0; i < before; ++i)
            w.send(passAt(shape, i, base));
        QTRY_COMPARE_WITH_TIMEOUT(w.rows(), before, 60000);
        auto sendBurst = [&](int from, int to) {
            for (int i = before + from; i < before + to; ++i)
                w.send(passAt(shape, i, base));
        };
        // Rows whose frame may be missing: passes the kill caught inside
        // their delay, from this row on.
        int framesOptionalFrom = before + burst;
        // The archive's rows when the last kill came.
        int rowsAtKill = -1;

        switch (fault) {
        case Fault::None:
            sendBurst(0, burst);
            break;
        case Fault::LostCommit: {
            // The server still commits; the workstation's wait ends with
            // its watchdog, the run ends, the watcher starts it again.
            w.proxy->swallowAnswersAfter("COMMIT");
            sendBurst(0, burst / 2);
            QTRY_VERIFY_WITH_TIMEOUT(w.proxy->swallowed() == 1 || w.rows() == before + burst / 2, 30000);
            sendBurst(burst / 2, burst);
            QVERIFY2(
                w.proxy->swallowed() == 1,
                qPrintable(QStringLiteral("no COMMIT seen on the wire; the client sent: ")
                           + QString::fromLatin1(w.proxy->clientBytes().right(2000).toPercentEncoding(" _(),.:;'=*"))));
            QTRY_COMPARE_WITH_TIMEOUT(w.talmo.state(), QProcess::NotRunning, 60000);
            QVERIFY2(w.site.log().contains(kSqlLost), qPrintable(w.site.log()));
            QTRY_VERIFY2_WITH_TIMEOUT(count(w.site.log(), kStart) == 2, qPrintable(w.site.log().right(4000)), 120000);
            break;
        }
        case Fault::ArchiveRefused:
            QVERIFY(refuseArchive(db, true));
            sendBurst(0, burst);
            // Refused at least once, and all of it in the workstation.
            QTRY_VERIFY_WITH_TIMEOUT(w.site.log().contains(QStringLiteral("archive refused by the test")), 30000);
            QVERIFY(w.deliveredToProcess());
            QCOMPARE(w.rows(), before);
            QVERIFY(refuseArchive(db, false));
            break;
        case Fault::DatabaseStopped:
            QVERIFY(w.server->halt());
            sendBurst(0, burst);
            QTRY_COMPARE_WITH_TIMEOUT(w.talmo.state(), QProcess::NotRunning, 60000);
            QVERIFY2(w.site.log().contains(kSqlLost), qPrintable(w.site.log()));
            QVERIFY(w.server->resume());
            QTRY_VERIFY2_WITH_TIMEOUT(count(w.site.log(), kStart) == 2, qPrintable(w.site.log().right(4000)), 120000);
            break;
        case Fault::DatabaseLocked: {
            QSqlDatabase lock = db.connection();
            QVERIFY(QSqlQuery(lock).exec(QStringLiteral("BEGIN EXCLUSIVE")));
            sendBurst(0, burst);
            QTRY_COMPARE_WITH_TIMEOUT(w.talmo.state(), QProcess::NotRunning, 60000);
            QVERIFY2(w.site.log().contains(kSqlLost), qPrintable(w.site.log()));
            QVERIFY(QSqlQuery(lock).exec(QStringLiteral("ROLLBACK")));
            QTRY_VERIFY2_WITH_TIMEOUT(count(w.site.log(), kStart) == 2, qPrintable(w.site.log().right(4000)), 120000);
            break;
        }
        case Fault::Killed:
        case Fault::KilledInReplay:
        case Fault::KilledInDelay:
            sendBurst(0, burst);
            QVERIFY(w.deliveredToProcess());
            w.kill9();
            rowsAtKill = w.rows();
            // Otherwise the kill met nothing under way.
            QVERIFY2(rowsAtKill < before + burst,
                     qPrintable(QStringLiteral("all %1 passes archived before the kill").arg(before + burst)));
            if (fault == Fault::KilledInDelay)
                framesOptionalFrom = rowsAtKill;
            if (fault == Fault::KilledInReplay) {
                // Started again, killed again as soon as it archives.
                const qsizetype keepAlives = w.acs.got(QStringLiteral("keepalive")).size();
                w.site.start(w.talmo);
                QTRY_VERIFY_WITH_TIMEOUT(
                    w.rows() > rowsAtKill || w.acs.got(QStringLiteral("keepalive")).size() > keepAlives, 60000);
                w.kill9();
                const int rowsAtSecondKill = w.rows();
                if (rowsAtSecondKill == rowsAtKill)
                    qWarning("nothing was archived at the start after the kill: no replay to kill");
                else if (rowsAtSecondKill >= before + burst)
                    qWarning("the replay was done before the kill came");
                rowsAtKill = rowsAtSecondKill;
            }
            QVERIFY(w.run());
            break;
        case Fault::Ended: {
            // Passes keep coming, a few milliseconds apart, until the run is
            // over: those sent while its link was still there count.
            sendBurst(0, burst / 4);
            ::kill(pid_t(w.talmo.processId()), SIGTERM);
            for (int i = burst / 4; i < burst && w.talmo.state() == QProcess::Running; ++i) {
                sendBurst(i, i + 1);
                QTest::qWait(5);
            }
            QTRY_COMPARE_WITH_TIMEOUT(w.talmo.state(), QProcess::NotRunning, 60000);
            QCOMPARE(w.talmo.exitStatus(), QProcess::NormalExit);
            QVERIFY(w.run());
            break;
        }
        }

        // Every pass that went to the workstation's link, once, in order,
        // with its own holder and time and, with a camera, its frame.
        QTRY_COMPARE_WITH_TIMEOUT(w.acs.sent().size(), w.passes.size(), 30000);
        const QList<Pass> delivered = TestSupport::delivered(w.passes, w.acs.sent());
        QVERIFY(delivered.size() > before);
        QList<ArchiveRow> want;
        for (const Pass &p : delivered)
            want.append({p.holder, p.time.toString(Qt::ISODate), camera >= 0 ? 1 : 0});
        // The journal is replayed at the latest on the next server-time
        // refresh (6 s scaled): quiet for longer than that means done.
        QVERIFY(w.settled(want.size(), 30000));
        QList<ArchiveRow> got = archiveRowsWithFrames(db);
        for (qsizetype i = framesOptionalFrom; i < got.size() && i < want.size(); ++i) {
            if (got[i].frames <= 1)
                want[i].frames = got[i].frames;
        }
        qInfo("%s: %lld passes delivered, %lld ms", QTest::currentDataTag(), qint64(delivered.size()),
              qint64(clock.elapsed()));
        QVERIFY2(got == want, qPrintable(difference(got, want)));
    }

    // New workstations started together on one database, none registered
    // before: each gets its own checkpoint and its link. Each runs in a UTS
    // namespace of its own, so that each has its own host name.
    void workstationsStartedTogether()
    {
        if (!TestSupport::onServer())
            QSKIP("ten processes on one database is a server's case");
        QString why;
        if (!Installation::ownHostNames(&why))
            QSKIP(qPrintable(why));
        constexpr int n = 10;
        AcsProcess acs;
        QVERIFY(acs.start());
        std::vector<std::unique_ptr<Installation>> sites;
        sites.push_back(std::make_unique<Installation>());
        QVERIFY(sites[0]->setUp(acs.serverName()));
        // The workstation's tables, with no checkpoint in them.
        {
            QSqlDatabase c = sites[0]->db->connection();
            QString error;
            QVERIFY2(AcsFixture::addWorkstation(c, QStringLiteral("SETUP"), {}, &error) > 0, qPrintable(error));
            QVERIFY(sites[0]->db->exec(QStringLiteral("delete from CPOINTS")));
        }
        for (int i = 1; i < n; ++i) {
            sites.push_back(std::make_unique<Installation>());
            QVERIFY(sites[i]->setUpSharing(*sites[0]));
        }
        std::vector<std::unique_ptr<QProcess>> talmos;
        for (int i = 0; i < n; ++i) {
            talmos.push_back(std::make_unique<QProcess>());
            sites[i]->start(*talmos.back(), QStringLiteral("WS%1").arg(i + 1));
        }
        // Every workstation registers its link once.
        auto links = [&] {
            int out = 0;
            for (const QJsonObject &o : acs.got(QStringLiteral("register")))
                out += o.value(QStringLiteral("result")).toInt() > 0 ? 1 : 0;
            return out;
        };
        auto stop = qScopeGuard([&] {
            for (auto &s : sites)
                s->killAll();
            for (auto &t : talmos)
                t->waitForFinished(10000);
        });
        auto points = [&] {
            QMap<QString, int> out;
            QSqlQuery q(sites[0]->db->connection());
            if (q.exec(QStringLiteral("select FPCNAME, N from CPOINTS"))) {
                while (q.next())
                    out.insert(q.value(0).toString().trimmed(), q.value(1).toInt());
            }
            return out;
        };
        // Each reaches its link; or nothing changes any more (no new link,
        // checkpoint or end) for a good while.
        QString state;
        QElapsedTimer quiet;
        quiet.start();
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto running = std::count_if(talmos.begin(), talmos.end(),
                                                   [](auto &p) { return p->state() == QProcess::Running; });
                const QString now = QStringLiteral("%1 links, %2 checkpoints, %3 running")
                                        .arg(links())
                                        .arg(points().size())
                                        .arg(running);
                if (now != state) {
                    state = now;
                    quiet.restart();
                }
                return links() >= n || quiet.elapsed() > 15000;
            },
            120000));
        qInfo("%s", qPrintable(state));
        const QMap<QString, int> registered = points();
        QStringList ended;
        for (int i = 0; i < n; ++i) {
            if (talmos[i]->state() == QProcess::NotRunning)
                ended << QStringLiteral("WS%1 (%2)").arg(i + 1).arg(talmos[i]->exitCode());
        }
        QVERIFY2(ended.isEmpty(), qPrintable(QStringLiteral("ended: ") + ended.join(u' ')));
        QStringList missing;
        for (int i = 0; i < n; ++i) {
            if (!registered.contains(QStringLiteral("WS%1").arg(i + 1)))
                missing << QStringLiteral("WS%1").arg(i + 1);
        }
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no checkpoint for ") + missing.join(u' ')));
        QCOMPARE(registered.size(), n);
        QCOMPARE(QSet<int>(registered.cbegin(), registered.cend()).size(), n);
        QCOMPARE(links(), n);
    }
};

TALMO_DB_TEST_MAIN(TestExactlyOnce, QGuiApplication)
#include "tst_exactlyonce.moc"
