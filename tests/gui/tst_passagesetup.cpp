// A passage set up from the workstation's own window, end to end: through
// the main window's settings command an IP camera (the camera simulator) is
// created, a door added with the door chooser, the camera given to its
// entrance and a mask drawn on the camera's fetched picture; after the dialog
// the panels and camera workers are rebuilt and the next pass at that door is
// archived with a stop frame of the mask's size from that camera.

#include "LoginAnswer.h"
#include "ModalWatch.h"
#include "WindowSite.h"
#include "common/IniFile.h"
#include "talmo/db/MData.h"
#include "talmo/road/CameraWorkers.h"
#include "talmo/settings/CamerasPage.h"
#include "talmo/settings/ChDoor.h"
#include "talmo/settings/DoorsPage.h"
#include "talmo/settings/ImgCrop.h"
#include "talmo/settings/Settings.h"
#include "talmo/shell/MUnit.h"
#include "tests/support/TestSupport.h"
#include "tools/CameraSim.h"
#include "uikit/MessageBox.h"

#include <QAbstractItemModel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

namespace {

const bool kScaled = [] {
    qputenv("TALMO_SUPERVISION_SCALE", "0.1");
    qputenv("NETSERV_TIMEOUT_MS", "800");
    return true;
}();

QSize jpegSize(const QByteArray &bytes)
{
    QImage image;
    return image.loadFromData(bytes, "JPEG") ? image.size() : QSize();
}

} // namespace

class TestPassageSetup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { MessageBox::setRecording(true); }
    void cleanupTestCase() { MessageBox::setRecording(false); }

    void doorCameraAndMaskFromTheDialog()
    {
        TestSupport::CameraThread cam;
        QVERIFY(cam.sim()->setSize(QSize(640, 480)));
        WindowSite::Site site;
        // The workstation watches the accounts door only, without cameras.
        QVERIFY(site.setUpWorkstation({{AcsDemo::DoorAccounts, 0}}));
        {
            IniFile ini(site.iniPath());
            QVERIFY(ini.writeString(QStringLiteral("Params"), QStringLiteral("Events"), QStringLiteral("7,8")));
            QVERIFY(ini.writeBool(QStringLiteral("Params"), QStringLiteral("Log"), true));
        }
        WindowSite::Run run(site);
        TFMain &w = *run.w;
        QVERIFY(!w.terminated());
        QCOMPARE(w.panels().size(), 1);
        QCOMPARE(w.cameras().HttpWorkerCount, 0);

        bool settingsSeen = false, chooserSeen = false, maskSeen = false, frameFetched = false;
        int cameraCode = 0;
        QString failure;
        answerLogin(QStringLiteral("admin"), QStringLiteral("admin"));
        whenModal<TFSettings>(
            [&](TFSettings *d) {
                auto fail = [&](const QString &why) {
                    failure = why;
                    d->BBExit->click();
                };
                // The camera: a new row on the IP cameras page.
                d->PageControl1->setCurrentWidget(d->TSCamera);
                CamerasPage *cams = d->camerasPage;
                cams->navInsert->trigger();
                const int row = cams->currentRow();
                QAbstractItemModel *cm = cams->DBGridEh1->model();
                if (row < 0 || !cm->setData(cm->index(row, CamerasPage::IP_ADDR), cam.address(), Qt::EditRole)
                    || !cm->setData(cm->index(row, CamerasPage::SnapShotFile), QStringLiteral("snapshot.jpg"),
                                    Qt::EditRole)
                    || !cams->post())
                    return fail(QStringLiteral("camera not posted"));
                cameraCode = cams->row(cams->currentRow()).CODE.value_or(0);

                // The door: chosen in the door chooser.
                d->PageControl1->setCurrentWidget(d->TSDoors);
                DoorsPage *doors = d->doorsPage;
                whenModal<TFChDoor>(
                    [&](TFChDoor *c) {
                        for (int i = 0; i < c->rows().size(); ++i) {
                            if (c->rows()[i].N == AcsDemo::DoorTurnstile1)
                                c->DBGridD->selectionModel()->select(c->DBGridD->model()->index(i, 0),
                                                                     QItemSelectionModel::Select
                                                                         | QItemSelectionModel::Rows);
                        }
                        c->BBCheck->click();
                    },
                    &chooserSeen);
                doors->sbAddDoorClick();
                int at = -1;
                for (int i = 0; i < doors->rowCount(); ++i) {
                    if (doors->row(i).DN == AcsDemo::DoorTurnstile1)
                        at = i;
                }
                if (at < 0)
                    return fail(QStringLiteral("door not added"));
                doors->moveTo(at);
                // Its entrance gets the camera, no delay.
                QAbstractItemModel *dm = doors->DBGridDoors->model();
                if (!dm->setData(dm->index(at, DoorsPage::Dir), 1, Qt::EditRole)
                    || !dm->setData(dm->index(at, DoorsPage::InpCam), cameraCode, Qt::EditRole) || !doors->post())
                    return fail(QStringLiteral("door not posted"));

                // The mask drawn on the camera's picture.
                whenModal<TFImgCrop>(
                    [&](TFImgCrop *m) {
                        frameFetched = QTest::qWaitFor([m] { return m->FlActive; }, 15000);
                        if (frameFetched) {
                            QTest::mousePress(m->Image, Qt::LeftButton, {}, QPoint(420, 300));
                            QTest::mouseMove(m->Image, QPoint(200, 150));
                            QTest::mouseMove(m->Image, QPoint(100, 60));
                            QTest::mouseRelease(m->Image, Qt::LeftButton, {}, QPoint(100, 60));
                            m->bbSetMask->click();
                            m->bbSave->click();
                        } else {
                            m->BBExit->click();
                        }
                    },
                    &maskSeen);
                auto *button = doors->DBGridDoors->indexWidget(dm->index(at, DoorsPage::InM));
                if (!button || !button->findChild<QToolButton *>())
                    return fail(QStringLiteral("no mask button"));
                button->findChild<QToolButton *>()->click();
                d->BBSave->click();
                d->BBExit->click();
            },
            &settingsSeen);
        w.tbSetup->trigger();
        QVERIFY(settingsSeen);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(chooserSeen);
        QVERIFY(maskSeen);
        QVERIFY(frameFetched);
        QVERIFY(cameraCode > 0);
        QCOMPARE(MessageBox::history().size(), 0);

        // Stored as drawn: corners ordered, picture pixels at 1:1.
        QSqlQuery q(site.db->connection());
        QVERIFY(q.exec(QStringLiteral("select InpCam, InpX1, InpY1, InpX2, InpY2, Dir, NPP from CPOINT_DOORS "
                                      "where DN = %1")
                           .arg(AcsDemo::DoorTurnstile1)));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), cameraCode);
        QCOMPARE((QList<int>{q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt(), q.value(4).toInt()}),
                 (QList<int>{100, 60, 420, 300}));
        QCOMPARE(q.value(5).toInt(), 1);
        QCOMPARE(q.value(6).toInt(), 2);
        q.finish();

        // Rebuilt: two panels, a worker for the new camera; the pass at the
        // new door is archived with the masked frame of that camera.
        QCOMPARE(w.panels().size(), 2);
        QCOMPARE(w.cameras().HttpWorkerCount, 1);
        const int requests = cam.sim()->requestCount();
        QVERIFY(QTest::qWaitFor([&] { return cam.sim()->requestCount() > requests + 1; }, 15000));
        QVERIFY(run.pass(site, 7, AcsDemo::DoorTurnstile1, AcsDemo::StaffHolder, QStringLiteral("Проход"),
                         QDateTime::currentDateTime(), 15000));
        const QByteArray stored =
            site.db->scalar(QStringLiteral("select ArcImg from TALMO_ARC_BLOB where TP=0")).toByteArray();
        QCOMPARE(jpegSize(stored), QSize(320, 240));
        QVERIFY(site.log().contains(QStringLiteral(" IdCam=%1 - применена маска стоп-кадра").arg(cameraCode)));
    }
};

TALMO_DB_TEST_MAIN(TestPassageSetup, QApplication)
#include "tst_passagesetup.moc"
