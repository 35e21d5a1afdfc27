// The watcher's window: timers, status line, boxes and the way out, with the
// attempt interval scaled down and the link library replaced by FakeLink.
#include "FakeLink.h"
#include "RestartSite.h"
#include "common/SupervisionScale.h"
#include "restarttalmo/FMain.h"
#include "tests/support/ShownBoxes.h"
#include "uikit/MessageBox.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

using RestartTalmo::TFMain;

namespace {

// 5000 ms become 100 ms.
const char kScale[] = "0.02";

std::unique_ptr<TFMain> createWindow(const RestartSite &site)
{
    auto w = std::make_unique<TFMain>(site.folder(), &FakeLink::entry);
    w->show();
    return w;
}

// Lets `count` intervals of Timer2 go by, counted by a timer of the same
// interval started now: by its last tick, every tick Timer2 would have had
// meanwhile has come, however slowly the machine runs.
bool intervalsPass(const TFMain &w, int count)
{
    QTimer clock;
    clock.setInterval(w.Timer2->interval());
    int ticks = 0;
    QObject::connect(&clock, &QTimer::timeout, [&] { ++ticks; });
    clock.start();
    return QTest::qWaitFor([&] { return ticks >= count; }, 30000);
}

} // namespace

class TestRestartWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TALMO_SUPERVISION_SCALE", kScale);
        QCOMPARE(scaledMs(5000), 100);
    }
    void init()
    {
        FakeLink::reset();
        MessageBox::setRecording(true);
    }
    void cleanup() { MessageBox::setRecording(false); }

    void windowContents()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        TFMain w(site.folder(), &FakeLink::entry);
        QCOMPARE(w.objectName(), QStringLiteral("FMain"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Проверка восстановления связи"));
        QCOMPARE(w.size(), QSize(511, 202));
        QVERIFY(w.font().bold());
        auto *panel1 = w.findChild<QFrame *>(QStringLiteral("Panel1"));
        QVERIFY(panel1);
        QCOMPARE(panel1->height(), 81);
        auto *label1 = panel1->findChild<QLabel *>(QStringLiteral("Label1"));
        QVERIFY(label1);
        QCOMPARE(
            label1->text().split(u'\n'),
            (QStringList{QStringLiteral("ВНИМАНИЕ! Идёт попытка перезапустить АРМ \"Талмо+\" на вашем"),
                         QStringLiteral("компьютере при условии восстановления связи с сервером базы данных"),
                         QStringLiteral("и сервером СКУД."),
                         QStringLiteral("Если вы НЕ хотите перезапускать АРМ в ближайшее время, закройте это окно.")}));
        // Every line fits the fixed window, whatever font the system has.
        const QFontMetrics fm(label1->font());
        for (const QString &line : label1->text().split(u'\n'))
            QVERIFY2(fm.horizontalAdvance(line) < w.width() - 8, qPrintable(line));
        QVERIFY(fm.lineSpacing() * 4 <= 81);
        auto *panelT = w.findChild<QLabel *>(QStringLiteral("PanelT"));
        QVERIFY(panelT);
        QCOMPARE(panelT->text(), QStringLiteral("Прошло: 00:00:00"));
        QCOMPARE(panelT->font().pixelSize(), 13);
        auto *timer1 = w.findChild<QTimer *>(QStringLiteral("Timer1"));
        auto *timer2 = w.findChild<QTimer *>(QStringLiteral("Timer2"));
        QVERIFY(timer1 && timer2);
        QCOMPARE(timer1->interval(), 1000); // never scaled: it shows seconds
        QCOMPARE(timer2->interval(), 100);
        // Off until the window is created.
        QVERIFY(!timer1->isActive() && !timer2->isActive());
        QVERIFY(w.FormCreate());
        QVERIFY(timer1->isActive() && timer2->isActive());
        QCOMPARE(boxes(), Boxes{});
    }

    void workstationMissing()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        QVERIFY(QFile::remove(site.workstation()));
        {
            TFMain w(site.folder(), &FakeLink::entry);
            QVERIFY(!w.FormCreate());
            QVERIFY(!w.Timer1->isActive() && !w.Timer2->isActive());
            QCOMPARE(boxes(),
                     (Boxes{{MessageBox::Warning,
                             QStringLiteral("Файл \"") + site.workstation() + QStringLiteral("\" не найден!")}}));
        }
        QCOMPARE(FakeLink::state().calls, QList<FakeLink::Call>{});
    }

    // The status line counts up and nothing else happens.
    void databaseDown()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        site.breakDatabase();
        auto w = createWindow(site);
        QVERIFY(w->FormCreate());
        const QRegularExpression elapsed(QStringLiteral("^Прошло: \\d\\d:\\d\\d:\\d\\d$"));
        QTRY_VERIFY_WITH_TIMEOUT(elapsed.match(w->PanelT->text()).hasMatch()
                                     && w->PanelT->text() != QStringLiteral("Прошло: 00:00:00"),
                                 10000);
        const QString first = w->PanelT->text();
        QTRY_VERIFY_WITH_TIMEOUT(w->PanelT->text() > first, 10000);
        QVERIFY(w->Timer1->isActive());
        QVERIFY(w->Timer2->isActive());
        QVERIFY(w->isVisible());
        QCOMPARE(FakeLink::state().calls, QList<FakeLink::Call>{});
        QCOMPARE(boxes(), Boxes{});
    }

    // Database back, ACS server not: the connecting text, then the elapsed
    // time again from the start, and the attempts go on.
    void linkRefused()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        FakeLink::reset(0);
        auto w = createWindow(site);
        QStringList shown;
        connect(&w->watcher(), &RestartWatcher::connecting, this, [&] {
            shown << w->PanelT->text();
            QVERIFY(!w->Timer1->isActive());
        });
        QVERIFY(w->FormCreate());
        QTRY_VERIFY(FakeLink::count(NETSERV_CMD_REGISTER) >= 3);
        QCOMPARE(shown.first(), QStringLiteral("Подключение к БД востановлено. Идёт подключение к серверу СКУД..."));
        QVERIFY(w->Timer1->isActive());
        QVERIFY(w->isVisible());

        // Each attempt restarts Timer1, so the elapsed time comes back a
        // second after the attempt, counted from the program's start: with
        // attempts 1.5 s apart the first it shows is 00:00:02.
        w->Timer2->setInterval(1500);
        FakeLink::reset(0);
        QTRY_VERIFY(FakeLink::count(NETSERV_CMD_REGISTER) == 1);
        QCOMPARE(w->PanelT->text(), shown.first());
        QTRY_VERIFY_WITH_TIMEOUT(w->PanelT->text().startsWith(QStringLiteral("Прошло: ")), 10000);
        QVERIFY2(w->PanelT->text() >= QStringLiteral("Прошло: 00:00:02"), qPrintable(w->PanelT->text()));
        QVERIFY(!w->started());
        QCOMPARE(site.starts(), QStringList{});

        // The operator gives up: no restart, the link is closed.
        const int handle = w->watcher().linkHandle();
        QVERIFY(handle > 0);
        w->close();
        w.reset();
        QCOMPARE(FakeLink::state().calls.last(), (FakeLink::Call{handle, NETSERV_CMD_CLOSE, {}}));
        QCOMPARE(site.starts(), QStringList{});
    }

    void bothUp()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        auto w = createWindow(site);
        QVERIFY(w->FormCreate());
        QTRY_VERIFY(w->started());
        QVERIFY(!w->isVisible());
        QVERIFY(!w->Timer2->isActive());
        QVERIFY(!w->Timer1->isActive());
        QCOMPARE(w->PanelT->text(), QStringLiteral("Инициализация прошла успешно..."));
        QTRY_COMPARE(site.starts().size(), 1);
        // A tick already on its way does nothing; several intervals later
        // still one start and one registration.
        w->Timer2Timer();
        QVERIFY(intervalsPass(*w, 4));
        QCOMPARE(site.starts().size(), 1);
        QCOMPARE(FakeLink::commands(), (QList<int>{NETSERV_CMD_OPEN, NETSERV_CMD_REGISTER}));
        w.reset();
        QCOMPARE(FakeLink::state().calls.last(), (FakeLink::Call{41, NETSERV_CMD_CLOSE, {}}));
        QCOMPARE(boxes(), Boxes{});
    }

    void serverNameMissing()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        QVERIFY(site.db->exec(QStringLiteral("delete from COMPTAB")));
        FakeLink::reset(0);
        auto w = createWindow(site);
        QVERIFY(w->FormCreate());
        QTRY_VERIFY(FakeLink::count(NETSERV_CMD_REGISTER) >= 2);
        const Boxes shown = boxes();
        QVERIFY(shown.size() >= 2);
        for (const auto &box : shown)
            QCOMPARE(box, (QPair<int, QString>{MessageBox::Error, QStringLiteral("Не определено имя сервера!")}));
        QCOMPARE(FakeLink::state().calls.last().name, QByteArrayLiteral("/verkas_srv"));
    }

    // Given up (a signal from the system) while the server-name box is open:
    // the attempt under way starts nothing.
    void givenUpWhileBoxOpen()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        QVERIFY(site.db->exec(QStringLiteral("update COMPTAB set COMPNAME=''")));
        auto w = createWindow(site);
        connect(&w->watcher(), &RestartWatcher::serverNameMissing, w.get(), [&] { w->giveUp(); });
        QVERIFY(w->FormCreate());
        QTRY_VERIFY(!boxes().isEmpty());
        QVERIFY(intervalsPass(*w, 4));
        QVERIFY(!w->started());
        QVERIFY(!w->isVisible());
        QCOMPARE(site.starts().size(), 0);
        QVERIFY(!FakeLink::commands().contains(NETSERV_CMD_REGISTER));
    }

    // While the server-name box waits for the operator, Timer2 goes on
    // ticking; those ticks start no second attempt inside the first.
    void noAttemptInsideOpenBox()
    {
        RestartSite site;
        QVERIFY(site.setUp());
        QVERIFY(site.db->exec(QStringLiteral("delete from COMPTAB")));
        FakeLink::reset(0);
        auto w = createWindow(site);
        int depth = 0;
        int deepest = 0;
        int boxesShown = 0;
        connect(&w->watcher(), &RestartWatcher::serverNameMissing, this, [&] {
            ++depth;
            ++boxesShown;
            deepest = std::max(deepest, depth);
            QEventLoop box; // as a modal box does
            QTimer::singleShot(450, &box, &QEventLoop::quit);
            box.exec();
            --depth;
        });
        QVERIFY(w->FormCreate());
        QTRY_VERIFY(boxesShown >= 2);
        QCOMPARE(deepest, 1);
        QVERIFY(w->Timer2->isActive());
    }
};

int main(int argc, char *argv[])
{
    // Before anything reads the factor.
    qputenv("TALMO_SUPERVISION_SCALE", kScale);
    QApplication app(argc, argv);
    if (!TestSupport::backendAvailable()) {
        fprintf(stderr, "no %s server for this run (TALMO_TEST_PGHOST unset): skipped\n",
                qPrintable(TestSupport::backend()));
        return 77;
    }
    TestRestartWindow tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_restartwindow.moc"
