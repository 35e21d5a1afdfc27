// The Calc report: an OpenDocument spreadsheet written directly as its zip
// package (libarchive), in the layout the operator knows: sheet "Rep", title
// over A1:J1, the ten headers in row 3, one row per archive row with the photo
// and the stop frame over their cells. Pictures go into the package as they
// come; the sheet's rows go to a temporary file until the end, because the
// row heights they use must be declared before them.

#include "PrintPicture.h"
#include "ReportWriters.h"
#include "SheetColumns.h"
#include "SheetPackage.h"
#include "talmo/db/DbError.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamWriter>

#include <algorithm>

namespace ReportWriters {

namespace {

// Used twice, as the content of the mimetype entry and as the type of the manifest's root entry;
// the two have to agree.
const QString kMimeType = QStringLiteral("application/vnd.oasis.opendocument.spreadsheet");

// Column widths of A to H in hundredths of a millimetre.
constexpr int kColumnWidths[SheetColumns::TextColumns] = {2800, 3000, 3000, 6500, 1800, 6000, 5000, 2800};

// Hundredths of a millimetre as an ODF length ("45mm", "45.37mm").
QString mm(int hundredths)
{
    const QString whole = QString::number(hundredths / 100);
    // The remainder is padded to two digits, as 4505 has to become "45.05mm" and not "45.5mm".
    // Whole millimetres get no fraction.
    const int rest = hundredths % 100;
    if (rest == 0)
        return whole + QStringLiteral("mm");
    return whole + u'.' + QStringLiteral("%1").arg(rest, 2, 10, QChar(u'0')) + QStringLiteral("mm");
}

using SheetPackage::Package;
using SheetPackage::Spool;

// A paragraph of a cell: runs of spaces, tabs and line breaks kept as the
// document's elements, since XML would fold them.
void writeParagraph(QXmlStreamWriter &w, const QString &text)
{
    w.writeStartElement(QStringLiteral("text:p"));
    QString run;
    // Sends the collected characters out before an element is written, to keep text and elements
    // in their order.
    const auto flush = [&] {
        if (!run.isEmpty())
            w.writeCharacters(run);
        run.clear();
    };
    bool atStart = true;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == u' ') {
            qsizetype n = 0;
            while (i + n < text.size() && text[i + n] == u' ')
                ++n;
            // A run of spaces at the start or the end of the text would be dropped by a reader, so
            // it is written wholly as a counted element: "a  " gives "a" and a text:s with a count
            // of 2.
            const bool atEnd = i + n == text.size();
            if (atStart || atEnd) {
                flush();
                w.writeEmptyElement(QStringLiteral("text:s"));
                w.writeAttribute(QStringLiteral("text:c"), QString::number(n));
            } else {
                // Between words one space stays as plain text and the element holds the others: "a
                // b" gives "a ", a text:s with a count of 2, then "b".
                run += u' ';
                if (n > 1) {
                    flush();
                    w.writeEmptyElement(QStringLiteral("text:s"));
                    w.writeAttribute(QStringLiteral("text:c"), QString::number(n - 1));
                }
            }
            i += n;
            atStart = false;
            continue;
        }
        if (c == u'\t') {
            flush();
            w.writeEmptyElement(QStringLiteral("text:tab"));
        } else if (c == u'\n') {
            flush();
            w.writeEmptyElement(QStringLiteral("text:line-break"));
            // Spaces after a line break are leading spaces again and need the counted form.
            atStart = true;
            ++i;
            continue;
        } else if (c != u'\r') {
            // Carriage returns are left out, so CR LF in a value gives one line break.
            run += c;
        }
        atStart = false;
        ++i;
    }
    flush();
    w.writeEndElement();
}

// An empty text leaves a cell with neither type nor paragraph, which the sheet treats as blank,
// while the style still draws its border.
void writeTextCell(QXmlStreamWriter &w, const QString &style, const QString &text)
{
    w.writeStartElement(QStringLiteral("table:table-cell"));
    if (!style.isEmpty())
        w.writeAttribute(QStringLiteral("table:style-name"), style);
    if (!text.isEmpty()) {
        w.writeAttribute(QStringLiteral("office:value-type"), QStringLiteral("string"));
        writeParagraph(w, text);
    }
    w.writeEndElement();
}

// The namespaces the package's documents use.
void writeNamespaces(QXmlStreamWriter &w)
{
    const QList<std::pair<const char *, const char *>> ns{
        {"office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
        {"style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
        {"text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
        {"table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
        {"draw", "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"},
        {"fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
        {"xlink", "http://www.w3.org/1999/xlink"},
        {"dc", "http://purl.org/dc/elements/1.1/"},
        {"meta", "urn:oasis:names:tc:opendocument:xmlns:meta:1.0"},
        {"svg", "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"},
    };
    // These are attributes of the element just started, so the call must follow the root's
    // writeStartElement() before anything else is written.
    for (const auto &[prefix, uri] : ns)
        w.writeAttribute(QStringLiteral("xmlns:") + QString::fromLatin1(prefix), QString::fromLatin1(uri));
    w.writeAttribute(QStringLiteral("office:version"), QStringLiteral("1.2"));
}

// Leaves the style element open for the caller to add its properties; each call needs its own
// writeEndElement(). Cell styles inherit from "Default", which stylesXml() declares.
void writeStyle(QXmlStreamWriter &w, const QString &name, const QString &family)
{
    w.writeStartElement(QStringLiteral("style:style"));
    w.writeAttribute(QStringLiteral("style:name"), name);
    w.writeAttribute(QStringLiteral("style:family"), family);
    if (family == u"table-cell")
        w.writeAttribute(QStringLiteral("style:parent-style-name"), QStringLiteral("Default"));
}

// The weight is set separately for Western, Asian and complex scripts. It writes a properties
// element of its own, so it belongs inside an open style, after the cell properties.
void writeBold(QXmlStreamWriter &w)
{
    w.writeEmptyElement(QStringLiteral("style:text-properties"));
    w.writeAttribute(QStringLiteral("fo:font-weight"), QStringLiteral("bold"));
    w.writeAttribute(QStringLiteral("style:font-weight-asian"), QStringLiteral("bold"));
    w.writeAttribute(QStringLiteral("style:font-weight-complex"), QStringLiteral("bold"));
}

// A cell of the bordered range A3:J(n): a thin line all round, the text
// centred vertically, the stripe's colour when asked.
void writeGridCellStyle(QXmlStreamWriter &w, const QString &name, bool bold, bool striped)
{
    writeStyle(w, name, QStringLiteral("table-cell"));
    w.writeEmptyElement(QStringLiteral("style:table-cell-properties"));
    w.writeAttribute(QStringLiteral("fo:border"), QStringLiteral("0.06pt solid #000000"));
    w.writeAttribute(QStringLiteral("style:vertical-align"), QStringLiteral("middle"));
    if (striped)
        w.writeAttribute(QStringLiteral("fo:background-color"), QStringLiteral("#ccffff"));
    if (bold)
        writeBold(w);
    w.writeEndElement();
}

// The one place where the name of a row style is made: the rows refer to it and contentHead()
// declares it. Height 2250 gives "ro2250", so rows of equal height share a style.
QString rowStyle(int height)
{
    return QStringLiteral("ro") + QString::number(height);
}

// content.xml up to the first row of the sheet: the automatic styles (the row
// heights the pictures asked for among them) and the columns.
QByteArray contentHead(const ReportText::Options &o, const QSet<int> &rowHeights)
{
    // Returns unfinished XML on purpose: document, body, spreadsheet and table stay open for the
    // rows. The empty writeCharacters() at the end makes the writer close the tag of the last
    // column, which it would otherwise hold back, and the rows would then land inside that tag.
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("office:document-content"));
    writeNamespaces(w);
    w.writeStartElement(QStringLiteral("office:automatic-styles"));

    const auto column = [&w](const QString &name, int width) {
        writeStyle(w, name, QStringLiteral("table-column"));
        w.writeEmptyElement(QStringLiteral("style:table-column-properties"));
        w.writeAttribute(QStringLiteral("fo:break-before"), QStringLiteral("auto"));
        w.writeAttribute(QStringLiteral("style:column-width"), mm(width));
        w.writeEndElement();
    };
    for (int c = 0; c < SheetColumns::TextColumns; ++c)
        column(QStringLiteral("co") + QChar(u'A' + c), kColumnWidths[c]);
    // The same product as the box width in writeOds(), so a picture fitted to the box does not
    // reach past its column. A largest width of 150 gives 3000, which is "30mm".
    column(QStringLiteral("coPic"), o.maxWidth * 20);

    // A set has no fixed order; sorting gives the styles a stable one.
    QList<int> heights(rowHeights.begin(), rowHeights.end());
    std::sort(heights.begin(), heights.end());
    for (const int h : std::as_const(heights)) {
        writeStyle(w, rowStyle(h), QStringLiteral("table-row"));
        w.writeEmptyElement(QStringLiteral("style:table-row-properties"));
        w.writeAttribute(QStringLiteral("style:row-height"), mm(h));
        // Keeps the declared height; with the optimal height the program could shrink the row to
        // its text and the pictures would overlap the rows below.
        w.writeAttribute(QStringLiteral("style:use-optimal-row-height"), QStringLiteral("false"));
        w.writeAttribute(QStringLiteral("fo:break-before"), QStringLiteral("auto"));
        w.writeEndElement();
    }

    writeStyle(w, QStringLiteral("ceTitle"), QStringLiteral("table-cell"));
    w.writeEmptyElement(QStringLiteral("style:table-cell-properties"));
    w.writeAttribute(QStringLiteral("style:text-align-source"), QStringLiteral("fix"));
    w.writeAttribute(QStringLiteral("style:repeat-content"), QStringLiteral("false"));
    w.writeEmptyElement(QStringLiteral("style:paragraph-properties"));
    w.writeAttribute(QStringLiteral("fo:text-align"), QStringLiteral("center"));
    writeBold(w);
    w.writeEndElement();
    // The header is row 3, an odd one, and writeOds() colours odd rows, so the header takes the
    // stripe along with rows 5, 7 and so on.
    writeGridCellStyle(w, QStringLiteral("ceHead"), true, o.striped);
    writeGridCellStyle(w, QStringLiteral("ceCell"), false, false);
    writeGridCellStyle(w, QStringLiteral("ceCellS"), false, true);

    // Pictures as they are: no line, no shadow.
    writeStyle(w, QStringLiteral("grPic"), QStringLiteral("graphic"));
    w.writeEmptyElement(QStringLiteral("style:graphic-properties"));
    w.writeAttribute(QStringLiteral("draw:stroke"), QStringLiteral("none"));
    w.writeAttribute(QStringLiteral("draw:fill"), QStringLiteral("none"));
    w.writeAttribute(QStringLiteral("draw:shadow"), QStringLiteral("hidden"));
    w.writeEndElement();

    w.writeEndElement(); // automatic-styles
    w.writeStartElement(QStringLiteral("office:body"));
    w.writeStartElement(QStringLiteral("office:spreadsheet"));
    w.writeStartElement(QStringLiteral("table:table"));
    w.writeAttribute(QStringLiteral("table:name"), QStringLiteral("Rep"));
    for (int c = 0; c < SheetColumns::TextColumns; ++c) {
        w.writeEmptyElement(QStringLiteral("table:table-column"));
        w.writeAttribute(QStringLiteral("table:style-name"), QStringLiteral("co") + QChar(u'A' + c));
    }
    w.writeEmptyElement(QStringLiteral("table:table-column"));
    w.writeAttribute(QStringLiteral("table:style-name"), QStringLiteral("coPic"));
    w.writeAttribute(QStringLiteral("table:number-columns-repeated"), QStringLiteral("2"));
    // Closed by hand in contentTail(): the rows come between.
    w.writeCharacters(QString());
    return out;
}

// Closes what contentHead() left open, innermost first. The two must be changed together.
QByteArray contentTail()
{
    return QByteArrayLiteral("</table:table></office:spreadsheet></office:body></office:document-content>");
}

// Holds just the "Default" cell style, the parent named by writeStyle(). The empty style element
// needs no end of its own: writeEndElement() closes office:styles and writeEndDocument() the root.
QByteArray stylesXml()
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("office:document-styles"));
    writeNamespaces(w);
    w.writeStartElement(QStringLiteral("office:styles"));
    w.writeEmptyElement(QStringLiteral("style:style"));
    w.writeAttribute(QStringLiteral("style:name"), QStringLiteral("Default"));
    w.writeAttribute(QStringLiteral("style:family"), QStringLiteral("table-cell"));
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// The title may hold any characters, as the writer escapes them. The creation date is local time
// without a zone.
QByteArray metaXml(const QString &title)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("office:document-meta"));
    writeNamespaces(w);
    w.writeStartElement(QStringLiteral("office:meta"));
    w.writeTextElement(QStringLiteral("meta:generator"), QStringLiteral("Talmo"));
    w.writeTextElement(QStringLiteral("dc:title"), title);
    w.writeTextElement(QStringLiteral("meta:creation-date"),
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")));
    w.writeEndDocument();
    return out;
}

void writeManifestEntry(QXmlStreamWriter &w, const QString &path, const QString &type)
{
    w.writeEmptyElement(QStringLiteral("manifest:file-entry"));
    w.writeAttribute(QStringLiteral("manifest:full-path"), path);
    // The version belongs to the entry of the package itself, "/", not to those of its parts.
    if (path == u"/")
        w.writeAttribute(QStringLiteral("manifest:version"), QStringLiteral("1.2"));
    w.writeAttribute(QStringLiteral("manifest:media-type"), type);
}

// Lists the parts known beforehand and leaves the root element open, as contentHead() does. The
// picture entries follow from the temporary file, then the closing tag. The empty
// writeCharacters() completes the last entry's tag.
QByteArray manifestHead()
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("manifest:manifest"));
    w.writeAttribute(QStringLiteral("xmlns:manifest"),
                     QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"));
    w.writeAttribute(QStringLiteral("manifest:version"), QStringLiteral("1.2"));
    writeManifestEntry(w, QStringLiteral("/"), kMimeType);
    for (const char *file : {"content.xml", "styles.xml", "meta.xml"})
        writeManifestEntry(w, QString::fromLatin1(file), QStringLiteral("text/xml"));
    w.writeCharacters(QString());
    return out;
}

// One picture over its cell: at the cell's top left corner, with the size
// that fits the column's width and the largest height.
void writeFrame(QXmlStreamWriter &w, const QString &href, const ReportText::Fitted &fit)
{
    // The sizes are hundredths of a millimetre. The frame has to be written inside the open cell
    // it belongs to, and href must be the exact name of the picture's entry in the package.
    w.writeStartElement(QStringLiteral("draw:frame"));
    w.writeAttribute(QStringLiteral("draw:style-name"), QStringLiteral("grPic"));
    w.writeAttribute(QStringLiteral("svg:width"), mm(fit.width));
    w.writeAttribute(QStringLiteral("svg:height"), mm(fit.height));
    w.writeAttribute(QStringLiteral("svg:x"), QStringLiteral("0mm"));
    w.writeAttribute(QStringLiteral("svg:y"), QStringLiteral("0mm"));
    w.writeStartElement(QStringLiteral("draw:image"));
    w.writeAttribute(QStringLiteral("xlink:href"), href);
    w.writeAttribute(QStringLiteral("xlink:type"), QStringLiteral("simple"));
    w.writeAttribute(QStringLiteral("xlink:show"), QStringLiteral("embed"));
    w.writeAttribute(QStringLiteral("xlink:actuate"), QStringLiteral("onLoad"));
    w.writeEmptyElement(QStringLiteral("text:p"));
    w.writeEndElement();
    w.writeEndElement();
}

// An empty href stands for no picture: the cell is then written with its style alone.
struct Picture
{
    QString href; // inside the package
    ReportText::Fitted fit;
};

} // namespace

QString writeOds(const Job &job, ReportRows &rows, PictureExport &pictures, const Step &step,
                 const Finishing &finishing)
{
    const ReportText::Options &o = job.options;
    const int boxWidth = o.maxWidth * 20; // hundredths of a millimetre
    const int maxHeight = o.maxHeight * 20;

    Package package(job.file);
    if (!package.open())
        return package.error();
    // First and stored, so that the package tells its kind at a fixed place.
    if (!package.add(QStringLiteral("mimetype"), kMimeType.toLatin1(), true))
        return package.error();

    // The sheet's rows and the manifest's picture entries, written as they
    // come. Elements are named with their prefixes; the namespaces are
    // declared by the documents' heads.
    Spool body;
    Spool manifest;
    if (!body.open() || !manifest.open())
        return QStringLiteral("Не удалось создать временный файл.");
    QXmlStreamWriter &w = body.xml();
    QXmlStreamWriter &m = manifest.xml();

    // Row 1: the title over A1:J1; row 2 empty; row 3 the ten headers.
    w.writeStartElement(QStringLiteral("table:table-row"));
    w.writeStartElement(QStringLiteral("table:table-cell"));
    w.writeAttribute(QStringLiteral("table:style-name"), QStringLiteral("ceTitle"));
    w.writeAttribute(QStringLiteral("table:number-columns-spanned"), QStringLiteral("10"));
    w.writeAttribute(QStringLiteral("table:number-rows-spanned"), QStringLiteral("1"));
    w.writeAttribute(QStringLiteral("office:value-type"), QStringLiteral("string"));
    writeParagraph(w, SheetColumns::cellText(job.heading.title + job.heading.period));
    w.writeEndElement();
    w.writeEmptyElement(QStringLiteral("table:covered-table-cell"));
    w.writeAttribute(QStringLiteral("table:number-columns-repeated"), QStringLiteral("9"));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("table:table-row"));
    w.writeEmptyElement(QStringLiteral("table:table-cell"));
    w.writeAttribute(QStringLiteral("table:number-columns-repeated"), QStringLiteral("10"));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("table:table-row"));
    for (const QString &h : SheetColumns::headers())
        writeTextCell(w, QStringLiteral("ceHead"), h);
    w.writeEndElement();

    QSet<int> rowHeights;
    QSet<QString> packed;  // a staff photo serves every row of its person
    QSet<QString> started; // pictures whose print copy is on its way (or was made)
    PrintPicture::Shrinker shrinker;
    // One picture of a row read ahead: exported and fitted, its print copy
    // being made on the shrinker's threads.
    struct Pending
    {
        Picture picture;
        QFuture<PrintPicture::Picture> print; // none when an earlier row makes it
    };
    struct Ahead
    {
        ArcRow row;
        Pending photo;
        Pending stop;
    };
    // Exports one picture of the row; nothing when the row has none or it
    // cannot be read.
    const auto readPicture = [&](bool photo, const ArcRow &row) -> Pending {
        const QString file = pictures.exportRowPicture(photo, row);
        if (file.isEmpty())
            return {};
        const ReportText::Fitted fit = ReportText::fitPicture(file, boxWidth, maxHeight);
        if (fit.height <= 0)
            return {};
        Pending p{{QStringLiteral("Pictures/") + QFileInfo(file).fileName(), fit}, {}};
        if (!started.contains(p.picture.href)) {
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                return {};
            // Stored at about twice the size the sheet shows it (hundredths
            // of a millimetre to pixels at 96 per inch).
            const QSize shown(qRound(fit.width * 96 / 2540.0), qRound(fit.height * 96 / 2540.0));
            p.print = shrinker.start(f.readAll(), shown);
            started.insert(p.picture.href);
        }
        return p;
    };
    // The picture in its cell once its copy is in the package; nothing when
    // it could not be made (nor, then, for a later row of the same picture).
    QString pictureError;
    const auto place = [&](Pending &p) -> Picture {
        if (p.picture.href.isEmpty() || packed.contains(p.picture.href))
            return p.picture;
        if (!p.print.isValid())
            return {};
        const PrintPicture::Picture print = p.print.result();
        if (print.jpeg.isEmpty())
            return {};
        if (!package.add(p.picture.href, print.jpeg, true)) {
            pictureError = package.error();
            return {};
        }
        packed.insert(p.picture.href);
        writeManifestEntry(m, p.picture.href, QStringLiteral("image/jpeg"));
        return p.picture;
    };

    const auto readRow = [&](ArcRow row) {
        Ahead a{std::move(row), {}, {}};
        if (o.photo)
            a.photo = readPicture(true, a.row);
        if (o.stopFrame)
            a.stop = readPicture(false, a.row);
        return a;
    };
    int r = 3;
    const auto writeRow = [&](Ahead &current) {
        ++r;
        const QString style = o.striped && r % 2 == 1 ? QStringLiteral("ceCellS") : QStringLiteral("ceCell");
        const Picture photo = place(current.photo);
        const Picture stop = place(current.stop);
        if (!pictureError.isEmpty())
            return false;
        const int height = std::max(photo.fit.height, stop.fit.height);

        w.writeStartElement(QStringLiteral("table:table-row"));
        if (height > 0) {
            rowHeights.insert(height);
            w.writeAttribute(QStringLiteral("table:style-name"), rowStyle(height));
        }
        const QStringList values = SheetColumns::values(current.row);
        for (const QString &v : values)
            writeTextCell(w, style, v);
        for (const Picture *p : {&photo, &stop}) {
            w.writeStartElement(QStringLiteral("table:table-cell"));
            w.writeAttribute(QStringLiteral("table:style-name"), style);
            if (!p->href.isEmpty())
                writeFrame(w, p->href, p->fit);
            w.writeEndElement();
        }
        w.writeEndElement();
        if (step)
            step();
        return true;
    };
    try {
        if (!walkAhead(rows, shrinker.rowsAhead(), readRow, writeRow))
            return pictureError;
    } catch (const DbError &e) {
        return e.text();
    }
    body.flush();
    manifest.flush(); // ends the last entry's tag
    if (!body.error().isEmpty() || !manifest.error().isEmpty())
        return body.error().isEmpty() ? manifest.error() : body.error();

    // The end: the rows and the manifest go into the package, the bar
    // following the bytes.
    SheetPackage::EndProgress end(body.size() + manifest.size(), finishing);
    const auto copied = [&end](qint64 n) { end.add(n); };
    const QByteArray head = contentHead(o, rowHeights);
    const QByteArray tail = contentTail();
    if (!(package.begin(QStringLiteral("content.xml"), head.size() + body.size() + tail.size(), false)
          && package.data(head) && body.copyInto(package, copied) && package.data(tail) && package.end()))
        return package.error();
    if (!package.add(QStringLiteral("styles.xml"), stylesXml())
        || !package.add(QStringLiteral("meta.xml"), metaXml(job.heading.title + job.heading.period)))
        return package.error();
    const QByteArray manifestStart = manifestHead();
    const QByteArray manifestEnd = QByteArrayLiteral("</manifest:manifest>");
    if (!(package.begin(QStringLiteral("META-INF/manifest.xml"),
                        manifestStart.size() + manifest.size() + manifestEnd.size(), false)
          && package.data(manifestStart) && manifest.copyInto(package, copied) && package.data(manifestEnd)
          && package.end()))
        return package.error();
    if (!package.commit())
        return package.error();
    end.finish();
    return {};
}

} // namespace ReportWriters
