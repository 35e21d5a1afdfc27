// Stop frames from IP cameras: the HTTP workers against the camera
// simulator, and the main window's slots, frame times and stop frames with
// their masks, quality and freshness, archived with the pass, on a real
// database.

#include "LoginAnswer.h"
#include "WindowSite.h"
#include "common/Clock.h"
#include "talmo/capture/CameraHealth.h"
#include "talmo/capture/DataIV.h"
#include "talmo/capture/HttpThread.h"
#include "talmo/capture/JpegFrame.h"
#include "talmo/core/SettingsSchema.h"
#include "talmo/db/MData.h"
#include "talmo/road/CameraWorkers.h"
#include "talmo/road/EventRoad.h"
#include "talmo/shell/Door.h"
#include "talmo/shell/MUnit.h"
#include "tests/support/TestSupport.h"
#include "tools/CameraSim.h"
#include "tools/VideoServerSim.h"
#include "uikit/MessageBox.h"
#include "videoserver/VideoServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const bool kScaled = [] {
    qputenv("TALMO_SUPERVISION_SCALE", "0.1");
    qputenv("NETSERV_TIMEOUT_MS", "800");
    return true;
}();

// Until the worker has ended `count` more requests, answered or not.
bool waitRequests(const THttpThread &worker, int count, int ms = 10000)
{
    const qint64 until = worker.requests() + count;
    return QTest::qWaitFor([&] { return worker.requests() >= until; }, ms);
}

// Waits for a worker's next picture.
bool waitFrame(QSignalSpy &spy, int ms = 5000)
{
    const qsizetype before = spy.size();
    return QTest::qWaitFor([&] { return spy.size() > before; }, ms);
}

struct Site : WindowSite::Site
{
    bool setUp(const QList<AcsFixture::WorkstationDoor> &doors, const QList<AcsFixture::Camera> &cameras)
    {
        if (!setUpWorkstation(doors, cameras))
            return false;
        IniFile ini(iniPath());
        ini.writeString(QStringLiteral("Params"), QStringLiteral("Events"), QStringLiteral("7,8"));
        ini.writeBool(QStringLiteral("Params"), QStringLiteral("Log"), true);
        return true;
    }
};

struct Run : WindowSite::Run
{
    using WindowSite::Run::Run;

    // A pass, waited for also through a stop frame's delay.
    bool pass(Site &site, quint16 code, quint16 door, qint32 holder)
    {
        return WindowSite::Run::pass(site, code, door, holder, QStringLiteral("Проход"), QDateTime::currentDateTime(),
                                     10000);
    }
    // Until every worker has a picture.
    bool camerasReady(int ms = 5000)
    {
        return QTest::qWaitFor(
            [&] {
                for (int i = 0; i < w->cameras().HttpWorkerCount; ++i) {
                    if (w->cameras().HttpFrameTime[i] == 0)
                        return false;
                }
                return true;
            },
            ms);
    }
};

AcsFixture::Camera camera(int code, const TestSupport::CameraThread &sim, int quality = 70)
{
    AcsFixture::Camera c;
    c.code = code;
    c.name = QStringLiteral("Камера %1").arg(code);
    c.address = sim.address();
    c.snapshotFile = QStringLiteral("snapshot.jpg");
    c.quality = quality;
    return c;
}

AcsFixture::Camera videoChannel(int code, const QString &name, const QString &address, const QString &sender)
{
    AcsFixture::Camera c;
    c.code = code;
    c.name = name;
    c.address = address;
    c.streamUri = sender;
    c.videoChannel = true;
    return c;
}

QSize jpegSize(const QByteArray &jpeg)
{
    QSize size;
    return JpegFrame::looksValid(jpeg, &size) ? size : QSize();
}

// Whether `shown` is `picture` brought to its size: on average within a few
// steps of each colour (scaling and compression differ a little).
bool looksAlike(const QImage &shown, const QImage &picture)
{
    if (shown.isNull() || picture.isNull())
        return false;
    const QImage a = shown.convertToFormat(QImage::Format_RGB32);
    const QImage b = picture.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3 * qint64(a.width()) * a.height()) <= 8;
}

// The application of this test: it can time how long the window thread stays
// in each dispatch to a video worker or to what the worker owns, however the
// machine is loaded otherwise.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    // The longest such dispatch since the last call, in milliseconds.
    static double takeLongestWorkerDispatch()
    {
        const double ms = s_longestNs / 1e6;
        s_longestNs = 0;
        return ms;
    }
    static bool timing;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!timing || !ownedByWorker(receiver))
            return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const bool result = QApplication::notify(receiver, event);
        s_longestNs = qMax(s_longestNs, t.nsecsElapsed());
        return result;
    }

private:
    static bool ownedByWorker(const QObject *o)
    {
        for (; o; o = o->parent()) {
            if (qobject_cast<const TInsideVideo *>(o))
                return true;
        }
        return false;
    }

    static qint64 s_longestNs;
};

bool TimedApplication::timing = false;
qint64 TimedApplication::s_longestNs = 0;

} // namespace

class TestStopFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { MessageBox::setRecording(true); }
    void cleanup()
    {
        MessageBox::setRecording(false);
        Clock::setFixed(QDateTime());
    }

    // --- the HTTP worker alone ---------------------------------------------

    void credentials_data()
    {
        QTest::addColumn<QString>("cameraUser");
        QTest::addColumn<QString>("workerUser");
        QTest::addColumn<QString>("workerPassword");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<bool>("frames");
        QTest::newRow("open camera, no user") << ""
                                              << ""
                                              << ""
                                              << "none" << true;
        // An open camera takes any credentials; they are sent all the same.
        QTest::newRow("open camera, a user") << ""
                                             << "guard"
                                             << "secret"
                                             << "good" << true;
        QTest::newRow("right credentials") << "guard"
                                           << "guard"
                                           << "secret"
                                           << "good" << true;
        QTest::newRow("wrong password") << "guard"
                                        << "guard"
                                        << "wrong"
                                        << "bad" << false;
        QTest::newRow("none sent") << "guard"
                                   << ""
                                   << ""
                                   << "none" << false;
    }

    void credentials()
    {
        QFETCH(QString, cameraUser);
        QFETCH(QString, workerUser);
        QFETCH(QString, workerPassword);
        QFETCH(QString, auth);
        QFETCH(bool, frames);
        TestSupport::CameraThread cam;
        cam.sim()->setCredentials(cameraUser, QStringLiteral("secret"));
        THttpThread worker(1, cam.url(), workerUser, workerPassword);
        QSignalSpy spy(&worker, &THttpThread::frame);
        worker.start();
        if (frames) {
            QVERIFY(waitFrame(spy));
            QCOMPARE(spy.first().at(1).toInt(), 1);
        } else {
            QTRY_VERIFY(cam.sim()->requestCount() >= 2);
            QCOMPARE(spy.size(), 0);
            QCOMPARE(worker.pictures(), 0);
        }
        // The first request already carries the credentials (Basic, no challenge first).
        const CameraSim::Request first = cam.sim()->lastRequest();
        QCOMPARE(CameraSim::authName(first.auth), auth);
        QByteArray bytes;
        QCOMPARE(worker.SaveFrame(&bytes), frames);
    }

    void badAnswersKeepTheLastPicture_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("404") << int(CameraSim::Mode::NotFound);
        QTest::newRow("garbage") << int(CameraSim::Mode::Garbage);
        QTest::newRow("truncated") << int(CameraSim::Mode::Truncated);
        QTest::newRow("huge") << int(CameraSim::Mode::Huge);
    }

    void badAnswersKeepTheLastPicture()
    {
        QFETCH(int, mode);
        TestSupport::CameraThread cam;
        const QDateTime start = QDateTime::currentDateTime();
        Clock::setFixed(start);
        THttpThread worker(3, cam.url(), QString(), QString());
        QSignalSpy spy(&worker, &THttpThread::frame);
        worker.start();
        QVERIFY(waitFrame(spy));
        cam.sim()->setMode(CameraSim::Mode(mode));
        // Two requests asked after the change: the one under way then has ended.
        QVERIFY(waitRequests(worker, 2));
        QByteArray before;
        QVERIFY(worker.SaveFrame(&before));
        const qint64 kept = worker.pictures();
        // In a later second a kept picture would be reported: none is.
        Clock::setFixed(start.addSecs(5));
        QVERIFY(waitRequests(worker, 3));
        QCOMPARE(worker.pictures(), kept);
        QCOMPARE(spy.size(), 1);
        QByteArray after;
        QVERIFY(worker.SaveFrame(&after));
        QCOMPARE(after, before);
        // Back to normal, pictures flow again, reported in the clock's second.
        cam.sim()->setMode(CameraSim::Mode::Normal);
        QVERIFY(waitFrame(spy));
        QCOMPARE(spy.last().at(0).toInt(), THttpThread::secondOfYear(start.addSecs(5)));
    }

    // Pictures come many times a second; the window hears of the first of
    // each second, with that second as the frame time.
    void reportsOncePerSecond()
    {
        TestSupport::CameraThread cam;
        cam.sim()->setSize(QSize(160, 120));
        const QDateTime start = QDateTime::currentDateTime();
        Clock::setFixed(start);
        THttpThread worker(2, cam.url(), QString(), QString());
        QSignalSpy spy(&worker, &THttpThread::frame);
        worker.start();
        // Many pictures within one second of the clock: one report.
        QTRY_VERIFY_WITH_TIMEOUT(worker.pictures() >= 20, 10000);
        QCOMPARE(spy.size(), 1);
        // The next second, and one after a gap: each reported once, with its own time.
        for (const int later : {1, 3}) {
            Clock::setFixed(start.addSecs(later));
            const qint64 seen = worker.pictures();
            QTRY_VERIFY_WITH_TIMEOUT(worker.pictures() >= seen + 5, 10000);
        }
        worker.stop();
        worker.wait();
        QCOMPARE(spy.size(), 3);
        const int expected[] = {0, 1, 3};
        for (qsizetype i = 0; i < spy.size(); ++i) {
            QCOMPARE(spy.at(i).at(0).toInt(), THttpThread::secondOfYear(start.addSecs(expected[i])));
            QCOMPARE(spy.at(i).at(1).toInt(), 2);
        }
    }

    // A camera that answers at once is asked at the worker's rate, counted
    // at the camera over a few seconds. The bound is twice what the rate
    // allows, a count: a loaded machine only makes fewer requests.
    void workerKeepsItsRate_data()
    {
        QTest::addColumn<int>("rate");
        QTest::newRow("default") << int(THttpThread::DefaultRate);
        QTest::newRow("4 a second") << 4;
        QTest::newRow("25 a second") << 25;
    }
    void workerKeepsItsRate()
    {
        QFETCH(int, rate);
        TestSupport::CameraThread cam;
        cam.sim()->setSize(QSize(160, 120));
        THttpThread worker(1, cam.url(), QString(), QString(), nullptr, rate);
        QCOMPARE(worker.rate(), rate);
        QElapsedTimer running;
        running.start();
        worker.start();
        QTest::qWait(3000);
        worker.stop();
        worker.wait();
        const qint64 elapsed = running.elapsed();
        const int requests = cam.sim()->requestCount();
        const qint64 paced = 1 + elapsed * rate / 1000;
        qInfo("%d requests in %lld ms (%lld at the rate)", requests, elapsed, paced);
        QVERIFY2(requests >= 2, qPrintable(QString::number(requests)));
        QVERIFY2(requests < 2 * paced, qPrintable(QStringLiteral("%1 requests, %2 at the rate").arg(requests).arg(paced)));
        // Every answer was a picture, none lost to the pacing; only the
        // request the stop cut off may have none.
        QVERIFY2(worker.pictures() >= worker.requests() - 1,
                 qPrintable(QStringLiteral("%1 pictures of %2 requests").arg(worker.pictures()).arg(worker.requests())));
    }

    void silentCameraStopsInTime()
    {
        TestSupport::CameraThread cam;
        cam.sim()->setMode(CameraSim::Mode::Silent);
        THttpThread worker(1, cam.url(), QString(), QString());
        worker.start();
        QTRY_VERIFY(cam.sim()->connectionCount() >= 1);
        // Without the cut-off the worker would wait for the transfer's time-out.
        worker.stop();
        QVERIFY(worker.wait(THttpThread::TransferMs / 2));
    }

    void nothingListening()
    {
        // A camera that is down: no picture, and the worker still stops at once.
        THttpThread worker(1, QStringLiteral("http://127.0.0.1:1/snapshot.jpg"), QString(), QString());
        QSignalSpy spy(&worker, &THttpThread::frame);
        worker.start();
        QVERIFY(waitRequests(worker, 2));
        QCOMPARE(spy.size(), 0);
        QCOMPARE(worker.pictures(), 0);
        worker.stop();
        QVERIFY(worker.wait(THttpThread::TransferMs / 2));
    }

    void onlyHttp()
    {
        // The snapshot address comes from the settings: nothing but HTTP is fetched.
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("local.jpg")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QImage img(32, 32, QImage::Format_RGB32);
        img.fill(Qt::red);
        QVERIFY(img.save(&f, "JPG"));
        f.close();
        THttpThread worker(1, QStringLiteral("file://") + f.fileName(), QString(), QString());
        QSignalSpy spy(&worker, &THttpThread::frame);
        worker.start();
        QVERIFY(waitRequests(worker, 2));
        QCOMPARE(spy.size(), 0);
        QCOMPARE(worker.pictures(), 0);
    }

    // --- the main window ---------------------------------------------------

    void passArchivesItsStopFrame_data()
    {
        QTest::addColumn<QRect>("mask");
        QTest::addColumn<QSize>("frame");
        QTest::newRow("no mask") << QRect() << QSize(640, 480);
        QTest::newRow("mask") << QRect(100, 60, 320, 240) << QSize(320, 240);
        QTest::newRow("mask at the edge") << QRect(500, 400, 140, 80) << QSize(140, 80);
    }

    void passArchivesItsStopFrame()
    {
        QFETCH(QRect, mask);
        QFETCH(QSize, frame);
        TestSupport::CameraThread cam;
        Site site;
        AcsFixture::WorkstationDoor door{AcsDemo::DoorAccounts, 1, true, 1, 0};
        door.inpMask = mask;
        QVERIFY(site.setUp({door}, {camera(1, cam)}));
        Run run(site);
        QCOMPARE(run.w->cameras().HttpWorkerCount, 1);
        QCOMPARE(run.state.cameraSlots[0].code, 1);
        QCOMPARE(run.state.cameraSlots[0].worker, 1);
        TFDoor *p = run.w->panels().value(0);
        QVERIFY(p);
        QCOMPARE(p->KVideo, 1);
        QVERIFY(run.camerasReady());
        QVERIFY(run.pass(site, 7, AcsDemo::DoorAccounts, AcsDemo::StaffHolder));
        QVERIFY(p->ev.HasVideo);
        QVERIFY(p->pnVideo->isVisible());
        QCOMPARE(p->ICamera->sourceSize(), frame);
        const QByteArray stored =
            site.db->scalar(QStringLiteral("select ArcImg from TALMO_ARC_BLOB where TP=0")).toByteArray();
        QCOMPARE(jpegSize(stored), frame);
        QCOMPARE(stored, p->ev.currJP);
        // The pane got the frame's own pixels fitted to it: what the archive
        // holds, shown at the pane's size.
        // (The pane shown again gets its room back from its splitter later.)
        QTRY_VERIFY(!p->stopFrameBox().isEmpty());
        QCOMPARE(p->ICamera->picture().size(), frame.scaled(p->stopFrameBox(), Qt::KeepAspectRatio));
        QVERIFY(looksAlike(p->ICamera->picture().toImage(), QImage::fromData(stored, "JPEG")));
        const QString log = site.log();
        QVERIFY(log.contains(QStringLiteral(" IdCam=1 - старт стоп-кадра")));
        QVERIFY(log.contains(QStringLiteral(" IdCam=1 - стоп-кадр получен")));
        QCOMPARE(log.contains(QStringLiteral(" IdCam=1 - применена маска стоп-кадра")), !mask.isNull());
    }

    // A picture that cannot be cut to the mask gives no stop frame, and the
    // reason goes to the work log.
    void cutFailureIsLogged()
    {
        TestSupport::CameraThread cam;
        Site site;
        AcsFixture::WorkstationDoor door{AcsDemo::DoorAccounts, 1, true, 1, 0};
        door.inpMask = QRect(5000, 5000, 100, 100); // beyond the 640x480 picture
        QVERIFY(site.setUp({door}, {camera(1, cam)}));
        Run run(site);
        QVERIFY(run.camerasReady());
        QVERIFY(run.pass(site, 7, AcsDemo::DoorAccounts, AcsDemo::StaffHolder));
        TFDoor *p = run.w->panels().value(0);
        QVERIFY(!p->ev.HasVideo);
        QCOMPARE(p->ICamera->picture().size(), run.w->Image2.size());
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_ARC_BLOB where TP=0")).toInt(), 0);
        const QString log = site.log();
        const qsizetype at = log.indexOf(QStringLiteral(" IdCam=1 - ошибка при получении стоп-кадра: "));
        QVERIFY2(at >= 0, qPrintable(log));
        QVERIFY(at < log.indexOf(QStringLiteral(" IdCam=1 - стоп-кадр не получен")));
        // The reason follows on the same line.
        const QString line = log.mid(at).section(QStringLiteral("\r\n"), 0, 0);
        QVERIFY2(line.size() > QStringLiteral(" IdCam=1 - ошибка при получении стоп-кадра: ").size(), qPrintable(line));
    }

    // A camera that gives no pictures for longer than the freshness limit is
    // marked on its panel, and the mark goes with its next picture; both
    // changes go to the work log.
    void silentCameraMarked()
    {
        TestSupport::CameraThread cam;
        Site site;
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 1, 0}}, {camera(1, cam)}));
        Run run(site);
        QVERIFY(run.camerasReady());
        TFDoor *p = run.w->panels().value(0);
        QVERIFY(p->pnVideo->isVisible());
        QVERIFY(p->lbCamState->isHidden());
        cam.sim()->setMode(CameraSim::Mode::NotFound);
        QVERIFY(waitRequests(*run.w->cameras().HttpWorkers[0], 2));
        QCoreApplication::processEvents(); // the last picture's report, if still queued
        const QDateTime now = QDateTime::currentDateTime();
        // 20 s on the camera is still fresh; past it, the mark comes.
        Clock::setFixed(now.addSecs(CameraHealth::LimitSecs + 2));
        QTRY_VERIFY_WITH_TIMEOUT(p->lbCamState->isVisible(), 10000);
        QVERIFY2(p->lbCamState->text().startsWith(QStringLiteral("Камера не отвечает: Камера 1 с ")),
                 qPrintable(p->lbCamState->text()));
        QVERIFY(site.log().contains(QStringLiteral(" IdCam=1 (Камера 1) - камера не отвечает с ")));
        // Pictures again: the mark goes.
        cam.sim()->setMode(CameraSim::Mode::Normal);
        QTRY_VERIFY_WITH_TIMEOUT(p->lbCamState->isHidden(), 10000);
        QVERIFY(site.log().contains(QStringLiteral(" IdCam=1 (Камера 1) - камера снова отвечает")));
    }

    void freshness_data()
    {
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("got");
        QTest::newRow("20 s old") << 20 << true;
        QTest::newRow("21 s old") << 21 << false;
        QTest::newRow("20 s ahead") << -20 << true;
        QTest::newRow("21 s ahead") << -21 << false;
    }

    void freshness()
    {
        QFETCH(int, age);
        QFETCH(bool, got);
        TestSupport::CameraThread cam;
        Site site;
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 1, 0}}, {camera(1, cam)}));
        Run run(site);
        QVERIFY(run.camerasReady());
        // The camera stops giving pictures; the clock stands `age` seconds
        // after the second of its last one.
        cam.sim()->setMode(CameraSim::Mode::NotFound);
        QVERIFY(waitRequests(*run.w->cameras().HttpWorkers[0], 2));
        QCoreApplication::processEvents(); // the last picture's report, if still queued
        const QDateTime yearStart(QDate(QDate::currentDate().year(), 1, 1), QTime(0, 0));
        Clock::setFixed(yearStart.addSecs(run.w->cameras().HttpFrameTime[0] + age));
        QVERIFY(run.pass(site, 7, AcsDemo::DoorAccounts, AcsDemo::StaffHolder));
        TFDoor *p = run.w->panels().value(0);
        QCOMPARE(p->ev.HasVideo, got);
        QVERIFY(p->pnVideo->isVisible());
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_ARC_BLOB where TP=0")).toInt(),
                 got ? 1 : 0);
        if (!got) {
            // The placeholder stands in for the frame.
            QCOMPARE(p->ICamera->picture().size(), run.w->Image2.size());
            QVERIFY(site.log().contains(QStringLiteral(" IdCam=1 - стоп-кадр не получен")));
        }
    }

    void freshnessReadsTheWorkersOwnTime()
    {
        // Behind a backlog of link events the workers' reports wait in the
        // window thread's queue, so the table of reported times is old; the
        // picture the worker holds now is fresh all the same.
        TestSupport::CameraThread cam;
        Site site;
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 1, 0}}, {camera(1, cam)}));
        Run run(site);
        QVERIFY(run.camerasReady());
        CameraWorkers &cameras = run.w->cameras();
        cameras.HttpFrameTime[0] -= 3600;
        TDoorControl control;
        control.Camera = 1;
        const CameraWorkers::StopFrame frame = cameras.take(control);
        QVERIFY(frame.known);
        QVERIFY(!frame.jpeg.isEmpty());
    }

    // A pass that meets a lost database is not shown but still gets its
    // stop frame, in the journal, after its own delay.
    void passWhileDatabaseLostKeepsItsFrame_data()
    {
        QTest::addColumn<int>("delay");
        QTest::newRow("delay 0") << 0;
        QTest::newRow("delay 1") << 1;
    }
    void passWhileDatabaseLostKeepsItsFrame()
    {
        QFETCH(int, delay);
        TestSupport::CameraThread cam;
        Site site;
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 1, delay}}, {camera(1, cam)}));
        Run run(site);
        QVERIFY(run.camerasReady());
        run.w->state().connState = RuntimeState::SqlLost;
        run.w->WMLinkEvent(WindowSite::notification(7, quint16(AcsDemo::DoorAccounts), QDateTime::currentDateTime(), 64,
                                                    1, AcsDemo::StaffHolder));
        EventRoad &road = run.w->road();
        QTRY_COMPARE_WITH_TIMEOUT(road.pendingEvents(), 0, 10000);
        const QList<JournalEntry> waiting = road.journal().waiting();
        QCOMPARE(waiting.size(), 1);
        QCOMPARE(waiting[0].event.holder, AcsDemo::StaffHolder);
        QVERIFY(waiting[0].hasVideo);
        QVERIFY(!waiting[0].stopFrame.isEmpty());
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_EVENT_ARC")).toInt(), 0);
    }

    // The end of the run completes the passes still inside their delay:
    // those due within the wait with their frame, the others at once.
    void endOfRunCompletesWaitingPasses_data()
    {
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<bool>("frame");
        QTest::newRow("due within the wait") << 10000 << true;
        QTest::newRow("due after it") << 0 << false;
    }
    void endOfRunCompletesWaitingPasses()
    {
        QFETCH(int, waitMs);
        QFETCH(bool, frame);
        TestSupport::CameraThread cam;
        Site site;
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 1, 2}}, {camera(1, cam)}));
        Run run(site);
        QVERIFY(run.camerasReady());
        run.w->WMLinkEvent(WindowSite::notification(7, quint16(AcsDemo::DoorAccounts), QDateTime::currentDateTime(), 64,
                                                    1, AcsDemo::StaffHolder));
        EventRoad &road = run.w->road();
        QCOMPARE(road.pendingEvents(), 1);
        QCOMPARE(road.journal().pendingCount(), 1); // in the journal while it waits
        road.finishAll(waitMs);
        QCOMPARE(road.pendingEvents(), 0);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_EVENT_ARC")).toInt(), 1);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_ARC_BLOB where TP=0")).toInt(),
                 frame ? 1 : 0);
        QCOMPARE(road.journal().pendingCount(), 0);
    }

    void qualityApplied()
    {
        TestSupport::CameraThread low;
        TestSupport::CameraThread high;
        Site site;
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 1, 0}, {8, 1, true, 2, 0}},
                           {camera(1, low, 10), camera(2, high, 95)}));
        Run run(site);
        QVERIFY(run.camerasReady());
        QVERIFY(run.pass(site, 7, AcsDemo::DoorAccounts, AcsDemo::StaffHolder));
        QVERIFY(run.pass(site, 7, 8, AcsDemo::StaffHolder));
        const QByteArray a = run.w->panels().value(0)->ev.currJP;
        const QByteArray b = run.w->panels().value(1)->ev.currJP;
        QCOMPARE(jpegSize(a), jpegSize(b));
        QVERIFY2(a.size() * 2 < b.size(), qPrintable(QStringLiteral("%1 vs %2").arg(a.size()).arg(b.size())));
    }

    // Delay 0 takes the frame within the event's own handling (the picture
    // is copied there; the cut follows off the window thread); with a delay
    // the handling ends at once, the event's record waits on its own and its
    // frame is never taken early.
    void delayWaitsAndZeroTakesAtOnce_data()
    {
        QTest::addColumn<int>("door");
        QTest::addColumn<int>("delay");
        QTest::newRow("delay 0") << int(AcsDemo::DoorAccounts) << 0;
        QTest::newRow("delay 1") << 8 << 1;
    }

    void delayWaitsAndZeroTakesAtOnce()
    {
        QFETCH(int, door);
        QFETCH(int, delay);
        TestSupport::CameraThread cam;
        Site site;
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 1, 0}, {8, 1, true, 1, 1}}, {camera(1, cam)}));
        Run run(site);
        QVERIFY(run.camerasReady());
        const int panel = delay == 0 ? 0 : 1;
        // A message waiting to be handled shows whether the event's handling waited.
        bool handledMeanwhile = false;
        QTimer::singleShot(0, this, [&] { handledMeanwhile = true; });
        QElapsedTimer t;
        t.start();
        run.w->WMLinkEvent(
            WindowSite::notification(7, quint16(door), QDateTime::currentDateTime(), 64, 1, AcsDemo::StaffHolder));
        QCOMPARE(run.w->road().acceptedEvents(), 1);
        QVERIFY(!handledMeanwhile);
        QCOMPARE(site.log().contains(QStringLiteral(" IdCam=1 - стоп-кадр получен")), delay == 0);
        if (delay > 0) {
            QCOMPARE(run.w->road().pendingEvents(), 1);
            QCOMPARE(site.rows(), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(run.w->road().pendingEvents() == 0, 10000);
        const qint64 took = t.elapsed();
        QVERIFY(run.w->panels().value(panel)->ev.HasVideo);
        QVERIFY2(took >= delay * 1000, qPrintable(QString::number(took)));
        QCOMPARE(site.rows(), 1);
    }

    void deadCameraGivesThePlaceholder()
    {
        TestSupport::CameraThread cam;
        cam.sim()->setMode(CameraSim::Mode::NotFound);
        Site site;
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 1, 0}}, {camera(1, cam)}));
        Run run(site);
        QVERIFY(run.pass(site, 7, AcsDemo::DoorAccounts, AcsDemo::StaffHolder));
        TFDoor *p = run.w->panels().value(0);
        QVERIFY(!p->ev.HasVideo);
        QCOMPARE(p->ICamera->picture().size(), run.w->Image2.size());
        // The pass itself is archived, without a frame.
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_EVENT_ARC")).toInt(), 1);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_ARC_BLOB where TP=0")).toInt(), 0);
    }

    // A door opened from its panel takes the stop frame of that direction's
    // camera, with that direction's mask; a direction without a camera none.
    void doorCommandTakesItsStopFrame_data()
    {
        QTest::addColumn<int>("inpCam");
        QTest::addColumn<int>("outCam");
        QTest::addColumn<bool>("entrance"); // the button pressed
        QTest::addColumn<int>("event");
        QTest::addColumn<QSize>("frame"); // invalid: no stop frame
        QTest::newRow("entrance, camera with its mask") << 1 << 2 << true << 136 << QSize(320, 240);
        QTest::newRow("exit, camera with its mask") << 1 << 2 << false << 137 << QSize(200, 100);
        QTest::newRow("exit without a camera") << 1 << 0 << false << 137 << QSize();
        QTest::newRow("entrance without a camera") << 0 << 2 << true << 136 << QSize();
    }

    void doorCommandTakesItsStopFrame()
    {
        QFETCH(int, inpCam);
        QFETCH(int, outCam);
        QFETCH(bool, entrance);
        QFETCH(int, event);
        QFETCH(QSize, frame);
        TestSupport::CameraThread cam;
        Site site;
        AcsFixture::WorkstationDoor door{AcsDemo::DoorAccounts, 0, true, inpCam, 0, outCam, 0};
        door.inpMask = QRect(100, 60, 320, 240);
        door.outMask = QRect(20, 30, 200, 100);
        QVERIFY(site.setUp({door}, {camera(1, cam), camera(2, cam)}));
        Run run(site);
        QVERIFY(run.camerasReady());
        answerLogin(QStringLiteral("door"), QStringLiteral("door123"));
        run.w->tbOnOff->trigger();
        QVERIFY(run.state.doorControl);
        TFDoor *p = run.w->panels().value(0);
        QVERIFY(p);
        QPushButton *button = entrance ? p->bbOpenIn : p->bbOpenOut;
        QVERIFY(button->isEnabled());
        button->click();
        QTRY_VERIFY_WITH_TIMEOUT(run.w->road().pendingEvents() == 0, 10000);

        QCOMPARE(p->ev.currEvnt, event);
        QCOMPARE(p->ev.HasVideo, frame.isValid());
        // Without a camera the cleared pane stays hidden.
        QCOMPARE(p->pnVideo->isVisible(), frame.isValid());
        QCOMPARE(site.db->scalar(QStringLiteral("select EV_N from TALMO_EVENT_ARC")).toInt(), event);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_ARC_BLOB where TP=0")).toInt(),
                 frame.isValid() ? 1 : 0);
        if (frame.isValid()) {
            QCOMPARE(p->ICamera->sourceSize(), frame);
            const QByteArray stored =
                site.db->scalar(QStringLiteral("select ArcImg from TALMO_ARC_BLOB where TP=0")).toByteArray();
            QCOMPARE(jpegSize(stored), frame);
            const int camera = entrance ? inpCam : outCam;
            QVERIFY(site.log().contains(QStringLiteral(" IdCam=%1 - применена маска стоп-кадра").arg(camera)));
        }
    }

    // Passes that follow one another inside a stop frame's delay: each keeps
    // its own record (holder, time, frame), none is doubled or lost, each
    // frame waits its own delay from its own arrival, and the panel ends up
    // showing the latest event. A step is a pass ("in"/"out" with a holder)
    // or the entrance door command ("open").
    void backToBackPasses_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("holders");
        QTest::newRow("two passes at one panel") << QStringList{QStringLiteral("in"), QStringLiteral("in")}
                                                 << QList<int>{AcsDemo::StaffHolder, AcsDemo::OutsideHolder};
        QTest::newRow("three passes at one panel")
            << QStringList{QStringLiteral("in"), QStringLiteral("in"), QStringLiteral("in")}
            << QList<int>{AcsDemo::StaffHolder, AcsDemo::OutsideHolder, AcsDemo::StaffNoBigPhoto};
        QTest::newRow("entrance and exit of one door") << QStringList{QStringLiteral("in"), QStringLiteral("out")}
                                                       << QList<int>{AcsDemo::StaffHolder, AcsDemo::OutsideHolder};
        QTest::newRow("door command during a wait")
            << QStringList{QStringLiteral("in"), QStringLiteral("open")} << QList<int>{AcsDemo::StaffHolder, 0};
    }

    void backToBackPasses()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, holders);
        const int delay = 3;
        TestSupport::CameraThread cam;
        Site site;
        AcsFixture::WorkstationDoor door{AcsDemo::DoorAccounts, 3, true, 1, delay, 1, delay};
        QVERIFY(site.setUp({door}, {camera(1, cam)}));
        Run run(site);
        QVERIFY(run.camerasReady());
        QCOMPARE(run.w->panels().size(), 2);
        if (steps.contains(QStringLiteral("open"))) {
            answerLogin(QStringLiteral("door"), QStringLiteral("door123"));
            run.w->tbOnOff->trigger();
            QVERIFY(run.state.doorControl);
        }
        // The order in which records complete, and when.
        QList<qint32> completed;
        QList<qint64> completedAt;
        QElapsedTimer clock;
        clock.start();
        connect(run.w.get(), &TFMain::eventShown, this, [&](int, qint32 key) {
            completed.append(key);
            completedAt.append(clock.elapsed());
        });
        // Distinct whole seconds, so each row's own time can be told.
        const QDateTime base = QDateTime::currentDateTime().addSecs(-60);
        QList<qint64> sentAt;
        for (int i = 0; i < steps.size(); ++i) {
            const int before = run.w->road().acceptedEvents();
            sentAt.append(clock.elapsed());
            if (steps[i] == QLatin1String("open")) {
                run.panel(0)->bbOpenIn->click();
            } else {
                const bool in = steps[i] == QLatin1String("in");
                QCOMPARE(site.server.sim()->sendEvent(in ? 7 : 8, AcsDemo::DoorAccounts, holders[i],
                                                      QStringLiteral("Проход %1").arg(i), base.addSecs(i)),
                         1);
                QTRY_VERIFY_WITH_TIMEOUT(run.w->road().acceptedEvents() > before, 5000);
            }
            // Inside the first record's wait: none has completed yet.
            QVERIFY2(completed.isEmpty(), "the machine was too slow to send inside the delay");
        }
        QCOMPARE(run.w->road().pendingEvents(), int(steps.size()));
        QTRY_VERIFY_WITH_TIMEOUT(run.w->road().pendingEvents() == 0, 20000);

        // Completed in the order of arrival, each its own delay after it.
        QCOMPARE(completed.size(), steps.size());
        for (int i = 0; i < steps.size(); ++i) {
            QVERIFY(completed[i] > 0);
            if (i > 0)
                QVERIFY(completed[i] > completed[i - 1]);
            QVERIFY2(completedAt[i] - sentAt[i] >= delay * 1000,
                     qPrintable(QStringLiteral("event %1: %2 ms").arg(i).arg(completedAt[i] - sentAt[i])));
        }
        // One row per event with its own holder, time, event and frame.
        QSqlQuery q(site.db->connection());
        QVERIFY(q.exec(QStringLiteral("select a.CLIN, a.EV_N, a.DT, a.FIO, "
                                      "(select count(*) from TALMO_ARC_BLOB b where b.N = a.N and b.TP = 0) "
                                      "from TALMO_EVENT_ARC a order by a.N")));
        QSet<QString> names;
        for (int i = 0; i < steps.size(); ++i) {
            QVERIFY2(q.next(), qPrintable(QStringLiteral("row %1 missing").arg(i)));
            QCOMPARE(q.value(0).toInt(), holders[i]);
            QCOMPARE(q.value(4).toInt(), 1);
            if (steps[i] == QLatin1String("open")) {
                QCOMPARE(q.value(1).toInt(), 136);
                continue;
            }
            QCOMPARE(q.value(1).toInt(), steps[i] == QLatin1String("in") ? 7 : 8);
            QCOMPARE(q.value(2).toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     base.addSecs(i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            const QString fio = q.value(3).toString().trimmed();
            QVERIFY(!fio.isEmpty());
            names.insert(fio);
        }
        QVERIFY(!q.next());
        QCOMPARE(names.size(), int(steps.count(QStringLiteral("in")) + steps.count(QStringLiteral("out"))));
        // Each panel shows the latest event that reached it.
        for (int panel = 0; panel < 2; ++panel) {
            const QString side = panel == 0 ? QStringLiteral("in") : QStringLiteral("out");
            const qsizetype last =
                std::max(steps.lastIndexOf(side), panel == 0 ? steps.lastIndexOf(QStringLiteral("open")) : -1);
            if (last < 0)
                continue;
            const PanelEvent &shown = run.panel(panel)->ev;
            QCOMPARE(shown.CLIN, holders[last]);
            QCOMPARE(shown.currEvnt, steps[last] == QLatin1String("open") ? 136 : (panel == 0 ? 7 : 8));
            QVERIFY(shown.HasVideo);
        }
    }

    // Passes sent back to back by the simulator at two camera doors (delay
    // 0, each with a mask of its own size) and a door without a camera: the
    // frames are cut off the window thread, yet every pass is archived
    // once, in the order sent, each with the frame of its own door, and a
    // pass without a frame never overtakes one whose frame is being cut.
    void burstAtCameraDoors()
    {
        constexpr int Passes = 60;
        TestSupport::CameraThread cam;
        Site site;
        AcsFixture::WorkstationDoor accounts{AcsDemo::DoorAccounts, 3, true, 1, 0, 2, 0};
        accounts.inpMask = QRect(0, 0, 320, 240);
        accounts.outMask = QRect(100, 100, 200, 100);
        const AcsFixture::WorkstationDoor plain{8, 1, true};
        QVERIFY(site.setUp({accounts, plain}, {camera(1, cam), camera(2, cam)}));
        Run run(site);
        QVERIFY(run.camerasReady());
        QCOMPARE(run.w->panels().size(), 3);
        struct Sent
        {
            quint16 code;
            int door;
            int holder;
            QSize frame; // invalid: none
        };
        const QList<int> holders{AcsDemo::StaffHolder, AcsDemo::OutsideHolder, AcsDemo::StaffNoBigPhoto};
        QList<Sent> sent;
        for (int i = 0; i < Passes; ++i) {
            switch (i % 3) {
            case 0:
                sent.append({7, AcsDemo::DoorAccounts, holders[i % holders.size()], QSize(320, 240)});
                break;
            case 1:
                sent.append({7, 8, holders[i % holders.size()], QSize()});
                break;
            default:
                sent.append({8, AcsDemo::DoorAccounts, holders[i % holders.size()], QSize(200, 100)});
                break;
            }
        }
        const QDateTime base = QDateTime::currentDateTime().addSecs(-Passes - 60);
        for (int i = 0; i < Passes; ++i) {
            QCOMPARE(site.server.sim()->sendEvent(sent[i].code, quint16(sent[i].door), sent[i].holder,
                                                  QStringLiteral("Проход %1").arg(i), base.addSecs(i)),
                     1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(run.w->road().acceptedEvents() == Passes && run.w->road().pendingEvents() == 0, 30000);

        QSqlQuery q(site.db->connection());
        QVERIFY(q.exec(QStringLiteral("select a.N, a.CLIN, a.EV_N, a.SNSN, a.DT from TALMO_EVENT_ARC a order by a.N")));
        QList<int> keys;
        for (int i = 0; i < Passes; ++i) {
            QVERIFY2(q.next(), qPrintable(QStringLiteral("row %1 missing").arg(i)));
            keys.append(q.value(0).toInt());
            QCOMPARE(q.value(1).toInt(), sent[i].holder);
            QCOMPARE(q.value(2).toInt(), int(sent[i].code));
            QCOMPARE(q.value(3).toInt(), AcsDemo::door(sent[i].door)->snsn);
            QCOMPARE(q.value(4).toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     base.addSecs(i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        }
        QVERIFY(!q.next());
        for (int i = 0; i < Passes; ++i) {
            QSqlQuery f(site.db->connection());
            QVERIFY(f.exec(QStringLiteral("select ArcImg from TALMO_ARC_BLOB where TP=0 and N=%1").arg(keys[i])));
            QList<QSize> frames;
            while (f.next())
                frames.append(jpegSize(f.value(0).toByteArray()));
            QCOMPARE(frames, sent[i].frame.isValid() ? QList<QSize>{sent[i].frame} : QList<QSize>{});
        }
        // Each panel shows its last pass, with its frame.
        for (int panel = 0; panel < 3; ++panel) {
            const int last = Passes - 3 + (panel == 0 ? 0 : panel == 1 ? 2 : 1);
            const PanelEvent &shown = run.panel(panel)->ev;
            QCOMPARE(shown.CLIN, sent[last].holder);
            QCOMPARE(shown.HasVideo, sent[last].frame.isValid());
            if (shown.HasVideo)
                QCOMPARE(run.panel(panel)->ICamera->sourceSize(), sent[last].frame);
        }
        QCOMPARE(run.w->road().journal().pendingCount(), 0);
    }

    void killThreadsIsBounded()
    {
        // Workers stuck on silent cameras do not hold the end of the run.
        TestSupport::CameraThread silent;
        silent.sim()->setMode(CameraSim::Mode::Silent);
        TestSupport::CameraThread normal;
        Site site;
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 1, 0}, {8, 1, true, 2, 0}},
                           {camera(1, silent), camera(2, normal)}));
        Run run(site);
        QCOMPARE(run.w->cameras().HttpWorkerCount, 2);
        QTRY_VERIFY(silent.sim()->connectionCount() >= 1);
        // Without the cut-off the end would wait for the silent transfer's time-out.
        QElapsedTimer t;
        t.start();
        run.w->cameras().KillThreads();
        QVERIFY2(t.elapsed() < THttpThread::TransferMs / 2, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(run.w->cameras().HttpWorkerCount, 0);
        QCOMPARE(run.state.cameraSlots[0].code, 0);
        QCOMPARE(run.state.cameraSlots[1].worker, 0);
    }

    // --- integrated video channels ----------------------------------------

    void videoChannelStopFrame_data()
    {
        QTest::addColumn<bool>("logOn");
        QTest::newRow("log on") << true;
        QTest::newRow("log off") << false;
    }

    void videoChannelStopFrame()
    {
        QFETCH(bool, logOn);
        TestSupport::VideoServerThread video;
        Site site;
        AcsFixture::Camera channel =
            videoChannel(5, QStringLiteral("Вход, видеоканал"), video.address(), QStringLiteral("Вход"));
        channel.quality = 60;
        AcsFixture::WorkstationDoor door{AcsDemo::DoorAccounts, 1, true, 5, 0};
        door.inpMask = QRect(40, 30, 200, 150);
        QVERIFY(site.setUp({door}, {channel}));
        {
            IniFile ini(site.dir.filePath(QStringLiteral("Talmo.INI")));
            ini.writeBool(QStringLiteral("Params"), QStringLiteral("Log"), logOn);
        }
        Run run(site);
        QVERIFY(MessageBox::history().isEmpty());
        QVERIFY(run.w->cameras().DataIV->connected());
        QCOMPARE(run.w->cameras().VideoWorkerCount, 1);
        QCOMPARE(run.state.cameraSlots[0].kind, 1);
        QCOMPARE(run.w->cameras().DataIV->channelName(1), channel.name);
        QTRY_VERIFY_WITH_TIMEOUT(run.w->cameras().VideoFrameTime[0] != 0, 5000);
        QVERIFY(run.pass(site, 7, AcsDemo::DoorAccounts, AcsDemo::StaffHolder));
        TFDoor *p = run.w->panels().value(0);
        QVERIFY(p->ev.HasVideo);
        const QByteArray stored =
            site.db->scalar(QStringLiteral("select ArcImg from TALMO_ARC_BLOB where TP=0")).toByteArray();
        QCOMPARE(jpegSize(stored), QSize(200, 150));
        // This line is written also with the log off.
        QVERIFY(site.log().contains(QStringLiteral(" TSec - ASec = ")));
        QCOMPARE(site.log().contains(QStringLiteral(" IdCam=5 - стоп-кадр получен")), logOn);
        // The picture file of the channel is the program's own.
        QVERIFY(QFileInfo::exists(site.dir.filePath(QStringLiteral("vk1.jpg"))));
        run.w->cameras().KillThreads();
        QVERIFY(!run.w->cameras().DataIV->connected());
        QCOMPARE(run.w->cameras().DataIV->channelCount(), 0);
    }

    // The picture worker of a video channel alone: a picture that came is
    // reported with the clock's second and kept; a failed request reports
    // nothing and keeps the last picture; after stop() nothing more comes,
    // not even the answer to a request that was under way.
    void videoWorkerReportsWhatCame()
    {
        TestSupport::CameraThread server; // answers the channel's picture path like the video server
        QTemporaryDir dir;
        TDataIV dataIV;
        dataIV.ConnectVideoServer(QString(), QString());
        QCOMPARE(dataIV.CreateVideoChannel(QStringLiteral("Вход"), QStringLiteral("Вход"), server.address()),
                 QString());
        const QDateTime start = QDateTime::currentDateTime();
        Clock::setFixed(start);
        QList<QPair<int, int>> notices;
        TInsideVideo worker(1, dataIV, dir.path() + u'/', [&notices](int frameTime, int w) {
            notices.append({frameTime, w});
        });
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty(), 5000);
        QCOMPARE(notices[0], qMakePair(THttpThread::secondOfYear(start), 1));
        QByteArray kept;
        QVERIFY(worker.SaveFrame(&kept));
        QCOMPARE(jpegSize(kept), QSize(640, 480));

        // Failing: nothing reported, the picture kept. Two requests asked
        // after the change: the one under way then has ended.
        server.sim()->setMode(CameraSim::Mode::NotFound);
        const int asked = server.sim()->requestCount();
        QTRY_VERIFY_WITH_TIMEOUT(server.sim()->requestCount() >= asked + 2, 5000);
        const qsizetype reported = notices.size();
        QTRY_VERIFY_WITH_TIMEOUT(server.sim()->requestCount() >= asked + 4, 5000);
        QCOMPARE(notices.size(), reported);
        QByteArray still;
        QVERIFY(worker.SaveFrame(&still));
        QVERIFY(!still.isEmpty());

        // Stopped while a request waits for its answer.
        server.sim()->setMode(CameraSim::Mode::Slow, 500);
        const int before = server.sim()->requestCount();
        QTRY_VERIFY_WITH_TIMEOUT(server.sim()->requestCount() > before, 5000);
        worker.stop();
        QTest::qWait(1000);
        QCOMPARE(notices.size(), reported);
        QCOMPARE(server.sim()->requestCount(), before + 1);
    }

    // A channel's worker asks once, then once a pause after each answer:
    // over a few seconds the server counts about one request per pause, not
    // one per turn of the event loop. The bound is a count, twice what the
    // pace allows, so a loaded machine (fewer requests) never fails it.
    void videoWorkerKeepsItsPace()
    {
        TestSupport::VideoServerThread video;
        QTemporaryDir dir;
        TDataIV dataIV;
        dataIV.ConnectVideoServer(QString(), QString());
        QCOMPARE(dataIV.CreateVideoChannel(QStringLiteral("Вход"), QStringLiteral("Вход"), video.address()),
                 QString());
        int notices = 0;
        TInsideVideo worker(1, dataIV, dir.path() + u'/', [&notices](int, int) { ++notices; });
        video.sim()->resetCounts();
        QElapsedTimer running;
        running.start();
        worker.start();
        QTest::qWait(3000);
        worker.stop();
        const qint64 elapsed = running.elapsed();
        const int requests = video.sim()->requestCount();
        const qint64 paced = 1 + elapsed / TInsideVideo::PauseMs;
        qInfo("%d requests in %lld ms (%lld at the pace)", requests, elapsed, paced);
        QVERIFY2(requests >= 2, qPrintable(QString::number(requests)));
        QVERIFY2(requests < 2 * paced, qPrintable(QStringLiteral("%1 requests, %2 at the pace").arg(requests).arg(paced)));
        QVERIFY(notices >= 1);
    }

    // A video server that takes the requests and never answers: the window
    // thread is not held while the channels keep failing, and an event sent
    // meanwhile is taken.
    void silentVideoServerDoesNotHoldTheWindow()
    {
        TestSupport::CameraThread silent;
        silent.sim()->setMode(CameraSim::Mode::Silent);
        Site site;
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 5, 0}, {8, 1, true, 6, 0}},
                           {videoChannel(5, QStringLiteral("Вход"), silent.address(), QStringLiteral("Вход")),
                            videoChannel(6, QStringLiteral("Выход"), silent.address(), QStringLiteral("Выход"))}));
        Run run(site);
        QCOMPARE(run.w->cameras().VideoWorkerCount, 2);
        QTRY_VERIFY_WITH_TIMEOUT(silent.sim()->requestCount() >= 2, 10000);

        // Two measures while the channels keep failing: the longest gap between
        // the ticks of a 10 ms timer (the window thread's latency as the user
        // meets it, loaded machine included), and the longest time the window
        // thread spends in one dispatch to a worker (our share of it, which a
        // stall of the machine hardly touches).
        const int requestsBefore = silent.sim()->requestCount();
        qint64 longestGap = 0;
        QElapsedTimer sinceTick;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        connect(&tick, &QTimer::timeout, this, [&] { longestGap = qMax(longestGap, sinceTick.restart()); });
        TimedApplication::takeLongestWorkerDispatch();
        TimedApplication::timing = true;
        sinceTick.start();
        tick.start(10);
        QElapsedTimer running;
        running.start();
        // An event meanwhile is taken (the latency above is the real check).
        QVERIFY(run.pass(site, 7, AcsDemo::DoorAccounts, AcsDemo::StaffHolder));
        // Each channel fails at least twice more: a few of the server's time-outs.
        QVERIFY(QTest::qWaitFor([&] { return silent.sim()->requestCount() >= requestsBefore + 4; }, 30000));
        tick.stop();
        TimedApplication::timing = false;
        const double longestDispatch = TimedApplication::takeLongestWorkerDispatch();
        qInfo("%lld ms with %d requests unanswered: the longest gap of the window thread %lld ms, the longest "
              "dispatch to a worker %.2f ms",
              running.elapsed(), silent.sim()->requestCount() - requestsBefore, longestGap, longestDispatch);
        // Nothing came, so nothing was reported.
        QCOMPARE(run.w->cameras().VideoFrameTime[0], 0);
        QCOMPARE(run.w->cameras().VideoFrameTime[1], 0);
        QVERIFY(!run.panel(0)->ev.HasVideo);
        QVERIFY2(longestDispatch < 50, qPrintable(QString::number(longestDispatch)));
        // Blocking on a request would hold the thread for the whole time-out.
        QVERIFY2(longestGap < VideoServer::Client::DefaultTimeoutMs / 2, qPrintable(QString::number(longestGap)));
    }

    void videoChannelThatCannotBeMade()
    {
        TestSupport::CameraThread cam;
        Site site;
        const AcsFixture::Camera channel =
            videoChannel(5, QStringLiteral("Стоянка"), QStringLiteral("не адрес"), QStringLiteral("Стоянка"));
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 5, 0}, {8, 1, true, 1, 0}}, {channel, camera(1, cam)}));
        Run run(site);
        QCOMPARE(MessageBox::history().size(), 1);
        QVERIFY(MessageBox::history()[0].text.startsWith(QStringLiteral("Ошибка создания видео-канала Стоянка:\r")));
        // The channel stays counted without pictures; the IP camera works.
        QCOMPARE(run.w->cameras().VideoWorkerCount, 1);
        QCOMPARE(run.w->cameras().HttpWorkerCount, 1);
        QVERIFY(run.camerasReady());
        QVERIFY(run.pass(site, 7, AcsDemo::DoorAccounts, AcsDemo::StaffHolder));
        QVERIFY(!run.w->panels().value(0)->ev.HasVideo);
    }

    // The rate of Talmo.INI reaches the workers; a value outside its range
    // takes the nearest bound.
    void rateFromTheSettings_data()
    {
        QTest::addColumn<QString>("value"); // empty: no key
        QTest::addColumn<int>("rate");
        const SettingsSchema::Setting &cameraRate = SettingsSchema::of(&TalmoSettings::cameraRate);
        QTest::newRow("no key") << QString() << cameraRate.number;
        QTest::newRow("5") << QStringLiteral("5") << 5;
        QTest::newRow("0") << QStringLiteral("0") << cameraRate.min;
        QTest::newRow("1000") << QStringLiteral("1000") << cameraRate.max;
    }
    void rateFromTheSettings()
    {
        QFETCH(QString, value);
        QFETCH(int, rate);
        TestSupport::CameraThread cam;
        Site site;
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 1, 0}}, {camera(1, cam)}));
        if (!value.isEmpty()) {
            IniFile ini(site.iniPath());
            QVERIFY(ini.writeString(QStringLiteral("Params"), QStringLiteral("CameraRate"), value));
        }
        Run run(site);
        QCOMPARE(run.w->cameras().HttpWorkerCount, 1);
        QCOMPARE(run.w->cameras().HttpWorkers[0]->rate(), rate);
    }

    void noVideoChannelNoServer()
    {
        TestSupport::CameraThread cam;
        Site site;
        QVERIFY(site.setUp({{AcsDemo::DoorAccounts, 1, true, 1, 0}}, {camera(1, cam)}));
        Run run(site);
        QVERIFY(!run.w->cameras().DataIV->connected());
        QCOMPARE(run.w->cameras().VideoWorkerCount, 0);
    }

    void slotsAndWorkerNumbers()
    {
        // As many cameras as slots: every slot filled, each worker its own number.
        TestSupport::CameraThread cam;
        Site site;
        QList<AcsFixture::WorkstationDoor> doors;
        QList<AcsFixture::Camera> cameras;
        // Twelve passage doors of the demo site, both directions: 24 cameras.
        const QList<int> passages{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        int code = 0;
        for (int n : passages) {
            doors.append({n, 0, true, code + 1, 0, code + 2, 0});
            cameras.append(camera(code + 1, cam));
            cameras.append(camera(code + 2, cam));
            code += 2;
        }
        QVERIFY(site.setUp(doors, cameras));
        // Eight more cameras in use through four more doors of the site's own.
        for (int i = 0; i < 4; ++i) {
            const int n = 201 + i;
            QVERIFY(site.db->exec(QStringLiteral("insert into DOORSTAB (N, SNSN, OPIS, OBJN, D_IN) values (%1, %2, "
                                                 "'Дверь %1', 1, 1)")
                                      .arg(n)
                                      .arg(1000 + n)));
            QVERIFY(
                site.db->exec(QStringLiteral("insert into CPOINT_DOORS (N, PN, DN, NPP, Dir, CBtn, InpCam, InpDelay, "
                                             "OutCam, OutDelay) values (%1, 1, %2, %3, 0, '1', %4, 0, %5, 0)")
                                  .arg(100 + i)
                                  .arg(n)
                                  .arg(13 + i)
                                  .arg(code + 1)
                                  .arg(code + 2)));
            cameras = {camera(code + 1, cam), camera(code + 2, cam)};
            QString error;
            QSqlDatabase c = site.db->connection();
            QVERIFY2(AcsFixture::addCameras(c, cameras, &error), qPrintable(error));
            code += 2;
        }
        // And one camera too many, at a seventeenth door.
        QVERIFY(site.db->exec(QStringLiteral("insert into DOORSTAB (N, SNSN, OPIS, OBJN, D_IN) values (299, 1299, "
                                             "'Лишняя', 1, 1)")));
        QVERIFY(site.db->exec(QStringLiteral("insert into CPOINT_DOORS (N, PN, DN, NPP, Dir, CBtn, InpCam, InpDelay) "
                                             "values (199, 1, 299, 17, 1, '1', 99, 0)")));
        {
            QString error;
            QSqlDatabase c = site.db->connection();
            QVERIFY2(AcsFixture::addCameras(c, {camera(99, cam)}, &error), qPrintable(error));
        }
        Run run(site);
        QCOMPARE(run.w->cameras().HttpWorkerCount, RuntimeState::MaxCameraSlots);
        QSet<int> codes;
        for (int i = 0; i < RuntimeState::MaxCameraSlots; ++i) {
            QCOMPARE(run.state.cameraSlots[i].worker, i + 1);
            QCOMPARE(run.state.cameraSlots[i].kind, 0);
            codes.insert(run.state.cameraSlots[i].code);
            QCOMPARE(run.w->cameras().HttpWorkers[i]->NumThread, i + 1);
        }
        QCOMPARE(codes.size(), RuntimeState::MaxCameraSlots);
        QVERIFY(run.camerasReady(10000));
    }
};

TALMO_DB_TEST_MAIN(TestStopFrames, TimedApplication)
#include "tst_stopframes.moc"
