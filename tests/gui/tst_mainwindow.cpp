#include "ModalWatch.h"
#include "common/Cp1251.h"
#include "common/VersionRecord.h"
#include "common/XorCodec.h"
#include "talmo/db/MData.h"
#include "talmo/settings/Settings.h"
#include "talmo/shell/CParam.h"
#include "talmo/shell/ErrList.h"
#include "talmo/shell/HelpWindow.h"
#include "talmo/shell/MUnit.h"
#include "talmo/shell/Passw.h"
#include "tests/support/ShownBoxes.h"
#include "tests/support/TestSupport.h"
#include "uikit/MessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolBar>
#include <QtTest>

namespace {

// Compared as a whole with the recorded box, so the unusual \n\r order of the line break is part
// of the expectation.
const QString kNoLinkBox = QStringLiteral("Связь с сервером СКУД \"ВЕРКАС\" HE установлена!\n\r"
                                          "Осмотрите сетевые соединения или обратитесь в службу поддержки");

// Built from the version compiled into the program, so the expected caption follows a version
// change by itself.
QString programVersionText()
{
    const VersionRecord::Parts v = VersionRecord::compiledIn();
    return QStringLiteral("%1.%2.%3.%4").arg(v.major).arg(v.minor).arg(v.release).arg(v.build);
}

// A program folder with its Talmo.INI on a fresh database with the ACS tables.
struct Site
{
    // Declared first and so destroyed last: the folder outlives the database that was created with
    // its path.
    QTemporaryDir dir;
    std::unique_ptr<TestSupport::TestDatabase> db;
    TestSupport::AcsServerThread server;

    // Without acs the database exists but has no ACS tables, which is enough for a start that
    // never gets as far as reading them.
    bool setUp(bool acs = true)
    {
        db = std::make_unique<TestSupport::TestDatabase>(dir.path());
        if (!db->ok() || (acs && !db->addAcs()))
            return false;
        // The start-up takes the server's name from COMPTAB. Putting the in-process server's name
        // there is what makes the workstation register with this test's server.
        if (acs && !db->exec(QStringLiteral("update COMPTAB set COMPNAME='%1'").arg(server.serverName())))
            return false;
        // The connection parameters go into the LoginK section, from which the start-up reads
        // them. Tests that need a failing connection overwrite single keys afterwards.
        IniFile ini(iniPath());
        TestSupport::writeLoginK(ini, db->params());
        return true;
    }
    QString iniPath() const { return dir.filePath(QStringLiteral("Talmo.INI")); }
    // Ends in a slash because subfolders and file names are appended to it by plain concatenation.
    QString folder() const { return dir.path() + u'/'; }
    QString logText() const { return TestSupport::workLogText(dir.path()); }
};

// One run of the workstation in this process.
struct Run
{
    // The data module and the window are both built on this state, so it is declared first and
    // destroyed after them.
    RuntimeState state;
    std::unique_ptr<TDMTalmo> dm;
    std::unique_ptr<TFMain> w;

    // The window's constructor does not start the workstation; FormCreate does. When this returns,
    // the start-up has either finished or given up, and terminated() tells whether the program is
    // to end.
    explicit Run(const Site &site)
    {
        state.programFolder = site.folder();
        dm = std::make_unique<TDMTalmo>(state);
        w = std::make_unique<TFMain>(state, *dm);
        w->FormCreate();
    }
    // The window goes first because it works through the data module. Its destruction writes the
    // closing log line and removes temporary pictures, which several tests check afterwards.
    ~Run()
    {
        w.reset(); // FormDestroy
        dm.reset();
    }
};

// Answers the connection dialog when it comes up. A failed check inside the
// answer still closes the dialog, so the test ends instead of hanging.
void answerConnectDialog(std::function<void(TFCParam *)> answer, bool *seen)
{
    // Made on the heap, since this function returns long before the dialog appears: the dialog
    // opens inside FormCreate, which blocks until it is closed. Call this before building the Run,
    // and keep whatever the answer refers to alive until then.
    auto *poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, answer, seen] {
        auto *dialog = qobject_cast<TFCParam *>(QApplication::activeModalWidget());
        // Gives up at the 500th tick without a dialog, about 10 seconds at 20 ms a tick. Then seen
        // stays false and the test fails on it.
        if (!dialog && ++*tries < 500)
            return;
        // Deletion is requested before answering, so the timer ends after one dialog; it is not
        // meant to answer a second.
        poll->deleteLater();
        if (!dialog)
            return;
        *seen = true;
        answer(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    poll->start(20);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { MessageBox::setRecording(true); }
    void cleanup() { MessageBox::setRecording(false); }

    // The first start installs the tables and registers this computer; the second must find both
    // done and keep the settings stored in between.
    void firstAndSecondStart()
    {
        Site site;
        QVERIFY(site.setUp());
        {
            Run run(site);
            QVERIFY(!run.w->terminated());
            QCOMPARE(boxes(), Boxes{});
            QCOMPARE(run.w->windowTitle(),
                     QStringLiteral("АРМ \"Талмо\" (версия ") + programVersionText() + QStringLiteral(")   "));
            QCOMPARE(run.state.connState, quint16(0));
            QCOMPARE(run.state.operatorText, QStringLiteral("Оператор: Талмо+"));
            QCOMPARE(run.state.registrationName, site.server.serverName() + QStringLiteral("/verkas_srv"));
            QVERIFY(run.state.acsVersionFlag); // the fixture's ACS is 5.16.3
            QCOMPARE(run.state.pointNumber, 1);
            QCOMPARE(run.state.watchedCount, 5);
            // 90 is what a fresh installation stores. The fallback of -1 makes a missing value
            // fail; the 45 written further down proves that the second start reads the table
            // rather than a default.
            QCOMPARE(run.state.settings.arcTerm.value_or(-1), 90);
            QVERIFY(QDir(site.folder() + QStringLiteral("OUT_REPORTS")).exists());
        }
        TestSupport::TestDatabase &db = *site.db;
        for (const QString &t : AcsFixture::workstationTables())
            QVERIFY2(db.tableExists(t), qPrintable(t));
        // The archive is searched by its event time.
        QCOMPARE(db.scalar(TestSupport::backend() == QLatin1String("QSQLITE")
                               ? QStringLiteral(
                                   "select count(*) from sqlite_master where type='index' and name='CARC_DT_IDX'")
                               : QStringLiteral("select count(*) from pg_indexes where indexname='carc_dt_idx'"))
                     .toInt(),
                 1);
        // The computer is registered as a point under its host name in capitals. Counting the rows
        // after the second start shows that it was recognised, not added again.
        QCOMPARE(db.scalar(QStringLiteral("select FPCNAME from CPOINTS")).toString(),
                 QSysInfo::machineHostName().toUpper());
        // The start-up notes its own version in the database. The test of an outdated program
        // relies on this by raising the stored number.
        const VersionRecord::Parts v = VersionRecord::compiledIn();
        QCOMPARE(db.scalar(QStringLiteral("select LastMajVersion from TALMO_Params")).toInt(), int(v.major));
        QCOMPARE(db.scalar(QStringLiteral("select LastMinVersion from TALMO_Params")).toInt(), int(v.minor));
        // Read after the Run has ended, so that the closing line is there too; the pattern
        // anchored at the end requires it to be the last.
        QString log = site.logText();
        QVERIFY2(log.startsWith(QStringLiteral("\r\n")), qPrintable(log));
        QVERIFY(log.contains(
            QRegularExpression(QStringLiteral("\r\n\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d запуск АРМ\r\n"))));
        QVERIFY(log.contains(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d окончание работы АРМ\r\n$"))));

        // Second start on the same database: nothing installed or registered twice,
        // and an installed database is never altered, even with a table missing.
        db.exec(QStringLiteral("update TALMO_Params set ArcTerm=45"));
        QVERIFY(db.exec(QStringLiteral("drop table TALMO_CAMERAS")));
        {
            Run run(site);
            QVERIFY(!run.w->terminated());
            // The missing table shows when the cameras are read; the run goes on.
            QCOMPARE(boxes().size(), 1);
            QVERIFY(boxes()[0].second.contains(QStringLiteral("TALMO_CAMERAS"), Qt::CaseInsensitive));
            QCOMPARE(run.state.pointNumber, 1);
            QCOMPARE(run.state.settings.arcTerm.value_or(-1), 45);
        }
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from CPOINTS")).toInt(), 1);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from TALMO_Params")).toInt(), 1);
        QVERIFY(!db.tableExists(QStringLiteral("TALMO_CAMERAS")));
        log = site.logText();
        QCOMPARE(log.count(QStringLiteral(" запуск АРМ")), 2);
        QCOMPARE(log.count(QStringLiteral(" окончание работы АРМ")), 2);
        // Each start begins with an empty line in the log, which separates it from the run before.
        QVERIFY(log.contains(QStringLiteral("окончание работы АРМ\r\n\r\n")));
    }

    // With no connection the start-up asks for parameters; cancelling must end the program and
    // leave the INI file untouched, byte for byte.
    void databaseUnreachableDialogCancelled()
    {
        Site site;
        QVERIFY(site.setUp(false));
        IniFile ini(site.iniPath());
        const LoginParams good = site.db->params();
        // A missing file stands for the lost database on SQLite, and an unknown database name on
        // the other backend. Both names are accepted by the dialog check below.
        ini.writeString(QStringLiteral("LoginK"), QStringLiteral("Database"),
                        good.driver == QLatin1String("QSQLITE") ? QStringLiteral("missing.db")
                                                                : QStringLiteral("no_such_db"));
        // A year other than the one saved in the next test, where the box is left alone and 2000
        // is stored. Here the box must show its second entry, which proves that the dialog reads
        // the key.
        ini.writeInteger(QStringLiteral("LoginK"), QStringLiteral("MSSQL"), 2005);
        bool seen = false;
        answerConnectDialog(
            [](TFCParam *d) {
                QCOMPARE(d->windowTitle(), QStringLiteral("Параметры соединения с БД"));
                QCOMPARE(d->LError->text(),
                         QStringLiteral("Нет соединения с БД verkas!  Укажите параметры подключения:"));
                QCOMPARE(d->ComboYear->currentIndex(), 1);
                QVERIFY(d->EBase->text().contains(QStringLiteral("no"))
                        || d->EBase->text().contains(QStringLiteral("missing")));
                d->BBClose->click();
            },
            &seen);
        // The bytes are taken after the test's own changes and before the start, so any difference
        // later comes from the workstation.
        QFile iniFile(site.iniPath());
        QVERIFY(iniFile.open(QIODevice::ReadOnly));
        const QByteArray before = iniFile.readAll();
        iniFile.close();
        {
            Run run(site);
            QVERIFY(seen);
            QVERIFY(run.w->terminated());
            QCOMPARE(boxes(), (Boxes{{MessageBox::Error, QStringLiteral("Нет соединения с БД Веркас!")}}));
        }
        // Cancelled: nothing written.
        QVERIFY(iniFile.open(QIODevice::ReadOnly));
        QCOMPARE(iniFile.readAll(), before);
        // The opening line is written only after a successful connection, but the closing line
        // comes from the window's destruction and so appears even for a start that failed.
        const QString log = site.logText();
        QVERIFY(!log.contains(QStringLiteral("запуск АРМ")));
        QVERIFY(log.contains(QStringLiteral(" окончание работы АРМ")));
    }

    void connectionDialogCorrectsParameters_data()
    {
        QTest::addColumn<bool>("fix");
        QTest::newRow("corrected: the start goes on") << true;
        QTest::newRow("still wrong: no second dialog") << false;
    }
    // Both rows press the same button, but only one corrects the database name. The dialog gets a
    // single chance: after a second failure the program reports the error and ends.
    void connectionDialogCorrectsParameters()
    {
        QFETCH(bool, fix);
        Site site;
        QVERIFY(site.setUp());
        const LoginParams good = site.db->params();
        IniFile(site.iniPath())
            .writeString(QStringLiteral("LoginK"), QStringLiteral("Database"), QStringLiteral("wrong_db"));
        int dialogs = 0;
        bool seen = false;
        answerConnectDialog(
            [&dialogs, fix, good](TFCParam *d) {
                ++dialogs;
                if (fix)
                    d->EBase->setText(good.database);
                // Replaced in both rows, so the corrected row also has to connect with it.
                // Cyrillic letters and a semicolon test that the password survives encoding and
                // saving.
                d->EPass->setText(QStringLiteral("пароль;x"));
                d->BBOK->click();
            },
            &seen);
        {
            Run run(site);
            QVERIFY(seen);
            QCOMPARE(dialogs, 1);
            QCOMPARE(run.w->terminated(), !fix);
            if (fix)
                QCOMPARE(boxes(), Boxes{});
            else
                QCOMPARE(boxes(), (Boxes{{MessageBox::Error, QStringLiteral("Нет соединения с БД Веркас!")}}));
        }
        // "Выполнить" wrote all five keys, the password encoded.
        const IniFile ini(site.iniPath());
        const QString s = QStringLiteral("LoginK");
        // The keys are saved even when the new parameters do not connect, so the wrong name is
        // found here in the second row.
        QCOMPARE(ini.readString(s, QStringLiteral("Database"), QString()),
                 fix ? good.database : QStringLiteral("wrong_db"));
        // The fallback "?" tells a missing key from one written empty: on a database without a
        // host name the expected value is an empty string.
        QCOMPARE(ini.readString(s, QStringLiteral("HostName"), QStringLiteral("?")),
                 good.hostName.isEmpty() ? QString() : good.hostName);
        QCOMPARE(ini.readString(s, QStringLiteral("UserName"), QStringLiteral("?")), good.userName);
        QCOMPARE(ini.readInteger(s, QStringLiteral("MSSQL"), 0), 2000);
        QCOMPARE(ini.readString(s, QStringLiteral("Password"), QString()),
                 XorCodec::encodeText(QStringLiteral("пароль;x"), XorCodec::defaultKey()));
        // Driver is not among the five keys of the dialog; saving must leave it as it was.
        QCOMPARE(ini.readString(s, QStringLiteral("Driver"), QString()), good.driver);
    }

    // DoUpdate switches the updater off only when it is 0; null counts as permission, just like 1.
    // The value is pasted into the SQL statement, so it carries its own quotes and null can go
    // without them. A kind of -1 means that no box is expected and the updater must have been
    // started.
    void outdatedProgram_data()
    {
        QTest::addColumn<QString>("doUpdate"); // SQL literal
        QTest::addColumn<bool>("updaterPresent");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("updates off")
            << QStringLiteral("'0'") << true << int(MessageBox::Information)
            << QStringLiteral(
                   "У Вас установлена устаревшая версия программы! Обратитесь к администратору за обновлением.");
        QTest::newRow("null is not 0, no updater")
            << QStringLiteral("null") << false << int(MessageBox::Error)
            << QStringLiteral("Не удалось запустить программу обновления версии. Файл RenewTalmo не найден!");
        QTest::newRow("updater started") << QStringLiteral("'1'") << true << -1 << QString();
        QTest::newRow("null starts the updater") << QStringLiteral("null") << true << -1 << QString();
    }
    void outdatedProgram()
    {
        QFETCH(QString, doUpdate);
        QFETCH(bool, updaterPresent);
        QFETCH(int, kind);
        QFETCH(QString, text);
        Site site;
        QVERIFY(site.setUp());
        {
            // A complete first run installs the tables, so that there is a version row to change.
            Run run(site);
        }
        // 999 is above the compiled-in major version, which makes this program the outdated one.
        QVERIFY(site.db->exec(QStringLiteral("update TALMO_Params set LastMajVersion=999, DoUpdate=%1").arg(doUpdate)));
        // Each run of the updater notes which start of the workstation it came from.
        const QString marker = site.dir.filePath(QStringLiteral("updater-ran"));
        const auto addUpdater = [&] {
            QFile f(site.dir.filePath(QStringLiteral("RenewTalmo")));
            if (!f.open(QIODevice::WriteOnly))
                return false;
            // The script inherits the environment of the process that starts it, so the variable
            // identifies the start. It appends rather than overwrites, which keeps a trace of
            // every launch in the marker file.
            f.write("#!/bin/sh\necho \"$TALMO_TEST_START\" >> '" + marker.toUtf8() + "'\n");
            f.close();
            // Without the execute permission the file could not be started as a program.
            return f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        };
        // A marker that does not exist yet reads as empty, the same as no launch so far.
        const auto ran = [&] {
            QFile f(marker);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        if (updaterPresent)
            QVERIFY(addUpdater());
        MessageBox::history().clear();
        qputenv("TALMO_TEST_START", "first");
        {
            Run run(site);
            QVERIFY(run.w->terminated());
            if (kind < 0) {
                QCOMPARE(boxes(), Boxes{});
                // The updater is a separate process and may write its line after the start-up has
                // returned, hence the waiting comparison.
                QTRY_COMPARE(ran(), QByteArray("first\n"));
            } else {
                QCOMPARE(boxes(), (Boxes{{kind, text}}));
            }
        }
        if (kind >= 0) {
            // Not started: a start that does start it is the only one noted,
            // though it came after.
            if (!updaterPresent)
                QVERIFY(addUpdater());
            // That a process was not started cannot be waited for directly. So a second start is
            // made that must launch the updater: if the first had launched it as well, the file
            // would hold "first" besides "second".
            QVERIFY(site.db->exec(QStringLiteral("update TALMO_Params set DoUpdate='1'")));
            qputenv("TALMO_TEST_START", "second");
            {
                Run run(site);
                QVERIFY(run.w->terminated());
            }
            QTRY_VERIFY(!ran().isEmpty());
            QCOMPARE(ran(), QByteArray("second\n"));
        }
        // The environment belongs to the whole test process and would otherwise carry over to the
        // rows that follow.
        qunsetenv("TALMO_TEST_START");
        // The start-up stopped before registering; the row keeps the newer version.
        QCOMPARE(site.db->scalar(QStringLiteral("select LastMajVersion from TALMO_Params")).toInt(), 999);
        // The single opening line comes from the installing run; the outdated starts end before
        // they write one.
        QCOMPARE(site.logText().count(QStringLiteral("запуск АРМ")), 1);
    }

    // Two defects at once in an installed database: no server name and no TALMO_Params. Dropping
    // this table, unlike TALMO_CAMERAS in the first test, makes the start run the installation
    // again, and it then meets the tables that are still there.
    void emptyComptabAndPartialSchema()
    {
        Site site;
        QVERIFY(site.setUp());
        {
            Run run(site);
        }
        QVERIFY(site.db->exec(QStringLiteral("delete from COMPTAB")));
        QVERIFY(site.db->exec(QStringLiteral("drop table TALMO_Params")));
        MessageBox::history().clear();
        Run run(site);
        QVERIFY(!run.w->terminated());
        // The order matters as well: the installation comes first, then the server name is read,
        // then the link is tried. None of the three problems ends the program.
        QCOMPARE(boxes(),
                 (Boxes{{MessageBox::Information, QStringLiteral("Обновление БД выполнено с ошибками!")},
                        {MessageBox::Error, QStringLiteral("Не определено имя сервера!")},
                        {MessageBox::Error, kNoLinkBox}}));
        // An empty server name leaves just the fixed suffix, and a link under that name cannot be
        // made.
        QCOMPARE(run.state.registrationName, QStringLiteral("/verkas_srv"));
        // The point registered by the first run is found again, since CPOINTS was not touched.
        QCOMPARE(run.state.pointNumber, 1);
    }

    // A failing query during start-up gives one box and abandons the remaining steps. The point
    // number still being 0 shows that registration was not reached.
    void databaseErrorStopsStartUp()
    {
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.db->exec(QStringLiteral("drop table VERSIONTAB")));
        Run run(site);
        QVERIFY(!run.w->terminated()); // the window stays, empty
        QCOMPARE(boxes().size(), 1);
        QCOMPARE(boxes().first().first, int(MessageBox::Error));
        QVERIFY(boxes().first().second.contains(QStringLiteral("VERSIONTAB"), Qt::CaseInsensitive));
        QCOMPARE(run.state.pointNumber, 0);
    }

    // The boxes carry the database's errors: their text is plain text, shown
    // as it is, whatever it looks like.
    // The settings close on a database that no longer answers: the run ends
    // as on a lost database (the work-log line, the watcher), it does not
    // abort on the error of rebuilding the cameras and panels.
    void settingsClosedOnALostDatabase_data()
    {
        QTest::addColumn<QString>("breakage");
        QTest::newRow("SQLite held by another process") << QStringLiteral("locked");
        QTest::newRow("server stopped") << QStringLiteral("stopped");
    }
    void settingsClosedOnALostDatabase()
    {
        QFETCH(QString, breakage);
        const bool server = breakage == QLatin1String("stopped");
        if (server != TestSupport::onServer())
            QSKIP(server ? "a server to stop is a PostgreSQL one" : "a file lock is SQLite's");
        TestSupport::OwnServer own;
        if (server)
            QVERIFY(own.start());
        Site site;
        QVERIFY(site.setUp());
        Run run(site);
        QVERIFY(!run.w->terminated());
        QSqlDatabase holder = site.db->connection();
        bool loginSeen = false;
        bool settingsSeen = false;
        whenModal<TFPassw>(
            [](TFPassw *d) {
                d->EPsw->setText(QStringLiteral("admin"));
                d->BBLogin->click();
            },
            &loginSeen);
        whenModal<TFSettings>(
            [&](TFSettings *d) {
                if (server)
                    own.halt();
                else
                    QSqlQuery(holder).exec(QStringLiteral("begin exclusive"));
                d->reject();
            },
            &settingsSeen);
        run.w->tbSetupClick();
        QVERIFY(loginSeen);
        QVERIFY(settingsSeen);
        QVERIFY(run.w->terminated());
        QCOMPARE(run.state.connState, RuntimeState::SqlLost);
        QVERIFY(site.logText().contains(QStringLiteral(" разрыв соединения с SQL-сервером")));
        if (!server)
            QSqlQuery(holder).exec(QStringLiteral("rollback"));
    }

    void messageBoxesShowTextAsItIs_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("error") << int(MessageBox::Error);
        QTest::newRow("warning") << int(MessageBox::Warning);
        QTest::newRow("information") << int(MessageBox::Information);
        QTest::newRow("confirmation") << int(MessageBox::Confirmation);
    }
    void messageBoxesShowTextAsItIs()
    {
        QFETCH(int, kind);
        MessageBox::setRecording(false);
        const QString text = QStringLiteral("ERROR: relation \"<h1>Big</h1><img src=\"/etc/passwd\">\" does not exist");
        QWidget parent;
        bool seen = false;
        Qt::TextFormat format = Qt::AutoText;
        QString shown;
        whenModal<QMessageBox>(
            [&](QMessageBox *box) {
                format = box->textFormat();
                shown = box->text();
                box->reject();
            },
            &seen);
        switch (MessageBox::Kind(kind)) {
        case MessageBox::Error:
            MessageBox::error(&parent, text);
            break;
        case MessageBox::Warning:
            MessageBox::warning(&parent, text);
            break;
        case MessageBox::Information:
            MessageBox::information(&parent, text);
            break;
        case MessageBox::Confirmation:
            QVERIFY(!MessageBox::confirm(&parent, text)); // closed without a Yes
            break;
        }
        QVERIFY(seen);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(shown, text);
    }

    // The position is saved by a confirmed close and applied at the next start. The refused close
    // comes first, to show that it neither closes the window nor saves anything.
    void closeAndWindowPosition()
    {
        Site site;
        QVERIFY(site.setUp());
        {
            Run run(site);
            run.w->show();
            QVERIFY(QTest::qWaitForWindowExposed(run.w.get()));
            MessageBox::queueAnswer(false);
            QVERIFY(!run.w->close());
            QVERIFY(!IniFile(site.iniPath()).valueExists(QStringLiteral("FMain"), QStringLiteral("Left")));
            // Hides the tool bar; the menu text then offers to show it again. Both are expected to
            // come back in the next run.
            run.w->NHideClick();
            QCOMPARE(run.w->NHide->text(), QStringLiteral("Показать панель управления"));
            // Within the offscreen screen (800 x 600), so no fitting moves it.
            run.w->move(50, 40);
            run.w->resize(700, 500);
            MessageBox::queueAnswer(true);
            QVERIFY(run.w->close());
            QCOMPARE(MessageBox::history().last().text, QStringLiteral("Завершить работу программы?"));
        }
        const IniFile ini(site.iniPath());
        QVERIFY(ini.readInteger(QStringLiteral("FMain"), QStringLiteral("Left"), 0) > 0);
        QCOMPARE(ini.readInteger(QStringLiteral("FMain"), QStringLiteral("Width"), 0), 700);
        QCOMPARE(ini.readInteger(QStringLiteral("FMain"), QStringLiteral("Height"), 0), 500);
        // The fallback is true, so a key that was not written would fail here.
        QCOMPARE(ini.readBool(QStringLiteral("FMain"), QStringLiteral("ToolBar"), true), false);
        {
            Run run(site);
            QCOMPARE(run.w->pos(), QPoint(50, 40));
            QCOMPARE(run.w->size(), QSize(700, 500));
            QVERIFY(run.w->ToolBar1->isHidden());
            QCOMPARE(run.w->NHide->text(), QStringLiteral("Показать панель управления"));
        }
        // Left saved as 0: the window is not placed from the file.
        IniFile(site.iniPath()).writeInteger(QStringLiteral("FMain"), QStringLiteral("Left"), 0);
        {
            Run run(site);
            // A Left of 0 is treated like no saved position: the size from the file is disregarded
            // too, though Width and Height are still there.
            QVERIFY(run.w->size() != QSize(700, 500));
        }
    }

    // No answer is queued, because a forced end must not ask. It also saves no window position,
    // though the window was shown and closed normally, while the closing log line is still
    // written.
    void forcedEndAsksNothing()
    {
        Site site;
        QVERIFY(site.setUp());
        {
            Run run(site);
            run.w->show();
            run.w->forcedEnd();
            QVERIFY(run.w->close());
            QCOMPARE(boxes(), Boxes{});
        }
        QVERIFY(!IniFile(site.iniPath()).valueExists(QStringLiteral("FMain"), QStringLiteral("Left")));
        QVERIFY(site.logText().contains(QStringLiteral(" окончание работы АРМ")));
    }

    // Pictures are removed by name, those starting with vk or talmo_tmp_ in this test, both at the
    // start and at the end. vk3.jpg is there before the run and must go at the start; vk4.jpg is
    // made during it and must go at the end. Another picture in the same folder has to stay.
    void temporaryPicturesOnly()
    {
        Site site;
        QVERIFY(site.setUp());
        for (const char *n : {"vk3.jpg", "talmo_tmp_x.jpg", "guard-photo.jpg"}) {
            QFile f(site.dir.filePath(QString::fromLatin1(n)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        {
            Run run(site);
            QVERIFY(!QFile::exists(site.dir.filePath(QStringLiteral("vk3.jpg"))));
            QFile f(site.dir.filePath(QStringLiteral("vk4.jpg")));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(!QFile::exists(site.dir.filePath(QStringLiteral("vk4.jpg"))));
        QVERIFY(!QFile::exists(site.dir.filePath(QStringLiteral("talmo_tmp_x.jpg"))));
        QVERIFY(QFile::exists(site.dir.filePath(QStringLiteral("guard-photo.jpg"))));
    }

    void help()
    {
        Site site;
        QVERIFY(site.setUp());
        Run run(site);
        // The help folder does not exist yet, so the command must report that instead of opening
        // an empty window.
        run.w->tbHelp->trigger();
        QCOMPARE(boxes(), (Boxes{{MessageBox::Error, QStringLiteral("Файл помощи не найден!")}}));
        // Pages that say which they are; 111 is a neighbour F1 must not open.
        QDir().mkpath(site.folder() + QStringLiteral("help"));
        for (const char *page : {"index", "110", "111"}) {
            QFile f(site.folder() + QStringLiteral("help/") + QString::fromLatin1(page) + QStringLiteral(".html"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("<html><body><h1>page ") + page + "</h1></body></html>");
        }
        // Returns the page's path and its text together: the path says what was asked for, the
        // text proves that this page was loaded.
        const auto shown = [](HelpWindow *help) {
            const auto *browser = help->findChild<QTextBrowser *>(QStringLiteral("HelpBrowser"));
            return QPair<QString, QString>{browser->source().toLocalFile(), browser->toPlainText().trimmed()};
        };
        MessageBox::history().clear();
        run.w->tbHelp->trigger();
        // The help window is a child of the main window. The same object is used for the F1 check,
        // which expects it to be shown again with another page.
        auto *help = run.w->findChild<HelpWindow *>();
        QVERIFY(help);
        QTRY_VERIFY(help->isVisible());
        QCOMPARE(
            shown(help),
            (QPair<QString, QString>{site.folder() + QStringLiteral("help/index.html"), QStringLiteral("page index")}));
        // F1 on a control of the main window: the window's context 110.
        help->hide();
        run.w->show();
        QVERIFY(QTest::qWaitForWindowExposed(run.w.get()));
        QWidget *control = run.w->ToolBar1;
        // The tool bar has no help context of its own, so F1 has to take the one of the window
        // around it. If it got one, this test would no longer cover that search.
        QVERIFY(!control->property("helpContext").isValid());
        QTest::keyClick(control, Qt::Key_F1);
        QTRY_VERIFY(help->isVisible());
        QCOMPARE(
            shown(help),
            (QPair<QString, QString>{site.folder() + QStringLiteral("help/110.html"), QStringLiteral("page 110")}));
        QCOMPARE(boxes(), Boxes{});
        // Help exists now, but there is no page for topic 999; this is a different message from
        // the one for missing help.
        run.dm->HH(1, 999);
        QCOMPARE(boxes(), (Boxes{{MessageBox::Error, QStringLiteral("Топик не найден!")}}));
    }

    void errorListSave()
    {
        QTemporaryDir dir;
        TFErrList dialog;
        dialog.appendLines(
            {QStringLiteral("Не выполнилась команда:"), QStringLiteral("CREATE TABLE X (A int)"), QStringLiteral(";")});
        const QString file = dir.filePath(QStringLiteral("errors.txt"));
        // Stands in for the file dialog, so it must be queued before the click that would open it.
        MessageBox::queueSaveFileName(file);
        dialog.BBSave->click();
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Each appended entry becomes a line of its own, the last one included, ended by CR LF and
        // encoded in code page 1251, whatever the platform's own conventions are.
        QCOMPARE(f.readAll(),
                 Cp1251::fromUnicode(QStringLiteral("Не выполнилась команда:\r\nCREATE TABLE X (A int)\r\n;\r\n")));
        // Saving also closes the dialog as accepted.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
};

TALMO_DB_TEST_MAIN(TestMainWindow, QApplication)
#include "tst_mainwindow.moc"
