// The passages and IP cameras pages without their widgets, against a real
// database: door rows added from the chooser's choice up to the limit, the
// rule before a door row is posted, the chooser's kinds, cameras created,
// checked against other workstations and deleted, and what the mask dialogs
// are given.

#include "talmo/core/Startup.h"
#include "talmo/db/DbError.h"
#include "talmo/db/MData.h"
#include "talmo/settings/Doors.h"
#include "tests/support/DataModuleSite.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using Doors::CameraRow;
using Doors::DoorRow;
using Doors::Mask;

namespace {

// Workstation 1 "WS-SET" and another one, 2 "WS-OTHER", on a fresh database
// with the ACS's demo site.
struct Site : TestSupport::DataModuleSite
{
    // Runs the base class steps and then the SQL in one short-circuit chain, so the first failure
    // returns false and init() reports it. The rows of CPOINTS come last because they need the
    // connected and installed database.
    bool setUp()
    {
        if (!openAcs(QStringLiteral("WS-SET")) || !connect() || !install())
            return false;
        // Has to agree with row N=1 of CPOINTS below and with the literal 1 that the tests hand to
        // load, addDoors and deleteCamera as the workstation.
        state.pointNumber = 1;
        // Keys of the rows written here directly stay below the generator's.
        return db->exec(QStringLiteral("update GENIDTAB set VINT=1000 where CODE='TALMO_GEN_DOORS'"))
            && db->exec(QStringLiteral("insert into CPOINTS (N, FPCNAME) values (1, 'WS-SET')"))
            && db->exec(QStringLiteral("insert into CPOINTS (N, FPCNAME) values (2, 'WS-OTHER')"));
    }

    // Writes a door row straight into the table, past Doors::post and its rule, so a test can
    // start from any state. Dir is 3 and the masks are fixed at 1,2,30,40 for entry and 5,6,70,80
    // for exit, even when a camera code is 0; later checks compare against exactly these numbers.
    bool addDoor(int n, int point, int door, int npp, int inpCam = 0, int outCam = 0)
    {
        return db->exec(QStringLiteral("insert into CPOINT_DOORS (N, PN, DN, NPP, Dir, CBtn, InpCam, OutCam, InpX1, "
                                       "InpY1, InpX2, InpY2, OutX1, OutY1, OutX2, OutY2) values (%1, %2, %3, %4, 3, "
                                       "'1', %5, %6, 1, 2, 30, 40, 5, 6, 70, 80)")
                            .arg(n)
                            .arg(point)
                            .arg(door)
                            .arg(npp)
                            .arg(inpCam)
                            .arg(outCam));
    }
    // The name goes into the SQL text as it is, so it must contain no apostrophe and no place
    // marker such as %3. With flGl 0 the row counts as an IP camera, with 1 as a channel that
    // loadCameras leaves out.
    bool addCamera(int code, const QString &name, int flGl = 0)
    {
        return db->exec(QStringLiteral("insert into TALMO_CAMERAS (CODE, NAME, IP_ADDR, SnapShotFile, FlGl, PRESSURE) "
                                       "values (%1, '%2', '127.0.0.1', 'snap.jpg', %3, 80)")
                            .arg(code)
                            .arg(name)
                            .arg(flGl));
    }
    QVariant scalar(const QString &sql) { return db->scalar(sql); }
    // DN of workstation 1's doors by position.
    QList<int> listed()
    {
        QList<int> out;
        for (const DoorRow &r : Doors::load(*dm, 1))
            out.append(r.DN);
        return out;
    }
};

} // namespace

// Needed so that a Mask can travel through QTest::addColumn and QFETCH in maskShown. The macro
// specialises a Qt template and therefore has to stand at global scope, outside the unnamed
// namespace, and before the first use.
Q_DECLARE_METATYPE(Doors::Mask)

class TestDoorsStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<Site> m_site;
    // Like dm(), this dereferences m_site unchecked and is valid only between init() and
    // cleanup().
    Site &site() { return *m_site; }
    TDMTalmo &dm() { return *m_site->dm; }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so every row
    // starts from a newly built site and may use the same keys, such as door row 1, as the one
    // before it.
    void init()
    {
        m_site = std::make_unique<Site>();
        QVERIFY(site().setUp());
    }
    // Runs after a failed test as well, so the old site is destroyed before init() builds the next
    // one.
    void cleanup() { m_site.reset(); }

    void doorNumbers_data()
    {
        QTest::addColumn<QString>("dn");
        QTest::addColumn<QList<int>>("doors");
        QTest::newRow("none") << QString() << QList<int>{};
        // A single door comes without a comma, while a marked list starts with one; chosenDN
        // produces both forms, and both have to be read here.
        QTest::newRow("current row alone") << QStringLiteral("7") << QList<int>{7};
        QTest::newRow("marked rows") << QStringLiteral(",5,1,8") << QList<int>{5, 1, 8};
        // Split at the commas this gives an empty piece, x, 3, another empty piece and 4. Only 3
        // and 4 convert to numbers, and the rest must vanish rather than turn into door 0.
        QTest::newRow("pieces that are no numbers") << QStringLiteral(",x,3,,4") << QList<int>{3, 4};
    }
    void doorNumbers()
    {
        QFETCH(QString, dn);
        QFETCH(QList<int>, doors);
        QCOMPARE(Doors::doorNumbers(dn), doors);
    }

    // Three doors at once: in the order chosen, positioned after the highest
    // position of the whole table, no buttons, no delays, both directions in
    // one window, no cameras; a listed door is not added again.
    void addThreeDoors()
    {
        QVERIFY(site().addDoor(1, 2, 1, 7)); // another workstation's door holds the highest position
        QVERIFY(site().addDoor(2, 1, 2, 1));
        // Read before the doors are added. setUp() put the generator at 1000, so new keys can be
        // told from the handwritten 1 and 2; the check below asks only for at least this value,
        // not for an exact key.
        const int firstKey =
            site().scalar(QStringLiteral("select VINT from GENIDTAB where CODE='TALMO_GEN_DOORS'")).toInt();
        Doors::AddResult r;
        try {
            // Door 2 is listed already and 5 is named twice, so of the five numbers only 5, 8 and
            // 12 are left to add.
            r = Doors::addDoors(dm(), 1, QStringLiteral(",5,2,8,12,5"));
        } catch (const DbError &e) {
            QFAIL(qPrintable(e.text()));
        }
        QVERIFY(r.refused.isEmpty());
        QCOMPARE(r.added.size(), 3);
        QList<DoorRow> rows = Doors::load(dm(), 1);
        QCOMPARE(rows.size(), 4);
        const QList<int> doors{5, 8, 12};
        for (int i = 0; i < 3; ++i) {
            // rows[0] is door 2 at position 1, so the new doors start at index 1. The highest
            // position in the table is the 7 of workstation 2, which gives the new rows 8, 9 and
            // 10 instead of 2, 3 and 4.
            const DoorRow &d = rows[i + 1];
            QCOMPARE(d.DN, doors[i]);
            QCOMPARE(d.N, r.added[i]);
            QVERIFY(*d.N >= firstKey);
            QCOMPARE(d.PN, 1);
            QCOMPARE(d.NPP, 8 + i);
            QCOMPARE(d.Dir, 0);
            QCOMPARE(d.CBtn, QStringLiteral("0"));
            QCOMPARE(d.InpCam, 0);
            QCOMPARE(d.OutCam, 0);
            QCOMPARE(d.InpDelay, 0);
            QCOMPARE(d.OutDelay, 0);
            QCOMPARE(d.InM(), Doors::MaskAbsent);
            QCOMPARE(d.OutM(), Doors::MaskAbsent);
        }
        // The test never wrote this name: for door 5 it has to come from the ACS's demo data when
        // the rows are loaded.
        QCOMPARE(rows[1].OPIS, QStringLiteral("Бухгалтерия"));
        // All listed: nothing happens.
        r = Doors::addDoors(dm(), 1, QStringLiteral(",8,2"));
        QVERIFY(r.refused.isEmpty());
        QVERIFY(r.added.isEmpty());
        QCOMPARE(Doors::count(dm(), 1), 4);
    }

    // The limit holds for the whole choice: one that would pass it is refused
    // as a whole; doors already listed do not count twice.
    void limit_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<QString>("dn");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("after");
        // 13 listed and 3 new make exactly 16, which is still allowed.
        QTest::newRow("up to the 16th") << 13 << QStringLiteral(",2,3,4") << false << 16;
        // 14 and 3 would make 17. Although two of the doors would fit, none is added and the count
        // stays at 14.
        QTest::newRow("one past") << 14 << QStringLiteral(",2,3,4") << true << 14;
        // Door 1 is among the 15 listed, so only door 2 is new and 15 + 1 = 16 passes. Counting
        // both would give 17 and a refusal.
        QTest::newRow("listed ones not counted") << 15 << QStringLiteral(",1,2") << false << 16;
        QTest::newRow("full, only listed") << 16 << QStringLiteral(",1") << false << 16;
    }
    void limit()
    {
        QFETCH(int, before);
        QFETCH(QString, dn);
        QFETCH(bool, refused);
        QFETCH(int, after);
        // Door 1 listed; the rest count against the limit without being ACS doors.
        QVERIFY(site().addDoor(1, 1, 1, 1));
        // Adds before - 1 rows, which together with door 1 make the wanted number. For 13 these
        // are the keys 101 to 112 and the doors 1001 to 1012, clear of the door numbers that the
        // data rows choose.
        for (int i = 1; i < before; ++i)
            QVERIFY(site().addDoor(100 + i, 1, 1000 + i, i + 1));
        QCOMPARE(Doors::count(dm(), 1), before);
        const Doors::AddResult r = Doors::addDoors(dm(), 1, dn);
        QCOMPARE(r.refused,
                 refused ? QStringLiteral("На одном рабочем месте нельзя контролировать более 16-ти проходов!")
                         : QString());
        QCOMPARE(Doors::count(dm(), 1), after);
    }

    // A direction not controlled, or without a camera, loses camera and mask;
    // delays stay.
    void beforePost_data()
    {
        QTest::addColumn<int>("dir");
        QTest::addColumn<int>("inpCam");
        QTest::addColumn<int>("outCam");
        QTest::addColumn<bool>("inpKept");
        QTest::addColumn<bool>("outKept");
        // With Dir 0 both directions share one window and both count as controlled, so neither
        // camera is dropped.
        QTest::newRow("one window") << 0 << 3 << 4 << true << true;
        QTest::newRow("entry only") << 1 << 3 << 4 << true << false;
        QTest::newRow("exit only") << 2 << 3 << 4 << false << true;
        QTest::newRow("entry and exit") << 3 << 3 << 4 << true << true;
        // Dir 3 controls both directions, but entry has no camera. Its mask must go although the
        // direction itself is still watched.
        QTest::newRow("no entry camera") << 3 << 0 << 4 << false << true;
        QTest::newRow("no exit camera") << 0 << 3 << 0 << true << false;
    }
    void beforePost()
    {
        QFETCH(int, dir);
        QFETCH(int, inpCam);
        QFETCH(int, outCam);
        QFETCH(bool, inpKept);
        QFETCH(bool, outKept);
        QVERIFY(site().addDoor(1, 1, 5, 1, 3, 4));
        // value(0) yields an empty DoorRow if nothing was loaded, so a failed load shows up in the
        // comparisons below instead of as an index out of range.
        DoorRow r = Doors::load(dm(), 1).value(0);
        r.Dir = dir;
        r.InpCam = inpCam;
        r.OutCam = outCam;
        r.InpDelay = 2;
        r.OutDelay = 3;
        Doors::post(dm(), r, false);
        const DoorRow stored = *Doors::reload(dm(), 1);
        // Compares the stored row with the caller's own copy, so post() must apply the rule to r
        // as well as to the table. For "exit only" r was given InpCam 3; if post() cleared it only
        // in the database, r would still hold 3 against a stored 0.
        QCOMPARE(stored, r);
        QCOMPARE(stored.Dir, dir);
        QCOMPARE(stored.InpCam, inpKept ? 3 : 0);
        // The outer parentheses keep the preprocessor from taking the commas inside the braces for
        // separators of macro arguments.
        QCOMPARE(stored.Inp, (inpKept ? Mask{1, 2, 30, 40} : Mask{}));
        QCOMPARE(stored.OutCam, outKept ? 4 : 0);
        QCOMPARE(stored.Out, (outKept ? Mask{5, 6, 70, 80} : Mask{}));
        QCOMPARE(stored.InpDelay, 2);
        QCOMPARE(stored.OutDelay, 3);
    }

    void maskShown_data()
    {
        QTest::addColumn<Mask>("mask");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << Mask{} << QStringLiteral("нет");
        // One coordinate other than zero is enough for a mask to count as present; this row and
        // the next try a different one each.
        QTest::newRow("only X2") << Mask{0, 0, 5, 0} << QStringLiteral("есть");
        QTest::newRow("only Y1") << Mask{0, 1, 0, 0} << QStringLiteral("есть");
        QTest::newRow("whole") << Mask{1, 2, 3, 4} << QStringLiteral("есть");
    }
    void maskShown()
    {
        QFETCH(Mask, mask);
        QFETCH(QString, shown);
        DoorRow r;
        r.Inp = mask;
        QCOMPARE(r.InM(), shown);
        // Out is still empty here, so this shows that the text for one direction does not depend
        // on the mask of the other.
        QCOMPARE(r.OutM(), QStringLiteral("нет"));
        r.Out = mask;
        QCOMPARE(r.OutM(), shown);
    }

    // A failing post raises the database's error and writes nothing; the
    // table answers its own values again afterwards. Deleting takes the row.
    void failedPostAndDelete()
    {
        QVERIFY(site().addDoor(1, 1, 5, 1, 3, 4));
        QVERIFY(site().addDoor(2, 1, 6, 2));
        DoorRow r = Doors::load(dm(), 1).value(0);
        const DoorRow stored = r;
        r.NPP = 9;
        r.Dir = 2;
        QVERIFY(site().db->exec(QStringLiteral("alter table CPOINT_DOORS rename to CPOINT_DOORS_away")));
        QString error;
        try {
            Doors::post(dm(), r, false);
        } catch (const DbError &e) {
            error = e.text();
        }
        QVERIFY(site().db->exec(QStringLiteral("alter table CPOINT_DOORS_away rename to CPOINT_DOORS")));
        // What was being saved in Russian, then the database's own text.
        QVERIFY2(error.startsWith(QStringLiteral("Не удалось сохранить проход «%1»: ").arg(r.OPIS)), qPrintable(error));
        QVERIFY(error.size() > QStringLiteral("Не удалось сохранить проход «%1»: ").arg(r.OPIS).size());
        QCOMPARE(*Doors::reload(dm(), 1), stored);
        Doors::deleteDoor(dm(), 1);
        QCOMPARE(site().listed(), QList<int>{6});
        QVERIFY(!Doors::reload(dm(), 1));
    }

    // The chooser's kinds: the ACS's passages by controller line, address and
    // input; the fire exit (sensor type 5) never shows.
    void chooser_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QList<int>>("doors");
        // Choices 0, 1 and 2 split the twelve passages with no overlap, and choice 3 lists them
        // all. The lists are compared with their order.
        QTest::newRow("turnstiles") << 0 << QList<int>{1, 2, 3, 4, 11};
        QTest::newRow("barriers") << 1 << QList<int>{8, 9};
        QTest::newRow("doors") << 2 << QList<int>{5, 6, 7, 10, 12};
        QTest::newRow("all") << 3 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    }
    void chooser()
    {
        QFETCH(int, choice);
        QFETCH(QList<int>, doors);
        QList<int> got;
        for (const Doors::ChooserRow &r : Doors::chooserRows(dm(), choice))
            got.append(r.N);
        QCOMPARE(got, doors);
    }

    void chosenDN_data()
    {
        QTest::addColumn<QList<int>>("marked");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("dn");
        // The marks are row indexes, not door numbers: 3, 0 and 1 sorted are 0, 1 and 3, which
        // name the doors 10, 11 and 13. The current row 2 is ignored as soon as anything is
        // marked.
        QTest::newRow("marked, in the grid's order") << QList<int>{3, 0, 1} << 2 << QStringLiteral(",10,11,13");
        QTest::newRow("none marked: the current row") << QList<int>{} << 2 << QStringLiteral("12");
        QTest::newRow("no row at all") << QList<int>{} << -1 << QString();
    }
    void chosenDN()
    {
        QFETCH(QList<int>, marked);
        QFETCH(int, current);
        QFETCH(QString, dn);
        const QList<Doors::ChooserRow> rows{{10, {}}, {11, {}}, {12, {}}, {13, {}}};
        QCOMPARE(Doors::chosenDN(rows, marked, current), dn);
    }

    // A new camera: "Cam" and its code, quality 100, an IP camera; posted,
    // changed and shown by its snapshot address.
    void newCamera()
    {
        QVERIFY(site().db->exec(QStringLiteral("update GENIDTAB set VINT=12 where CODE='TALMO_GEN_CAMER'")));
        CameraRow c = Doors::newCamera(dm());
        QCOMPARE(c.CODE, 12);
        QCOMPARE(c.NAME, QStringLiteral("Cam12"));
        QCOMPARE(c.PRESSURE, 100);
        QCOMPARE(c.FlGl, 0);
        QCOMPARE(Doors::snapshotAddress(c), QString());
        Doors::postCamera(dm(), c, true);
        c.IP_ADDR = QStringLiteral("127.0.0.1:8081");
        c.SnapShotFile = QStringLiteral("cgi/snap.jpg");
        c.C_USER = QStringLiteral("viewer");
        c.C_PSW = QStringLiteral("s3cret");
        Doors::postCamera(dm(), c, false);
        QCOMPARE(Doors::loadCameras(dm()), QList<CameraRow>{c});
        QCOMPARE(Doors::snapshotAddress(c), QStringLiteral("http://127.0.0.1:8081/cgi/snap.jpg"));
        // Quality is at most 100: the page refuses more before writing, and
        // the database's refusal names the camera, without its password.
        c.PRESSURE = 150;
        QVERIFY(!Doors::checkCamera(c).isEmpty());
        QString error;
        try {
            Doors::postCamera(dm(), c, false);
        } catch (const DbError &e) {
            error = e.text();
        }
        QVERIFY2(error.startsWith(QStringLiteral("Не удалось сохранить камеру «Cam12»: ")), qPrintable(error));
        QVERIFY(error.size() > QStringLiteral("Не удалось сохранить камеру «Cam12»: ").size());
        QVERIFY(!error.contains(c.C_PSW));
        QCOMPARE(Doors::reloadCamera(dm(), 12)->PRESSURE, 100);
    }

    // The camera look-up: the blank first, then cameras and channels by name;
    // the cameras page lists only IP cameras, by code.
    void lookup()
    {
        QVERIFY(site().addCamera(1, QStringLiteral("Ворота")));
        QVERIFY(site().addCamera(2, QStringLiteral("Апатиты"), 1));
        QVERIFY(site().addCamera(3, QStringLiteral("Бюро")));
        QList<QPair<int, QString>> got;
        for (const Doors::LookupEntry &e : Doors::lookupList(Doors::allCameras(dm())))
            got.append({e.code, e.name});
        // The blank entry carries code 0, the value that stands for no camera in a door row. The
        // others follow by name, so their codes come as 2, 3, 1.
        QCOMPARE(got,
                 (QList<QPair<int, QString>>{{0, QStringLiteral(" ")},
                                             {2, QStringLiteral("Апатиты")},
                                             {3, QStringLiteral("Бюро")},
                                             {1, QStringLiteral("Ворота")}}));
        QList<int> cameras;
        for (const CameraRow &c : Doors::loadCameras(dm()))
            cameras.append(c.CODE.value_or(-1));
        QCOMPARE(cameras, (QList<int>{1, 3}));
    }

    // A camera that other workstations use is named with them, one per door
    // row; one only this workstation uses is let go by its doors, then deleted.
    void deleteCamera()
    {
        QVERIFY(site().addCamera(7, QStringLiteral("Cam7")));
        QVERIFY(site().addCamera(8, QStringLiteral("Cam8")));
        // Cameras 7 and 8 swap directions between the two doors of workstation 1, while
        // workstation 2 uses only camera 8, once for entry and once for exit. WS-OTHER therefore
        // appears twice in the message, and a search of only one column would show it once.
        QVERIFY(site().addDoor(1, 1, 1, 1, 7, 8));
        QVERIFY(site().addDoor(2, 1, 2, 2, 8, 7));
        QVERIFY(site().addDoor(3, 2, 3, 3, 8, 0));
        QVERIFY(site().addDoor(4, 2, 4, 4, 0, 8));
        const CameraRow used = *Doors::reloadCamera(dm(), 8);
        QCOMPARE(Doors::otherComputersMessage(dm(), used, 1),
                 QStringLiteral("Камера Cam8 в данный момент может использоваться на компьютерах: WS-OTHER, WS-OTHER\n"
                                "Удалите настройки, связанные с этой камерой, на закладке \"Проходы\" на перечисленных "
                                "рабочих местах \"Талмо\", а затем удалите камеру."));
        const CameraRow own = *Doors::reloadCamera(dm(), 7);
        QCOMPARE(Doors::otherComputersMessage(dm(), own, 1), QString());
        Doors::deleteCamera(dm(), 7, 1);
        QVERIFY(!Doors::reloadCamera(dm(), 7));
        // The reference becomes NULL, not 0. It is read by plain SQL because the loaded DoorRow
        // gives a number.
        QVERIFY(site().scalar(QStringLiteral("select InpCam from CPOINT_DOORS where N=1")).isNull());
        QVERIFY(site().scalar(QStringLiteral("select OutCam from CPOINT_DOORS where N=2")).isNull());
        const QList<DoorRow> rows = Doors::load(dm(), 1);
        // Only the direction that used camera 7 loses its mask. The other direction of the same
        // door keeps camera 8 and its coordinates, and door 2 shows the same with the directions
        // reversed.
        QCOMPARE(rows[0].Inp, Mask{});
        QCOMPARE(rows[0].OutCam, 8);
        QCOMPARE(rows[0].Out, (Mask{5, 6, 70, 80}));
        QCOMPARE(rows[1].InpCam, 8);
        QCOMPARE(rows[1].Inp, (Mask{1, 2, 30, 40}));
        QCOMPARE(rows[1].Out, Mask{});
    }

    // What the mask dialogs and the test frame are given, or the warning.
    void maskRequest_data()
    {
        QTest::addColumn<int>("flGl");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("snapshot");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("fIn");
        QTest::addColumn<bool>("shown");
        QTest::newRow("camera, entry") << 0 << "10.0.0.5"
                                       << "snap.jpg"
                                       << "" << true << true;
        QTest::newRow("camera, exit") << 0 << "10.0.0.5"
                                      << "snap.jpg"
                                      << "" << false << true;
        // A sender does not make up for the missing snapshot: an IP camera needs both address and
        // snapshot, a channel needs its sender.
        QTest::newRow("camera without snapshot") << 0 << "10.0.0.5"
                                                 << ""
                                                 << "Ворота" << true << false;
        QTest::newRow("camera without address") << 0 << ""
                                                << "snap.jpg"
                                                << "" << true << false;
        QTest::newRow("channel") << 1 << "10.0.0.9"
                                 << ""
                                 << "Ворота" << false << true;
        QTest::newRow("channel without sender") << 1 << "10.0.0.9"
                                                << "snap.jpg"
                                                << "" << true << false;
    }
    void maskRequest()
    {
        QFETCH(int, flGl);
        QFETCH(QString, address);
        QFETCH(QString, snapshot);
        QFETCH(QString, sender);
        QFETCH(bool, fIn);
        QFETCH(bool, shown);
        CameraRow c;
        c.CODE = 4;
        c.NAME = QStringLiteral("Стоянка");
        c.FlGl = flGl;
        c.IP_ADDR = address;
        c.SnapShotFile = snapshot;
        c.STREAM_URI = sender;
        c.C_USER = QStringLiteral("cam");
        c.C_PSW = QStringLiteral("campw");
        DoorRow r;
        // The two directions get different masks so that req->start below shows which one was
        // picked by fIn.
        r.Inp = {0, 0, 0, 9}; // "есть"
        r.Out = {};           // "нет"
        QString warning;
        const auto req = Doors::maskRequest(c, r, fIn, QStringLiteral("Administrator"), QStringLiteral("vpw"),
                                            QStringLiteral("/opt/talmo/"), &warning);
        QCOMPARE(req.has_value(), shown);
        QCOMPARE(warning, shown ? QString() : QStringLiteral("Не все параметры для камеры заданы!"));
        // The test frame exists for IP cameras only, and it must be granted or refused under the
        // same condition as the mask dialog.
        if (flGl == 0) {
            const auto test = Doors::testFrameRequest(c, &warning);
            QCOMPARE(test.has_value(), shown);
            if (test) {
                QVERIFY(test->testFrame);
                QCOMPARE(test->address, address);
                QCOMPARE(test->snapshot, snapshot);
                QCOMPARE(test->password, QStringLiteral("campw"));
            }
        }
        if (!req)
            return;
        QVERIFY(!req->testFrame);
        QCOMPARE(req->address, address);
        QCOMPARE(req->start, (fIn ? Mask{0, 0, 0, 9} : Mask{}));
        // A channel is opened with the user and password passed to maskRequest and found by the
        // camera's name, while an IP camera uses the login from its own record. The temporary file
        // is the given folder plus a fixed name, and an IP camera gets none.
        if (flGl == 1) {
            QCOMPARE(req->kind, Doors::MaskRequest::Channel);
            QCOMPARE(req->user, QStringLiteral("Administrator"));
            QCOMPARE(req->password, QStringLiteral("vpw"));
            QCOMPARE(req->channel, QStringLiteral("Стоянка"));
            QCOMPARE(req->sender, sender);
            QCOMPARE(req->tempFile, QStringLiteral("/opt/talmo/tmp_vk.jpg"));
        } else {
            QCOMPARE(req->kind, Doors::MaskRequest::IpCamera);
            QCOMPARE(req->snapshot, snapshot);
            QCOMPARE(req->user, QStringLiteral("cam"));
            QCOMPARE(req->password, QStringLiteral("campw"));
            QVERIFY(req->tempFile.isEmpty());
        }
    }
};

TALMO_DB_TEST_MAIN(TestDoorsStore, QGuiApplication)
#include "tst_doorsstore.moc"
