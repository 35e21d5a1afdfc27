#pragma once

#include "TestSupport.h"
#include "tools/AcsFixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <sys/types.h>

// The real programs on a site of their own, for the system tests: Talmo and
// RestartTalmo from a program folder, the ACS server simulator as a process,
// a real database.
namespace TestSupport {

// A program of the build (TALMO_PROGRAM_BIN).
QString bin(const QString &name);

// The simulator as its own process, driven through its standard input.
class AcsProcess
{
public:
    bool start();
    ~AcsProcess();
    QString serverName() const { return m_listening; }
    quint16 port() const;
    void command(const char *json);
    void command(const QByteArray &json) { command(json.constData()); }
    // Lines received so far with the given "got".
    QList<QJsonObject> got(const QString &what);
    // Events the simulator sent, with how many links each went to.
    QList<QJsonObject> sent();
    QList<qint64> keepAliveTimes(qint32 handle);
    // True when nothing the simulator sent over its links waits in the
    // kernel on either side: what it sent has been read by the other end.
    bool linksDrained() const;

private:
    void pump();
    QProcess m_p;
    QString m_listening;
    QList<QJsonObject> m_lines;
    QList<qint64> m_times;
    QElapsedTimer m_clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
};

// A program folder with the real programs, its own temp folder, a database.
struct Installation
{
    QTemporaryDir dir;
    QTemporaryDir tmp;
    std::unique_ptr<TestSupport::TestDatabase> db;
    // The database of another installation when this one shares it.
    const Installation *sharing = nullptr;

    bool setUp(const QString &serverName);
    // The programs and a login to the database of `other`, which has set up
    // the site already.
    bool setUpSharing(const Installation &other);
    TestSupport::TestDatabase &database() const { return sharing ? *sharing->db : *db; }
    // This computer's checkpoint with its doors, watching passes 7 and 8.
    bool addDoors(const QList<AcsFixture::WorkstationDoor> &doors);
    // Talmo.INI's LoginK, for a database reached another way (a proxy).
    void writeLogin(const LoginParams &params) const;
    QString log() const;
    QProcessEnvironment env() const;
    // Starts Talmo; with a host name, in a UTS namespace of its own carrying
    // that name (all processes of one machine share a host name otherwise).
    void start(QProcess &p, const QString &hostName = {}) const;
    // Whether start() with a host name can work here.
    static bool ownHostNames(QString *why);
    struct Process
    {
        pid_t pid;
        QString program;
        bool ended; // a zombie (state Z)
    };
    // Processes whose program file lies in this folder.
    QList<Process> processes() const;
    // Running processes of this folder, by program name.
    QMap<QString, int> running() const;
    void killAll() const;
    ~Installation();
};

int count(const QString &text, const QString &what);

// Lines of the work log.
inline const QString kStart = QStringLiteral(" запуск АРМ");
inline const QString kEnd = QStringLiteral(" окончание работы АРМ");
inline const QString kLost = QStringLiteral(" потеря связи с сервером СКУД ВЕРКАС");
inline const QString kRestored = QStringLiteral(" связь с сервером СКУД ВЕРКАС восстановлена");
inline const QString kForced = QStringLiteral(" принудительное завершение работы приложения");
inline const QString kSqlLost =
    QStringLiteral(" разрыв соединения с SQL-сервером, принудительное завершение работы приложения");

// A workstation on a database server of the test's own, started and linked.
struct StoppableSite
{
    TestSupport::OwnServer server;
    AcsProcess acs;
    Installation site;
    QProcess talmo;

    bool start(const QList<AcsFixture::WorkstationDoor> &doors = {});
};

// One pass as the simulator sends it.
struct Pass
{
    int code = 7;
    int door = 0;
    int holder = 0;
    QDateTime time;

    // The simulator's event line.
    QByteArray command() const;
};

// What the archive holds of a pass: holder and time (ISO), and whether its
// stop frame is there (a TALMO_ARC_BLOB row of type 0).
struct ArchiveRow
{
    int holder = 0;
    QString time;
    int frames = 0;
    bool operator==(const ArchiveRow &) const = default;
};
QString toString(const ArchiveRow &row);

// The archive's rows in the order written, on a connection of the test's
// own (opened again when the server was away); empty when it cannot be read.
QList<QPair<int, QString>> archiveRows(TestSupport::TestDatabase &db);
QList<ArchiveRow> archiveRowsWithFrames(TestSupport::TestDatabase &db);
int archiveCount(TestSupport::TestDatabase &db);

// Of `passes`, sent in order, those the simulator put on a link.
QList<Pass> delivered(const QList<Pass> &passes, const QList<QJsonObject> &sent);

} // namespace TestSupport
