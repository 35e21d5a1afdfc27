#pragma once

#include "common/LoginParams.h"
#include "tools/AcsFixture.h"
#include "tools/AcsServerSim.h"

#include <QSqlDatabase>
#include <QString>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

class IniFile;

// Shared helpers of the database, window and system tests.
namespace TestSupport {

// The backend of this run: TALMO_TEST_BACKEND, QSQLITE when unset. QODBC
// reaches the PostgreSQL server through the PostgreSQL ODBC driver
// (TALMO_TEST_ODBCDRIVER, default "PostgreSQL Unicode") the way the program
// reaches SQL Server.
QString backend();
// True for the runs on the PostgreSQL server (QPSQL and QODBC).
bool onServer();
// False for a server run without TALMO_TEST_PGHOST.
bool backendAvailable();
// The server's administrator over the native driver, for what a test does
// around the program (creating databases and roles).
LoginParams serverAdmin();
// Runs a statement as serverAdmin() on its own connection.
bool adminExec(const QString &sql, QString *error = nullptr);
// This run's connection parameters for a server database: the native
// driver, or LoginK as a site names an ODBC one (Driver empty, OdbcDriver).
LoginParams serverParams(const QString &database, const QString &user, const QString &password);

// A fresh, empty database of this run's backend: an SQLite file in `folder`,
// or a new PostgreSQL database (dropped again by the destructor).
class TestDatabase
{
public:
    explicit TestDatabase(const QString &folder, const QString &sqliteFile = QStringLiteral("verkas.db"));
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    const LoginParams &params() const { return m_params; }
    // The test's connection reaches the database by another HostName from
    // now on (a list of servers: the one that takes writes).
    void setHostName(const QString &hostName);

    // A connection of the test's own, separate from the program's.
    QSqlDatabase connection();
    // Creates the ACS's tables with the demo site.
    bool addAcs(const AcsFixture::Options &options = {});
    // Runs a statement on the test's connection; fails the test on error.
    QVariant scalar(const QString &sql);
    bool exec(const QString &sql, QString *error = nullptr);
    bool tableExists(const QString &table);

private:
    QString m_folder;
    QString m_connName;
    QString m_pgName;
    LoginParams m_params;
    QString m_error;
};

// The ACS server simulator running in a thread of its own, so that the link
// library's blocking calls in the test's thread are answered.
class AcsServerThread
{
public:
    AcsServerThread();
    ~AcsServerThread();
    AcsServerSim *sim() const { return m_sim; }
    // "127.0.0.1:port", for COMPTAB.
    QString serverName() const;
    // Entries of the log with the given "got".
    QList<QJsonObject> got(const QString &what) const;

private:
    QThread *m_thread;
    AcsServerSim *m_sim;
};

// Writes section LoginK of a configuration file for the given parameters
// (OdbcDriver only when set).
void writeLoginK(IniFile &ini, const LoginParams &p);

// The ACS's database in `folder` naming an ACS server nobody listens on
// (127.0.0.1:1, not the default port a simulator of another run may hold),
// and Talmo.INI there with the login to it. Null when it cannot be made.
std::unique_ptr<TestDatabase> siteWithoutAcsServer(const QString &folder);

// A PostgreSQL server of the test's own (scripts/pg-scratch), to stop without
// breaking the other tests. start() points TALMO_TEST_PGHOST at it until the
// destructor, which removes the server.
class OwnServer
{
public:
    OwnServer();
    ~OwnServer();
    OwnServer(const OwnServer &) = delete;
    OwnServer &operator=(const OwnServer &) = delete;

    bool start();
    // A streaming standby of `primary` (pg_basebackup -R), read-only until
    // promote(); TALMO_TEST_PGHOST stays the primary's.
    bool startStandbyOf(const OwnServer &primary);
    bool promote() const;
    int port() const { return m_port; }
    // Ends the server's processes (connections drop and are refused), and
    // starts it again on the same data.
    bool halt() const;
    bool resume() const;
    // Stops every process of the server (SIGSTOP): connections stay open,
    // nothing answers and nothing refuses, as with a powered-off host or a
    // pulled cable. Until thaw() or the destructor.
    bool freeze();
    void thaw();

private:
    bool run(const QStringList &args) const;
    QList<int> serverProcesses() const;

    QTemporaryDir m_dir;
    QString m_folder;
    QByteArray m_sharedHost;
    int m_port = 0;
    bool m_started = false;
    QList<int> m_frozen;
};

// Today's work log of a program folder as text; empty when there is none.
QString workLogText(const QString &programFolder);

} // namespace TestSupport

// main() of a database test: a PostgreSQL run without a server skips (77).
#define TALMO_DB_TEST_MAIN(TestObject, AppClass)                                                                     \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        AppClass app(argc, argv);                                                                            \
        if (!TestSupport::backendAvailable()) {                                                              \
            fprintf(stderr, "no %s server for this run (TALMO_TEST_PGHOST unset): skipped\n",                \
                    qPrintable(TestSupport::backend()));                                                     \
            return 77;                                                                                       \
        }                                                                                                    \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }

class CameraSim;

namespace TestSupport {

// A running TalmoSim server command (acs, camera, video) speaking JSON lines
// on its standard input and output.
class SimProcess
{
public:
    SimProcess(const QString &command, const QStringList &options);
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Reads the listening line ({"listening":"127.0.0.1:PORT"}) into
    // firstLine and port; false when the program did not start serving.
    bool serving();
    // The next line of standard output without its newline; empty after the
    // time-out.
    QByteArray line(int timeoutMs = 5000);
    QJsonObject json(int timeoutMs = 5000);
    void say(const QByteArray &text);
    // Lines are carried out in order: once a bad line is answered, every
    // line before it has been carried out. True when that answer is the next
    // line of output, so nothing was printed in between.
    bool sync();

    QProcess p;
    QByteArray buffer;
    QByteArray firstLine;
    quint16 port = 0;
};


// An IP camera simulator on a free loopback port, running in a thread of its
// own so that a blocking HTTP client in the test's thread is answered. The
// test needs a QGuiApplication (the pictures are drawn with fonts).
class CameraThread
{
public:
    CameraThread();
    ~CameraThread();
    CameraThread(const CameraThread &) = delete;
    CameraThread &operator=(const CameraThread &) = delete;
    CameraSim *sim() const { return m_sim; }
    // "127.0.0.1:port".
    QString address() const;
    // "http://127.0.0.1:port" + path.
    QString url(const QString &path = QStringLiteral("/snapshot.jpg")) const;

private:
    QThread *m_thread;
    CameraSim *m_sim;
};

} // namespace TestSupport

class VideoServerSim;

namespace TestSupport {

// The video server simulator on a free loopback port, running in a thread of
// its own so that the blocking video client in the test's thread is
// answered. The test needs a QGuiApplication (the pictures are drawn with
// fonts).
class VideoServerThread
{
public:
    VideoServerThread();
    ~VideoServerThread();
    VideoServerThread(const VideoServerThread &) = delete;
    VideoServerThread &operator=(const VideoServerThread &) = delete;
    VideoServerSim *sim() const { return m_sim; }
    // "127.0.0.1:port".
    QString address() const;

private:
    QThread *m_thread;
    VideoServerSim *m_sim;
};

} // namespace TestSupport
