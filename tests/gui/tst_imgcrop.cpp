// The stop-frame mask dialogs against the camera and video server
// simulators: the picture and its scale, rectangles dragged with the mouse,
// what each button leaves to be saved, cameras that fail or stay silent, the
// window's place in Talmo.INI and the test-frame view.

#include "common/IniFile.h"
#include "talmo/core/RuntimeState.h"
#include "talmo/settings/ImgCrop.h"
#include "tests/support/TestSupport.h"
#include "uikit/MessageBox.h"

#include "tools/CameraSim.h"
#include "tools/VideoServerSim.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(CropMask)

namespace {

// Bound of waiting for a picture: the dialogs' own bounds are 2 to 8 seconds.
constexpr int PictureWaitMs = 30000;

// A program folder with its Talmo.INI and work log.
struct Site
{
    QTemporaryDir dir;
    RuntimeState state;

    Site()
    {
        state.programFolder = dir.path() + u'/';
        state.ini = std::make_unique<IniFile>(state.programFolder + QStringLiteral("Talmo.INI"));
        QDir(dir.path()).mkpath(QStringLiteral("LOG"));
        state.workLog.open(state.programFolder + QStringLiteral("LOG"), QDate::currentDate());
        state.logOn = true;
    }
    QString log() const { return TestSupport::workLogText(state.programFolder); }
};

QStringList boxTexts()
{
    QStringList out;
    for (const MessageBox::Shown &s : MessageBox::history())
        out.append(s.text);
    return out;
}

CropMask maskOf(const TImgCropBase &d)
{
    return {d.mX1, d.mY1, d.mX2, d.mY2};
}

// Shows the dialog and waits for the end of its fetch.
bool showAndWait(TImgCropBase &d)
{
    QSignalSpy done(&d, &TImgCropBase::frameDone);
    d.show();
    return QTest::qWaitFor([&] { return done.count() > 0; }, PictureWaitMs);
}

// A drag over Image as the mouse makes it.
void drag(TImgCropBase &d, const QPoint &from, const QPoint &to)
{
    QTest::mousePress(d.Image, Qt::LeftButton, {}, from);
    QTest::mouseMove(d.Image, (from + to) / 2);
    QTest::mouseMove(d.Image, to);
    QTest::mouseRelease(d.Image, Qt::LeftButton, {}, to);
}

// Blue 255 on the shown picture, away from the mask's edges.
bool tinted(const TImgCropBase &d, const QPoint &at)
{
    return d.shownImage().pixelColor(at).blue() == 255;
}

// The picture as shown without tint, to tell the tint from the picture.
bool untouched(const TImgCropBase &d, const QPoint &at)
{
    const QImage plain =
        d.KScale > 1 ? d.JP.scaled(d.Image->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : d.JP;
    return d.shownImage().pixelColor(at) == plain.pixelColor(at);
}

// The window as it shows once its pending layout work is done.
QPixmap shot(QWidget &w)
{
    QCoreApplication::processEvents();
    return w.grab();
}

QString screenshotDir(const QTemporaryDir &scratch)
{
    const QString out = qEnvironmentVariableIsSet("TALMO_SCREENSHOT_DIR") ? qEnvironmentVariable("TALMO_SCREENSHOT_DIR")
                                                                          : scratch.path();
    QDir().mkpath(out);
    return out;
}

} // namespace

class TestImgCrop : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestSupport::CameraThread> m_camera;
    std::unique_ptr<TestSupport::VideoServerThread> m_video;

    void openCamera(TFImgCrop &d, const CropMask &stored = {})
    {
        d.IP_ADDR = m_camera->address();
        d.NSnap = QStringLiteral("snap.jpg");
        d.NUser = QStringLiteral("admin");
        d.Psw = QStringLiteral("пароль");
        d.mX1 = stored.X1;
        d.mY1 = stored.Y1;
        d.mX2 = stored.X2;
        d.mY2 = stored.Y2;
    }

    void openChannel(TFGImgCrop &d, const Site &site, const QString &sender = QStringLiteral("Вход"))
    {
        d.IPserv = m_video->address();
        d.NUser = QStringLiteral("Administrator");
        d.Psw = QStringLiteral("видео");
        d.Channel = QStringLiteral("Камера 1");
        d.Sndr = sender;
        d.NameJP = site.state.programFolder + QStringLiteral("tmp_vk.jpg");
    }

private Q_SLOTS:
    void initTestCase()
    {
        MessageBox::setRecording(true);
        m_camera = std::make_unique<TestSupport::CameraThread>();
        m_camera->sim()->setCredentials(QStringLiteral("admin"), QStringLiteral("пароль"));
        m_video = std::make_unique<TestSupport::VideoServerThread>();
        m_video->sim()->setCredentials(QStringLiteral("Administrator"), QStringLiteral("видео"));
    }

    void init()
    {
        MessageBox::history().clear();
        m_camera->sim()->setMode(CameraSim::Mode::Normal);
        m_camera->sim()->setSize(QSize(640, 480));
        m_video->sim()->setSize(QSize(640, 480));
        m_video->sim()->setFailing(false);
    }

    void cleanupTestCase()
    {
        m_video.reset();
        m_camera.reset();
    }

    // The snapshot with the camera's login, shown at 1:KScale; the window
    // grows for a picture a little larger than its room.
    void scale_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("kScale");
        QTest::addColumn<QSize>("view");
        QTest::addColumn<QSize>("window");
        const QSize design(TImgCropBase::ClientWidth, TImgCropBase::ClientHeight);
        QTest::newRow("1:1") << QSize(640, 480) << 1 << QSize(640, 480) << design;
        // The room is the client area above the 41-pixel button bar: 756 × 552.
        QTest::newRow("1:1, window grown") << QSize(800, 600) << 1 << QSize(800, 600) << QSize(800, 641);
        QTest::newRow("1:2") << QSize(1280, 720) << 2 << QSize(640, 360) << design;
        QTest::newRow("1:3") << QSize(1920, 1080) << 3 << QSize(640, 360) << design;
    }

    void scale()
    {
        QFETCH(QSize, picture);
        QFETCH(int, kScale);
        QFETCH(QSize, view);
        QFETCH(QSize, window);
        m_camera->sim()->setSize(picture);
        m_camera->sim()->resetCounts();
        Site site;
        TFImgCrop d(site.state);
        openCamera(d);
        QVERIFY(showAndWait(d));
        QCOMPARE(boxTexts(), QStringList());
        QVERIFY(d.FlActive);
        QCOMPARE(d.windowTitle(), QStringLiteral("Выбор маски стоп-кадра"));
        const CameraSim::Request r = m_camera->sim()->lastRequest();
        QCOMPARE(r.path, QStringLiteral("/snap.jpg"));
        QCOMPARE(r.auth, CameraSim::Auth::Good);
        QCOMPARE(d.JP.size(), picture);
        QCOMPARE(d.KScale, kScale);
        QCOMPARE(d.Image->size(), view);
        QCOMPARE(d.shownImage().size(), view);
        QCOMPARE(d.size(), window);
        QCOMPARE(d.LScale->text(), QStringLiteral("Масштаб 1:%1").arg(kScale));
        QVERIFY(d.Panel1->isVisible());
        QVERIFY(d.bbSave->isEnabled());
        // No stored mask: nothing is tinted, nothing to save.
        QVERIFY(untouched(d, QPoint(5, 5)));
        d.bbSave->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(maskOf(d), CropMask{});
    }

    // Rectangles dragged in any direction and past the picture's edges,
    // set and saved in picture pixels (a 1280 × 720 picture at 1:2).
    void drawn_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QPoint>("topLeft");
        QTest::addColumn<QPoint>("bottomRight");
        QTest::addColumn<CropMask>("saved");
        QTest::newRow("left to right") << QPoint(10, 20) << QPoint(110, 70) << QPoint(10, 20) << QPoint(110, 70)
                                       << CropMask{20, 40, 220, 140};
        QTest::newRow("right to left, bottom to top")
            << QPoint(300, 200) << QPoint(50, 30) << QPoint(50, 30) << QPoint(300, 200) << CropMask{100, 60, 600, 400};
        QTest::newRow("right to left only")
            << QPoint(300, 30) << QPoint(50, 200) << QPoint(50, 30) << QPoint(300, 200) << CropMask{100, 60, 600, 400};
        QTest::newRow("past the right and bottom edges") << QPoint(500, 300) << QPoint(900, 700) << QPoint(500, 300)
                                                         << QPoint(640, 360) << CropMask{1000, 600, 1280, 720};
        QTest::newRow("past the left and top edges")
            << QPoint(100, 100) << QPoint(-50, -20) << QPoint(0, 0) << QPoint(100, 100) << CropMask{0, 0, 200, 200};
    }

    void drawn()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QPoint, topLeft);
        QFETCH(QPoint, bottomRight);
        QFETCH(CropMask, saved);
        m_camera->sim()->setSize(QSize(1280, 720));
        Site site;
        TFImgCrop d(site.state);
        openCamera(d);
        QVERIFY(showAndWait(d));
        QCOMPARE(d.KScale, 2);
        QTest::mousePress(d.Image, Qt::LeftButton, {}, from);
        QVERIFY(d.Capturing);
        QVERIFY(d.outlineShown());
        QTest::mouseMove(d.Image, to);
        QCOMPARE(d.EndPlace, MaskGeometry::clampToView(to, d.Image->size()));
        QTest::mouseRelease(d.Image, Qt::LeftButton, {}, to);
        QVERIFY(!d.Capturing);
        QVERIFY(d.Captured);
        QCOMPARE(d.StartPlace, topLeft);
        QCOMPARE(d.EndPlace, bottomRight);
        // Drawn, not set yet: the picture has no tint.
        QVERIFY(untouched(d, QPoint(2, 2)));
        d.bbSetMask->click();
        QVERIFY(!d.outlineShown());
        QCOMPARE(d.working().working(), (CropMask{topLeft.x(), topLeft.y(), bottomRight.x(), bottomRight.y()}));
        // Outside the mask tinted, inside the picture as it is.
        const QPoint inside = (topLeft + bottomRight) / 2;
        QVERIFY(untouched(d, inside));
        if (topLeft.y() > 4)
            QVERIFY(tinted(d, QPoint(inside.x(), topLeft.y() - 3)));
        if (bottomRight.x() < d.Image->width() - 4)
            QVERIFY(tinted(d, QPoint(bottomRight.x() + 3, inside.y())));
        d.bbSave->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(maskOf(d), saved);
    }

    // A click without a drag draws no rectangle; "Установить маску" does
    // nothing then.
    void clickIsNoRectangle()
    {
        Site site;
        TFImgCrop d(site.state);
        openCamera(d);
        QVERIFY(showAndWait(d));
        QTest::mouseClick(d.Image, Qt::LeftButton, {}, QPoint(100, 100));
        QVERIFY(!d.Captured);
        d.bbSetMask->click();
        QCOMPARE(d.working().working(), CropMask{});
        d.bbSave->click();
        QCOMPARE(maskOf(d), CropMask{});
    }

    // A door's stored mask: shown on opening, and what each button sequence
    // leaves to be saved, at every scale.
    void storedMask_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QString>("steps"); // d: drag and set, r: remove, u: undo, x: exit
        QTest::addColumn<int>("result");
        QTest::addColumn<CropMask>("saved");
        const CropMask stored{120, 90, 600, 330};
        const int ok = QDialog::Accepted;
        const QList<QPair<QSize, int>> sizes{{QSize(640, 480), 1}, {QSize(1280, 720), 2}, {QSize(1920, 1080), 3}};
        for (const auto &[size, k] : sizes) {
            QTest::addRow("saved at once 1:%d", k) << size << QString() << ok << stored;
            QTest::addRow("removed 1:%d", k) << size << QStringLiteral("r") << ok << CropMask{};
            QTest::addRow("drawn, undone 1:%d", k) << size << QStringLiteral("du") << ok << stored;
            QTest::addRow("removed, undone 1:%d", k) << size << QStringLiteral("ru") << ok << stored;
            QTest::addRow("drawn 1:%d", k)
                << size << QStringLiteral("d") << ok << CropMask{20 * k, 40 * k, 220 * k, 140 * k};
            QTest::addRow("drawn, exit 1:%d", k) << size << QStringLiteral("dx") << int(QDialog::Rejected) << stored;
            QTest::addRow("removed, exit 1:%d", k) << size << QStringLiteral("rx") << int(QDialog::Rejected) << stored;
        }
    }

    void storedMask()
    {
        QFETCH(QSize, picture);
        QFETCH(QString, steps);
        QFETCH(int, result);
        QFETCH(CropMask, saved);
        const CropMask stored{120, 90, 600, 330};
        m_camera->sim()->setSize(picture);
        Site site;
        TFImgCrop d(site.state);
        openCamera(d, stored);
        QVERIFY(showAndWait(d));
        // Shown on opening: tinted outside its rectangle on the view.
        const int k = d.KScale;
        const QPoint inside(360 / k, 210 / k);
        QVERIFY(untouched(d, inside));
        QVERIFY(tinted(d, QPoint(inside.x(), 60 / k)));
        QVERIFY(tinted(d, QPoint(80 / k, inside.y())));
        bool exited = false;
        for (QChar c : steps) {
            if (c == u'd') {
                drag(d, QPoint(220, 140), QPoint(20, 40));
                d.bbSetMask->click();
            } else if (c == u'r') {
                d.bbBackImg->click();
                // Shown afresh without tint.
                QVERIFY(untouched(d, QPoint(inside.x(), 60 / k)));
            } else if (c == u'u') {
                d.bbBack->click();
                QVERIFY(tinted(d, QPoint(inside.x(), 60 / k)));
            } else if (c == u'x') {
                d.BBExit->click();
                exited = true;
            }
        }
        if (!exited)
            d.bbSave->click();
        QCOMPARE(d.result(), result);
        QCOMPARE(maskOf(d), saved);
    }

    // A camera that fails: the connection error box, the label, no button bar;
    // the stored mask stays. A silent one is given up within the fetch's
    // bounds while the window goes on painting.
    void cameraFails_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("box");
        QTest::newRow("not found") << QStringLiteral("404")
                                   << QStringLiteral("Подключение не выполнено! Ошибка: \rHTTP 404");
        QTest::newRow("wrong password") << QStringLiteral("password")
                                        << QStringLiteral("Подключение не выполнено! Ошибка: \rHTTP 401");
        QTest::newRow("no JPEG") << QStringLiteral("garbage") << QStringLiteral("Подключение не выполнено! Ошибка: \r");
        QTest::newRow("closed port") << QStringLiteral("closed")
                                     << QStringLiteral("Подключение не выполнено! Ошибка: \r");
        QTest::newRow("silent") << QStringLiteral("silent") << QStringLiteral("Подключение не выполнено! Ошибка: \r");
    }

    void cameraFails()
    {
        QFETCH(QString, mode);
        QFETCH(QString, box);
        CameraSim::Mode simMode = CameraSim::Mode::Normal;
        QVERIFY(CameraSim::modeFromName(mode, &simMode) || mode == u"password" || mode == u"closed");
        m_camera->sim()->setMode(simMode);
        Site site;
        TFImgCrop d(site.state);
        const CropMask stored{10, 10, 100, 100};
        openCamera(d, stored);
        if (mode == u"password")
            d.Psw = QStringLiteral("неверный");
        if (mode == u"closed") {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            d.IP_ADDR = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
        }
        QSignalSpy done(&d, &TImgCropBase::frameDone);
        d.show();
        // While the camera keeps its answer the window lives: its timers run
        // and it paints.
        QTRY_VERIFY_WITH_TIMEOUT(d.fetching() || done.count() > 0, PictureWaitMs);
        if (mode == u"silent") {
            int ticks = 0;
            QTimer tick;
            connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
            tick.start(10);
            QTRY_VERIFY_WITH_TIMEOUT(ticks >= 5, PictureWaitMs);
            QVERIFY(d.fetching());
            QVERIFY(!d.grab().isNull());
            QVERIFY(!d.bbSave->isEnabled());
            QVERIFY(d.BBExit->isEnabled());
        }
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, PictureWaitMs);
        QVERIFY(!d.FlActive);
        const QStringList boxes = boxTexts();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(box), qPrintable(boxes.first()));
        QVERIFY(d.LError->isVisible());
        QCOMPARE(d.LError->text(), QStringLiteral("Стоп-кадр НЕ получен"));
        QVERIFY(d.Panel1->isHidden());
        d.reject();
        QCOMPARE(maskOf(d), stored);
    }

    // Leaving while a silent camera keeps the answer: the request is cut
    // off, nothing comes after.
    void exitWhileFetching()
    {
        m_camera->sim()->setMode(CameraSim::Mode::Silent);
        Site site;
        auto d = std::make_unique<TFImgCrop>(site.state);
        openCamera(*d);
        QSignalSpy done(d.get(), &TImgCropBase::frameDone);
        d->show();
        QTRY_VERIFY_WITH_TIMEOUT(d->fetching(), PictureWaitMs);
        d->BBExit->click();
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(!d->fetching());
        d.reset(); // the transfer is cut off; an answer posted before goes with the window
        QCoreApplication::processEvents();
        QCOMPARE(boxTexts(), QStringList());
        QCOMPARE(done.count(), 0);
    }

    // The window's place and size come from the section and go back to it
    // when the window is destroyed (grown by the picture here).
    void placement()
    {
        Site site;
        IniFile &ini = *site.state.ini;
        ini.writeInteger(QStringLiteral("FImgCrop"), QStringLiteral("Left"), 30);
        ini.writeInteger(QStringLiteral("FImgCrop"), QStringLiteral("Top"), 40);
        ini.writeInteger(QStringLiteral("FImgCrop"), QStringLiteral("Width"), 700);
        ini.writeInteger(QStringLiteral("FImgCrop"), QStringLiteral("Height"), 500);
        {
            TFImgCrop d(site.state);
            openCamera(d);
            QVERIFY(showAndWait(d));
            QCOMPARE(d.pos(), QPoint(30, 40));
            // Room 700 × 459 for 640 × 480: 21 pixels taller at 1:1.
            QCOMPARE(d.KScale, 1);
            QCOMPARE(d.size(), QSize(700, 521));
            d.bbSave->click();
        }
        QCOMPARE(ini.readInteger(QStringLiteral("FImgCrop"), QStringLiteral("Left"), -1), 30);
        QCOMPARE(ini.readInteger(QStringLiteral("FImgCrop"), QStringLiteral("Top"), -1), 40);
        QCOMPARE(ini.readInteger(QStringLiteral("FImgCrop"), QStringLiteral("Width"), -1), 700);
        QCOMPARE(ini.readInteger(QStringLiteral("FImgCrop"), QStringLiteral("Height"), -1), 521);
        QVERIFY(!ini.sectionExists(QStringLiteral("FGImgCrop")));

        // The video dialog keeps its own section with Count.
        {
            TFGImgCrop d(site.state);
            openChannel(d, site);
            QVERIFY(showAndWait(d));
            QCOMPARE(d.NCount, 1500);
        }
        for (const char *key : {"Left", "Top", "Width", "Height"})
            QVERIFY(ini.valueExists(QStringLiteral("FGImgCrop"), QString::fromLatin1(key)));
        QCOMPARE(ini.readInteger(QStringLiteral("FGImgCrop"), QStringLiteral("Count"), -1), 1500);
        ini.writeInteger(QStringLiteral("FGImgCrop"), QStringLiteral("Count"), 7);
        {
            TFGImgCrop d(site.state);
            openChannel(d, site);
            QVERIFY(showAndWait(d));
            QCOMPARE(d.NCount, 7);
        }
        QCOMPARE(ini.readInteger(QStringLiteral("FGImgCrop"), QStringLiteral("Count"), -1), 7);
    }

    // The plain test view: its caption, no button bar, the whole client area
    // for the picture.
    void testFrame()
    {
        m_camera->sim()->setSize(QSize(700, 590));
        Site site;
        TFImgCrop d(site.state);
        openCamera(d);
        d.setTestFrame();
        QVERIFY(showAndWait(d));
        QCOMPARE(d.windowTitle(), QStringLiteral("Тестовый стоп-кадр"));
        QVERIFY(d.FlActive);
        QVERIFY(d.Panel1->isHidden());
        QCOMPARE(d.KScale, 1);
        QCOMPARE(d.size(), QSize(TImgCropBase::ClientWidth, TImgCropBase::ClientHeight));
        QCOMPARE(boxTexts(), QStringList());
    }

    // The video channel's picture through command 13: scale, the log lines,
    // the picture file taken away, a mask drawn and saved.
    void videoChannel()
    {
        m_video->sim()->setSize(QSize(1280, 720));
        Site site;
        const QString before = site.log();
        TFGImgCrop d(site.state);
        openChannel(d, site);
        QVERIFY(showAndWait(d));
        QCOMPARE(boxTexts(), QStringList());
        QVERIFY(d.FlActive);
        QCOMPARE(d.right, 63);
        QCOMPARE(d.KScale, 2);
        QCOMPARE(d.Image->size(), QSize(640, 360));
        QVERIFY(!d.LError->isVisible());
        QVERIFY(d.Panel1->isVisible());
        QVERIFY(!QFile::exists(d.NameJP));
        QCOMPARE(m_video->sim()->lastPath(), QStringLiteral("/senders/%D0%92%D1%85%D0%BE%D0%B4/snapshot.jpg"));
        const QString log = site.log().mid(before.size());
        const QString channel =
            QStringLiteral(" Channel=Камера 1 IP=") + m_video->address() + QStringLiteral(" Sender=Вход");
        const QStringList lines = log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        const QRegularExpression stamp(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3}"));
        QStringList texts;
        for (const QString &line : lines) {
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
            texts.append(line.mid(23));
        }
        QCOMPARE(texts,
                 (QStringList{channel + QStringLiteral(" - инициализация выполнена"),
                              channel + QStringLiteral(" - старт стоп-кадра"),
                              channel + QStringLiteral(" - стоп-кадр получен, кол-во попыток: 0")}));
        drag(d, QPoint(600, 300), QPoint(100, 50));
        d.bbSetMask->click();
        d.bbSave->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(maskOf(d), (CropMask{200, 100, 1200, 600}));
    }

    // A channel that fails: the channel error box and log line, no button
    // bar. A server that accepts and never answers is given up within the
    // client's bound, the window painting meanwhile.
    void videoFails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("unknown sender") << QStringLiteral("sender");
        QTest::newRow("server fails") << QStringLiteral("failing");
        QTest::newRow("bad address") << QStringLiteral("address");
        QTest::newRow("never answers") << QStringLiteral("silent");
    }

    void videoFails()
    {
        QFETCH(QString, kind);
        Site site;
        QTcpServer mute;
        QList<QTcpSocket *> held;
        const QString before = site.log();
        TFGImgCrop d(site.state);
        openChannel(d, site, kind == u"sender" ? QStringLiteral("Нет такого") : QStringLiteral("Вход"));
        if (kind == u"failing")
            m_video->sim()->setFailing(true);
        if (kind == u"address")
            d.IPserv = QStringLiteral("http://127.0.0.1/x");
        if (kind == u"silent") {
            QVERIFY(mute.listen(QHostAddress::LocalHost));
            connect(&mute, &QTcpServer::newConnection, this, [&] {
                while (QTcpSocket *s = mute.nextPendingConnection())
                    held.append(s);
            });
            d.IPserv = QStringLiteral("127.0.0.1:%1").arg(mute.serverPort());
        }
        QSignalSpy done(&d, &TImgCropBase::frameDone);
        d.show();
        if (kind == u"silent") {
            QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), PictureWaitMs);
            QVERIFY(d.fetching());
            QVERIFY(!d.grab().isNull());
        }
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, PictureWaitMs);
        QVERIFY(!d.FlActive);
        const QStringList boxes = boxTexts();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QStringLiteral("EVideoServer ошибка при создании канала : ")),
                 qPrintable(boxes.first()));
        const QString log = site.log().mid(before.size());
        const QString errorLine = QStringLiteral(" ошибка при создании канала Камера 1 IP=") + d.IPserv
            + QStringLiteral(" Sender=") + d.Sndr + QStringLiteral(": ");
        QVERIFY2(log.contains(errorLine), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("стоп-кадр получен")));
        QVERIFY(d.LError->isVisible());
        QVERIFY(d.Panel1->isHidden());
        QVERIFY(!QFile::exists(d.NameJP));
        qDeleteAll(held);
    }

    // Both dialogs with a mask drawn, for a person to look at
    // (TALMO_SCREENSHOT_DIR, else a temporary folder).
    void screenshots()
    {
        QTemporaryDir scratch;
        const QString out = screenshotDir(scratch);
        m_camera->sim()->setSize(QSize(1280, 720));
        m_video->sim()->setSize(QSize(800, 600));
        Site site;
        {
            TFImgCrop d(site.state);
            openCamera(d, {300, 160, 1000, 600});
            QVERIFY(showAndWait(d));
            QVERIFY(shot(d).save(out + QStringLiteral("/imgcrop-stored.png")));
            drag(d, QPoint(420, 250), QPoint(200, 120));
            QVERIFY(shot(d).save(out + QStringLiteral("/imgcrop-drawn.png")));
            d.bbSetMask->click();
            QVERIFY(shot(d).save(out + QStringLiteral("/imgcrop-set.png")));
        }
        {
            TFGImgCrop d(site.state);
            openChannel(d, site);
            QVERIFY(showAndWait(d));
            drag(d, QPoint(100, 80), QPoint(600, 450));
            d.bbSetMask->click();
            QVERIFY(shot(d).save(out + QStringLiteral("/gimgcrop-set.png")));
        }
        {
            m_camera->sim()->setMode(CameraSim::Mode::NotFound);
            TFImgCrop d(site.state);
            openCamera(d);
            QVERIFY(showAndWait(d));
            QVERIFY(shot(d).save(out + QStringLiteral("/imgcrop-no-frame.png")));
        }
        qInfo("screenshots in %s", qPrintable(out));
    }
};

QTEST_MAIN(TestImgCrop)
#include "tst_imgcrop.moc"
