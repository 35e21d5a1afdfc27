// A LoginK naming several servers: the connection reaches the one that takes
// writes and refuses a server that answers read-only (a standby in recovery
// stands for it here as a database set read-only, which libpq's read-write
// check and ours see alike). On the shared PostgreSQL server, over the
// native driver and through the PostgreSQL ODBC driver.

#include "common/DbWatchdog.h"
#include "common/LoginParams.h"
#include "common/SqlDialect.h"
#include "tests/support/TestSupport.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

class TestServerList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writableServerOnly_data()
    {
        QTest::addColumn<bool>("deadFirst"); // a server that refuses connections comes first in the list
        QTest::addColumn<bool>("readOnly");  // the database takes no writes
        QTest::addColumn<bool>("opens");
        QTest::newRow("the server alone") << false << false << true;
        QTest::newRow("a dead server first, then the primary") << true << false << true;
        QTest::newRow("read-only") << false << true << false;
        QTest::newRow("a dead server, then a read-only one") << true << true << false;
    }

    void writableServerOnly()
    {
        QFETCH(bool, deadFirst);
        QFETCH(bool, readOnly);
        QFETCH(bool, opens);
        if (!TestSupport::onServer())
            QSKIP("servers to choose from are PostgreSQL's");
        QTemporaryDir folder;
        TestSupport::TestDatabase db(folder.path());
        QVERIFY2(db.ok(), qPrintable(db.error()));
        if (readOnly) {
            QVERIFY(TestSupport::adminExec(
                QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = on").arg(db.params().database)));
        }
        LoginParams p = db.params();
        if (deadFirst) {
            // Another loopback address on the server's port: nobody listens
            // there. (One port for both, as the ODBC driver's port field
            // holds no two ports of five digits.)
            const QList<ServerAddress> servers = postgresServers(p.hostName);
            QCOMPARE(servers.size(), 1);
            QCOMPARE(servers[0].host, QStringLiteral("127.0.0.1"));
            p.hostName = QStringLiteral("127.0.0.2:%1,").arg(servers[0].port) + p.hostName;
        }
        QString error;
        const QString name = QStringLiteral("listed");
        {
            const QSqlDatabase c = openDatabase(name, p, folder.path(), &error);
            QCOMPARE(c.isOpen(), opens);
            if (opens) {
                QSqlQuery q(c);
                QVERIFY(q.exec(QStringLiteral("create table written (n integer)")));
            } else {
                QVERIFY(!error.isEmpty());
                qInfo("refused: %s", qPrintable(error));
            }
        }
        DbWatchdog::detach(name);
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
};

TALMO_DB_TEST_MAIN(TestServerList, QCoreApplication)
#include "tst_serverlist.moc"
