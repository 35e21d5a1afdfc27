// The workstation's side of the ACS link, in this process: the start-up's
// registration at the server, door commands, the first filters of event
// processing, and the supervision of the link and the database as the window
// shows it, against the in-process simulator.

#include "WindowSite.h"
#include "common/Clock.h"
#include "common/Cp1251.h"
#include "talmo/db/MData.h"
#include "talmo/shell/MUnit.h"
#include "tests/support/TestSupport.h"
#include "uikit/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QSqlQuery>
#include <QtTest>

namespace {

// Supervision at a tenth of its times, link waits short: set before anything reads them.
const bool kScaled = [] {
    qputenv("TALMO_SUPERVISION_SCALE", "0.1");
    qputenv("NETSERV_TIMEOUT_MS", "800");
    return true;
}();

struct Site : WindowSite::Site
{
    bool setUp(const QString &serverName = QString()) { return setUpAcs({}, serverName); }
};

// The window is not shown: these tests are about the link.
struct Run : WindowSite::Run
{
    explicit Run(const Site &site)
        : WindowSite::Run(site, false)
    {
    }
};

} // namespace

class TestLinkWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { MessageBox::setRecording(true); }
    void cleanup()
    {
        MessageBox::setRecording(false);
        Clock::setFixed(QDateTime());
    }

    void startUpRegistersAndKeepsAlive()
    {
        Site site;
        QVERIFY(site.setUp());
        {
            Run run(site);
            QVERIFY(!run.w->terminated());
            QVERIFY(MessageBox::history().isEmpty());
            QVERIFY(run.state.linkHandle > 0);
            QVERIFY(run.state.serverTime.isValid());
            QVERIFY(run.w->Timer1->isActive());
            QVERIFY(run.w->Timer2->isActive());
            QCOMPARE(run.w->Timer1->interval(), 700);
            QCOMPARE(run.w->Timer2->interval(), 6000);
            const auto reg = site.server.got(QStringLiteral("register"));
            QCOMPARE(reg.size(), 1);
            QCOMPARE(reg[0].value(QStringLiteral("name")).toString(), site.server.serverName() + QStringLiteral("/verkas_srv"));
            QCOMPARE(site.server.got(QStringLiteral("open")).value(0).value(QStringLiteral("client")).toString(),
                     QStringLiteral("talmo"));
            // Keep-alives every tick carry the current handle; the caption shows the clock.
            QTRY_VERIFY_WITH_TIMEOUT(site.server.got(QStringLiteral("keepalive")).size() >= 2, 5000);
            for (const QJsonObject &k : site.server.got(QStringLiteral("keepalive")))
                QCOMPARE(k.value(QStringLiteral("handle")).toInt(), run.state.linkHandle);
            QVERIFY(run.w->windowTitle().contains(QRegularExpression(QStringLiteral("\\)    \\d\\d:\\d\\d:\\d\\d$"))));
        }
        // The link is closed on the way out.
        QTRY_COMPARE(site.server.got(QStringLiteral("close")).size(), 1);
    }

    void startUpWithoutServer()
    {
        Site site;
        QVERIFY(site.setUp(QStringLiteral("127.0.0.1:1")));
        Run run(site);
        QVERIFY(!run.w->terminated());
        QCOMPARE(MessageBox::history().size(), 1);
        QCOMPARE(MessageBox::history()[0].text,
                 QStringLiteral("Связь с сервером СКУД \"ВЕРКАС\" HE установлена!\n\r"
                                "Осмотрите сетевые соединения или обратитесь в службу поддержки"));
        // "HE" is written with Latin letters.
        QVERIFY(MessageBox::history()[0].text.contains(QLatin1String("HE ")));
        QVERIFY(site.log().contains(QStringLiteral("\r\n  Связь с сервером СКУД \"ВЕРКАС\" HE установлена!\r\n")));
        QVERIFY(!run.w->Timer1->isActive());
        QVERIFY(!run.w->Timer2->isActive());
    }

    void doorCommands_data()
    {
        QTest::addColumn<int>("ev");
        QTest::addColumn<QString>("text");
        QTest::newRow("close") << 130 << QStringLiteral("Команда закрытия двери");
        QTest::newRow("open entrance") << 136 << QStringLiteral("Команда открытия входа");
        QTest::newRow("open exit") << 137 << QStringLiteral("Команда открытия выхода");
    }
    void doorCommands()
    {
        QFETCH(int, ev);
        QFETCH(QString, text);
        Site site;
        QVERIFY(site.setUp());
        Run run(site);
        const QString longName = QString(70, u'Д');
        QVERIFY(run.w->SendNetMsgPacketToVerkas(214, quint16(ev), 3, 101, 1, 71, 0, longName, QStringLiteral("Склад")) > 0);
        const auto msgs = site.server.got(QStringLiteral("message"));
        QCOMPARE(msgs.size(), 1);
        const QJsonObject m = msgs[0];
        QCOMPARE(m.value(QStringLiteral("pkt")).toInt(), 214);
        QCOMPARE(m.value(QStringLiteral("ev")).toInt(), ev);
        QCOMPARE(m.value(QStringLiteral("ob")).toInt(), 3);
        QCOMPARE(m.value(QStringLiteral("pobt")).toInt(), 101);
        QCOMPARE(m.value(QStringLiteral("su")).toInt(), 1);
        QCOMPARE(m.value(QStringLiteral("text")).toString(), text);
        QCOMPARE(m.value(QStringLiteral("object")).toString(), QStringLiteral("Склад"));
        QCOMPARE(m.value(QStringLiteral("door")).toString(), longName.left(64));
        QCOMPARE(m.value(QStringLiteral("operator")).toString(), QStringLiteral("Оператор: Талмо+"));
        QCOMPARE(m.value(QStringLiteral("card")).toString(), QString());
        // mType 71 at offset 18 of the whole message.
        QCOMPARE(m.value(QStringLiteral("hex")).toString().mid(36, 2), QStringLiteral("47"));
    }

    // Event times are given against the server clock as last read, which
    // the case sets itself: the window judges them against that reading.
    void eventFilters_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("flag");
        QTest::addColumn<int>("offset");     // seconds from the server clock
        QTest::addColumn<QTime>("serverTime"); // of today; the clock's date too
        QTest::addColumn<bool>("badDate");   // month 13: the event counts as today 00:00
        QTest::addColumn<int>("connState");
        QTest::addColumn<bool>("settingsOpen");
        QTest::addColumn<bool>("accepted");
        const QTime noon(12, 0);
        QTest::newRow("watched, now") << 7 << 64 << 1 << 0 << noon << false << 0 << false << true;
        QTest::newRow("door state 128") << 128 << 64 << 1 << 0 << noon << false << 0 << false << true;
        QTest::newRow("29 minutes 59 s old") << 7 << 64 << 1 << -(30 * 60 - 1) << noon << false << 0 << false << true;
        QTest::newRow("30 minutes old") << 7 << 64 << 1 << -30 * 60 << noon << false << 0 << false << false;
        QTest::newRow("29 minutes 59 s ahead") << 7 << 64 << 1 << 30 * 60 - 1 << noon << false << 0 << false << true;
        QTest::newRow("30 minutes ahead") << 7 << 64 << 1 << 30 * 60 << noon << false << 0 << false << false;
        QTest::newRow("not watched") << 22 << 64 << 1 << 0 << noon << false << 0 << false << false;
        QTest::newRow("code 0") << 0 << 64 << 1 << 0 << noon << false << 0 << false << false;
        QTest::newRow("other kind") << 7 << 65 << 1 << 0 << noon << false << 0 << false << false;
        QTest::newRow("other value") << 7 << 64 << 2 << 0 << noon << false << 0 << false << false;
        QTest::newRow("link lost") << 7 << 64 << 1 << 0 << noon << false << 1 << false << false;
        QTest::newRow("settings open") << 7 << 64 << 1 << 0 << noon << false << 0 << true << false;
        QTest::newRow("invalid date, server at 00:29:59") << 7 << 64 << 1 << 0 << QTime(0, 29, 59) << true << 0 << false
                                                        << true;
        QTest::newRow("invalid date, server at 00:30") << 7 << 64 << 1 << 0 << QTime(0, 30) << true << 0 << false
                                                     << false;
    }
    void eventFilters()
    {
        QFETCH(int, code);
        QFETCH(int, kind);
        QFETCH(int, flag);
        QFETCH(int, offset);
        QFETCH(QTime, serverTime);
        QFETCH(bool, badDate);
        QFETCH(int, connState);
        QFETCH(bool, settingsOpen);
        QFETCH(bool, accepted);
        Site site;
        QVERIFY(site.setUp());
        Run run(site);
        const QDateTime server(QDate::currentDate(), serverTime);
        Clock::setFixed(server);
        run.state.serverTime = server;
        LinkNotification n = WindowSite::notification(quint16(code), 101, server.addSecs(offset), kind, qint16(flag));
        if (badDate)
            n.message[8] = 13;
        run.state.connState = quint16(connState);
        run.state.settingsOpen = settingsOpen;
        run.w->WMLinkEvent(n);
        QCOMPARE(run.w->road().acceptedEvents(), accepted ? 1 : 0);
        QCOMPARE(run.w->Timer2->isActive(), true);
        // Nothing is written while events only pass the filters.
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from TALMO_EVENT_ARC")).toInt(), 0);
    }

    void eventsArriveFromTheServer()
    {
        Site site;
        QVERIFY(site.setUp());
        // The work log names every pass taken.
        IniFile(site.iniPath()).writeBool(QStringLiteral("Params"), QStringLiteral("Log"), true);
        Run run(site);
        QCOMPARE(site.server.sim()->sendEvent(7, 101, 1001, QStringLiteral("Проход")), 1);
        QCOMPARE(site.server.sim()->sendEvent(99, 101, 1001, QStringLiteral("Не отслеживается")), 1);
        // Events are taken in order: once the one after it is in, the
        // unwatched one has been passed over.
        QCOMPARE(site.server.sim()->sendEvent(8, 101, 1001, QStringLiteral("Выход после")), 1);
        QTRY_VERIFY(site.log().contains(QStringLiteral(" SNSN=101: Выход после")));
        QCOMPARE(run.w->road().acceptedEvents(), 2);
        QVERIFY(site.log().contains(QStringLiteral(" SNSN=101: Проход")));
        QVERIFY(!site.log().contains(QStringLiteral("Не отслеживается")));
    }

    void linkLostAndRestored()
    {
        Site site;
        QVERIFY(site.setUp());
        Run run(site);
        const qint32 firstHandle = run.state.linkHandle;
        site.server.sim()->setRefusing(true);
        site.server.sim()->dropAll();
        // Refused for a couple of attempts, then accepted again.
        QTimer::singleShot(1500, [&] { site.server.sim()->setRefusing(false); });
        QTRY_VERIFY_WITH_TIMEOUT(site.log().contains(QStringLiteral(" связь с сервером СКУД ВЕРКАС восстановлена")), 15000);
        const QString log = site.log();
        QVERIFY(log.indexOf(QStringLiteral(" потеря связи с сервером СКУД ВЕРКАС"))
                < log.indexOf(QStringLiteral(" связь с сервером СКУД ВЕРКАС восстановлена")));
        QCOMPARE(run.state.connState, quint16(0));
        QVERIFY(!run.w->terminated());
        QVERIFY(run.state.linkHandle > firstHandle);
        QVERIFY(run.w->Timer2->isActive());
        QVERIFY(!run.w->findChild<QDialog *>(QStringLiteral("FErrorMsg")));
        // Keep-alives go on with the new handle.
        site.server.sim()->clearLog();
        QTRY_VERIFY_WITH_TIMEOUT(!site.server.got(QStringLiteral("keepalive")).isEmpty(), 5000);
        QCOMPARE(site.server.got(QStringLiteral("keepalive"))[0].value(QStringLiteral("handle")).toInt(),
                 run.state.linkHandle);
    }

    void firstAttemptSucceedsWithoutWaiting()
    {
        Site site;
        QVERIFY(site.setUp());
        Run run(site);
        site.server.sim()->clearLog();
        site.server.sim()->dropAll();
        QTRY_VERIFY_WITH_TIMEOUT(site.log().contains(QStringLiteral(" связь с сервером СКУД ВЕРКАС восстановлена")), 5000);
        // One new registration: the first attempt, no waiting after it.
        QCOMPARE(site.server.got(QStringLiteral("register")).size(), 1);
        QCOMPARE(run.state.connState, quint16(0));
    }

    void linkLostForGood()
    {
        Site site;
        QVERIFY(site.setUp());
        Run run(site);
        site.server.sim()->setRefusing(true);
        site.server.sim()->dropAll();
        // The red window lives inside the reconnect loop: look at it from a timer there.
        QStringList seen;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto *msg = run.w->findChild<QDialog *>(QStringLiteral("FErrorMsg"))) {
                const QString line = msg->windowTitle() + u'|' + msg->findChild<QLabel *>(QStringLiteral("Label2"))->text();
                if (seen.isEmpty() || seen.last() != line)
                    seen.append(line);
            }
        });
        watch.start(20);
        QElapsedTimer elapsed;
        elapsed.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.w->terminated(), 20000);
        // Nine waits of 5 s between ten attempts, at a tenth of the time.
        QVERIFY2(elapsed.elapsed() >= 9 * 500, qPrintable(QString::number(elapsed.elapsed())));
        watch.stop();
        QVERIFY(!seen.isEmpty());
        // Shown with its design text, then numbered by each attempt.
        QVERIFY(seen.first().startsWith(QStringLiteral("Потеря связи|ЖДИТЕ! Идёт попытка восстановления...")));
        QVERIFY(seen.contains(QStringLiteral("Потеря связи|ЖДИТЕ! Идёт попытка восстановления... 1")));
        // The last attempt does not wait, so its label may be gone before a tick sees it.
        QVERIFY(seen.contains(QStringLiteral("Потеря связи|ЖДИТЕ! Идёт попытка восстановления... 9")));
        const QString log = site.log();
        QVERIFY(log.contains(QStringLiteral(" потеря связи с сервером СКУД ВЕРКАС")));
        QVERIFY(log.contains(QStringLiteral(" принудительное завершение работы приложения")));
        QVERIFY(!log.contains(QStringLiteral("восстановлена")));
        // Ten registrations were tried after the first one.
        QCOMPARE(site.server.got(QStringLiteral("register")).size(), 11);
    }

    void databaseLost()
    {
        Site site;
        QVERIFY(site.setUp());
        Run run(site);
        // The server-time query fails from now on.
        QVERIFY(site.db->exec(QStringLiteral("drop table TALMO_ARC_BLOB")));
        QVERIFY(site.db->exec(QStringLiteral("drop table TALMO_Params")));
        QTRY_VERIFY_WITH_TIMEOUT(run.w->terminated(), 10000);
        QCOMPARE(run.state.connState, quint16(2));
        QVERIFY(!run.state.serverTime.isValid());
        QVERIFY(site.log().contains(
            QStringLiteral(" разрыв соединения с SQL-сервером, принудительное завершение работы приложения")));
    }

    void emptyParamsTableKeepsRunning()
    {
        Site site;
        QVERIFY(site.setUp());
        Run run(site);
        QVERIFY(site.db->exec(QStringLiteral("delete from TALMO_Params")));
        run.w->supervision().RefreshServerTime();
        QVERIFY(!run.state.serverTime.isValid());
        QCOMPARE(run.state.connState, quint16(0));
        QVERIFY(!run.w->terminated());
    }
};

TALMO_DB_TEST_MAIN(TestLinkWindow, QApplication)
#include "tst_linkwindow.moc"
