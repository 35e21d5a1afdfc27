// Many workstations on one database: N real Talmo processes (each in a UTS
// namespace of its own, so each is a checkpoint of its own host name) on one
// PostgreSQL server of the benchmark's own, linked to one ACS server
// simulator, which sends the same passes to every link. Measured per N: the
// time from the first pass sent until every workstation's rows are
// committed, rows a second in all, and the lock waits: how many of the
// database's sessions wait on a lock (pg_stat_activity, sampled every 50 ms)
// while the rows come in. Checked: each workstation has each pass once, no
// key twice.
//
//   bench_workstations [--n 1,10,30] [--passes 1000] [--programs FOLDER] [--no-journal]
//
// --no-journal: each workstation's event journal cannot be opened (a folder
// where its file would be), so the passes are archived as they come and each
// write draws its own key: the road without the journal's key in advance.
// --programs runs the programs of another build (the programs' folder of
// its build tree, e.g. to measure before a change); default this build's.
// Exit code 0 when every row is there once, 1 otherwise.

#include "common/IniFile.h"
#include "tests/support/SystemSite.h"
#include "tests/support/TestSupport.h"
#include "tools/AcsFixture.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

using namespace TestSupport;

namespace {

struct Figures
{
    int n = 0;
    qint64 rows = 0;
    qint64 expected = 0;
    double seconds = 0;
    double meanWaiting = 0; // sessions waiting on a lock, on average over the samples
    int maxWaiting = 0;
    int sessions = 0;
    qint64 doubled = 0;
    qint64 sharedKeys = 0;
    bool ok = false;
};

qint64 scalar(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next()) {
        fprintf(stderr, "query failed: %s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
        return -1;
    }
    return q.value(0).toLongLong();
}

Figures run(int n, int passes, bool noJournal)
{
    Figures f;
    f.n = n;
    f.expected = qint64(n) * passes;
    AcsProcess acs;
    if (!acs.start()) {
        fprintf(stderr, "no simulator\n");
        return f;
    }
    std::vector<std::unique_ptr<Installation>> sites;
    sites.push_back(std::make_unique<Installation>());
    if (!sites[0]->setUp(acs.serverName())) {
        fprintf(stderr, "no site\n");
        return f;
    }
    QSqlDatabase c = sites[0]->db->connection();
    const QString dbName = sites[0]->db->params().database;
    for (int i = 0; i < n; ++i) {
        QString error;
        if (AcsFixture::addWorkstation(c, QStringLiteral("WS%1").arg(i + 1), {{AcsDemo::DoorAccounts, 0, true}}, &error)
            == 0) {
            fprintf(stderr, "workstation %d: %s\n", i + 1, qPrintable(error));
            return f;
        }
        if (i > 0) {
            sites.push_back(std::make_unique<Installation>());
            if (!sites[i]->setUpSharing(*sites[0]))
                return f;
        }
        if (noJournal)
            QDir().mkpath(sites[i]->dir.filePath(QStringLiteral("LOG/journal.db")));
        IniFile ini(sites[i]->dir.filePath(QStringLiteral("Talmo.INI")));
        ini.writeString(QStringLiteral("Params"), QStringLiteral("Events"), QStringLiteral("7,8"));
    }
    std::vector<std::unique_ptr<QProcess>> talmos;
    for (int i = 0; i < n; ++i) {
        talmos.push_back(std::make_unique<QProcess>());
        sites[i]->start(*talmos.back(), QStringLiteral("WS%1").arg(i + 1));
    }
    auto stop = qScopeGuard([&] {
        for (auto &s : sites)
            s->killAll();
        for (auto &t : talmos)
            t->waitForFinished(10000);
    });
    auto links = [&] {
        int out = 0;
        for (const QJsonObject &o : acs.got(QStringLiteral("register")))
            out += o.value(QStringLiteral("result")).toInt() > 0 ? 1 : 0;
        return out;
    };
    if (!QTest::qWaitFor([&] { return links() >= n; }, 300000)) {
        fprintf(stderr, "only %d of %d workstations linked\n", links(), n);
        return f;
    }
    // Every workstation keeps its link alive: its start-up is over.
    if (!QTest::qWaitFor([&] { return acs.got(QStringLiteral("keepalive")).size() >= n; }, 60000))
        fprintf(stderr, "not every workstation keeps its link alive yet: measuring all the same\n");

    const QString waitingSql = QStringLiteral("select count(*) from pg_stat_activity where datname = '%1' "
                                              "and wait_event_type = 'Lock'")
                                   .arg(dbName);
    const QString sessionsSql =
        QStringLiteral("select count(*) from pg_stat_activity where datname = '%1'").arg(dbName);
    f.sessions = int(scalar(c, sessionsSql)) - 1;
    const QDateTime base = QDateTime::currentDateTime().addSecs(-25 * 60);
    static const QList<int> holders{AcsDemo::StaffHolder, AcsDemo::OutsideHolder, AcsDemo::StaffNoPhoto};
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < passes; ++i) {
        const Pass p{i % 2 == 0 ? 7 : 8, AcsDemo::DoorAccounts, holders[i % holders.size()], base.addSecs(i)};
        acs.command(p.command());
    }
    qint64 samples = 0;
    qint64 waitingSum = 0;
    qint64 rows = 0;
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer sample;
    sample.start();
    while (rows < f.expected && quiet.elapsed() < 30000) {
        QTest::qWait(50);
        const qint64 waiting = scalar(c, waitingSql);
        if (waiting >= 0) {
            ++samples;
            waitingSum += waiting;
            f.maxWaiting = qMax(f.maxWaiting, int(waiting));
        }
        if (sample.elapsed() >= 250) {
            sample.restart();
            const qint64 now = scalar(c, QStringLiteral("select count(*) from TALMO_EVENT_ARC"));
            if (now != rows) {
                rows = now;
                quiet.restart();
            }
        }
    }
    rows = scalar(c, QStringLiteral("select count(*) from TALMO_EVENT_ARC"));
    f.seconds = clock.elapsed() / 1000.0;
    f.rows = rows;
    f.meanWaiting = samples > 0 ? double(waitingSum) / double(samples) : 0;
    // Rows of one workstation for one pass beyond the first; keys held twice
    // cannot be (N is the primary key) but are counted all the same.
    f.doubled = scalar(c,
                       QStringLiteral("select coalesce(sum(c - 1), 0) from (select count(*) c from TALMO_EVENT_ARC "
                                      "group by FPCNAME, DT, CLIN, EV_N having count(*) > 1) d"));
    f.sharedKeys = scalar(c, QStringLiteral("select count(*) - count(distinct N) from TALMO_EVENT_ARC"));
    const qint64 perStation =
        scalar(c,
               QStringLiteral(
                   "select count(*) from (select FPCNAME from TALMO_EVENT_ARC group by FPCNAME having count(*) = %1) s")
                   .arg(passes));
    f.ok = f.rows == f.expected && f.doubled == 0 && f.sharedKeys == 0 && perStation == n;
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("n"), QStringLiteral("Numbers of workstations."), QStringLiteral("list"),
                      QStringLiteral("1,10,30")});
    parser.addOption({QStringLiteral("passes"), QStringLiteral("Passes sent to every workstation."),
                      QStringLiteral("count"), QStringLiteral("1000")});
    parser.addOption({QStringLiteral("programs"), QStringLiteral("Folder of the programs to run."),
                      QStringLiteral("folder"), QStringLiteral(TALMO_BENCH_PROGRAMS)});
    parser.addOption({QStringLiteral("no-journal"), QStringLiteral("Workstations without their event journal.")});
    parser.process(app);
    const bool noJournal = parser.isSet(QStringLiteral("no-journal"));
    qputenv("TALMO_PROGRAM_BIN", parser.value(QStringLiteral("programs")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("TALMO_SOURCE_DIR"))
        qputenv("TALMO_SOURCE_DIR", TALMO_BENCH_SOURCE);
    qputenv("TALMO_TEST_BACKEND", "QPSQL");
    qputenv("TALMO_TEST_PGUSER", "postgres");
    qputenv("TALMO_TEST_PGDATABASE", "postgres");
    QString why;
    if (!Installation::ownHostNames(&why)) {
        fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    const int passes = parser.value(QStringLiteral("passes")).toInt();
    bool allOk = true;
    printf("programs: %s%s\n", qPrintable(parser.value(QStringLiteral("programs"))),
           noJournal ? ", without the event journal" : "");
    printf("%4s %8s %8s %9s %10s %12s %11s %8s %8s %6s\n", "N", "rows", "want", "seconds", "rows/s", "lock-waiting",
           "max-waiting", "sessions", "doubled", "ok");
    for (const QString &piece : parser.value(QStringLiteral("n")).split(u',')) {
        const int n = piece.trimmed().toInt();
        if (n <= 0)
            continue;
        // A server of its own for each N: nothing left from the run before.
        OwnServer server;
        if (!server.start()) {
            fprintf(stderr, "no PostgreSQL server\n");
            return 1;
        }
        const Figures f = run(n, passes, noJournal);
        allOk = allOk && f.ok;
        printf("%4d %8lld %8lld %9.1f %10.0f %12.1f %11d %8d %8lld %6s\n", f.n, f.rows, f.expected, f.seconds,
               f.seconds > 0 ? double(f.rows) / f.seconds : 0.0, f.meanWaiting, f.maxWaiting, f.sessions,
               f.doubled + f.sharedKeys, f.ok ? "yes" : "NO");
        fflush(stdout);
    }
    return allOk ? 0 : 1;
}
