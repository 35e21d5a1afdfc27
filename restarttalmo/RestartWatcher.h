#pragma once

#include "common/AcsLink.h"
#include "common/DbThread.h"
#include "common/IniFile.h"
#include "common/LoginParams.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>

// The restart watcher's work without its window: the database check, the link
// opening and one recovery attempt, which ends by starting the workstation
// once both the ACS database and the ACS server answer again.
class RestartWatcher : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        DatabaseDown, // ConnectDB failed: nothing else was tried
        NotStarted,   // the database answered, the server name, link or start did not
        Started       // the workstation program runs
    };
    Q_ENUM(Outcome)

    // programFolder ends with "/"; entry is the link library's entry point.
    explicit RestartWatcher(const QString &programFolder, AcsLink::Entry entry = &IPNcclido,
                            QObject *parent = nullptr);
    // Closes the link (command 3 when a handle exists) and the connection.
    ~RestartWatcher() override;

    static QString workstationFileName() { return QStringLiteral("Talmo"); }
    static QString elapsedText(qint64 elapsedMs);
    static QString connectingText();
    static QString initialisedText();
    static QString serverNameMissingText();
    static QString missingProgramText(const QString &path);

    const QString &programFolder() const { return m_programFolder; }
    QString workstationPath() const;
    bool workstationExists() const;

    // Builds the open block (no routine: the watcher takes no events) and
    // forgets any handle.
    void prepareLink(void *window);

    // The parameters ConnectDB reads from "LoginK": the workstation's keys
    // with the watcher's defaults (database "verkas_ms", no user name).
    LoginParams loginParams() const;
    QString connectionText() const { return loginParams().connectionText(); }
    QString XorDecode(const QString &source) const;

    // True when the ACS database answers. An open connection is only tested
    // with the server-name query; otherwise it is opened afresh from the INI.
    // The database calls run on a thread of their own, each bounded by the
    // watchdog: the caller's timers go on meanwhile.
    bool ConnectDB();
    void closeDatabase();
    bool databaseOpen() const;
    QString lastDatabaseError() const { return m_lastDatabaseError; }
    // The watcher's connection is used on its database thread only.
    void onDatabaseThread(const std::function<void()> &call);

    // 0 without a registration name; else 9 (when a handle exists), 6 and
    // the result of 8.
    qint32 OpenLink();
    void closeLink();

    // One recovery attempt; emits the status texts on the way.
    Outcome attempt();
    // No workstation is started any more, also by an attempt under way.
    void cancel() { m_cancelled = true; }
    bool cancelled() const { return m_cancelled; }

    const QString &serverName() const { return m_serverName; }
    const QString &registrationName() const { return m_registrationName; }
    qint32 linkHandle() const { return m_link.handle(); }
    const AcsLink &link() const { return m_link; }
    QString connectionName() const { return m_connectionName; }

Q_SIGNALS:
    // The server name is empty; the attempt goes on once the slot returns.
    void serverNameMissing(const QString &text);
    // The database answered: the elapsed-time display stops for the link opening.
    void connecting(const QString &text);
    // The server accepted the registration; the workstation is started next.
    void initialised(const QString &text);

private:
    bool testConnection();
    // On the database thread.
    void closeConnection();
    // False when the query fails; an empty table gives an empty name.
    bool readServerName(QString *name);
    bool startWorkstation();

    QString m_programFolder;
    QString m_siteFolder; // Talmo.INI, a relative SQLite file
    IniFile m_ini;
    AcsLink m_link;
    QString m_connectionName;
    QString m_serverName;
    QString m_registrationName;
    QString m_lastDatabaseError;
    // Owns the connection; the destructor closes it there.
    mutable DbThread m_db;
    bool m_cancelled = false;
};
