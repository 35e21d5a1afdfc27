// Recovery attempts of the watcher against a real database, with the link
// library replaced by FakeLink.
#include "FakeLink.h"
#include "RestartSite.h"
#include "restarttalmo/RestartWatcher.h"

#include <QGuiApplication>
#include <QSqlQuery>
#include <QtTest>

using Call = FakeLink::Call;
using Calls = QList<Call>;

namespace {

const QByteArray kRegistration = QByteArrayLiteral("127.0.0.1:7800/verkas_srv");

} // namespace

class TestRestartWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { FakeLink::reset(); }

    void databaseDownCallsNothing()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        site.breakDatabase();
        RestartWatcher w(site.folder(), &FakeLink::entry);
        w.prepareLink(this);
        QSignalSpy connecting(&w, &RestartWatcher::connecting);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(w.attempt(), RestartWatcher::Outcome::DatabaseDown);
        QVERIFY(!w.lastDatabaseError().isEmpty());
        QCOMPARE(connecting.count(), 0);
        QCOMPARE(w.registrationName(), QString());
        QCOMPARE(FakeLink::state().calls, Calls{});
        QCOMPARE(site.starts(), QStringList{});

        // The INI is read again at each attempt: once it is right, the link is tried.
        FakeLink::state().registerResult = 0;
        site.repairDatabase();
        QCOMPARE(w.attempt(), RestartWatcher::Outcome::NotStarted);
        QCOMPARE(connecting.count(), 1);
        QCOMPARE(FakeLink::commands(), (QList<int>{NETSERV_CMD_OPEN, NETSERV_CMD_REGISTER}));
    }

    void linkRefusedAttemptsGoOn()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        FakeLink::reset(0);
        {
            RestartWatcher w(site.folder(), &FakeLink::entry);
            w.prepareLink(this);
            QSignalSpy connecting(&w, &RestartWatcher::connecting);
            QSignalSpy initialised(&w, &RestartWatcher::initialised);
            QCOMPARE(w.attempt(), RestartWatcher::Outcome::NotStarted);
            QCOMPARE(w.attempt(), RestartWatcher::Outcome::NotStarted);
            QCOMPARE(connecting.count(), 2);
            QCOMPARE(connecting.at(0).at(0).toString(),
                     QStringLiteral("Подключение к БД востановлено. Идёт подключение к серверу СКУД..."));
            QCOMPARE(initialised.count(), 0);
            QCOMPARE(w.registrationName(), QString::fromLatin1(kRegistration));
            // The second opening first drops the registration of the first
            // handle; that handle is never closed.
            QCOMPARE(FakeLink::state().calls, (Calls{{0, NETSERV_CMD_OPEN, {}},
                                                     {41, NETSERV_CMD_REGISTER, kRegistration},
                                                     {41, NETSERV_CMD_UNREGISTER, kRegistration},
                                                     {0, NETSERV_CMD_OPEN, {}},
                                                     {42, NETSERV_CMD_REGISTER, kRegistration}}));
            QCOMPARE(w.linkHandle(), 42);
        }
        // Destroyed: the latest link is closed.
        QCOMPARE(FakeLink::state().calls.last(), (Call{42, NETSERV_CMD_CLOSE, {}}));
        QCOMPARE(FakeLink::count(NETSERV_CMD_CLOSE), 1);
        QCOMPARE(site.starts(), QStringList{});
    }

    void bothUpStartsWorkstation()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        int window = 0;
        {
            RestartWatcher w(site.folder(), &FakeLink::entry);
            w.prepareLink(&window);
            QSignalSpy initialised(&w, &RestartWatcher::initialised);
            QCOMPARE(w.attempt(), RestartWatcher::Outcome::Started);
            QCOMPARE(initialised.count(), 1);
            QCOMPARE(initialised.at(0).at(0).toString(), QStringLiteral("Инициализация прошла успешно..."));
            QCOMPARE(w.serverName(), QStringLiteral("127.0.0.1:7800"));
            QTRY_COMPARE(site.starts(), QStringList{QStringLiteral("started in ") + site.dir.path()});
            QCOMPARE(FakeLink::commands(), (QList<int>{NETSERV_CMD_OPEN, NETSERV_CMD_REGISTER}));
        }
        QCOMPARE(FakeLink::state().calls.last(), (Call{41, NETSERV_CMD_CLOSE, {}}));

        // The open block: the workstation's, without a routine for events.
        const NetservOpenBlock &b = FakeLink::state().openBlock;
        QCOMPARE(b.one, 1);
        QCOMPARE(b.bufferSize, 512);
        QCOMPARE(b.version, 112);
        QVERIFY(b.routine == nullptr);
        QCOMPARE(b.window, static_cast<void *>(&window));
        QCOMPARE(b.message, 32780);
        QCOMPARE(FakeLink::state().clientName, QStringLiteral("talmo"));
        // Still the one start, after a start by hand has come and gone.
        QTemporaryDir elsewhere;
        QVERIFY(site.runWorkstationFrom(elsewhere.path()));
        QCOMPARE(site.starts(), (QStringList{QStringLiteral("started in ") + site.dir.path(),
                                             QStringLiteral("started in ") + elsewhere.path()}));
    }

    // An empty name is reported, and the attempt goes on with it.
    void serverNameMissing_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::newRow("no row") << QStringLiteral("delete from COMPTAB");
        QTest::newRow("empty name") << QStringLiteral("update COMPTAB set COMPNAME = ''");
    }
    void serverNameMissing()
    {
        QFETCH(QString, statement);
        RestartSite site;
        QVERIFY(site.setUp());
        QVERIFY(site.db->exec(statement));
        FakeLink::reset(0);
        RestartWatcher w(site.folder(), &FakeLink::entry);
        w.prepareLink(this);
        QStringList order;
        connect(&w, &RestartWatcher::serverNameMissing, this, [&](const QString &text) { order << text; });
        connect(&w, &RestartWatcher::connecting, this, [&](const QString &) { order << QStringLiteral("connecting"); });
        QCOMPARE(w.attempt(), RestartWatcher::Outcome::NotStarted);
        QCOMPARE(order, (QStringList{QStringLiteral("Не определено имя сервера!"), QStringLiteral("connecting")}));
        QCOMPARE(w.registrationName(), QStringLiteral("/verkas_srv"));
        QCOMPARE(FakeLink::state().calls.last(), (Call{41, NETSERV_CMD_REGISTER, QByteArrayLiteral("/verkas_srv")}));
        // Again at the next attempt.
        w.attempt();
        QCOMPARE(order.count(QStringLiteral("Не определено имя сервера!")), 2);
    }

    // The database and the link answer, but the workstation cannot be started.
    void workstationNotStartable_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("removed meanwhile") << false;
        QTest::newRow("not executable") << true;
    }
    void workstationNotStartable()
    {
        QFETCH(bool, present);
        RestartSite site;
        QVERIFY(site.setUp());
        QFile program(site.workstation());
        if (present)
            QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        else
            QVERIFY(program.remove());
        RestartWatcher w(site.folder(), &FakeLink::entry);
        w.prepareLink(this);
        QSignalSpy initialised(&w, &RestartWatcher::initialised);
        QCOMPARE(w.attempt(), RestartWatcher::Outcome::NotStarted);
        QCOMPARE(initialised.count(), 1);
        QCOMPARE(w.attempt(), RestartWatcher::Outcome::NotStarted);
        QCOMPARE(FakeLink::count(NETSERV_CMD_REGISTER), 2);
    }

    void linkRaisingEndsAttempt()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        FakeLink::state().registerRaises = true;
        RestartWatcher w(site.folder(), &FakeLink::entry);
        w.prepareLink(this);
        QCOMPARE(w.attempt(), RestartWatcher::Outcome::NotStarted);
        QCOMPARE(site.starts(), QStringList{});
        FakeLink::state().registerRaises = false;
        QCOMPARE(w.attempt(), RestartWatcher::Outcome::Started);
        QTRY_COMPARE(site.starts().size(), 1);
    }

    // Once open, the connection is kept and only tested; a failing test
    // re-opens it from the INI.
    void connectionKeptBetweenAttempts()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        RestartWatcher w(site.folder(), &FakeLink::entry);
        QVERIFY(!w.databaseOpen());
        QVERIFY(w.ConnectDB());
        site.breakDatabase();
        QVERIFY(w.ConnectDB()); // the INI is not read while the connection answers
        QVERIFY(w.databaseOpen());

        // The test query fails: closed, and the broken INI is read.
        QVERIFY(site.db->exec(QStringLiteral("drop table COMPTAB")));
        QVERIFY(!w.ConnectDB());
        QVERIFY(!w.databaseOpen());

        // A database without COMPTAB opens, but the attempt ends before the link.
        site.repairDatabase();
        QCOMPARE(w.attempt(), RestartWatcher::Outcome::NotStarted);
        QVERIFY(w.databaseOpen());
        QCOMPARE(FakeLink::state().calls, Calls{});
        QCOMPARE(w.registrationName(), QString());
    }

    // The server ends the watcher's session (as on a restart of the server):
    // the test query notices, and the connection is opened afresh.
    void sessionKilledByServer()
    {
        if (!TestSupport::onServer())
            QSKIP("needs a database server");
        RestartSite site;
        QVERIFY(site.setUp());
        FakeLink::reset(0);
        RestartWatcher w(site.folder(), &FakeLink::entry);
        w.prepareLink(this);
        QCOMPARE(w.attempt(), RestartWatcher::Outcome::NotStarted);
        QVERIFY(site.db->exec(QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                                             "where datname = current_database() and pid <> pg_backend_pid()")));
        bool deadAnswers = true;
        w.onDatabaseThread([&] {
            QSqlQuery dead(QSqlDatabase::database(w.connectionName(), false));
            deadAnswers = dead.exec(QStringLiteral("select 1"));
        });
        QVERIFY(!deadAnswers);
        FakeLink::reset(1);
        QCOMPARE(w.attempt(), RestartWatcher::Outcome::Started);
        QTRY_COMPARE(site.starts().size(), 1);
    }

    // Only Driver in LoginK: the database is the watcher's default "verkas_ms"
    // and no user name is given.
    void watcherDefaultsReachDatabase()
    {
        if (TestSupport::backend() != QLatin1String("QSQLITE"))
            QSKIP("the defaults name a database file beside the program");
        RestartSite site;
        QVERIFY(site.setUp(QStringLiteral("verkas_ms")));
        QFile::remove(site.iniPath());
        IniFile ini(site.iniPath());
        QVERIFY(ini.writeString(QStringLiteral("LoginK"), QStringLiteral("Driver"), QStringLiteral("QSQLITE")));
        RestartWatcher w(site.folder(), &FakeLink::entry);
        QCOMPARE(w.loginParams().database, QStringLiteral("verkas_ms"));
        QCOMPARE(w.loginParams().userName, QString());
        QVERIFY2(w.ConnectDB(), qPrintable(w.lastDatabaseError()));
    }
};

// The fixture draws its demo photos.
TALMO_DB_TEST_MAIN(TestRestartWatcher, QGuiApplication)
#include "tst_restartwatcher.moc"
