// The event archive viewer on a real site: the opening, the filter keys and
// what they keep in Talmo.INI, the grid's rules, the picture strip, the
// reports from the window, and the main window's archive command.

#include "LoginAnswer.h"
#include "ModalWatch.h"
#include "WindowSite.h"
#include "common/IniFile.h"
#include "talmo/archive/ReportText.h"
#include "talmo/archive/ViewArc.h"
#include "talmo/db/SqlTexts.h"
#include "talmo/shell/Door.h"
#include "talmo/shell/HelpWindow.h"
#include "tests/support/ShownBoxes.h"
#include "uikit/MessageBox.h"
#include "uikit/ToolIcons.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

namespace {

using WindowSite::Run;
using WindowSite::Site;
const QString kNoEvents = QStringLiteral(
    "Вы не выбрали ни одного события для отображения или выбранные вами события не совпадают с направлением!");
const QString kParams = QStringLiteral("Params");
// init() removes these keys before each case, so that each viewer opens with its defaults. A key
// the viewer newly keeps in this section belongs in the list too, or one case's choice would reach
// the next.
const QStringList kViewerKeys{QStringLiteral("ReportDir"),    QStringLiteral("ReportEvents"),
                              QStringLiteral("ReportDoor"),   QStringLiteral("ReportPhoto"),
                              QStringLiteral("ReportStopK"),  QStringLiteral("ImgMaxWidth"),
                              QStringLiteral("ImgMaxHeight"), QStringLiteral("ReportPath")};
// A day of the past: the cases that set the period themselves use it.
const QDate kDay(2026, 3, 2);

// A picture of one plain colour. The cases tell pictures apart by their size, so each source they
// use has a size of its own.
QByteArray jpeg(QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// One archive row as the event road writes it.
struct Row
{
    // The number that ties a row to its pictures in TALMO_ARC_BLOB and that rowNumbers() returns.
    // The rows are written with designated initialisers, which must follow the order of these
    // fields; moving a field breaks the callers' code.
    qint32 n = 0;
    QDateTime dt;
    // 7 is one of the codes checked by default, so a row with no event given shows up in the
    // opening as well as after applyAll().
    int ev = 7;
    int snsn = 101;
    QString pobj = QStringLiteral("Проходная 1, турникет 1");
    QString fio = QStringLiteral("Иванов Иван Иванович");
    QString tabn = QStringLiteral("T-1");
    QString dep = QStringLiteral("Бухгалтерия");
    QString job = QStringLiteral("Бухгалтер");
    QString numKd = QStringLiteral("00A1B2C3");
    int cliN = 1001;
    // "1" leaves the visitor column unchecked; "4" is the value that checks it.
    QString indication = QStringLiteral("1");
    // With these three at 0 there is no holder to look up, so the strip shows the placeholder
    // unless the row has an archived photo.
    int userId = 0;
    int guestTab = 0;
    int guestRec = 0;
};

} // namespace

class TestViewArc : public QObject
{
    Q_OBJECT

    Site m_site;
    std::unique_ptr<Run> m_run;

    // Writes all rows in one transaction with a statement prepared once, which keeps the 3000 rows
    // of rowsFetchedAsShown() quick. If one row fails, the whole list is rolled back and false
    // comes back, so a case never goes on with half of its rows.
    bool addRows(const QList<Row> &rows)
    {
        QSqlDatabase c = m_site.db->connection();
        c.transaction();
        QSqlQuery q(c);
        q.prepare(QStringLiteral(
            "insert into TALMO_EVENT_ARC (N, DT, EV_N, SNSN, POBJ_TEXT, CliN, USER_ID, GUEST_TAB, GUEST_REC, NUM_KD, "
            "INDICATION, FIO, TABN, DEP, JOB, FPCNAME) values (:n, :dt, :ev, :snsn, :pobj, :clin, :uid, :gtab, :grec, "
            ":numkd, :ind, :fio, :tabn, :dep, :job, :pc)"));
        for (const Row &r : rows) {
            q.bindValue(QStringLiteral(":n"), r.n);
            q.bindValue(QStringLiteral(":dt"), r.dt);
            q.bindValue(QStringLiteral(":ev"), r.ev);
            q.bindValue(QStringLiteral(":snsn"), r.snsn);
            q.bindValue(QStringLiteral(":pobj"), r.pobj);
            q.bindValue(QStringLiteral(":clin"), r.cliN);
            q.bindValue(QStringLiteral(":uid"), r.userId);
            q.bindValue(QStringLiteral(":gtab"), r.guestTab);
            q.bindValue(QStringLiteral(":grec"), r.guestRec);
            q.bindValue(QStringLiteral(":numkd"), r.numKd);
            q.bindValue(QStringLiteral(":ind"), r.indication);
            q.bindValue(QStringLiteral(":fio"), r.fio);
            q.bindValue(QStringLiteral(":tabn"), r.tabn);
            q.bindValue(QStringLiteral(":dep"), r.dep);
            q.bindValue(QStringLiteral(":job"), r.job);
            // The same computer name for each row; opening() looks for it in the last column.
            q.bindValue(QStringLiteral(":pc"), QStringLiteral("POST-1"));
            if (!q.exec()) {
                // The caller's QVERIFY can only say that the call failed, so the database's own
                // text is printed here.
                qWarning("%s", qPrintable(q.lastError().text()));
                c.rollback();
                return false;
            }
        }
        return c.commit();
    }

    // `tp` is 1 for the holder's photo and 0 for the stop frame, as pictures() uses them. The row
    // with number `n` need not be checked here: the picture is joined to it by the number alone.
    bool addPicture(qint32 n, int tp, const QByteArray &bytes)
    {
        QSqlQuery q(m_site.db->connection());
        q.prepare(QStringLiteral("insert into TALMO_ARC_BLOB (N, TP, ArcImg) values (:n, :tp, :img)"));
        q.bindValue(QStringLiteral(":n"), n);
        q.bindValue(QStringLiteral(":tp"), tp);
        q.bindValue(QStringLiteral(":img"), bytes);
        if (!q.exec())
            qWarning("%s", qPrintable(q.lastError().text()));
        // After a failed insert Qt reports -1 affected rows, so one comparison covers both the
        // error and an insert that stored nothing.
        return q.numRowsAffected() == 1;
    }

    // The very object the viewer gets through the state, so what the viewer writes can be read
    // here at once.
    IniFile &ini() { return *m_run->state.ini; }
    TDMTalmo &dm() { return *m_run->dm; }

    // Builds the viewer without showing it, on the main window's data module and placeholder
    // pictures. The main window is its parent, but the unique_ptr owns it; a deleted child takes
    // itself off its parent's list, so it is not freed twice.
    std::unique_ptr<TFViewArc> viewer()
    {
        return std::make_unique<TFViewArc>(m_run->state, dm(), m_run->w->Image1, m_run->w->Image2, m_run->w.get());
    }

    static QList<int> checkedCodes(TFViewArc &v)
    {
        QList<int> codes;
        for (int i = 0; i < v.clbEvents->count(); ++i) {
            if (v.clbEvents->item(i)->checkState() == Qt::Checked)
                codes.append(v.LEventCod.at(i).toInt());
        }
        return codes;
    }
    static void checkCodes(TFViewArc &v, const QList<int> &codes)
    {
        for (int i = 0; i < v.clbEvents->count(); ++i)
            v.clbEvents->item(i)->setCheckState(codes.contains(v.LEventCod.at(i).toInt()) ? Qt::Checked
                                                                                          : Qt::Unchecked);
    }
    // Every event of the list, both directions, the days from `from` to `to` at 00:00.
    static void applyAll(TFViewArc &v, const QDate &from = kDay, const QDate &to = kDay.addDays(1))
    {
        v.SetAllEvents(true);
        v.ComboDir->setCurrentIndex(0);
        v.DE1->setDate(from);
        v.METime1->setText(QStringLiteral("00:00"));
        v.DE2->setDate(to);
        v.METime2->setText(QStringLiteral("00:00"));
        v.ToolBtnFiltr->trigger();
    }
    // The archive numbers of every row of QWork, all fetched.
    static QList<int> rowNumbers(TFViewArc &v)
    {
        v.QWork->toFirst();
        while (v.QWork->canFetchMore())
            v.QWork->fetchMore();
        QList<int> ns;
        for (int i = 0; i < v.QWork->rowCount(); ++i)
            ns.append(v.QWork->row(i).n);
        return ns;
    }
    static QString cell(TFViewArc &v, int row, int column) { return v.QWork->index(row, column).data().toString(); }
    static int currentRow(TFViewArc &v) { return v.DBGridEh1->currentIndex().row(); }

    // The opening offers the server's day up to its current minute: a case
    // that counts on it waits out the minutes around midnight.
    bool awayFromMidnight()
    {
        // The refused stretch runs from 23:57 to 00:02, five minutes, so the longest wait is just
        // enough to get past it. The lower bound matters for opening(): its last row is stamped
        // 00:01:00 and must not lie after the current minute. The upper bound leaves a case three
        // minutes before the day changes.
        return QTest::qWaitFor(
            [this] {
                // The server's clock is asked, as the viewer takes its day from there and not from
                // the workstation.
                const QTime t = dm().ServerTime().time();
                return t >= QTime(0, 2) && t <= QTime(23, 57);
            },
            5 * 60 * 1000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes first, so that messages shown while the site and the main window start are
        // recorded instead of waiting for somebody to answer.
        MessageBox::setRecording(true);
        QVERIFY(m_site.setUpAcs());
        m_run = std::make_unique<Run>(m_site, false);
        QVERIFY(!m_run->w->terminated());
        QVERIFY(m_run->state.acsPhotoFlag); // the fixture's ACS has OperFactors
    }
    void cleanupTestCase()
    {
        // The main window goes while recording is still on, so a message on its way out is
        // recorded too.
        m_run.reset();
        MessageBox::setRecording(false);
    }
    void init()
    {
        // Turning recording on again also starts a fresh history and a fresh list of opened
        // documents; htmlReport() and demoSite() use it that way between two reports.
        MessageBox::setRecording(true);
        // The pictures go before the rows they belong to.
        QVERIFY(m_site.db->exec(QStringLiteral("delete from TALMO_ARC_BLOB")));
        QVERIFY(m_site.db->exec(QStringLiteral("delete from TALMO_EVENT_ARC")));
        for (const QString &key : kViewerKeys)
            ini().deleteKey(kParams, key);
        // The sizes of the panes live in a section of their own. persistentKeys() changes them,
        // and it also expects the defaults 315 and 200 in its first window.
        ini().deleteKey(QStringLiteral("FViewArc"), QStringLiteral("pnPhoto.Width"));
        ini().deleteKey(QStringLiteral("FViewArc"), QStringLiteral("pnImages.Height"));
        // pictures() switches this off for one data row and htmlReport() changes the report
        // folder; both sit in the shared state, so both are set again for each case.
        m_run->state.acsPhotoFlag = true;
        m_run->state.settings.reportFolder = m_site.dir.path() + QStringLiteral("/OUT_REPORTS/");
    }

    // The window opens on the server's day up to its current minute, on the
    // controlled events, standing on the most recent row.
    void opening()
    {
        QVERIFY(awayFromMidnight());
        // The minute can turn while the viewer is being built. The clock is read before and after,
        // and the end time may match either: opened at 10:14:59, it can show 10:14 or 10:15.
        const QDateTime before = dm().ServerTime();
        const QDate today = before.date();
        // Row 1 is of yesterday and row 4 has code 9, which is not checked by default. That leaves
        // 2, 3 and 5 of the five.
        QVERIFY(addRows({
            {.n = 1, .dt = QDateTime(today.addDays(-1), QTime(12, 0)), .ev = 7},
            {.n = 2, .dt = QDateTime(today, QTime(0, 0, 5)), .ev = 7},
            {.n = 3, .dt = QDateTime(today, QTime(0, 0, 10)), .ev = 8},
            {.n = 4, .dt = QDateTime(today, QTime(0, 0, 20)), .ev = 9}, // not controlled
            {.n = 5, .dt = QDateTime(today, QTime(0, 1, 0)), .ev = 166},
        }));
        auto v = viewer();
        const QDateTime after = dm().ServerTime();

        QCOMPARE(v->windowTitle(), QStringLiteral("Просмотр архива событий на контролируемых проходах"));
        QCOMPARE(v->property("helpContext").toInt(), 111);
        QVERIFY(v->windowState() & Qt::WindowMaximized);
        // Both dates are today: the period starts at 00:00 and ends at the current minute, unlike
        // after the clear button, which ends it at 00:00 tomorrow.
        QCOMPARE(v->DE1->date(), today);
        QCOMPARE(v->METime1->text(), QStringLiteral("00:00"));
        QCOMPARE(v->DE2->date(), today);
        const QStringList minutes{before.toString(QStringLiteral("hh:mm")), after.toString(QStringLiteral("hh:mm"))};
        QVERIFY2(minutes.contains(v->METime2->text()), qPrintable(v->METime2->text()));
        QCOMPARE(v->ComboDir->currentIndex(), 0);
        // -1 means that no door is chosen, so the doors do not narrow the query.
        QCOMPARE(v->ComboDoor->currentIndex(), -1);

        // The event list: the ACS's names in code order, the controlled ones checked.
        QStringList names;
        QList<int> codes;
        // The expected names come from the same query text the program uses, so the check follows
        // the ACS's own names instead of repeating them here.
        QSqlQuery q = dm().open(SqlTexts::qEvents);
        while (q.next()) {
            codes.append(q.value(0).toInt());
            names.append(q.value(1).toString());
        }
        QCOMPARE(codes.size(), 21);
        QCOMPARE(v->clbEvents->count(), 21);
        for (int i = 0; i < codes.size(); ++i) {
            QCOMPARE(v->clbEvents->item(i)->text(), names[i]);
            // The code next to each item is kept as text; the filter and the helpers above turn a
            // position in the list into an event code with it.
            QCOMPARE(v->LEventCod[i], QString::number(codes[i]));
        }
        QCOMPARE(checkedCodes(*v), (QList<int>{7, 8, 166, 167}));

        // Today's rows of those events, on the last one.
        QCOMPARE(rowNumbers(*v), (QList<int>{2, 3, 5}));
        // Three rows are shown, so index 2 is the latest one. The opening stands on the last row,
        // while a filter stands on the first, as navigation() shows.
        QCOMPARE(currentRow(*v), 2);
        // The marker sits in the vertical header of the current row alone; the header of row 0 is
        // empty.
        QCOMPARE(v->QWork->headerData(2, Qt::Vertical).toString(), QStringLiteral("►"));
        QCOMPARE(v->QWork->headerData(0, Qt::Vertical).toString(), QString());

        // The grid's columns and how they show a row.
        QStringList titles;
        for (int c = 0; c < v->QWork->columnCount(); ++c)
            titles.append(v->QWork->headerData(c, Qt::Horizontal).toString());
        QCOMPARE(titles,
                 (QStringList{QStringLiteral("Дата и время события"), QStringLiteral("Наименование прохода"),
                              QStringLiteral("Наименование события"), QStringLiteral("ФИО"), QStringLiteral("Таб.№"),
                              QStringLiteral("Подразделение/ организация"), QStringLiteral("Должность"),
                              QStringLiteral("Hex-код карты"), QStringLiteral("ID карты"),
                              QStringLiteral("Посе- титель"), QStringLiteral("Зафиксировано компьютером")}));
        QCOMPARE(cell(*v, 0, ArcWorkModel::DT),
                 today.toString(QStringLiteral("dd.MM.yy")) + QStringLiteral(" 00:00:05"));
        // The event's text is looked up through its code: row index 1 is archive row 3 with code
        // 8, so the name at the place of 8 is expected.
        QCOMPARE(cell(*v, 1, ArcWorkModel::EV_TEXT), names[codes.indexOf(8)]);
        QCOMPARE(cell(*v, 0, ArcWorkModel::POBJ_TEXT), QStringLiteral("Проходная 1, турникет 1"));
        QCOMPARE(cell(*v, 0, ArcWorkModel::NUM_KD), QStringLiteral("00A1B2C3"));
        QCOMPARE(cell(*v, 0, ArcWorkModel::CliN), QStringLiteral("1001"));
        QCOMPARE(cell(*v, 0, ArcWorkModel::FPCNAME), QStringLiteral("POST-1"));
        QVERIFY(v->DBGridEh1->editTriggers() == QAbstractItemView::NoEditTriggers);
        // The view's edit triggers and the model's flags are checked separately, since either
        // alone would be enough to keep a user from typing.
        QVERIFY(!(v->QWork->flags(v->QWork->index(0, 0)) & Qt::ItemIsEditable));
        QVERIFY(boxes().isEmpty());
    }

    // Rows of unknown codes and prohibited passes are red with the window's colour for text.
    void rowColours_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<bool>("red");
        // Codes 11, 12, 25 and 32 give a red row, the four below an ordinary one. Code 7 and code
        // 25 are both entries, so the colour does not follow the direction.
        for (int ev : {11, 12, 25, 32})
            QTest::addRow("%d", ev) << ev << true;
        for (int ev : {7, 8, 13, 129})
            QTest::addRow("%d", ev) << ev << false;
    }
    void rowColours()
    {
        QFETCH(int, event);
        QFETCH(bool, red);
        QVERIFY(addRows({{.n = 1, .dt = QDateTime(kDay, QTime(9, 0)), .ev = event}}));
        auto v = viewer();
        applyAll(*v);
        QCOMPARE(v->QWork->rowCount(), 1);
        // Checks each column, because the whole row has to be red and not just the cell with the
        // event.
        for (int c = 0; c < ArcWorkModel::ColumnCount; ++c) {
            const QModelIndex i = v->QWork->index(0, c);
            if (red) {
                QCOMPARE(i.data(Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
                // The text takes the grid's background colour from the palette, so the expected
                // value is asked from the grid and holds under another colour scheme.
                QCOMPARE(i.data(Qt::ForegroundRole).value<QColor>(), v->DBGridEh1->palette().color(QPalette::Base));
            } else {
                // An ordinary row returns no colour at all, which leaves the drawing to the view,
                // its selection colours included.
                QVERIFY(!i.data(Qt::BackgroundRole).isValid());
                QVERIFY(!i.data(Qt::ForegroundRole).isValid());
            }
        }
    }

    void guest_data()
    {
        QTest::addColumn<QString>("indication");
        QTest::addColumn<bool>("guest");
        // "4" alone makes a visitor. "1", "0" and a missing value all leave the box unchecked.
        QTest::newRow("visitor") << QStringLiteral("4") << true;
        QTest::newRow("staff") << QStringLiteral("1") << false;
        QTest::newRow("outside staff") << QStringLiteral("0") << false;
        QTest::newRow("none") << QString() << false;
    }
    void guest()
    {
        QFETCH(QString, indication);
        QFETCH(bool, guest);
        QVERIFY(addRows({{.n = 1, .dt = QDateTime(kDay, QTime(9, 0)), .indication = indication}}));
        auto v = viewer();
        applyAll(*v);
        const QModelIndex i = v->QWork->index(0, ArcWorkModel::Guest);
        // The column speaks through its check state; the display text is empty, so no number
        // stands beside the box.
        QCOMPARE(i.data(Qt::CheckStateRole).toInt(), int(guest ? Qt::Checked : Qt::Unchecked));
        QCOMPARE(i.data().toString(), QString());
        QVERIFY(!(v->QWork->flags(i) & Qt::ItemIsEditable));
    }

    // No event left for the query: the warning, the rows stay, nothing is written.
    void noEventLeft_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QList<int>>("codes");
        // Each data row checks codes that the chosen direction rules out, so the list of events
        // for the query ends up empty although something is checked. The last row gets there by
        // checking nothing.
        QTest::newRow("exit events, entry only") << 1 << QList<int>{8, 10, 167};
        QTest::newRow("entry events, exit only") << 2 << QList<int>{7, 166};
        // Door states have no direction: they drop out as soon as entries or exits are asked for
        // alone, and stay in when both are. The last case of keys_data() shows them staying.
        QTest::newRow("door states, entry only") << 1 << QList<int>{129, 130};
        QTest::newRow("door states, exit only") << 2 << QList<int>{129, 130};
        QTest::newRow("nothing checked") << 0 << QList<int>{};
    }
    void noEventLeft()
    {
        QFETCH(int, direction);
        QFETCH(QList<int>, codes);
        QVERIFY(addRows({{.n = 1, .dt = QDateTime(kDay, QTime(9, 0)), .ev = 7},
                         {.n = 2, .dt = QDateTime(kDay, QTime(9, 1)), .ev = 8}}));
        auto v = viewer();
        applyAll(*v);
        QCOMPARE(rowNumbers(*v), (QList<int>{1, 2}));
        // applyAll() has just written these three keys, so they are overwritten with values this
        // filter would not produce. Finding them unchanged afterwards proves that the refused
        // filter wrote nothing.
        ini().writeString(kParams, QStringLiteral("ReportEvents"), QStringLiteral("before"));
        ini().writeInteger(kParams, QStringLiteral("ReportDir"), 9);
        ini().writeInteger(kParams, QStringLiteral("ReportDoor"), 99);
        MessageBox::history().clear();

        checkCodes(*v, codes);
        v->ComboDir->setCurrentIndex(direction);
        // A door is chosen as well: had the filter gone on, ReportDoor would be 101 instead of 99.
        v->ComboDoor->setCurrentIndex(v->ComboDoor->findData(101));
        v->ToolBtnFiltr->trigger();
        QCOMPARE(boxes(), (Boxes{{MessageBox::Warning, kNoEvents}}));
        // The refusal comes before the running query is touched, so the grid still holds both rows
        // of the filter before.
        QVERIFY(v->QWork->isOpen());
        QCOMPARE(rowNumbers(*v), (QList<int>{1, 2}));
        QCOMPARE(ini().readString(kParams, QStringLiteral("ReportEvents"), QString()), QStringLiteral("before"));
        QCOMPARE(ini().readInteger(kParams, QStringLiteral("ReportDir"), 0), 9);
        QCOMPARE(ini().readInteger(kParams, QStringLiteral("ReportDoor"), 0), 99);
    }

    // The person, card and door keys as the window offers them.
    void keys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QString>("filterText");
        // All four rows of keys(), expected wherever the key turns out to set no limit.
        const QList<int> all{1, 2, 3, 4};
        QTest::newRow("department") << "dep"
                                    << "Склад" << QList<int>{1, 3} << "Подразделение=\"Склад\" ";
        QTest::newRow("surname with an apostrophe") << "fio"
                                                    << "О'Нил Шон" << QList<int>{1} << "ФИО=\"О'Нил Шон\" ";
        QTest::newRow("personnel number") << "tabn"
                                          << "T-2" << QList<int>{2} << "Табельный №=\"T-2\" ";
        QTest::newRow("card code") << "hex"
                                   << "0000FFFF" << QList<int>{2} << " Hex-код карты=\"0000FFFF\" ";
        QTest::newRow("card ID") << "clin"
                                 << "503" << QList<int>{3} << " ID карты=503 ";
        // 0 in the card ID means that no ID is given: the rows are not narrowed and the filter
        // text stays empty.
        QTest::newRow("card ID 0: no key") << "clin"
                                           << "0" << all << "";
        // Ticking the box without choosing a value must not search for an empty department.
        QTest::newRow("department ticked, none chosen") << "dep"
                                                        << "" << all << "";
        QTest::newRow("door") << "door"
                              << "111" << QList<int>{3, 4} << "";
        // Rows 1 and 3 have the codes 7 and 9, which are entries; row 2 has 8, an exit. Row 4 is a
        // door state with 129 and appears in neither of the two.
        QTest::newRow("entries") << "dir"
                                 << "1" << QList<int>{1, 3} << "";
        QTest::newRow("exits") << "dir"
                               << "2" << QList<int>{2} << "";
        QTest::newRow("door states with both directions") << "dir"
                                                          << "0" << all << "";
    }
    void keys()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QList<int>, rows);
        QFETCH(QString, filterText);
        const QDateTime t(kDay, QTime(10, 0));
        // The rows lie one second apart, which fixes their order. They share values on purpose: 1
        // and 3 have the department, 3 and 4 the door. Row 4 has no person and no card, so a
        // person key must leave it out.
        QVERIFY(addRows({
            {.n = 1,
             .dt = t,
             .ev = 7,
             .fio = QStringLiteral("О'Нил Шон"),
             .tabn = QStringLiteral("T-1"),
             .dep = QStringLiteral("Склад"),
             .numKd = QStringLiteral("00A1B2C3"),
             .cliN = 501},
            {.n = 2,
             .dt = t.addSecs(1),
             .ev = 8,
             .snsn = 102,
             .fio = QStringLiteral("Иванов Иван"),
             .tabn = QStringLiteral("T-2"),
             .dep = QStringLiteral("Бухгалтерия"),
             .numKd = QStringLiteral("0000FFFF"),
             .cliN = 502},
            {.n = 3,
             .dt = t.addSecs(2),
             .ev = 9,
             .snsn = 111,
             .fio = QStringLiteral("Петров Пётр"),
             .tabn = QStringLiteral("T-3"),
             .dep = QStringLiteral("Склад"),
             .numKd = QStringLiteral("12345678"),
             .cliN = 503},
            {.n = 4,
             .dt = t.addSecs(3),
             .ev = 129,
             .snsn = 111,
             .fio = QString(),
             .tabn = QString(),
             .dep = QString(),
             .numKd = QString(),
             .cliN = 0},
        }));
        auto v = viewer();
        applyAll(*v);
        QCOMPARE(rowNumbers(*v), (QList<int>{1, 2, 3, 4}));

        // An empty value leaves the combo box as it is, which is the case of a key ticked and not
        // chosen. A value that is not in the list fails here, before the filter could run without
        // it.
        auto choose = [&](QComboBox *combo) {
            if (!value.isEmpty()) {
                const int i = combo->findText(value);
                QVERIFY2(i >= 0, qPrintable(value));
                combo->setCurrentIndex(i);
            }
        };
        // The box is ticked first, as that is what enables the list and fills it; choosing before
        // would search an empty list.
        if (key == u"dep") {
            v->ChDep->setChecked(true);
            choose(v->ComboDep);
        } else if (key == u"fio") {
            v->ChFio->setChecked(true);
            choose(v->ComboFIO);
        } else if (key == u"tabn") {
            v->ChTab->setChecked(true);
            choose(v->ComboTN);
        } else if (key == u"hex") {
            v->rbHex->setChecked(true);
            choose(v->ComboHex);
        } else if (key == u"clin") {
            v->rbCliN->setChecked(true);
            v->eCliN->setValue(value.toInt());
        } else if (key == u"door") {
            // The door's number is the data of its item. findData() gives -1 for a number it does
            // not know, and -1 would quietly mean no door, so the index is checked.
            v->ComboDoor->setCurrentIndex(v->ComboDoor->findData(value.toInt()));
            QVERIFY(v->ComboDoor->currentIndex() >= 0);
        } else if (key == u"dir") {
            v->ComboDir->setCurrentIndex(value.toInt());
        }
        v->ToolBtnFiltr->trigger();
        QCOMPARE(boxes(), Boxes());
        QCOMPARE(rowNumbers(*v), rows);
        // The text is compared to the last blank, as it goes into a report's heading as it stands.
        // Door and direction add nothing to it.
        QCOMPARE(v->FilterText, filterText);
    }

    // The time edits are normalised; empty dates leave the period open
    // from 2000 to 2100, both bounds taken, for the filter and the report.
    void periodEdits()
    {
        // Rows 1 and 3 lie exactly on the two bounds of an open period and must be found; row 4 is
        // one second past the upper bound and must not.
        QVERIFY(addRows({{.n = 1, .dt = QDateTime(QDate(2000, 1, 1), QTime(0, 0))},
                         {.n = 2, .dt = QDateTime(kDay, QTime(23, 59))},
                         {.n = 3, .dt = QDateTime(QDate(2100, 1, 1), QTime(0, 0))},
                         {.n = 4, .dt = QDateTime(QDate(2100, 1, 1), QTime(0, 0, 1))}}));
        auto v = viewer();
        applyAll(*v);
        QCOMPARE(rowNumbers(*v), (QList<int>{2}));
        // 25:70 is no time of day, so the filter puts 00:00 in its place and writes that back into
        // the edit.
        v->METime1->setText(QStringLiteral("25:70"));
        v->DE2->setDate(kDay);
        // The end is now the exact minute of row 2, which shows that the upper bound belongs to
        // the period.
        v->METime2->setText(QStringLiteral("23:59"));
        v->ToolBtnFiltr->trigger();
        QCOMPARE(v->METime1->text(), QStringLiteral("00:00"));
        QCOMPARE(v->METime2->text(), QStringLiteral("23:59"));
        QCOMPARE(rowNumbers(*v), (QList<int>{2}));

        // The Delete key empties the whole date: the edit shows no text and its value is null,
        // which is how the filter sees that this side is open.
        for (ArcDateEdit *d : {v->DE1, v->DE2}) {
            QTest::keyClick(d, Qt::Key_Delete);
            QVERIFY(d->isEmpty());
            QVERIFY(d->text().trimmed().isEmpty());
            QVERIFY(d->value().isNull());
        }
        v->ToolBtnFiltr->trigger();
        QCOMPARE(rowNumbers(*v), (QList<int>{1, 2, 3}));
        // The report takes the same open bounds as the filter. Its file name spells them out, with
        // the colon of the time turned into an underscore.
        v->DERep->setText(m_site.dir.path() + QStringLiteral("/open"));
        v->ToolBtnRep->trigger();
        QCOMPARE(MessageBox::openedDocuments().size(), 1);
        QVERIFY2(MessageBox::openedDocuments()[0].endsWith(
                     QStringLiteral("за период с 01.01.2000 00_00 по 01.01.2100 00_00.html")),
                 qPrintable(MessageBox::openedDocuments()[0]));
    }

    // Ticking a key enables its list, filled once with the archive's values.
    void lookUps()
    {
        const QDateTime t(kDay, QTime(10, 0));
        // Four rows with two departments between them: one stands twice and one row has none, so
        // duplicates and the empty value must both be gone from the list.
        QVERIFY(addRows({{.n = 1, .dt = t, .dep = QStringLiteral("Склад")},
                         {.n = 2, .dt = t, .dep = QStringLiteral("Бухгалтерия")},
                         {.n = 3, .dt = t, .dep = QStringLiteral("Склад")},
                         {.n = 4, .dt = t, .dep = QString(), .numKd = QStringLiteral("0000FFFF")}}));
        auto v = viewer();
        // Before a key is ticked its list is disabled, and the department list is still empty: the
        // archive is not searched for values nobody has asked for.
        for (QComboBox *c : {v->ComboDep, v->ComboFIO, v->ComboTN})
            QVERIFY(!c->isEnabled());
        QVERIFY(!v->eCliN->isEnabled());
        QCOMPARE(v->ComboDep->count(), 0);

        auto items = [](QComboBox *c) {
            QStringList out;
            for (int i = 0; i < c->count(); ++i)
                out.append(c->itemText(i));
            return out;
        };
        v->ChDep->setChecked(true);
        QVERIFY(v->ComboDep->isEnabled());
        QCOMPARE(items(v->ComboDep), (QStringList{QStringLiteral("Бухгалтерия"), QStringLiteral("Склад")}));
        // Filling the list chooses nothing, so ticking the box alone does not narrow the next
        // filter.
        QCOMPARE(v->ComboDep->currentIndex(), -1);
        QCOMPARE(v->ComboDep->maxVisibleItems(), 14);
        v->ComboDep->setCurrentIndex(1);
        // Unticked: disabled and its choice gone; the list stays as it was read.
        QVERIFY(addRows({{.n = 5, .dt = t, .dep = QStringLiteral("Охрана")}}));
        // The department added just above is in the archive now, but the second ticking shows the
        // list from the first one. Values that arrive later appear in a newly opened viewer.
        v->ChDep->setChecked(false);
        QVERIFY(!v->ComboDep->isEnabled());
        QCOMPARE(v->ComboDep->currentIndex(), -1);
        v->ChDep->setChecked(true);
        QCOMPARE(items(v->ComboDep), (QStringList{QStringLiteral("Бухгалтерия"), QStringLiteral("Склад")}));

        v->rbHex->setChecked(true);
        // Rows 1 to 3 have the same default card code, so it is listed once, after 0000FFFF in
        // text order.
        QCOMPARE(items(v->ComboHex), (QStringList{QStringLiteral("0000FFFF"), QStringLiteral("00A1B2C3")}));
        v->rbCliN->setChecked(true);
        QVERIFY(v->eCliN->isEnabled());
    }

    // What a filter leaves in Talmo.INI the next opening starts from.
    void persistentKeys()
    {
        auto v = viewer();
        checkCodes(*v, {7, 9, 166});
        v->ComboDir->setCurrentIndex(1);
        v->ComboDoor->setCurrentIndex(v->ComboDoor->findData(111));
        v->ToolBtnFiltr->trigger();
        QCOMPARE(boxes(), Boxes());
        QCOMPARE(ini().readInteger(kParams, QStringLiteral("ReportDir"), -5), 1);
        QCOMPARE(ini().readString(kParams, QStringLiteral("ReportEvents"), QString()), QStringLiteral("7,9,166"));
        QCOMPARE(ini().readInteger(kParams, QStringLiteral("ReportDoor"), -5), 111);
        // The pane sizes are kept too.
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        QCOMPARE(v->spImages->sizes().value(0), 315);
        QCOMPARE(v->spGrid->sizes().value(1), 200);
        v->spImages->setSizes({250, v->spImages->width() - 250});
        const int grid = v->spGrid->sizes().value(0) + v->spGrid->sizes().value(1);
        v->spGrid->setSizes({grid - 150, 150});
        v.reset();
        QCOMPARE(ini().readInteger(QStringLiteral("FViewArc"), QStringLiteral("pnPhoto.Width"), 0), 250);
        QCOMPARE(ini().readInteger(QStringLiteral("FViewArc"), QStringLiteral("pnImages.Height"), 0), 150);

        v = viewer();
        QCOMPARE(v->ComboDir->currentIndex(), 1);
        QCOMPARE(checkedCodes(*v), (QList<int>{7, 9, 166}));
        QCOMPARE(v->ComboDoor->currentData().toInt(), 111);
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        QCOMPARE(v->spImages->sizes().value(0), 250);
        QCOMPARE(v->pnImages->height(), 150);

        // No door (Delete sets the list back to none): 0 is kept and nothing
        // is chosen next time; codes the list does not hold are passed over.
        QVERIFY(v->ComboDoor->currentIndex() >= 0);
        QTest::keyClick(v->ComboDoor, Qt::Key_Delete);
        QCOMPARE(v->ComboDoor->currentIndex(), -1);
        v->ToolBtnFiltr->trigger();
        QCOMPARE(ini().readInteger(kParams, QStringLiteral("ReportDoor"), -5), 0);
        ini().writeString(kParams, QStringLiteral("ReportEvents"), QStringLiteral("999,25,7"));
        ini().writeInteger(kParams, QStringLiteral("ReportDir"), 2);
        v = viewer();
        QCOMPARE(v->ComboDoor->currentIndex(), -1);
        QCOMPARE(checkedCodes(*v), (QList<int>{7, 25}));
        QCOMPARE(v->ComboDir->currentIndex(), 2);
        // 7 and 25 are entries only: with exits chosen nothing is left.
        QCOMPARE(boxes(), (Boxes{{MessageBox::Warning, kNoEvents}}));
        QVERIFY(!v->QWork->isOpen());

        // The report options the last report saved.
        ini().writeBool(kParams, QStringLiteral("ReportPhoto"), true);
        ini().writeBool(kParams, QStringLiteral("ReportStopK"), true);
        ini().writeInteger(kParams, QStringLiteral("ImgMaxWidth"), 420);
        ini().writeInteger(kParams, QStringLiteral("ImgMaxHeight"), 260);
        v = viewer();
        QVERIFY(v->ChImgRep->isChecked());
        QVERIFY(v->ChStopRep->isChecked());
        QCOMPARE(v->seW->value(), 420);
        QCOMPARE(v->seH->value(), 260);
        QCOMPARE(v->DERep->text(), m_run->state.settings.reportFolder);
    }

    // The striping option starts from the workstation's own table.
    void stripedFromTheDatabase_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("checked");
        QTest::newRow("1") << QStringLiteral("1") << true;
        QTest::newRow("0") << QStringLiteral("0") << false;
        // A null QString stands for NULL in the column; it reads as unchecked, like "0".
        QTest::newRow("null") << QString() << false;
    }
    void stripedFromTheDatabase()
    {
        QFETCH(QString, stored);
        QFETCH(bool, checked);
        QSqlQuery q(m_site.db->connection());
        q.prepare(QStringLiteral("update TALMO_Params set StripedRep = :s"));
        // A null variant with a type makes the driver write NULL. The text itself would be bound
        // as a string.
        q.bindValue(QStringLiteral(":s"), stored.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(stored));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        auto v = viewer();
        QCOMPARE(v->ChColorRep->isChecked(), checked);
    }

    // Clearing the keys does not run the query; cancelling the filter does.
    void clearAndCancel()
    {
        QVERIFY(awayFromMidnight());
        const QDate today = QDate::currentDate();
        // Row 1 is the one on kDay, rows 2 and 3 are of today. Row 3 has code 9, which a fresh
        // window leaves unchecked, so it tells whether a mark set by hand survives.
        QVERIFY(addRows({{.n = 1, .dt = QDateTime(kDay, QTime(9, 0)), .ev = 9},
                         {.n = 2, .dt = QDateTime(today, QTime(0, 0, 30)), .ev = 7},
                         {.n = 3, .dt = QDateTime(today, QTime(0, 0, 40)), .ev = 9}}));
        auto v = viewer();
        applyAll(*v);
        QCOMPARE(rowNumbers(*v), (QList<int>{1}));
        // Neither 9 nor 13 is a controlled event. From here on each key gets a value that differs
        // from its cleared state, so that the clear button has something to undo in each.
        checkCodes(*v, {9, 13});
        v->ComboDir->setCurrentIndex(2);
        v->ComboDoor->setCurrentIndex(v->ComboDoor->findData(101));
        v->ChDep->setChecked(true);
        v->ComboDep->setCurrentIndex(0);
        v->ChFio->setChecked(true);
        v->ChTab->setChecked(true);
        v->rbHex->setChecked(true);
        v->ComboHex->setCurrentIndex(0);
        v->eCliN->setValue(77);
        v->METime1->setText(QStringLiteral("12:34"));

        v->ToolBtnClear->trigger();
        QCOMPARE(v->DE1->date(), today);
        // Clearing covers the whole of today by ending at 00:00 tomorrow.
        QCOMPARE(v->DE2->date(), today.addDays(1));
        QCOMPARE(v->METime1->text(), QStringLiteral("00:00"));
        QCOMPARE(v->METime2->text(), QStringLiteral("00:00"));
        QCOMPARE(v->ComboDoor->currentIndex(), -1);
        QCOMPARE(v->ComboDir->currentIndex(), 0);
        for (QCheckBox *c : {v->ChDep, v->ChFio, v->ChTab})
            QVERIFY(!c->isChecked());
        for (QComboBox *c : {v->ComboDep, v->ComboFIO, v->ComboTN, v->ComboHex})
            QCOMPARE(c->currentIndex(), -1);
        QVERIFY(!v->rbHex->isChecked());
        QVERIFY(!v->rbCliN->isChecked());
        QCOMPARE(v->eCliN->value(), 0);
        // The controlled events are checked and the others keep their state.
        QCOMPARE(checkedCodes(*v), (QList<int>{7, 8, 9, 13, 166, 167}));
        // The edits are cleared but the rows are still those of kDay, which shows that no query
        // was run.
        QCOMPARE(rowNumbers(*v), (QList<int>{1}));

        // Runs the query with the cleared keys. Row 3 with code 9 comes too, which the opening of
        // a fresh window would have left out.
        v->ToolBtnNoFiltr->trigger();
        QCOMPARE(rowNumbers(*v), (QList<int>{2, 3}));
        QCOMPARE(boxes(), Boxes());
    }

    void eventMenu()
    {
        auto v = viewer();
        const QList<int> controlled{7, 8, 166, 167};
        // Starts from an empty list, so that the next check sees just what the controlled command
        // has marked.
        v->NUnselectAll->trigger();
        QCOMPARE(checkedCodes(*v), QList<int>());
        v->NSelectControlled->trigger();
        QCOMPARE(checkedCodes(*v), controlled);
        v->NSelectAll->trigger();
        QCOMPARE(checkedCodes(*v).size(), 21);
        // With everything marked the command changes nothing: it adds the controlled events and
        // does not uncheck the rest.
        v->NSelectControlled->trigger();
        QCOMPARE(checkedCodes(*v).size(), 21);
        QCOMPARE(v->pmEvents->actions().size(), 4); // with the separator
        QVERIFY(v->pmEvents->actions().at(2)->isSeparator());
        QCOMPARE(v->clbEvents->contextMenuPolicy(), Qt::CustomContextMenu);
    }

    void navigation()
    {
        QList<Row> rows;
        // Five rows one minute apart, so the archive numbers 1 to 5 stand at the indices 0 to 4.
        for (int i = 1; i <= 5; ++i)
            rows.append({.n = i, .dt = QDateTime(kDay, QTime(9, i))});
        QVERIFY(addRows(rows));
        auto v = viewer();
        applyAll(*v);
        QCOMPARE(currentRow(*v), 0); // a filter stands on the first row
        // The row moves from 0 to 1, then to the last one, 4. Next stays at 4, prior goes to 3,
        // first to 0, and prior stays at 0: neither end wraps around.
        const QList<QPair<QAction *, int>> steps{{v->ToolBtnNext, 1},  {v->ToolBtnLast, 4},  {v->ToolBtnNext, 4},
                                                 {v->ToolBtnPrior, 3}, {v->ToolBtnFirst, 0}, {v->ToolBtnPrior, 0}};
        for (const auto &[action, row] : steps) {
            action->trigger();
            QCOMPARE(currentRow(*v), row);
            // The marker has to move along with the current row, also when the row stayed the
            // same.
            QCOMPARE(v->QWork->headerData(row, Qt::Vertical).toString(), QStringLiteral("►"));
        }
        // Closed by a filter that fails: the buttons do nothing.
        v->SetAllEvents(false);
        v->ToolBtnFiltr->trigger();
        for (QAction *a : {v->ToolBtnFirst, v->ToolBtnLast, v->ToolBtnNext, v->ToolBtnPrior})
            a->trigger();
    }

    // The strip shows the row's archived pictures, else the ACS's photo of
    // the holder when the ACS keeps photos, else the placeholders.
    void pictures_data()
    {
        QTest::addColumn<bool>("archivedPhoto");
        QTest::addColumn<bool>("archivedFrame");
        QTest::addColumn<int>("userId");
        QTest::addColumn<int>("guestTab");
        QTest::addColumn<int>("guestRec");
        QTest::addColumn<bool>("acsPhotos");
        QTest::addColumn<QSize>("photo"); // empty: the placeholder
        QTest::addColumn<QSize>("frame");
        const QSize none;
        const QSize archived(100, 150);
        const QSize frame(160, 120);
        QTest::newRow("archived photo and stop frame") << true << true << 5001 << 0 << 0 << true << archived << frame;
        QTest::newRow("archived photo before the ACS's") << true << false << 5001 << 0 << 0 << true << archived << none;
        QTest::newRow("staff photo from the ACS")
            << false << true << 5001 << 0 << 0 << true << AcsDemo::PersonnelPhotoSize << frame;
        QTest::newRow("ACS keeps no photos: placeholder") << false << false << 5001 << 0 << 0 << false << none << none;
        QTest::newRow("visitor's photo from the ACS")
            << false << false << 0 << 1 << 7 << true << AcsDemo::GuestPhotoSize << none;
        QTest::newRow("nobody to look up") << false << false << 0 << 0 << 0 << true << none << none;
    }
    void pictures()
    {
        QFETCH(bool, archivedPhoto);
        QFETCH(bool, archivedFrame);
        QFETCH(int, userId);
        QFETCH(int, guestTab);
        QFETCH(int, guestRec);
        QFETCH(bool, acsPhotos);
        QFETCH(QSize, photo);
        QFETCH(QSize, frame);
        m_run->state.acsPhotoFlag = acsPhotos;
        QVERIFY(addRows(
            {{.n = 1, .dt = QDateTime(kDay, QTime(9, 0)), .userId = userId, .guestTab = guestTab, .guestRec = guestRec},
             {.n = 2, .dt = QDateTime(kDay, QTime(9, 1))}}));
        if (archivedPhoto)
            QVERIFY(addPicture(1, 1, jpeg(QSize(100, 150), Qt::darkGreen)));
        if (archivedFrame)
            QVERIFY(addPicture(1, 0, jpeg(QSize(160, 120), Qt::darkBlue)));
        auto v = viewer();
        applyAll(*v);
        QCOMPARE(currentRow(*v), 0);
        auto shown = [](PictureBox *box, const QPixmap &placeholder, QSize size) {
            if (size.isEmpty())
                return box->picture().cacheKey() == placeholder.cacheKey();
            return box->picture().size() == size;
        };
        QVERIFY2(
            shown(v->IPhoto, m_run->w->Image1, photo),
            qPrintable(QStringLiteral("%1x%2").arg(v->IPhoto->picture().width()).arg(v->IPhoto->picture().height())));
        QVERIFY(shown(v->ICamera, m_run->w->Image2, frame));
        // And they are painted: the middle of each pane is the picture's colour.
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        auto paints = [](PictureBox *box, const QColor &colour) {
            const QImage seen = box->grab().toImage();
            if (seen.isNull())
                return false;
            const QColor at = seen.pixelColor(seen.rect().center());
            return qAbs(at.red() - colour.red()) < 24 && qAbs(at.green() - colour.green()) < 24
                && qAbs(at.blue() - colour.blue()) < 24;
        };
        if (archivedPhoto)
            QVERIFY(paints(v->IPhoto, Qt::darkGreen));
        if (archivedFrame)
            QVERIFY(paints(v->ICamera, Qt::darkBlue));
        // The next row has nothing: the placeholders.
        v->ToolBtnNext->trigger();
        QVERIFY(shown(v->IPhoto, m_run->w->Image1, QSize()));
        QVERIFY(shown(v->ICamera, m_run->w->Image2, QSize()));
        // A filter refused for want of events leaves the rows and the strip.
        v->ToolBtnPrior->trigger();
        v->SetAllEvents(false);
        v->ToolBtnFiltr->trigger();
        QVERIFY(shown(v->IPhoto, m_run->w->Image1, photo));
        QVERIFY(!m_run->dm->inTransaction());
    }

    // An event name of the ACS that looks like HTML: its entry's tool tip
    // shows it letter for letter; the tags over the pictures are plain text.
    void outsideTextsShownAsTheyAre()
    {
        const QString name = QStringLiteral("<h1>Big</h1><img src=\"/etc/passwd\">");
        const QString before = m_site.db->scalar(QStringLiteral("select RU_TEXT from EVENTTAB where N=7")).toString();
        const auto restore = qScopeGuard(
            [&] { m_site.db->exec(QStringLiteral("update EVENTTAB set RU_TEXT='%1' where N=7").arg(before)); });
        QVERIFY(m_site.db->exec(QStringLiteral("update EVENTTAB set RU_TEXT='%1' where N=7").arg(name)));
        auto v = viewer();
        const int at = v->LEventCod.indexOf(QStringLiteral("7"));
        QVERIFY(at >= 0);
        QCOMPARE(v->clbEvents->item(at)->text(), name);
        // A tool tip is rich text when it looks like it.
        const QString tip = v->clbEvents->item(at)->toolTip();
        QTextDocument shown;
        if (Qt::mightBeRichText(tip))
            shown.setHtml(tip);
        else
            shown.setPlainText(tip);
        QCOMPARE(shown.toPlainText(), name);
        for (QLabel *tag : {v->lbPhoto, v->lbVideo})
            QVERIFY2(tag->textFormat() == Qt::PlainText, qPrintable(tag->objectName()));
    }

    // The grid shows its first rows without reading the whole filter; the
    // last row is read back by key, not after every row, and the rows above
    // it come page by page as the grid scrolls up, the rows in sight staying.
    void rowsFetchedAsShown()
    {
        const int count = 3000;
        QList<Row> rows;
        for (int i = 1; i <= count; ++i)
            rows.append({.n = i, .dt = QDateTime(kDay, QTime(0, 0)).addSecs(i)});
        QVERIFY(addRows(rows));
        auto v = viewer();
        applyAll(*v);
        QVERIFY2(v->QWork->rowCount() < count, qPrintable(QString::number(v->QWork->rowCount())));
        QVERIFY(v->QWork->canFetchMore());
        // The event road goes on writing the archive on the same connection
        // while the grid holds its rows half read.
        try {
            dm().beginTrans();
            QCOMPARE(dm().exec(QStringLiteral("update TALMO_EVENT_ARC set FPCNAME = :pc where N = :n"),
                               {{QStringLiteral("pc"), QStringLiteral("POST-2")}, {QStringLiteral("n"), 1}}),
                     1);
            dm().commitTrans();
        } catch (const DbError &e) {
            QFAIL(qPrintable(e.text()));
        }
        v->ToolBtnLast->trigger();
        QVERIFY(v->QWork->rowCount() < count);
        QCOMPARE(currentRow(*v), v->QWork->rowCount() - 1);
        QCOMPARE(v->QWork->row(currentRow(*v)).n, count);
        QCOMPARE(cell(*v, currentRow(*v), ArcWorkModel::DT), QStringLiteral("02.03.26 00:50:00"));

        // Shown, the grid scrolled to its top asks for the rows above; the
        // current row and the rows in sight stay the same rows.
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        QScrollBar *bar = v->DBGridEh1->verticalScrollBar();
        const int placed = v->QWork->rowCount();
        bar->setValue(bar->minimum());
        QVERIFY(v->QWork->rowCount() > placed);
        const int added = v->QWork->rowCount() - placed;
        QCOMPARE(v->DBGridEh1->rowAt(0), added);
        QCOMPARE(v->QWork->row(v->DBGridEh1->rowAt(0)).n, count - placed + 1);
        QCOMPARE(v->QWork->row(currentRow(*v)).n, count);
        QCOMPARE(v->QWork->headerData(currentRow(*v), Qt::Vertical).toString(), QStringLiteral("►"));
        // "Перейти к первой записи" reads the first page again.
        v->ToolBtnFirst->trigger();
        QCOMPARE(currentRow(*v), 0);
        QCOMPARE(v->QWork->row(0).n, 1);
        // "Перейти к предыдущей записи" from the top row of the rows placed
        // from the last: the row before it.
        v->ToolBtnLast->trigger();
        v->DBGridEh1->setCurrentIndex(v->QWork->index(0, 0));
        const int top = v->QWork->row(currentRow(*v)).n;
        v->ToolBtnPrior->trigger();
        QCOMPARE(v->QWork->row(currentRow(*v)).n, top - 1);
        // Scrolled up to the first row: every row once, in order.
        for (int i = 0; i < count && v->QWork->canFetchEarlier(); ++i)
            bar->setValue(bar->minimum());
        QVERIFY(v->QWork->complete());
        QCOMPARE(v->QWork->rowCount(), count);
        for (int row : {0, 1, count / 2, count - 1})
            QCOMPARE(v->QWork->row(row).n, row + 1);
        QVERIFY(v->QWork->heldRows() <= ArcWorkModel::WindowRows);
    }

    // Esc does not close the viewer, wherever the focus is: the filter keys
    // typed stay; "Выход" closes it.
    void escapeKeepsTheKeys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("time edit") << QStringLiteral("METime1");
        QTest::newRow("date edit") << QStringLiteral("DE2");
        QTest::newRow("direction list") << QStringLiteral("ComboDir");
        QTest::newRow("card ID") << QStringLiteral("eCliN");
        QTest::newRow("grid") << QStringLiteral("DBGridEh1");
    }
    void escapeKeepsTheKeys()
    {
        QFETCH(QString, focus);
        auto v = viewer();
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        v->DE2->setDate(kDay);
        v->ComboDir->setCurrentIndex(2);
        v->rbCliN->setChecked(true);
        v->METime1->setFocus();
        v->METime1->selectAll();
        QTest::keyClicks(v->METime1, QStringLiteral("0715"));
        v->eCliN->setFocus();
        v->eCliN->selectAll();
        QTest::keyClicks(v->eCliN, QStringLiteral("42"));
        auto *target = v->findChild<QWidget *>(focus);
        QVERIFY(target);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        QVERIFY(v->isVisible());
        QCOMPARE(v->result(), int(QDialog::Rejected));
        QCOMPARE(v->METime1->text(), QStringLiteral("07:15"));
        QCOMPARE(v->DE2->date(), kDay);
        QCOMPARE(v->ComboDir->currentIndex(), 2);
        QVERIFY(v->rbCliN->isChecked());
        QCOMPARE(v->eCliN->value(), 42);
        v->ToolBtnExit->trigger();
        QVERIFY(!v->isVisible());
    }

    // A report from the window: the options saved, the file written and
    // handed to the desktop, the grid following its rows again afterwards.
    void htmlReport()
    {
        // Row 1 has both archived pictures, row 2 has a user whose photo is in the ACS and row 3
        // has nothing, so the report and the strip meet each source.
        QVERIFY(addRows({{.n = 1, .dt = QDateTime(kDay, QTime(9, 0)), .ev = 25},
                         {.n = 2, .dt = QDateTime(kDay, QTime(9, 1)), .userId = 5001},
                         {.n = 3, .dt = QDateTime(kDay, QTime(9, 2))}}));
        QVERIFY(addPicture(1, 1, jpeg(QSize(100, 150), Qt::darkGreen)));
        QVERIFY(addPicture(1, 0, jpeg(QSize(160, 120), Qt::darkBlue)));
        auto v = viewer();
        applyAll(*v);
        // Moves off the first row before the report, so that a return to the top afterwards would
        // be noticed.
        v->ToolBtnNext->trigger();
        // The folder does not exist yet and is given without a slash at the end. The report
        // creates it, and the saved path carries the slash.
        const QString folder = m_site.dir.path() + QStringLiteral("/отчёты");
        v->DERep->setText(folder);
        v->ChImgRep->setChecked(true);
        v->ChStopRep->setChecked(true);
        v->seW->setValue(240);
        v->seH->setValue(260);
        v->ToolBtnRep->trigger();

        // The bounds applyAll() has set. The file name is made from this heading, so a change in
        // one has to match the other.
        const ReportText::Heading heading = ReportText::heading(
            QString(), ArcFilter::Both, QDateTime(kDay, QTime(0, 0)), QDateTime(kDay.addDays(1), QTime(0, 0)));
        const QString file = ReportText::reportFile(folder + u'/', heading, QStringLiteral(".html"));
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/f1.jpg")));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/c1.jpg")));
        QCOMPARE(MessageBox::openedDocuments(), QStringList{file});
        // The desktop had nothing to open it with.
        QCOMPARE(boxes(), (Boxes{{MessageBox::Information, QStringLiteral("Отчет создан.")}}));
        QCOMPARE(ini().readString(kParams, QStringLiteral("ReportPath"), QString()), folder + u'/');
        QCOMPARE(m_run->state.settings.reportFolder, folder + u'/');
        QVERIFY(ini().readBool(kParams, QStringLiteral("ReportPhoto"), false));
        QVERIFY(ini().readBool(kParams, QStringLiteral("ReportStopK"), false));
        QCOMPARE(ini().readInteger(kParams, QStringLiteral("ImgMaxWidth"), 0), 240);
        QCOMPARE(ini().readInteger(kParams, QStringLiteral("ImgMaxHeight"), 0), 260);

        // The grid stays on its row and follows the rows again.
        QVERIFY(v->DBGridEh1->isEnabled());
        // Index 1 is row 2 with user 5001. The strip shows the ACS's photo again, and moving to
        // the first row brings its archived pictures, so the grid and the strip are connected as
        // before.
        QCOMPARE(currentRow(*v), 1);
        QCOMPARE(v->IPhoto->picture().size(), AcsDemo::PersonnelPhotoSize);
        v->ToolBtnFirst->trigger();
        QCOMPARE(v->IPhoto->picture().size(), QSize(100, 150));
        QCOMPARE(v->ICamera->picture().size(), QSize(160, 120));

        // Opened by the desktop: no message.
        MessageBox::setRecording(true);
        // With the document opened the program has nothing to announce; the message of the first
        // report appears when opening fails.
        MessageBox::queueOpenAnswer(true);
        v->ToolBtnRep->trigger();
        QCOMPARE(MessageBox::openedDocuments(), QStringList{file});
        QCOMPARE(boxes(), Boxes());
    }

    // A document that cannot be written: each report says so its own way.
    void reportErrors_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("prefix");
        // An empty prefix fits any text, so for these two formats the check comes down to an error
        // that is not empty. The Calc report puts a sentence of its own in front.
        QTest::newRow("html") << QStringLiteral("html") << QString();
        QTest::newRow("xlsx") << QStringLiteral("xlsx") << QString();
        QTest::newRow("ods") << QStringLiteral("ods") << QStringLiteral("Не удалось создать отчет! Ошибка:\n");
    }
    void reportErrors()
    {
        QFETCH(QString, format);
        QFETCH(QString, prefix);
        QVERIFY(addRows({{.n = 1, .dt = QDateTime(kDay, QTime(9, 0))}}));
        auto v = viewer();
        applyAll(*v);
        // A folder below a file cannot be made.
        QFile blocker(m_site.dir.filePath(QStringLiteral("blocker")));
        // The file is created empty and closed. A path that goes on below it cannot become a
        // folder on any system, whatever rights the test runs with.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        v->DERep->setText(blocker.fileName() + QStringLiteral("/rep"));
        QAction *button = format == u"html" ? v->ToolBtnRep : format == u"xlsx" ? v->ToolBtnXls : v->ToolBtnOoo;
        button->trigger();
        const Boxes shown = boxes();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].first, int(MessageBox::Error));
        // Something has to follow the prefix, so the reason is really given.
        QVERIFY2(shown[0].second.startsWith(prefix) && shown[0].second.size() > prefix.size(),
                 qPrintable(shown[0].second));
        QVERIFY(MessageBox::openedDocuments().isEmpty());
        // After a failure the grid must be usable again and the strip in step with it. The row has
        // no pictures, so that means the placeholder.
        QVERIFY(v->DBGridEh1->isEnabled());
        QCOMPARE(v->IPhoto->picture().cacheKey(), m_run->w->Image1.cacheKey());
    }

    // Refused before anything is made: no file, no setting written.
    void reportRefusals_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("photo");
        QTest::addColumn<bool>("stopFrame");
        // In each data row one side is refused and the other is 300. One kind of picture is ticked
        // and the other not, so each of the two is enough on its own to bring the size check into
        // play.
        QTest::newRow("workbook, 501 px wide photos") << "xlsx" << 501 << 300 << true << false;
        QTest::newRow("workbook, 501 px high stop frames") << "xlsx" << 300 << 501 << false << true;
        QTest::newRow("Calc, 99 px wide photos") << "ods" << 99 << 300 << true << false;
        QTest::newRow("Calc, 99 px high stop frames") << "ods" << 300 << 99 << false << true;
    }
    void reportRefusals()
    {
        QFETCH(QString, format);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, photo);
        QFETCH(bool, stopFrame);
        QVERIFY(addRows({{.n = 1, .dt = QDateTime(kDay, QTime(9, 0))}}));
        auto v = viewer();
        applyAll(*v);
        // Nothing creates this folder beforehand. Its absence at the end shows that the refusal
        // came before the report touched the disk.
        const QString folder = m_site.dir.path() + QStringLiteral("/refused");
        v->DERep->setText(folder);
        v->ChImgRep->setChecked(photo);
        v->ChStopRep->setChecked(stopFrame);
        v->seW->setValue(width);
        v->seH->setValue(height);
        ReportText::Options o;
        o.photo = photo;
        o.stopFrame = stopFrame;
        o.maxWidth = width;
        o.maxHeight = height;
        // The text comes from the function that decides about the size, so its wording is not
        // repeated here. The check below makes sure these options are refused at all; an empty
        // text would make the comparison pointless.
        const QString refusal = format == u"xlsx" ? ReportText::xlsxSizeRefusal(o) : ReportText::odsSizeRefusal(o);
        QVERIFY(!refusal.isEmpty());
        (format == u"xlsx" ? v->ToolBtnXls : v->ToolBtnOoo)->trigger();
        QCOMPARE(boxes(), (Boxes{{MessageBox::Information, refusal}}));
        QVERIFY(!QFileInfo::exists(folder));
        // init() removed both keys, so finding them missing means that this report wrote none.
        QVERIFY(!ini().valueExists(kParams, QStringLiteral("ReportPath")));
        QVERIFY(!ini().valueExists(kParams, QStringLiteral("ImgMaxWidth")));
    }

    // No rows: no report, no message, no setting.
    void reportWithoutRows()
    {
        // init() has emptied the archive, so the filter runs without a warning and finds no rows.
        auto v = viewer();
        applyAll(*v);
        QCOMPARE(v->QWork->rowCount(), 0);
        for (QAction *a : {v->ToolBtnRep, v->ToolBtnXls, v->ToolBtnOoo})
            a->trigger();
        QCOMPARE(boxes(), Boxes());
        QVERIFY(MessageBox::openedDocuments().isEmpty());
        QVERIFY(!ini().valueExists(kParams, QStringLiteral("ReportPhoto")));
    }

    // The main window's archive command asks for the archive right; F1 in
    // the viewer shows its help page.
    void archiveCommand()
    {
        TFMain &w = *m_run->w;
        QVERIFY(w.tbArc->isEnabled());
        QVERIFY(w.N2->isEnabled());
        QCOMPARE(w.N2->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));

        // A login without the right is refused: no viewer.
        bool viewerSeen = false;
        // Waits for the viewer as the active modal window, lets `act` look at it and closes it.
        // Without the closing the command that opened it would not return.
        auto watch = [&viewerSeen](std::function<void(TFViewArc *)> act) {
            whenModal<TFViewArc>(
                [act](TFViewArc *v) {
                    act(v);
                    v->close();
                },
                &viewerSeen, 500);
        };
        // Prepared before the command, because the login window is modal and holds the command
        // until it is answered.
        answerLogin(QStringLiteral("door"), QStringLiteral("door123"));
        w.tbArc->trigger();
        QCOMPARE(boxes(), (Boxes{{MessageBox::Warning, QStringLiteral("У вас нет права на просмотр архива!")}}));
        // The viewer is a child of the main window, so an empty search means that none was made,
        // not merely that none is visible.
        QVERIFY(w.findChildren<TFViewArc *>().isEmpty());

        // With the right the viewer opens modally, and F1 in it shows page 111.
        const QString helpFolder = m_site.dir.path() + QStringLiteral("/help/");
        QVERIFY(QDir().mkpath(helpFolder));
        {
            // The inner block ends the life of the QFile, which closes it and writes the page out
            // before the help window reads it.
            QFile page(helpFolder + QStringLiteral("111.html"));
            QVERIFY(page.open(QIODevice::WriteOnly));
            page.write("<html><body>archive</body></html>");
        }
        MessageBox::history().clear();
        QString title;
        QString helpShown;
        bool helpOwned = false;
        answerLogin(QStringLiteral("arc"), QStringLiteral("arc123"));
        // Armed before the command for the same reason as the login. The results are copied into
        // local variables, as the viewer is gone when they are compared.
        watch([&](TFViewArc *v) {
            title = v->windowTitle();
            QTest::keyClick(v->DBGridEh1, Qt::Key_F1);
            // The help window is searched among the viewer's children, which it has to belong to:
            // a modal viewer blocks windows outside its own family.
            if (auto *help = v->findChild<HelpWindow *>()) {
                helpOwned = help->isVisible();
                if (auto *browser = help->findChild<QTextBrowser *>(QStringLiteral("HelpBrowser")))
                    helpShown = browser->source().toLocalFile();
            }
        });
        w.N2->trigger();
        QVERIFY(viewerSeen);
        QCOMPARE(title, QStringLiteral("Просмотр архива событий на контролируемых проходах"));
        QVERIFY(helpOwned);
        // Both paths are resolved first, as a temporary folder may be reached through a symbolic
        // link and the plain texts would then differ.
        QCOMPARE(QFileInfo(helpShown).canonicalFilePath(),
                 QFileInfo(helpFolder + QStringLiteral("111.html")).canonicalFilePath());
        QCOMPARE(boxes(), Boxes());
        // Freed when it closes.
        QVERIFY(w.findChildren<TFViewArc *>().isEmpty());
    }

    // Pictures of the viewer for a person to look at (TALMO_SCREENSHOT_DIR,
    // else a temporary folder); the test checks the layout it can measure.
    void screenshots()
    {
        const QDateTime t(kDay, QTime(8, 55));
        // Each entry gives event code, door, name, department and user number. Codes 25, 11 and 32
        // are among them for the red rows.
        const QList<std::tuple<int, int, QString, QString, int>> events{
            {7, 101, QStringLiteral("Иванов Иван Иванович"), QStringLiteral("Бухгалтерия"), 5001},
            {8, 102, QStringLiteral("Петрова Анна Сергеевна"), QStringLiteral("Отдел кадров"), 5002},
            {25, 111, QStringLiteral("Сидоров Олег Петрович"), QStringLiteral("Склад"), 5003},
            {7, 121, QStringLiteral("Гость Павел"), QStringLiteral("ООО \"Ромашка\""), 0},
            {11, 101, QString(), QString(), 0},
            {166, 131, QStringLiteral("Кузнецова Мария Ивановна"), QStringLiteral("Охрана"), 5101},
            {32, 132, QStringLiteral("Смирнов Дмитрий"), QStringLiteral("Склад"), 5102},
            {8, 101, QStringLiteral("Иванов Иван Иванович"), QStringLiteral("Бухгалтерия"), 5001}};
        QList<Row> rows;
        for (int i = 0; i < events.size(); ++i) {
            const auto &[ev, snsn, fio, dep, uid] = events[i];
            Row r{.n = i + 1, .dt = t.addSecs(i * 97), .ev = ev, .snsn = snsn, .fio = fio, .dep = dep, .userId = uid};
            // A row with a name and no user number counts as a visitor, here just the fourth
            // entry. The fifth has neither name nor user and keeps "1".
            r.indication = uid == 0 && !fio.isEmpty() ? QStringLiteral("4") : QStringLiteral("1");
            if (fio.isEmpty())
                r.numKd = QStringLiteral("FFFF0001");
            rows.append(r);
        }
        QVERIFY(addRows(rows));
        // A stop frame with something to see in it.
        QImage frame(640, 480, QImage::Format_RGB32);
        frame.fill(QColor(0x40, 0x50, 0x60));
        {
            // The painter lives in a block of its own and so has finished with the image before it
            // is saved.
            QPainter p(&frame);
            p.fillRect(QRect(200, 120, 240, 300), QColor(0xc0, 0x90, 0x70));
            p.setPen(Qt::white);
            p.setFont(QFont(QStringLiteral("DejaVu Sans"), 28));
            p.drawText(QRect(0, 20, 640, 60), Qt::AlignCenter, QStringLiteral("Камера 1"));
        }
        QByteArray frameBytes;
        QBuffer buffer(&frameBytes);
        buffer.open(QIODevice::WriteOnly);
        frame.save(&buffer, "JPEG", 85);
        QVERIFY(addPicture(1, 0, frameBytes));

        auto v = viewer();
        applyAll(*v);
        // The viewer opens maximised. It is taken back to a normal window of a fixed size, so the
        // measured layout does not depend on the screen.
        v->setWindowState(Qt::WindowNoState);
        v->resize(1280, 800);
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        QCoreApplication::processEvents();
        // The sizes are measured after the window has been shown and the waiting events are
        // handled; before that the layout has not been carried out.
        QCOMPARE(v->pnTop->height(), 205);
        QCOMPARE(v->gbKeys->width(), 511);
        QCOMPARE(v->gbReport->width(), 311);
        QCOMPARE(v->pnImages->height(), 200);
        QCOMPARE(v->pnPhoto->width(), 315);
        // The first row: the staff photo from the ACS and the stop frame.
        QCOMPARE(currentRow(*v), 0);
        QCOMPARE(v->IPhoto->picture().size(), AcsDemo::PersonnelPhotoSize);
        QCOMPARE(v->ICamera->picture().size(), QSize(640, 480));

        // A red row not selected is drawn red.
        const QRect redCell = v->DBGridEh1->visualRect(v->QWork->index(2, ArcWorkModel::FIO));
        // visualRect() counts from the corner of the viewport, so the viewport is grabbed and not
        // the whole grid with its headers.
        const QImage grid = v->DBGridEh1->viewport()->grab().toImage();
        // Index 2 is the entry with code 25. The point lies three pixels from the right edge at
        // half height, away from the name, so that it meets the background.
        const QColor sampled = grid.pixelColor(redCell.right() - 3, redCell.center().y());
        // The limits leave some room around pure red, as a style may shade the cell a little.
        QVERIFY2(sampled.red() > 200 && sampled.green() < 60 && sampled.blue() < 60, qPrintable(sampled.name()));

        QTemporaryDir scratch;
        const QString out = qEnvironmentVariableIsSet("TALMO_SCREENSHOT_DIR")
            ? qEnvironmentVariable("TALMO_SCREENSHOT_DIR")
            : scratch.path();
        QDir().mkpath(out);
        QVERIFY(v->grab().save(out + QStringLiteral("/viewarc-rows.png")));
        // A red row chosen, the menu of the event list open.
        v->ToolBtnNext->trigger();
        v->ToolBtnNext->trigger();
        QCoreApplication::processEvents();
        QVERIFY(v->grab().save(out + QStringLiteral("/viewarc-red-row.png")));
        qInfo("screenshots in %s", qPrintable(out));
    }

    // The demo site's archive in the viewer and the three reports made from
    // it; by hand, with TALMO_DEMO_SITE naming a folder with the demo's
    // Talmo.INI and a copy of its verkas.db (scripts/demo after a minute).
    // The pictures and reports go to TALMO_SCREENSHOT_DIR when set.
    void demoSite()
    {
        const QString demo = qEnvironmentVariable("TALMO_DEMO_SITE");
        // The demo's database is an SQLite file, so the case has no meaning on another backend. It
        // is skipped and not failed, as an ordinary run does not set the variable.
        if (demo.isEmpty() || TestSupport::backend() != u"QSQLITE")
            QSKIP("TALMO_DEMO_SITE not set (SQLite run only)");
        // A program folder of its own: the demo's files stay as they are.
        QTemporaryDir folder;
        for (const char *name : {"Talmo.INI", "verkas.db"})
            QVERIFY(QFile::copy(demo + u'/' + QLatin1String(name), folder.filePath(QLatin1String(name))));
        // A state and a data module of their own, separate from the shared main window. They are
        // declared in the order in which they depend on each other, so the viewer is destroyed
        // first and the folder with the open database last.
        RuntimeState state;
        state.programFolder = folder.path() + u'/';
        state.ini = std::make_unique<IniFile>(folder.filePath(QStringLiteral("Talmo.INI")));
        TDMTalmo demoDm(state);
        QVERIFY(demoDm.ConnectDB(QStringLiteral("verkas"), QStringLiteral("LoginK")));
        // The connection comes first, then events and parameters are read from it; the viewer
        // below is built on a data module that has all three behind it.
        demoDm.PrepareEvents();
        demoDm.SetParams();
        const QString out = qEnvironmentVariableIsSet("TALMO_SCREENSHOT_DIR")
            ? qEnvironmentVariable("TALMO_SCREENSHOT_DIR")
            : folder.path();
        TFViewArc v(state, demoDm, ToolIcons::photoPlaceholder(), ToolIcons::cameraPlaceholder());
        QCOMPARE(boxes(), Boxes());
        // The viewer opens on today's rows, so a copy of the database from an earlier day ends
        // here with this text.
        QVERIFY2(v.QWork->rowCount() > 0, "the demo's archive has no rows of today");
        qInfo("rows of today: %d, the last at %s", v.QWork->rowCount(),
              qPrintable(v.QWork->index(v.QWork->rowCount() - 1, ArcWorkModel::DT).data().toString()));
        v.setWindowState(Qt::WindowNoState);
        v.resize(1280, 800);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        QCoreApplication::processEvents();
        QVERIFY(v.grab().save(out + QStringLiteral("/viewarc-demo.png")));

        v.DERep->setText(out + QStringLiteral("/demo-reports"));
        v.ChImgRep->setChecked(true);
        v.ChStopRep->setChecked(true);
        v.ChColorRep->setChecked(true);
        v.seW->setValue(200);
        v.seH->setValue(200);
        for (QAction *a : {v.ToolBtnRep, v.ToolBtnXls, v.ToolBtnOoo}) {
            // Clears the record before each of the three reports, so that exactly one opened
            // document and no message can be expected each time.
            MessageBox::setRecording(true);
            MessageBox::queueOpenAnswer(true);
            a->trigger();
            QCOMPARE(boxes(), Boxes());
            QCOMPARE(MessageBox::openedDocuments().size(), 1);
            const QFileInfo file(MessageBox::openedDocuments()[0]);
            QVERIFY(file.size() > 0);
            qInfo("%s: %lld bytes", qPrintable(file.absoluteFilePath()), file.size());
        }
    }
};

// The class is declared in this .cpp file, so its moc output is included below; the widgets need a
// QApplication and not the plain core application.
TALMO_DB_TEST_MAIN(TestViewArc, QApplication)
#include "tst_viewarc.moc"
