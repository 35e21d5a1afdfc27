// The workbook report: an Office Open XML workbook written directly as its
// zip package, in the layout of the sheet the operator knows (title, filter,
// headers, one row per archive row, photo and stop frame over their cells).
// Pictures go into the package as they come, stored as they are; the sheet's
// rows and texts go to temporary files until the end, because the column
// widths, fitted to the longest texts, must be declared before them.

#include "PrintPicture.h"
#include "ReportWriters.h"
#include "SheetColumns.h"
#include "SheetPackage.h"
#include "talmo/db/DbError.h"

#include <QDataStream>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>
#include <array>

namespace ReportWriters {

namespace {

using SheetPackage::Package;
using SheetPackage::Spool;

const QString kMain = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
const QString kRel = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QByteArray kXmlHead = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");

// Cell formats of styles.xml, by index.
enum Format { Plain = 0, TitleFormat, FilterFormat, HeaderFormat, CellFormat, StripedCellFormat };

// English Metric Units: 12,700 a point, 9,525 a pixel at 96 per inch.
constexpr qint64 kEmuPerPoint = 12700;
constexpr qint64 kEmuPerPixel = 9525;
constexpr int kDefaultRowPoints = 15;
constexpr int kDefaultColumnPixels = 64;

// The widths of characters of the workbook's default font (11 pt at 96 dpi)
// in pixels, by kind. The library cannot measure text, so AutoFit is this
// estimate: good to a character or so for names, dates and codes.
double charPixels(QChar c)
{
    static const QString narrow = QStringLiteral(" .,:;'!|il");
    static const QString slim = QStringLiteral("()[]{}/\\-_\"`IJfjrt1");
    static const QString wide = QStringLiteral("mwMWШЩЖЮМФшщжюмы@%&");
    if (narrow.contains(c))
        return 3.2;
    if (slim.contains(c))
        return 4.3;
    if (wide.contains(c))
        return 10.5;
    if (c.isDigit())
        return 7.0;
    if (c.isUpper())
        return 8.3;
    return 6.8;
}

// An AutoFit width in characters (the width of the digit 0, 7 px) for the
// longest text of a column, with the cell's margins.
double fitWidth(double textPixels)
{
    return std::min(255.0, (textPixels + 7.0) / 7.0);
}

double textPixels(const QString &text, bool bold)
{
    double px = 0;
    double longest = 0;
    for (const QChar c : text) {
        if (c == u'\n') {
            longest = std::max(longest, px);
            px = 0;
            continue;
        }
        px += charPixels(c);
    }
    longest = std::max(longest, px);
    return bold ? longest * 1.08 : longest;
}

// A column's width in pixels as the spreadsheet draws it: 7 px per character
// of the default font and 5 px of padding.
int columnPixels(double width)
{
    return width < 1 ? int(width * 12 + 0.5) : int(width * 7 + 0.5) + 5;
}

// A column's width as the file holds it: whole pixels over the width of the
// digit 0, in 256ths.
QByteArray storedWidth(int pixels)
{
    return QByteArray::number(double(qint64(pixels / 7.0 * 256)) / 256, 'g', 12);
}

QByteArray cellRef(int col, int row)
{
    return QByteArray(1, char('A' + col)) + QByteArray::number(row);
}

QByteArray stylesXml(bool stripedHeader)
{
    QByteArray s = kXmlHead;
    s += "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
         "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
         "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill>"
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFCCFFCC\"/><bgColor indexed=\"64\"/></patternFill></fill>"
         "</fills><borders count=\"3\"><border><left/><right/><top/><bottom/><diagonal/></border>";
    for (const char *weight : {"medium", "thin"}) {
        s += "<border>";
        for (const char *side : {"left", "right", "top", "bottom"})
            s += QByteArray("<") + side + " style=\"" + weight + "\"><color auto=\"1\"/></" + side + '>';
        s += "<diagonal/></border>";
    }
    s += "</borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
         "<cellXfs count=\"6\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyAlignment=\"1\">"
         "<alignment horizontal=\"center\"/></xf>"
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
         "<alignment horizontal=\"center\"/></xf>";
    s += QByteArray("<xf numFmtId=\"0\" fontId=\"1\" fillId=\"") + (stripedHeader ? "2" : "0")
        + "\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\">"
          "<alignment horizontal=\"center\" vertical=\"center\" wrapText=\"1\"/></xf>";
    s += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"2\" xfId=\"0\" applyBorder=\"1\" applyAlignment=\"1\">"
         "<alignment vertical=\"center\"/></xf>"
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"2\" xfId=\"0\" applyFill=\"1\" applyBorder=\"1\" "
         "applyAlignment=\"1\"><alignment vertical=\"center\"/></xf></cellXfs>"
         "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
         "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
    return s;
}

QByteArray contentTypes(bool drawing)
{
    QByteArray s = kXmlHead;
    s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
         "<Override PartName=\"/docProps/core.xml\" "
         "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
         "<Override PartName=\"/xl/sharedStrings.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
    if (drawing)
        s += "<Override PartName=\"/xl/drawings/drawing1.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>";
    s += "</Types>";
    return s;
}

QByteArray relationships(const QList<std::pair<QByteArray, QByteArray>> &typeAndTarget)
{
    QByteArray s = kXmlHead;
    s += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    int id = 0;
    for (const auto &[type, target] : typeAndTarget)
        s += "<Relationship Id=\"rId" + QByteArray::number(++id) + "\" Type=\"" + type + "\" Target=\"" + target
            + "\"/>";
    s += "</Relationships>";
    return s;
}

const QByteArray kOfficeRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

QByteArray coreXml(const QString &title)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("cp:coreProperties"));
    w.writeAttribute(QStringLiteral("xmlns:cp"),
                     QStringLiteral("http://schemas.openxmlformats.org/package/2006/metadata/core-properties"));
    w.writeAttribute(QStringLiteral("xmlns:dc"), QStringLiteral("http://purl.org/dc/elements/1.1/"));
    w.writeAttribute(QStringLiteral("xmlns:dcterms"), QStringLiteral("http://purl.org/dc/terms/"));
    w.writeAttribute(QStringLiteral("xmlns:xsi"), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"));
    w.writeTextElement(QStringLiteral("dc:title"), title);
    w.writeTextElement(QStringLiteral("dc:creator"), QStringLiteral("Talmo"));
    w.writeStartElement(QStringLiteral("dcterms:created"));
    w.writeAttribute(QStringLiteral("xsi:type"), QStringLiteral("dcterms:W3CDTF"));
    w.writeCharacters(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    w.writeEndDocument();
    return out;
}

// One picture over its cell, as it was placed while the rows came; the
// anchors are written at the end, when the columns' widths are known.
struct Anchor
{
    qint32 col = 0;
    qint32 row = 0;    // zero-based
    qint64 y = 0;      // the row's top
    qint64 cx = 0;     // the picture's size
    qint64 cy = 0;
    qint64 height = 0; // the row's
    qint32 image = 0;  // one-based, xl/media/image<n>.jpeg
    QString name;
};

QDataStream &operator<<(QDataStream &s, const Anchor &a)
{
    return s << a.col << a.row << a.y << a.cx << a.cy << a.height << a.image << a.name;
}

QDataStream &operator>>(QDataStream &s, Anchor &a)
{
    return s >> a.col >> a.row >> a.y >> a.cx >> a.cy >> a.height >> a.image >> a.name;
}

QByteArray anchorXml(const Anchor &a, int id, const QList<qint64> &columnEmu)
{
    const auto columnWidth = [&columnEmu](int c) {
        return c < columnEmu.size() ? columnEmu[c] : kDefaultColumnPixels * kEmuPerPixel;
    };
    qint64 x = 0;
    for (int c = 0; c < a.col; ++c)
        x += columnWidth(c);
    // The far corner: in the cell, or at the start of the next one when the
    // picture fills the cell's width or height.
    int toCol = a.col;
    qint64 colOff = a.cx;
    while (colOff >= columnWidth(toCol)) {
        colOff -= columnWidth(toCol);
        ++toCol;
    }
    int toRow = a.row;
    qint64 rowOff = a.cy;
    if (rowOff >= a.height) {
        rowOff -= a.height;
        ++toRow;
        while (rowOff >= kDefaultRowPoints * kEmuPerPoint) {
            rowOff -= kDefaultRowPoints * kEmuPerPoint;
            ++toRow;
        }
    }
    const auto n = [](qint64 v) { return QByteArray::number(v); };
    return "<xdr:twoCellAnchor editAs=\"oneCell\"><xdr:from><xdr:col>" + n(a.col)
        + "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + n(a.row)
        + "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>" + n(toCol) + "</xdr:col><xdr:colOff>"
        + n(colOff) + "</xdr:colOff><xdr:row>" + n(toRow) + "</xdr:row><xdr:rowOff>" + n(rowOff)
        + "</xdr:rowOff></xdr:to><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" + n(id + 1) + "\" name=\"Picture " + n(id)
        + "\" descr=\"" + a.name.toUtf8().toPercentEncoding("._-")
        + "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr><xdr:blipFill>"
          "<a:blip xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" r:embed=\"rId"
        + n(a.image) + "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm><a:off x=\""
        + n(x) + "\" y=\"" + n(a.y) + "\"/><a:ext cx=\"" + n(a.cx) + "\" cy=\"" + n(a.cy)
        + "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic><xdr:clientData/>"
          "</xdr:twoCellAnchor>";
}

// A text of the shared string table: spaces at its ends kept.
void writeSharedString(QXmlStreamWriter &w, const QString &text)
{
    w.writeStartElement(QStringLiteral("si"));
    w.writeStartElement(QStringLiteral("t"));
    if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()))
        w.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
    w.writeCharacters(text);
    w.writeEndElement();
    w.writeEndElement();
}

} // namespace

QString writeXlsx(const Job &job, ReportRows &rows, PictureExport &pictures, const Step &step,
                  const Finishing &finishing)
{
    const ReportText::Options &o = job.options;
    // The picture columns that stay: the stop frames move to I when the
    // photo column is off, and the sheet ends with H when both are off.
    const int photoCol = o.photo ? SheetColumns::PhotoColumn : -1;
    const int stopCol = o.stopFrame ? (o.photo ? SheetColumns::StopColumn : SheetColumns::PhotoColumn) : -1;
    const int lastCol = SheetColumns::TextColumns - 1 + (o.photo ? 1 : 0) + (o.stopFrame ? 1 : 0);

    Package package(job.file);
    if (!package.open())
        return package.error();
    Spool sheetRows;
    Spool strings; // the shared string table: every text once per cell
    QTemporaryFile anchorFile;
    if (!sheetRows.open() || !strings.open() || !anchorFile.open())
        return QStringLiteral("Не удалось создать временный файл.");
    QDataStream anchors(&anchorFile);
    qint64 stringCount = 0;
    qint64 anchorCount = 0;
    int imageCount = 0;

    const QByteArray spans = " spans=\"1:" + QByteArray::number(lastCol + 1) + "\"";
    QByteArray line;
    const auto textCell = [&](int col, int row, int format, const QString &text) {
        line += "<c r=\"" + cellRef(col, row) + "\" s=\"" + QByteArray::number(format) + '"';
        if (text.isEmpty()) {
            line += "/>";
            return;
        }
        line += " t=\"s\"><v>" + QByteArray::number(stringCount++) + "</v></c>";
        writeSharedString(strings.xml(), text);
    };
    const auto blankCells = [&](int from, int to, int row, int format) {
        for (int c = from; c <= to; ++c)
            line += "<c r=\"" + cellRef(c, row) + "\" s=\"" + QByteArray::number(format) + "\"/>";
    };
    const auto endRow = [&]() {
        line += "</row>";
        const bool ok = sheetRows.write(line);
        line.clear();
        return ok;
    };

    // Rows 1 and 2 merged over A to the last column, row 3 the headers.
    const QStringList &headers = SheetColumns::headers();
    line = "<row r=\"1\"" + spans + '>';
    textCell(0, 1, TitleFormat, SheetColumns::cellText(job.heading.title + job.heading.period));
    blankCells(1, lastCol, 1, TitleFormat);
    endRow();
    line = "<row r=\"2\"" + spans + '>';
    textCell(0, 2, FilterFormat, SheetColumns::cellText(job.filterText));
    blankCells(1, lastCol, 2, FilterFormat);
    endRow();
    line = "<row r=\"3\"" + spans + '>';
    std::array<double, SheetColumns::TextColumns> widest{};
    for (int c = 0; c < SheetColumns::TextColumns; ++c) {
        textCell(c, 3, HeaderFormat, headers[c]);
        widest[size_t(c)] = textPixels(headers[c], true);
    }
    if (photoCol >= 0)
        textCell(photoCol, 3, HeaderFormat, headers[SheetColumns::PhotoColumn]);
    if (stopCol >= 0)
        textCell(stopCol, 3, HeaderFormat, headers[SheetColumns::StopColumn]);
    endRow();

    // Picture columns seW x 24 / 173 characters wide; a picture fills the
    // column's width in points, as far as the row's height allows.
    const double pictureWidth = o.maxWidth * 24.0 / 173.0;
    const int pictureColumnPixels = columnPixels(pictureWidth);
    const int boxWidth = pictureColumnPixels * 3 / 4; // points, whole
    const int rowHeight = o.maxHeight * 153 / 204;    // points, whole
    qint64 y = 3 * kDefaultRowPoints * kEmuPerPoint;  // the top of row 4
    QHash<QString, int> staffImages;                  // a staff photo serves every row of its person

    // A row read ahead: its pictures placed and their print copies being
    // made on the shrinker's threads, waiting for the rows before it.
    struct Placed
    {
        Anchor anchor;
        QFuture<PrintPicture::Picture> print; // none for a staff photo stored before
    };
    struct Ahead
    {
        ArcRow row;
        bool tall = false;
        QList<Placed> pictures;
    };
    PrintPicture::Shrinker shrinker;
    QSet<QString> staffStarted; // staff photos whose print copy is on its way
    const auto readAhead = [&](ArcRow row) {
        Ahead a{std::move(row), false, {}};
        for (const auto &[col, photo] : {std::pair{photoCol, true}, std::pair{stopCol, false}}) {
            if (col < 0)
                continue;
            const PictureExport::Picture p = pictures.rowPicture(photo, a.row);
            if (p.bytes.isEmpty())
                continue;
            // A row that got a picture is as high as the largest one, the
            // others keep the default height.
            a.tall = true;
            const ReportText::Fitted fit = ReportText::fitPicture(PrintPicture::jpegSize(p.bytes), boxWidth, rowHeight);
            if (fit.height <= 0 || fit.width <= 0)
                continue;
            Placed placed;
            placed.anchor.col = col;
            placed.anchor.cx = fit.width * kEmuPerPoint;
            placed.anchor.cy = fit.height * kEmuPerPoint;
            placed.anchor.name = p.name;
            const bool staff = p.name.startsWith(u'u');
            if (!staff || !staffStarted.contains(p.name)) {
                // Stored at about twice the size it is shown at (points to
                // pixels at 96 per inch).
                placed.print = shrinker.start(p.bytes, QSize(qRound(fit.width * 4.0 / 3.0), qRound(fit.height * 4.0 / 3.0)));
                if (staff)
                    staffStarted.insert(p.name);
            }
            a.pictures << placed;
        }
        return a;
    };

    int r = 3;
    QString error;
    const auto writeRow = [&](Ahead &current) {
        const ArcRow &row = current.row;
        ++r;
        const int format = o.striped && r % 2 == 1 ? StripedCellFormat : CellFormat;
        const qint64 height = (current.tall ? rowHeight : kDefaultRowPoints) * kEmuPerPoint;
        for (Placed &placed : current.pictures) {
            Anchor &a = placed.anchor;
            const bool staff = a.name.startsWith(u'u');
            if (staff && staffImages.contains(a.name)) {
                a.image = staffImages.value(a.name);
            } else {
                // A staff photo whose copy an earlier row made and could
                // not use is not there for this row either.
                if (!placed.print.isValid())
                    continue;
                const PrintPicture::Picture print = placed.print.result();
                if (print.jpeg.isEmpty())
                    continue;
                a.image = ++imageCount;
                if (!package.add(QStringLiteral("xl/media/image%1.jpeg").arg(a.image), print.jpeg, true)) {
                    error = package.error();
                    return false;
                }
                if (staff)
                    staffImages.insert(a.name, a.image);
            }
            a.row = r - 1;
            a.y = y;
            a.height = height;
            anchors << a;
            ++anchorCount;
        }
        y += height;

        line = "<row r=\"" + QByteArray::number(r) + '"' + spans;
        if (current.tall)
            line += " ht=\"" + QByteArray::number(rowHeight) + "\" customHeight=\"1\"";
        line += '>';
        const QStringList values = SheetColumns::values(row);
        for (int c = 0; c < SheetColumns::TextColumns; ++c) {
            // Text cells: a card code with leading zeros stays as it is.
            textCell(c, r, format, values[c]);
            widest[size_t(c)] = std::max(widest[size_t(c)], textPixels(values[c], false));
        }
        blankCells(SheetColumns::TextColumns, lastCol, r, format);
        if (!endRow()) {
            error = sheetRows.error();
            return false;
        }
        if (step)
            step();
        return true;
    };
    try {
        if (!walkAhead(rows, shrinker.rowsAhead(), readAhead, writeRow))
            return error;
    } catch (const DbError &e) {
        return e.text();
    }
    strings.flush();
    if (!sheetRows.error().isEmpty() || !strings.error().isEmpty())
        return sheetRows.error().isEmpty() ? strings.error() : sheetRows.error();
    if (anchors.status() != QDataStream::Ok || !anchorFile.flush())
        return anchorFile.errorString();

    // The end: the sheet, its texts and its drawing go into the package, the
    // bar following the bytes (an anchor about as many as its XML).
    constexpr qint64 AnchorBytes = 900;
    SheetPackage::EndProgress end(sheetRows.size() + strings.size() + anchorCount * AnchorBytes, finishing);
    const auto copied = [&end](qint64 n) { end.add(n); };

    QList<qint64> columnEmu;
    QByteArray cols = "<cols>";
    for (int c = 0; c <= lastCol; ++c) {
        const int pixels = c < SheetColumns::TextColumns ? columnPixels(fitWidth(widest[size_t(c)])) : pictureColumnPixels;
        columnEmu << pixels * kEmuPerPixel;
        cols += "<col min=\"" + QByteArray::number(c + 1) + "\" max=\"" + QByteArray::number(c + 1) + "\" width=\""
            + storedWidth(pixels) + "\" customWidth=\"1\"/>";
    }
    cols += "</cols>";
    const QByteArray last = QByteArray(1, char('A' + lastCol));
    QByteArray sheetHead = kXmlHead;
    sheetHead += "<worksheet xmlns=\"" + kMain.toLatin1() + "\" xmlns:r=\"" + kRel.toLatin1() + "\"><dimension ref=\"A1:"
        + last + QByteArray::number(r) + "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/>"
        + "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>" + cols + "<sheetData>";
    QByteArray sheetTail = "</sheetData><mergeCells count=\"2\"><mergeCell ref=\"A1:" + last
        + "1\"/><mergeCell ref=\"A2:" + last
        + "2\"/></mergeCells><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
          "footer=\"0.3\"/>";
    if (anchorCount > 0)
        sheetTail += "<drawing r:id=\"rId1\"/>";
    sheetTail += "</worksheet>";
    if (!(package.begin(QStringLiteral("xl/worksheets/sheet1.xml"), -1, false) && package.data(sheetHead)
          && sheetRows.copyInto(package, copied) && package.data(sheetTail) && package.end()))
        return package.error();

    const QByteArray stringsHead = kXmlHead + "<sst xmlns=\"" + kMain.toLatin1() + "\" count=\""
        + QByteArray::number(stringCount) + "\" uniqueCount=\"" + QByteArray::number(stringCount) + "\">";
    if (!(package.begin(QStringLiteral("xl/sharedStrings.xml"), -1, false) && package.data(stringsHead)
          && strings.copyInto(package, copied) && package.data(QByteArrayLiteral("</sst>")) && package.end()))
        return package.error();

    if (anchorCount > 0) {
        if (!anchorFile.seek(0))
            return anchorFile.errorString();
        if (!(package.begin(QStringLiteral("xl/drawings/drawing1.xml"), -1, false)
              && package.data(kXmlHead
                              + "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/"
                                "spreadsheetDrawing\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">")))
            return package.error();
        QByteArray chunk;
        qint64 inChunk = 0;
        for (qint64 i = 1; i <= anchorCount; ++i) {
            Anchor a;
            anchors >> a;
            if (anchors.status() != QDataStream::Ok)
                return anchorFile.errorString();
            chunk += anchorXml(a, int(i), columnEmu);
            ++inChunk;
            if (chunk.size() >= 256 * 1024 || i == anchorCount) {
                if (!package.data(chunk))
                    return package.error();
                chunk.clear();
                end.add(inChunk * AnchorBytes);
                inChunk = 0;
            }
        }
        if (!(package.data(QByteArrayLiteral("</xdr:wsDr>")) && package.end()))
            return package.error();
        QList<std::pair<QByteArray, QByteArray>> images;
        for (int i = 1; i <= imageCount; ++i)
            images.append({kOfficeRel + "image", "../media/image" + QByteArray::number(i) + ".jpeg"});
        if (!package.add(QStringLiteral("xl/drawings/_rels/drawing1.xml.rels"), relationships(images))
            || !package.add(QStringLiteral("xl/worksheets/_rels/sheet1.xml.rels"),
                            relationships({{kOfficeRel + "drawing", "../drawings/drawing1.xml"}})))
            return package.error();
    }

    const QByteArray workbook = kXmlHead + "<workbook xmlns=\"" + kMain.toLatin1() + "\" xmlns:r=\"" + kRel.toLatin1()
        + "\"><bookViews><workbookView/></bookViews><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"
          "</sheets></workbook>";
    if (!package.add(QStringLiteral("[Content_Types].xml"), contentTypes(anchorCount > 0))
        || !package.add(QStringLiteral("_rels/.rels"),
                        relationships({{kOfficeRel + "officeDocument", "xl/workbook.xml"},
                                       {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                                        "core-properties",
                                        "docProps/core.xml"}}))
        || !package.add(QStringLiteral("docProps/core.xml"), coreXml(job.heading.title + job.heading.period))
        || !package.add(QStringLiteral("xl/workbook.xml"), workbook)
        || !package.add(QStringLiteral("xl/_rels/workbook.xml.rels"),
                        relationships({{kOfficeRel + "worksheet", "worksheets/sheet1.xml"},
                                       {kOfficeRel + "styles", "styles.xml"},
                                       {kOfficeRel + "sharedStrings", "sharedStrings.xml"}}))
        || !package.add(QStringLiteral("xl/styles.xml"), stylesXml(o.striped)) || !package.commit())
        return package.error();
    end.finish();
    return {};
}

} // namespace ReportWriters
