#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// What differs between the three database backends: the server clock behind
// GetDate(), the blob type, the schema script and the identifier generator.
namespace SqlDialect {

enum class Backend { MsSql, Postgres, Sqlite };

// The dialect of the server an open connection reached; SQL Server for any
// server but PostgreSQL and SQLite (and before opening).
Backend backendOf(const QSqlDatabase &db);

// Rewrites a statement written for SQL Server into the backend's form.
QString translate(Backend backend, const QString &sql);

// A select statement limited to its first `count` rows: "select top N" on
// SQL Server, "limit N" at the end elsewhere.
QString firstRows(Backend backend, const QString &select, int count);
// A select statement with an "order by" limited to `count` rows after
// skipping `offset`: "offset … rows fetch next … rows only" on SQL Server,
// "limit … offset …" at the end elsewhere.
QString rowsAt(Backend backend, const QString &select, int offset, int count);

// Connection set-up done once after opening: on SQLite, foreign keys on and
// GetDate() and a Unicode upper() registered on the handle.
bool prepareConnection(QSqlDatabase &db, QString *error);

// True when the server the connection reached takes writes: not a standby
// still in recovery, not a database set read-only. Otherwise false, with
// *error saying so (or the database's own text when it could not tell).
bool takesWrites(const QSqlDatabase &db, QString *error);
// The refusal of a server that takes no writes.
QString readOnlyText();

// Savepoints inside an open transaction: statements after one can be undone
// without the rest. SQL Server keeps its savepoints to the end of the
// transaction, so its release is empty.
QString savepoint(Backend backend, const QString &name);
QString rollbackToSavepoint(Backend backend, const QString &name);
QString releaseSavepoint(Backend backend, const QString &name);

// Date-times are kept by SQLite as the text Qt binds; this is that form.
QString sqliteDateTimeText(const QDateTime &dt);

// The installation script of the system's own tables: lines of text, each
// statement ending with "@" at the end of its last line.
QStringList schemaScript(Backend backend);
// The statements of a script: lines up to one holding "@" (the text before
// it ends the statement); empty lines are left out.
QStringList scriptStatements(const QStringList &lines);

} // namespace SqlDialect
