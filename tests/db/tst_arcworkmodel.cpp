// The grid's model of the archive viewer on a real archive: whatever way the
// grid goes through a filter's rows (from the first, from the last, page by
// page either way, jumping), each grid row is the row a plain query of the
// filter has at that place, no more rows are held than the model's window,
// and rows archived after the filter was applied stay out.

#include "ArchiveSite.h"
#include "talmo/archive/ArcWorkModel.h"

#include <QGuiApplication>
#include <QtTest>

#include <functional>

using namespace ArchiveSite;

namespace {

constexpr int kPage = ArcWorkModel::PageRows;
// More rows than the model holds, so that it lets rows go and reads them again.
constexpr int kTotal = 5 * kPage + 67;

// Rows of three doors and two events, seven at a time with one time (with
// milliseconds), so that page borders fall among rows of one time; the keys
// are not in time order.
QList<Rec> manyRows()
{
    QList<Rec> recs;
    const QDateTime base = at(kDay, 6, 0);
    for (int i = 0; i < kTotal; ++i) {
        const int group = i / 7;
        const QDateTime dt = base.addSecs(group * 10).addMSecs((group * 37) % 1000);
        const int n = (i * 389) % kTotal + 1;
        recs.append({n, dt, i % 3 ? 7 : 8, 101 + i % 3});
    }
    return recs;
}

ArcFilter::Filter filterOf(const QList<int> &codes, int door, const QDateTime &from = {})
{
    ArcFilter::Keys keys;
    keys.checkedCodes = codes;
    keys.door = door;
    if (from.isValid()) {
        keys.date1 = from.date();
        keys.time1 = from.time().toString(QStringLiteral("hh:mm"));
    }
    return *ArcFilter::build(keys);
}

// How the grid goes through the rows; answers the rows it read as
// (grid row, N), and the place of grid row 0 in the filter's rows.
struct Walk
{
    QList<QPair<int, int>> seen;
    int offset = 0;
    bool whole = false; // every row of the filter seen
};
using Way = std::function<Walk(ArcWorkModel &, int expected)>;

void see(Walk &w, const ArcWorkModel &m, int row)
{
    w.seen.append({row, m.row(row).n});
}

} // namespace

class TestArcWorkModel : public QObject
{
    Q_OBJECT

    Site m_site;
    QHash<QString, ArcFilter::Filter> m_filters;

    // The filter's rows as a plain query reads them.
    QList<int> plainRows(const ArcFilter::Filter &f)
    {
        QList<int> out;
        QSqlQuery q = m_site.dm->open(ArcFilter::workSql(f), f.params);
        while (q.next())
            out << q.value(QStringLiteral("N")).toInt();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_site.setUp());
        m_site.add(manyRows());
        m_filters.insert(QStringLiteral("every row"), filterOf({7, 8}, -1));
        m_filters.insert(QStringLiteral("one event"), filterOf({8}, -1));
        m_filters.insert(QStringLiteral("one door"), filterOf({7, 8}, 102));
        m_filters.insert(QStringLiteral("from the middle of the day"), filterOf({7, 8}, -1, at(kDay, 6, 10)));
        m_filters.insert(QStringLiteral("nothing"), filterOf({25}, -1));
        for (auto &f : m_filters)
            ArcFilter::boundToKey(f, lastArchiveKey(*m_site.dm));
    }

    void sameRowsAsThePlainQuery_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<Way>("way");
        const QList<QPair<const char *, Way>> ways{
            {"first screen",
             [](ArcWorkModel &m, int) {
                 Walk w;
                 for (int r = 0; r < std::min(40, m.rowCount()); ++r)
                     see(w, m, r);
                 return w;
             }},
            {"last row",
             [](ArcWorkModel &m, int expected) {
                 Walk w;
                 m.toLast();
                 w.offset = expected - m.rowCount();
                 if (m.rowCount() > 0)
                     see(w, m, m.rowCount() - 1);
                 return w;
             }},
            {"down page by page to the end",
             [](ArcWorkModel &m, int) {
                 Walk w;
                 for (int r = 0; r < m.rowCount(); ++r) {
                     see(w, m, r);
                     if (r == m.rowCount() - 1 && m.canFetchMore())
                         m.fetchMore();
                 }
                 w.whole = true;
                 return w;
             }},
            {"up page by page from the last",
             [](ArcWorkModel &m, int) {
                 Walk w;
                 m.toLast();
                 QList<QPair<int, int>> up; // grid rows move down as rows come above
                 int r = m.rowCount() - 1;
                 while (r >= 0) {
                     up.append({r, m.row(r).n});
                     if (r == 0 && m.canFetchEarlier()) {
                         const int before = m.rowCount();
                         m.fetchEarlier();
                         const int added = m.rowCount() - before;
                         for (auto &seen : up)
                             seen.first += added;
                         r += added;
                     }
                     --r;
                 }
                 w.seen = up;
                 w.whole = true;
                 return w;
             }},
            {"back from the end once all are placed",
             [](ArcWorkModel &m, int) {
                 Walk w;
                 while (m.canFetchMore())
                     m.fetchMore();
                 for (int r = m.rowCount() - 1; r >= 0; --r)
                     see(w, m, r);
                 w.whole = true;
                 return w;
             }},
            {"jumps once all are placed",
             [](ArcWorkModel &m, int) {
                 Walk w;
                 while (m.canFetchMore())
                     m.fetchMore();
                 const int n = m.rowCount();
                 for (int r : {n / 2, 3, n - 2, kPage - 1, kPage, n / 3, n - 1, 0})
                     if (r >= 0 && r < n)
                         see(w, m, r);
                 return w;
             }},
            {"a jump among the rows placed from the last",
             [](ArcWorkModel &m, int expected) {
                 Walk w;
                 m.toLast();
                 m.fetchEarlier();
                 m.fetchEarlier();
                 m.fetchEarlier();
                 w.offset = expected - m.rowCount();
                 for (int r : {5, kPage + 1, 2, m.rowCount() - 1, m.rowCount() / 2})
                     if (r >= 0 && r < m.rowCount())
                         see(w, m, r);
                 return w;
             }},
            {"first after last",
             [](ArcWorkModel &m, int) {
                 Walk w;
                 m.toLast();
                 m.toFirst();
                 for (int r : {0, 1, kPage - 1})
                     if (r < m.rowCount())
                         see(w, m, r);
                 return w;
             }},
        };
        for (auto it = m_filters.cbegin(); it != m_filters.cend(); ++it) {
            for (const auto &[name, way] : ways)
                QTest::addRow("%s, %s", qPrintable(it.key()), name) << it.key() << way;
        }
    }

    void sameRowsAsThePlainQuery()
    {
        QFETCH(QString, filter);
        QFETCH(Way, way);
        const ArcFilter::Filter f = m_filters.value(filter);
        const QList<int> want = plainRows(f);
        if (filter != QStringLiteral("nothing"))
            QVERIFY(want.size() > kPage);
        ArcWorkModel model;
        model.open(*m_site.dm, f, {});
        const Walk walk = way(model, int(want.size()));
        QVERIFY(walk.seen.size() > 0 || want.isEmpty());
        if (walk.whole) {
            QCOMPARE(walk.seen.size(), want.size());
            QVERIFY(model.complete());
        }
        for (const auto &[row, n] : walk.seen) {
            const int at = walk.offset + row;
            QVERIFY2(at >= 0 && at < want.size(), qPrintable(QString::number(at)));
            QVERIFY2(n == want.at(at),
                     qPrintable(QStringLiteral("grid row %1 (row %2 of the filter): N %3, not %4")
                                    .arg(row)
                                    .arg(at)
                                    .arg(n)
                                    .arg(want.at(at))));
        }
        QVERIFY(model.heldRows() <= ArcWorkModel::WindowRows);
        if (model.complete())
            QCOMPARE(model.rowCount(), int(want.size()));
    }

    // Rows archived after the filter was applied, inside its period and
    // after its last row: neither the last row nor the whole walk shows them.
    void rowsArchivedAfterApplyStayOut()
    {
        Site site;
        QVERIFY(site.setUp());
        site.add(manyRows());
        ArcFilter::Filter f = filterOf({7, 8}, -1);
        ArcFilter::boundToKey(f, lastArchiveKey(*site.dm));
        ArcWorkModel model;
        model.open(*site.dm, f, {});
        const int before = model.rowCount();
        const QDateTime late = at(kDay, 23, 0);
        site.add({{kTotal + 1, late, 7}, {kTotal + 2, at(kDay, 6, 0), 8}, {kTotal + 3, late.addSecs(1), 8}});
        model.toLast();
        const int lastN = model.row(model.rowCount() - 1).n;
        QVERIFY(lastN <= kTotal);
        while (model.canFetchEarlier())
            model.fetchEarlier();
        QCOMPARE(model.rowCount(), kTotal);
        for (int r = 0; r < model.rowCount(); ++r)
            QVERIFY2(model.row(r).n <= kTotal, qPrintable(QString::number(r)));
        QVERIFY(before <= kPage);
    }

    // The grid's texts and marks come from the row held.
    void cells()
    {
        Site site;
        QVERIFY(site.setUp());
        site.add({{1, at(kDay, 9, 0, 5), 25, 101, QStringLiteral("Иванов"), QStringLiteral("Склад"),
                   QStringLiteral("T1"), QStringLiteral("00A1B2C3"), 1001, 0, 0, 0, QStringLiteral("4")},
                  {2, at(kDay, 9, 1), 7}});
        ArcWorkModel model;
        model.setRedRowText(Qt::yellow);
        model.open(*site.dm, filterOf({7, 25}, -1), {{25, QStringLiteral("Запрет прохода")}});
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(model.complete());
        QCOMPARE(model.index(0, ArcWorkModel::DT).data().toString(), QStringLiteral("05.03.24 09:00:05"));
        QCOMPARE(model.index(0, ArcWorkModel::EV_TEXT).data().toString(), QStringLiteral("Запрет прохода"));
        QCOMPARE(model.index(0, ArcWorkModel::FIO).data().toString(), QStringLiteral("Иванов"));
        QCOMPARE(model.index(0, ArcWorkModel::CliN).data().toInt(), 1001);
        QCOMPARE(model.index(0, ArcWorkModel::Guest).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(model.index(1, ArcWorkModel::Guest).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(model.index(0, ArcWorkModel::FIO).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
        QCOMPARE(model.index(0, ArcWorkModel::FIO).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::yellow));
        QVERIFY(!model.index(1, ArcWorkModel::FIO).data(Qt::BackgroundRole).isValid());
        model.close();
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.canFetchMore());
    }
};

TALMO_DB_TEST_MAIN(TestArcWorkModel, QGuiApplication)
#include "tst_arcworkmodel.moc"
