// The watchdog that ends a database call waiting on a server that does not
// answer: a PostgreSQL server of the test's own, its processes stopped.
// Runs on the native driver and through ODBC; the SQLite run shows that a
// guard on a connection without sockets costs nothing and cuts nothing.

#include "common/DbWatchdog.h"
#include "common/LoginParams.h"
#include "tests/support/TestSupport.h"

#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kName = QStringLiteral("watched");

bool answers(const QString &sql = QStringLiteral("select 1"))
{
    QSqlQuery q(QSqlDatabase::database(kName, false));
    return q.exec(sql) && q.next();
}

} // namespace

class TestDbWatchdog : public QObject
{
    Q_OBJECT

    TestSupport::OwnServer *m_server = nullptr;
    std::unique_ptr<TestSupport::TestDatabase> m_db;
    QTemporaryDir m_folder;

    bool openWatched()
    {
        QString error;
        const QSqlDatabase db = openDatabase(kName, m_db->params(), m_folder.path(), &error);
        if (!db.isOpen())
            qWarning("%s", qPrintable(error));
        return db.isOpen();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Bounds of seconds, not minutes: 6 s per call, 3 s to connect.
        qputenv("TALMO_SUPERVISION_SCALE", "0.1");
        if (TestSupport::onServer()) {
            m_server = new TestSupport::OwnServer;
            QVERIFY(m_server->start());
        }
        m_db = std::make_unique<TestSupport::TestDatabase>(m_folder.path());
        QVERIFY2(m_db->ok(), qPrintable(m_db->error()));
    }

    void cleanupTestCase()
    {
        if (QSqlDatabase::contains(kName)) {
            DbWatchdog::detach(kName);
            QSqlDatabase::database(kName, false).close();
            QSqlDatabase::removeDatabase(kName);
        }
        m_db.reset();
        delete m_server;
    }

    void init() { QVERIFY(openWatched()); }

    // Calls that end before their deadline leave the connection alone, also
    // after the deadline has passed; the waits are short ones of their own.
    void answeredCallsCutNothing()
    {
        {
            const DbWatchdog::Guard guard(kName, 300);
            QVERIFY(answers());
            QVERIFY(!guard.cut());
        }
        {
            // Nested, the inner one ending first.
            const DbWatchdog::Guard outer(kName, 300);
            {
                const DbWatchdog::Guard inner(kName, 200);
                QVERIFY(answers());
            }
            QVERIFY(answers());
            QVERIFY(!outer.cut());
        }
        QTest::qWait(600);
        QVERIFY(!DbWatchdog::isCut(kName));
        QVERIFY(answers());
    }

    // A call on the stopped server ends with an error, by the guard whose
    // deadline comes first; the connection is dead from then on.
    void hungServerCallEnds_data()
    {
        QTest::addColumn<int>("outerMs");
        QTest::addColumn<int>("innerMs");
        QTest::addColumn<bool>("innerCuts");
        QTest::newRow("one guard") << -1 << 500 << true;
        QTest::newRow("inner deadline first") << 60000 << 500 << true;
        QTest::newRow("outer deadline first") << 500 << 60000 << false;
        QTest::newRow("command time-out") << -1 << DbWatchdog::commandTimeoutMs() << true;
    }
    void hungServerCallEnds()
    {
        if (!TestSupport::onServer())
            QSKIP("a hung server is a PostgreSQL one");
        QFETCH(int, outerMs);
        QFETCH(int, innerMs);
        QFETCH(bool, innerCuts);
        // Thawed also when a part of the stop failed.
        auto thaw = qScopeGuard([&] { m_server->thaw(); });
        QVERIFY(m_server->freeze());

        std::optional<DbWatchdog::Guard> outer;
        if (outerMs > 0)
            outer.emplace(kName, outerMs);
        {
            const DbWatchdog::Guard inner(kName, innerMs);
            QVERIFY(!answers());
            QCOMPARE(inner.cut(), innerCuts);
        }
        if (outer)
            QCOMPARE(outer->cut(), !innerCuts);
        QVERIFY(DbWatchdog::isCut(kName));
        outer.reset();
        // Dead for good, also once the server goes on: opened anew, it answers.
        thaw.dismiss();
        m_server->thaw();
        QVERIFY(!answers());
        QVERIFY(openWatched());
        QVERIFY(!DbWatchdog::isCut(kName));
        QVERIFY(answers());
    }

    // Connecting to the stopped server fails within the connect time-out or
    // the watchdog's; the other connections of the process stay.
    void openOnHungServerFails()
    {
        if (!TestSupport::onServer())
            QSKIP("a hung server is a PostgreSQL one");
        // Thawed also when a part of the stop failed.
        auto thaw = qScopeGuard([&] { m_server->thaw(); });
        QVERIFY(m_server->freeze());
        QString error;
        QVERIFY(!openDatabase(QStringLiteral("second"), m_db->params(), m_folder.path(), &error).isOpen());
        QVERIFY(!error.isEmpty());
        QSqlDatabase::removeDatabase(QStringLiteral("second"));
        QVERIFY(!DbWatchdog::isCut(kName));
        thaw.dismiss();
        m_server->thaw();
        QVERIFY(answers());
    }

    // SQLite: the file locked by another connection; the busy wait ends by
    // its own time-out, below the command time-out.
    void sqliteBusyWaitEnds()
    {
        if (TestSupport::backend() != QLatin1String("QSQLITE"))
            QSKIP("a file lock is SQLite's");
        QVERIFY(DbWatchdog::sqliteBusyTimeoutMs() < DbWatchdog::commandTimeoutMs());
        QVERIFY(m_db->exec(QStringLiteral("create table if not exists T (A integer)")));
        QSqlDatabase other = m_db->connection();
        QSqlQuery lock(other);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        auto unlock = qScopeGuard([&] { QSqlQuery(other).exec(QStringLiteral("ROLLBACK")); });
        const DbWatchdog::Guard guard(kName);
        QVERIFY(!answers(QStringLiteral("select count(*) from T")));
        QVERIFY(!guard.cut());
    }
};

TALMO_DB_TEST_MAIN(TestDbWatchdog, QCoreApplication)
#include "tst_dbwatchdog.moc"
