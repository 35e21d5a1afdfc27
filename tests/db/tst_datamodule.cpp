#include "common/Notifier.h"
#include "talmo/core/Startup.h"
#include "talmo/db/MData.h"
#include "talmo/db/SqlTexts.h"
#include "tests/support/DataModuleSite.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>
#include <QtTest>

#include <array>
#include <latch>
#include <thread>
#include <vector>

namespace {

// A program folder with Talmo.INI, a fresh database with the ACS tables and
// a connected data module.
struct Site : TestSupport::DataModuleSite
{
    // The database must be open before the module can connect, and && skips the connection when
    // opening failed. The module's own tables are not created here: a test either calls install()
    // afterwards or runs the schema script itself.
    bool setUp(const AcsFixture::Options &acs = {}) { return openAcs(QString(), acs) && connect(true); }
};

// What another workstation does to CPOINTS between this one's reading of the
// highest number and its insert, over a connection of its own.
enum Meanwhile { TakesFirstNumber, TakesEveryNumber, RegistersThisHost, ChangesTheTable };

} // namespace

class TestDataModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void schemaOnFreshDatabase()
    {
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(!Startup::schemaInstalled(*site.dm));
        int steps = 0, total = 0;
        const auto result =
            Startup::runSchemaScript(*site.dm, SqlDialect::schemaScript(site.dm->backend()), [&](int done, int all) {
                steps = done;
                total = all;
            });
        QVERIFY2(result.errorList.isEmpty(), qPrintable(result.errorList.join(u'\n')));
        QCOMPARE(steps, total - 1); // the bar runs from 0 to lines + 1
        QVERIFY(Startup::schemaInstalled(*site.dm));

        TestSupport::TestDatabase &db = *site.db;
        for (const QString &t : AcsFixture::workstationTables())
            QVERIFY2(db.tableExists(t), qPrintable(t));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from TALMO_Params")).toInt(), 1);
        QCOMPARE(db.scalar(QStringLiteral("select LastMajVersion*1000+LastMinVersion*100+LastRelease*10+LastBuild "
                                          "from TALMO_Params"))
                     .toInt(),
                 1111);
        QCOMPARE(db.scalar(QStringLiteral("select ArcTerm from TALMO_Params")).toInt(), 90);
        QCOMPARE(db.scalar(QStringLiteral("select DoUpdate from TALMO_Params")).toString(), QStringLiteral("0"));
        QVERIFY(db.scalar(QStringLiteral("select VK from TALMO_Params")).isNull());
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from GENIDTAB where CODE in "
                                          "('TALMO_GEN_CAMER','TALMO_GEN_DOORS','TALMO_GEN_EVARC') and VINT=1"))
                     .toInt(),
                 3);
        QCOMPARE(db.scalar(QStringLiteral("select Descr from GENIDTAB where CODE='TALMO_GEN_EVARC'")).toString(),
                 QStringLiteral("CPOINT_EVENT_ARC.N"));

        // The check: a quality above 100 is refused.
        QVERIFY(db.exec(QStringLiteral("insert into TALMO_CAMERAS (CODE, NAME, PRESSURE) values (1, 'a', 100)")));
        QVERIFY(!db.exec(QStringLiteral("insert into TALMO_CAMERAS (CODE, NAME, PRESSURE) values (2, 'b', 101)")));
        // The unique index on (N, TP) and the cascading foreign key.
        QVERIFY(db.exec(QStringLiteral("insert into TALMO_EVENT_ARC (N, FPCNAME) values (10, 'PC')")));
        QVERIFY(db.exec(QStringLiteral("insert into TALMO_ARC_BLOB (N, TP) values (10, 0)")));
        QVERIFY(db.exec(QStringLiteral("insert into TALMO_ARC_BLOB (N, TP) values (10, 1)")));
        QVERIFY(!db.exec(QStringLiteral("insert into TALMO_ARC_BLOB (N, TP) values (10, 1)")));
        QVERIFY(!db.exec(QStringLiteral("insert into TALMO_ARC_BLOB (N, TP) values (11, 0)")));
        QVERIFY(db.exec(QStringLiteral("delete from TALMO_EVENT_ARC where N=10")));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from TALMO_ARC_BLOB")).toInt(), 0);
        // CPOINTS: unique host names; CPOINT_DOORS: unique (PN, DN), Dir defaults to 0.
        QVERIFY(db.exec(QStringLiteral("insert into CPOINTS (N, FPCNAME) values (1, 'A')")));
        QVERIFY(!db.exec(QStringLiteral("insert into CPOINTS (N, FPCNAME) values (2, 'A')")));
        QVERIFY(db.exec(QStringLiteral("insert into CPOINT_DOORS (N, PN, DN, NPP) values (1, 1, 1, 1)")));
        QVERIFY(!db.exec(QStringLiteral("insert into CPOINT_DOORS (N, PN, DN, NPP) values (2, 1, 1, 2)")));
        QCOMPARE(db.scalar(QStringLiteral("select Dir from CPOINT_DOORS where N=1")).toInt(), 0);
    }

    void schemaPartlyInstalled()
    {
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());
        QVERIFY(site.db->exec(QStringLiteral("drop table TALMO_Params")));
        QVERIFY(!Startup::schemaInstalled(*site.dm));
        const auto result = Startup::runSchemaScript(*site.dm, SqlDialect::schemaScript(site.dm->backend()), {});
        // Everything but TALMO_Params and its row existed: each is listed once and skipped.
        const QStringList &list = result.errorList;
        // SQLite declares the foreign key with its table; elsewhere it is a statement of its own.
        const int failed = site.dm->backend() == SqlDialect::Backend::Sqlite ? 10 : 11;
        QCOMPARE(list.count(QStringLiteral("Не выполнилась команда:")), failed);
        QCOMPARE(list.count(QStringLiteral(";")), failed);
        QVERIFY(list.at(1).startsWith(QStringLiteral("CREATE TABLE TALMO_CAMERAS")));
        QVERIFY(!list.join(u'\n').contains(QStringLiteral("TALMO_Params")));
        QVERIFY(Startup::schemaInstalled(*site.dm));
        QCOMPARE(site.db->scalar(QStringLiteral("select ArcTerm from TALMO_Params")).toInt(), 90);
        // A failed statement leaves no transaction behind.
        QVERIFY(!site.dm->inTransaction());
        QVERIFY_THROWS_NO_EXCEPTION(site.dm->exec(QStringLiteral("update TALMO_Params set VK=1")));
    }

    // Registration must be repeatable: the same computer gets the same number at every start, and
    // only an unknown name adds a row.
    void checkpointRegistration()
    {
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());
        // An empty table gives number 1, stored upper-cased.
        QCOMPARE(Startup::registerCheckpoint(*site.dm, QStringLiteral("guard-pc")), 1);
        QCOMPARE(site.db->scalar(QStringLiteral("select FPCNAME from CPOINTS where N=1")).toString(),
                 QStringLiteral("GUARD-PC"));
        // Found again whatever the case; nothing registered twice.
        QCOMPARE(Startup::registerCheckpoint(*site.dm, QStringLiteral("Guard-PC")), 1);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from CPOINTS")).toInt(), 1);
        // A row written in lower case by hand is found by the upper-cased name.
        QVERIFY(site.db->exec(QStringLiteral("insert into CPOINTS (N, FPCNAME) values (7, 'пост-охраны')")));
        // The name is Cyrillic on purpose: case folding limited to ASCII would miss the lower-case
        // row and register the computer a second time.
        QCOMPARE(Startup::registerCheckpoint(*site.dm, QStringLiteral("ПОСТ-ОХРАНЫ")), 7);
        // A new one takes the maximum plus one.
        QCOMPARE(Startup::registerCheckpoint(*site.dm, QStringLiteral("other")), 8);
    }

    void checkpointCollision_data()
    {
        QTest::addColumn<int>("meanwhile");
        QTest::addColumn<int>("number");    // 0: the registration fails
        QTest::addColumn<int>("inserts");   // tried
        QTest::addColumn<QString>("error"); // a part of the error's text
        // CPOINTS holds number 3 beforehand.
        QTest::newRow("number taken once: the next one") << int(TakesFirstNumber) << 5 << 2 << QString();
        QTest::newRow("number taken every time: bounded")
            << int(TakesEveryNumber) << 0 << Startup::registerAttempts
            << QStringLiteral("%1 раз подряд").arg(Startup::registerAttempts);
        QTest::newRow("host registered meanwhile: its number") << int(RegistersThisHost) << 9 << 1 << QString();
        QTest::newRow("refused for another reason: raised as it is")
            << int(ChangesTheTable) << 0 << 1 << QStringLiteral("extra");
    }
    void checkpointCollision()
    {
        QFETCH(int, meanwhile);
        QFETCH(int, number);
        QFETCH(int, inserts);
        QFETCH(QString, error);
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());
        TestSupport::TestDatabase &other = *site.db;
        QVERIFY(other.exec(QStringLiteral("insert into CPOINTS (N, FPCNAME) values (3, 'FIRST')")));

        int tried = 0;
        auto act = [&](qint32 n) {
            ++tried;
            QString sql;
            switch (meanwhile) {
            case TakesFirstNumber:
                if (tried == 1)
                    sql = QStringLiteral("insert into CPOINTS (N, FPCNAME) values (%1, 'OTHER')").arg(n);
                break;
            case TakesEveryNumber:
                sql = QStringLiteral("insert into CPOINTS (N, FPCNAME) values (%1, 'OTHER%1')").arg(n);
                break;
            case RegistersThisHost:
                sql = QStringLiteral("insert into CPOINTS (N, FPCNAME) values (%1, 'GUARD-PC')").arg(n + 5);
                break;
            case ChangesTheTable:
                QVERIFY(other.exec(QStringLiteral("drop table CPOINTS")));
                sql = QStringLiteral("create table CPOINTS (N integer not null primary key, "
                                     "FPCNAME varchar(64) not null unique, EXTRA integer not null)");
                break;
            }
            if (!sql.isEmpty()) {
                QString failed;
                QVERIFY2(other.exec(sql, &failed), qPrintable(failed));
            }
        };

        qint32 got = 0;
        QString raised;
        try {
            got = Startup::registerCheckpoint(*site.dm, QStringLiteral("guard-pc"), act);
        } catch (const DbError &e) {
            raised = e.text();
        }
        if (number != 0) {
            QVERIFY2(raised.isEmpty(), qPrintable(raised));
            QCOMPARE(got, number);
            QCOMPARE(other.scalar(QStringLiteral("select N from CPOINTS where FPCNAME='GUARD-PC'")).toInt(), number);
        } else {
            QVERIFY2(raised.contains(error, Qt::CaseInsensitive), qPrintable(raised));
            QCOMPARE(other.scalar(QStringLiteral("select count(*) from CPOINTS where FPCNAME='GUARD-PC'")).toInt(), 0);
        }
        QCOMPARE(tried, inserts);
        // The data module's connection is fit for what follows.
        QVERIFY_THROWS_NO_EXCEPTION(site.dm->exec(QStringLiteral("update TALMO_Params set VK=1")));
    }

    // Workstations starting together on one server, each on its own
    // connection: every one held between reading the highest number and its
    // insert until all have read it, so that all pick the same number.
    void checkpointsRegisteringAtOnce()
    {
        if (!TestSupport::onServer())
            QSKIP("workstations share a database on a server");
        constexpr int count = 8; // below the attempts: each round registers one at least
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());

        std::latch allRead(count);
        std::array<qint32, count> numbers{};
        std::array<QString, count> errors;
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                RuntimeState state;
                state.programFolder = site.state.programFolder;
                state.ini = std::make_unique<IniFile>(site.dir.filePath(QStringLiteral("Talmo.INI")));
                bool first = true;
                {
                    TDMTalmo dm(state, QStringLiteral("workstation%1").arg(i));
                    const bool connected = dm.ConnectDB(QStringLiteral("verkas"), QStringLiteral("LoginK"));
                    if (!connected)
                        errors[i] = QStringLiteral("not connected: ") + dm.lastConnectError();
                    try {
                        if (connected) {
                            numbers[i] = Startup::registerCheckpoint(dm, QStringLiteral("host-%1").arg(i), [&](qint32) {
                                if (std::exchange(first, false))
                                    allRead.arrive_and_wait();
                            });
                        }
                    } catch (const DbError &e) {
                        errors[i] = e.text();
                    }
                }
                if (first)
                    allRead.count_down(); // none waits for a thread that never got there
            });
        }
        for (std::thread &t : threads)
            t.join();

        QSet<qint32> distinct;
        for (int i = 0; i < count; ++i) {
            QVERIFY2(errors[i].isEmpty(), qPrintable(QStringLiteral("host-%1: %2").arg(i).arg(errors[i])));
            QCOMPARE(site.db->scalar(QStringLiteral("select N from CPOINTS where FPCNAME='HOST-%1'").arg(i)).toInt(),
                     numbers[i]);
            distinct.insert(numbers[i]);
        }
        QCOMPARE(distinct.size(), count);
        QCOMPARE(site.db->scalar(QStringLiteral("select max(N) from CPOINTS")).toInt(), count);
    }

    void versionCheck_data()
    {
        QTest::addColumn<QString>("rowSql");
        QTest::addColumn<FileVersion>("program");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("storedAfter"); // packed major*1000+minor*100+release*10+build
        QTest::newRow("newer program updates the row")
            << QString() << FileVersion{1, 2, 0, 0} << int(Startup::VersionOutcome::Updated) << 1200;
        QTest::newRow("major decides") << QStringLiteral("update TALMO_Params set LastMajVersion=2, LastMinVersion=0, "
                                                         "LastRelease=0, LastBuild=0")
                                       << FileVersion{1, 5, 0, 0} << int(Startup::VersionOutcome::Outdated) << 2000;
        QTest::newRow("equal writes nothing")
            << QString() << FileVersion{1, 1, 1, 1} << int(Startup::VersionOutcome::Equal) << 1111;
        QTest::newRow("null columns count as 0")
            << QStringLiteral("update TALMO_Params set LastMajVersion=null, LastMinVersion=null, LastRelease=null, "
                              "LastBuild=null")
            << FileVersion{0, 0, 0, 1} << int(Startup::VersionOutcome::Updated) << 1;
        QTest::newRow("empty table gets a row") << QStringLiteral("delete from TALMO_Params") << FileVersion{1, 3, 0, 0}
                                                << int(Startup::VersionOutcome::Updated) << 1300;
    }
    void versionCheck()
    {
        QFETCH(QString, rowSql);
        QFETCH(FileVersion, program);
        QFETCH(int, outcome);
        QFETCH(int, storedAfter);
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());
        if (!rowSql.isEmpty())
            QVERIFY(site.db->exec(rowSql));
        const Startup::VersionCheck check = Startup::checkVersion(*site.dm, program);
        QCOMPARE(int(check.outcome), outcome);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_Params")).toInt(), 1);
        QCOMPARE(site.db
                     ->scalar(QStringLiteral("select coalesce(LastMajVersion,0)*1000+coalesce(LastMinVersion,0)*100"
                                             "+coalesce(LastRelease,0)*10+coalesce(LastBuild,0) from TALMO_Params"))
                     .toInt(),
                 storedAfter);
        if (check.outcome == Startup::VersionOutcome::Outdated)
            QCOMPARE(check.doUpdate.toString(), QStringLiteral("0"));
    }

    // Numbers start at 1 and rise by one for each generator separately, so drawing from
    // TALMO_GEN_EVARC twice leaves TALMO_GEN_DOORS at its first number.
    void generator()
    {
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());
        const int a = site.dm->GetGenID(QStringLiteral("TALMO_GEN_EVARC"));
        const int b = site.dm->GetGenID(QStringLiteral("TALMO_GEN_EVARC"));
        const int c = site.dm->GetGenID(QStringLiteral("TALMO_GEN_DOORS"));
        QCOMPARE(a, 1);
        QCOMPARE(b, 2);
        QCOMPARE(c, 1);
        // Inside an open transaction too.
        site.dm->beginTrans();
        // The sequence goes on from 2 to 3, so GetGenID neither needs a transaction of its own
        // here nor restarts inside the caller's.
        QCOMPARE(site.dm->GetGenID(QStringLiteral("TALMO_GEN_EVARC")), 3);
        site.dm->commitTrans();
        // An unknown code is an error and not a new generator: callers get an exception instead of
        // a number.
        QVERIFY_THROWS_EXCEPTION(DbError, site.dm->GetGenID(QStringLiteral("NO_SUCH_GEN")));
    }

    // Text and pictures go in as parameters and come back unchanged, on every
    // road to the server (ODBC has a type mapping of its own).
    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("blob");
        QImage picture(320, 240, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "JPG"));
        QByteArray large(200 * 1024, '\0'); // beyond a driver's first chunk, zero bytes included
        QRandomGenerator random(7);
        for (qsizetype i = 0; i < large.size(); i += 2)
            large[i] = char(random.bounded(256));
        QTest::newRow("Cyrillic, a photo") << QStringLiteral("Фёдорова Елена Павловна") << jpeg;
        QTest::newRow("quotes, braces, a large blob") << QStringLiteral("O'Hara {x}; \"y\" 100%") << large;
        QTest::newRow("full width, a tiny blob") << QString(195, u'Ж') << QByteArray("\0\1\0", 3);
        QTest::newRow("empty, empty") << QStringLiteral("") << QByteArray("");
    }
    void valuesRoundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, blob);
        Site site;
        QVERIFY(site.setUp({.withDemoData = false}));
        QVERIFY(site.install());
        TDMTalmo &dm = *site.dm;
        dm.exec(QStringLiteral("insert into TALMO_EVENT_ARC (N, FIO, FPCNAME) values (:n, :fio, 'PC')"),
                {{QStringLiteral("n"), 1}, {QStringLiteral("fio"), text}});
        dm.exec(QStringLiteral("insert into TALMO_ARC_BLOB (N, TP, ArcImg) values (:n, 0, :img)"),
                {{QStringLiteral("n"), 1}, {QStringLiteral("img"), blob}});
        const auto row =
            dm.firstRow(QStringLiteral("select a.FIO, b.ArcImg from TALMO_EVENT_ARC a join TALMO_ARC_BLOB b "
                                       "on b.N = a.N where a.FIO = :fio"),
                        {{QStringLiteral("fio"), text}});
        QVERIFY(row);
        QVERIFY(!row->value(0).isNull());
        QCOMPARE(row->value(0).toString(), text);
        QVERIFY(!row->value(1).isNull());
        QCOMPARE(row->value(1).toByteArray().size(), blob.size());
        QVERIFY(row->value(1).toByteArray() == blob);
        // Written into the statement's text, not bound.
        QString literal = text;
        literal.replace(u'\'', QStringLiteral("''"));
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_EVENT_ARC where FIO = '%1'").arg(literal))
                     .toInt(),
                 1);
    }

    // The password reaches the server whole, whatever it holds: over ODBC it
    // travels in the connection string.
    void serverLogin_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("semicolon and braces") << QStringLiteral("guard") << QStringLiteral("a;b}c{d}");
        QTest::newRow("an attribute of its own") << QStringLiteral("guard") << QStringLiteral("x};DRIVER={evil");
        QTest::newRow("URL escapes") << QStringLiteral("guard") << QStringLiteral("100%2B+1");
        QTest::newRow("Cyrillic, spaces, quotes")
            << QStringLiteral("охранник") << QStringLiteral(" Пароль = 'да' \"нет\" ");
    }
    void serverLogin()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        if (!TestSupport::onServer())
            QSKIP("passwords are checked by a database server");
        Site site;
        QVERIFY(site.setUp({.withDemoData = false}));
        // The scratch server checks the passwords of this group's members.
        TestSupport::adminExec(QStringLiteral("CREATE ROLE talmo_password_check NOLOGIN"));
        const QString role = user + u'_' + QUuid::createUuid().toString(QUuid::Id128).left(8);
        QString sqlPassword = password;
        sqlPassword.replace(u'\'', QStringLiteral("''"));
        QString error;
        QVERIFY2(
            TestSupport::adminExec(QStringLiteral("CREATE ROLE \"%1\" LOGIN PASSWORD '%2' IN ROLE talmo_password_check")
                                       .arg(role, sqlPassword),
                                   &error),
            qPrintable(error));
        auto dropRole = qScopeGuard([&] {
            site.dm.reset();
            TestSupport::adminExec(QStringLiteral("DROP ROLE \"%1\"").arg(role));
        });
        auto login = [&](const QString &pw) {
            TestSupport::writeLoginK(*site.state.ini, TestSupport::serverParams(site.db->params().database, role, pw));
            return site.dm->ConnectDB(QStringLiteral("verkas"), QStringLiteral("LoginK"));
        };
        QVERIFY(!login(password + u'x'));
        QVERIFY2(site.dm->lastConnectError().contains(QStringLiteral("password")),
                 qPrintable(site.dm->lastConnectError()));
        QVERIFY2(login(password), qPrintable(site.dm->lastConnectError()));
        const auto row = site.dm->firstRow(QStringLiteral("select current_user"));
        QVERIFY(row);
        QCOMPARE(row->value(0).toString(), role);
    }

    // A server that takes the connection and never answers: the login gives
    // up after its time-out instead of holding the program.
    void silentServerTimesOut()
    {
        if (!TestSupport::onServer())
            QSKIP("SQLite has no server");
        Site site;
        QVERIFY(site.setUp({.withDemoData = false}));
        // Nothing in this test accepts or reads the connection: listening is enough for the
        // client's connect to succeed, and the wait begins only when it expects an answer.
        QTcpServer silent; // the system completes the handshake; nobody reads
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        LoginParams p = site.db->params();
        // Everything else stays as in the working parameters, so the silent port is the only
        // reason for the login to fail.
        p.hostName = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        TestSupport::writeLoginK(*site.state.ini, p);
        QVERIFY(!site.dm->ConnectDB(QStringLiteral("verkas"), QStringLiteral("LoginK")));
        QVERIFY(!site.dm->lastConnectError().isEmpty());
    }

    void failedCommitFreesTheConnection()
    {
        // A COMMIT the database refuses (here a deferred foreign key on
        // SQLite) must not leave the transaction open for the rest of the run.
        if (TestSupport::backend() != QLatin1String("QSQLITE"))
            QSKIP("constraints are checked at COMMIT only where they can be deferred by the session");
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());
        site.dm->beginTrans();
        site.dm->exec(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
        site.dm->exec(QStringLiteral("insert into TALMO_ARC_BLOB (N, TP) values (:n, 1)"),
                      {{QStringLiteral("n"), 424242}});
        QVERIFY_THROWS_EXCEPTION(DbError, site.dm->commitTrans());
        QVERIFY(!site.dm->inTransaction());
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_ARC_BLOB")).toInt(), 0);
        // The next transaction works, and others may write again.
        site.dm->beginTrans();
        QCOMPARE(site.dm->GetGenID(QStringLiteral("TALMO_GEN_EVARC")), 1);
        site.dm->commitTrans();
        QVERIFY(site.db->exec(QStringLiteral("update GENIDTAB set Descr='x' where CODE='TALMO_GEN_DOORS'")));
    }

    void keptStatementsHoldNoLocks()
    {
        // Statements kept prepared between events hold no read once used,
        // and one that failed is prepared anew and works.
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());
        for (int i = 0; i < 3; ++i) {
            {
                TDMTalmo::KeptResult photo = site.dm->openKept(
                    QStringLiteral("select PHOTO from PHOTOS where CLI_N=:pN"), {{QStringLiteral("pN"), 1001}});
                QVERIFY(photo.next());
            }
            site.dm->ServerTime();
            site.dm->GetGenID(QStringLiteral("TALMO_GEN_EVARC"));
            // Another connection writes meanwhile.
            QVERIFY(
                site.db->exec(QStringLiteral("update GENIDTAB set Descr='%1' where CODE='TALMO_GEN_DOORS'").arg(i)));
        }
        QVERIFY(site.db->exec(QStringLiteral("create table KEPT_T (N integer)")));
        const QString insert = QStringLiteral("insert into KEPT_T (N) values (:n)");
        QCOMPARE(site.dm->exec(insert, {{QStringLiteral("n"), 1}}), 1);
        QVERIFY(site.db->exec(QStringLiteral("drop table KEPT_T")));
        QVERIFY_THROWS_EXCEPTION(DbError, site.dm->exec(insert, {{QStringLiteral("n"), 2}}));
        QVERIFY(site.db->exec(QStringLiteral("create table KEPT_T (N integer)")));
        QCOMPARE(site.dm->exec(insert, {{QStringLiteral("n"), 3}}), 1);
        QCOMPARE(site.db->scalar(QStringLiteral("select N from KEPT_T")).toInt(), 3);
    }

    void keptResultsReadOnlyTheirRun()
    {
        // A result held past a new run of its statement reads nothing of it
        // and finishes nothing of it; a moved result is finished once, by its
        // new holder; a new connection ends every result.
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());
        // Every call uses the same statement text with another code, so the runs share one kept
        // statement. That sharing is what makes an older result dangerous to a newer one.
        const auto run = [&](const QString &code) {
            return site.dm->openKept(QStringLiteral("select CODE from GENIDTAB where CODE=:pC"),
                                     {{QStringLiteral("pC"), code}});
        };
        const QString doors = QStringLiteral("TALMO_GEN_DOORS");
        const QString events = QStringLiteral("TALMO_GEN_EVARC");
        {
            // Held in an optional so that the test can destroy it at a chosen moment, while newer
            // is still in use.
            std::optional<TDMTalmo::KeptResult> older = run(doors);
            TDMTalmo::KeptResult newer = run(events);
            QVERIFY(!older->next());
            QVERIFY(!older->value(0).isValid());
            // Ending the outdated result must not finish the statement, since its current run
            // belongs to newer, which is read only after this.
            older.reset();
            QVERIFY(newer.next());
            QCOMPARE(newer.value(0).toString(), events);
        }
        std::optional<TDMTalmo::KeptResult> from = run(doors);
        TDMTalmo::KeptResult to = std::move(*from);
        // Destroys the emptied source of the move. If it still finished the run, the read through
        // the new holder would fail.
        from.reset();
        QVERIFY(to.next());
        QCOMPARE(to.value(0).toString(), doors);
        // Connecting again replaces the connection under a result that is still held; that result
        // must then report no more rows, while the same text can be run anew.
        QVERIFY(site.dm->ConnectDB(QStringLiteral("verkas"), QStringLiteral("LoginK")));
        QVERIFY(!to.next());
        TDMTalmo::KeptResult again = run(doors);
        QVERIFY(again.next());
        QCOMPARE(again.value(0).toString(), doors);
    }

    void serverClock()
    {
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());
        if (site.dm->backend() == SqlDialect::Backend::Postgres) {
            // A server counting in another zone than the workstation changes nothing.
            const QString far = QTimeZone::systemTimeZoneId() == "Pacific/Kiritimati"
                ? QStringLiteral("America/Adak")
                : QStringLiteral("Pacific/Kiritimati");
            QVERIFY(site.db->exec(
                QStringLiteral("ALTER DATABASE %1 SET timezone TO '%2'").arg(site.db->params().database, far)));
            QVERIFY(site.dm->ConnectDB(QStringLiteral("verkas"), QStringLiteral("LoginK")));
        }
        QSqlQuery q = site.dm->open(SqlTexts::qCurrDat);
        QVERIFY(q.next());
        const QDateTime dt = q.value(QStringLiteral("DT")).toDateTime();
        QVERIFY2(qAbs(dt.secsTo(QDateTime::currentDateTime())) < 5, qPrintable(dt.toString()));
        // A stored time compares with a bound one and with GetDate() in time order.
        const QDateTime earlier = QDateTime::currentDateTime().addDays(-3);
        site.dm->exec(QStringLiteral("insert into TALMO_EVENT_ARC (N, DT, FPCNAME) values (1, :DT, 'PC')"),
                      {{QStringLiteral("DT"), earlier}});
        QSqlQuery older = site.dm->open(QStringLiteral("select count(*) from TALMO_EVENT_ARC where DT < :pDt"),
                                        {{QStringLiteral("pDt"), earlier.addSecs(60)}});
        QVERIFY(older.next());
        QCOMPARE(older.value(0).toInt(), 1);
        QSqlQuery byClock = site.dm->open(QStringLiteral("select count(*) from TALMO_EVENT_ARC where DT < GetDate()"));
        QVERIFY(byClock.next());
        QCOMPARE(byClock.value(0).toInt(), 1);
        QSqlQuery back = site.dm->open(QStringLiteral("select DT from TALMO_EVENT_ARC"));
        QVERIFY(back.next());
        QCOMPARE(back.value(0).toDateTime().toString(Qt::ISODateWithMs), earlier.toString(Qt::ISODateWithMs));
    }

    void setParams_data()
    {
        QTest::addColumn<bool>("operFactors");
        QTest::addColumn<QString>("reportPath"); // relative to the program folder, or empty
        QTest::addColumn<QString>("folder");     // expected, relative to the program folder
        QTest::newRow("defaults") << true << QString() << QStringLiteral("OUT_REPORTS/");
        QTest::newRow("own folder") << false << QStringLiteral("Rep") << QStringLiteral("Rep/");
        QTest::newRow("slash kept") << true << QStringLiteral("deep/Rep/") << QStringLiteral("deep/Rep/");
        QTest::newRow("absolute gets its slash")
            << true << QStringLiteral("<abs>/Abs Rep") << QStringLiteral("<abs>/Abs Rep/");
    }
    void setParams()
    {
        QFETCH(bool, operFactors);
        QFETCH(QString, reportPath);
        QFETCH(QString, folder);
        Site site;
        AcsFixture::Options acs;
        acs.withOperFactors = operFactors;
        QVERIFY(site.setUp(acs));
        // "<abs>" stands for a folder outside the program folder.
        QTemporaryDir elsewhere;
        const bool absolute = reportPath.startsWith(QLatin1String("<abs>"));
        reportPath.replace(QStringLiteral("<abs>"), elsewhere.path());
        folder.replace(QStringLiteral("<abs>"), elsewhere.path());
        QVERIFY(site.install());
        IniFile &ini = *site.state.ini;
        if (!reportPath.isEmpty())
            ini.writeString(QStringLiteral("Params"), QStringLiteral("ReportPath"), reportPath);
        ini.writeString(QStringLiteral("Blink"), QStringLiteral("Interval"), QStringLiteral("0x1F4"));
        ini.writeString(QStringLiteral("Sounds"), QStringLiteral("InUse"), QStringLiteral("2"));
        ini.writeString(QStringLiteral("Colors"), QStringLiteral("Allow"), QStringLiteral("$FF00"));
        site.db->exec(QStringLiteral("update TALMO_Params set ArcTerm=30"));
        site.dm->SetParams();
        const TalmoSettings &s = site.state.settings;
        QCOMPARE(site.state.acsPhotoFlag, operFactors);
        QCOMPARE(s.reportFolder, absolute ? folder : site.state.programFolder + folder);
        QVERIFY(QDir(s.reportFolder).exists());
        QCOMPARE(s.blinkInterval, 500);
        QVERIFY(s.soundsInUse);
        QCOMPARE(s.colorAllow, 0xFF00);
        QCOMPARE(s.colorBlackList, 255);
        QCOMPARE(s.font, QStringLiteral("Times New Roman"));
        QCOMPARE(s.arcTerm.value_or(-1), 30);
        QVERIFY(site.notifier.shown.isEmpty());
        // The failed probe of OperFactors leaves the connection usable.
        QVERIFY_THROWS_NO_EXCEPTION(site.dm->exec(QStringLiteral("update TALMO_Params set VK=2")));
    }

    // Hand-edited values outside the settings dialog's ranges take the nearest bound.
    void setParamsOutOfRange_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expected");
        const QString blink = QStringLiteral("Blink"), params = QStringLiteral("Params");
        const QString interval = QStringLiteral("Interval"), nLines = QStringLiteral("NLines"),
                      border = QStringLiteral("BorderWidth");
        // The rows pin down three ranges: 100 to 20000 for the interval, 1 to 4 for the number of
        // lines and 1 to 15 for the frame. Values at a bound stay, and values beyond it move to
        // it, so 99 becomes 100.
        QTest::newRow("blink 0") << blink << interval << QStringLiteral("0") << 100;
        QTest::newRow("blink negative") << blink << interval << QStringLiteral("-500") << 100;
        QTest::newRow("blink 99") << blink << interval << QStringLiteral("99") << 100;
        QTest::newRow("blink 100") << blink << interval << QStringLiteral("100") << 100;
        QTest::newRow("blink 20000") << blink << interval << QStringLiteral("20000") << 20000;
        QTest::newRow("blink huge") << blink << interval << QStringLiteral("2147483647") << 20000;
        // Read as a signed 32-bit number this is -1, so it goes to the lower bound 100 and not to
        // the upper one.
        QTest::newRow("blink 0xFFFFFFFF is -1") << blink << interval << QStringLiteral("0xFFFFFFFF") << 100;
        QTest::newRow("rows 0") << params << nLines << QStringLiteral("0") << 1;
        QTest::newRow("rows 4") << params << nLines << QStringLiteral("4") << 4;
        QTest::newRow("rows 1000000") << params << nLines << QStringLiteral("1000000") << 4;
        QTest::newRow("frame negative") << params << border << QStringLiteral("-3") << 1;
        QTest::newRow("frame 15") << params << border << QStringLiteral("15") << 15;
        // Bounded before it is held in 16 bits, where 65546 would be 10.
        QTest::newRow("frame 65546") << params << border << QStringLiteral("65546") << 15;
    }
    void setParamsOutOfRange()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, expected);
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());
        site.state.ini->writeString(section, key, value);
        site.dm->SetParams();
        const TalmoSettings &s = site.state.settings;
        // Picks the setting that belongs to the key under test; a key added to the rows needs a
        // branch here, or the frame width is compared instead.
        const int read = key == QLatin1String("Interval") ? s.blinkInterval
            : key == QLatin1String("NLines")              ? s.nLines
                                                          : s.borderWidth;
        QCOMPARE(read, expected);
        // The file keeps what was typed.
        QCOMPARE(site.state.ini->readString(section, key, QString()), value);
    }

    void setParamsReportFolderUncreatable()
    {
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());
        // A file stands where the folder should be.
        QFile blocker(site.dir.filePath(QStringLiteral("OUT_REPORTS")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        site.dm->SetParams();
        QCOMPARE(site.notifier.shown,
                 QStringList{QStringLiteral("warning: Задайте каталог для сохранения файлов отчетов!")});
    }

    void sharedQueriesRun()
    {
        // Every shared statement is valid on this backend's tables.
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.install());
        TDMTalmo &dm = *site.dm;
        const SqlParams none;
        QSqlQuery ev = dm.open(SqlTexts::qEvents);
        int events = 0;
        while (ev.next())
            ++events;
        QCOMPARE(events, 21);
        dm.open(SqlTexts::qCamInUse, {{QStringLiteral("pPoint1"), 1}, {QStringLiteral("pPoint2"), 1}});
        dm.open(SqlTexts::qAllCam);
        dm.exec(SqlTexts::qDelOutCam, {{QStringLiteral("pPN"), 1}, {QStringLiteral("pCam"), 1}});
        dm.exec(SqlTexts::qDelInpCam, {{QStringLiteral("pPN"), 1}, {QStringLiteral("pCam"), 1}});
        dm.open(SqlTexts::qGPhoto, {{QStringLiteral("TAB_ID"), 1}, {QStringLiteral("REC_ID"), 7}});
        dm.open(SqlTexts::qBigPhoto, {{QStringLiteral("pN"), AcsDemo::StaffHolder}});
        dm.open(SqlTexts::qPPhoto, {{QStringLiteral("pID"), 5001}});
        dm.open(SqlTexts::qCliPhoto, {{QStringLiteral("pN"), AcsDemo::StaffHolder}});
        QSqlQuery cli = dm.open(SqlTexts::qSelCli, {{QStringLiteral("pN"), AcsDemo::StaffHolder}});
        QVERIFY(cli.next());
        QSqlQuery pers = dm.open(SqlTexts::qPers, {{QStringLiteral("pN"), AcsDemo::StaffBlackListed}});
        QVERIFY(pers.next());
        QCOMPARE(pers.value(QStringLiteral("Black_List")).toString().trimmed(), QStringLiteral("1"));
        QSqlQuery vers = dm.open(SqlTexts::QVers);
        QVERIFY(vers.next());
        QCOMPARE(Startup::readServerName(dm), QStringLiteral("127.0.0.1:7800"));
        QSqlQuery cnt = dm.open(SqlTexts::qCountD, {{QStringLiteral("pPoint"), 1}});
        QVERIFY(cnt.next());
        QCOMPARE(cnt.value(QStringLiteral("C")).toInt(), 0);
        QSqlQuery doors = dm.open(SqlTexts::qDoors);
        QVERIFY(doors.next());
        dm.open(SqlTexts::QImgArc, {{QStringLiteral("pN"), 1}});
        dm.exec(QStringLiteral("insert into CPOINT_DOORS (N, PN, DN, NPP, Dir, CBtn) values (1, 1, %1, 1, 3, '1')")
                    .arg(AcsDemo::DoorTurnstile1));
        QSqlQuery ad = dm.open(SqlTexts::qADoors, {{QStringLiteral("pPoint"), 1}});
        QVERIFY(ad.next());
        QCOMPARE(ad.value(QStringLiteral("DoorN")).toInt(), AcsDemo::DoorTurnstile1);
        QCOMPARE(ad.value(QStringLiteral("SNSN")).toInt(), 101);
        QCOMPARE(ad.value(QStringLiteral("ObjName")).toString(), QStringLiteral("Главный корпус"));
        dm.exec(SqlTexts::QInsArc,
                {{QStringLiteral("N"), 1},
                 {QStringLiteral("DT"), QDateTime::currentDateTime()},
                 {QStringLiteral("EV_N"), 7},
                 {QStringLiteral("SNSN"), 101},
                 {QStringLiteral("CLIN"), AcsDemo::StaffHolder},
                 {QStringLiteral("NUM_KD"), QStringLiteral("00A1B2C3")},
                 {QStringLiteral("INDICATION"), QStringLiteral("1")},
                 {QStringLiteral("FIO"), QStringLiteral("Иванов")},
                 {QStringLiteral("DEP"), QString()},
                 {QStringLiteral("JOB"), QString()},
                 {QStringLiteral("TABN"), QString()},
                 {QStringLiteral("PC"), QStringLiteral("PC")},
                 {QStringLiteral("USER_ID"), 5001},
                 {QStringLiteral("GUEST_TAB"), 0},
                 {QStringLiteral("GUEST_REC"), 0},
                 {QStringLiteral("POBJ_TEXT"), QStringLiteral("Проходная")}});
        QCOMPARE(dm.exec(SqlTexts::QClearArc, {{QStringLiteral("pDt"), QDateTime::currentDateTime().addSecs(5)}}), 1);
        QSqlQuery nu = dm.open(SqlTexts::QNewUser);
        QVERIFY(nu.next());
        QVERIFY(nu.value(0).toInt() > 0);
    }
};

// The .moc include after this line has to stay at the end of the file: a Q_OBJECT class declared
// in a .cpp file gets its generated code that way, and that code needs the full class above it.
TALMO_DB_TEST_MAIN(TestDataModule, QGuiApplication)
#include "tst_datamodule.moc"
