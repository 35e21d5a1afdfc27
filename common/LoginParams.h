#pragma once

#include <QSqlDatabase>
#include <QString>

class IniFile;

// The connection text as the site's configuration names it, in one of the two
// forms chosen by `MSSQL` (2005: "Provider=SQLOLEDB;…;UID=…;PWD=…", else
// "Provider=SQLOLEDB.1;…;User ID=…;Password=…").
struct ConnectionText
{
    QString provider;
    QString dataSource;
    QString catalog;
    QString user;
    QString password;

    static QString build(int mssql, const QString &host, const QString &database,
                         const QString &user, const QString &password);
    // Reads either form back by its keys in order; the password is the rest
    // of the text, so a password holding ';' or a key of its own survives.
    static ConnectionText parse(const QString &text);
};

// How an ODBC driver reads its connection string: SQL Server drivers take
// every value braced; the PostgreSQL driver takes braces around the password
// only and wants the port apart.
enum class OdbcFamily { SqlServer, PostgreSql };
OdbcFamily odbcFamily(const QString &odbcDriver);
// Microsoft's own ODBC driver for SQL Server ("ODBC Driver 18 for SQL
// Server"), which knows the availability-group listener's keywords; FreeTDS
// does not.
bool isMicrosoftOdbcDriver(const QString &odbcDriver);

// One database server of a PostgreSQL `HostName`: the host without brackets
// around an IPv6 address, and its port (0: the usual one).
struct ServerAddress
{
    QString host;
    int port = 0;
    bool operator==(const ServerAddress &) const = default;
};
// The servers a PostgreSQL `HostName` names, in the order they are tried:
// "host", "host:port", "[v6]:port", several of them separated by commas
// ("db1:5432,db2:5432"). Empty entries are left out. (A SQL Server name is
// not read this way: there "host,port" is one server.)
QList<ServerAddress> postgresServers(const QString &hostName);

// The ODBC connection string for the driver's family. Braced values cannot
// add attributes of their own through a ';' or '}'. For the PostgreSQL driver
// the server "host:port" is split into SERVER and PORT; a name it cannot carry
// unbraced (holding ';', '{' or '}') gives an empty string and *error.
QString odbcConnectionString(const ConnectionText &ct, const QString &odbcDriver, QString *error = nullptr);

// The keys of a connection section (`LoginK`): the five of the site plus
// `Driver` (empty: ODBC, to SQL Server or with a PostgreSQL ODBC driver to
// PostgreSQL; QPSQL; QSQLITE) and `OdbcDriver`.
struct LoginParams
{
    int mssql = 2000;
    QString hostName;
    QString database;
    QString userName;
    QString password; // decoded
    QString driver;
    QString odbcDriver;

    static LoginParams read(const IniFile &ini, const QString &section, const QString &defaultDatabase,
                            const QString &defaultUser, const QByteArray &xorKey);

    // Writes the keys the connection dialog owns: the five, and `Driver` (removed
    // for SQL Server, which is what a missing one means). Every backend writes all
    // five: those it does not use are ignored on connecting and come back in the
    // dialog when the site turns back. `OdbcDriver` is the site's and stays.
    // False when the file cannot be written.
    bool writeDialogKeys(IniFile &ini, const QString &section, const QByteArray &xorKey) const;

    QString connectionText() const;
    // QODBC, QPSQL or QSQLITE.
    QString qtDriver() const;
};

// The `Database` of an SQLite site for a chosen file: relative when it lies in
// the program folder or below it (the installation may move), else absolute.
QString sqliteFileSetting(const QString &programFolder, const QString &file);

// Opens (or re-opens) the named connection with the given parameters. Relative
// SQLite files are taken against siteFolder (SiteFolder.h); a missing SQLite
// file is an error unless createSqliteFile is set (an empty new file is no ACS
// database; it is made group-writable).
// On failure returns an invalid or closed database and sets *error.
QSqlDatabase openDatabase(const QString &connectionName, const LoginParams &params, const QString &siteFolder,
                          QString *error, bool createSqliteFile = false);
