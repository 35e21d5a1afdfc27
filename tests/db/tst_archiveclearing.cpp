// The archive clean-up by retention in bounded batches, on a filled archive
// of a real database: which rows go (strictly those dated before the
// cut-off, with their pictures), that a backlog larger than a batch is
// deleted whole, and that the thread's events are handled between batches.

#include "ArchiveSite.h"
#include "talmo/db/ArchiveClearing.h"
#include "talmo/db/DbError.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using ArchiveSite::Rec;

namespace {

struct Site : ArchiveSite::Site
{
    // Rows with their two pictures, numbered from `first`.
    void addRows(int first, const QList<QDateTime> &times)
    {
        QList<Rec> recs;
        for (int i = 0; i < times.size(); ++i)
            recs.append({first + i, times[i], 7});
        add(recs);
        dm->beginTrans();
        for (int i = 0; i < times.size(); ++i) {
            addPicture(first + i, 0, QByteArray("stop"));
            addPicture(first + i, 1, QByteArray("photo"));
        }
        dm->commitTrans();
    }
    QList<int> keys()
    {
        QList<int> out;
        QSqlQuery q(db->connection());
        if (q.exec(QStringLiteral("select N from TALMO_EVENT_ARC order by N"))) {
            while (q.next())
                out.append(q.value(0).toInt());
        }
        return out;
    }
    int pictures() { return db->scalar(QStringLiteral("select count(*) from TALMO_ARC_BLOB")).toInt(); }
    int pictureRowsOf(const QList<int> &keys)
    {
        int n = 0;
        for (int k : keys)
            n += db->scalar(QStringLiteral("select count(*) from TALMO_ARC_BLOB where N = %1").arg(k)).toInt();
        return n;
    }
};

} // namespace

class TestArchiveClearing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Around a fixed border: a row dated before it goes, one at it or after
    // it stays, whatever the batch size (one batch, several, a batch that
    // ends right at the last row).
    void theBorder_data()
    {
        QTest::addColumn<int>("batchRows");
        QTest::newRow("one batch") << 1000;
        QTest::newRow("a row a batch") << 1;
        QTest::newRow("three a batch") << 3;
        QTest::newRow("as many as there are") << 5;
    }
    void theBorder()
    {
        QFETCH(int, batchRows);
        Site site;
        QVERIFY(site.setUp());
        const QDateTime border(QDate(2024, 6, 10), QTime(12, 0, 0));
        // 1..5 before the border, 6..9 at it and after it.
        site.addRows(1, {border.addYears(-3), border.addDays(-1), border.addSecs(-60), border.addSecs(-1),
                         border.addMSecs(-1)});
        site.addRows(6, {border, border.addMSecs(1), border.addSecs(1), border.addDays(1)});
        int deleted = 0;
        for (int round = 0; round < 20; ++round) {
            const int n = ArchiveClearing::deleteBatch(*site.dm, border, batchRows);
            QVERIFY(n <= batchRows);
            deleted += n;
            if (n < batchRows)
                break;
        }
        QCOMPARE(deleted, 5);
        QCOMPARE(site.keys(), (QList<int>{6, 7, 8, 9}));
        // The pictures went with their rows, the others' stayed.
        QCOMPARE(site.pictures(), 8);
        QCOMPARE(site.pictureRowsOf({1, 2, 3, 4, 5}), 0);
    }

    // A run by retention on the server's clock: the rows older than the
    // retention go, the rest (the last minute before the border included)
    // stays; a retention that is missing or below 1 deletes nothing.
    void byRetention_data()
    {
        QTest::addColumn<QVariant>("days");
        QTest::addColumn<QList<int>>("left");
        QTest::newRow("90 days") << QVariant(90) << QList<int>{4, 5, 6, 7};
        QTest::newRow("1 day") << QVariant(1) << QList<int>{6, 7};
        QTest::newRow("missing") << QVariant() << QList<int>{1, 2, 3, 4, 5, 6, 7};
        QTest::newRow("0") << QVariant(0) << QList<int>{1, 2, 3, 4, 5, 6, 7};
        QTest::newRow("-5") << QVariant(-5) << QList<int>{1, 2, 3, 4, 5, 6, 7};
    }
    void byRetention()
    {
        QFETCH(QVariant, days);
        QFETCH(QList<int>, left);
        Site site;
        QVERIFY(site.setUp());
        const QDateTime now = site.dm->ServerTime();
        QVERIFY(now.isValid());
        // 1-3 past 90 days, 4 a minute inside them, 5 89 days old, 6 an hour, 7 now.
        site.addRows(1, {now.addDays(-400), now.addDays(-91), now.addDays(-90).addSecs(-1),
                         now.addDays(-90).addSecs(60), now.addDays(-89), now.addSecs(-3600), now});
        ArchiveClearing clearing(*site.dm);
        clearing.setBatchRows(2);
        QSignalSpy finished(&clearing, &ArchiveClearing::finished);
        const std::optional<int> term = days.isNull() ? std::nullopt : std::optional<int>(days.toInt());
        const bool started = clearing.start(term);
        QCOMPARE(started, term.has_value() && *term >= 1);
        if (started)
            QVERIFY(finished.wait(30000) || !finished.isEmpty());
        QVERIFY(!clearing.running());
        QCOMPARE(site.keys(), left);
        QCOMPARE(site.pictures(), 2 * int(left.size()));
        if (started)
            QCOMPARE(finished.constFirst().at(0).toLongLong(), 7 - left.size());
    }

    // A backlog of many batches: start() deletes one batch and returns; an
    // event posted then is handled while rows past the retention are still
    // there, and the run ends with all of them gone.
    void eventsBetweenBatches()
    {
        Site site;
        QVERIFY(site.setUp());
        const QDateTime now = site.dm->ServerTime();
        QList<QDateTime> old;
        for (int i = 0; i < 60; ++i)
            old.append(now.addDays(-200).addSecs(i));
        site.addRows(1, old);
        site.addRows(1000, {now.addSecs(-10)});
        ArchiveClearing clearing(*site.dm);
        clearing.setBatchRows(10);
        QSignalSpy finished(&clearing, &ArchiveClearing::finished);
        QVERIFY(clearing.start(90));
        // One batch in the call, not the whole run.
        QVERIFY(clearing.running());
        QCOMPARE(clearing.deleted(), 10);
        QCOMPARE(site.keys().size(), 51);
        // An event handled before the end, with old rows left.
        int leftWhenHandled = -1;
        bool runningWhenHandled = false;
        QTimer::singleShot(0, this, [&] {
            runningWhenHandled = clearing.running();
            leftWhenHandled = int(site.keys().size()) - 1;
        });
        QVERIFY(finished.wait(30000) || !finished.isEmpty());
        QVERIFY(runningWhenHandled);
        QVERIFY2(leftWhenHandled > 0 && leftWhenHandled < 60, qPrintable(QString::number(leftWhenHandled)));
        QCOMPARE(finished.constFirst().at(0).toLongLong(), 60);
        QCOMPARE(site.keys(), QList<int>{1000});
        QCOMPARE(site.pictures(), 2);
        // A new run after the end finds nothing and ends in the call.
        QVERIFY(clearing.start(90));
        QVERIFY(!clearing.running());
        QCOMPARE(clearing.deleted(), 0);
    }

    // A batch that fails: the first raises in start(), a later one ends the
    // run with failed() and nothing more is tried.
    void failures()
    {
        Site site;
        QVERIFY(site.setUp());
        const QDateTime now = site.dm->ServerTime();
        QList<QDateTime> old;
        for (int i = 0; i < 20; ++i)
            old.append(now.addDays(-200).addSecs(i));
        site.addRows(1, old);
        ArchiveClearing clearing(*site.dm);
        clearing.setBatchRows(5);
        QSignalSpy failed(&clearing, &ArchiveClearing::failed);
        QVERIFY(clearing.start(90));
        QVERIFY(clearing.running());
        // The archive taken away under the run.
        QString error;
        QVERIFY2(site.db->exec(QStringLiteral("drop table TALMO_ARC_BLOB"), &error), qPrintable(error));
        QVERIFY2(site.db->exec(QStringLiteral("drop table TALMO_EVENT_ARC"), &error), qPrintable(error));
        QVERIFY(failed.wait(30000) || !failed.isEmpty());
        QCOMPARE(failed.size(), 1);
        QVERIFY(!failed.constFirst().at(0).toString().isEmpty());
        QVERIFY(!clearing.running());
        try {
            clearing.start(90);
            QFAIL("no error raised");
        } catch (const DbError &e) {
            QVERIFY(!e.text().isEmpty());
        }
        QVERIFY(!clearing.running());
    }
};

TALMO_DB_TEST_MAIN(TestArchiveClearing, QGuiApplication)
#include "tst_archiveclearing.moc"
