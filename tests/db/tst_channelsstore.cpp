// The channels of the integrated video page against a real database: the
// list, the name a new channel is offered, the channel dialog's checks,
// storing, and deleting with the doors of this and other workstations; and
// the reading of the server's sender list.

#include "talmo/core/Startup.h"
#include "talmo/db/DbError.h"
#include "talmo/db/MData.h"
#include "talmo/settings/Channels.h"
#include "tests/support/DataModuleSite.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the functions of Channels against one database that is opened once and shared by the tests.
// A test seeds cameras, and doors where it needs them, through Site with plain SQL, calls
// Channels, and then reads the outcome back through Channels::load or straight from the tables.
// init empties both tables and resets the key generator beforehand, so keys and row counts can be
// compared with fixed numbers. The checks of names, warnings and sender answers use no rows at all
// and run from data tables of inputs and expected results.
constexpr int kHere = 1, kOther = 2, kThird = 3;

// Workstations 1 (this one, WS-VID), 2 (WS-OTHER) and 3 (WS-THIRD) on the
// ACS's demo site.
struct Site : TestSupport::DataModuleSite
{
    // Gives false at the first step that fails, so the inserts run only on an opened, connected
    // and installed database. The names in CPOINTS are the ones the delete warning is expected to
    // list.
    bool setUp()
    {
        if (!openAcs(QStringLiteral("WS-VID")) || !connect() || !install())
            return false;
        // Makes this process workstation 1, the same number the delete test passes as kHere.
        state.pointNumber = kHere;
        return db->exec(QStringLiteral("insert into CPOINTS (N, FPCNAME) values (1, 'WS-VID')"))
            && db->exec(QStringLiteral("insert into CPOINTS (N, FPCNAME) values (2, 'WS-OTHER')"))
            && db->exec(QStringLiteral("insert into CPOINTS (N, FPCNAME) values (3, 'WS-THIRD')"));
    }

    // A flGl of 1 makes the row a channel that Channels::load returns; with 0 it is a camera that
    // load leaves out. Rate 5 and pressure 70 are fixed here, and listsChannelsOnly compares
    // against them.
    bool addCamera(int code, const QString &name, int flGl, const QString &sender = QString())
    {
        // The two-string arg fills %2 and %3 in one pass, so a name holding a percent sign and a
        // digit cannot take the sender's place. The number for %4 comes last because arg always
        // replaces the lowest marker left.
        return db->exec(QStringLiteral("insert into TALMO_CAMERAS (CODE, NAME, IP_ADDR, STREAM_URI, FlGl, FVSPEED, "
                                       "PRESSURE) values (%1, '%2', '127.0.0.1:8090', '%3', %4, 5, 70)")
                            .arg(code)
                            .arg(name, sender)
                            .arg(flGl));
    }

    // A door of `point` with `inp` and `out` as its cameras (0: none) and masks.
    bool addDoor(int n, int point, int door, int inp, int out)
    {
        // A camera of 0 becomes SQL null, while the masks are written regardless. The two sides
        // get different numbers, 10 110 20 220 for Inp and 30 130 40 240 for Out, so that clearing
        // the wrong side shows up in the comparison.
        auto cam = [](int c) { return c ? QString::number(c) : QStringLiteral("null"); };
        // %1 stands twice, so the one value n becomes both N and NPP.
        return db->exec(QStringLiteral("insert into CPOINT_DOORS (N, PN, DN, NPP, Dir, CBtn, InpCam, InpX1, InpX2, "
                                       "InpY1, InpY2, OutCam, OutX1, OutX2, OutY1, OutY2) values (%1, %2, %3, %1, 3, "
                                       "'1', %4, 10, 110, 20, 220, %5, 30, 130, 40, 240)")
                            .arg(n)
                            .arg(point)
                            .arg(door)
                            .arg(cam(inp), cam(out)));
    }

    // "InpCam InpX1 InpX2 InpY1 InpY2 | OutCam ..." of a door row.
    QString door(int n)
    {
        QSqlQuery q(db->connection());
        if (!q.exec(QStringLiteral("select InpCam, InpX1, InpX2, InpY1, InpY2, OutCam, OutX1, OutX2, OutY1, OutY2 "
                                   "from CPOINT_DOORS where N = %1")
                        .arg(n))
            || !q.next())
            return QStringLiteral("<none>");
        QStringList parts;
        for (int i = 0; i < 10; ++i) {
            // Column 5 is OutCam, the first of the second side, so the bar goes in just before it.
            if (i == 5)
                parts << QStringLiteral("|");
            // Null is spelled out because toString would give an empty text, and a cleared camera
            // has to differ from a mask of 0.
            parts << (q.value(i).isNull() ? QStringLiteral("null") : q.value(i).toString());
        }
        return parts.join(u' ');
    }

    // Counts channels and ordinary cameras together, whatever their FlGl.
    int cameras() { return db->scalar(QStringLiteral("select count(*) from TALMO_CAMERAS")).toInt(); }
};

// Keeps the order of the rows, so comparing the result checks the sorting as well as the
// selection.
QStringList names(const QList<Channels::Row> &rows)
{
    QStringList out;
    for (const Channels::Row &r : rows)
        out << r.name;
    return out;
}

} // namespace

class TestChannelsStore : public QObject
{
    Q_OBJECT

    Site m_site;
    TDMTalmo &dm() { return *m_site.dm; }

private Q_SLOTS:
    // Qt Test calls this once before the tests and skips them if it fails.
    void initTestCase() { QVERIFY(m_site.setUp()); }
    // Qt Test calls this before each test function and again for each data row, so the rows of
    // deleteChannel do not see each other's doors.
    void init()
    {
        QVERIFY(m_site.db->exec(QStringLiteral("delete from CPOINT_DOORS")));
        QVERIFY(m_site.db->exec(QStringLiteral("delete from TALMO_CAMERAS")));
        // Fixes the next key at 100. insertAndUpdate expects that code, and insertFailure occupies
        // it beforehand to force a clash.
        QVERIFY(m_site.db->exec(QStringLiteral("update GENIDTAB set VINT = 100 where CODE = 'TALMO_GEN_CAMER'")));
    }

    // Only the channels, in key order, with every field the page shows.
    void listsChannelsOnly()
    {
        // The keys go in as 7, 3, 5, so insertion order cannot pass for key order. Key 3 has FlGl
        // 0 and must drop out, which leaves 5 (Rcv1) before 7 (Rcv2).
        QVERIFY(m_site.addCamera(7, QStringLiteral("Rcv2"), 1, QStringLiteral("Выход")));
        QVERIFY(m_site.addCamera(3, QStringLiteral("Камера ворот"), 0));
        QVERIFY(m_site.addCamera(5, QStringLiteral("Rcv1"), 1, QStringLiteral("Вход")));
        const QList<Channels::Row> rows = Channels::load(dm());
        // Must come before the index access below: QCOMPARE leaves the test on a mismatch, so
        // rows[0] is read only when two rows are there.
        QCOMPARE(names(rows), (QStringList{QStringLiteral("Rcv1"), QStringLiteral("Rcv2")}));
        QCOMPARE(rows[0].code, 5);
        QCOMPARE(rows[0].ipAddr, QStringLiteral("127.0.0.1:8090"));
        QCOMPARE(rows[0].streamUri, QStringLiteral("Вход"));
        QCOMPARE(rows[0].pressure, 70);
        QCOMPARE(rows[0].fvSpeed, 5);
    }

    // The offered number is the count plus one, so 2 channels give Rcv3. Eleven channels cover a
    // number of two digits.
    void newName_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << 0 << QStringLiteral("Rcv1");
        QTest::newRow("two") << 2 << QStringLiteral("Rcv3");
        QTest::newRow("three") << 3 << QStringLiteral("Rcv4");
        QTest::newRow("eleven") << 11 << QStringLiteral("Rcv12");
    }
    void newName()
    {
        QFETCH(int, count);
        QFETCH(QString, name);
        QCOMPARE(Channels::newName(count), name);
    }

    // The warnings of switching on and of accepting, first failing field first.
    void dialogChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("save");
        const QString noName = QStringLiteral("Укажите название канала!");
        const QString noSender = QStringLiteral("Выберите имя передатчика!");
        const QString noIp = QStringLiteral("Укажите IP адрес сервера!");
        // A missing sender has two texts: switching on asks to choose one, accepting asks to poll
        // the server first.
        const QString ask = QStringLiteral("Опросите сервер и выберите передатчик!");
        const QString ip = QStringLiteral("localhost");
        const QString in = QStringLiteral("Вход");
        QTest::newRow("complete") << QStringLiteral("Rcv1") << ip << in << QString() << QString();
        QTest::newRow("nothing") << QString() << QString() << QString() << noName << noName;
        QTest::newRow("no name") << QString() << ip << in << noName << noName;
        QTest::newRow("no sender") << QStringLiteral("Rcv1") << ip << QString() << noSender << ask;
        // Switching on takes the address as it is; accepting wants one.
        QTest::newRow("no address") << QStringLiteral("Rcv1") << QString() << in << QString() << noIp;
        // Fixes the order of the checks on accepting: with both fields empty the address is
        // reported before the sender. Switching on does not look at the address, so it names the
        // sender.
        QTest::newRow("no address nor sender") << QStringLiteral("Rcv1") << QString() << QString() << noSender << noIp;
    }
    void dialogChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, ip);
        QFETCH(QString, sender);
        QFETCH(QString, view);
        QFETCH(QString, save);
        QCOMPARE(Channels::viewWarning(name, sender), view);
        // The pressure is a constant 80 because no warning depends on it in these cases.
        QCOMPARE(Channels::saveWarning({name, ip, sender, 80}), save);
    }

    // A new channel takes its key from the generator and is a channel (FlGl 1).
    void insertAndUpdate()
    {
        const Channels::Row r = Channels::insert(
            dm(), {QStringLiteral("Rcv1"), QStringLiteral("127.0.0.1:9000"), QStringLiteral("Вход"), 55});
        // The new row takes the generator's value as it stood, 100, and the generator then moves
        // on to 101.
        QCOMPARE(r.code, 100);
        QCOMPARE(m_site.db->scalar(QStringLiteral("select VINT from GENIDTAB where CODE = 'TALMO_GEN_CAMER'")).toInt(),
                 101);
        QCOMPARE(m_site.db->scalar(QStringLiteral("select FlGl from TALMO_CAMERAS where CODE = 100")).toInt(), 1);
        QList<Channels::Row> rows = Channels::load(dm());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].name, QStringLiteral("Rcv1"));
        QCOMPARE(rows[0].ipAddr, QStringLiteral("127.0.0.1:9000"));
        QCOMPARE(rows[0].streamUri, QStringLiteral("Вход"));
        QCOMPARE(rows[0].pressure, 55);

        // The rate is changed directly in the table and the row loaded again, so the 12 checked at
        // the end shows that update leaves this column alone.
        QVERIFY(m_site.db->exec(QStringLiteral("update TALMO_CAMERAS set FVSPEED = 12 where CODE = 100")));
        rows = Channels::load(dm());
        Channels::update(dm(), rows[0],
                         {QStringLiteral("Стоянка"), QStringLiteral("srv:81"), QStringLiteral("Стоянка"), 100});
        // update also writes the new values into the row it is given, so the caller's list is
        // current without another load.
        QCOMPARE(rows[0].name, QStringLiteral("Стоянка"));
        // value(0) gives a default row when the list is empty, so a lost channel fails the
        // comparisons instead of indexing past the end.
        const Channels::Row stored = Channels::load(dm()).value(0);
        QCOMPARE(stored.name, QStringLiteral("Стоянка"));
        QCOMPARE(stored.ipAddr, QStringLiteral("srv:81"));
        QCOMPARE(stored.streamUri, QStringLiteral("Стоянка"));
        QCOMPARE(stored.pressure, 100);
        // The capture rate is not this page's.
        QCOMPARE(stored.fvSpeed, 12);
    }

    // A failed post raises the database's error and keeps nothing.
    void insertFailure()
    {
        QVERIFY(m_site.addCamera(100, QStringLiteral("Камера"), 0));
        try {
            Channels::insert(dm(), {QStringLiteral("Rcv1"), QStringLiteral("localhost"), QStringLiteral("Вход"), 100});
            QFAIL("no error");
        } catch (const DbError &e) {
            // What was being saved in Russian, then the database's own text.
            const QString lead = QStringLiteral("Не удалось сохранить видеоканал «Rcv1»: ");
            QVERIFY2(e.text().startsWith(lead), qPrintable(e.text()));
            QVERIFY(e.text().size() > lead.size());
        }
        QCOMPARE(m_site.cameras(), 1);
        QVERIFY(Channels::load(dm()).isEmpty());
    }

    void inUseMessage()
    {
        // The names are joined by a comma and a space, in the order given, and a line break ends
        // the list. deleteChannel relies on this form when it takes the names out of the warning.
        QCOMPARE(
            Channels::inUseMessage(QStringLiteral("Rcv2"), {QStringLiteral("WS-OTHER"), QStringLiteral("WS-THIRD")}),
            QStringLiteral("Видеоканал Rcv2 в данный момент может использоваться на компьютерах: WS-OTHER, "
                           "WS-THIRD\nУдалите настройки, связанные с этим видеоканалом, на закладке \"Проходы\" на "
                           "перечисленных рабочих местах \"Талмо\", а затем удалите видеоканал."));
    }

    // Deleting: kept while doors of other workstations use the channel,
    // otherwise this workstation's doors lose it with their masks.
    void deleteChannel_data()
    {
        QTest::addColumn<QList<int>>("doors"); // triples: point, InpCam, OutCam
        QTest::addColumn<QStringList>("computers");
        QTest::addColumn<QStringList>("after"); // the doors' cameras and masks after
        const QString both = QStringLiteral("5 10 110 20 220 | 5 30 130 40 240");
        const QString other = QStringLiteral("6 10 110 20 220 | 6 30 130 40 240");
        QTest::newRow("unused") << QList<int>{kHere, 6, 6} << QStringList() << QStringList{other};
        // Each side is cleared on its own. Door 1 uses channel 5 for Inp only, so that side
        // becomes null with a zero mask, while its Out mask 30 130 40 240 stays although that
        // camera was null already. Door 2 loses only its Out side, and door 3, on camera 6, is
        // untouched.
        QTest::newRow("this workstation's doors only")
            << QList<int>{kHere, 5, 0, kHere, 6, 5, kHere, 6, 6} << QStringList()
            << QStringList{QStringLiteral("null 0 0 0 0 | null 30 130 40 240"),
                           QStringLiteral("6 10 110 20 220 | null 0 0 0 0"), other};
        // One foreign door is enough to refuse the deletion, and then this workstation's own door
        // keeps its camera and masks too.
        QTest::newRow("another workstation")
            << QList<int>{kHere, 5, 5, kOther, 0, 5} << QStringList{QStringLiteral("WS-OTHER")}
            << QStringList{both, QStringLiteral("null 10 110 20 220 | 5 30 130 40 240")};
        // One name per door row.
        QTest::newRow("two workstations, three doors")
            << QList<int>{kOther, 5, 0, kThird, 5, 5, kOther, 0, 5}
            << QStringList{QStringLiteral("WS-OTHER"), QStringLiteral("WS-THIRD"), QStringLiteral("WS-OTHER")}
            << QStringList{QStringLiteral("5 10 110 20 220 | null 30 130 40 240"), both,
                           QStringLiteral("null 10 110 20 220 | 5 30 130 40 240")};
    }
    void deleteChannel()
    {
        QFETCH(QList<int>, doors);
        QFETCH(QStringList, computers);
        QFETCH(QStringList, after);
        QVERIFY(m_site.addCamera(5, QStringLiteral("Rcv1"), 1, QStringLiteral("Вход")));
        QVERIFY(m_site.addCamera(6, QStringLiteral("Камера"), 0));
        // Door numbers for DN, one per triple, so a data row can describe at most eight doors.
        QList<int> doorNs{1, 2, 5, 6, 7, 8, 9, 10};
        // Walks the triples: i = 3 is the second one and gives door N = 2 with DN 2, and i = 6
        // gives N = 3 with DN 5. N counts from 1, which the closing loop over the expected doors
        // depends on.
        for (int i = 0; i + 2 < doors.size(); i += 3)
            QVERIFY(m_site.addDoor(i / 3 + 1, doors[i], doorNs[i / 3], doors[i + 1], doors[i + 2]));
        QVERIFY(m_site.db->exec(QStringLiteral("update CPOINT_DOORS set NPP = N")));

        // Camera 6 has FlGl 0, so the only row loaded is channel 5.
        const Channels::Row row = Channels::load(dm()).value(0);
        const Channels::DeleteResult r = Channels::deleteChannel(dm(), row, kHere);
        if (computers.isEmpty()) {
            QVERIFY(r.deleted);
            QVERIFY(r.warning.isEmpty());
            // Two cameras were stored, so one left means that a single row went.
            QCOMPARE(m_site.cameras(), 1);
        } else {
            QVERIFY(!r.deleted);
            // The computers in the order the database gives the rows.
            const QString prefix =
                QStringLiteral("Видеоканал Rcv1 в данный момент может использоваться на компьютерах: ");
            QVERIFY2(r.warning.startsWith(prefix), qPrintable(r.warning));
            // Cuts the names out of the warning: drops the prefix, keeps the text up to the first
            // line break and splits it, so "WS-OTHER, WS-THIRD" gives two entries.
            QStringList listed = r.warning.mid(prefix.size()).section(u'\n', 0, 0).split(QStringLiteral(", "));
            // Building the message again from the names found checks the wording after the list as
            // well, without fixing their order.
            QCOMPARE(r.warning, Channels::inUseMessage(QStringLiteral("Rcv1"), listed));
            // Sorting both lists removes the dependence on row order but keeps repeats, so
            // WS-OTHER with two doors must still appear twice.
            listed.sort();
            computers.sort();
            QCOMPARE(listed, computers);
            QCOMPARE(m_site.cameras(), 2);
        }
        // Runs after both outcomes: a refused deletion must leave the doors as they were, a
        // completed one must have cleared them.
        for (int i = 0; i < after.size(); ++i)
            QCOMPARE(m_site.door(i + 1), after[i]);
    }

    // The answer of Request code 20 read as the dialog shows it.
    void readSenders_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QVariantList>("result");
        QTest::addColumn<QStringList>("senders");
        QTest::addColumn<QString>("error");
        // Ends in a line break because the reason for the failed call follows on a second line.
        const QString found = QStringLiteral("На указанном сервере передатчиков не обнаружено!\n");
        // The first element is the server's own status and is not a sender; the names start at the
        // second.
        QTest::newRow("senders") << 0
                                 << QVariantList{QStringLiteral("200"), QStringLiteral("Вход"), QStringLiteral("Выход"),
                                                 QStringLiteral("Стоянка")}
                                 << QStringList{QStringLiteral("Вход"), QStringLiteral("Выход"),
                                                QStringLiteral("Стоянка")}
                                 << QString();
        QTest::newRow("none on the server") << 0 << QVariantList{QStringLiteral("200")} << QStringList() << QString();
        // The call itself succeeded with status 0 but brought no server status, so the text
        // differs from that of a failed call and leaves the reason out.
        QTest::newRow("empty answer") << 0 << QVariantList() << QStringList()
                                      << QStringLiteral("Не получили список передатчиков!");
        QTest::newRow("null element") << 0 << QVariantList{QVariant()} << QStringList()
                                      << QStringLiteral("Не получили список передатчиков!");
        // Another status of the server: an empty list without a word.
        QTest::newRow("not 200") << -4 << QVariantList{QStringLiteral("404")} << QStringList() << QString();
        QTest::newRow("refused login") << -4 << QVariantList{QStringLiteral("401")} << QStringList() << QString();
        // The same -4 as in the two rows above, but with nothing in the result. The reason is
        // reported only when no server status came back.
        QTest::newRow("no answer") << -4 << QVariantList() << QStringList()
                                   << found + QStringLiteral("connection refused");
        QTest::newRow("bad address") << -2 << QVariantList() << QStringList() << found + QStringLiteral("bad address");
    }
    void readSenders()
    {
        QFETCH(int, status);
        QFETCH(QVariantList, result);
        QFETCH(QStringList, senders);
        QFETCH(QString, error);
        // The reason is passed in every case, also where the expected error is empty or lacks it,
        // so the test notices if it leaks into those answers.
        const QString reason = status == -2 ? QStringLiteral("bad address") : QStringLiteral("connection refused");
        const Channels::SendersAnswer a = Channels::readSenders(status, result, reason);
        QCOMPARE(a.senders, senders);
        QCOMPARE(a.error, error);
    }
};

// The moc file has to be included below because the Q_OBJECT class is defined in this source file
// and not in a header.
TALMO_DB_TEST_MAIN(TestChannelsStore, QGuiApplication)
#include "tst_channelsstore.moc"
