// The passages and IP cameras pages of the settings dialog on a real site:
// doors added through the door chooser (answered by scheduled code) up to the
// limit, a direction change, removing, the mask buttons and the test frame
// through fake dialogs, cameras created and deleted against other
// workstations, and a database error while posting.

#include "ModalWatch.h"
#include "WindowSite.h"
#include "common/IniFile.h"
#include "talmo/db/MData.h"
#include "talmo/settings/CamerasPage.h"
#include "talmo/settings/ChDoor.h"
#include "talmo/settings/DoorsPage.h"
#include "talmo/settings/GridPage.h"
#include "talmo/settings/Settings.h"
#include "talmo/shell/MUnit.h"
#include "tests/support/ShownBoxes.h"
#include "tests/support/TestSupport.h"
#include "uikit/MessageBox.h"

#include <QButtonGroup>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

using Doors::Mask;

namespace {

const bool kScaled = [] {
    qputenv("TALMO_SUPERVISION_SCALE", "0.1");
    qputenv("NETSERV_TIMEOUT_MS", "800");
    return true;
}();

// Runs `act` on the door chooser once it is the active modal window. `seen`
// tells whether it showed. The watcher answered is a handle to stop it.
QPointer<QTimer> onChooser(std::function<void(TFChDoor *)> act, bool *seen)
{
    return whenModal<TFChDoor>(std::move(act), seen, 500);
}

// Marks the chooser's rows of `doors` (in the order given) and chooses.
void choose(TFChDoor *d, const QList<int> &doors)
{
    for (int door : doors) {
        for (int i = 0; i < d->rows().size(); ++i) {
            if (d->rows()[i].N == door)
                d->DBGridD->selectionModel()->select(d->DBGridD->model()->index(i, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    d->BBCheck->click();
}

const QString kOtherHost = QStringLiteral("WS-OTHER");
const QString kSecret = QStringLiteral("pw-7f3k");

} // namespace

Q_DECLARE_METATYPE(Mask)

class TestDoorsPages : public QObject
{
    Q_OBJECT

    WindowSite::Site m_site;
    std::unique_ptr<WindowSite::Run> m_run;

    TDMTalmo &dm() { return *m_run->dm; }
    RuntimeState &state() { return m_run->state; }
    int point() { return state().pointNumber; }
    std::unique_ptr<TFSettings> dialog() { return std::make_unique<TFSettings>(state(), dm(), m_run->w.get()); }
    QVariant scalar(const QString &sql) { return m_site.db->scalar(sql); }
    bool exec(const QString &sql) { return m_site.db->exec(sql); }
    QList<int> listed()
    {
        QList<int> out;
        QSqlQuery q(m_site.db->connection());
        q.exec(QStringLiteral("select DN from CPOINT_DOORS where PN=%1 order by NPP").arg(point()));
        while (q.next())
            out << q.value(0).toInt();
        return out;
    }
    QString cell(QAbstractItemModel *m, int row, int column) { return m->index(row, column).data().toString(); }

private Q_SLOTS:
    void initTestCase()
    {
        MessageBox::setRecording(true);
        QVERIFY(m_site.setUpWorkstation({{AcsDemo::DoorTurnstile1, 3}}));
        {
            IniFile ini(m_site.iniPath());
            QVERIFY(ini.writeBool(QStringLiteral("Params"), QStringLiteral("Log"), true));
        }
        m_run = std::make_unique<WindowSite::Run>(m_site, false);
        QVERIFY(!m_run->w->terminated());
        QVERIFY(point() > 0);
    }
    void cleanupTestCase()
    {
        m_run.reset();
        MessageBox::setRecording(false);
    }

    // Every case starts from: this workstation watching the turnstile (both
    // directions, entry camera 1 and exit camera 2 with masks) and the
    // accounts door (no cameras); another workstation using camera 2 at two
    // doors; cameras 1, 2 and 4 (no snapshot path) and channel 3.
    void init()
    {
        MessageBox::history().clear();
        QVERIFY(exec(QStringLiteral("delete from CPOINT_DOORS")));
        QVERIFY(exec(QStringLiteral("delete from TALMO_CAMERAS")));
        QVERIFY(exec(QStringLiteral("delete from CPOINTS where FPCNAME='%1'").arg(kOtherHost)));
        QVERIFY(exec(
            QStringLiteral("insert into CPOINTS (N, FPCNAME) values (%1, '%2')").arg(point() + 1).arg(kOtherHost)));
        QVERIFY(
            exec(QStringLiteral("update GENIDTAB set VINT=100 where CODE in ('TALMO_GEN_DOORS', 'TALMO_GEN_CAMER')")));
        const QString door = QStringLiteral(
            "insert into CPOINT_DOORS (N, PN, DN, NPP, Dir, CBtn, InpCam, InpDelay, InpX1, InpY1, InpX2, InpY2, "
            "OutCam, OutDelay, OutX1, OutY1, OutX2, OutY2) values (%1, %2, %3, %4, %5, '1', %6, 2, 0, 0, 0, 0, %7, 3, "
            "0, 0, 0, 0)");
        QVERIFY(exec(door.arg(1).arg(point()).arg(1).arg(1).arg(3).arg(1).arg(2)));
        QVERIFY(exec(door.arg(2).arg(point()).arg(5).arg(2).arg(0).arg(0).arg(0)));
        QVERIFY(exec(door.arg(3).arg(point() + 1).arg(3).arg(3).arg(3).arg(2).arg(0)));
        QVERIFY(exec(door.arg(4).arg(point() + 1).arg(4).arg(4).arg(3).arg(0).arg(2)));
        // The turnstile's entry mask, and an exit mask with only X2 set.
        QVERIFY(exec(
            QStringLiteral("update CPOINT_DOORS set InpX1=10, InpY1=5, InpX2=200, InpY2=150, OutX2=40 where N=1")));
        const QString camera = QStringLiteral("insert into TALMO_CAMERAS (CODE, NAME, IP_ADDR, SnapShotFile, C_USER, "
                                              "C_PSW, PRESSURE, FlGl, STREAM_URI) values (%1, '%2', '%3', '%4', "
                                              "'viewer', '%5', 80, %6, '%7')");
        QVERIFY(exec(camera.arg(1)
                         .arg(QStringLiteral("Вход"))
                         .arg(QStringLiteral("127.0.0.1:8081"))
                         .arg(QStringLiteral("snap.jpg"))
                         .arg(kSecret)
                         .arg(0)
                         .arg(QString())));
        QVERIFY(exec(camera.arg(2)
                         .arg(QStringLiteral("Выход"))
                         .arg(QStringLiteral("127.0.0.1:8082"))
                         .arg(QStringLiteral("snap.jpg"))
                         .arg(kSecret)
                         .arg(0)
                         .arg(QString())));
        QVERIFY(exec(camera.arg(3)
                         .arg(QStringLiteral("Стоянка"))
                         .arg(QStringLiteral("127.0.0.1:8090"))
                         .arg(QString())
                         .arg(QString())
                         .arg(1)
                         .arg(QStringLiteral("Стоянка"))));
        QVERIFY(exec(camera.arg(4)
                         .arg(QStringLiteral("Без снимка"))
                         .arg(QStringLiteral("127.0.0.1:8084"))
                         .arg(QString())
                         .arg(kSecret)
                         .arg(0)
                         .arg(QString())));
    }

    // The doors grid as the page opens: columns, names, look-ups and masks.
    void doorsGrid()
    {
        auto d = dialog();
        DoorsPage *p = d->doorsPage;
        QCOMPARE(p->objectName(), QStringLiteral("TSDoors"));
        QVERIFY(d->TSDoors->findChild<QTableView *>(QStringLiteral("DBGridDoors")));
        QVERIFY(!d->TSDoors->findChild<QLabel *>(QStringLiteral("LNotReady")));
        QAbstractItemModel *m = p->DBGridDoors->model();
        QCOMPARE(m->columnCount(), 10);
        QCOMPARE(m->rowCount(), 2);
        QCOMPARE(cell(m, 0, DoorsPage::OPIS), QStringLiteral("Проходная 1, турникет 1"));
        QCOMPARE(cell(m, 0, DoorsPage::Dir), QStringLiteral("Вход и выход"));
        QCOMPARE(m->index(0, DoorsPage::CBtn).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(cell(m, 0, DoorsPage::InpCam), QStringLiteral("Вход"));
        QCOMPARE(m->index(0, DoorsPage::InpCam).data(Qt::EditRole).toInt(), 1);
        QCOMPARE(cell(m, 0, DoorsPage::OutCam), QStringLiteral("Выход"));
        QCOMPARE(cell(m, 0, DoorsPage::InM), QStringLiteral("есть"));
        QCOMPARE(cell(m, 0, DoorsPage::OutM), QStringLiteral("есть")); // only X2 above 0
        QCOMPARE(cell(m, 1, DoorsPage::InpCam), QStringLiteral(" "));
        QCOMPARE(cell(m, 1, DoorsPage::InM), QStringLiteral("нет"));
        QCOMPARE(cell(m, 1, DoorsPage::OutM), QStringLiteral("нет"));
        // No rows made or dropped through the grid; the name is not edited.
        QVERIFY(!(m->flags(m->index(0, DoorsPage::OPIS)) & Qt::ItemIsEditable));
        QVERIFY(!(m->flags(m->index(0, DoorsPage::InM)) & Qt::ItemIsEditable));
        QVERIFY(m->flags(m->index(0, DoorsPage::Dir)) & Qt::ItemIsEditable);
        QVERIFY(!m->insertRows(0, 1));
        QVERIFY(!m->removeRows(0, 1));
        // The look-up: the blank, then every camera and channel by name.
        QStringList names;
        for (const Doors::LookupEntry &e : p->lookup())
            names << e.name;
        QCOMPARE(names,
                 (QStringList{QStringLiteral(" "), QStringLiteral("Без снимка"), QStringLiteral("Вход"),
                              QStringLiteral("Выход"), QStringLiteral("Стоянка")}));
        QVERIFY(p->lookupOpen());
        // A code no camera has shows blank.
        QVERIFY(exec(QStringLiteral("update CPOINT_DOORS set OutCam=77 where N=1")));
        p->reopen();
        QCOMPARE(cell(m, 0, DoorsPage::OutCam), QStringLiteral(" "));
        // A camera added meanwhile is in the look-up once the page is entered.
        QVERIFY(exec(QStringLiteral("update TALMO_CAMERAS set NAME='Ангар' where CODE=4")));
        d->PageControl1->setCurrentWidget(d->TSDoors);
        QCOMPARE(p->lookup().value(1).name, QStringLiteral("Ангар"));
        d->reject();
        QVERIFY(!p->lookupOpen());
        QCOMPARE(boxes(), Boxes());
    }

    // Three doors at once, in the order of the marked rows, after the listed
    // ones; the listed door among them is not added twice. The chooser's
    // kinds filter its rows.
    void addThreeDoors()
    {
        auto d = dialog();
        DoorsPage *p = d->doorsPage;
        bool seen = false;
        QStringList caption;
        QList<int> all, turnstiles, doors;
        onChooser(
            [&](TFChDoor *c) {
                caption << c->windowTitle() << QString::number(c->RGrTDoor->checkedId());
                auto rowsNow = [c] {
                    QList<int> n;
                    for (const Doors::ChooserRow &r : c->rows())
                        n << r.N;
                    return n;
                };
                all = rowsNow();
                c->RGrTDoor->button(0)->click();
                turnstiles = rowsNow();
                c->RGrTDoor->button(2)->click();
                doors = rowsNow();
                QCOMPARE(c->DBGridD->rowCount(), doors.size());
                choose(c, {10, 5, 7, 6});
            },
            &seen);
        p->sbAddDoor->click();
        QVERIFY(seen);
        QCOMPARE(caption,
                 (QStringList{QStringLiteral("Добавление прохода в список контролируемых"), QStringLiteral("3")}));
        QCOMPARE(all, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        QCOMPARE(turnstiles, (QList<int>{1, 2, 3, 4, 11}));
        QCOMPARE(doors, (QList<int>{5, 6, 7, 10, 12}));
        QCOMPARE(boxes(), Boxes());
        QCOMPARE(listed(), (QList<int>{1, 5, 6, 7, 10}));
        QCOMPARE(p->rowCount(), 5);
        QCOMPARE(p->currentRow(), 4);
        for (int i = 2; i < 5; ++i) {
            const Doors::DoorRow &r = p->row(i);
            QCOMPARE(r.CBtn, QStringLiteral("0"));
            QCOMPARE(r.Dir, 0);
            QCOMPARE(r.InpCam, 0);
            QCOMPARE(r.OutCam, 0);
            QCOMPARE(r.InpDelay, 0);
            QCOMPARE(r.OutDelay, 0);
            QVERIFY(r.NPP > p->row(i - 1).NPP);
        }
        QVERIFY(scalar(QStringLiteral("select count(*) from CPOINT_DOORS where PN=%1 and CBtn='0' and Dir=0 and "
                                      "InpDelay=0 and OutDelay=0")
                           .arg(point()))
                    .toInt()
                == 3);
    }

    // Cancel adds nothing; with no row marked the current row's door is added.
    void chooserCurrentRowAndCancel()
    {
        auto d = dialog();
        DoorsPage *p = d->doorsPage;
        bool seen = false;
        onChooser([](TFChDoor *c) { QTest::keyClick(c, Qt::Key_Escape); }, &seen);
        p->sbAddDoor->click();
        QVERIFY(seen);
        QCOMPARE(listed(), (QList<int>{1, 5}));
        onChooser(
            [](TFChDoor *c) {
                c->DBGridD->clearSelection();
                c->DBGridD->setCurrentCell(11, 0, QItemSelectionModel::NoUpdate);
                c->BBCheck->click();
            },
            &seen);
        p->sbAddDoor->click();
        QVERIFY(seen);
        QCOMPARE(listed(), (QList<int>{1, 5, 12}));
        QCOMPARE(boxes(), Boxes());
    }

    // Sixteen doors: the chooser does not open. Fourteen and three chosen:
    // the choice is refused as a whole with the same message.
    void limit_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addColumn<bool>("chooserShown");
        QTest::newRow("sixteen listed") << 14 << false;
        QTest::newRow("fourteen and three chosen") << 12 << true;
    }
    void limit()
    {
        QFETCH(int, extra);
        QFETCH(bool, chooserShown);
        // Rows that count for the limit without being ACS doors.
        for (int i = 0; i < extra; ++i) {
            QVERIFY(exec(QStringLiteral("insert into CPOINT_DOORS (N, PN, DN, NPP, Dir) values (%1, %2, %3, %4, 0)")
                             .arg(50 + i)
                             .arg(point())
                             .arg(1000 + i)
                             .arg(10 + i)));
        }
        auto d = dialog();
        bool seen = false;
        QPointer<QTimer> watcher = onChooser([](TFChDoor *c) { choose(c, {2, 3, 4}); }, &seen);
        d->doorsPage->sbAddDoor->click();
        // Nothing more to wait for when it never showed.
        delete watcher.data();
        QCOMPARE(seen, chooserShown);
        QCOMPARE(
            boxes(),
            (Boxes{qMakePair(int(MessageBox::Information),
                             QStringLiteral("На одном рабочем месте нельзя контролировать более 16-ти проходов!"))}));
        QCOMPARE(scalar(QStringLiteral("select count(*) from CPOINT_DOORS where PN=%1").arg(point())).toInt(),
                 extra + 2);
    }

    // A direction change posted clears the other direction's camera and
    // mask: through the post button, or by leaving the row.
    void dirChange_data()
    {
        QTest::addColumn<int>("dir");
        QTest::addColumn<bool>("byLeaving");
        QTest::newRow("entry only, post") << 1 << false;
        QTest::newRow("exit only, post") << 2 << false;
        QTest::newRow("entry only, row left") << 1 << true;
        QTest::newRow("exit only, row left") << 2 << true;
    }
    void dirChange()
    {
        QFETCH(int, dir);
        QFETCH(bool, byLeaving);
        auto d = dialog();
        DoorsPage *p = d->doorsPage;
        QAbstractItemModel *m = p->DBGridDoors->model();
        p->moveTo(0);
        QVERIFY(m->setData(m->index(0, DoorsPage::Dir), dir, Qt::EditRole));
        QVERIFY(p->editing());
        QCOMPARE(scalar(QStringLiteral("select Dir from CPOINT_DOORS where N=1")).toInt(), 3);
        if (byLeaving)
            p->navNext->trigger();
        else
            p->navPost->trigger();
        QVERIFY(!p->editing());
        QSqlQuery q(m_site.db->connection());
        QVERIFY(q.exec(QStringLiteral("select Dir, InpCam, InpX1, InpY1, InpX2, InpY2, OutCam, OutX1, OutY1, OutX2, "
                                      "OutY2, InpDelay, OutDelay from CPOINT_DOORS where N=1")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), dir);
        const bool entryKept = dir == 1;
        QCOMPARE(q.value(1).toInt(), entryKept ? 1 : 0);
        QCOMPARE(q.value(2).toInt() + q.value(3).toInt() + q.value(4).toInt() + q.value(5).toInt(),
                 entryKept ? 365 : 0);
        QCOMPARE(q.value(6).toInt(), entryKept ? 0 : 2);
        QCOMPARE(q.value(7).toInt() + q.value(8).toInt() + q.value(9).toInt() + q.value(10).toInt(),
                 entryKept ? 0 : 40);
        QCOMPARE(q.value(11).toInt(), 2);
        QCOMPARE(q.value(12).toInt(), 3);
        QCOMPARE(cell(m, 0, entryKept ? DoorsPage::OutCam : DoorsPage::InpCam), QStringLiteral(" "));
        QCOMPARE(cell(m, 0, entryKept ? DoorsPage::OutM : DoorsPage::InM), QStringLiteral("нет"));
        // Cancel drops an edit.
        p->moveTo(1);
        QVERIFY(m->setData(m->index(1, DoorsPage::InpDelay), 3000000, Qt::EditRole));
        QCOMPARE(cell(m, 1, DoorsPage::InpDelay), QString::number(TDoorControl::MaxDelay)); // bounded as typed
        QVERIFY(m->setData(m->index(1, DoorsPage::InpDelay), 9, Qt::EditRole));
        QCOMPARE(cell(m, 1, DoorsPage::InpDelay), QStringLiteral("9"));
        p->navCancel->trigger();
        QCOMPARE(cell(m, 1, DoorsPage::InpDelay), QStringLiteral("2"));
        p->moveTo(0);
        QCOMPARE(scalar(QStringLiteral("select InpDelay from CPOINT_DOORS where N=2")).toInt(), 2);
        QCOMPARE(boxes(), Boxes());
    }

    // Removing asks first; No keeps the row.
    void removeDoor()
    {
        auto d = dialog();
        DoorsPage *p = d->doorsPage;
        p->moveTo(1);
        MessageBox::queueAnswer(false);
        p->sbDelADoor->click();
        QCOMPARE(listed(), (QList<int>{1, 5}));
        MessageBox::queueAnswer(true);
        p->sbDelADoor->click();
        QCOMPARE(listed(), QList<int>{1});
        QCOMPARE(p->rowCount(), 1);
        const auto ask = qMakePair(int(MessageBox::Confirmation), QStringLiteral("Удалить проход из списка?"));
        QCOMPARE(boxes(), (Boxes{ask, ask}));
    }

    // The mask buttons through a fake dialog: what it is given, the mask it
    // returns written to the direction and posted; the channel's picture
    // file deleted after it; the warnings; a row without a camera does nothing.
    void maskButtons()
    {
        auto d = dialog();
        DoorsPage *p = d->doorsPage;
        QList<Doors::MaskRequest> asked;
        bool fileThere = false;
        std::optional<Mask> answer = Mask{12, 34, 560, 420};
        p->maskDialog = [&](const Doors::MaskRequest &r) {
            asked << r;
            if (!r.tempFile.isEmpty()) {
                QFile f(r.tempFile);
                fileThere = f.open(QIODevice::WriteOnly) && f.write("jpeg") == 4;
            }
            return answer;
        };
        d->EGUser->setText(QStringLiteral("Operator"));
        d->EGPassw->setText(QStringLiteral("vpw"));
        QAbstractItemModel *m = p->DBGridDoors->model();
        // Entry of the turnstile: camera 1 with its stored mask.
        auto *button = p->DBGridDoors->indexWidget(m->index(0, DoorsPage::InM))->findChild<QToolButton *>();
        QVERIFY(button);
        button->click();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].kind, Doors::MaskRequest::IpCamera);
        QCOMPARE(asked[0].address, QStringLiteral("127.0.0.1:8081"));
        QCOMPARE(asked[0].snapshot, QStringLiteral("snap.jpg"));
        QCOMPARE(asked[0].user, QStringLiteral("viewer"));
        QCOMPARE(asked[0].password, kSecret);
        QCOMPARE(asked[0].start, (Mask{10, 5, 200, 150}));
        QVERIFY(!p->editing());
        QCOMPARE(scalar(QStringLiteral("select InpX1 + 1000*InpY1 from CPOINT_DOORS where N=1")).toInt(), 34012);
        QCOMPARE(scalar(QStringLiteral("select InpX2 + 1000*InpY2 from CPOINT_DOORS where N=1")).toInt(), 420560);

        // The dialog not saved: nothing changes.
        answer.reset();
        p->DBGridDoorsColumns8EditButtonClick();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked[1].start, (Mask{0, 0, 40, 0}));
        QCOMPARE(scalar(QStringLiteral("select OutX2 from CPOINT_DOORS where N=1")).toInt(), 40);

        // The accounts door has no camera.
        p->moveTo(1);
        p->DBGridDoorsColumns5EditButtonClick();
        QCOMPARE(asked.size(), 2);

        // A channel: the video server's login from the video page, the
        // picture file deleted after the dialog; a removed mask shows "нет".
        QVERIFY(m->setData(m->index(1, DoorsPage::OutCam), 3, Qt::EditRole));
        QVERIFY(p->post());
        answer = Mask{};
        p->DBGridDoorsColumns8EditButtonClick();
        QCOMPARE(asked.size(), 3);
        QCOMPARE(asked[2].kind, Doors::MaskRequest::Channel);
        QCOMPARE(asked[2].address, QStringLiteral("127.0.0.1:8090"));
        QCOMPARE(asked[2].user, QStringLiteral("Operator"));
        QCOMPARE(asked[2].password, QStringLiteral("vpw"));
        QCOMPARE(asked[2].channel, QStringLiteral("Стоянка"));
        QCOMPARE(asked[2].sender, QStringLiteral("Стоянка"));
        QCOMPARE(asked[2].tempFile, QDir(state().programFolder).filePath(QStringLiteral("tmp_vk.jpg")));
        QVERIFY(fileThere);
        QVERIFY(!QFile::exists(asked[2].tempFile));
        QCOMPARE(cell(m, 1, DoorsPage::OutM), QStringLiteral("нет"));

        // A camera without its snapshot path: the warning, no dialog.
        QVERIFY(m->setData(m->index(1, DoorsPage::InpCam), 4, Qt::EditRole));
        QVERIFY(p->post());
        p->DBGridDoorsColumns5EditButtonClick();
        QCOMPARE(asked.size(), 3);
        QCOMPARE(boxes(),
                 (Boxes{qMakePair(int(MessageBox::Warning), QStringLiteral("Не все параметры для камеры заданы!"))}));
        QVERIFY(!m_site.log().contains(kSecret));
    }

    // The cameras grid: IP cameras only, the password masked, the snapshot
    // address in navy; a new camera named by its code, quality 100, posted on
    // leaving it; the test frame.
    void camerasGrid()
    {
        auto d = dialog();
        CamerasPage *p = d->camerasPage;
        QCOMPARE(p->objectName(), QStringLiteral("TSCamera"));
        QAbstractItemModel *m = p->DBGridEh1->model();
        QCOMPARE(m->rowCount(), 3);
        QCOMPARE(cell(m, 0, CamerasPage::NAME), QStringLiteral("Вход"));
        QCOMPARE(m->headerData(CamerasPage::C_PSW, Qt::Horizontal).toString(),
                 QStringLiteral("Параметры подключения|Пароль"));
        QCOMPARE(cell(m, 0, CamerasPage::C_PSW), QString(kSecret.size(), QChar(0x25CF)));
        QCOMPARE(m->index(0, CamerasPage::C_PSW).data(Qt::EditRole).toString(), kSecret);
        QCOMPARE(p->LCamera->text(), QStringLiteral("http://127.0.0.1:8081/snap.jpg"));
        QCOMPARE(p->LCamera->palette().color(QPalette::WindowText), QColor(0, 0, 128));
        p->navLast->trigger();
        QCOMPARE(p->LCamera->text(), QStringLiteral("http://127.0.0.1:8084/"));

        // The test frame: the camera's parameters, or the warning.
        QList<Doors::MaskRequest> frames;
        p->testFrameDialog = [&](const Doors::MaskRequest &r) { frames << r; };
        p->bStop->click();
        QCOMPARE(frames.size(), 0);
        QCOMPARE(boxes(),
                 (Boxes{qMakePair(int(MessageBox::Warning), QStringLiteral("Не все параметры для камеры заданы!"))}));
        p->navFirst->trigger();
        p->bStop->click();
        QCOMPARE(frames.size(), 1);
        QVERIFY(frames[0].testFrame);
        QCOMPARE(frames[0].address, QStringLiteral("127.0.0.1:8081"));
        QCOMPARE(frames[0].password, kSecret);

        // A new camera.
        p->navInsert->trigger();
        QCOMPARE(p->rowCount(), 4);
        QCOMPARE(p->currentRow(), 3);
        QCOMPARE(cell(m, 3, CamerasPage::NAME), QStringLiteral("Cam100"));
        QCOMPARE(cell(m, 3, CamerasPage::PRESSURE), QStringLiteral("100"));
        QVERIFY(m->setData(m->index(3, CamerasPage::IP_ADDR), QStringLiteral("10.1.1.7"), Qt::EditRole));
        QCOMPARE(p->LCamera->text(), QStringLiteral("http://10.1.1.7/"));
        // An address that looks like HTML shows as it is.
        QVERIFY(m->setData(m->index(3, CamerasPage::IP_ADDR), QStringLiteral("<h1>10.1.1.7</h1>"), Qt::EditRole));
        QCOMPARE(p->LCamera->textFormat(), Qt::PlainText);
        QCOMPARE(p->LCamera->text(), QStringLiteral("http://<h1>10.1.1.7</h1>/"));
        QVERIFY(m->setData(m->index(3, CamerasPage::IP_ADDR), QStringLiteral("10.1.1.7"), Qt::EditRole));
        p->navFirst->trigger();
        QCOMPARE(scalar(QStringLiteral("select NAME from TALMO_CAMERAS where CODE=100")).toString(),
                 QStringLiteral("Cam100"));
        QCOMPARE(scalar(QStringLiteral("select PRESSURE from TALMO_CAMERAS where CODE=100")).toInt(), 100);
        QCOMPARE(scalar(QStringLiteral("select FlGl from TALMO_CAMERAS where CODE=100")).toInt(), 0);
        // One left untouched is dropped; cancel drops one too.
        p->navInsert->trigger();
        p->navFirst->trigger();
        QCOMPARE(p->rowCount(), 4);
        p->navInsert->trigger();
        p->navCancel->trigger();
        QCOMPARE(p->rowCount(), 4);
        QCOMPARE(scalar(QStringLiteral("select count(*) from TALMO_CAMERAS")).toInt(), 5);
        QVERIFY(!m_site.log().contains(kSecret));
    }

    // Deleting a camera: No keeps it; other computers using it are named
    // (the same one twice for two doors) and it stays; one only this
    // workstation uses is let go by its doors and deleted.
    void cameraDelete()
    {
        auto d = dialog();
        CamerasPage *p = d->camerasPage;
        DoorsPage *doors = d->doorsPage;
        QAbstractItemModel *dm = doors->DBGridDoors->model();
        // Camera 2 "Выход", used by the other computer.
        p->moveTo(1);
        p->navDelete->trigger();
        QCOMPARE(boxes(),
                 (Boxes{{int(MessageBox::Confirmation), QStringLiteral("Удалить запись?")},
                        {int(MessageBox::Warning),
                         QStringLiteral("Камера Выход в данный момент может использоваться на компьютерах: %1, %1\n"
                                        "Удалите настройки, связанные с этой камерой, на закладке \"Проходы\" на "
                                        "перечисленных рабочих местах \"Талмо\", а затем удалите камеру.")
                             .arg(kOtherHost)}}));
        QCOMPARE(p->rowCount(), 3);
        MessageBox::history().clear();
        // Camera 1 "Вход", used only here.
        p->moveTo(0);
        MessageBox::queueAnswer(false);
        p->navDelete->trigger();
        QCOMPARE(p->rowCount(), 3);
        QCOMPARE(cell(dm, 0, DoorsPage::InM), QStringLiteral("есть"));
        p->navDelete->trigger();
        QCOMPARE(p->rowCount(), 2);
        QCOMPARE(boxes(),
                 (Boxes{{int(MessageBox::Confirmation), QStringLiteral("Удалить запись?")},
                        {int(MessageBox::Confirmation), QStringLiteral("Удалить запись?")}}));
        QCOMPARE(scalar(QStringLiteral("select count(*) from TALMO_CAMERAS where CODE=1")).toInt(), 0);
        QVERIFY(scalar(QStringLiteral("select InpCam from CPOINT_DOORS where N=1")).isNull());
        QCOMPARE(scalar(QStringLiteral("select InpX1 + InpY1 + InpX2 + InpY2 from CPOINT_DOORS where N=1")).toInt(), 0);
        // The doors page shows it at once.
        QCOMPARE(cell(dm, 0, DoorsPage::InpCam), QStringLiteral(" "));
        QCOMPARE(cell(dm, 0, DoorsPage::InM), QStringLiteral("нет"));
        QCOMPARE(cell(dm, 0, DoorsPage::OutCam), QStringLiteral("Выход"));
    }

    // A value its column would refuse is warned of where it is typed: leaving
    // the row or posting it names the field in Russian, the row stays being
    // edited as typed and the grid stays on it; the dialog's save warns the
    // same and writes nothing. Nothing reaches the database.
    void refusedWhereTyped_data()
    {
        QTest::addColumn<bool>("camera"); // the cameras grid, else the doors grid
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("warning");
        const QString scheme = QStringLiteral("Поле «IP адрес»: адрес указывается без «http://», только имя или IP "
                                              "адрес и, при необходимости, порт через двоеточие!");
        QTest::newRow("address with http")
            << true << int(CamerasPage::IP_ADDR) << QVariant(QStringLiteral("http://10.0.0.5")) << scheme;
        QTest::newRow("address with a space")
            << true << int(CamerasPage::IP_ADDR) << QVariant(QStringLiteral("10.0.0.5 8081"))
            << QStringLiteral("Поле «IP адрес»: адрес не может содержать пробелов!");
        QTest::newRow("port out of range")
            << true << int(CamerasPage::IP_ADDR) << QVariant(QStringLiteral("10.0.0.5:70000"))
            << QStringLiteral("Поле «IP адрес»: порт после двоеточия должен быть числом от 1 до 65535!");
        QTest::newRow("empty name") << true << int(CamerasPage::NAME) << QVariant(QString())
                                    << QStringLiteral("Поле «Наименование» не может быть пустым!");
        QTest::newRow("quality 150") << true << int(CamerasPage::PRESSURE) << QVariant(150)
                                     << QStringLiteral(
                                            "Поле «Качество при сжатии, %»: допустимы значения от 1 до 100!");
        QTest::newRow("position 40000") << false << int(DoorsPage::NPP) << QVariant(40000)
                                        << QStringLiteral("Поле «№ п/п»: допустимы значения от 1 до 32767!");
    }
    void refusedWhereTyped()
    {
        QFETCH(bool, camera);
        QFETCH(int, column);
        QFETCH(QVariant, value);
        QFETCH(QString, warning);
        auto d = dialog();
        GridPage *page = camera ? static_cast<GridPage *>(d->camerasPage) : static_cast<GridPage *>(d->doorsPage);
        QAbstractItemModel *m = camera ? d->camerasPage->DBGridEh1->model() : d->doorsPage->DBGridDoors->model();
        const QString table = camera
            ? QStringLiteral("select NAME || IP_ADDR || PRESSURE from TALMO_CAMERAS where CODE=1")
            : QStringLiteral("select NPP from CPOINT_DOORS where N=1");
        const QString stored = scalar(table).toString();
        page->moveTo(0);
        QVERIFY(m->setData(m->index(0, column), value, Qt::EditRole));
        // Leaving the row.
        page->moveTo(1);
        QCOMPARE(boxes(), (Boxes{{int(MessageBox::Warning), warning}}));
        QCOMPARE(page->currentRow(), 0);
        QCOMPARE(m->index(0, column).data(Qt::EditRole), value);
        // The post button.
        MessageBox::history().clear();
        QVERIFY(!page->post());
        QCOMPARE(boxes(), (Boxes{{int(MessageBox::Warning), warning}}));
        // The dialog's save: the page is shown, nothing is written.
        MessageBox::history().clear();
        d->PageControl1->setCurrentIndex(0);
        const SettingsStore::SaveResult r = d->BBSaveClick();
        QCOMPARE(r.fault, warning);
        QCOMPARE(r.failedStep, 0);
        QCOMPARE(boxes(), (Boxes{{int(MessageBox::Warning), warning}}));
        QCOMPARE(d->PageControl1->currentWidget(), static_cast<QWidget *>(page));
        QCOMPARE(scalar(table).toString(), stored);
        QVERIFY(!m_site.log().contains(QStringLiteral("сохранение прервано")));
        // Put right, it is posted.
        MessageBox::history().clear();
        QVERIFY(m->setData(m->index(0, column), m->index(1, column).data(Qt::EditRole), Qt::EditRole));
        if (camera && column == CamerasPage::NAME)
            QVERIFY(m->setData(m->index(0, column), QStringLiteral("Вход-2"), Qt::EditRole));
        QVERIFY(page->post());
        QCOMPARE(boxes(), Boxes());
    }

    // The grids' cell editors hold what the columns keep; a quality typed
    // beyond 100 becomes 100, a position beyond the column its end.
    void cellEditorsFitTheColumns_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("maxLength");
        QTest::newRow("name") << int(CamerasPage::NAME) << 150;
        QTest::newRow("address") << int(CamerasPage::IP_ADDR) << 25;
        QTest::newRow("snapshot path") << int(CamerasPage::SnapShotFile) << 100;
        QTest::newRow("user") << int(CamerasPage::C_USER) << 50;
        QTest::newRow("password") << int(CamerasPage::C_PSW) << 50;
    }
    void cellEditorsFitTheColumns()
    {
        QFETCH(int, column);
        QFETCH(int, maxLength);
        auto d = dialog();
        QTableView *grid = d->camerasPage->DBGridEh1;
        std::unique_ptr<QWidget> editor(grid->itemDelegate()->createEditor(grid->viewport(), QStyleOptionViewItem(),
                                                                           grid->model()->index(0, column)));
        auto *line = qobject_cast<QLineEdit *>(editor.get());
        QVERIFY(line);
        QCOMPARE(line->maxLength(), maxLength);
    }
    void numberEditorsClamp_data()
    {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        QTest::newRow("quality 150") << true << int(CamerasPage::PRESSURE) << QStringLiteral("150") << 100;
        QTest::newRow("position 40000") << false << int(DoorsPage::NPP) << QStringLiteral("40000") << 32767;
        QTest::newRow("position 0") << false << int(DoorsPage::NPP) << QStringLiteral("0") << 1;
    }
    void numberEditorsClamp()
    {
        QFETCH(bool, camera);
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(int, stored);
        auto d = dialog();
        QTableView *grid = camera ? d->camerasPage->DBGridEh1 : d->doorsPage->DBGridDoors;
        const QModelIndex at = grid->model()->index(0, column);
        std::unique_ptr<QWidget> editor(
            grid->itemDelegate()->createEditor(grid->viewport(), QStyleOptionViewItem(), at));
        auto *spin = qobject_cast<QSpinBox *>(editor.get());
        QVERIFY(spin);
        grid->itemDelegate()->setEditorData(spin, at);
        spin->selectAll();
        QTest::keyClicks(spin, typed);
        grid->itemDelegate()->setModelData(spin, grid->model(), at);
        QCOMPARE(at.data(Qt::EditRole).toInt(), stored);
    }

    // A database error while posting names what was being saved, then the
    // database's text, in one box; the row then shows what the table holds.
    // A save that fails says which steps were saved, in one box, and the
    // doors grid keeps its rows.
    void postError()
    {
        auto d = dialog();
        CamerasPage *p = d->camerasPage;
        QAbstractItemModel *m = p->DBGridEh1->model();
        QVERIFY(m->setData(m->index(0, CamerasPage::NAME), QStringLiteral("Вход-2"), Qt::EditRole));
        QVERIFY(m->setData(m->index(0, CamerasPage::PRESSURE), 55, Qt::EditRole));
        QVERIFY(exec(QStringLiteral("alter table TALMO_CAMERAS rename to TALMO_CAMERAS_away")));
        p->navPost->trigger();
        QVERIFY(exec(QStringLiteral("alter table TALMO_CAMERAS_away rename to TALMO_CAMERAS")));
        Boxes shown = boxes();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].first, int(MessageBox::Error));
        const QString lead = QStringLiteral("Не удалось сохранить камеру «Вход-2»: ");
        QVERIFY2(shown[0].second.startsWith(lead) && shown[0].second.size() > lead.size(), qPrintable(shown[0].second));
        QVERIFY(!shown[0].second.contains(kSecret));
        QVERIFY(!p->editing());
        MessageBox::history().clear();
        // A save that fails at the cameras: nothing was saved, one box.
        QVERIFY(m->setData(m->index(0, CamerasPage::PRESSURE), 56, Qt::EditRole));
        QVERIFY(exec(QStringLiteral("alter table TALMO_CAMERAS rename to TALMO_CAMERAS_away")));
        QCOMPARE(d->BBSaveClick().failedStep, int(SettingsStore::PostVideoGrids));
        QVERIFY(exec(QStringLiteral("alter table TALMO_CAMERAS_away rename to TALMO_CAMERAS")));
        QVERIFY2(m_site.log().contains(QStringLiteral("сохранение прервано на шаге 1")), qPrintable(m_site.log()));
        shown = boxes();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].second.startsWith(QStringLiteral("Не удалось сохранить IP-камеры. Ничего не сохранено.\n")
                                            + QStringLiteral("Не удалось сохранить камеру «")),
                 qPrintable(shown[0].second));
        QVERIFY(!shown[0].second.contains(kSecret));
        QCOMPARE(scalar(QStringLiteral("select PRESSURE from TALMO_CAMERAS where CODE=1")).toInt(), 80);
        MessageBox::history().clear();
        // A save that fails at the positions: the steps before it named, one
        // box, and the doors grid shows its rows.
        QVERIFY(exec(QStringLiteral("alter table CPOINT_DOORS rename to CPOINT_DOORS_away")));
        QCOMPARE(d->BBSaveClick().failedStep, int(SettingsStore::DoorPositions));
        QVERIFY(exec(QStringLiteral("alter table CPOINT_DOORS_away rename to CPOINT_DOORS")));
        shown = boxes();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].first, int(MessageBox::Error));
        QVERIFY2(shown[0].second.startsWith(QStringLiteral(
                     "Не удалось сохранить порядок проходов. Сохранено: IP-камеры, параметры подключения к "
                     "видеосерверу, проходы, контролируемые события; остальное не сохранено.\n")),
                 qPrintable(shown[0].second));
        QAbstractItemModel *dm = d->doorsPage->DBGridDoors->model();
        QCOMPARE(dm->rowCount(), 2);
        QCOMPARE(cell(dm, 0, DoorsPage::OPIS), QStringLiteral("Проходная 1, турникет 1"));
        MessageBox::history().clear();
        // Saving posts both grids.
        QVERIFY(m->setData(m->index(0, CamerasPage::PRESSURE), 55, Qt::EditRole));
        QVERIFY(dm->setData(dm->index(1, DoorsPage::CBtn), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(d->BBSaveClick().ok());
        QCOMPARE(boxes(), Boxes());
        QCOMPARE(scalar(QStringLiteral("select PRESSURE from TALMO_CAMERAS where CODE=1")).toInt(), 55);
        QCOMPARE(scalar(QStringLiteral("select CBtn from CPOINT_DOORS where N=2")).toString().trimmed(),
                 QStringLiteral("1"));
        QVERIFY(!m_site.log().contains(kSecret));
    }

    // Pictures of both pages and the chooser (TALMO_SCREENSHOT_DIR, else a
    // temporary folder); nothing of a page lies beyond its window.
    void screenshots()
    {
        QTemporaryDir tmp;
        const QString folder = qEnvironmentVariable("TALMO_SCREENSHOT_DIR", tmp.path());
        QVERIFY(QDir().mkpath(folder));
        auto d = dialog();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        for (QWidget *page : {d->TSDoors, d->TSCamera}) {
            d->PageControl1->setCurrentWidget(page);
            QCoreApplication::processEvents();
            const QImage shot = d->grab().toImage();
            QVERIFY(shot.save(QDir(folder).filePath(QStringLiteral("settings-%1.png").arg(page->objectName()))));
            for (QWidget *child : page->findChildren<QWidget *>()) {
                if (!child->isVisibleTo(d.get()) || child->parentWidget()->objectName().startsWith(u'q'))
                    continue;
                // Cell widgets scroll with the grid; the rest must show whole.
                if (qobject_cast<QAbstractScrollArea *>(child->parentWidget()->parentWidget()))
                    continue;
                const QRect r(child->mapTo(d.get(), QPoint(0, 0)), child->size());
                QVERIFY2(d->rect().contains(r),
                         qPrintable(child->objectName() + u' ' + QLatin1String(child->metaObject()->className())));
            }
        }
        // Every column of the doors grid shows without scrolling.
        QTableView *grid = d->doorsPage->DBGridDoors;
        QVERIFY2(grid->horizontalHeader()->length() <= grid->viewport()->width(),
                 qPrintable(
                     QStringLiteral("%1 > %2").arg(grid->horizontalHeader()->length()).arg(grid->viewport()->width())));
        bool seen = false;
        onChooser(
            [&](TFChDoor *c) {
                QCOMPARE(c->size(), QSize(388, 550));
                c->DBGridD->selectRow(1);
                c->DBGridD->selectionModel()->select(c->DBGridD->model()->index(3, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
                QCoreApplication::processEvents();
                QVERIFY(c->grab().toImage().save(QDir(folder).filePath(QStringLiteral("settings-FChDoor.png"))));
                c->BBStop->click();
            },
            &seen);
        d->doorsPage->sbAddDoor->click();
        QVERIFY(seen);
    }
};

TALMO_DB_TEST_MAIN(TestDoorsPages, QApplication)
#include "tst_doorspages.moc"
