// The settings dialog while the database goes away and comes back: a save
// while it is away is refused with a Russian message, the next one once it is
// back is stored, and the pages read again; the main window's own statements
// afterwards take the lost-database road as before.

#include "WindowSite.h"
#include "common/IniFile.h"
#include "common/LoginParams.h"
#include "talmo/db/DbError.h"
#include "talmo/db/MData.h"
#include "talmo/settings/CamerasPage.h"
#include "talmo/settings/DoorsPage.h"
#include "talmo/settings/Settings.h"
#include "talmo/shell/MUnit.h"
#include "tests/support/ShownBoxes.h"
#include "tests/support/TestSupport.h"
#include "uikit/MessageBox.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QtTest>

namespace {

// The watchdog's and SQLite's waits a tenth as long: 6 s for a statement,
// 3 s for connecting, 1 s of busy wait.
const bool kScaled = [] {
    qputenv("TALMO_SUPERVISION_SCALE", "0.1");
    qputenv("NETSERV_TIMEOUT_MS", "800");
    return true;
}();

const QString kNoConnection = QStringLiteral("Нет соединения с базой данных");

// The database of a site, made unreachable and reachable again in one of the
// ways a site meets: a server stopped, a server whose processes hang, an
// SQLite file another connection holds.
class Breakage
{
public:
    explicit Breakage(const QString &kind)
        : m_kind(kind)
    {
    }
    bool onServer() const { return m_kind != QLatin1String("locked"); }
    // The server of the test's own, started before the site is made on it.
    bool prepare() { return !onServer() || m_own.start(); }
    bool breakIt(TestSupport::TestDatabase &db)
    {
        if (m_kind == QLatin1String("stopped"))
            return m_own.halt();
        if (m_kind == QLatin1String("hung"))
            return m_own.freeze();
        m_holder = db.connection();
        return QSqlQuery(m_holder).exec(QStringLiteral("begin exclusive"));
    }
    bool mend()
    {
        if (m_kind == QLatin1String("stopped"))
            return m_own.resume();
        if (m_kind == QLatin1String("hung")) {
            m_own.thaw();
            return true;
        }
        return QSqlQuery(m_holder).exec(QStringLiteral("rollback"));
    }

private:
    QString m_kind;
    TestSupport::OwnServer m_own;
    QSqlDatabase m_holder;
};

} // namespace

class TestSettingsReconnect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { MessageBox::setRecording(true); }
    void cleanupTestCase() { MessageBox::setRecording(false); }
    void init() { MessageBox::history().clear(); }

    void saveAfterTheDatabaseIsBack_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("server stopped") << QStringLiteral("stopped");
        QTest::newRow("server hung") << QStringLiteral("hung");
        QTest::newRow("SQLite held by another connection") << QStringLiteral("locked");
    }
    void saveAfterTheDatabaseIsBack()
    {
        QFETCH(QString, kind);
        Breakage breakage(kind);
        if (breakage.onServer() != TestSupport::onServer())
            QSKIP(breakage.onServer() ? "a server to stop is a PostgreSQL one" : "a file lock is SQLite's");
        QVERIFY(breakage.prepare());
        WindowSite::Site site;
        QVERIFY(site.setUpWorkstation({{AcsDemo::DoorTurnstile1, 1}}));
        WindowSite::Run run(site, false);
        QVERIFY(!run.w->terminated());
        MessageBox::history().clear();

        TFSettings d(run.state, *run.dm, run.w.get());
        QCOMPARE(boxes(), Boxes{});
        const int term = d.seTermin->value();
        const std::optional<int> stored = run.state.settings.arcTerm;
        QVERIFY(breakage.breakIt(*site.db));

        // Refused while the database is away, each time with one box; on a
        // server the connection is found lost by the first statement, and
        // from then on no connection is there to be had.
        d.seTermin->setValue(term + 1);
        QVERIFY(!d.BBSaveClick().ok());
        if (breakage.onServer()) {
            MessageBox::history().clear();
            const SettingsStore::SaveResult refused = d.BBSaveClick();
            QVERIFY(!refused.ok());
            QCOMPARE(refused.error, kNoConnection);
        }
        const Boxes shown = boxes();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].first, int(MessageBox::Error));
        QVERIFY2(shown[0].second.startsWith(QStringLiteral("Не удалось сохранить ")), qPrintable(shown[0].second));
        if (breakage.onServer())
            QVERIFY2(shown[0].second.endsWith(u'\n' + kNoConnection), qPrintable(shown[0].second));
        QCOMPARE(run.state.settings.arcTerm, stored);

        // Back: the next save is stored, and the pages read the site again.
        QVERIFY(breakage.mend());
        MessageBox::history().clear();
        d.seTermin->setValue(term + 2);
        const SettingsStore::SaveResult saved = d.BBSaveClick();
        QVERIFY2(saved.ok(), qPrintable(saved.error));
        QCOMPARE(boxes(), Boxes{});
        QCOMPARE(run.dm->firstRow(QStringLiteral("select ArcTerm from TALMO_Params"))->value(0).toInt(), term + 2);
        d.camerasPage->open();
        d.doorsPage->open();
        QCOMPARE(boxes(), Boxes{});
    }

    // The database gone for good while the dialog is open (its login now
    // names a database that is not there, so no reopening helps): every
    // command of the pages that reaches it tells the operator in a box and
    // the dialog stays; nothing escapes the handler.
    void everyCommandTellsALostDatabase_data()
    {
        QTest::addColumn<QString>("command");
        for (const char *c : {"save", "users: save", "users: new", "cameras: new", "cameras: read again",
                              "doors: add", "doors: read again", "opened anew"})
            QTest::newRow(c) << QString::fromLatin1(c);
    }
    void everyCommandTellsALostDatabase()
    {
        QFETCH(QString, command);
        WindowSite::Site site;
        QVERIFY(site.setUpWorkstation({{AcsDemo::DoorTurnstile1, 1}}));
        WindowSite::Run run(site, false);
        QVERIFY(!run.w->terminated());
        auto d = std::make_unique<TFSettings>(run.state, *run.dm, run.w.get());
        {
            LoginParams gone = site.db->params();
            gone.database = QStringLiteral("no_such_database");
            IniFile ini(site.iniPath());
            TestSupport::writeLoginK(ini, gone);
        }
        run.dm->ADOVerkas().close();
        MessageBox::history().clear();

        if (command == QLatin1String("save")) {
            d->seTermin->setValue(d->seTermin->value() + 1);
            QVERIFY(!d->BBSaveClick().ok());
        } else if (command == QLatin1String("users: save")) {
            QVERIFY(d->currentOperator() >= 0);
            d->ELog->setText(d->ELog->text() + u'2');
            d->bSaveUClick();
        } else if (command == QLatin1String("users: new")) {
            d->navInsertClick();
        } else if (command == QLatin1String("cameras: new")) {
            d->camerasPage->navInsertClick();
        } else if (command == QLatin1String("cameras: read again")) {
            d->camerasPage->open();
        } else if (command == QLatin1String("doors: add")) {
            d->doorsPage->sbAddDoorClick();
        } else if (command == QLatin1String("doors: read again")) {
            d->doorsPage->open();
        } else {
            d.reset();
            d = std::make_unique<TFSettings>(run.state, *run.dm, run.w.get());
            QVERIFY(!d->BBSave->isEnabled()); // half-filled pages are not saved
        }
        const Boxes shown = boxes();
        QVERIFY(!shown.isEmpty());
        for (const auto &[kind, text] : shown)
            QCOMPARE(kind, int(MessageBox::Error));
        QVERIFY2(shown[0].second.contains(kNoConnection), qPrintable(shown[0].second));
        QVERIFY(!run.dm->isConnected());
        QVERIFY(!run.w->terminated());
    }

    // Once the dialog is gone, a connection lost meanwhile stays lost: the
    // main window's next statement is refused instead of opening it anew.
    void mainWindowDoesNotReopen()
    {
        WindowSite::Site site;
        QVERIFY(site.setUpWorkstation({{AcsDemo::DoorTurnstile1, 1}}));
        WindowSite::Run run(site, false);
        QVERIFY(!run.w->terminated());
        QVERIFY(!run.dm->reopenWhenLost());
        {
            TFSettings d(run.state, *run.dm, run.w.get());
            QVERIFY(run.dm->reopenWhenLost());
            run.dm->ADOVerkas().close();
            QVERIFY(d.BBSaveClick().ok());
            QVERIFY(run.dm->isConnected());
        }
        QVERIFY(!run.dm->reopenWhenLost());
        run.dm->ADOVerkas().close();
        try {
            run.dm->ServerTime();
            QFAIL("a closed connection answered");
        } catch (const DbError &e) {
            QCOMPARE(e.text(), kNoConnection);
        }
        QVERIFY(!run.dm->isConnected());
    }
};

TALMO_DB_TEST_MAIN(TestSettingsReconnect, QApplication)
#include "tst_settingsreconnect.moc"
