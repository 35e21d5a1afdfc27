#pragma once

#include <QSqlDatabase>
#include <QString>

#include <memory>

// Every wait on a database server ends on the client side. Neither the
// PostgreSQL client library nor the ODBC drivers give up on a server that
// holds the connection open and never answers (a stopped server process, a
// powered-off host, a pulled cable): their own time-outs cover the connecting
// only, and a cancel request goes to the same dead server. So each database
// call runs under a Guard; when its deadline passes, one watchdog thread per
// process shuts the connection's sockets down, the driver's blocked read
// returns at once with an error, and the caller sees it as any other failure.
// The connection is then lost for good (isCut) and must be opened anew.
//
// SQLite has no server: its waits are the busy waits on a file another
// process locks, bounded by the busy time-out below the command time-out.
namespace DbWatchdog {

// The longest a statement may wait: 60 s, scaled like the supervision times.
int commandTimeoutMs();
// The drivers' own time-out for connecting, in whole seconds (30 s scaled,
// at least 2: the PostgreSQL client's floor).
int connectTimeoutSeconds();
// SQLite's busy wait on a locked file: 10 s scaled, below the command time-out.
int sqliteBusyTimeoutMs();

// The error of a call whose connection was cut.
QString timedOutText();

// The sockets of one open connection, noted once after it opened.
struct Target;

// Notes the sockets of the named open connection, so that guards on it can
// cut them. QPSQL: the client library's socket. QODBC: the TCP sockets that
// appeared while it opened (openedSince) whose peer has the server's port
// (0: any). QSQLITE: none. Replaces what was noted under the name before.
class SocketSnapshot;
void attach(const QSqlDatabase &db, const SocketSnapshot *openedSince = nullptr, int serverPort = 0);
// Forgets the connection (closed or removed).
void detach(const QString &connectionName);
// True once a guard on the connection had to cut it: the connection is dead.
bool isCut(const QString &connectionName);

// The process's stream sockets at one moment, to tell those a connection
// opens afterwards.
class SocketSnapshot
{
public:
    SocketSnapshot();
    ~SocketSnapshot();
    SocketSnapshot(const SocketSnapshot &) = delete;
    SocketSnapshot &operator=(const SocketSnapshot &) = delete;
    struct Data;
    const Data &data() const { return *m_data; }

private:
    std::unique_ptr<Data> m_data;
};

// One database call: armed for its scope. Guards nest; each has its own
// deadline. A guard on a connection that was never attached (SQLite, or one
// not open) costs the arming only and cuts nothing.
class Guard
{
public:
    explicit Guard(const QString &connectionName, int timeoutMs = commandTimeoutMs());
    ~Guard();
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    // True when the deadline passed and the sockets were cut.
    bool cut() const;

    struct Entry;

private:
    std::unique_ptr<Entry> m_entry;
};

// The opening of a connection to the server at serverPort (0: any port): at
// its deadline, the stream sockets opened since the guard began and leading
// to that port are cut. For the time the connection is not attached yet.
class OpenGuard
{
public:
    explicit OpenGuard(int serverPort, int timeoutMs = commandTimeoutMs());
    ~OpenGuard();
    OpenGuard(const OpenGuard &) = delete;
    OpenGuard &operator=(const OpenGuard &) = delete;
    const SocketSnapshot &before() const { return m_before; }
    bool cut() const;

private:
    SocketSnapshot m_before;
    std::unique_ptr<Guard::Entry> m_entry;
};

} // namespace DbWatchdog
