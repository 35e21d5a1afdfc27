// The integrated video page of the settings dialog on a real site with the
// video server simulator: creating a channel with the senders listed and the
// live picture shown, the sender a channel needs, editing, deleting with and
// without other computers using the channel, a server that does not answer,
// and a database error while storing.

#include "ModalWatch.h"
#include "WindowSite.h"
#include "talmo/settings/EdChannel.h"
#include "talmo/settings/Settings.h"
#include "talmo/settings/VideoPage.h"
#include "tests/support/TestSupport.h"
#include "tools/AcsFixture.h"
#include "tools/VideoServerSim.h"
#include "uikit/MessageBox.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

namespace {

// The lambda runs while the program's globals are initialised, before a test slot starts, so code
// that reads these two variables later finds them set. Nothing here reads the constant itself; it
// exists to give the lambda a moment to run.
const bool kScaled = [] {
    qputenv("TALMO_SUPERVISION_SCALE", "0.1");
    qputenv("NETSERV_TIMEOUT_MS", "800");
    return true;
}();

// The doors given to this computer in initTestCase(). deleteChannel() expects exactly two rows of
// this computer in CPOINT_DOORS, so a door added or removed here changes the counts checked there.
const QList<AcsFixture::WorkstationDoor> kDoors{{AcsDemo::DoorTurnstile1, 3}, {AcsDemo::DoorAccounts, 1}};

// Keeps the order in which the messages were shown and drops their kind. A comparison with this
// list therefore checks texts, order and number; a case that also cares about the kind reads the
// history itself.
QStringList shownTexts()
{
    QStringList out;
    for (const MessageBox::Shown &s : MessageBox::history())
        out.append(s.text);
    return out;
}

// Runs `act` on the channel dialog once it is the active modal window; `act`
// closes it. False in *seen when it never showed.
void onChannel(std::function<void(TFEdChannel *)> act, bool *seen)
{
    // Call this before the click that opens the dialog: the click comes back only after the modal
    // dialog has closed. `act` is captured by copy because onChannel() has returned long before it
    // runs.
    whenModal<TFEdChannel>(
        [act](TFEdChannel *d) {
            // A failing QCOMPARE or QVERIFY inside `act` returns from `act` alone and leaves the
            // dialog open. The exit click below then closes it, so that the click which opened the
            // dialog can return and the case can end.
            act(d);
            // Whatever `act` left open goes.
            if (d->isVisible())
                d->BBExit->click();
        },
        seen);
}

// A live picture shows: many colours where the panel was black.
int colours(QWidget *w)
{
    // Renders the widget and counts the distinct values of every fourth pixel in both directions.
    // A panel of one plain colour gives 1. Callers take more than 50 as a picture, and a count
    // equal to the one measured before switching on as none.
    const QImage image = w->grab().toImage();
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4)
            seen.insert(image.pixel(x, y));
    }
    return int(seen.size());
}

// Gives the index of the first channel with this name, or -1 when there is none. The index counts
// in the same list as current(), so the two can be compared.
int row(const TSVideoPage &p, const QString &name)
{
    for (int i = 0; i < p.channels().size(); ++i) {
        if (p.channels()[i].name == name)
            return i;
    }
    return -1;
}

} // namespace

class TestVideoPage : public QObject
{
    Q_OBJECT

    WindowSite::Site m_site;
    // Built on m_site after its set-up. It is declared after the site and so would be destroyed
    // before it, but cleanupTestCase() already lets it go while messages are still recorded.
    std::unique_ptr<WindowSite::Run> m_run;
    TestSupport::VideoServerThread m_video;
    QString m_shots;
    // Holds the screenshots when TALMO_SCREENSHOT_DIR is not set, and is removed together with the
    // test object.
    QTemporaryDir m_tmp;

    // Builds the settings dialog with the video page in front, without showing it. The grid is
    // filled by the time this returns, so a case stores its channels first and calls this
    // afterwards.
    std::unique_ptr<TFSettings> dialog()
    {
        auto d = std::make_unique<TFSettings>(m_run->state, *m_run->dm, m_run->w.get());
        d->PageControl1->setCurrentWidget(d->TSVideo);
        return d;
    }
    // Reads the database directly, so that a check on stored values does not depend on what the
    // page believes it has stored.
    QVariant scalar(const QString &sql) { return m_site.db->scalar(sql); }
    // Stores a channel on the simulator's address with FlGl 1 and quality 80, the kind of row the
    // grid lists. page() adds a row with FlGl 0 by hand to show the difference.
    bool addChannel(int code, const QString &name, const QString &sender)
    {
        // The three texts are filled in by one arg() call, so a percent sign with a digit inside a
        // name is not taken for a further placeholder.
        return m_site.db->exec(QStringLiteral("insert into TALMO_CAMERAS (CODE, NAME, IP_ADDR, STREAM_URI, FlGl, "
                                              "PRESSURE) values (%1, '%2', '%3', '%4', 1, 80)")
                                   .arg(code)
                                   .arg(name, m_video.address(), sender));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Recording goes on before the site is set up, so that messages of the set-up and of the
        // main window's start land in the history too.
        MessageBox::setRecording(true);
        QVERIFY(m_site.setUpWorkstation(kDoors));
        // The main window needs the finished site: it reads its doors and settings from there.
        // terminated() is checked at once, since the later cases make no sense on a window that
        // gave up starting.
        m_run = std::make_unique<WindowSite::Run>(m_site);
        QVERIFY(!m_run->w->terminated());
        m_shots = qEnvironmentVariable("TALMO_SCREENSHOT_DIR", m_tmp.path());
        QVERIFY(QDir().mkpath(m_shots));
    }
    void cleanupTestCase()
    {
        m_run.reset();
        MessageBox::setRecording(false);
    }
    void init()
    {
        // The cases compare the whole history, so one message left from the case before would fail
        // the next. QtTest calls init() before every data row as well, not just once per test
        // function.
        MessageBox::history().clear();
        // createChannel() demands a login of its own and editChannel() shortens the list of
        // senders; both are put back here, as the simulator outlives the cases.
        m_video.sim()->setCredentials(QString(), QString());
        m_video.sim()->setSenders({QStringLiteral("Вход"), QStringLiteral("Выход"), QStringLiteral("Стоянка")});
        // The doors let go of their cameras before the channels are deleted, so no door is left
        // naming a channel that no longer exists.
        QVERIFY(m_site.db->exec(QStringLiteral("update CPOINT_DOORS set InpCam = null, OutCam = null")));
        QVERIFY(m_site.db->exec(QStringLiteral("delete from TALMO_CAMERAS")));
    }

    // The page: the login group, the navigator with the three buttons, the
    // grid of channels only.
    void page()
    {
        QVERIFY(addChannel(11, QStringLiteral("Rcv1"), QStringLiteral("Вход")));
        // Channel 12 differs from 11 in having FlGl 0 and no STREAM_URI. With both in the table
        // the grid must show one row, and that one is Rcv1.
        QVERIFY(m_site.db->exec(QStringLiteral("insert into TALMO_CAMERAS (CODE, NAME, IP_ADDR, FlGl, PRESSURE) values "
                                               "(12, 'Камера', '10.0.0.5', 0, 70)")));
        auto d = dialog();
        TSVideoPage *p = d->videoPage;
        QCOMPARE(d->TSVideo, p);
        QCOMPARE(p->objectName(), QStringLiteral("TSVideo"));
        QCOMPARE(d->EGUser, p->EGUser);
        QCOMPARE(d->EGPassw->echoMode(), QLineEdit::Password);
        QVERIFY(!p->findChild<QLabel *>(QStringLiteral("LNotReady")));
        QCOMPARE(p->sbNewChannel->text(), QStringLiteral("Создать видеоканал"));
        QCOMPARE(p->sbDelChannel->text(), QStringLiteral("Удалить видеоканал"));
        QCOMPARE(p->sbEditChannel->text(), QStringLiteral("Настройка видеоканала"));
        QCOMPARE(p->DBGridEh3->columnCount(), 4);
        QCOMPARE(p->DBGridEh3->horizontalHeaderItem(3)->text(), QStringLiteral("Качество при сжатии, %"));
        QCOMPARE(p->DBGridEh3->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(p->DBGridEh3->rowCount(), 1);
        QCOMPARE(p->DBGridEh3->item(0, 0)->text(), QStringLiteral("Rcv1"));
        QCOMPARE(p->DBGridEh3->item(0, 2)->text(), QStringLiteral("Вход"));
        QCOMPARE(p->DBGridEh3->item(0, 3)->text(), QStringLiteral("80"));
    }

    // Creating a channel: the name offered, the senders of the server asked
    // with the login as typed on the page, no saving without a sender, the
    // live picture, and the row stored.
    void createChannel()
    {
        QVERIFY(addChannel(11, QStringLiteral("Rcv1"), QStringLiteral("Вход")));
        QVERIFY(addChannel(12, QStringLiteral("Rcv2"), QStringLiteral("Выход")));
        // Only the login typed (and not saved) lets the server answer.
        m_video.sim()->setCredentials(QStringLiteral("viewer"), QStringLiteral("секрет"));
        auto d = dialog();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        TSVideoPage *p = d->videoPage;
        p->EGUser->setText(QStringLiteral("viewer"));
        p->EGPassw->setText(QStringLiteral("секрет"));
        const QString logBefore = m_site.log();

        bool seen = false;
        QStringList combo;
        bool refusedStayed = false;
        int pictureColours = 0;
        onChannel(
            [&](TFEdChannel *e) {
                QCOMPARE(e->objectName(), QStringLiteral("FEdChannel"));
                QCOMPARE(e->windowTitle(), QStringLiteral("Создание видеоканала"));
                QCOMPARE(e->size(), QSize(TFEdChannel::Width, TFEdChannel::Height));
                QCOMPARE(e->EName->text(), QStringLiteral("Rcv3"));
                QCOMPARE(e->EIp->text(), QStringLiteral("localhost"));
                QCOMPARE(e->SpinPress->value(), 100);
                // The edits take what TALMO_CAMERAS keeps.
                QCOMPARE(e->EName->maxLength(), 150);
                QCOMPARE(e->EIp->maxLength(), 25);
                QCOMPARE(e->Usr, QStringLiteral("viewer"));
                QVERIFY(!e->ComboSend->isEditable());
                e->EIp->setText(m_video.address());
                e->bbSRVSource->click();
                QTRY_VERIFY_WITH_TIMEOUT(!e->asking(), 15000);
                for (int i = 0; i < e->ComboSend->count(); ++i)
                    combo << e->ComboSend->itemText(i);
                // Listed, none chosen: saving asks for one.
                QCOMPARE(e->sender(), QString());
                e->BBSave->click();
                refusedStayed = e->isVisible() && e->result() != QDialog::Accepted;
                e->ComboSend->setCurrentIndex(1);
                e->SpinPress->setValue(75);
                const int blank = colours(e->pnlVideo);
                e->bbView->click();
                QCOMPARE(e->liveChannel(), QStringLiteral("Rcv3"));
                QTRY_VERIFY_WITH_TIMEOUT(colours(e->pnlVideo) > 50, 15000);
                pictureColours = colours(e->pnlVideo);
                QVERIFY(e->grab().save(QDir(m_shots).filePath(QStringLiteral("videopage-FEdChannel-live.png"))));
                e->bbStop->click();
                QTRY_COMPARE_WITH_TIMEOUT(colours(e->pnlVideo), blank, 15000);
                // Still named: stopping twice does nothing more.
                QCOMPARE(e->liveChannel(), QStringLiteral("Rcv3"));
                e->bbStop->click();
                e->BBSave->click();
            },
            &seen);
        p->sbNewChannel->click();
        QVERIFY(seen);
        QCOMPARE(combo, (QStringList{QStringLiteral("Вход"), QStringLiteral("Выход"), QStringLiteral("Стоянка")}));
        QVERIFY(refusedStayed);
        QVERIFY(pictureColours > 50);
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("Опросите сервер и выберите передатчик!")});
        QCOMPARE(TFEdChannel::bufferSetting(), 63);

        QSqlQuery q(m_site.db->connection());
        QVERIFY(q.exec(QStringLiteral("select NAME, IP_ADDR, STREAM_URI, PRESSURE, FlGl from TALMO_CAMERAS "
                                      "where NAME = 'Rcv3'")));
        QVERIFY(q.next());
        QCOMPARE(q.value(1).toString(), m_video.address());
        QCOMPARE(q.value(2).toString(), QStringLiteral("Выход"));
        QCOMPARE(q.value(3).toInt(), 75);
        QCOMPARE(q.value(4).toInt(), 1);
        QCOMPARE(p->DBGridEh3->rowCount(), 3);
        QCOMPARE(p->current(), row(*p, QStringLiteral("Rcv3")));
        QVERIFY(!m_site.log().mid(logBefore.size()).contains(QStringLiteral("секрет")));
        QVERIFY(d->grab().save(QDir(m_shots).filePath(QStringLiteral("videopage-TSVideo.png"))));
    }

    // Editing: the row in the dialog, the stored sender chosen when the
    // server still offers it, otherwise none and saving asks to query.
    void editChannel_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::newRow("sender offered") << true;
        QTest::newRow("sender gone") << false;
    }
    void editChannel()
    {
        QFETCH(bool, offered);
        QVERIFY(addChannel(11, QStringLiteral("Rcv1"), QStringLiteral("Стоянка")));
        // The list is shortened before the dialog opens, because an edit dialog asks the server by
        // itself as it opens.
        if (!offered)
            m_video.sim()->setSenders({QStringLiteral("Вход"), QStringLiteral("Выход")});
        auto d = dialog();
        TSVideoPage *p = d->videoPage;
        bool seen = false;
        QString chosen;
        QString title;
        onChannel(
            [&](TFEdChannel *e) {
                title = e->windowTitle();
                QCOMPARE(e->EName->text(), QStringLiteral("Rcv1"));
                QCOMPARE(e->EIp->text(), m_video.address());
                QCOMPARE(e->SpinPress->value(), 80);
                // No button was clicked to start this request. The count above 0 is part of the
                // condition because asking() is also false before the request has begun, and the
                // wait would then end too early.
                QTRY_VERIFY_WITH_TIMEOUT(!e->asking() && e->ComboSend->count() > 0, 15000);
                chosen = e->sender();
                e->EName->setText(QStringLiteral("Ворота"));
                e->SpinPress->setValue(60);
                e->BBSave->click();
                // With the stored sender gone the first save is refused and the dialog stays.
                // Index 0 is "Вход", which is what STREAM_URI must hold afterwards. With the
                // sender offered the first save has already closed the dialog.
                if (!offered) {
                    QVERIFY(e->isVisible());
                    e->ComboSend->setCurrentIndex(0);
                    e->BBSave->click();
                }
            },
            &seen);
        // The grid's double click edits as the button does.
        Q_EMIT p->DBGridEh3->cellDoubleClicked(0, 0);
        QVERIFY(seen);
        QCOMPARE(title, QStringLiteral("Редактирование настроек видеоканала"));
        QCOMPARE(chosen, offered ? QStringLiteral("Стоянка") : QString());
        QCOMPARE(shownTexts(),
                 offered ? QStringList() : QStringList{QStringLiteral("Опросите сервер и выберите передатчик!")});
        QCOMPARE(scalar(QStringLiteral("select NAME from TALMO_CAMERAS where CODE = 11")).toString(),
                 QStringLiteral("Ворота"));
        QCOMPARE(scalar(QStringLiteral("select STREAM_URI from TALMO_CAMERAS where CODE = 11")).toString(),
                 offered ? QStringLiteral("Стоянка") : QStringLiteral("Вход"));
        QCOMPARE(scalar(QStringLiteral("select PRESSURE from TALMO_CAMERAS where CODE = 11")).toInt(), 60);
        QCOMPARE(p->DBGridEh3->item(0, 0)->text(), QStringLiteral("Ворота"));

        // Leaving with "Выход" stores nothing.
        onChannel([](TFEdChannel *e) { e->EName->setText(QStringLiteral("Другое")); }, &seen);
        // The action above changes the name and returns; onChannel() then leaves through BBExit,
        // so the name saved in the first half must still be in the table.
        p->sbEditChannel->click();
        QVERIFY(seen);
        QCOMPARE(scalar(QStringLiteral("select NAME from TALMO_CAMERAS where CODE = 11")).toString(),
                 QStringLiteral("Ворота"));
    }

    // Deleting: a confirmation; kept while another computer's doors use the
    // channel (named in the warning); else this computer's doors lose it.
    void deleteChannel_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("used here only") << true << false;
        QTest::newRow("used at another computer") << true << true;
        QTest::newRow("answered no") << false << false;
    }
    void deleteChannel()
    {
        QFETCH(bool, yes);
        QFETCH(bool, elsewhere);
        QVERIFY(addChannel(11, QStringLiteral("Rcv1"), QStringLiteral("Вход")));
        QVERIFY(addChannel(12, QStringLiteral("Rcv2"), QStringLiteral("Выход")));
        // Both doors of this computer take channel 12 for entry and exit. InpX2 gets 100 so that a
        // later 0 shows the camera's settings were reset along with the camera.
        QVERIFY(m_site.db->exec(QStringLiteral("update CPOINT_DOORS set InpCam = 12, InpX2 = 100, OutCam = 12")));
        if (elsewhere) {
            QSqlDatabase c = m_site.db->connection();
            QString error;
            QVERIFY2(AcsFixture::addWorkstation(c, QStringLiteral("WS-OTHER"), {{AcsDemo::DoorBarrierIn, 1, true, 12}},
                                                &error),
                     qPrintable(error));
        }
        // Counted after the other computer has been added, so its door is included. When the
        // deletion is refused, this number must be unchanged.
        const int doorsUsing = scalar(QStringLiteral("select count(*) from CPOINT_DOORS where InpCam = 12")).toInt();
        auto d = dialog();
        TSVideoPage *p = d->videoPage;
        // Deleting acts on the current row, so the case first moves to Rcv2, the channel the doors
        // use.
        p->navLast->trigger();
        QCOMPARE(p->channels()[p->current()].name, QStringLiteral("Rcv2"));
        // The answer is queued before the click, as the confirmation asks for it while the click
        // is still running.
        MessageBox::queueAnswer(yes);
        QSignalSpy changed(p, &TSVideoPage::channelsChanged);
        p->sbDelChannel->click();

        // True for the first data row alone: the second is confirmed but another computer uses the
        // channel, the third is answered with no.
        const bool deleted = yes && !elsewhere;
        QStringList expected{QStringLiteral("Удалить видеоканал?")};
        if (elsewhere)
            expected << Channels::inUseMessage(QStringLiteral("Rcv2"), {QStringLiteral("WS-OTHER")});
        QCOMPARE(shownTexts(), expected);
        QCOMPARE(scalar(QStringLiteral("select count(*) from TALMO_CAMERAS where CODE = 12")).toInt(), deleted ? 0 : 1);
        QCOMPARE(changed.size(), deleted ? 1 : 0);
        QCOMPARE(p->DBGridEh3->rowCount(), deleted ? 1 : 2);
        const int here = m_run->state.pointNumber;
        QCOMPARE(
            scalar(QStringLiteral("select count(*) from CPOINT_DOORS where InpCam = 12 and PN = %1").arg(here)).toInt(),
            deleted ? 0 : 2);
        QCOMPARE(scalar(QStringLiteral("select count(*) from CPOINT_DOORS where OutCam = 12")).toInt(),
                 deleted ? 0 : 2);
        QCOMPARE(scalar(QStringLiteral("select count(*) from CPOINT_DOORS where InpCam = 12")).toInt(),
                 deleted ? 0 : doorsUsing);
        // The largest value over the doors is 0, so none of them keeps the 100 set above.
        if (deleted)
            QCOMPARE(scalar(QStringLiteral("select max(InpX2) from CPOINT_DOORS")).toInt(), 0);
        // init() clears the camera columns but leaves door rows in place, so the other computer's
        // door has to go here or the next data row would count it.
        if (elsewhere)
            QVERIFY(m_site.db->exec(QStringLiteral("delete from CPOINT_DOORS where PN <> %1").arg(here)));
    }

    // A server that takes the connection and never answers: the window goes
    // on working while the list is asked, and the error comes in the end.
    void silentServer()
    {
        // The system completes connections to a listening socket, while nothing here reads or
        // writes them. The client is therefore connected and waits for an answer that never comes.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        auto d = dialog();
        bool seen = false;
        bool askingAfterClick = false;
        bool buttonOff = false;
        QElapsedTimer wait;
        qint64 waitedMs = 0;
        onChannel(
            [&](TFEdChannel *e) {
                e->EIp->setText(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
                wait.start();
                e->bbSRVSource->click();
                // The click came back at once; the window still paints and takes input.
                askingAfterClick = e->asking();
                // While a request runs its button is off, so a second one cannot be started on top
                // of it; after the wait it must be on again.
                buttonOff = !e->bbSRVSource->isEnabled();
                QVERIFY(!e->grab().isNull());
                e->EName->setText(QStringLiteral("Typed meanwhile"));
                QTRY_VERIFY_WITH_TIMEOUT(!e->asking(), 30000);
                waitedMs = wait.elapsed();
                QVERIFY(e->bbSRVSource->isEnabled());
                QCOMPARE(e->ComboSend->count(), 0);
                // The list stayed empty, so saving is refused with the second message, and
                // onChannel() closes the dialog.
                e->BBSave->click();
            },
            &seen);
        d->videoPage->sbNewChannel->click();
        QVERIFY(seen);
        QVERIFY(askingAfterClick);
        QVERIFY(buttonOff);
        qInfo("the silent server's answer took %lld ms", waitedMs);
        const QStringList texts = shownTexts();
        QCOMPARE(texts.size(), 2);
        // The first message is the fixed sentence, a line break and then the reason. The length
        // check demands at least one character after the break; its wording is left open.
        QVERIFY2(texts[0].startsWith(Channels::NoSendersFound + u'\n')
                     && texts[0].size() > Channels::NoSendersFound.size() + 1,
                 qPrintable(texts[0]));
        QCOMPARE(texts[1], QStringLiteral("Опросите сервер и выберите передатчик!"));
        QCOMPARE(scalar(QStringLiteral("select count(*) from TALMO_CAMERAS")).toInt(), 0);
    }

    // Switching on: the warnings first; a call that fails names its kind and
    // the calls after it are not made, so the panel stays black.
    void switchOnFailure()
    {
        auto d = dialog();
        bool seen = false;
        QStringList shownBefore;
        int blank = 0;
        onChannel(
            [&](TFEdChannel *e) {
                e->EIp->setText(m_video.address());
                e->bbSRVSource->click();
                QTRY_VERIFY_WITH_TIMEOUT(!e->asking(), 15000);
                // The dialog came with a name filled in, so the sender is the one thing missing
                // here. At the second click a sender is chosen and the name is empty, so each
                // click meets exactly one warning.
                e->bbView->click(); // no sender chosen
                e->ComboSend->setCurrentIndex(0);
                e->EName->clear();
                e->bbView->click(); // no name
                QVERIFY(e->liveChannel().isEmpty());
                // Copied now, as the failing call below adds a third message to the same history.
                shownBefore = shownTexts();
                e->EName->setText(QStringLiteral("Rcv1"));
                // An address the server's client refuses: parameter 3 fails.
                e->EIp->setText(QStringLiteral("no such host"));
                blank = colours(e->pnlVideo);
                e->bbView->click();
                QCOMPARE(e->liveChannel(), QStringLiteral("Rcv1"));
                // Lets a waiting repaint happen before the colours are counted; a picture that did
                // come up would otherwise go unnoticed.
                QCoreApplication::processEvents();
                QCOMPARE(colours(e->pnlVideo), blank);
            },
            &seen);
        d->videoPage->sbNewChannel->click();
        QVERIFY(seen);
        QCOMPARE(
            shownBefore,
            (QStringList{QStringLiteral("Выберите имя передатчика!"), QStringLiteral("Укажите название канала!")}));
        const QStringList texts = shownTexts();
        QCOMPARE(texts.size(), 3);
        QVERIFY2(texts[2].startsWith(QStringLiteral("BadArgument ошибка создания канала : ")), qPrintable(texts[2]));
        QCOMPARE(scalar(QStringLiteral("select count(*) from TALMO_CAMERAS")).toInt(), 0);
    }

    // A database error while storing: its text, and the list as the
    // database has it.
    void databaseErrorOnSave()
    {
        QVERIFY(addChannel(11, QStringLiteral("Rcv1"), QStringLiteral("Вход")));
        // The generator hands out a key that is taken.
        QVERIFY(m_site.db->exec(QStringLiteral("update GENIDTAB set VINT = 11 where CODE = 'TALMO_GEN_CAMER'")));
        auto d = dialog();
        TSVideoPage *p = d->videoPage;
        bool seen = false;
        onChannel(
            [&](TFEdChannel *e) {
                e->EIp->setText(m_video.address());
                e->bbSRVSource->click();
                QTRY_VERIFY_WITH_TIMEOUT(!e->asking(), 15000);
                e->ComboSend->setCurrentIndex(0);
                e->BBSave->click();
            },
            &seen);
        p->sbNewChannel->click();
        QVERIFY(seen);
        QCOMPARE(MessageBox::history().size(), 1);
        QCOMPARE(MessageBox::history()[0].kind, MessageBox::Error);
        // What was being saved, then the database's text.
        const QString lead = QStringLiteral("Не удалось сохранить видеоканал «Rcv2»: ");
        QVERIFY2(MessageBox::history()[0].text.startsWith(lead), qPrintable(MessageBox::history()[0].text));
        QVERIFY(MessageBox::history()[0].text.size() > lead.size());
        QCOMPARE(scalar(QStringLiteral("select count(*) from TALMO_CAMERAS")).toInt(), 1);
        QCOMPARE(p->DBGridEh3->rowCount(), 1);
        QCOMPARE(p->DBGridEh3->item(0, 0)->text(), QStringLiteral("Rcv1"));
    }
};

// The moc output is included below because the class with Q_OBJECT lives in a .cpp file; without
// it the program would not link.
TALMO_DB_TEST_MAIN(TestVideoPage, QApplication)
#include "tst_videopage.moc"
