// The supervision of the link and the database without a window: the
// keep-alive tick, the reconnect attempts and the hand-over, driven against
// the in-process ACS server and a real database. What a window would show is
// read from the signals. The whole road with the real programs is
// tst_supervision's.

#include "common/SqlDialect.h"
#include "talmo/core/Startup.h"
#include "talmo/db/MData.h"
#include "talmo/road/LinkSupervision.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QFile>
#include <QTimer>
#include <QtTest>

namespace {

// The pauses between attempts at their shortest, link waits short: set before
// anything reads them.
const bool kScaled = [] {
    qputenv("TALMO_SUPERVISION_SCALE", "0.01");
    qputenv("NETSERV_TIMEOUT_MS", "800");
    return true;
}();

const QString kLost = QStringLiteral(" потеря связи с сервером СКУД ВЕРКАС");
const QString kRestored = QStringLiteral(" связь с сервером СКУД ВЕРКАС восстановлена");
const QString kForcedEnd = QStringLiteral(" принудительное завершение работы приложения");
const QString kSqlLost = QStringLiteral(" разрыв соединения с SQL-сервером, принудительное завершение работы приложения");

// A program folder with the work log, the ACS database with the workstation's
// tables, a connected data module and the supervision registered at the
// in-process server. Every signal of the supervision is written down in order.
struct Site
{
    QTemporaryDir dir;
    std::unique_ptr<TestSupport::TestDatabase> db;
    TestSupport::AcsServerThread server;
    RuntimeState state;
    std::unique_ptr<TDMTalmo> dm;
    std::unique_ptr<LinkSupervision> sup;
    QStringList reported;

    bool setUp()
    {
        db = std::make_unique<TestSupport::TestDatabase>(dir.path());
        if (!db->ok() || !db->addAcs())
            return false;
        state.programFolder = dir.path() + u'/';
        state.ini = std::make_unique<IniFile>(dir.filePath(QStringLiteral("Talmo.INI")));
        TestSupport::writeLoginK(*state.ini, db->params());
        if (!QDir().mkpath(dir.filePath(QStringLiteral("LOG")))
            || !state.workLog.open(dir.filePath(QStringLiteral("LOG/")), QDate::currentDate()))
            return false;
        dm = std::make_unique<TDMTalmo>(state);
        if (!dm->ConnectDB(QStringLiteral("verkas"), QStringLiteral("LoginK"))
            || !Startup::runSchemaScript(*dm, SqlDialect::schemaScript(dm->backend()), {}).errorList.isEmpty())
            return false;
        state.registrationName = server.serverName() + QStringLiteral("/verkas_srv");

        sup = std::make_unique<LinkSupervision>(state, *dm);
        QObject::connect(sup.get(), &LinkSupervision::captionTime, [this](const QString &time) {
            QVERIFY(QTime::fromString(time, QStringLiteral("HH:mm:ss")).isValid());
            reported.append(QStringLiteral("caption"));
        });
        QObject::connect(sup.get(), &LinkSupervision::reconnectStarted, [this] { reported.append(QStringLiteral("started")); });
        QObject::connect(sup.get(), &LinkSupervision::reconnectAttempt,
                         [this](int attempt) { reported.append(QStringLiteral("attempt %1").arg(attempt)); });
        QObject::connect(sup.get(), &LinkSupervision::reconnectEnded, [this] { reported.append(QStringLiteral("ended")); });
        QObject::connect(sup.get(), &LinkSupervision::serverTimeRefreshed,
                         [this] { reported.append(QStringLiteral("refreshed")); });
        QObject::connect(sup.get(), &LinkSupervision::endRequested, [this] { reported.append(QStringLiteral("end")); });
        sup->link().prepare(nullptr, nullptr);
        return sup->OpenLink() > 0 && state.linkHandle > 0;
    }

    // A stand-in for the restart watcher that leaves a mark when started.
    bool installWatcher()
    {
        QFile f(dir.filePath(QStringLiteral("RestartTalmo")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("#!/bin/sh\ntouch \"$0.started\"\n");
        f.close();
        return f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    bool watcherStarted() const { return QFile::exists(dir.filePath(QStringLiteral("RestartTalmo.started"))); }

    QString log() const { return TestSupport::workLogText(dir.path()); }
    // The supervision's lines of the work log, without their stamps, in order.
    QStringList lines() const
    {
        QStringList out;
        for (const QString &line : log().split(QStringLiteral("\r\n"))) {
            // The SQL line ends as the forced-end line does: it is looked for first.
            for (const QString &known : {kSqlLost, kLost, kRestored, kForcedEnd}) {
                if (line.endsWith(known)) {
                    out.append(known);
                    break;
                }
            }
        }
        return out;
    }
};

QStringList attempts(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out.append(QStringLiteral("attempt %1").arg(i));
    return out;
}

} // namespace

class TestLinkSupervision : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepAliveTick_data()
    {
        QTest::addColumn<int>("connState");
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<int>("keepAlives");
        QTest::addColumn<bool>("ticking");
        QTest::newRow("connected") << int(RuntimeState::Connected) << QStringList{QStringLiteral("caption")} << 1
                                   << true;
        // The database was lost by a refresh: the tick ends the run, sends nothing.
        QTest::newRow("database lost") << int(RuntimeState::SqlLost) << QStringList{QStringLiteral("end")} << 0
                                       << false;
    }
    void keepAliveTick()
    {
        QFETCH(int, connState);
        QFETCH(QStringList, reported);
        QFETCH(int, keepAlives);
        QFETCH(bool, ticking);
        Site site;
        QVERIFY(site.setUp());
        site.server.sim()->clearLog();
        site.state.connState = quint16(connState);
        site.sup->keepAliveTick();
        QCOMPARE(site.reported, reported);
        const auto sent = site.server.got(QStringLiteral("keepalive"));
        QCOMPARE(sent.size(), keepAlives);
        for (const QJsonObject &k : sent)
            QCOMPARE(k.value(QStringLiteral("handle")).toInt(), site.state.linkHandle);
        QCOMPARE(site.sup->Timer1->isActive(), ticking);
        QCOMPARE(site.sup->ended(), !ticking);
        QVERIFY(site.lines().isEmpty());
    }

    // The server refuses keep-alives and registrations until the attempt
    // given begins (0: to the end).
    void linkLost_data()
    {
        QTest::addColumn<int>("acceptedAt");
        QTest::newRow("restored at the first attempt") << 1;
        QTest::newRow("restored at the fourth attempt") << 4;
        QTest::newRow("restored at the last attempt") << 10;
        QTest::newRow("lost for good") << 0;
    }
    void linkLost()
    {
        QFETCH(int, acceptedAt);
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.installWatcher());
        const qint32 firstHandle = site.state.linkHandle;
        QObject::connect(site.sup.get(), &LinkSupervision::reconnectAttempt, [&](int attempt) {
            if (attempt == acceptedAt)
                site.server.sim()->setRefusing(false);
        });
        site.server.sim()->setRefusing(true);
        site.server.sim()->clearLog();

        site.sup->keepAliveTick();
        const bool restored = acceptedAt > 0;
        const int made = restored ? acceptedAt : LinkSupervision::ReconnectAttempts;
        // The notice comes before the attempts and goes after the server
        // time was read anew; the end only when nothing helped.
        QStringList expected{QStringLiteral("caption"), QStringLiteral("started")};
        expected << attempts(1, made) << QStringLiteral("refreshed") << QStringLiteral("ended");
        if (!restored)
            expected << QStringLiteral("end");
        QCOMPARE(site.reported, expected);
        // One registration per attempt, none after the restoring one.
        QCOMPARE(site.server.got(QStringLiteral("register")).size(), made);
        QCOMPARE(site.lines(), restored ? QStringList({kLost, kRestored}) : QStringList({kLost, kForcedEnd}));
        // The refresh goes on either way; the keep-alive only on a restored link.
        QVERIFY(site.sup->Timer2->isActive());
        QCOMPARE(site.sup->Timer1->isActive(), restored);
        QCOMPARE(site.sup->ended(), !restored);
        site.sup->stop();
        if (restored) {
            QCOMPARE(site.state.connState, quint16(RuntimeState::Connected));
            QVERIFY(site.state.linkHandle > firstHandle);
            QCOMPARE(site.state.linkHandle, site.sup->link().handle());
            QVERIFY(site.dm->ADOVerkas().isOpen());
        } else {
            QCOMPARE(site.state.connState, quint16(RuntimeState::LinkLost));
            // The database is let go so that the restart watcher finds it free.
            QVERIFY(!site.dm->ADOVerkas().isOpen());
            QTRY_VERIFY_WITH_TIMEOUT(site.watcherStarted(), 10000);
        }
    }

    // The link comes back but the database is gone at the refresh after the
    // attempts: the SQL line ends the run, and the watcher is started once.
    void restoredLinkButDatabaseLost()
    {
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.installWatcher());
        QObject::connect(site.sup.get(), &LinkSupervision::reconnectAttempt, [&](int attempt) {
            if (attempt == 2)
                site.server.sim()->setRefusing(false);
        });
        site.server.sim()->setRefusing(true);
        QVERIFY(site.db->exec(QStringLiteral("drop table TALMO_ARC_BLOB")));
        QVERIFY(site.db->exec(QStringLiteral("drop table TALMO_Params")));
        site.sup->keepAliveTick();
        QStringList expected{QStringLiteral("caption"), QStringLiteral("started")};
        expected << attempts(1, 2) << QStringLiteral("end") << QStringLiteral("ended");
        QCOMPARE(site.reported, expected);
        // No forced-end line: the second hand-over, which wrote it, is gone.
        QCOMPARE(site.lines(), QStringList({kLost, kSqlLost}));
        QVERIFY(site.sup->ended());
        QTRY_VERIFY_WITH_TIMEOUT(site.watcherStarted(), 10000);
    }

    // A refresh that fails ends the run and hands over.
    void serverTimeRefresh_data()
    {
        QTest::addColumn<bool>("databaseLost");
        QTest::newRow("the database answers") << false;
        QTest::newRow("the database is lost") << true;
    }
    void serverTimeRefresh()
    {
        QFETCH(bool, databaseLost);
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.installWatcher());
        if (databaseLost) {
            QVERIFY(site.db->exec(QStringLiteral("drop table TALMO_ARC_BLOB")));
            QVERIFY(site.db->exec(QStringLiteral("drop table TALMO_Params")));
        }
        site.state.serverTime = QDateTime();
        site.sup->RefreshServerTime();
        if (!databaseLost) {
            QCOMPARE(site.reported, QStringList{QStringLiteral("refreshed")});
            QVERIFY(site.state.serverTime.isValid());
            QCOMPARE(site.state.connState, quint16(RuntimeState::Connected));
            QVERIFY(site.lines().isEmpty());
            QVERIFY(!site.sup->ended());
            return;
        }
        QCOMPARE(site.reported, QStringList{QStringLiteral("end")});
        QVERIFY(!site.state.serverTime.isValid());
        QCOMPARE(site.state.connState, quint16(RuntimeState::SqlLost));
        QCOMPARE(site.lines(), QStringList{kSqlLost});
        QVERIFY(site.sup->ended());
        QTRY_VERIFY_WITH_TIMEOUT(site.watcherStarted(), 10000);
    }

    // A forced end (a signal from the system) during the attempts stops them.
    void forcedEndStopsTheAttempts()
    {
        Site site;
        QVERIFY(site.setUp());
        site.server.sim()->setRefusing(true);
        QObject::connect(site.sup.get(), &LinkSupervision::reconnectAttempt, [&](int attempt) {
            if (attempt == 2)
                QTimer::singleShot(0, [&] { site.sup->forceEnd(); });
        });
        site.sup->keepAliveTick();
        // A forced end: no refresh, no lines after the lost one, no end asked for.
        QCOMPARE(site.reported, QStringList({QStringLiteral("caption"), QStringLiteral("started"),
                                            QStringLiteral("attempt 1"), QStringLiteral("attempt 2"),
                                            QStringLiteral("ended")}));
        QCOMPARE(site.lines(), QStringList{kLost});
        QVERIFY(!site.sup->Timer1->isActive());
    }
};

// No window; the fixture draws its demo photos with fonts.
TALMO_DB_TEST_MAIN(TestLinkSupervision, QGuiApplication)
#include "tst_linksupervision.moc"
