// The settings dialog's load and save, and the operators of its users page,
// against a real database: what the pages show, what saving writes to the
// configuration file, TALMO_Params and CPOINT_DOORS in which order, where a
// failing step leaves things, and operators that then log in.

#include "common/Notifier.h"
#include "common/XorCodec.h"
#include "talmo/core/LoginCheck.h"
#include "talmo/core/Startup.h"
#include "talmo/db/DbError.h"
#include "talmo/db/MData.h"
#include "talmo/settings/Operators.h"
#include "talmo/settings/SettingsStore.h"
#include "tests/support/DataModuleSite.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using SettingsStore::Model;

namespace {

// A workstation (CPOINTS row 1) on a fresh database with the ACS's demo site,
// its settings read at start-up, and a work log.
struct Site : TestSupport::DataModuleSite
{
    // Runs its steps in a fixed order and stops at the first that fails, so a false result means
    // the remaining ones were not tried. Tests call it inside QVERIFY and must not touch dm or
    // state.ini before it has returned true.
    bool setUp()
    {
        // FormCreate hands this text back as the model's acsVersion.
        state.acsVersionText = QStringLiteral("3.1.7");
        if (!openAcs(QStringLiteral("WS-SET")) || !openWorkLog() || !connect(true) || !install())
            return false;
        // Row 2 gives the tests a second workstation, whose doors a save made at row 1 must leave
        // alone.
        if (!db->exec(QStringLiteral("insert into CPOINTS (N, FPCNAME) values (1, 'WS-SET')"))
            || !db->exec(QStringLiteral("insert into CPOINTS (N, FPCNAME) values (2, 'WS-OTHER')")))
            return false;
        // Matches the key of the WS-SET row above, so doors added with point 1 belong to this
        // workstation. It is set before the settings and the watched events are loaded.
        state.pointNumber = 1;
        dm->SetParams();
        dm->PrepareEvents();
        return true;
    }

    // n is the row's key, point the workstation it belongs to, npp its position on the screen of
    // doors. Positions are taken as given, gaps included, because closing such gaps is part of
    // what a save is tested for.
    bool addDoor(int n, int point, int door, int npp)
    {
        return db->exec(
            QStringLiteral("insert into CPOINT_DOORS (N, PN, DN, NPP, Dir, CBtn) values (%1, %2, %3, %4, 1, '1')")
                .arg(n)
                .arg(point)
                .arg(door)
                .arg(npp));
    }

    // Key -> NPP of a workstation's doors, in NPP order.
    QList<QPair<int, int>> positions(int point)
    {
        // A failed query gives an empty list, the same as a workstation without doors. Ordering by
        // N after NPP keeps the result steady if two doors share a position.
        QList<QPair<int, int>> out;
        QSqlQuery q(db->connection());
        if (!q.exec(QStringLiteral("select N, NPP from CPOINT_DOORS where PN = %1 order by NPP, N").arg(point)))
            return out;
        while (q.next())
            out.append({q.value(0).toInt(), q.value(1).toInt()});
        return out;
    }

    // Gives ArcTerm, StripedRep, DoUpdate and NewVersionPass at indexes 0 to 3, an order the
    // callers rely on when they use at(0), at(2) or mid(2). The list is empty when the table or
    // its row is not there, so indexing needs an existing row.
    QStringList paramsRow()
    {
        QSqlQuery q(db->connection());
        if (!q.exec(QStringLiteral("select ArcTerm, StripedRep, DoUpdate, NewVersionPass from TALMO_Params"))
            || !q.next())
            return {};
        // The two flags are trimmed so that blank padding does not upset a comparison; the path is
        // not, so stray blanks in it would show. A null column comes out as an empty string.
        return {q.value(0).toString(), q.value(1).toString().trimmed(), q.value(2).toString().trimmed(),
                q.value(3).toString()};
    }

    // The configuration file as written: section -> "key=value" lines in file order.
    QMap<QString, QStringList> iniSections() const
    {
        // Reads the bytes on disk instead of asking IniFile, so a test sees the order of the lines
        // and the raw values, and sees them only once they have really been written.
        QFile f(state.ini->fileName());
        QMap<QString, QStringList> out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        QString section;
        for (const QByteArray &raw : f.readAll().split('\n')) {
            // Latin-1 maps each byte to one character, so no byte is lost in decoding; trimming
            // also takes off a carriage return left by the split at line feeds.
            const QString line = QString::fromLatin1(raw).trimmed();
            if (line.startsWith(u'[')) {
                // Drops the two brackets: "[Params]" has 8 characters, and 6 of them from index 1
                // give "Params".
                section = line.mid(1, line.size() - 2);
                // The bare index creates the entry, so a section without any keys still appears in
                // the map.
                out[section];
            } else if (!line.isEmpty()) {
                out[section].append(line);
            }
        }
        return out;
    }

    QString log() const { return TestSupport::workLogText(dir.path()); }
};

// Sets each box one way or the other, so codes left out of the list are unchecked, and an empty
// list clears the whole page. A code the model has no line for is ignored.
void check(Model &m, const QList<int> &codes)
{
    for (SettingsStore::EventLine &e : m.events)
        e.checked = codes.contains(e.code);
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formCreateFillsFromCurrentSettings()
    {
        Site site;
        QVERIFY(site.setUp());
        IniFile &ini = *site.state.ini;
        ini.writeString(QStringLiteral("Params"), QStringLiteral("Events"), QStringLiteral("7,10,129"));
        site.dm->PrepareEvents();
        // The current settings, not the file, fill the image page.
        ini.writeInteger(QStringLiteral("Params"), QStringLiteral("NLines"), 4);
        site.state.settings.nLines = 3;
        site.state.settings.colorGuest = 4242;
        QVERIFY(site.db->exec(QStringLiteral("update TALMO_Params set ArcTerm = 30, StripedRep = '1', DoUpdate = '2', "
                                             "NewVersionPass = '//srv/upd/Talmo.exe'")));

        const Model m = SettingsStore::load(*site.dm);
        QCOMPARE(m.events.size(), 21);
        QCOMPARE(m.eventCodes(),
                 (QList<int>{7, 8, 9, 10, 11, 12, 13, 14, 25, 29, 32, 49, 55, 129, 130, 136, 137, 166, 167, 168, 169}));
        QList<int> checked;
        for (const auto &e : m.events) {
            QVERIFY(!e.name.isEmpty());
            if (e.checked)
                checked.append(e.code);
        }
        QCOMPARE(checked, (QList<int>{7, 10, 129}));
        QCOMPARE(m.acsVersion, QStringLiteral("3.1.7"));
        QCOMPARE(m.view.nLines, 3);
        QCOMPARE(m.view.colorGuest, 4242);
        QCOMPARE(m.updateChoice, int(SettingsRules::UpdateNet));
        QCOMPARE(m.netPath, QStringLiteral("//srv/upd/Talmo.exe"));
        QVERIFY(m.httpPath.isEmpty());
        QCOMPARE(m.arcTerm, 30);
        QVERIFY(m.stripedRep);
        QCOMPARE(m.reportPath, site.state.programFolder + QStringLiteral("OUT_REPORTS/"));
        // No video login in the file: the default user and an empty password.
        QCOMPARE(m.gbUser, QStringLiteral("Administrator"));
        QVERIFY(m.gbPassw.isEmpty());

        ini.writeString(QStringLiteral("Params"), QStringLiteral("GBUser"), QStringLiteral("viewer"));
        ini.writeString(QStringLiteral("Params"), QStringLiteral("GBPassw"),
                        site.dm->XorEncode(QStringLiteral("тайна")));
        QVERIFY(
            site.db->exec(QStringLiteral("update TALMO_Params set ArcTerm = null, StripedRep = '0', DoUpdate = '1', "
                                         "NewVersionPass = 'upd.example/Talmo.exe'")));
        const Model again = SettingsStore::load(*site.dm);
        QCOMPARE(again.gbUser, QStringLiteral("viewer"));
        QCOMPARE(again.gbPassw, QStringLiteral("тайна"));
        QCOMPARE(again.updateChoice, int(SettingsRules::UpdateHttp));
        QCOMPARE(again.httpPath, QStringLiteral("upd.example/Talmo.exe"));
        QVERIFY(again.netPath.isEmpty());
        QCOMPARE(again.arcTerm, Model::MinArcTerm);
        QVERIFY(!again.stripedRep);
    }

    void updateChoiceOnOpening_data()
    {
        QTest::addColumn<QString>("doUpdate"); // SQL literal
        QTest::addColumn<int>("choice");
        QTest::newRow("0") << QStringLiteral("'0'") << 0;
        QTest::newRow("empty") << QStringLiteral("''") << 0;
        QTest::newRow("null") << QStringLiteral("null") << 0;
        QTest::newRow("unknown") << QStringLiteral("'7'") << 0;
        QTest::newRow("1") << QStringLiteral("'1'") << 1;
    }
    void updateChoiceOnOpening()
    {
        QFETCH(QString, doUpdate);
        QFETCH(int, choice);
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.db->exec(
            QStringLiteral("update TALMO_Params set DoUpdate = %1, NewVersionPass = 'x/y'").arg(doUpdate)));
        const Model m = SettingsStore::load(*site.dm);
        QCOMPARE(m.updateChoice, choice);
        QCOMPARE(m.httpPath, choice == 1 ? QStringLiteral("x/y") : QString());
        QVERIFY(m.netPath.isEmpty());
    }

    void saveWritesEverythingInPlace()
    {
        Site site;
        QVERIFY(site.setUp());
        // Three doors of this workstation at 2, 5 and 9; one of another at 7.
        QVERIFY(site.addDoor(11, 1, 3, 5));
        QVERIFY(site.addDoor(12, 1, 1, 9));
        QVERIFY(site.addDoor(13, 1, 2, 2));
        QVERIFY(site.addDoor(14, 2, 4, 7));

        Model m = SettingsStore::load(*site.dm);
        check(m, {7, 8, 166, 167});
        m.view.nLines = 4;
        m.view.font = QStringLiteral("DejaVu Sans");
        m.view.blinkInterval = 750;
        m.view.blinkOpenDoor = true;
        m.view.blinkUnknow = true;
        m.view.borderWidth = 6;
        m.view.colorPers = 1;
        m.view.colorGuest = 2;
        m.view.colorAlienPers = 3;
        m.view.colorBlackList = 4;
        m.view.colorOpenDoor = 5;
        m.view.colorProhibit = 6;
        m.view.colorDouble = 7;
        m.view.colorUnknow = 8;
        m.view.colorQueryOut = 9;
        m.view.colorAllow = 16777215;
        m.view.soundsInUse = true;
        m.view.soundBlackList = QStringLiteral("black.wav");
        m.view.soundProhibit = QStringLiteral("no.wav");
        m.view.soundRepeat = QStringLiteral("again.wav");
        m.view.soundQueryOut = QStringLiteral("out.wav");
        m.view.soundGuest = QStringLiteral("guest.wav");
        m.view.soundOpenDoor = QStringLiteral("open.wav");
        m.arcTerm = 45;
        m.stripedRep = true;
        m.updateChoice = SettingsRules::UpdateHttp;
        m.httpPath = QStringLiteral("upd.example/Talmo.exe");
        m.netPath = QStringLiteral("left over");
        m.reportPath = QStringLiteral("reports");
        m.gbUser = QStringLiteral("viewer");
        m.gbPassw = QStringLiteral("secret");

        const SettingsStore::SaveResult r = SettingsStore::save(*site.dm, m);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QVERIFY(!r.noEventChosen);
        QVERIFY(site.notifier.shown.isEmpty());

        const QString encoded = site.dm->XorEncode(QStringLiteral("secret"));
        const QMap<QString, QStringList> ini = site.iniSections();
        QCOMPARE(ini.value(QStringLiteral("Params")),
                 (QStringList{QStringLiteral("GBUser=viewer"), QStringLiteral("GBPassw=") + encoded,
                              QStringLiteral("Events=7,8,166,167"), QStringLiteral("ReportPath=reports"),
                              QStringLiteral("NLines=3"), QStringLiteral("BorderWidth=6"),
                              QStringLiteral("Font=DejaVu Sans")}));
        QCOMPARE(ini.value(QStringLiteral("Blink")),
                 (QStringList{QStringLiteral("Interval=750"), QStringLiteral("OpenDoor=1"),
                              QStringLiteral("Prohibit=0"), QStringLiteral("QueryOut=0"), QStringLiteral("Unknow=1")}));
        QCOMPARE(ini.value(QStringLiteral("Colors")),
                 (QStringList{QStringLiteral("Pers=1"), QStringLiteral("Guest=2"), QStringLiteral("AlienPers=3"),
                              QStringLiteral("BlackList=4"), QStringLiteral("OpenDoor=5"), QStringLiteral("Prohibit=6"),
                              QStringLiteral("Double=7"), QStringLiteral("Unknow=8"), QStringLiteral("QueryOut=9"),
                              QStringLiteral("Allow=16777215")}));
        QCOMPARE(ini.value(QStringLiteral("Sounds")),
                 (QStringList{QStringLiteral("InUse=1"), QStringLiteral("BlackList=black.wav"),
                              QStringLiteral("Prohibit=no.wav"), QStringLiteral("Repeat=again.wav"),
                              QStringLiteral("QueryOut=out.wav"), QStringLiteral("Guest=guest.wav"),
                              QStringLiteral("OpenDoor=open.wav")}));

        // Positions closed up in their order; the other workstation's untouched.
        QCOMPARE(site.positions(1), (QList<QPair<int, int>>{{13, 1}, {11, 2}, {12, 3}}));
        QCOMPARE(site.positions(2), (QList<QPair<int, int>>{{14, 7}}));
        // Four rows for three doors: three.
        QCOMPARE(m.view.nLines, 3);
        QCOMPARE(site.paramsRow(),
                 (QStringList{QStringLiteral("45"), QStringLiteral("1"), QStringLiteral("1"),
                              QStringLiteral("upd.example/Talmo.exe")}));
        QVERIFY(m.netPath.isEmpty());
        QCOMPARE(m.httpPath, QStringLiteral("upd.example/Talmo.exe"));

        // The current settings took it all; the watched set is the new one.
        const TalmoSettings &s = site.state.settings;
        QCOMPARE(s.nLines, 3);
        QCOMPARE(s.font, QStringLiteral("DejaVu Sans"));
        QCOMPARE(s.colorAllow, 16777215);
        QCOMPARE(s.soundOpenDoor, QStringLiteral("open.wav"));
        QVERIFY(s.soundsInUse);
        QCOMPARE(s.arcTerm, std::optional<int>(45));
        // Typed without the separator: stored as typed, used with it.
        QCOMPARE(s.reportFolder, site.state.programFolder + QStringLiteral("reports/"));
        QVERIFY(site.dm->FindEvent(166) != 0);
        QCOMPARE(site.dm->FindEvent(9), 0);

        // Reopened, the dialog shows what was saved.
        const Model again = SettingsStore::load(*site.dm);
        QCOMPARE(again.gbPassw, QStringLiteral("secret"));
        QCOMPARE(again.updateChoice, int(SettingsRules::UpdateHttp));
        QCOMPARE(again.arcTerm, 45);
        QVERIFY(again.stripedRep);
    }

    void rowsCappedByDoors_data()
    {
        QTest::addColumn<int>("doors");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("stored");
        QTest::newRow("3 doors, 4 rows") << 3 << 4 << 3;
        QTest::newRow("no door, 2 rows") << 0 << 2 << 1;
        QTest::newRow("2 doors, 2 rows") << 2 << 2 << 2;
    }
    void rowsCappedByDoors()
    {
        QFETCH(int, doors);
        QFETCH(int, rows);
        QFETCH(int, stored);
        Site site;
        QVERIFY(site.setUp());
        for (int i = 0; i < doors; ++i)
            QVERIFY(site.addDoor(20 + i, 1, i + 1, i + 1));
        Model m = SettingsStore::load(*site.dm);
        m.view.nLines = rows;
        QVERIFY(SettingsStore::save(*site.dm, m).ok());
        QCOMPARE(site.state.ini->readInteger(QStringLiteral("Params"), QStringLiteral("NLines"), -1), stored);
        QCOMPARE(site.state.settings.nLines, stored);
    }

    void noUpdateEmptiesTheSource()
    {
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.db->exec(QStringLiteral("update TALMO_Params set DoUpdate = '2', NewVersionPass = '//srv/upd'")));
        Model m = SettingsStore::load(*site.dm);
        QCOMPARE(m.netPath, QStringLiteral("//srv/upd"));
        m.updateChoice = SettingsRules::NoUpdate;
        m.httpPath = QStringLiteral("typed/but/unused");
        QVERIFY(SettingsStore::save(*site.dm, m).ok());
        QVERIFY(m.httpPath.isEmpty() && m.netPath.isEmpty());
        QCOMPARE(site.paramsRow().mid(2), (QStringList{QStringLiteral("0"), QString()}));
        const Model again = SettingsStore::load(*site.dm);
        QCOMPARE(again.updateChoice, 0);
        QVERIFY(again.httpPath.isEmpty() && again.netPath.isEmpty());

        // No choice at all is saved as 0; an empty report folder changes nothing.
        m.updateChoice = SettingsRules::NoChoice;
        m.reportPath.clear();
        const QString folder = site.state.settings.reportFolder;
        QVERIFY(SettingsStore::save(*site.dm, m).ok());
        QCOMPARE(m.updateChoice, 0);
        QCOMPARE(site.paramsRow().at(2), QStringLiteral("0"));
        QCOMPARE(site.state.settings.reportFolder, folder);
        QCOMPARE(site.state.ini->readString(QStringLiteral("Params"), QStringLiteral("ReportPath"), QString()), folder);
    }

    void noEventChosenWarnsAndGoesOn()
    {
        Site site;
        QVERIFY(site.setUp());
        Model m = SettingsStore::load(*site.dm);
        check(m, {});
        m.arcTerm = 12;
        const SettingsStore::SaveResult r = SettingsStore::save(*site.dm, m);
        QVERIFY(r.ok());
        QVERIFY(r.noEventChosen);
        QCOMPARE(site.notifier.shown, QStringList{QStringLiteral("warning: ") + SettingsStore::NoEventWarning});
        QVERIFY(site.state.ini->valueExists(QStringLiteral("Params"), QStringLiteral("Events")));
        QCOMPARE(site.state.ini->readString(QStringLiteral("Params"), QStringLiteral("Events"), QStringLiteral("x")),
                 QString());
        // The save went on to the end.
        QCOMPARE(site.paramsRow().at(0), QStringLiteral("12"));
        QVERIFY(site.state.ini->valueExists(QStringLiteral("Sounds"), QStringLiteral("OpenDoor")));
    }

    void databaseErrorEndsTheSaveAtItsStep()
    {
        Site site;
        QVERIFY(site.setUp());
        QVERIFY(site.addDoor(11, 1, 1, 4));
        Model m = SettingsStore::load(*site.dm);
        check(m, {7, 8});
        m.view.colorAllow = 77;
        m.arcTerm = 20;
        QVERIFY(site.db->exec(QStringLiteral("drop table TALMO_Params")));

        const SettingsStore::SaveResult r = SettingsStore::save(*site.dm, m);
        QCOMPARE(r.failedStep, int(SettingsStore::ParamsRow));
        QVERIFY(!r.error.isEmpty());
        // One box: what failed, what was saved before it, the database's text.
        QCOMPARE(site.notifier.shown,
                 QStringList{QStringLiteral("error: Не удалось сохранить настройки архива и обновления. Сохранено: "
                                            "IP-камеры, параметры подключения к видеосерверу, проходы, "
                                            "контролируемые события, порядок проходов, каталог отчетов; остальное не "
                                            "сохранено.\n")
                             + r.error});
        // The steps before it stay done; the ones after it were not run.
        QCOMPARE(site.state.ini->readString(QStringLiteral("Params"), QStringLiteral("Events"), QString()),
                 QStringLiteral("7,8"));
        QCOMPARE(site.positions(1), (QList<QPair<int, int>>{{11, 1}}));
        QVERIFY(!site.state.ini->valueExists(QStringLiteral("Colors"), QStringLiteral("Allow")));
        QVERIFY(site.state.settings.colorAllow != 77);
        QVERIFY(site.state.settings.arcTerm != std::optional<int>(20));
        const QString log = site.log();
        QVERIFY2(log.contains(QStringLiteral("Настройки: сохранение прервано на шаге 9 (запись TALMO_Params): ")),
                 qPrintable(log));
    }

    // The box of a failed save by the step it ended at.
    void failureMessage_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("message");
        QTest::newRow("cameras") << int(SettingsStore::PostVideoGrids)
                                 << QStringLiteral("Не удалось сохранить IP-камеры. Ничего не сохранено.\nгде-то");
        QTest::newRow("video login") << int(SettingsStore::VideoLogin)
                                     << QStringLiteral("Не удалось сохранить параметры подключения к видеосерверу. "
                                                       "Сохранено: IP-камеры; остальное не сохранено.\nгде-то");
        QTest::newRow("doors") << int(SettingsStore::PostDoorsGrid)
                               << QStringLiteral("Не удалось сохранить проходы. Сохранено: IP-камеры, параметры "
                                                 "подключения к видеосерверу; остальное не сохранено.\nгде-то");
        QTest::newRow("the file at last")
            << int(SettingsStore::IniSettings)
            << QStringLiteral("Не удалось сохранить настройки изображения и звука. Сохранено: IP-камеры, параметры "
                              "подключения к видеосерверу, проходы, контролируемые события, порядок проходов, каталог "
                              "отчетов, настройки архива и обновления; остальное не сохранено.\nгде-то");
    }
    void failureMessage()
    {
        QFETCH(int, step);
        QFETCH(QString, message);
        QCOMPARE(SettingsStore::failureMessage(step, QStringLiteral("где-то")), message);
    }

    // An update path its column would refuse, or a grid row with a fault:
    // warned of, and nothing at all is written.
    void faultyFieldWritesNothing_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("gridFault");
        QTest::addColumn<QString>("warning");
        QTest::newRow("HTTP path of 256")
            << int(SettingsRules::UpdateHttp) << QString(256, u'h') << QString()
            << QStringLiteral("Поле «Путь к файлу обновлений АРМ \"Талмо\" на HTTP-сервере»: не более 255 символов "
                              "(введено 256)!");
        QTest::newRow("network path of 300")
            << int(SettingsRules::UpdateNet) << QString(300, u'n') << QString()
            << QStringLiteral("Поле «Сетевой путь к файлу обновлений АРМ \"Талмо\"»: не более 255 символов (введено "
                              "300)!");
        QTest::newRow("a grid's row") << int(SettingsRules::NoUpdate) << QString() << QStringLiteral("камера")
                                      << QStringLiteral("камера");
    }
    void faultyFieldWritesNothing()
    {
        QFETCH(int, choice);
        QFETCH(QString, path);
        QFETCH(QString, gridFault);
        QFETCH(QString, warning);
        Site site;
        QVERIFY(site.setUp());
        Model m = SettingsStore::load(*site.dm);
        check(m, {7});
        m.arcTerm = 44;
        m.updateChoice = choice;
        m.httpPath = m.netPath = path;
        bool posted = false;
        SettingsStore::Grids grids;
        grids.postVideoGrids = [&posted] { posted = true; };
        grids.rowFaults = [gridFault] { return gridFault; };
        const SettingsStore::SaveResult r = SettingsStore::save(*site.dm, m, grids);
        QVERIFY(!r.ok());
        QCOMPARE(r.failedStep, 0);
        QCOMPARE(r.fault, warning);
        QCOMPARE(site.notifier.shown, QStringList{QStringLiteral("warning: ") + warning});
        QVERIFY(!posted);
        QVERIFY(!site.state.ini->valueExists(QStringLiteral("Params"), QStringLiteral("Events")));
        QCOMPARE(site.paramsRow().at(0), QStringLiteral("90"));
        // 255 is what the column keeps.
        if (choice != int(SettingsRules::NoUpdate)) {
            site.notifier.shown.clear();
            m.httpPath = m.netPath = path.left(255);
            grids.rowFaults = {};
            QVERIFY(SettingsStore::save(*site.dm, m, grids).ok());
            QVERIFY(posted);
            QCOMPARE(site.db->scalar(QStringLiteral("select NewVersionPass from TALMO_Params")).toString(),
                     path.left(255));
        }
    }

    void gridErrorEndsTheSaveBeforeTheFile()
    {
        Site site;
        QVERIFY(site.setUp());
        Model m = SettingsStore::load(*site.dm);
        m.gbUser = QStringLiteral("viewer");
        SettingsStore::Grids grids;
        grids.postDoorsGrid = [] { throw DbError(QStringLiteral("duplicate key")); };
        const SettingsStore::SaveResult r = SettingsStore::save(*site.dm, m, grids);
        QCOMPARE(r.failedStep, int(SettingsStore::PostDoorsGrid));
        QCOMPARE(r.error, QStringLiteral("duplicate key"));
        // The video login is saved before the doors' grid, the events would
        // have come after it.
        QCOMPARE(site.state.ini->readString(QStringLiteral("Params"), QStringLiteral("GBUser"), QString()),
                 QStringLiteral("viewer"));
        QVERIFY(!site.state.ini->valueExists(QStringLiteral("Params"), QStringLiteral("Events")));
        QVERIFY(site.log().contains(QStringLiteral("на шаге 3 (запись проходов): duplicate key")));
    }

    void unwritableFileEndsTheSaveAtOnce()
    {
        Site site;
        QVERIFY(site.setUp());
        Model m = SettingsStore::load(*site.dm);
        m.arcTerm = 33;
        // A file in a folder that is not there cannot be written.
        site.state.ini = std::make_unique<IniFile>(site.dir.filePath(QStringLiteral("gone/Talmo.INI")));
        const SettingsStore::SaveResult r = SettingsStore::save(*site.dm, m);
        QCOMPARE(r.failedStep, int(SettingsStore::VideoLogin));
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(site.paramsRow().at(0), QStringLiteral("90"));
        QVERIFY(site.log().contains(QStringLiteral("на шаге 2 (запись Params/GBUser, GBPassw)")));
    }

    // --- operators ------------------------------------------------------

    void operatorsListWithoutRowOne()
    {
        Site site;
        QVERIFY(site.setUp());
        const QList<Operators::Row> rows = Operators::load(*site.dm);
        QVERIFY(!rows.isEmpty());
        QList<int> keys;
        for (const auto &r : rows)
            keys.append(r.n.value_or(-1));
        QCOMPARE(keys, (QList<int>{2, 3, 4, 5, 6, 7, 8}));
        QCOMPARE(rows.first().logname, QStringLiteral("arc"));
        QVERIFY(Operators::rightsOf(rows.first().rightmask).archive);
        // A new row is keyed above the highest key of the whole table.
        const Operators::Row fresh = Operators::newRow(*site.dm);
        QCOMPARE(fresh.n, std::optional<int>(9));
        QVERIFY(fresh.inserting);
        QVERIFY(fresh.rightmask.isEmpty());
    }

    void newOperatorLogsInWithTheRightsGiven_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("doorControl");
        QTest::newRow("door control only") << false << true;
        QTest::newRow("archive only") << true << false;
        QTest::newRow("both") << true << true;
        QTest::newRow("neither") << false << false;
    }
    void newOperatorLogsInWithTheRightsGiven()
    {
        QFETCH(bool, archive);
        QFETCH(bool, doorControl);
        Site site;
        QVERIFY(site.setUp());
        Operators::Row row = Operators::newRow(*site.dm);
        Operators::Edit e = Operators::editOf(row);
        QVERIFY(e.changePassw);
        e.log = QStringLiteral("post2");
        e.archive = archive;
        e.doorControl = doorControl;
        e.pass = e.pass2 = QStringLiteral("Pa55word");
        const Operators::SaveResult r = Operators::save(*site.dm, row, e);
        QVERIFY2(r.saved, qPrintable(r.warning));

        QByteArray mask(Operators::MaskLength, '\0');
        if (doorControl)
            mask[0] = 8;
        if (archive)
            mask[5] = 32;
        QSqlQuery q(site.db->connection());
        QVERIFY(q.exec(QStringLiteral("select logname, rightmask from CARTAB where N = 9")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("post2"));
        QCOMPARE(q.value(1).toByteArray().toHex(), mask.toHex());
        q.finish();

        auto login = [&](bool arc, const QString &password) {
            LoginCheck::Request req;
            req.arc = arc;
            req.onOff = !arc;
            req.login = QStringLiteral("POST2");
            req.password = password;
            return LoginCheck::check(*site.dm, req).verdict;
        };
        QCOMPARE(login(true, QStringLiteral("Pa55word")),
                 archive ? LoginCheck::Verdict::Granted : LoginCheck::Verdict::Refused);
        QCOMPARE(login(false, QStringLiteral("Pa55word")),
                 doorControl ? LoginCheck::Verdict::Granted : LoginCheck::Verdict::Refused);
        QCOMPARE(login(false, QStringLiteral("pa55word")), LoginCheck::Verdict::Refused);
    }

    void editingKeepsTheAcsBits()
    {
        Site site;
        QVERIFY(site.setUp());
        // guard: every ACS bit but ours; door control checked changes byte 0 by 8 only.
        QList<Operators::Row> rows = Operators::load(*site.dm);
        Operators::Row guard = rows.at(3);
        QCOMPARE(guard.logname, QStringLiteral("guard"));
        const QByteArray passwBefore = guard.passw;
        Operators::Edit e = Operators::editOf(guard);
        e.doorControl = true;
        e.log = QStringLiteral("guard2");
        QVERIFY(Operators::save(*site.dm, guard, e).saved);
        QSqlQuery q(site.db->connection());
        QVERIFY(q.exec(QStringLiteral("select logname, passw, rightmask from CARTAB where N = 5")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("guard2"));
        // No new password: the bytes made with the old name stay.
        QCOMPARE(q.value(1).toByteArray().toHex(), passwBefore.toHex());
        QCOMPARE(q.value(2).toByteArray().toHex(), QByteArray("ffffffffffdfffff"));
        q.finish(); // SQLite: no read held while the data module writes

        // short: a 3-byte mask given the archive right grows to reach bit 45.
        Operators::Row shortRow = rows.at(4);
        QCOMPARE(shortRow.logname, QStringLiteral("short"));
        e = Operators::editOf(shortRow);
        e.archive = true;
        QVERIFY(Operators::save(*site.dm, shortRow, e).saved);
        LoginCheck::Request req;
        req.arc = true;
        req.login = QStringLiteral("short");
        req.password = QStringLiteral("short1");
        QCOMPARE(LoginCheck::check(*site.dm, req).verdict, LoginCheck::Verdict::Granted);
    }

    void refusedSaves_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("pass2");
        QTest::addColumn<QString>("warning");
        QTest::newRow("name of spaces") << QStringLiteral("   ") << QStringLiteral("a") << QStringLiteral("a")
                                        << QStringLiteral(
                                               "Имя пользователя не может быть пустым! Сохранение не возможно.");
        QTest::newRow("empty password") << QStringLiteral("bob") << QStringLiteral("  ") << QStringLiteral("  ")
                                        << QStringLiteral("Пароль не может быть пустым! Сохранение не возможно.");
        QTest::newRow("not confirmed") << QStringLiteral("bob") << QStringLiteral("abc") << QStringLiteral("abd")
                                       << QStringLiteral("Пароль не подтверждён! Сохранение не возможно.");
        QTest::newRow("differs in case only")
            << QStringLiteral("bob") << QStringLiteral("Secret") << QStringLiteral("secret")
            << QStringLiteral("Пароль не подтверждён! Сохранение не возможно.");
        // "bob" sums to 3 modulo 4: its row of T has 10 bytes.
        QTest::newRow("longer than the row")
            << QStringLiteral("bob") << QString(11, u'x') << QString(11, u'x')
            << QStringLiteral("Пароль слишком длинный: для этого логина не более 10 символов!");
        // The column keeps 10: "Александрова" is refused, not kept as "Александро".
        QTest::newRow("name of 12") << QStringLiteral("Александрова") << QStringLiteral("a") << QStringLiteral("a")
                                    << QStringLiteral("Имя пользователя не может быть длиннее 10 символов! Сохранение "
                                                      "не возможно.");
    }
    void refusedSaves()
    {
        QFETCH(QString, log);
        QFETCH(QString, pass);
        QFETCH(QString, pass2);
        QFETCH(QString, warning);
        Site site;
        QVERIFY(site.setUp());
        Operators::Row row = Operators::newRow(*site.dm);
        Operators::Edit e = Operators::editOf(row);
        e.log = log;
        e.pass = pass;
        e.pass2 = pass2;
        const Operators::SaveResult r = Operators::save(*site.dm, row, e);
        QVERIFY(!r.saved);
        QCOMPARE(r.warning, warning);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from CARTAB")).toInt(), 8);
        QVERIFY(row.inserting);
    }

    // A name is one login in any letter case, also the unlisted row 1's; an
    // operator may change the case of its own name.
    void namesAreUniqueInAnyCase_data()
    {
        QTest::addColumn<int>("n"); // the row edited, 0 for a new one
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("taken"); // the name in the warning, empty when saved
        QTest::newRow("new: row 1 in upper case") << 0 << QStringLiteral("ADMIN") << QStringLiteral("admin");
        QTest::newRow("new: Latin, mixed case") << 0 << QStringLiteral("Chief") << QStringLiteral("chief");
        QTest::newRow("new: Cyrillic, lower case") << 0 << QStringLiteral("охрана") << QStringLiteral("ОХРАНА");
        QTest::newRow("new: 10 characters, other case")
            << 0 << QStringLiteral("дежурный-1") << QStringLiteral("Дежурный-1");
        QTest::newRow("rename onto another") << 3 << QStringLiteral("ARC") << QStringLiteral("arc");
        QTest::newRow("rename onto row 1") << 3 << QStringLiteral("Admin") << QStringLiteral("admin");
        QTest::newRow("rename onto a Cyrillic name") << 2 << QStringLiteral("Охрана") << QStringLiteral("ОХРАНА");
        QTest::newRow("own name, other case") << 3 << QStringLiteral("DOOR") << QString();
        QTest::newRow("own Cyrillic name, other case") << 8 << QStringLiteral("охрана") << QString();
        // The login does not trim: " admin" logs in to its own row only.
        QTest::newRow("new: a space in front is another login") << 0 << QStringLiteral(" admin") << QString();
    }
    void namesAreUniqueInAnyCase()
    {
        QFETCH(int, n);
        QFETCH(QString, name);
        QFETCH(QString, taken);
        Site site;
        QVERIFY(site.setUp());
        {
            QSqlQuery q(site.db->connection());
            q.prepare(QStringLiteral("insert into CARTAB (N, logname) values (20, :name)"));
            q.bindValue(QStringLiteral(":name"), QStringLiteral("Дежурный-1"));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        const int count = site.db->scalar(QStringLiteral("select count(*) from CARTAB")).toInt();
        Operators::Row row;
        if (n == 0) {
            row = Operators::newRow(*site.dm);
        } else {
            for (const Operators::Row &r : Operators::load(*site.dm)) {
                if (r.n == n)
                    row = r;
            }
            QCOMPARE(row.n, std::optional<int>(n));
        }
        const QString before = row.logname;
        Operators::Edit e = Operators::editOf(row);
        e.log = name;
        e.pass = e.pass2 = QStringLiteral("pw");
        const Operators::SaveResult r = Operators::save(*site.dm, row, e);
        const int key = row.n.value_or(0);
        if (taken.isEmpty()) {
            QVERIFY2(r.saved, qPrintable(r.warning));
            QCOMPARE(site.db->scalar(QStringLiteral("select logname from CARTAB where N = %1").arg(key)).toString(),
                     name);
            QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from CARTAB")).toInt(), count + (n == 0));
            return;
        }
        QVERIFY(!r.saved);
        QCOMPARE(r.warning, QStringLiteral("Пользователь с именем %1 уже есть! Сохранение не возможно.").arg(taken));
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from CARTAB")).toInt(), count);
        QCOMPARE(row.logname, before);
        if (n != 0) {
            QCOMPARE(site.db->scalar(QStringLiteral("select logname from CARTAB where N = %1").arg(key)).toString(),
                     before);
        }
    }

    void namesStoredAsTyped()
    {
        Site site;
        QVERIFY(site.setUp());
        Operators::Row row = Operators::newRow(*site.dm);
        Operators::Edit e = Operators::editOf(row);
        e.log = QStringLiteral(" ann ");
        e.pass = e.pass2 = QStringLiteral("pw");
        QVERIFY(Operators::save(*site.dm, row, e).saved);
        QCOMPARE(site.db->scalar(QStringLiteral("select logname from CARTAB where N = 9")).toString(),
                 QStringLiteral(" ann "));

        Operators::Row longer = Operators::newRow(*site.dm);
        QCOMPARE(longer.n, std::optional<int>(10));
        e = Operators::editOf(longer);
        e.log = QStringLiteral("controller1");
        e.doorControl = true;
        e.pass = e.pass2 = QStringLiteral("pw");
        // One more than the column keeps is refused, not cut.
        QVERIFY(!Operators::save(*site.dm, longer, e).saved);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from CARTAB where N = 10")).toInt(), 0);
        e.log = QStringLiteral("controller");
        QVERIFY(Operators::save(*site.dm, longer, e).saved);
        QCOMPARE(longer.logname, QStringLiteral("controller"));
        QCOMPARE(site.db->scalar(QStringLiteral("select logname from CARTAB where N = 10")).toString(),
                 QStringLiteral("controller"));
        // The name as typed is the one that logs in.
        LoginCheck::Request req;
        req.onOff = true;
        req.login = QStringLiteral("controller");
        req.password = QStringLiteral("pw");
        QCOMPARE(LoginCheck::check(*site.dm, req).verdict, LoginCheck::Verdict::Granted);

        Operators::deleteRow(*site.dm, 10);
        QCOMPARE(site.db->scalar(QStringLiteral("select count(*) from CARTAB where N = 10")).toInt(), 0);
        QCOMPARE(LoginCheck::check(*site.dm, req).verdict, LoginCheck::Verdict::Refused);
    }
};

// The class with Q_OBJECT is defined in this source file, so the code moc generates for it has to
// be included below, after the class.
TALMO_DB_TEST_MAIN(TestSettingsStore, QGuiApplication)
#include "tst_settingsstore.moc"
