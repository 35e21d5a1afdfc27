#pragma once

#include "DbError.h"
#include "common/LoginParams.h"
#include "common/SqlDialect.h"
#include "talmo/core/HelpPages.h"
#include "talmo/core/RuntimeState.h"
#include "talmo/link/EventRules.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class Notifier;

using SqlParams = QList<QPair<QString, QVariant>>;

// The shared data module: the one database connection, the statements that
// several windows use, the settings and watched events, and small routines.
class TDMTalmo : public QObject
{
    Q_OBJECT

public:
    // The workstation's connection; a data module of another thread needs a
    // name of its own, as Qt's connections are named process-wide.
    static inline const QString ConnectionName = QStringLiteral("ADOVerkas");

    // The connection dialog: shown with the values that failed and the error
    // caption; answers true when the operator confirmed and the new values
    // were written to section `sect` of the configuration file.
    using ConnectDialog =
        std::function<bool(const QString &sect, const LoginParams &shown, const QString &errorCaption)>;
    // Shows an HTML help page; false when it could not be shown.
    using HelpViewer = HelpPages::Viewer;

    explicit TDMTalmo(RuntimeState &state, QObject *parent = nullptr);
    TDMTalmo(RuntimeState &state, const QString &connectionName, QObject *parent = nullptr);
    ~TDMTalmo() override;

    RuntimeState &state() { return m_state; }

    void setNotifier(Notifier *notifier) { m_notifier = notifier; }
    Notifier *notifier() const { return m_notifier; }
    void setConnectDialog(ConnectDialog dialog) { m_connectDialog = std::move(dialog); }
    void setHelpViewer(HelpViewer viewer) { m_helpViewer = std::move(viewer); }

    // --- connection -------------------------------------------------------
    void DataModuleCreate();
    bool ConnectDB(const QString &dbName, const QString &sect);
    // Opens the connection anew with the section and database name of the
    // last ConnectDB, without its dialog; false when there was none or the
    // server does not answer (lastConnectError() says why).
    bool reopen();
    // While on, a statement that finds the connection lost (cut by the
    // watchdog, or dropped by the server) outside a transaction first
    // reopens it: a window that outlives a lost connection (the settings
    // dialog) finds the server again once it is back. Off, a lost
    // connection stays lost and the run takes the lost-database road.
    void setReopenWhenLost(bool on) { m_reopenWhenLost = on; }
    bool reopenWhenLost() const { return m_reopenWhenLost; }
    QSqlDatabase ADOVerkas() const;
    const QString &connectionName() const { return m_connectionName; }
    bool isConnected() const;
    SqlDialect::Backend backend() const;
    QString lastConnectError() const { return m_lastConnectError; }

    QString XorEncode(const QString &source) const;
    // The operator password encoding with the site's table T; empty when the
    // password is longer than the login's row of T allows.
    std::optional<QByteArray> EncodePassw(const QString &name, const QString &passw) const;
    QString XorDecode(const QString &source) const;
    QByteArray xorKey() const;

    // --- statements -------------------------------------------------------
    // One run of a kept statement: its rows are read through this, and the
    // statement is finished (no read lock held) when the result goes out of
    // scope. Move-only. A result whose statement has run again since, or
    // whose connection was made anew, reads nothing and finishes nothing. It
    // must not outlive the data module.
    class KeptResult
    {
    public:
        KeptResult(KeptResult &&other) noexcept;
        KeptResult &operator=(KeptResult &&other) noexcept;
        KeptResult(const KeptResult &) = delete;
        KeptResult &operator=(const KeptResult &) = delete;
        ~KeptResult();

        bool next();
        QVariant value(int index) const;
        QVariant value(const QString &name) const;
        QSqlRecord record() const;
        int numRowsAffected() const;
        // Lets go of the rows before the end of the scope.
        void finish();

    private:
        friend class TDMTalmo;
        struct Kept;
        KeptResult(Kept *kept, quint64 run);
        QSqlQuery *query() const; // none once the run is over

        Kept *m_kept = nullptr;
        quint64 m_run = 0;
    };

    // Runs a query prepared for this call only and answers it positioned
    // before its first row; a failure raises DbError with the database's
    // message.
    QSqlQuery open(const QString &sql, const SqlParams &params = {});
    // Runs a statement kept prepared for the connection (the statements every
    // event runs), found by its text as written; raises DbError like open().
    KeptResult openKept(const QString &sql, const SqlParams &params = {});
    // Runs a statement that returns no rows (kept prepared when it has
    // parameters); answers the number of rows affected.
    int exec(const QString &sql, const SqlParams &params = {});
    // The first row of a kept statement, nothing when there is none.
    std::optional<QSqlRecord> firstRow(const QString &sql, const SqlParams &params = {});

    // The database server's clock (qCurrDat); invalid when TALMO_Params has no
    // row. A failure raises DbError.
    QDateTime ServerTime();

    bool inTransaction() const { return m_inTransaction; }
    void beginTrans();
    void commitTrans();
    void rollbackTrans();
    // Runs `step` inside the open transaction behind a savepoint: when it
    // raises DbError, what it wrote is undone, the rest of the transaction
    // stays, and the error is raised again.
    void withSavepoint(const QString &name, const std::function<void()> &step);

    // --- routines ---------------------------------------------------------
    // The application's help handler: runs the help command (HelpPages::run)
    // through the help viewer and tells the operator what failed.
    bool HH(quint16 command, int data);
    void PrepareEvents();
    EventRules::Category FindEvent(int code) const;
    void NullEvControls();
    int FindCamera(qint32 code) const;
    void SetParams();
    // The generator's next value. Outside a transaction the counter's row is
    // locked for this one statement only; inside one, until its end, so that
    // every other workstation drawing a value waits that long.
    int GetGenID(const QString &genName);

private:
    // Raises DbError when there is no usable connection (after reopening,
    // where that is on).
    void requireConnection();
    bool openWith(const QString &dbName, const QString &sect, LoginParams *used);
    // Forgets every kept statement's preparation: a new connection may speak
    // another dialect. Results still held read nothing from here on.
    void dropKeptStatements();

    RuntimeState &m_state;
    const QString m_connectionName;
    Notifier *m_notifier = nullptr;
    ConnectDialog m_connectDialog;
    HelpViewer m_helpViewer;
    bool m_inTransaction = false;
    bool m_reopenWhenLost = false;
    bool m_suspect = false; // a statement failed since the connection opened
    QString m_lastConnectError;
    // What the last ConnectDB was called with; empty before.
    QString m_dbName;
    QString m_sect;
    // By statement text as written. Entries stay for the data module's life,
    // so that a result never points at a statement that is gone.
    std::unordered_map<QString, std::unique_ptr<KeptResult::Kept>> m_kept;
};
