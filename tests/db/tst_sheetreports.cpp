// The two spreadsheet reports read back by a real reader: the workbook and the
// Calc document of a small archive are converted to CSV by LibreOffice
// headless (one run for all of them) and their cells compared with what the
// reports wrote; the packages themselves are opened for what CSV does not
// show: striping, borders, the pictures with their sizes and places, and the
// picture columns the workbook drops. The formats do not hang on the backend:
// SQLite only.

#include "ArchiveSite.h"
#include "talmo/archive/ArcRows.h"
#include "talmo/archive/ReportWriters.h"
#include "talmo/db/MData.h"
#include "tests/support/TestSupport.h"
#include "tools/AcsFixture.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtTest>

#include <algorithm>

#include <archive.h>
#include <archive_entry.h>

namespace {

using ArchiveSite::kDay;

QByteArray jpeg(QSize size, QColor colour, int dpi)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.fillRect(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2), Qt::white);
    p.end();
    // The resolution goes into the JFIF header: the workbook must show the
    // picture at the layout's size whatever it says.
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// The files of a zip package by name, in package order.
QList<std::pair<QString, QByteArray>> unpack(const QString &file)
{
    QList<std::pair<QString, QByteArray>> out;
    struct archive *a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(file).constData(), 64 * 1024) != ARCHIVE_OK) {
        qWarning("%s: %s", qPrintable(file), archive_error_string(a));
        archive_read_free(a);
        return out;
    }
    archive_entry *entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        QByteArray data;
        char buffer[64 * 1024];
        la_ssize_t n;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            data.append(buffer, n);
        if (n < 0)
            qWarning("%s: %s", qPrintable(file), archive_error_string(a));
        out.append({QString::fromUtf8(archive_entry_pathname_utf8(entry)), data});
    }
    archive_read_free(a);
    return out;
}

QByteArray member(const QList<std::pair<QString, QByteArray>> &files, const QString &name)
{
    for (const auto &[n, data] : files) {
        if (n == name)
            return data;
    }
    return {};
}

QStringList names(const QList<std::pair<QString, QByteArray>> &files, const QString &prefix)
{
    QStringList out;
    for (const auto &file : files) {
        if (file.first.startsWith(prefix))
            out << file.first;
    }
    return out;
}

// The pixel sizes of the pictures stored under `prefix`, sorted ("586x330").
QStringList storedSizes(const QList<std::pair<QString, QByteArray>> &files, const QString &prefix)
{
    QStringList out;
    for (const auto &[name, data] : files) {
        if (!name.startsWith(prefix))
            continue;
        const QImage image = QImage::fromData(data, "JPEG");
        out << (image.isNull() ? QStringLiteral("unreadable")
                               : QStringLiteral("%1x%2").arg(image.width()).arg(image.height()));
    }
    out.sort();
    return out;
}

// CSV as LibreOffice writes it: quoted fields may hold separators, doubled
// quotes and line breaks. Trailing empty fields and rows are dropped, so
// that the columns LibreOffice counts as used do not matter.
QList<QStringList> parseCsv(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\n') {
            row << field;
            field.clear();
            rows << row;
            row.clear();
        } else if (c != u'\r') {
            field += c;
        }
    }
    if (!field.isEmpty() || !row.isEmpty()) {
        row << field;
        rows << row;
    }
    for (QStringList &r : rows) {
        while (!r.isEmpty() && r.constLast().isEmpty())
            r.removeLast();
    }
    while (!rows.isEmpty() && rows.constLast().isEmpty())
        rows.removeLast();
    return rows;
}

// --- the archive -------------------------------------------------------------

using ArchiveSite::Rec;

// Pictures of a row: the archived photo (TP 1) and stop frame (TP 0).
struct RowPictures
{
    int n;
    QByteArray photo;
    QByteArray stop;
};

const QString kDoor = QStringLiteral("Проход: \"Главный\" <1> & 2/3");
const QString kStore = QStringLiteral("Склад\\Ворота №2");
const QString kIvanov = QStringLiteral("Иванов Иван Петрович");
const int kStaffUserId = 5001; // Иванов of the demo ACS, a personnel photo of 240 x 320

QList<Rec> archiveRows()
{
    return {
        {1, QDateTime(kDay, QTime(8, 5)), 7, 101, QStringLiteral("О'Брайен \"Том\" <b>&amp;"),
         QStringLiteral("Отдел: \"Снабжение\"/Склад"), QStringLiteral("0012"), QStringLiteral("00A1B2C3"), 0, 0, 0, 0,
         QStringLiteral("1"), kDoor},
        // Spaces a spreadsheet's XML would fold.
        {2, QDateTime(kDay, QTime(8, 6)), 8, 102, QStringLiteral("  Сидоров  Пётр "), QString(), QString(),
         QStringLiteral("000000FF"), 0, 0, 0, 0, QStringLiteral("1"), QStringLiteral("Бухгалтерия")},
        // The staff photo from the ACS, twice: one file serves both rows.
        {3, QDateTime(kDay, QTime(8, 7)), 7, 103, kIvanov, QStringLiteral("Отдел кадров"), QStringLiteral("П-1001"),
         QStringLiteral("0000ABCD"), 0, kStaffUserId, 0, 0, QStringLiteral("1"), kStore},
        {4, QDateTime(kDay, QTime(8, 8)), 8, 103, kIvanov, QStringLiteral("Отдел кадров"), QStringLiteral("П-1001"),
         QStringLiteral("0000ABCD"), 0, kStaffUserId, 0, 0, QStringLiteral("1"), kStore},
    };
}

QList<RowPictures> archivePictures()
{
    return {{1, jpeg({480, 640}, Qt::darkBlue, 300), jpeg({640, 480}, Qt::darkGreen, 72)},
            {3, {}, jpeg({1280, 720}, Qt::darkRed, 96)}};
}

// What the reports must show of a row in columns A to H.
QStringList expectedValues(const Rec &r, const QHash<int, QString> &events)
{
    return {r.dt.toString(QStringLiteral("dd.MM.yy hh:mm")),
            r.door,
            events.value(r.ev),
            r.fio,
            r.tabn,
            r.dep,
            QStringLiteral("Инженер"),
            r.hex};
}

struct Site : ArchiveSite::Site
{
    bool setUpRows()
    {
        if (!setUp())
            return false;
        add(archiveRows());
        for (const RowPictures &p : archivePictures()) {
            if (!p.photo.isEmpty())
                addPicture(p.n, 1, p.photo);
            if (!p.stop.isEmpty())
                addPicture(p.n, 0, p.stop);
        }
        return true;
    }
};

ArcFilter::Filter allRows()
{
    ArcFilter::Keys keys;
    keys.checkedCodes = {7, 8};
    return *ArcFilter::build(keys);
}

// --- the reports of the cases --------------------------------------------------

struct Case
{
    const char *name;
    bool ods;
    bool photo;
    bool stop;
    bool striped;
};

const QList<Case> kCases{
    {"workbook, both pictures, striped", false, true, true, true},
    {"workbook, stop frames only", false, false, true, false},
    {"workbook, no pictures, striped", false, false, false, true},
    {"Calc, both pictures, striped", true, true, true, true},
    {"Calc, stop frames only", true, false, true, false},
    {"Calc, no pictures", true, false, false, false},
};

const QString kFilterText = QStringLiteral("ФИО=\"О'Брайен\" Подразделение=\"A/B: <&>\" ");

struct Made
{
    QString file;    // as the report named it
    QString error;   // the writer's answer
    QString convert; // the copy LibreOffice converts
    int steps = 0;
    QList<std::pair<qint64, qint64>> finishing; // done, total; after the rows
    bool finishingBeforeLastRow = false;
};

// The figures of the layout with seW = seH = 300.
constexpr int kSize = 300;

// --- reading the workbook's XML --------------------------------------------------

struct Xml
{
    // Attributes of every element named `name`, in document order.
    static QList<QXmlStreamAttributes> all(const QByteArray &xml, const QString &name)
    {
        QList<QXmlStreamAttributes> out;
        QXmlStreamReader r(xml);
        while (!r.atEnd()) {
            if (r.readNext() == QXmlStreamReader::StartElement && r.qualifiedName() == name)
                out << r.attributes();
        }
        return out;
    }
};

// A workbook's cells: their style index and type by reference ("A4").
struct WorkbookCells
{
    QHash<QString, int> style;
    QHash<QString, QString> type;
    QHash<int, QString> rowHeight; // sheet row -> ht
    QStringList cols;              // "min:max:width"
    QString dimension;
    QStringList merges;
};

WorkbookCells workbookCells(const QByteArray &sheet)
{
    WorkbookCells w;
    QXmlStreamReader r(sheet);
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = r.attributes();
        if (r.name() == u"c") {
            w.style.insert(a.value(QLatin1String("r")).toString(), a.value(QLatin1String("s")).toInt());
            w.type.insert(a.value(QLatin1String("r")).toString(), a.value(QLatin1String("t")).toString());
        } else if (r.name() == u"row" && a.hasAttribute(QLatin1String("ht"))) {
            w.rowHeight.insert(a.value(QLatin1String("r")).toInt(), a.value(QLatin1String("ht")).toString());
        } else if (r.name() == u"col") {
            w.cols << a.value(QLatin1String("min")).toString() + u':' + a.value(QLatin1String("max")).toString() + u':'
                    + a.value(QLatin1String("width")).toString();
        } else if (r.name() == u"dimension") {
            w.dimension = a.value(QLatin1String("ref")).toString();
        } else if (r.name() == u"mergeCell") {
            w.merges << a.value(QLatin1String("ref")).toString();
        }
    }
    return w;
}

// The fill colour and the border style of each cell format of a workbook.
struct WorkbookStyles
{
    QList<QString> fillOfXf;   // RGB of the solid fill, empty for none
    QList<QString> borderOfXf; // the left border's style
};

WorkbookStyles workbookStyles(const QByteArray &styles)
{
    QList<QString> fills;
    QList<QString> borders;
    WorkbookStyles out;
    QXmlStreamReader r(styles);
    QString section;
    while (!r.atEnd()) {
        const auto t = r.readNext();
        if (t != QXmlStreamReader::StartElement)
            continue;
        const auto a = r.attributes();
        if (r.name() == u"fills" || r.name() == u"borders" || r.name() == u"cellXfs" || r.name() == u"cellStyleXfs")
            section = r.name().toString();
        if (section == u"fills" && r.name() == u"fill")
            fills << QString();
        if (section == u"fills" && r.name() == u"fgColor" && !fills.isEmpty())
            fills.last() = a.value(QLatin1String("rgb")).toString();
        if (section == u"borders" && r.name() == u"border")
            borders << QString();
        if (section == u"borders" && r.name() == u"left" && !borders.isEmpty())
            borders.last() = a.value(QLatin1String("style")).toString();
        if (section == u"cellXfs" && r.name() == u"xf") {
            out.fillOfXf << fills.value(a.value(QLatin1String("fillId")).toInt());
            out.borderOfXf << borders.value(a.value(QLatin1String("borderId")).toInt());
        }
    }
    return out;
}

struct Anchor
{
    int col;
    int row;
    qint64 cx;
    qint64 cy;
};

QList<Anchor> workbookPictures(const QByteArray &drawing)
{
    QList<Anchor> out;
    QXmlStreamReader r(drawing);
    bool inFrom = false;
    QString leaf;
    while (!r.atEnd()) {
        const auto t = r.readNext();
        if (t == QXmlStreamReader::StartElement) {
            if (r.qualifiedName() == u"xdr:twoCellAnchor")
                out << Anchor{-1, -1, 0, 0};
            else if (r.qualifiedName() == u"xdr:from")
                inFrom = true;
            else if (r.qualifiedName() == u"a:ext" && !out.isEmpty()) {
                out.last().cx = r.attributes().value(QLatin1String("cx")).toLongLong();
                out.last().cy = r.attributes().value(QLatin1String("cy")).toLongLong();
            }
            leaf = r.qualifiedName().toString();
        } else if (t == QXmlStreamReader::EndElement) {
            if (r.qualifiedName() == u"xdr:from")
                inFrom = false;
        } else if (t == QXmlStreamReader::Characters && inFrom && !out.isEmpty()) {
            if (leaf == u"xdr:col")
                out.last().col = r.text().toInt();
            else if (leaf == u"xdr:row")
                out.last().row = r.text().toInt();
        }
    }
    return out;
}

// --- reading the Calc document's XML -------------------------------------------

struct OdsCell
{
    QString style;
    QString text;
    QString href; // the picture over it
    QString width;
    QString height;
};

struct OdsRow
{
    QString style;
    QList<OdsCell> cells;
};

struct OdsSheet
{
    QString name;
    QList<OdsRow> rows;
    QStringList columnStyles;                       // one per column
    QHash<QString, QHash<QString, QString>> styles; // name -> property attributes
};

OdsSheet odsSheet(const QByteArray &content)
{
    OdsSheet s;
    QXmlStreamReader r(content);
    QString style;
    OdsCell *cell = nullptr;
    int paragraphs = 0;
    bool inParagraph = false;
    bool inImage = false;
    bool foldedSpace = false;
    bool paragraphStart = false;
    while (!r.atEnd()) {
        const auto t = r.readNext();
        const QString q = r.qualifiedName().toString();
        const auto a = r.attributes();
        if (t == QXmlStreamReader::StartElement) {
            if (q == u"style:style") {
                style = a.value(QLatin1String("style:name")).toString();
            } else if (q.startsWith(u"style:") && q.endsWith(u"-properties")) {
                for (const auto &attr : a)
                    s.styles[style].insert(attr.qualifiedName().toString(), attr.value().toString());
            } else if (q == u"table:table") {
                s.name = a.value(QLatin1String("table:name")).toString();
            } else if (q == u"table:table-column") {
                const int n = std::max(1, a.value(QLatin1String("table:number-columns-repeated")).toInt());
                for (int i = 0; i < n; ++i)
                    s.columnStyles << a.value(QLatin1String("table:style-name")).toString();
            } else if (q == u"table:table-row") {
                s.rows.append({a.value(QLatin1String("table:style-name")).toString(), {}});
            } else if (q == u"table:table-cell" || q == u"table:covered-table-cell") {
                const int n = std::max(1, a.value(QLatin1String("table:number-columns-repeated")).toInt());
                for (int i = 0; i < n; ++i)
                    s.rows.last().cells.append({a.value(QLatin1String("table:style-name")).toString(), {}, {}, {}, {}});
                cell = &s.rows.last().cells.last();
                paragraphs = 0;
            } else if (q == u"text:p" && cell && !inImage) {
                if (paragraphs++ > 0)
                    cell->text += u'\n';
                inParagraph = true;
                paragraphStart = true;
                foldedSpace = false;
            } else if (q == u"text:s" && cell) {
                cell->text += QString(std::max(1, a.value(QLatin1String("text:c")).toInt()), u' ');
                paragraphStart = foldedSpace = false;
            } else if (q == u"text:tab" && cell) {
                cell->text += u'\t';
                paragraphStart = foldedSpace = false;
            } else if (q == u"text:line-break" && cell) {
                cell->text += u'\n';
                paragraphStart = foldedSpace = false;
            } else if (q == u"draw:frame" && cell) {
                cell->width = a.value(QLatin1String("svg:width")).toString();
                cell->height = a.value(QLatin1String("svg:height")).toString();
            } else if (q == u"draw:image" && cell) {
                cell->href = a.value(QLatin1String("xlink:href")).toString();
                inImage = true; // its own paragraph is no text of the cell
            }
        } else if (t == QXmlStreamReader::Characters && cell && inParagraph) {
            // White space as the format reads it: folded to one space, none
            // at a paragraph's start; text:s and text:tab are how to keep it.
            for (const QChar ch : r.text()) {
                if (ch == u' ' || ch == u'\t' || ch == u'\n' || ch == u'\r') {
                    if (!foldedSpace && !paragraphStart)
                        cell->text += u' ';
                    foldedSpace = true;
                    continue;
                }
                cell->text += ch;
                foldedSpace = false;
                paragraphStart = false;
            }
        } else if (t == QXmlStreamReader::EndElement) {
            if (q == u"table:table-cell" || q == u"table:covered-table-cell")
                cell = nullptr;
            else if (q == u"draw:image")
                inImage = false;
            else if (q == u"text:p")
                inParagraph = false;
        }
    }
    return s;
}

QString columnName(int c)
{
    return QString(QChar(u'A' + c));
}

} // namespace

class TestSheetReports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void cells_data();
    void cells();
    void workbookPackage_data();
    void workbookPackage();
    void calcPackage_data();
    void calcPackage();
    void failedReportKeepsTheEarlierOne_data();
    void failedReportKeepsTheEarlierOne();
    void picturesStayWithTheirRows_data();
    void picturesStayWithTheirRows();

private:
    Made make(const Case &c, const QString &folder);
    Site m_site;
    QHash<int, QString> m_events;
    ReportText::Heading m_heading;
    QList<Made> m_made;
    QString m_csvFolder;
    QString m_conversionError;
};

Made TestSheetReports::make(const Case &c, const QString &folder)
{
    Made made;
    ReportWriters::Job job;
    job.options.folder = folder;
    job.options.photo = c.photo;
    job.options.stopFrame = c.stop;
    job.options.striped = c.striped;
    job.options.maxWidth = kSize;
    job.options.maxHeight = kSize;
    job.heading = m_heading;
    job.filterText = kFilterText;
    job.file = ReportText::reportFile(folder, m_heading, c.ods ? QStringLiteral(".ods") : QStringLiteral(".xlsx"));
    made.file = job.file;
    ReportRows rows(*m_site.dm, allRows(), m_events);
    PictureExport pictures(*m_site.dm, folder, kDay);
    const auto step = [&made] {
        ++made.steps;
        made.finishingBeforeLastRow = made.finishingBeforeLastRow || !made.finishing.isEmpty();
    };
    const auto finishing = [&made](qint64 done, qint64 total) { made.finishing.append({done, total}); };
    made.error = c.ods ? ReportWriters::writeOds(job, rows, pictures, step, finishing)
                       : ReportWriters::writeXlsx(job, rows, pictures, step, finishing);
    return made;
}

void TestSheetReports::initTestCase()
{
    QVERIFY(m_site.setUpRows());
    m_events = eventNames(*m_site.dm);
    QVERIFY(!m_events.value(7).isEmpty());
    m_heading =
        ReportText::heading(kDoor, ArcFilter::Both, QDateTime(kDay, QTime(0, 0)), QDateTime(kDay, QTime(23, 59)));

    // Every report first, then one LibreOffice run converts them all.
    const QString convertFolder = m_site.dir.filePath(QStringLiteral("convert"));
    QVERIFY(QDir().mkpath(convertFolder));
    QStringList toConvert;
    for (int i = 0; i < kCases.size(); ++i) {
        const QString folder = m_site.dir.filePath(QStringLiteral("case%1/").arg(i));
        QVERIFY(QDir().mkpath(folder));
        Made made = make(kCases[i], folder);
        made.convert =
            convertFolder + QStringLiteral("/case%1.%2").arg(i).arg(QLatin1String(kCases[i].ods ? "ods" : "xlsx"));
        if (made.error.isEmpty())
            QVERIFY(QFile::copy(made.file, made.convert));
        toConvert << made.convert;
        m_made << made;
    }

    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return;
    m_csvFolder = m_site.dir.filePath(QStringLiteral("csv"));
    QProcess lo;
    lo.setProcessChannelMode(QProcess::MergedChannels);
    // A profile of this run's own: parallel runs must not share one.
    const QString profile = QUrl::fromLocalFile(m_site.dir.filePath(QStringLiteral("lo-profile"))).toString();
    lo.start(soffice,
             QStringList{QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                         QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                         QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), QStringLiteral("--outdir"),
                         m_csvFolder}
                 + toConvert);
    if (!lo.waitForFinished(300000)) {
        lo.kill();
        lo.waitForFinished();
        m_conversionError = QStringLiteral("LibreOffice did not finish the conversion");
    } else if (lo.exitCode() != 0) {
        m_conversionError = QStringLiteral("LibreOffice: ") + QString::fromUtf8(lo.readAll());
    }
}

void TestSheetReports::cleanupTestCase()
{
    m_site.dm.reset();
}

void TestSheetReports::cells_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < kCases.size(); ++i)
        QTest::newRow(kCases[i].name) << i;
}

// The cell texts a real reader finds: title, filter, headers, every value of
// the archive rows as text (Cyrillic, leading zeros, quotes, <, &, colons,
// slashes, runs of spaces), picture cells empty.
void TestSheetReports::cells()
{
    QFETCH(int, index);
    const Case &c = kCases[index];
    const Made &made = m_made[index];
    QCOMPARE(made.error, QString());
    QVERIFY2(QFileInfo::exists(made.file), qPrintable(made.file));
    // The forbidden characters of the door's name are gone from the file
    // name, the others kept.
    QVERIFY(QFileInfo(made.file).fileName().startsWith(
        QStringLiteral("Отчет о пересечении проходной Проход Главный 1 & 23 за период")));
    QCOMPARE(made.steps, archiveRows().size());
    // The file's end is told after the last row: from nothing to the whole,
    // never back, of one total.
    QVERIFY(!made.finishingBeforeLastRow);
    QVERIFY(made.finishing.size() >= 2);
    QCOMPARE(made.finishing.constFirst().first, 0);
    QCOMPARE(made.finishing.constLast().first, made.finishing.constLast().second);
    for (qsizetype i = 1; i < made.finishing.size(); ++i) {
        QVERIFY(made.finishing[i].first > made.finishing[i - 1].first);
        QCOMPARE(made.finishing[i].second, made.finishing.constFirst().second);
    }
    if (m_csvFolder.isEmpty())
        QSKIP("soffice (libreoffice-calc-nogui) is not installed");
    QVERIFY2(m_conversionError.isEmpty(), qPrintable(m_conversionError));

    QFile csv(m_csvFolder + u'/' + QFileInfo(made.convert).completeBaseName() + QStringLiteral(".csv"));
    QVERIFY2(csv.open(QIODevice::ReadOnly), qPrintable(csv.fileName()));
    const QList<QStringList> got = parseCsv(csv.readAll());

    QList<QStringList> expected;
    expected << QStringList{m_heading.title + m_heading.period};
    expected << (c.ods ? QStringList{} : QStringList{kFilterText});
    QStringList headers{QStringLiteral("Дата и время"), QStringLiteral("Наименование прохода"),
                        QStringLiteral("Событие"),      QStringLiteral("ФИО"),
                        QStringLiteral("Таб.№"),        QStringLiteral("Подразделение/организация"),
                        QStringLiteral("Должность"),    QStringLiteral("Hex-код карты")};
    // The Calc document keeps both picture headers; the workbook only the
    // columns that are on, the stop frames moving to I without photos.
    if (c.ods || c.photo)
        headers << QStringLiteral("Фотография");
    if (c.ods || c.stop)
        headers << QStringLiteral("Стоп-кадр");
    expected << headers;
    for (const Rec &r : archiveRows()) {
        QStringList values = expectedValues(r, m_events);
        while (!values.isEmpty() && values.constLast().isEmpty())
            values.removeLast();
        expected << values;
    }
    for (QStringList &row : expected) {
        while (!row.isEmpty() && row.constLast().isEmpty())
            row.removeLast();
    }
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(got[i], expected[i]);
}

void TestSheetReports::workbookPackage_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < kCases.size(); ++i) {
        if (!kCases[i].ods)
            QTest::newRow(kCases[i].name) << i;
    }
}

// Striping with colour index 35, borders, text cells, the picture columns
// that stay, row heights, and each picture at its cell with the size of the
// layout in points whatever the resolution its JPEG names.
void TestSheetReports::workbookPackage()
{
    QFETCH(int, index);
    const Case &c = kCases[index];
    const Made &made = m_made[index];
    QCOMPARE(made.error, QString());
    const auto files = unpack(made.file);
    QVERIFY(!files.isEmpty());
    const WorkbookCells cells = workbookCells(member(files, QStringLiteral("xl/worksheets/sheet1.xml")));
    const WorkbookStyles styles = workbookStyles(member(files, QStringLiteral("xl/styles.xml")));

    const int last = 7 + (c.photo ? 1 : 0) + (c.stop ? 1 : 0);
    const int lastRow = 3 + archiveRows().size();
    QCOMPARE(cells.dimension, QStringLiteral("A1:%1%2").arg(columnName(last)).arg(lastRow));
    QCOMPARE(cells.merges,
             (QStringList{QStringLiteral("A1:") + columnName(last) + u'1',
                          QStringLiteral("A2:") + columnName(last) + u'2'}));

    const QString stripe = QStringLiteral("FFCCFFCC");
    for (int col = 0; col <= last; ++col) {
        const QString head = columnName(col) + u'3';
        QCOMPARE(styles.fillOfXf.value(cells.style.value(head)), c.striped ? stripe : QString());
        QCOMPARE(styles.borderOfXf.value(cells.style.value(head)), QStringLiteral("medium"));
        for (int r = 4; r <= lastRow; ++r) {
            const QString ref = columnName(col) + QString::number(r);
            QVERIFY2(cells.style.contains(ref), qPrintable(ref));
            QCOMPARE(styles.fillOfXf.value(cells.style.value(ref)), c.striped && r % 2 == 1 ? stripe : QString());
            QCOMPARE(styles.borderOfXf.value(cells.style.value(ref)), QStringLiteral("thin"));
            // Every value a text: no number or date conversion by the reader.
            if (col < 8 && !expectedValues(archiveRows()[r - 4], m_events)[col].isEmpty())
                QCOMPARE(cells.type.value(ref), QStringLiteral("s"));
        }
    }
    QVERIFY(!cells.style.contains(columnName(last + 1) + u'3'));

    // Picture columns seW x 24 / 173 characters wide (the file adds the
    // library's padding of less than a character).
    const double pictureWidth = kSize * 24.0 / 173.0;
    for (int col = 8; col <= last; ++col) {
        const auto it = std::find_if(cells.cols.begin(), cells.cols.end(), [col](const QString &s) {
            return s.startsWith(QStringLiteral("%1:%1:").arg(col + 1));
        });
        QVERIFY2(it != cells.cols.end(), qPrintable(cells.cols.join(u' ')));
        const double w = it->section(u':', 2).toDouble();
        QVERIFY2(w >= pictureWidth && w < pictureWidth + 1, qPrintable(*it));
    }

    // Pictures: the photo column (I) and the stop frames (J, or I without
    // photos). Column I is 296 px = 222 pt wide, rows 300 x 153 / 204 = 225 pt.
    const int photoCol = c.photo ? 8 : -1;
    const int stopCol = c.stop ? (c.photo ? 9 : 8) : -1;
    const auto emu = [](int points) { return qint64(points) * 12700; };
    QList<Anchor> expected;
    if (photoCol >= 0) {
        expected << Anchor{photoCol, 3, emu(168), emu(225)}; // 480 x 640 at 300 dpi
        expected << Anchor{photoCol, 5, emu(168), emu(225)}; // the staff photo, 240 x 320
        expected << Anchor{photoCol, 6, emu(168), emu(225)};
    }
    if (stopCol >= 0) {
        expected << Anchor{stopCol, 3, emu(222), emu(166)}; // 640 x 480 at 72 dpi
        expected << Anchor{stopCol, 5, emu(222), emu(124)}; // 1280 x 720
    }
    QList<Anchor> got = workbookPictures(member(files, QStringLiteral("xl/drawings/drawing1.xml")));
    const auto order = [](const Anchor &a, const Anchor &b) {
        return std::pair(a.col, a.row) < std::pair(b.col, b.row);
    };
    std::sort(expected.begin(), expected.end(), order);
    std::sort(got.begin(), got.end(), order);
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i) {
        QCOMPARE(std::tuple(got[i].col, got[i].row, got[i].cx, got[i].cy),
                 std::tuple(expected[i].col, expected[i].row, expected[i].cx, expected[i].cy));
    }
    // The staff photo of two rows is stored once.
    const int media = (c.photo ? 2 : 0) + (c.stop ? 2 : 0);
    QCOMPARE(names(files, QStringLiteral("xl/media/")).size(), media);
    // Stored at about twice the shown size (296 x 165 px for the 1280 x 720
    // frame, decoded at half its size); the others are within a quarter of
    // that and kept as they are.
    QStringList sizes;
    if (c.photo)
        sizes << QStringLiteral("240x320") << QStringLiteral("480x640");
    if (c.stop)
        sizes << QStringLiteral("640x360") << QStringLiteral("640x480");
    sizes.sort();
    QCOMPARE(storedSizes(files, QStringLiteral("xl/media/")), sizes);

    // Rows that got a picture file are 225 pt high, the others keep theirs.
    QHash<int, QString> heights;
    if (c.photo || c.stop) {
        heights.insert(4, QStringLiteral("225"));
        heights.insert(6, QStringLiteral("225"));
    }
    if (c.photo)
        heights.insert(7, QStringLiteral("225"));
    QCOMPARE(cells.rowHeight, heights);

    // The picture files went once the workbook held them.
    const QStringList left = QDir(QFileInfo(made.file).path()).entryList({QStringLiteral("*.jpg")}, QDir::Files);
    QCOMPARE(left, QStringList());
}

void TestSheetReports::calcPackage_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < kCases.size(); ++i) {
        if (kCases[i].ods)
            QTest::newRow(kCases[i].name) << i;
    }
}

// The package (mimetype first and stored, a manifest naming every file), the
// sheet "Rep" with its widths, striping #CCFFFF, borders over A3:J(n),
// and the pictures inside the package over their cells at the fitted size.
void TestSheetReports::calcPackage()
{
    QFETCH(int, index);
    const Case &c = kCases[index];
    const Made &made = m_made[index];
    QCOMPARE(made.error, QString());

    QFile raw(made.file);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray head = raw.read(4096);
    // The first local header: "PK\3\4", method 0 (stored), name "mimetype",
    // and the type right after its header.
    QCOMPARE(head.left(4), QByteArray("PK\x03\x04"));
    QCOMPARE(int(uchar(head[8]) | uchar(head[9]) << 8), 0);
    const int nameLength = uchar(head[26]) | uchar(head[27]) << 8;
    const int extraLength = uchar(head[28]) | uchar(head[29]) << 8;
    QCOMPARE(head.mid(30, nameLength), QByteArray("mimetype"));
    QCOMPARE(head.mid(30 + nameLength + extraLength, 46), QByteArray("application/vnd.oasis.opendocument.spreadsheet"));

    const auto files = unpack(made.file);
    QVERIFY(!files.isEmpty());
    QCOMPARE(files.first().first, QStringLiteral("mimetype"));
    QStringList inPackage;
    for (const auto &f : files) {
        if (f.first != u"mimetype" && f.first != u"META-INF/manifest.xml")
            inPackage << f.first;
    }
    QStringList listed;
    for (const auto &a :
         Xml::all(member(files, QStringLiteral("META-INF/manifest.xml")), QStringLiteral("manifest:file-entry"))) {
        if (a.value(QLatin1String("manifest:full-path")) != u"/")
            listed << a.value(QLatin1String("manifest:full-path")).toString();
    }
    inPackage.sort();
    listed.sort();
    QCOMPARE(listed, inPackage);

    const OdsSheet sheet = odsSheet(member(files, QStringLiteral("content.xml")));
    QCOMPARE(sheet.name, QStringLiteral("Rep"));
    const QStringList widths = QStringLiteral("28mm 30mm 30mm 65mm 18mm 60mm 50mm 28mm 60mm 60mm").split(u' ');
    QCOMPARE(sheet.columnStyles.size(), 10);
    for (int col = 0; col < 10; ++col)
        QCOMPARE(sheet.styles.value(sheet.columnStyles[col]).value(QStringLiteral("style:column-width")), widths[col]);

    const int lastRow = 3 + archiveRows().size();
    QCOMPARE(sheet.rows.size(), lastRow);
    const auto property = [&sheet](const QString &style, const char *name) {
        return sheet.styles.value(style).value(QLatin1String(name));
    };
    // Title bold and centred over A1:J1; row 2 empty.
    QCOMPARE(property(sheet.rows[0].cells[0].style, "fo:font-weight"), QStringLiteral("bold"));
    QCOMPARE(property(sheet.rows[0].cells[0].style, "fo:text-align"), QStringLiteral("center"));
    for (const OdsCell &cell : sheet.rows[1].cells)
        QCOMPARE(cell.text, QString());
    // The texts as the format defines them (white space kept by its own
    // elements, not by the reader's goodwill).
    QCOMPARE(sheet.rows[0].cells[0].text, m_heading.title + m_heading.period);
    QCOMPARE(sheet.rows[2].cells[8].text, QStringLiteral("Фотография"));
    QCOMPARE(sheet.rows[2].cells[9].text, QStringLiteral("Стоп-кадр"));
    for (int i = 0; i < archiveRows().size(); ++i) {
        const QStringList values = expectedValues(archiveRows()[i], m_events);
        for (int col = 0; col < values.size(); ++col)
            QCOMPARE(sheet.rows[3 + i].cells[col].text, values[col]);
    }
    for (int r = 3; r <= lastRow; ++r) {
        const OdsRow &row = sheet.rows[r - 1];
        QCOMPARE(row.cells.size(), 10);
        for (int col = 0; col < 10; ++col) {
            const QString style = row.cells[col].style;
            const bool stripedRow = c.striped && r % 2 == 1;
            QCOMPARE(property(style, "fo:background-color"), stripedRow ? QStringLiteral("#ccffff") : QString());
            QVERIFY2(!property(style, "fo:border").isEmpty(),
                     qPrintable(QStringLiteral("%1%2").arg(columnName(col)).arg(r)));
            QCOMPARE(property(style, "style:vertical-align"), QStringLiteral("middle"));
            QCOMPARE(property(style, "fo:font-weight"), r == 3 ? QStringLiteral("bold") : QString());
        }
    }

    // Pictures: photo in I, stop frame in J, 60 mm wide at most and at most
    // 60 mm high; the row as high as the higher one.
    struct Pic
    {
        int row;
        int col;
        QString width;
        QString height;
    };
    QList<Pic> expected;
    if (c.photo)
        expected << Pic{4, 8, QStringLiteral("45mm"), QStringLiteral("60mm")}
                 << Pic{6, 8, QStringLiteral("45mm"), QStringLiteral("60mm")}
                 << Pic{7, 8, QStringLiteral("45mm"), QStringLiteral("60mm")};
    if (c.stop)
        expected << Pic{4, 9, QStringLiteral("60mm"), QStringLiteral("45mm")}
                 << Pic{6, 9, QStringLiteral("60mm"), QStringLiteral("33.75mm")};
    QList<Pic> got;
    QHash<int, QString> rowHeights;
    for (int r = 4; r <= lastRow; ++r) {
        const OdsRow &row = sheet.rows[r - 1];
        if (!row.style.isEmpty())
            rowHeights.insert(r, property(row.style, "style:row-height"));
        for (int col = 0; col < 10; ++col) {
            const OdsCell &cell = row.cells[col];
            if (cell.href.isEmpty())
                continue;
            got << Pic{r, col, cell.width, cell.height};
            QVERIFY2(!member(files, cell.href).isEmpty(), qPrintable(cell.href));
        }
    }
    QCOMPARE(got.size(), expected.size());
    const auto key = [](const Pic &p) { return std::tuple(p.row, p.col, p.width, p.height); };
    std::sort(got.begin(), got.end(), [&](const Pic &a, const Pic &b) { return key(a) < key(b); });
    std::sort(expected.begin(), expected.end(), [&](const Pic &a, const Pic &b) { return key(a) < key(b); });
    for (int i = 0; i < got.size(); ++i)
        QCOMPARE(key(got[i]), key(expected[i]));
    QHash<int, QString> heights;
    if (c.photo || c.stop) {
        heights.insert(4, c.photo ? QStringLiteral("60mm") : QStringLiteral("45mm"));
        heights.insert(6, c.photo ? QStringLiteral("60mm") : QStringLiteral("33.75mm"));
    }
    if (c.photo)
        heights.insert(7, QStringLiteral("60mm"));
    QCOMPARE(rowHeights, heights);
    // The staff photo of two rows is in the package once.
    QCOMPARE(names(files, QStringLiteral("Pictures/")).size(), (c.photo ? 2 : 0) + (c.stop ? 2 : 0));
    // Stored at about twice the shown size: 60 mm is 227 px; the staff
    // photo of 240 x 320 is smaller than that and kept.
    QStringList sizes;
    if (c.photo)
        sizes << QStringLiteral("240x320") << QStringLiteral("360x480");
    if (c.stop)
        sizes << QStringLiteral("480x270") << QStringLiteral("480x360");
    sizes.sort();
    QCOMPARE(storedSizes(files, QStringLiteral("Pictures/")), sizes);
    // The picture files stay in the report folder.
    const QStringList left = QDir(QFileInfo(made.file).path()).entryList({QStringLiteral("*.jpg")}, QDir::Files);
    QCOMPARE(left.size(), (c.photo ? 2 : 0) + (c.stop ? 2 : 0));
}

void TestSheetReports::failedReportKeepsTheEarlierOne_data()
{
    QTest::addColumn<bool>("ods");
    QTest::addColumn<bool>("missingFolder");
    QTest::newRow("workbook, rows fail") << false << false;
    QTest::newRow("Calc, rows fail") << true << false;
    QTest::newRow("workbook, no folder") << false << true;
    QTest::newRow("Calc, no folder") << true << true;
}

// A report that fails answers an error text, and an earlier report of the
// same name stays as it was.
void TestSheetReports::failedReportKeepsTheEarlierOne()
{
    QFETCH(bool, ods);
    QFETCH(bool, missingFolder);
    const QString folder = m_site.dir.filePath(missingFolder ? QStringLiteral("none/") : QStringLiteral("failed/"));
    ReportWriters::Job job;
    job.options.folder = folder;
    // Without pictures: exporting one would make the folder.
    job.options.photo = !missingFolder;
    job.options.stopFrame = !missingFolder;
    job.heading = m_heading;
    job.file = ReportText::reportFile(folder, m_heading, ods ? QStringLiteral(".ods") : QStringLiteral(".xlsx"));
    if (!missingFolder) {
        QVERIFY(QDir().mkpath(folder));
        QFile old(job.file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier report");
    }
    ArcFilter::Filter filter = allRows();
    if (!missingFolder)
        filter.conditions += QStringLiteral(" and NO_SUCH_COLUMN = 1");
    ReportRows rows(*m_site.dm, filter, m_events);
    PictureExport pictures(*m_site.dm, folder, kDay);
    const QString error =
        ods ? ReportWriters::writeOds(job, rows, pictures, {}) : ReportWriters::writeXlsx(job, rows, pictures, {});
    QVERIFY(!error.isEmpty());
    if (missingFolder) {
        QVERIFY(!QFileInfo::exists(job.file));
    } else {
        QFile old(job.file);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("earlier report"));
    }
}

// The hue of a stored picture, read at its corner (the middle is white).
int cornerHue(const QByteArray &jpeg)
{
    const QImage image = QImage::fromData(jpeg, "JPEG");
    return image.isNull() ? -2 : image.pixelColor(2, 2).hsvHue();
}

bool sameHue(int got, int expected)
{
    const int d = std::abs(got - expected) % 360;
    return got >= 0 && std::min(d, 360 - d) <= 8;
}

// The picture a workbook's drawing shows at each (column, sheet row), from
// its anchor through the drawing's relations to the media file.
QHash<std::pair<int, int>, QString> workbookMedia(const QList<std::pair<QString, QByteArray>> &files)
{
    QHash<QString, QString> target;
    for (const QXmlStreamAttributes &a :
         Xml::all(member(files, QStringLiteral("xl/drawings/_rels/drawing1.xml.rels")), QStringLiteral("Relationship")))
        target.insert(a.value(QLatin1String("Id")).toString(),
                      QStringLiteral("xl/") + a.value(QLatin1String("Target")).toString().remove(QStringLiteral("../")));
    QHash<std::pair<int, int>, QString> out;
    const QList<Anchor> anchors = workbookPictures(member(files, QStringLiteral("xl/drawings/drawing1.xml")));
    const QList<QXmlStreamAttributes> blips =
        Xml::all(member(files, QStringLiteral("xl/drawings/drawing1.xml")), QStringLiteral("a:blip"));
    for (int i = 0; i < anchors.size() && i < blips.size(); ++i)
        out.insert({anchors[i].col, anchors[i].row + 1},
                   target.value(blips[i].value(QLatin1String("r:embed")).toString()));
    return out;
}

void TestSheetReports::picturesStayWithTheirRows_data()
{
    QTest::addColumn<bool>("ods");
    QTest::newRow("workbook") << false;
    QTest::newRow("Calc") << true;
}

// Pictures are made print size on several threads while later rows are
// read: over an archive longer than the rows read ahead, with rows without
// pictures between, every row shows its own photo and stop frame.
void TestSheetReports::picturesStayWithTheirRows()
{
    QFETCH(bool, ods);
    Site site;
    QVERIFY(site.setUp());
    constexpr int Rows = 150;
    const auto stopHue = [](int n) { return (n * 47) % 360; };
    const auto photoHue = [](int n) { return (n * 47 + 180) % 360; };
    QList<Rec> recs;
    for (int n = 1; n <= Rows; ++n)
        recs.append({n, QDateTime(kDay, QTime(9, 0).addSecs(n)), 7, 101, QStringLiteral("Пропуск %1").arg(n)});
    site.add(recs);
    for (int n = 1; n <= Rows; ++n) {
        if (n % 4 == 0)
            continue; // a row without pictures
        site.addPicture(n, 0, jpeg({1280, 720}, QColor::fromHsv(stopHue(n), 255, 200), 96));
        if (n % 3 == 0)
            site.addPicture(n, 1, jpeg({480, 640}, QColor::fromHsv(photoHue(n), 255, 200), 96));
    }

    const QString folder = site.dir.filePath(QStringLiteral("many/"));
    QVERIFY(QDir().mkpath(folder));
    ReportWriters::Job job;
    job.options.folder = folder;
    job.options.photo = true;
    job.options.stopFrame = true;
    job.options.maxWidth = kSize;
    job.options.maxHeight = kSize;
    job.heading = m_heading;
    job.file = ReportText::reportFile(folder, m_heading, ods ? QStringLiteral(".ods") : QStringLiteral(".xlsx"));
    ReportRows rows(*site.dm, allRows(), m_events);
    PictureExport pictures(*site.dm, folder, kDay);
    int steps = 0;
    const auto step = [&steps] { ++steps; };
    const QString error = ods ? ReportWriters::writeOds(job, rows, pictures, step)
                              : ReportWriters::writeXlsx(job, rows, pictures, step);
    QCOMPARE(error, QString());
    QCOMPARE(steps, Rows);

    const auto files = unpack(job.file);
    QHash<std::pair<int, int>, QString> shown; // (column, sheet row) -> member
    if (ods) {
        const OdsSheet sheet = odsSheet(member(files, QStringLiteral("content.xml")));
        QCOMPARE(sheet.rows.size(), 3 + Rows);
        for (int r = 4; r <= 3 + Rows; ++r) {
            for (int col : {8, 9}) {
                if (!sheet.rows[r - 1].cells[col].href.isEmpty())
                    shown.insert({col, r}, sheet.rows[r - 1].cells[col].href);
            }
        }
    } else {
        shown = workbookMedia(files);
    }
    int pictureCount = 0;
    for (int n = 1; n <= Rows; ++n) {
        const int sheetRow = 3 + n; // the rows come in the order of their time
        const QString stop = shown.value({9, sheetRow});
        const QString photo = shown.value({8, sheetRow});
        if (n % 4 == 0) {
            QVERIFY2(stop.isEmpty() && photo.isEmpty(), qPrintable(QString::number(n)));
            continue;
        }
        QVERIFY2(sameHue(cornerHue(member(files, stop)), stopHue(n)),
                 qPrintable(QStringLiteral("row %1: %2 hue %3").arg(n).arg(stop).arg(cornerHue(member(files, stop)))));
        ++pictureCount;
        if (n % 3 == 0) {
            QVERIFY2(sameHue(cornerHue(member(files, photo)), photoHue(n)), qPrintable(QString::number(n)));
            ++pictureCount;
        } else {
            QVERIFY2(photo.isEmpty(), qPrintable(QString::number(n)));
        }
    }
    QCOMPARE(shown.size(), pictureCount);
}

QTEST_MAIN(TestSheetReports)
#include "tst_sheetreports.moc"
