// The archive viewer on a large archive: opening and filtering one day out
// of a year of rows, measured as the time from the filter's query to the
// first screen of rows in the viewer's query model, and on to its last row
// (where the viewer stands after opening). Measured on SQLite and (when
// TALMO_TEST_PGHOST names a server) on PostgreSQL, with the archive's index
// on the event time and without it.
//
//   bench_archiveview [--rows N] [--runs N] [--no-pgsql]
//
// The rows are spread evenly over 365 days; the day filtered is in the
// middle of the year.

#include "ArcFilter.h"
#include "ArchiveSite.h"
#include "SqlDialect.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>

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

struct Times
{
    double firstScreen = 0; // ms: query run and the first rows in the model
    double lastRow = 0;     // ms: every row of the filter fetched
    int rows = 0;
};

// One opening as the viewer makes it: the day's filter built from its keys,
// run through the data module, its rows taken by the query model.
Times open(TDMTalmo &dm, const QDate &day)
{
    ArcFilter::Keys keys;
    keys.checkedCodes = {7, 8, 9, 10, 11, 12, 13, 14, 25, 29, 32, 49, 55, 129, 130, 136, 137, 166, 167, 168, 169};
    keys.date1 = day;
    keys.time1 = QStringLiteral("00:00");
    keys.date2 = day.addDays(1);
    keys.time2 = QStringLiteral("00:00");
    const auto filter = ArcFilter::build(keys);
    Times t;
    QElapsedTimer clock;
    clock.start();
    QSqlQueryModel model;
    model.setQuery(dm.open(ArcFilter::workSql(*filter), filter->params));
    // The first screen: some forty rows of the grid.
    model.index(std::min(40, model.rowCount()) - 1, 0).data();
    t.firstScreen = clock.nsecsElapsed() / 1e6;
    while (model.canFetchMore())
        model.fetchMore();
    model.index(model.rowCount() - 1, 0).data();
    t.lastRow = clock.nsecsElapsed() / 1e6;
    t.rows = model.rowCount();
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool measure(const QString &backend, int rows, int runs)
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
    std::printf("%s: %d rows written in %.1f s\n", qPrintable(backend), rows, clock.elapsed() / 1000.0);
    const QDate day = kYearStart.date().addDays(182);
    for (const bool indexed : {true, false}) {
        if (!indexed)
            site.dm->exec(QStringLiteral("drop index CARC_DT_IDX") + (site.dm->backend() == SqlDialect::Backend::MsSql
                                                                        ? QStringLiteral(" on TALMO_EVENT_ARC")
                                                                        : QString()));
        open(*site.dm, day); // warm-up: the first run reads the file into the cache
        std::vector<double> first, last;
        int count = 0;
        for (int i = 0; i < runs; ++i) {
            const Times t = open(*site.dm, day.addDays(i % 7));
            first.push_back(t.firstScreen);
            last.push_back(t.lastRow);
            count = t.rows;
        }
        std::printf("%s, %s index on DT: one day (%d rows) of %d: first screen %.1f ms, last row %.1f ms (median of %d)\n",
                    qPrintable(backend), indexed ? "with" : "without", count, rows, median(first), median(last), runs);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rows"), QStringLiteral("archive rows"), QStringLiteral("N"), QStringLiteral("1000000")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("openings measured"), QStringLiteral("N"), QStringLiteral("7")});
    parser.addOption({QStringLiteral("no-pgsql"), QStringLiteral("SQLite only")});
    parser.process(app);
    const int rows = parser.value(QStringLiteral("rows")).toInt();
    const int runs = parser.value(QStringLiteral("runs")).toInt();
    bool ok = measure(QStringLiteral("QSQLITE"), rows, runs);
    if (!parser.isSet(QStringLiteral("no-pgsql")) && !qEnvironmentVariableIsEmpty("TALMO_TEST_PGHOST"))
        ok = measure(QStringLiteral("QPSQL"), rows, runs) && ok;
    return ok ? 0 : 1;
}
