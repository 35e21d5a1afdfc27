// The settings dialog on a real site: its pages, what its controls save to
// Talmo.INI, TALMO_Params and CPOINT_DOORS, cancelling, a failed save, the
// users page down to an operator logging in, and the main window's settings
// command with events arriving while it is open.

#include "LoginAnswer.h"
#include "ModalWatch.h"
#include "WindowSite.h"
#include "common/IniFile.h"
#include "talmo/db/DbError.h"
#include "talmo/db/MData.h"
#include "talmo/settings/DoorsPage.h"
#include "talmo/settings/Settings.h"
#include "talmo/shell/HelpWindow.h"
#include "talmo/shell/MUnit.h"
#include "tests/support/ShownBoxes.h"
#include "tests/support/TestSupport.h"
#include "uikit/MessageBox.h"
#include "uikit/SoundPlayer.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

namespace {

// Evaluated during static initialisation, before main builds the application and the site, so both
// environment variables are in place for whatever reads them at startup. The constant exists only
// to run the lambda; setting the variables inside a test slot would come too late for objects
// already built.
const bool kScaled = [] {
    qputenv("TALMO_SUPERVISION_SCALE", "0.1");
    qputenv("NETSERV_TIMEOUT_MS", "800");
    return true;
}();

const QString kParams = QStringLiteral("Params");
// Three watched doors, and several expected numbers rest on that: three panels, six numbers from
// doorOrder(), and 3 as the most rows positionsAndRows() lets a save keep. Change this list and
// those checks must change too.
const QList<AcsFixture::WorkstationDoor> kDoors{
    {AcsDemo::DoorTurnstile1, 1}, {AcsDemo::DoorAccounts, 0}, {AcsDemo::DoorBarrierIn, 1}};

// Line i of the list and LEventCod[i] stand for the same event, so the codes come back in list
// order, whatever order they were clicked in: clicks on 166, 8, 167, 7 read back as 7, 8, 166,
// 167.
QList<int> checkedCodes(const TFSettings &d)
{
    QList<int> codes;
    for (int i = 0; i < d.clbEvents->count(); ++i) {
        if (d.clbEvents->item(i)->checkState() == Qt::Checked)
            codes.append(d.LEventCod.at(i));
    }
    return codes;
}

// Checks exactly `codes`, as the list showed them on opening.
void setCodes(TFSettings &d, const QList<int> &codes)
{
    // With the list's signals blocked, the dialog does not react to each change, so the pair rule
    // stays out of it. That lets a test start with both codes of a pair checked, such as 7 and 9,
    // which clicking could not produce.
    const QSignalBlocker block(d.clbEvents);
    for (int i = 0; i < d.clbEvents->count(); ++i)
        d.clbEvents->item(i)->setCheckState(codes.contains(d.LEventCod.at(i)) ? Qt::Checked : Qt::Unchecked);
}

// Toggles the line of `code` as a click on its box does.
void toggle(TFSettings &d, int code)
{
    // An unknown code gives index -1 and so a null item. The QVERIFY below then records the
    // failure but leaves only this helper; the calling test runs on.
    QListWidgetItem *item = d.clbEvents->item(int(d.LEventCod.indexOf(code)));
    QVERIFY(item);
    // The line becomes current before its state changes, and signals stay on, so the dialog's own
    // handling of the pair runs here, unlike in setCodes().
    d.clbEvents->setCurrentItem(item);
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

// Runs `act` on the settings dialog once it is the active modal window, then
// closes it with its exit button. False when it never showed.
void onDialog(std::function<void(TFSettings *)> act, bool *seen)
{
    // This only arms the action and returns at once, so it has to be called before the command
    // that opens the dialog, because that command blocks until the dialog closes. `act` is copied
    // into the lambda for that reason, and `seen` must live until the command is back.
    whenModal<TFSettings>(
        [act](TFSettings *d) {
            act(d);
            // Ends the modal loop. Without this click the trigger() that opened the dialog would
            // not return.
            d->BBExit->click();
        },
        seen);
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

    WindowSite::Site m_site;
    // Built in initTestCase(), once the site and its INI file are ready, and released in
    // cleanupTestCase() while the site still exists.
    std::unique_ptr<WindowSite::Run> m_run;
    QByteArray m_cleanIni;

    TDMTalmo &dm() { return *m_run->dm; }
    RuntimeState &state() { return m_run->state; }
    std::unique_ptr<TFSettings> dialog() { return std::make_unique<TFSettings>(state(), dm(), m_run->w.get()); }
    // The file as it stands on disk.
    QString iniValue(const QString &section, const QString &key)
    {
        IniFile ini(m_site.iniPath());
        return ini.readString(section, key, QStringLiteral("<missing>"));
    }
    QByteArray iniBytes()
    {
        QFile f(m_site.iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QVariant scalar(const QString &sql) { return m_site.db->scalar(sql); }
    bool exec(const QString &sql) { return m_site.db->exec(sql); }
    QList<int> doorOrder()
    {
        QList<int> doors;
        QSqlQuery q(m_site.db->connection());
        q.exec(QStringLiteral("select DN, NPP from CPOINT_DOORS order by NPP"));
        while (q.next())
            doors << q.value(0).toInt() << q.value(1).toInt();
        return doors;
    }
    QByteArray operatorColumn(int n, const char *column)
    {
        return scalar(QStringLiteral("select %1 from CARTAB where N = %2").arg(QLatin1String(column)).arg(n))
            .toByteArray();
    }
    int operatorRow(TFSettings &d, const QString &logname)
    {
        for (int i = 0; i < d.operators().size(); ++i) {
            if (d.operators()[i].logname == logname)
                return i;
        }
        return -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Switched on before the workstation is built, so that a message raised during startup is
        // recorded as well.
        MessageBox::setRecording(true);
        QVERIFY(m_site.setUpWorkstation(kDoors));
        {
            // The scope ends the IniFile before the file is read back and before the workstation
            // starts from it; codes 7 and 8 are what the first dialog must then show as checked.
            IniFile ini(m_site.iniPath());
            QVERIFY(ini.writeString(kParams, QStringLiteral("Events"), QStringLiteral("7,8")));
            QVERIFY(ini.writeBool(kParams, QStringLiteral("Log"), true));
        }
        m_cleanIni = iniBytes();
        m_run = std::make_unique<WindowSite::Run>(m_site);
        QVERIFY(!m_run->w->terminated());
        QCOMPARE(m_run->w->panels().size(), 3);
    }
    void cleanupTestCase()
    {
        // The window goes first, while the database and the server of m_site are still there for
        // its shutdown, and recording stays on until that is over.
        m_run.reset();
        MessageBox::setRecording(false);
    }
    // Runs before every slot and every data row, so boxes() holds just the messages of the current
    // one. A slot that provokes a message and goes on has to clear the history itself.
    void init() { MessageBox::history().clear(); }

    // The window, its pages in order with their help, and what the first page shows.
    void pagesAndOpening()
    {
        auto d = dialog();
        QCOMPARE(d->objectName(), QStringLiteral("FSettings"));
        QCOMPARE(d->windowTitle(), QStringLiteral("Настройки"));
        QCOMPARE(d->size(), QSize(871, 547));
        QCOMPARE(d->property("helpContext").toInt(), TFSettings::HelpContext);
        const QStringList captions{QStringLiteral(" События "),
                                   QStringLiteral(" IP-камеры "),
                                   QStringLiteral(" Видео \"Веркас\""),
                                   QStringLiteral(" Проходы "),
                                   QStringLiteral(" Настройки изображения "),
                                   QStringLiteral(" Настройки звука"),
                                   QStringLiteral(" Пользователи"),
                                   QStringLiteral(" Архив "),
                                   QStringLiteral(" Обновление ")};
        // Entry i belongs to caption i. The last page carries 0 itself; its help number, 109, sits
        // on the panel pnRenew inside it and is checked after the loop.
        const QList<int> help{102, 103, 112, 104, 105, 106, 107, 108, 0};
        QCOMPARE(d->PageControl1->count(), captions.size());
        for (int i = 0; i < captions.size(); ++i) {
            QCOMPARE(d->PageControl1->tabText(i), captions[i]);
            QCOMPARE(d->PageControl1->widget(i)->property("helpContext").toInt(), help[i]);
        }
        QCOMPARE(d->TSRenew->findChild<QWidget *>(QStringLiteral("pnRenew"))->property("helpContext").toInt(), 109);
        QCOMPARE(d->PageControl1->currentIndex(), 0);

        // The 21 events of the list, marked from the watched set.
        QCOMPARE(d->LEventCod,
                 (QList<int>{7, 8, 9, 10, 11, 12, 13, 14, 25, 29, 32, 49, 55, 129, 130, 136, 137, 166, 167, 168, 169}));
        QCOMPARE(d->clbEvents->count(), 21);
        // The caption is compared with the database's own text for event 7 rather than with a
        // literal, so the demo data may be reworded freely.
        QCOMPARE(d->clbEvents->item(0)->text(),
                 m_site.db->scalar(QStringLiteral("select RU_TEXT from EVENTTAB where N = 7")).toString());
        // The additional parentheses keep the commas inside the braces from being taken as
        // separators of the macro's arguments; the other list comparisons need them too.
        QCOMPARE(checkedCodes(*d), (QList<int>{7, 8}));
        QCOMPARE(d->EVers->text(), state().acsVersionText);
        // isEnabledTo() asks about the state relative to the dialog, so the answer is the field's
        // own and not one inherited from a disabled parent.
        QVERIFY(!d->EVers->isEnabledTo(d.get()));
        QCOMPARE(d->EGUser->text(), QStringLiteral("Administrator"));
        QCOMPARE(d->EGPassw->echoMode(), QLineEdit::Password);
        QCOMPARE(d->seNLines->minimum(), 1);
        // Four is the limit of the control itself. The number of doors is a second limit applied
        // on saving: positionsAndRows() enters 4 here and gets 3 back.
        QCOMPARE(d->seNLines->maximum(), 4);
        QCOMPARE(d->seBlink->minimum(), 100);
        QCOMPARE(d->seBlink->maximum(), 20000);
        QCOMPARE(d->seBorder->maximum(), 15);
        QCOMPARE(d->seTermin->maximum(), 365);
        QCOMPARE(d->FontComboBox->currentText(), state().settings.font);
        QCOMPARE(d->ColorBoxOur->value(), state().settings.colorPers);
        QCOMPARE(boxes(), Boxes());
    }

    // Checking one event of an entrance/exit pair unchecks the other; unchecking changes nothing else.
    void eventPairs_data()
    {
        // `before` is set without signals, `clicks` are toggled one after another with signals on,
        // and `after` is what must be left, in list order. The pairs covered are 7 and 9, 8 and
        // 10, 166 and 168, 167 and 169.
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QList<int>>("after");
        QTest::newRow("7 checked while 9 is: 9 unchecked") << QList<int>{9, 11} << QList<int>{7} << QList<int>{7, 11};
        // Traced: 9 is checked; clicking 7 checks it and unchecks 9; clicking 9 checks it again
        // and unchecks 7, which leaves 9 alone.
        QTest::newRow("then 9 again: 7 unchecked") << QList<int>{9} << QList<int>{7, 9} << QList<int>{9};
        QTest::newRow("8 and 10") << QList<int>{10} << QList<int>{8} << QList<int>{8};
        // Only the partner goes: 168 takes 166 out, while 167, whose partner is 169, stays
        // checked.
        QTest::newRow("168 unchecks 166") << QList<int>{166, 167} << QList<int>{168} << QList<int>{167, 168};
        QTest::newRow("167 unchecks 169") << QList<int>{169} << QList<int>{167} << QList<int>{167};
        // The click finds 7 checked and so unchecks it. The rule must not answer by checking 9 in
        // its place, hence the empty result.
        QTest::newRow("unchecking 7 leaves 9 alone") << QList<int>{7} << QList<int>{7} << QList<int>{};
        // Starts with both codes of a pair checked, which setCodes() can arrange. Clicking 11 must
        // add 11 and leave the existing 7 and 9 as they are, since the rule concerns just the line
        // that was clicked.
        QTest::newRow("no partner") << QList<int>{7, 9} << QList<int>{11} << QList<int>{7, 9, 11};
    }
    void eventPairs()
    {
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, clicks);
        QFETCH(QList<int>, after);
        auto d = dialog();
        setCodes(*d, before);
        for (int code : clicks)
            toggle(*d, code);
        QCOMPARE(checkedCodes(*d), after);
    }

    // Every control reaches its key of Talmo.INI, the TALMO_Params row and
    // the current settings; the dialog stays open.
    void saveWritesEverything()
    {
        auto d = dialog();
        // Shown so that the isVisible() check after the save can tell a dialog that stayed open
        // from one that closed.
        d->show();
        setCodes(*d, {});
        // Clicked out of order on purpose: the file must hold 7,8,166,167. No two of these codes
        // are partners, so all four stay checked.
        for (int code : {166, 8, 167, 7})
            toggle(*d, code);
        d->seNLines->setValue(2);
        d->seBlink->setValue(700);
        d->seBorder->setValue(6);
        const QStringList families = QFontDatabase::families();
        QVERIFY(!families.isEmpty());
        // Taken from the families installed where the test runs, so it does not depend on a
        // particular font being there.
        const QString font = families.last();
        d->FontComboBox->setCurrentText(font);
        d->chOpenD->setChecked(true);
        d->chProhibit->setChecked(false);
        d->chQOut->setChecked(true);
        d->chUnknow->setChecked(true);
        // A standard colour chosen in the list as a person does, the others set.
        const int red = d->ColorBoxOur->findText(QStringLiteral("Красный"));
        d->ColorBoxOur->setCurrentIndex(red);
        // QComboBox emits activated() for a person's choice but not for setCurrentIndex(), so the
        // signal is sent by hand. The colour must arrive as 255, which is 0x0000FF: red is the low
        // byte of these numbers.
        Q_EMIT d->ColorBoxOur->activated(red);
        // Colours are stored in decimal, so this one must stand in the file as 1193046.
        d->ColorBoxGuest->setValue(0x123456);
        d->ColorBoxAPers->setValue(0x00FF00);
        d->ColorBoxBList->setValue(0x000000);
        d->ColorBoxOpenD->setValue(0x808080);
        d->ColorBoxProhibit->setValue(0x0000FF);
        d->ColorBoxDouble->setValue(0x000080);
        d->ColorBoxUnknow->setValue(0xFFFFFF);
        d->ColorBoxQOut->setValue(0xFFFF00);
        d->ColorBoxAllow->setValue(0x008000);
        d->chSound->setChecked(true);
        d->fnBList->setText(QStringLiteral("black.wav"));
        d->fnProhibit->setText(QStringLiteral("no.wav"));
        d->fnQOut->setText(QStringLiteral("out.wav"));
        d->fnRepeat->setText(QStringLiteral("again.wav"));
        // A Cyrillic name with a folder in it, to show that the INI file carries such text there
        // and back unchanged.
        d->fnGuest->setText(QStringLiteral("звуки/гость.wav"));
        d->fnOpenD->setText(QStringLiteral("open.wav"));
        const QString reports = m_site.dir.filePath(QStringLiteral("отчёты"));
        d->DERep->setText(reports);
        d->seTermin->setValue(45);
        d->ChColorRep->setChecked(true);
        // Clicked rather than set, so that the group's reaction runs and the matching edit is
        // enabled. With choice 1 the source that gets saved is the text of Ehttp.
        d->RGRenew->button(1)->click();
        d->Ehttp->setText(QStringLiteral("updates.example/talmo/Talmo.zip"));
        d->EGUser->setText(QStringLiteral("operator1"));
        d->EGPassw->setText(QStringLiteral("secret"));

        d->BBSave->click();
        QCOMPARE(boxes(), Boxes());
        QVERIFY(d->isVisible());

        // Each entry is "section/key" and the text expected in the file: switches as 1 or 0,
        // colours in decimal, the password as XorEncode() gives it.
        const QList<QPair<QString, QString>> expected{
            {QStringLiteral("Params/Events"), QStringLiteral("7,8,166,167")},
            {QStringLiteral("Params/NLines"), QStringLiteral("2")},
            {QStringLiteral("Params/BorderWidth"), QStringLiteral("6")},
            {QStringLiteral("Params/Font"), font},
            {QStringLiteral("Params/ReportPath"), reports},
            {QStringLiteral("Params/GBUser"), QStringLiteral("operator1")},
            {QStringLiteral("Params/GBPassw"), dm().XorEncode(QStringLiteral("secret"))},
            {QStringLiteral("Blink/Interval"), QStringLiteral("700")},
            {QStringLiteral("Blink/OpenDoor"), QStringLiteral("1")},
            {QStringLiteral("Blink/Prohibit"), QStringLiteral("0")},
            {QStringLiteral("Blink/QueryOut"), QStringLiteral("1")},
            {QStringLiteral("Blink/Unknow"), QStringLiteral("1")},
            {QStringLiteral("Colors/Pers"), QStringLiteral("255")},
            {QStringLiteral("Colors/Guest"), QString::number(0x123456)},
            {QStringLiteral("Colors/AlienPers"), QString::number(0x00FF00)},
            {QStringLiteral("Colors/BlackList"), QStringLiteral("0")},
            {QStringLiteral("Colors/OpenDoor"), QString::number(0x808080)},
            {QStringLiteral("Colors/Prohibit"), QStringLiteral("255")},
            {QStringLiteral("Colors/Double"), QStringLiteral("128")},
            {QStringLiteral("Colors/Unknow"), QString::number(0xFFFFFF)},
            {QStringLiteral("Colors/QueryOut"), QString::number(0xFFFF00)},
            {QStringLiteral("Colors/Allow"), QString::number(0x008000)},
            {QStringLiteral("Sounds/InUse"), QStringLiteral("1")},
            {QStringLiteral("Sounds/BlackList"), QStringLiteral("black.wav")},
            {QStringLiteral("Sounds/Prohibit"), QStringLiteral("no.wav")},
            {QStringLiteral("Sounds/QueryOut"), QStringLiteral("out.wav")},
            {QStringLiteral("Sounds/Repeat"), QStringLiteral("again.wav")},
            {QStringLiteral("Sounds/Guest"), QStringLiteral("звуки/гость.wav")},
            {QStringLiteral("Sounds/OpenDoor"), QStringLiteral("open.wav")},
        };
        for (const auto &[key, value] : expected) {
            // Only the key is split. It holds exactly one slash, whereas a value may have its own,
            // as the guest sound does.
            const QStringList parts = key.split(u'/');
            QCOMPARE(iniValue(parts[0], parts[1]), value);
        }
        // The table above compares the password with XorEncode()'s own result and would also pass
        // if that returned its input unchanged; this line rules that out.
        QVERIFY(iniValue(kParams, QStringLiteral("GBPassw")) != QStringLiteral("secret"));
        QCOMPARE(scalar(QStringLiteral("select ArcTerm from TALMO_Params")).toInt(), 45);
        // Trimmed, so that blanks a fixed-width column may add do not decide the comparison.
        QCOMPARE(scalar(QStringLiteral("select StripedRep from TALMO_Params")).toString().trimmed(),
                 QStringLiteral("1"));
        QCOMPARE(scalar(QStringLiteral("select DoUpdate from TALMO_Params")).toString().trimmed(), QStringLiteral("1"));
        // One column keeps the source for both ways of updating; DoUpdate says which edit it
        // belongs to. updateChoice() shows the other case, where 2 puts the text into ENet.
        QCOMPARE(scalar(QStringLiteral("select NewVersionPass from TALMO_Params")).toString(),
                 QStringLiteral("updates.example/talmo/Talmo.zip"));

        // The running workstation has them already.
        const TalmoSettings &s = state().settings;
        QCOMPARE(s.nLines, 2);
        QCOMPARE(s.font, font);
        QCOMPARE(s.colorPers, 255);
        QCOMPARE(s.soundGuest, QStringLiteral("звуки/гость.wav"));
        QCOMPARE(s.arcTerm, std::optional<int>(45));
        // The file keeps the folder as it was typed, while the settings in memory carry it with a
        // slash at the end. Both forms are checked, here and in the table above.
        QCOMPARE(s.reportFolder, reports + u'/');
        // FindEvent() gives 0 for an event that is not watched. For a watched one only the fact
        // that it is not 0 matters, so the number itself is not compared.
        QCOMPARE(dm().FindEvent(166) != 0, true);
        QCOMPARE(dm().FindEvent(9), 0);

        // Opened again, the dialog shows what was saved.
        auto again = dialog();
        // A second dialog built from what is stored, while the first is still open, so nothing
        // typed into the first can make these checks pass.
        QCOMPARE(checkedCodes(*again), (QList<int>{7, 8, 166, 167}));
        QCOMPARE(again->ColorBoxGuest->value(), 0x123456);
        QCOMPARE(again->EGPassw->text(), QStringLiteral("secret"));
        QCOMPARE(again->RGRenew->checkedId(), 1);
        QCOMPARE(again->Ehttp->text(), QStringLiteral("updates.example/talmo/Talmo.zip"));
        QVERIFY(again->Ehttp->isEnabled());
        QVERIFY(!again->ENet->isEnabled());
    }

    // Positions closed up to 1..n in their order; rows lowered to the door count.
    void positionsAndRows()
    {
        QVERIFY(m_site.db->exec(QStringLiteral("update CPOINT_DOORS set NPP = NPP * 4 - 2"))); // 2, 6, 10
        // Moving 6 to 5 and 10 to 9 makes the gaps uneven: 2, 5, 9. Subtracting or dividing by a
        // fixed number could not turn these into 1, 2, 3; the positions have to be counted anew in
        // their order.
        QVERIFY(m_site.db->exec(QStringLiteral("update CPOINT_DOORS set NPP = 5 where NPP = 6")));
        QVERIFY(m_site.db->exec(QStringLiteral("update CPOINT_DOORS set NPP = 9 where NPP = 10")));
        const QList<int> before = doorOrder();
        QCOMPARE(before.size(), 6);
        QCOMPARE((QList<int>{before[1], before[3], before[5]}), (QList<int>{2, 5, 9}));
        auto d = dialog();
        // Allowed by the control but more than the three doors, so the save must lower it to 3, in
        // the file and in the control alike.
        d->seNLines->setValue(4);
        d->BBSave->click();
        QCOMPARE(boxes(), Boxes());
        // The doors come from the even indexes of the earlier list, so this demands the same doors
        // in the same order and just the positions closed up.
        QCOMPARE(doorOrder(), (QList<int>{before[0], 1, before[2], 2, before[4], 3}));
        QCOMPARE(d->seNLines->value(), 3);
        QCOMPARE(iniValue(kParams, QStringLiteral("NLines")), QStringLiteral("3"));
    }

    // The update choice as stored, as shown, and after saving choice 0.
    void updateChoice_data()
    {
        QTest::addColumn<QString>("doUpdate");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("http");
        QTest::addColumn<QString>("net");
        QTest::newRow("http") << QStringLiteral("1") << 1 << QStringLiteral("src") << QString();
        QTest::newRow("folder") << QStringLiteral("2") << 2 << QString() << QStringLiteral("src");
        // The source column holds 'src' for this row too, yet with choice 0 neither edit may show
        // it. The two rows below expect the same for an empty and for an unknown DoUpdate.
        QTest::newRow("none") << QStringLiteral("0") << 0 << QString() << QString();
        QTest::newRow("empty") << QString() << 0 << QString() << QString();
        QTest::newRow("other text") << QStringLiteral("x") << 0 << QString() << QString();
    }
    void updateChoice()
    {
        QFETCH(QString, doUpdate);
        QFETCH(int, choice);
        QFETCH(QString, http);
        QFETCH(QString, net);
        QSqlQuery q(m_site.db->connection());
        // No condition is needed, as the table is used as a single row of parameters. The source
        // is the same for all data rows, so the edit it appears in depends on DoUpdate alone.
        q.prepare(QStringLiteral("update TALMO_Params set DoUpdate = :d, NewVersionPass = 'src'"));
        q.bindValue(QStringLiteral(":d"), doUpdate);
        QVERIFY(q.exec());
        auto d = dialog();
        QCOMPARE(d->RGRenew->checkedId(), choice);
        QCOMPARE(d->Ehttp->text(), http);
        QCOMPARE(d->ENet->text(), net);
        QCOMPARE(d->Ehttp->isEnabled(), choice == 1);
        QCOMPARE(d->LHttp1->isEnabled(), choice == 1);
        QCOMPARE(d->ENet->isEnabled(), choice == 2);

        // "Do not update" empties the source and both edits.
        d->Ehttp->setText(QStringLiteral("typed"));
        d->RGRenew->button(0)->click();
        QVERIFY(!d->Ehttp->isEnabled());
        d->BBSave->click();
        QCOMPARE(boxes(), Boxes());
        QCOMPARE(scalar(QStringLiteral("select DoUpdate from TALMO_Params")).toString().trimmed(), QStringLiteral("0"));
        // isEmpty() accepts both a NULL and an empty string as "no source".
        QVERIFY(scalar(QStringLiteral("select NewVersionPass from TALMO_Params")).toString().isEmpty());
        QVERIFY(d->Ehttp->text().isEmpty());
        QVERIFY(d->ENet->text().isEmpty());
        auto again = dialog();
        QCOMPARE(again->RGRenew->checkedId(), 0);
        QVERIFY(again->Ehttp->text().isEmpty());
    }

    // No event chosen: the warning, and the empty list is stored.
    void noEventChosen()
    {
        auto d = dialog();
        setCodes(*d, {});
        // The warning does not stop the save: the list is written empty all the same, and the key
        // itself stays in the file, or iniValue() would answer "<missing>".
        d->BBSave->click();
        QCOMPARE(boxes(), (Boxes{{MessageBox::Warning, SettingsStore::NoEventWarning}}));
        QCOMPARE(iniValue(kParams, QStringLiteral("Events")), QString());
        // Puts 7 and 8 back for the slots that follow, which share this site, and shows that a
        // save with events chosen gives no warning.
        setCodes(*d, {7, 8});
        MessageBox::history().clear();
        d->BBSave->click();
        QCOMPARE(boxes(), Boxes());
    }

    // The exit button writes nothing anywhere.
    void exitWritesNothing()
    {
        const QByteArray ini = iniBytes();
        const QList<int> doors = doorOrder();
        const QString params = scalar(QStringLiteral("select ArcTerm || '/' || StripedRep || '/' || DoUpdate "
                                                     "from TALMO_Params"))
                                   .toString();
        // A copy, not a reference, so the values from before can be compared with the live
        // settings after the dialog has closed.
        const TalmoSettings settings = state().settings;
        auto d = dialog();
        d->show();
        // The edits below touch each place a save writes to: the INI file, TALMO_Params and the
        // settings in memory. Each is compared with its earlier state after the exit.
        setCodes(*d, {9, 10});
        d->seNLines->setValue(1);
        d->ColorBoxAllow->setValue(0x010203);
        d->seTermin->setValue(300);
        d->RGRenew->button(2)->click();
        d->ENet->setText(QStringLiteral("/mnt/updates/Talmo.zip"));
        d->EGUser->setText(QStringLiteral("nobody"));
        d->BBExit->click();
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(!d->isVisible());
        QCOMPARE(iniBytes(), ini);
        QCOMPARE(doorOrder(), doors);
        QCOMPARE(scalar(QStringLiteral("select ArcTerm || '/' || StripedRep || '/' || DoUpdate from TALMO_Params"))
                     .toString(),
                 params);
        QCOMPARE(state().settings.colorAllow, settings.colorAllow);
        QCOMPARE(state().settings.nLines, settings.nLines);
        // Event 9 was checked on the page but not saved, so the running workstation must still not
        // watch it.
        QCOMPARE(dm().FindEvent(9), 0);
    }

    // Esc, the close box and "Выход" with something typed and not saved ask
    // first: No keeps the dialog open with what was typed, Yes closes it
    // writing nothing. With nothing changed, or all saved, it closes at once.
    void closingAsksWhenChanged_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<int>("how"); // 0 Esc, 1 the close box, 2 "Выход"
        QTest::addColumn<bool>("asks");
        QTest::newRow("nothing changed, Esc") << 0 << 0 << false;
        QTest::newRow("nothing changed, Выход") << 0 << 2 << false;
        QTest::newRow("archive term, Esc") << 1 << 0 << true;
        QTest::newRow("archive term, close box") << 1 << 1 << true;
        QTest::newRow("archive term, Выход") << 1 << 2 << true;
        QTest::newRow("an event, Esc") << 2 << 0 << true;
        QTest::newRow("a door's buttons, Esc") << 3 << 0 << true;
        QTest::newRow("an operator's name, Esc") << 4 << 0 << true;
        QTest::newRow("changed and saved, Esc") << 5 << 0 << false;
        QTest::newRow("changed back, Esc") << 6 << 0 << false;
    }
    void closingAsksWhenChanged()
    {
        QFETCH(int, change);
        QFETCH(int, how);
        QFETCH(bool, asks);
        auto d = dialog();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        const int term = d->seTermin->value();
        const int stored = scalar(QStringLiteral("select ArcTerm from TALMO_Params")).toInt();
        QAbstractItemModel *doors = d->doorsPage->DBGridDoors->model();
        const QVariant buttons = doors->index(0, DoorsPage::CBtn).data(Qt::CheckStateRole);
        const QString buttonsSql =
            QStringLiteral("select CBtn from CPOINT_DOORS where N=%1").arg(d->doorsPage->row(0).N.value_or(0));
        const QString storedButtons = scalar(buttonsSql).toString();
        switch (change) {
        case 1:
        case 5:
        case 6:
            d->seTermin->setValue(term == 200 ? 201 : 200);
            break;
        case 2:
            toggle(*d, 11);
            break;
        case 3:
            QVERIFY(doors->setData(doors->index(0, DoorsPage::CBtn),
                                   buttons.toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole));
            break;
        case 4:
            d->ELog->setText(d->ELog->text() + u'x');
            break;
        }
        if (change == 5) {
            QVERIFY(d->BBSaveClick().ok());
        }
        if (change == 6)
            d->seTermin->setValue(term);
        const QByteArray ini = iniBytes();
        const int before = scalar(QStringLiteral("select ArcTerm from TALMO_Params")).toInt();
        MessageBox::history().clear();
        auto close = [&] {
            if (how == 0)
                QTest::keyClick(d.get(), Qt::Key_Escape);
            else if (how == 1)
                d->close();
            else
                d->BBExit->click();
        };
        if (asks) {
            MessageBox::queueAnswer(false);
            close();
            QVERIFY(d->isVisible());
            QCOMPARE(boxes(), (Boxes{{int(MessageBox::Confirmation), TFSettings::CloseQuestion}}));
            QVERIFY(d->unsavedChanges());
            MessageBox::history().clear();
            MessageBox::queueAnswer(true);
        }
        close();
        QVERIFY(!d->isVisible());
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QCOMPARE(boxes(), asks ? (Boxes{{int(MessageBox::Confirmation), TFSettings::CloseQuestion}}) : Boxes());
        // Closing wrote nothing.
        QCOMPARE(iniBytes(), ini);
        QCOMPARE(scalar(QStringLiteral("select ArcTerm from TALMO_Params")).toInt(), before);
        QCOMPARE(scalar(buttonsSql).toString(), storedButtons);
        if (change == 5) {
            QVERIFY(before != stored);
            QVERIFY(exec(QStringLiteral("update TALMO_Params set ArcTerm=%1").arg(stored)));
        }
    }

    // What an edit takes is what its column keeps: the eleventh letter of an
    // operator's name is not taken, so the name saved is the one shown.
    void editsHoldWhatTheColumnsKeep()
    {
        auto d = dialog();
        QCOMPARE(d->ELog->maxLength(), 10);
        QCOMPARE(d->Ehttp->maxLength(), 255);
        QCOMPARE(d->ENet->edit()->maxLength(), 255);
        d->PageControl1->setCurrentWidget(d->TSUsers);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        d->navInsert->trigger();
        const int n = d->operators().last().n.value_or(0);
        // Typed letter by letter, as a keyboard does.
        for (const QChar c : QStringLiteral("Александрова")) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(d->ELog, &press);
        }
        QCOMPARE(d->ELog->text(), QStringLiteral("Александро"));
        d->rbPassw->setChecked(true);
        d->EPass->setText(QStringLiteral("pw"));
        d->EPass2->setText(QStringLiteral("pw"));
        d->bSaveU->click();
        QCOMPARE(boxes(), Boxes());
        QCOMPARE(scalar(QStringLiteral("select logname from CARTAB where N = %1").arg(n)).toString(),
                 QStringLiteral("Александро"));
        QVERIFY(exec(QStringLiteral("delete from CARTAB where N = %1").arg(n)));
    }

    // A database error while writing TALMO_Params ends the save there: its
    // text is shown, the work log names the step, what came before stays.
    void failedSaveShowsItsStep()
    {
        auto d = dialog();
        setCodes(*d, {7, 8, 9 /* 9 kept: no click */});
        const int rows = d->seNLines->value();
        // Takes a value different from the stored one, 2 if that was 1 and otherwise 1; with an
        // equal value the check that NLines was not written would prove nothing.
        d->seNLines->setValue(rows == 1 ? 2 : 1);
        // Renaming the table makes the statements on it fail while the connection stays usable. It
        // gets its name back right after the save and before the other checks, because a failing
        // check leaves the slot and would leave the later ones without the table.
        QVERIFY(m_site.db->exec(QStringLiteral("alter table TALMO_Params rename to TALMO_Params_away")));
        d->BBSave->click();
        QVERIFY(m_site.db->exec(QStringLiteral("alter table TALMO_Params_away rename to TALMO_Params")));
        const Boxes shown = boxes();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].first, int(MessageBox::Error));
        QVERIFY(!shown[0].second.isEmpty());
        QVERIFY2(m_site.log().contains(QStringLiteral("Настройки: сохранение прервано на шаге 9")),
                 qPrintable(m_site.log()));
        // Events is written before the step that fails and NLines after it, so the file has the
        // new codes 7, 8, 9 but the old number of rows.
        QCOMPARE(iniValue(kParams, QStringLiteral("Events")), QStringLiteral("7,8,9"));
        QCOMPARE(iniValue(kParams, QStringLiteral("NLines")).toInt(), rows);
        QCOMPARE(d->seNLines->value(), rows == 1 ? 2 : 1); // the page as typed
        // Saved again once the table answers.
        MessageBox::history().clear();
        // Also brings the watched events back to 7 and 8, since the interrupted save had already
        // stored 9.
        setCodes(*d, {7, 8});
        d->seNLines->setValue(1);
        d->BBSave->click();
        QCOMPARE(boxes(), Boxes());
        QCOMPARE(iniValue(kParams, QStringLiteral("NLines")), QStringLiteral("1"));
    }

    // A dialog that could not read the site shows the error and cannot save
    // its half-filled pages over the stored settings.
    void unreadableSiteIsNotSaved()
    {
        // The table is away just while the constructor runs, so the failure is one of reading. It
        // is back before the first check.
        QVERIFY(m_site.db->exec(QStringLiteral("alter table TALMO_Params rename to TALMO_Params_away")));
        auto d = dialog();
        QVERIFY(m_site.db->exec(QStringLiteral("alter table TALMO_Params_away rename to TALMO_Params")));
        const Boxes shown = boxes();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].first, int(MessageBox::Error));
        QVERIFY(!d->BBSave->isEnabled());
        // What comes from the settings in memory is filled in even so; the disabled save button is
        // what keeps the incomplete pages from being stored.
        QCOMPARE(d->seBlink->value(), state().settings.blinkInterval);
        QCOMPARE(d->FontComboBox->currentText(), state().settings.font);
    }

    // The play buttons play the row's file, also with sounds off; an empty row plays nothing.
    void playButtons()
    {
        auto d = dialog();
        d->chSound->setChecked(false);
        d->fnGuest->setText(QStringLiteral("guest.wav"));
        d->fnRepeat->setText(QString());
        // The player's counter is compared with its value from before the clicks, so the checks do
        // not depend on it starting at zero.
        const int started = d->player()->started();
        d->sbGuest->click();
        QCOMPARE(d->player()->started(), started + 1);
        QCOMPARE(d->player()->lastFile(), QStringLiteral("guest.wav"));
        d->sbRepeat->click();
        // The count has not moved, which is how an empty row shows that no playback was started.
        QCOMPARE(d->player()->started(), started + 1);
        QCOMPARE(boxes(), Boxes());
    }

    // An operator made on the users page logs in with exactly the rights given.
    void newOperatorLogsIn()
    {
        auto d = dialog();
        d->PageControl1->setCurrentWidget(d->TSUsers);
        // The page must be current and the dialog shown, or the isVisible() checks on the password
        // group below would fail whatever the button did.
        d->show();
        QVERIFY(operatorRow(*d, QStringLiteral("admin")) < 0 || d->operators().value(0).n != 1);
        // Operator number 1 must not be offered on this page under any name, so each row is
        // checked by its number.
        for (const Operators::Row &r : d->operators())
            QVERIFY(r.n != 1);
        // The highest number comes from the whole table, not from the page, which does not list
        // every operator. The new row takes the next one.
        const int highest = scalar(QStringLiteral("select max(N) from CARTAB")).toInt();
        const int listed = int(d->operators().size());
        d->navInsert->trigger();
        QCOMPARE(d->operators().size(), listed + 1);
        QCOMPARE(d->operators().last().n, std::optional<int>(highest + 1));
        // A new operator has no password yet, so the password part opens by itself. After a
        // successful save it is closed again.
        QVERIFY(d->rbPassw->isChecked());
        QVERIFY(d->GBPassw->isVisible());
        QVERIFY(d->ELog->text().isEmpty());
        d->ELog->setText(QStringLiteral("guard7"));
        d->ChA->setChecked(true);
        d->EPass->setText(QStringLiteral("Pw-7"));
        d->EPass2->setText(QStringLiteral("Pw-7"));
        d->bSaveU->click();
        QCOMPARE(boxes(), Boxes());
        QVERIFY(!d->rbPassw->isChecked());
        QVERIFY(!d->GBPassw->isVisible());
        QCOMPARE(d->DBGridEh2->item(d->currentOperator(), 0)->text(), QStringLiteral("guard7"));
        QCOMPARE(d->DBGridEh2->item(d->currentOperator(), 1)->text(), QStringLiteral("да"));
        QCOMPARE(d->DBGridEh2->item(d->currentOperator(), 2)->text(), QStringLiteral("нет"));

        // The mask has 69 bytes, and the right given here is the bit of value 32 in byte 5. Every
        // other byte has to stay zero, so comparing the whole mask also proves that no second
        // right was written.
        QByteArray expectedMask(69, '\0');
        expectedMask[5] = char(32);
        QCOMPARE(operatorColumn(highest + 1, "rightmask"), expectedMask);
        QCOMPARE(scalar(QStringLiteral("select logname from CARTAB where N = %1").arg(highest + 1)).toString(),
                 QStringLiteral("guard7"));
        d.reset();

        // The archive right, and no other.
        TFMain &w = *m_run->w;
        // An answer has to be prepared before each CheckPassw() call, since each call asks for the
        // login again.
        answerLogin(QStringLiteral("guard7"), QStringLiteral("Pw-7"));
        QVERIFY(w.CheckPassw(false, true, false));
        QCOMPARE(boxes(), Boxes());
        answerLogin(QStringLiteral("guard7"), QStringLiteral("Pw-7"));
        QVERIFY(!w.CheckPassw(false, false, true));
        QCOMPARE(boxes().size(), 1);
        MessageBox::history().clear();
        // The same password with a small first letter must be refused: passwords are compared with
        // regard to case.
        answerLogin(QStringLiteral("guard7"), QStringLiteral("pw-7"));
        QVERIFY(!w.CheckPassw(false, true, false));
    }

    // The refusals of saving: nothing is written.
    void operatorRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("pass2");
        QTest::addColumn<QString>("warning");
        QTest::newRow("name of spaces") << QStringLiteral("   ") << QStringLiteral("a") << QStringLiteral("a")
                                        << QStringLiteral(
                                               "Имя пользователя не может быть пустым! Сохранение не возможно.");
        QTest::newRow("empty password") << QStringLiteral("guard8") << QStringLiteral("  ") << QStringLiteral("  ")
                                        << QStringLiteral("Пароль не может быть пустым! Сохранение не возможно.");
        QTest::newRow("case differs") << QStringLiteral("guard8") << QStringLiteral("Secret")
                                      << QStringLiteral("secret")
                                      << QStringLiteral("Пароль не подтверждён! Сохранение не возможно.");
        // Row 1 is not listed but its name is taken all the same.
        QTest::newRow("name of row 1, other case")
            << QStringLiteral("ADMIN") << QStringLiteral("a") << QStringLiteral("a")
            << QStringLiteral("Пользователь с именем admin уже есть! Сохранение не возможно.");
        QTest::newRow("Cyrillic name, other case")
            << QStringLiteral("Охрана") << QStringLiteral("a") << QStringLiteral("a")
            << QStringLiteral("Пользователь с именем ОХРАНА уже есть! Сохранение не возможно.");
    }
    void operatorRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, pass);
        QFETCH(QString, pass2);
        QFETCH(QString, warning);
        const int count = scalar(QStringLiteral("select count(*) from CARTAB")).toInt();
        auto d = dialog();
        d->navInsert->trigger();
        d->ELog->setText(name);
        d->EPass->setText(pass);
        d->EPass2->setText(pass2);
        d->bSaveU->click();
        QCOMPARE(boxes(), (Boxes{{MessageBox::Warning, warning}}));
        QCOMPARE(scalar(QStringLiteral("select count(*) from CARTAB")).toInt(), count);
        // The row and what was typed stay for another try.
        QVERIFY(d->operators().last().inserting);
        QCOMPARE(d->ELog->text(), name);
    }

    // Renaming onto another operator's name is refused; an operator's own
    // name in another letter case is saved.
    void operatorRenamed()
    {
        auto d = dialog();
        const int row = operatorRow(*d, QStringLiteral("door"));
        QVERIFY(row >= 0);
        d->DBGridEh2->setCurrentCell(row, 0);
        const int n = d->operators()[row].n.value_or(0);
        const QString stored = QStringLiteral("select logname from CARTAB where N = %1").arg(n);

        d->ELog->setText(QStringLiteral("Arc"));
        d->bSaveU->click();
        QCOMPARE(boxes(),
                 (Boxes{{MessageBox::Warning,
                         QStringLiteral("Пользователь с именем arc уже есть! Сохранение не возможно.")}}));
        QCOMPARE(scalar(stored).toString(), QStringLiteral("door"));
        QCOMPARE(d->DBGridEh2->item(row, 0)->text(), QStringLiteral("door"));
        QCOMPARE(d->ELog->text(), QStringLiteral("Arc"));
        MessageBox::history().clear();

        for (const QString &name : {QStringLiteral("DOOR"), QStringLiteral("door")}) {
            d->ELog->setText(name);
            d->bSaveU->click();
            QCOMPARE(boxes(), Boxes());
            QCOMPARE(scalar(stored).toString(), name);
            QCOMPARE(d->DBGridEh2->item(row, 0)->text(), name);
        }
    }

    // Editing keeps the ACS's other bits and the password; cancelling and
    // deleting.
    void editCancelDelete()
    {
        // Every byte except the first is 0x41, that is 64 + 1, and byte 0 is 0x01. Neither has the
        // bit the dialog shows, 32 in byte 5 or 8 in byte 0, so both boxes must be clear, while
        // the other bits must survive the editing.
        QByteArray mask(69, char(0x41));
        mask[0] = char(0x01);
        {
            QSqlQuery q(m_site.db->connection());
            q.prepare(QStringLiteral("insert into CARTAB (N, logname, passw, rightmask) values (:n, 'clerk', :p, :m)"));
            q.bindValue(QStringLiteral(":n"), 900);
            q.bindValue(QStringLiteral(":p"), QByteArray("\x05\x06\x07", 3));
            q.bindValue(QStringLiteral(":m"), mask);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        auto d = dialog();
        const int row = operatorRow(*d, QStringLiteral("clerk"));
        QVERIFY(row >= 0);
        // Making the row current loads the operator into the edits, and the button clicks that
        // follow work on that row.
        d->DBGridEh2->setCurrentCell(row, 0);
        QCOMPARE(d->currentOperator(), row);
        QCOMPARE(d->ELog->text(), QStringLiteral("clerk"));
        QVERIFY(!d->ChU->isChecked());
        QVERIFY(!d->ChA->isChecked()); // 0x41 has no bit of value 32
        QVERIFY(!d->rbPassw->isChecked());

        // Cancel restores the edits from the row.
        d->ELog->setText(QStringLiteral("changed"));
        d->ChA->setChecked(true);
        d->sbCancelU->click();
        QCOMPARE(d->ELog->text(), QStringLiteral("clerk"));
        QVERIFY(!d->ChA->isChecked());

        // Door control only: byte 0 grows by 8, the rest and the password stay.
        d->ChU->setChecked(true);
        // The blanks around the name are meant to be stored as typed. A name is refused when
        // nothing but blanks is in it, yet it is not trimmed on saving.
        d->ELog->setText(QStringLiteral(" clerk2 "));
        d->bSaveU->click();
        QCOMPARE(boxes(), Boxes());
        QByteArray expected = mask;
        expected[0] = char(0x09);
        QCOMPARE(operatorColumn(900, "rightmask"), expected);
        QCOMPARE(operatorColumn(900, "passw"), QByteArray("\x05\x06\x07", 3));
        QCOMPARE(scalar(QStringLiteral("select logname from CARTAB where N = 900")).toString(),
                 QStringLiteral(" clerk2 "));

        // A new row cancelled is gone; leaving one unsaved drops it too.
        const int listed = int(d->operators().size());
        d->navInsert->trigger();
        // The same button that restores an existing row from its stored values removes a row that
        // has not been saved yet.
        d->sbCancelU->click();
        QCOMPARE(d->operators().size(), listed);
        QCOMPARE(d->DBGridEh2->rowCount(), listed);
        d->navInsert->trigger();
        // Moving to another row counts as leaving the unsaved one, so the list returns to its old
        // length without any question asked.
        d->navFirst->trigger();
        QCOMPARE(d->operators().size(), listed);

        // Deleting asks first; anything but yes keeps the row.
        const int at = operatorRow(*d, QStringLiteral(" clerk2 "));
        d->DBGridEh2->setCurrentCell(at, 0);
        // The answer is queued before the click, because the question is raised and answered
        // inside it.
        MessageBox::queueAnswer(false);
        d->sbMinusU->click();
        // The double spaces are right: one blank on each side belongs to the message and one to
        // the name " clerk2 ".
        QCOMPARE(boxes(), (Boxes{{MessageBox::Confirmation, QStringLiteral("Удалить пользователя  clerk2  ?")}}));
        QCOMPARE(scalar(QStringLiteral("select count(*) from CARTAB where N = 900")).toInt(), 1);
        MessageBox::queueAnswer(true);
        d->sbMinusU->click();
        QCOMPARE(scalar(QStringLiteral("select count(*) from CARTAB where N = 900")).toInt(), 0);
        QCOMPARE(operatorRow(*d, QStringLiteral(" clerk2 ")), -1);
    }

    // The main window's command: the administrator only; while the dialog is
    // open there are no panels and events are dropped; afterwards the panels
    // are built again and follow the saved events and look.
    void settingsCommand()
    {
        TFMain &w = *m_run->w;
        QVERIFY(w.tbSetup->isEnabled());
        QVERIFY(w.N4->isEnabled());
        QCOMPARE(w.N4->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
        {
            IniFile ini(m_site.iniPath());
            QVERIFY(ini.writeString(kParams, QStringLiteral("Events"), QStringLiteral("7,8")));
        }
        state().settings.nLines = 1;
        dm().PrepareEvents();
        QCOMPARE(w.panels().size(), 3);

        // Not the administrator: nothing happens.
        bool seen = false;
        answerLogin(QStringLiteral("arc"), QStringLiteral("arc123"));
        w.tbSetup->trigger();
        QCOMPARE(boxes(),
                 (Boxes{{MessageBox::Warning, QStringLiteral("Войти в этот режим может только пользователь admin!")}}));
        QCOMPARE(w.panels().size(), 3);
        MessageBox::history().clear();

        // A pass before, while open, and after.
        const int rowsBefore = m_site.rows();
        QVERIFY(m_run->pass(m_site, 7, AcsDemo::DoorTurnstile1, AcsDemo::StaffHolder));
        QCOMPARE(m_site.rows(), rowsBefore + 1);

        const QStringList families = QFontDatabase::families();
        const QString font = families.first();
        bool droppedWhileOpen = false;
        bool emptyWhileOpen = false;
        bool flagWhileOpen = false;
        answerLogin(QStringLiteral("admin"), QStringLiteral("admin"));
        onDialog(
            [&](TFSettings *d) {
                emptyWhileOpen = w.panels().isEmpty() && !w.hasPanels();
                flagWhileOpen = state().settingsOpen;
                const int received = w.road().receivedEvents();
                const int accepted = w.road().acceptedEvents();
                if (m_site.server.sim()->sendEvent(8, AcsDemo::DoorTurnstile1, AcsDemo::StaffHolder,
                                                   QStringLiteral("Проход"), QDateTime::currentDateTime())
                    == 1) {
                    droppedWhileOpen = QTest::qWaitFor([&] { return w.road().receivedEvents() > received; }, 10000)
                        && w.road().acceptedEvents() == accepted;
                }
                // Exit passes instead of entrance passes; another font.
                toggle(*d, 9);
                toggle(*d, 10);
                d->FontComboBox->setCurrentText(font);
                d->BBSave->click();
            },
            &seen);
        w.tbSetup->trigger();
        QVERIFY(seen);
        QCOMPARE(boxes(), Boxes());
        QVERIFY(emptyWhileOpen);
        QVERIFY(flagWhileOpen);
        QVERIFY(droppedWhileOpen);
        QCOMPARE(m_site.rows(), rowsBefore + 1);
        QCOMPARE(iniValue(kParams, QStringLiteral("Events")), QStringLiteral("9,10"));

        // Built again, with door control off and the supervision running.
        QVERIFY(!state().settingsOpen);
        QVERIFY(!state().doorControl);
        QCOMPARE(w.panels().size(), 3);
        QVERIFY(w.supervision().Timer1->isActive());
        QVERIFY(w.supervision().Timer2->isActive());
        QCOMPARE(w.shared().fontName, font);
        QCOMPARE(w.panels().first()->lbFio->font().family(), QFont(font).family());

        // An entrance pass is no longer taken; an exit pass is.
        const int received = w.road().receivedEvents();
        const int accepted = w.road().acceptedEvents();
        QCOMPARE(m_site.server.sim()->sendEvent(7, AcsDemo::DoorTurnstile1, AcsDemo::StaffHolder,
                                                QStringLiteral("Проход"), QDateTime::currentDateTime()),
                 1);
        QVERIFY(QTest::qWaitFor([&] { return w.road().receivedEvents() > received; }, 10000));
        QCOMPARE(w.road().acceptedEvents(), accepted);
        QVERIFY(m_run->pass(m_site, 9, AcsDemo::DoorTurnstile1, AcsDemo::StaffHolder));
        QCOMPARE(m_site.rows(), rowsBefore + 2);
        QCOMPARE(scalar(QStringLiteral("select EV_N from TALMO_EVENT_ARC order by N desc")).toInt(), 9);
    }

    // Bursts before, while and after the settings are open: what the window
    // took is archived once each with its own holder and time, in arrival
    // order; what came while the dialog was open is dropped.
    void burstsAroundTheCommand()
    {
        TFMain &w = *m_run->w;
        {
            IniFile ini(m_site.iniPath());
            QVERIFY(ini.writeString(kParams, QStringLiteral("Events"), QStringLiteral("7,8")));
        }
        dm().PrepareEvents();
        QVERIFY(QTest::qWaitFor([&] { return w.road().pendingEvents() == 0; }, 10000));
        const int rowsBefore = m_site.rows();
        const int receivedBefore = w.road().receivedEvents();
        const int acceptedBefore = w.road().acceptedEvents();
        const qint32 lastKey = scalar(QStringLiteral("select coalesce(max(N), 0) from TALMO_EVENT_ARC")).toInt();
        const QList<qint32> holders{AcsDemo::StaffHolder, AcsDemo::OutsideHolder, AcsDemo::StaffNoPhoto,
                                    AcsDemo::ServiceHolder};
        const QDateTime t0 = QDateTime::currentDateTime().addSecs(-120);
        constexpr int Burst = 20;
        QHash<QString, qint32> taken; // time -> holder of the passes that must be archived
        auto burst = [&](int first, bool archived) {
            for (int i = first; i < first + Burst; ++i) {
                const QDateTime t = t0.addSecs(i);
                const qint32 holder = holders[i % holders.size()];
                if (archived)
                    taken.insert(t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), holder);
                if (m_site.server.sim()->sendEvent(7, AcsDemo::DoorTurnstile1, holder, QStringLiteral("Проход"), t)
                    != 1)
                    return false;
            }
            return true;
        };
        QVERIFY(burst(0, true));
        // All of it in the window before the command: what is still on its way
        // when the dialog opens is dropped.
        QVERIFY(QTest::qWaitFor([&] { return w.road().receivedEvents() >= receivedBefore + Burst; }, 20000));
        bool seen = false;
        bool sentWhileOpen = false;
        bool allDelivered = false;
        int acceptedWhileOpen = -1;
        answerLogin(QStringLiteral("admin"), QStringLiteral("admin"));
        onDialog(
            [&](TFSettings *) {
                const int accepted = w.road().acceptedEvents();
                sentWhileOpen = burst(Burst, false);
                allDelivered = QTest::qWaitFor([&] { return w.road().receivedEvents() >= receivedBefore + 2 * Burst; }, 20000);
                acceptedWhileOpen = w.road().acceptedEvents() - accepted;
            },
            &seen);
        w.tbSetup->trigger();
        QVERIFY(seen);
        QVERIFY(sentWhileOpen);
        QVERIFY(allDelivered);
        QCOMPARE(acceptedWhileOpen, 0);
        QVERIFY(burst(2 * Burst, true));
        QVERIFY(QTest::qWaitFor(
            [&] { return w.road().acceptedEvents() - acceptedBefore == 2 * Burst && w.road().pendingEvents() == 0; }, 20000));
        QCOMPARE(m_site.rows() - rowsBefore, 2 * Burst);
        QSqlQuery q(m_site.db->connection());
        QVERIFY(q.exec(QStringLiteral("select DT, CliN from TALMO_EVENT_ARC where N > %1 order by N").arg(lastKey)));
        QStringList times;
        while (q.next()) {
            const QString t = q.value(0).toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            QVERIFY2(taken.contains(t), qPrintable(t));
            QCOMPARE(q.value(1).toInt(), taken.value(t));
            times.append(t);
        }
        QStringList ordered = times;
        ordered.sort();
        ordered.removeDuplicates();
        QCOMPARE(times, ordered); // in arrival order, none twice
        QCOMPARE(times.size(), 2 * Burst);
    }

    // F1 on a page shows that page's help.
    void helpOfThePage()
    {
        const QString helpFolder = m_site.dir.path() + QStringLiteral("/help/");
        QVERIFY(QDir().mkpath(helpFolder));
        // Two pages are provided, so showing the wrong one is possible and would be noticed; 105
        // is the number of the page opened below.
        for (const char *page : {"105.html", "107.html"}) {
            QFile f(helpFolder + QLatin1String(page));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<html><body>page</body></html>");
        }
        QString shown;
        bool seen = false;
        answerLogin(QStringLiteral("admin"), QStringLiteral("admin"));
        onDialog(
            [&](TFSettings *d) {
                d->PageControl1->setCurrentWidget(d->TSView);
                // The key goes to a control on the page and not to the page itself, so the help
                // number has to be found by way of the control's parents.
                QTest::keyClick(d->seBlink, Qt::Key_F1);
                // If no help window appears, `shown` stays empty and the comparison at the end
                // fails; nothing in the lambda needs to report it.
                if (auto *help = d->findChild<HelpWindow *>()) {
                    if (auto *browser = help->findChild<QTextBrowser *>(QStringLiteral("HelpBrowser")))
                        shown = browser->source().toLocalFile();
                }
            },
            &seen);
        m_run->w->tbSetup->trigger();
        QVERIFY(seen);
        QCOMPARE(QFileInfo(shown).fileName(), QStringLiteral("105.html"));
    }

    // Pictures of every page for a person to look at (TALMO_SCREENSHOT_DIR,
    // else a temporary folder).
    void screenshots()
    {
        // Its folder is deleted with the object, so the pictures outlast the slot only if
        // TALMO_SCREENSHOT_DIR names another place.
        QTemporaryDir tmp;
        const QString folder = qEnvironmentVariable("TALMO_SCREENSHOT_DIR", tmp.path());
        QVERIFY(QDir().mkpath(folder));
        auto d = dialog();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        // Every caption of the page row shows.
        QTabBar *tabs = d->PageControl1->tabBar();
        // The right edge of the last caption must lie within the dialog's width; if it did not,
        // some captions could be reached only by scrolling the row.
        QVERIFY2(tabs->tabRect(tabs->count() - 1).right() < d->width(),
                 qPrintable(QString::number(tabs->tabRect(tabs->count() - 1).right())));
        for (int i = 0; i < d->PageControl1->count(); ++i) {
            d->PageControl1->setCurrentIndex(i);
            // A new row opens the password part of the users page, so that it too is in the
            // picture and in the check of the borders. The row is not saved.
            if (d->PageControl1->currentWidget() == d->TSUsers)
                d->navInsert->trigger();
            QCoreApplication::processEvents();
            const QImage shot = d->grab().toImage();
            // grab() returns device pixels, so the expected size grows with the ratio: at 2 it is
            // 1742 by 1094.
            QCOMPARE(shot.size(), QSize(871, 547) * shot.devicePixelRatio());
            QVERIFY(shot.save(QDir(folder).filePath(
                QStringLiteral("settings-%1-%2.png").arg(i + 1).arg(d->PageControl1->currentWidget()->objectName()))));
            // Nothing of a page lies beyond its window.
            for (QWidget *child : d->PageControl1->currentWidget()->findChildren<QWidget *>()) {
                // Hidden children are skipped, as their place is not part of what a person sees.
                if (!child->isVisibleTo(d.get()))
                    continue;
                // A child's position is relative to its own parent, so it is mapped into the
                // dialog's coordinates before the two rectangles are compared.
                const QRect r(child->mapTo(d.get(), QPoint(0, 0)), child->size());
                QVERIFY2(d->rect().contains(r),
                         qPrintable(child->objectName() + u' ' + QLatin1String(child->metaObject()->className())));
            }
        }
    }
};

TALMO_DB_TEST_MAIN(TestSettingsDialog, QApplication)
#include "tst_settingsdialog.moc"
