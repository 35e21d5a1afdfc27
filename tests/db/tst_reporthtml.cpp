// The HTML report: its exact text, escaping, striping and columns, its
// pictures beside it, its errors; and the page as a browser shows it.

#include "ArchiveSite.h"
#include "common/Cp1251.h"
#include "talmo/archive/ReportWriters.h"
#include "tools/AcsFixture.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

using namespace ArchiveSite;

namespace {

// Ends up in the exported staff photo's name as day, month and two-digit year: 7 March 2024 gives
// the 070324 in u..._070324.jpg.
const QDate kToday(2024, 3, 7);
// Holds the five characters that HTML escapes (less-than, greater-than, ampersand, double and
// single quote), so one name exercises each of them in a cell and in the filter line.
const QString kOdd = QStringLiteral("Смит <b>&\"Джо\"'");
// Neither the first letter nor the emoji exists in windows-1251, so the page has to carry them as
// numeric references: U+0141 becomes 321, and the emoji, a surrogate pair in the QString, becomes
// the single number 128512.
const QString kForeign = QStringLiteral("Łukasz Kowalski \U0001F600");
// The colon and the slash stay in the title and the cells but are dropped from the file name,
// where the door reads "Проходная 1 турникет1".
const QString kDoor = QStringLiteral("Проходная 1: турникет/1");

// Takes the expected text from the demo data instead of repeating it here. An unknown code gives
// an empty string, which could match an empty cell, hence the non-empty check at the end of the
// line comparison in wholePage.
QString eventName(int code)
{
    for (const AcsDemo::Event &e : AcsDemo::events()) {
        if (e.n == code)
            return e.text;
    }
    return {};
}

// The applied filter of the report's day.
ArcFilter::Filter dayFilter(const QList<int> &codes = {7, 8, 25}, const QDate &day = kDay)
{
    ArcFilter::Keys keys;
    keys.checkedCodes = codes;
    keys.date1 = day;
    keys.time1 = QStringLiteral("00:00");
    keys.date2 = day;
    keys.time2 = QStringLiteral("23:59");
    return *ArcFilter::build(keys);
}

// One report job with a temporary folder of its own, so pages and pictures of different tests do
// not mix. Members initialise in declaration order: out has to stay above folder, whose value is
// taken from it.
struct Report
{
    QTemporaryDir out;
    QString folder = out.path() + QStringLiteral("/OUT_REPORTS/");
    ReportWriters::Job job;
    // Counts calls of the progress callback and is not reset between writes. Three rows give 3; a
    // report folder that cannot be made leaves it at 0.
    int steps = 0;

    Report(bool striped, bool photo, bool stop, const QString &filterText = {})
    {
        job.options.folder = folder;
        job.options.striped = striped;
        job.options.photo = photo;
        job.options.stopFrame = stop;
        // The box that pictures are fitted into with their proportions kept: 480 × 640 becomes 225
        // × 300, and 1280 × 720 becomes 300 × 168, the 168.75 being cut down.
        job.options.maxWidth = 300;
        job.options.maxHeight = 300;
        job.heading = ReportText::heading(kDoor, ArcFilter::Both, ArcFilter::periodStart(kDay, QStringLiteral("00:00")),
                                          ArcFilter::periodEnd(kDay, QStringLiteral("23:59")));
        job.filterText = filterText;
        // The file name is built from the heading, so the heading must be set first. The filter
        // plays no part in it, which is why a second write with other codes lands on the same
        // file.
        job.file = ReportText::reportFile(folder, job.heading, QStringLiteral(".html"));
    }

    // Returns an empty string on success and the error text otherwise. Rows and pictures are built
    // anew on each call, so the same Report can be written repeatedly.
    QString write(TDMTalmo &dm, const ArcFilter::Filter &filter)
    {
        ReportRows rows(dm, filter, eventNames(dm));
        PictureExport pictures(dm, folder, kToday);
        return ReportWriters::writeHtml(job, rows, pictures, [this] { ++steps; });
    }

    // The page's lines; fails the test when a line does not end in CR LF.
    QStringList lines() const
    {
        // Trouble is signalled by an empty list, not by an assertion: a missing or empty file, a
        // missing final CR LF or a stray CR or LF all end that way, and the caller's checks on the
        // lines then fail.
        const QByteArray bytes = fileBytes(job.file);
        if (bytes.isEmpty() || !bytes.endsWith("\r\n"))
            return {};
        QStringList out = Cp1251::toUnicode(bytes).split(QStringLiteral("\r\n"));
        // The final CR LF leaves an empty piece after the split: "a", CR, LF gives "a" and "".
        // Dropping it makes the count equal the number of lines.
        out.removeLast();
        for (const QString &l : std::as_const(out)) {
            if (l.contains(u'\n') || l.contains(u'\r'))
                return {};
        }
        return out;
    }
};

} // namespace

class TestReportHtml : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_site.setUp());
        m_staff = AcsDemo::holder(AcsDemo::StaffHolder)->userId;
        // The first row is fully filled, and its five seconds do not show on the page. The second
        // has markup characters in name, department and number, and no door name, so the page
        // shows "Дверь 102". The third leaves department and number empty and is tied to a staff
        // member, whose photo is used.
        m_site.add({
            {1, at(kDay, 8, 0, 5), 7, 101, QStringLiteral("Иванов Иван Иванович"), QStringLiteral("Бухгалтерия"),
             QStringLiteral("T1"), QStringLiteral("00A1B2C3"), 1001, 0, 0, 0, QStringLiteral("1"), kDoor},
            {2, at(kDay, 8, 30), 8, 102, kOdd, QStringLiteral("R&D <ООО>"), QStringLiteral("<T2>"),
             QStringLiteral("0000FFFF")},
            {3, at(kDay, 9, 0), 25, 111, kForeign, {}, {}, QStringLiteral("00000001"), 1003, m_staff},
        });
        // Pure colours, to be found again in a rendering.
        m_site.addPicture(1, 1, jpeg({480, 640}, QColor(255, 0, 0)));
        // The second argument picks the kind: 1 is the photo, exported as f1.jpg, and 0 the stop
        // frame, exported as c1.jpg.
        m_site.addPicture(1, 0, jpeg({1280, 720}, QColor(0, 0, 255)));
        // These bytes still get exported as c2.jpg, but the cell stays empty because no size can
        // be read from them.
        m_site.addPicture(2, 0, QByteArray("not a picture"));
    }

    void wholePage()
    {
        Report report(true, true, true, QStringLiteral("ФИО=\"") + kOdd + QStringLiteral("\" "));
        QCOMPARE(report.write(*m_site.dm, dayFilter()), QString());
        QCOMPARE(report.steps, 3);
        // Inside the period the colon of a time turns into an underscore, 00:00 to 00_00, while
        // the colon of the door name is dropped altogether.
        QVERIFY(report.job.file.endsWith(QStringLiteral(
            "/OUT_REPORTS/Отчет о пересечении проходной Проходная 1 турникет1 за период с 05.03.2024 00_00 "
            "по 05.03.2024 23_59.html")));

        // The page title stops at "за период"; the dates follow in the h3 heading alone.
        const QString title = QStringLiteral("Отчет о пересечении проходной Проходная 1: турникет/1 за период");
        const QString td = QStringLiteral("     <td>");
        // Shading falls on the second of the three rows. The two blanks after td are part of the
        // exact text being compared.
        const QString ts = QStringLiteral("     <td  style=\"background-color: rgb(255, 255, 204);\">");
        const QString staffPhoto = QStringLiteral("u%1_070324.jpg").arg(m_staff);
        // Nine columns: seven fixed ones, then photo and stop frame, whose header cells are
        // indented by six blanks instead of five. The blank at the end of the filter text survives
        // before the closing h4.
        const QStringList expected{
            QStringLiteral("<html>"),
            QStringLiteral("<head>"),
            QStringLiteral("<title>") + title + QStringLiteral("</title>"),
            QStringLiteral("<style type=\"text/css\">td {empty-cells:show;}</style>"),
            QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"),
            QStringLiteral("</head>"),
            QStringLiteral("<body>"),
            QStringLiteral("<h3>") + title + QStringLiteral(" с 05.03.2024 00:00 по 05.03.2024 23:59</h3>"),
            QStringLiteral("<h4>ФИО=&quot;Смит &lt;b&gt;&amp;&quot;Джо&quot;&#39;&quot; </h4>"),
            QStringLiteral("<table style=\"text-align: left;\" border=\"1\" cellpadding=\"2\" cellspacing=\"2\">"),
            QStringLiteral("<tbody>"),
            QStringLiteral("  <tr>"),
            QStringLiteral("     <th>Дата и время</th>"),
            QStringLiteral("     <th>Наименование прохода</th>"),
            QStringLiteral("     <th>Событие</th>"),
            QStringLiteral("     <th>ФИО</th>"),
            QStringLiteral("     <th>Таб.№</th>"),
            QStringLiteral("     <th>Подразделение/организация</th>"),
            QStringLiteral("     <th>Hex-код карты</th>"),
            QStringLiteral("      <th>Фотография</th>"),
            QStringLiteral("      <th>Стоп-кадр</th>"),
            QStringLiteral("  </tr>"),
            QStringLiteral("  <tr>"),
            td + QStringLiteral("05.03.24 08:00</td>"),
            td + QStringLiteral("Проходная 1: турникет/1</td>"),
            td + eventName(7) + QStringLiteral("</td>"),
            td + QStringLiteral("Иванов Иван Иванович</td>"),
            td + QStringLiteral("T1</td>"),
            td + QStringLiteral("Бухгалтерия</td>"),
            td + QStringLiteral("00A1B2C3</td>"),
            td + QStringLiteral("<img style=\"width: 225px; height: 300px;\" alt=\"\" src=\"f1.jpg\"></td>"),
            td + QStringLiteral("<img style=\"width: 300px; height: 168px;\" alt=\"\" src=\"c1.jpg\"></td>"),
            QStringLiteral("  </tr>"),
            QStringLiteral("  <tr>"),
            ts + QStringLiteral("05.03.24 08:30</td>"),
            ts + QStringLiteral("Дверь 102</td>"),
            ts + eventName(8) + QStringLiteral("</td>"),
            ts + QStringLiteral("Смит &lt;b&gt;&amp;&quot;Джо&quot;&#39;</td>"),
            ts + QStringLiteral("&lt;T2&gt;</td>"),
            ts + QStringLiteral("R&amp;D &lt;ООО&gt;</td>"),
            ts + QStringLiteral("0000FFFF</td>"),
            ts + QStringLiteral("</td>"), // no photo at all
            ts + QStringLiteral("</td>"), // a stop frame that is no picture
            QStringLiteral("  </tr>"),
            QStringLiteral("  <tr>"),
            td + QStringLiteral("05.03.24 09:00</td>"),
            td + QStringLiteral("Дверь 111</td>"),
            td + eventName(25) + QStringLiteral("</td>"),
            td + QStringLiteral("&#321;ukasz Kowalski &#128512;</td>"),
            td + QStringLiteral("</td>"),
            td + QStringLiteral("</td>"),
            td + QStringLiteral("00000001</td>"),
            // the staff photo of the ACS, 240 × 320
            td
                + QStringLiteral("<img style=\"width: 225px; height: 300px;\" alt=\"\" src=\"%1\"></td>")
                      .arg(staffPhoto),
            td + QStringLiteral("</td>"),
            QStringLiteral("  </tr>"),
            QStringLiteral("</tbody>"),
            QStringLiteral("</table>"),
            QStringLiteral("</body>"),
            QStringLiteral("</html>"),
        };
        const QStringList got = report.lines();
        // Lines are compared before the counts, so a failure names the first differing line
        // instead of two bare numbers. The shorter length bounds the loop; an empty list skips it
        // and fails on the count.
        for (qsizetype i = 0; i < qMin(got.size(), expected.size()); ++i)
            QCOMPARE(got.at(i), expected.at(i));
        QCOMPARE(got.size(), expected.size());
        QVERIFY(!eventName(25).isEmpty());

        for (const QString &picture : {QStringLiteral("f1.jpg"), QStringLiteral("c1.jpg"), staffPhoto})
            QVERIFY2(QFileInfo::exists(report.folder + picture), qPrintable(picture));
        // Nothing but the page and its pictures is left in the folder.
        QStringList files = QDir(report.folder).entryList(QDir::Files, QDir::Name);
        // What remains after the two removals must match exactly, so a leftover temporary file
        // would show up here. The listing is sorted by name, which the expected order relies on.
        files.removeOne(QFileInfo(report.job.file).fileName());
        files.removeOne(QStringLiteral("c2.jpg")); // written, but no picture
        QCOMPARE(files, (QStringList{QStringLiteral("c1.jpg"), QStringLiteral("f1.jpg"), staffPhoto}));
    }

    // Stop frames without photos: eight columns, the eighth the stop frame;
    // no striping; no filter text, no h4 line.
    void stopFramesOnly()
    {
        Report report(false, false, true);
        // One code selects one row, so the cell counts below are the column counts.
        QCOMPARE(report.write(*m_site.dm, dayFilter({7})), QString());
        const QStringList got = report.lines();
        QVERIFY(!got.isEmpty());
        QCOMPARE(got.filter(QStringLiteral("<h4>")).size(), 0);
        // Counting from 0, the table follows the h3 at index 7. With an h4 line it would stand at
        // index 9.
        QCOMPARE(got.at(8),
                 QStringLiteral("<table style=\"text-align: left;\" border=\"1\" cellpadding=\"2\" "
                                "cellspacing=\"2\">"));
        QCOMPARE(got.filter(QStringLiteral("<th>")).size(), 8);
        QCOMPARE(got.filter(QStringLiteral("<th>")).constLast(), QStringLiteral("      <th>Стоп-кадр</th>"));
        // Matches unstyled cells alone, since a shaded cell has a style attribute inside its tag.
        // Eight matches therefore also show that the row is plain.
        QCOMPARE(got.filter(QStringLiteral("<td>")).size(), 8);
        QCOMPARE(got.filter(QStringLiteral("<td>")).constLast(),
                 QStringLiteral("     <td><img style=\"width: 300px; height: 168px;\" alt=\"\" src=\"c1.jpg\"></td>"));
        QCOMPARE(got.filter(QStringLiteral("style=\"background")).size(), 0);
        // The first event does have a photo in the archive; with the column off it must not be
        // exported either.
        QVERIFY(!QFileInfo::exists(report.folder + QStringLiteral("f1.jpg")));
    }

    // A picture whose header names a size no viewer decodes leaves its cell
    // empty, as a picture that is none does.
    void undecodablePictureLeavesTheCellEmpty()
    {
        const QDate day = kDay.addDays(1);
        QByteArray huge = jpeg({64, 48}, QColor(0, 255, 0));
        const qsizetype sof = huge.indexOf(QByteArray("\xFF\xC0", 2));
        QVERIFY(sof > 0);
        for (const int at : {5, 7}) { // height, width: 65000
            huge[sof + at] = char(0xFD);
            huge[sof + at + 1] = char(0xE8);
        }
        m_site.add({{4, at(day, 10, 0), 7, 101, QStringLiteral("Петров Петр"), QStringLiteral("Склад"),
                     QStringLiteral("T4"), QStringLiteral("00000004")}});
        m_site.addPicture(4, 0, huge);
        Report report(false, false, true);
        QCOMPARE(report.write(*m_site.dm, dayFilter({7}, day)), QString());
        const QStringList cells = report.lines().filter(QStringLiteral("<td>"));
        QCOMPARE(cells.size(), 8);
        QCOMPARE(cells.constLast(), QStringLiteral("     <td></td>"));
    }

    void writableChecked()
    {
        QTemporaryDir dir;
        QCOMPARE(ReportWriters::checkWritable(dir.filePath(QStringLiteral("Отчет.html"))), QString());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("Отчет.html"))));
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()); // nothing left
        // An earlier report of that name stays as it was.
        const QString earlier = dir.filePath(QStringLiteral("Вчера.html"));
        QFile f(earlier);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<html>");
        f.close();
        QCOMPARE(ReportWriters::checkWritable(earlier), QString());
        QCOMPARE(fileBytes(earlier), QByteArray("<html>"));
        const QString tooLong = dir.filePath(QString(130, u'Ж') + QStringLiteral(".html"));
        const QString error = ReportWriters::checkWritable(tooLong);
        QVERIFY(error.startsWith(QStringLiteral("Не удалось записать отчет ")));
    }

    // A page written again replaces the earlier one.
    void replaced()
    {
        Report report(false, false, false);
        QCOMPARE(report.write(*m_site.dm, dayFilter()), QString());
        // Three rows of the seven fixed columns, 21 cells; the second write leaves 7, so nothing
        // of the longer page may remain.
        QCOMPARE(report.lines().filter(QStringLiteral("<td>")).size(), 3 * 7);
        QCOMPARE(report.write(*m_site.dm, dayFilter({7})), QString());
        QCOMPARE(report.lines().filter(QStringLiteral("<td>")).size(), 7);
    }

    void errors()
    {
        // A report folder that cannot be made.
        Report blocked(false, true, true);
        // A plain file takes the name the folder needs, so creating the folder fails whatever
        // rights the test runs with.
        QFile blocker(blocked.out.filePath(QStringLiteral("OUT_REPORTS")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString error = blocked.write(*m_site.dm, dayFilter());
        QVERIFY(error.startsWith(QStringLiteral("Не удалось записать отчет ")));
        QVERIFY(error.contains(blocked.job.file));
        QCOMPARE(blocked.steps, 0);

        // A failure half-way leaves the earlier page as it was and no other file.
        Report report(false, false, false);
        QCOMPARE(report.write(*m_site.dm, dayFilter()), QString());
        const QByteArray before = fileBytes(report.job.file);
        ArcFilter::Filter broken = dayFilter();
        // The unknown column makes the database reject the query, after a good page has already
        // been written to the same path.
        broken.conditions += QStringLiteral(" and (NO_SUCH_COLUMN = 1)");
        const QString failed = report.write(*m_site.dm, broken);
        QVERIFY(failed.startsWith(QStringLiteral("Не удалось записать отчет ")));
        QCOMPARE(fileBytes(report.job.file), before);
        // Pictures are off in this report, so the one file left must be the page itself; a partly
        // written file would make it two.
        QCOMPARE(QDir(report.folder).entryList(QDir::Files).size(), 1);
    }

    // A browser reads the page in its code page and shows its pictures.
    void inBrowser()
    {
        if (TestSupport::onServer())
            QSKIP("the page is the same on every backend: checked with SQLite");
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP("chromium is not installed");
        Report report(true, true, true, QStringLiteral("ФИО=\"") + kOdd + QStringLiteral("\" "));
        QCOMPARE(report.write(*m_site.dm, dayFilter()), QString());

        QTemporaryDir work;
        // Setting the variable to a non-empty value keeps the folder, and with it the screenshot,
        // after the test.
        work.setAutoRemove(qEnvironmentVariableIsEmpty("TALMO_KEEP_RENDERINGS"));
        const QString url = QUrl::fromLocalFile(report.job.file).toString(QUrl::FullyEncoded);
        // Starts the browser on the page with the given switches and returns true for a normal
        // exit with code 0. Output is copied when a target is given, and a null pointer skips it.
        auto run = [&](const QStringList &what, QByteArray *output) {
            QProcess p;
            // Browser messages on standard error must stay out of the page text read from standard
            // output.
            p.setProcessChannelMode(QProcess::SeparateChannels);
            p.start(chromium,
                    QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                                QStringLiteral("--disable-gpu"), QStringLiteral("--hide-scrollbars"),
                                QStringLiteral("--user-data-dir=") + work.filePath(QStringLiteral("profile"))}
                        + what + QStringList{url});
            // Waits up to three minutes. After a kill the second wait lets the process end before
            // its QProcess object is destroyed.
            if (!p.waitForFinished(180000)) {
                p.kill();
                p.waitForFinished();
                return false;
            }
            if (output)
                *output = p.readAllStandardOutput();
            return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };

        // The parsed page: Cyrillic read through the declared code page, the
        // odd name as text, three rows with three pictures.
        QByteArray dom;
        QVERIFY(run({QStringLiteral("--dump-dom")}, &dom));
        const QString text = QString::fromUtf8(dom);
        QVERIFY2(text.contains(
                     QStringLiteral("<title>Отчет о пересечении проходной Проходная 1: турникет/1 за период</title>")),
                 qPrintable(text.left(600)));
        // Serialised text escapes the ampersand and angle brackets but not quotes, so those come
        // back as plain characters. The name sits in the shaded row, whose td carries a style
        // attribute; the second form covers that.
        QVERIFY(text.contains(QStringLiteral("<td>Смит &lt;b&gt;&amp;\"Джо\"'</td>"))
                || text.contains(QStringLiteral(">Смит &lt;b&gt;&amp;\"Джо\"'</td>")));
        QVERIFY(text.contains(QStringLiteral("Łukasz Kowalski \U0001F600")));
        // Two pictures from the first row and the staff photo from the third. The four table rows
        // below are the header and three events.
        QCOMPARE(text.count(QStringLiteral("<img ")), 3);
        QCOMPARE(text.count(QStringLiteral("<tr>")), 4);

        // The rendering holds the red photo and the blue stop frame at
        // their cell sizes.
        const QString png = work.filePath(QStringLiteral("page.png"));
        QVERIFY(run({QStringLiteral("--screenshot=") + png, QStringLiteral("--window-size=1400,1000"),
                     QStringLiteral("--virtual-time-budget=10000")},
                    nullptr));
        const QImage shot(png);
        QVERIFY(!shot.isNull());
        qsizetype red = 0;
        qsizetype blue = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Limits rather than exact values, because JPEG shifts pure colours slightly.
                // White and the pale row shading have high green, so neither is counted.
                if (c.red() > 220 && c.green() < 40 && c.blue() < 40)
                    ++red;
                else if (c.blue() > 220 && c.red() < 40 && c.green() < 40)
                    ++blue;
            }
        }
        if (!work.autoRemove())
            qInfo("rendering kept in %s", qPrintable(png));
        // Most of 225 × 300 and 300 × 168 (the edges of a JPEG may blur).
        QVERIFY2(red > 225 * 300 * 9 / 10, qPrintable(QString::number(red)));
        QVERIFY2(blue > 300 * 168 * 9 / 10, qPrintable(QString::number(blue)));
        QVERIFY2(red < 225 * 300 * 11 / 10, qPrintable(QString::number(red)));
        QVERIFY2(blue < 300 * 168 * 11 / 10, qPrintable(QString::number(blue)));
    }

private:
    Site m_site;
    // User id of the demo staff member, set in initTestCase; wholePage needs it for the name of
    // the exported staff photo.
    int m_staff = 0;
};

TALMO_DB_TEST_MAIN(TestReportHtml, QGuiApplication)
#include "tst_reporthtml.moc"
