// The archive viewer on a large archive: a year of rows, filtered to one
// day in the middle and to the whole year, on the viewer's model of the grid
// (QWork): its opening to the first screen, the move to the last row (where
// the viewer stands on opening), pages up from there and down from the
// first row, a jump of the scroll bar, the rows it holds and the resident
// size; beside the floor, the filter's plain statement on the time index
// read to its end. Measured on SQLite and (when TALMO_TEST_PGHOST names a
// server) on PostgreSQL.
//
//   bench_archiveview [--rows N] [--runs N] [--no-sqlite] [--no-pgsql] [--old]
//
// --old also reads each filter to its last row through a query model, as
// the grid did before it read by key. The rows are spread evenly over 365
// days.

#include "common/SqlDialect.h"
#include "talmo/archive/ArcFilter.h"
#include "talmo/archive/ArcRows.h"
#include "talmo/archive/ArcWorkModel.h"
#include "talmo/link/EventRules.h"
#include "tests/db/ArchiveSite.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QDateTime kYearStart(QDate(2026, 1, 1), QTime(0, 0));

// Fills the archive with `rows` rows in one statement on the server side.
bool fill(TDMTalmo &dm, int rows, QString *error)
{
    const double step = 365.0 * 86400.0 / rows;
    QString sql;
    const QString columns = QStringLiteral(
        "insert into TALMO_EVENT_ARC (N, DT, EV_N, SNSN, POBJ_TEXT, CliN, USER_ID, GUEST_TAB, GUEST_REC, NUM_KD, "
        "INDICATION, FIO, TABN, DEP, JOB, FPCNAME) ");
    if (dm.backend() == SqlDialect::Backend::Sqlite) {
        sql = columns
            + QStringLiteral("with recursive s(i) as (select 1 union all select i + 1 from s where i < @ROWS@) "
                             "select i, strftime('%Y-%m-%dT%H:%M:%S.000', '2026-01-01', '+' || cast(i * @STEP@ as integer) || ' seconds'), "
                             "case i % 3 when 0 then 7 when 1 then 8 else 25 end, 1 + i % 8, 'Проход ' || (1 + i % 8), "
                             "100000 + i % 5000, 1000 + i % 5000, 0, 0, printf('%08X', i), '1', "
                             "'Фамилия ' || (i % 5000) || ' Имя Отчество', 'T' || (i % 5000), 'Отдел ' || (i % 40), "
                             "'Должность', 'WS1' from s");
    } else {
        sql = columns
            + QStringLiteral("select i, timestamp '2026-01-01' + make_interval(secs => floor(i * @STEP@)), "
                             "case i % 3 when 0 then 7 when 1 then 8 else 25 end, 1 + i % 8, 'Проход ' || (1 + i % 8), "
                             "100000 + i % 5000, 1000 + i % 5000, 0, 0, lpad(to_hex(i), 8, '0'), '1', "
                             "'Фамилия ' || (i % 5000) || ' Имя Отчество', 'T' || (i % 5000), 'Отдел ' || (i % 40), "
                             "'Должность', 'WS1' from generate_series(1, @ROWS@) i");
    }
    sql.replace(QStringLiteral("@ROWS@"), QString::number(rows));
    sql.replace(QStringLiteral("@STEP@"), QString::number(step, 'f', 6));
    QSqlQuery q(dm.ADOVerkas());
    if (!q.exec(sql)) {
        *error = q.lastError().text();
        return false;
    }
    if (dm.backend() == SqlDialect::Backend::Postgres)
        q.exec(QStringLiteral("analyze TALMO_EVENT_ARC"));
    else
        q.exec(QStringLiteral("analyze"));
    return true;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const char *name)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double ms(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The filter of the viewer's keys over a span of days, every event of the list.
ArcFilter::Filter dayFilter(TDMTalmo &dm, const QDate &from, int days)
{
    ArcFilter::Keys keys;
    for (const EventRules::CodeInfo &c : EventRules::codes()) {
        if (c.offered)
            keys.checkedCodes.append(c.code);
    }
    keys.date1 = from;
    keys.time1 = QStringLiteral("00:00");
    keys.date2 = from.addDays(days);
    keys.time2 = QStringLiteral("00:00");
    ArcFilter::Filter filter = *ArcFilter::build(keys);
    ArcFilter::boundToKey(filter, lastArchiveKey(dm));
    return filter;
}

constexpr int kScreen = 40; // rows of the grid in sight

// What the grid reads of a screen of rows from `top`.
void readScreen(const ArcWorkModel &model, int top)
{
    const int end = std::min(model.rowCount(), top + kScreen);
    for (int r = std::max(0, top); r < end; ++r) {
        for (int c = 0; c < ArcWorkModel::ColumnCount; ++c)
            model.index(r, c).data();
    }
}

struct ViewerTimes
{
    std::vector<double> open, last, pageUp, pageDown, jump;
    int held = 0;
};

// One opening of the viewer's model as the window makes it: the filter
// applied (its first screen), then to the last row, 50 pages up from there,
// a jump of the scroll bar to the middle of the rows placed, then from the
// first row 50 pages down.
void viewerRun(TDMTalmo &dm, const ArcFilter::Filter &filter, const QHash<int, QString> &names, ViewerTimes &t)
{
    ArcWorkModel model;
    QElapsedTimer clock;
    clock.start();
    model.open(dm, filter, names);
    readScreen(model, 0);
    t.open.push_back(ms(clock));

    clock.restart();
    model.toLast();
    int top = std::max(0, model.rowCount() - kScreen);
    readScreen(model, top);
    t.last.push_back(ms(clock));

    for (int i = 0; i < 50; ++i) {
        clock.restart();
        top -= kScreen;
        if (top < 0 && model.canFetchEarlier()) {
            const int before = model.rowCount();
            model.fetchEarlier();
            top += model.rowCount() - before;
        }
        top = std::max(0, top);
        readScreen(model, top);
        t.pageUp.push_back(ms(clock));
    }
    clock.restart();
    readScreen(model, model.rowCount() / 2);
    t.jump.push_back(ms(clock));
    t.held = std::max(t.held, model.heldRows());

    model.toFirst();
    top = 0;
    for (int i = 0; i < 50; ++i) {
        clock.restart();
        top += kScreen;
        while (top + kScreen > model.rowCount() && model.canFetchMore())
            model.fetchMore();
        readScreen(model, std::min(top, std::max(0, model.rowCount() - kScreen)));
        t.pageDown.push_back(ms(clock));
    }
    t.held = std::max(t.held, model.heldRows());
}

// The floor: the filter's plain statement on the time index, forward only,
// every row read to the end.
double floorRun(TDMTalmo &dm, const ArcFilter::Filter &filter, int *rows)
{
    QElapsedTimer clock;
    clock.start();
    QSqlQuery q(dm.ADOVerkas());
    q.setForwardOnly(true);
    q.prepare(SqlDialect::translate(dm.backend(), ArcFilter::workSql(filter)));
    for (const auto &[name, value] : filter.params)
        q.bindValue(u':' + name, value);
    if (!q.exec())
        throw DbError(q.lastError().text());
    int n = 0;
    const int columns = q.record().count();
    while (q.next()) {
        for (int c = 0; c < columns; ++c)
            q.value(c);
        ++n;
    }
    q.finish();
    *rows = n;
    return ms(clock);
}

// The grid of before: the query model on the same statement, read to its
// last row.
double queryModelLast(TDMTalmo &dm, const ArcFilter::Filter &filter)
{
    QElapsedTimer clock;
    clock.start();
    QSqlQueryModel model;
    model.setQuery(dm.open(ArcFilter::workSql(filter), filter.params));
    while (model.canFetchMore())
        model.fetchMore();
    model.index(model.rowCount() - 1, 0).data();
    return ms(clock);
}

bool measure(const QString &backend, int rows, int runs, bool old)
{
    qputenv("TALMO_TEST_BACKEND", backend.toLatin1());
    ArchiveSite::Site site;
    if (!site.setUp()) {
        std::printf("%s: the site could not be set up\n", qPrintable(backend));
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    QString error;
    if (!fill(*site.dm, rows, &error)) {
        std::printf("%s: filling failed: %s\n", qPrintable(backend), qPrintable(error));
        return false;
    }
    std::printf("%s: %d rows written in %.1f s; resident %ld kB, peak %ld kB\n", qPrintable(backend), rows,
                clock.elapsed() / 1000.0, statusKb("VmRSS"), statusKb("VmHWM"));
    const QHash<int, QString> names = eventNames(*site.dm);
    const QDate day = kYearStart.date().addDays(182);
    struct Span
    {
        const char *name;
        QDate from;
        int days;
    };
    const Span spans[] = {{"one day", day, 1}, {"the year", kYearStart.date(), 366}};
    try {
        for (const Span &span : spans) {
            const ArcFilter::Filter filter = dayFilter(*site.dm, span.from, span.days);
            ViewerTimes t;
            ViewerTimes warmUp;
            viewerRun(*site.dm, filter, names, warmUp);
            for (int i = 0; i < runs; ++i)
                viewerRun(*site.dm, filter, names, t);
            std::printf("%s, %s: viewer (median of %d): open %.2f ms, last %.2f ms, page up %.2f ms, page down "
                        "%.2f ms, jump %.2f ms; at most %d rows held; resident %ld kB, peak %ld kB\n",
                        qPrintable(backend), span.name, runs, median(t.open), median(t.last), median(t.pageUp),
                        median(t.pageDown), median(t.jump), t.held, statusKb("VmRSS"), statusKb("VmHWM"));
        }
        for (const Span &span : spans) {
            const ArcFilter::Filter filter = dayFilter(*site.dm, span.from, span.days);
            int count = 0;
            floorRun(*site.dm, filter, &count);
            std::vector<double> floor;
            for (int i = 0; i < (span.days > 1 ? std::min(runs, 3) : runs); ++i)
                floor.push_back(floorRun(*site.dm, filter, &count));
            std::printf("%s, %s: floor, the plain indexed select of %d rows read to the end: %.1f ms (median of "
                        "%zu); resident %ld kB, peak %ld kB\n",
                        qPrintable(backend), span.name, count, median(floor), floor.size(), statusKb("VmRSS"),
                        statusKb("VmHWM"));
            if (old) {
                const double last = queryModelLast(*site.dm, filter);
                std::printf("%s, %s: the query model read to its last row: %.1f ms; resident %ld kB, peak %ld kB\n",
                            qPrintable(backend), span.name, last, statusKb("VmRSS"), statusKb("VmHWM"));
            }
        }
    } catch (const DbError &e) {
        std::printf("%s: %s\n", qPrintable(backend), qPrintable(e.text()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rows"), QStringLiteral("archive rows"), QStringLiteral("N"), QStringLiteral("1000000")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("openings measured"), QStringLiteral("N"), QStringLiteral("7")});
    parser.addOption({QStringLiteral("no-pgsql"), QStringLiteral("SQLite only")});
    parser.addOption({QStringLiteral("no-sqlite"), QStringLiteral("PostgreSQL only")});
    parser.addOption({QStringLiteral("old"), QStringLiteral("also the query model read to its last row")});
    parser.process(app);
    const int rows = parser.value(QStringLiteral("rows")).toInt();
    const int runs = parser.value(QStringLiteral("runs")).toInt();
    const bool old = parser.isSet(QStringLiteral("old"));
    bool ok = true;
    if (!parser.isSet(QStringLiteral("no-sqlite")))
        ok = measure(QStringLiteral("QSQLITE"), rows, runs, old);
    if (!parser.isSet(QStringLiteral("no-pgsql")) && !qEnvironmentVariableIsEmpty("TALMO_TEST_PGHOST"))
        ok = measure(QStringLiteral("QPSQL"), rows, runs, old) && ok;
    return ok ? 0 : 1;
}
