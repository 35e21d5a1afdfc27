// The workbook report: an Office Open XML workbook written with libxlsxwriter
// in the layout of the sheet the operator knows (title, filter, headers, one
// row per archive row, photo and stop frame over their cells).

#include "DbError.h"
#include "PrintPicture.h"
#include "ReportWriters.h"
#include "SheetColumns.h"

#include <QFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <memory>

namespace ReportWriters {

namespace {

// Colour index 35 of the standard 56-colour palette (light green).
constexpr lxw_color_t kStripe = 0xCCFFCC;

// The size and resolution of a JPEG as the workbook library reads them: the
// size from the frame header, the resolution from the APP0 segment (dots per
// inch or per centimetre), 96 dpi when it gives none. The library scales a
// picture by 96 / dpi, so the scale given to it must undo exactly that.
struct JpegGeometry
{
    int width = 0;
    int height = 0;
    double xDpi = 96;
    double yDpi = 96;
};

bool readJpegGeometry(const QString &file, JpegGeometry &g)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const auto u16 = [](const QByteArray &b, int at) { return int((uchar(b[at]) << 8) | uchar(b[at + 1])); };
    if (f.read(2) != QByteArray("\xFF\xD8", 2))
        return false;
    int width = 0;
    int height = 0;
    double xDpi = 0;
    double yDpi = 0;
    for (;;) {
        const QByteArray head = f.read(4);
        if (head.size() < 4)
            break;
        const int marker = u16(head, 0);
        const int length = u16(head, 2);
        if (marker == 0xFFDA || length < 2)
            break;
        const QByteArray body = f.read(length - 2);
        if (body.size() < length - 2)
            break;
        const bool sof = (marker & 0xFFF0) == 0xFFC0 && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC;
        if (sof && body.size() >= 5) {
            height = u16(body, 1);
            width = u16(body, 3);
        }
        if (marker == 0xFFE0 && body.size() >= 12) {
            const int units = uchar(body[7]);
            const int xd = u16(body, 8);
            const int yd = u16(body, 10);
            if (units == 1) {
                xDpi = xd;
                yDpi = yd;
            } else if (units == 2) {
                xDpi = xd * 2.54;
                yDpi = yd * 2.54;
            }
        }
    }
    if (width <= 0 || height <= 0)
        return false;
    g.width = width;
    g.height = height;
    g.xDpi = xDpi > 0 ? xDpi : 96;
    g.yDpi = yDpi > 0 ? yDpi : 96;
    return true;
}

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

struct WorkbookFree
{
    void operator()(lxw_workbook *w) const { lxw_workbook_free(w); }
};

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

} // namespace

QString writeXlsx(const Job &job, ReportRows &rows, PictureExport &pictures, const Step &step)
{
    const ReportText::Options &o = job.options;
    // The picture columns that stay: the stop frames move to I when the
    // photo column is off, and the sheet ends with H when both are off.
    const int photoCol = o.photo ? SheetColumns::PhotoColumn : -1;
    const int stopCol = o.stopFrame ? (o.photo ? SheetColumns::StopColumn : SheetColumns::PhotoColumn) : -1;
    const int lastCol = SheetColumns::TextColumns - 1 + (o.photo ? 1 : 0) + (o.stopFrame ? 1 : 0);

    // Pictures are inserted by file name: the library reads them at the close
    // one after the other, so that no picture stays in memory. The files go
    // once the workbook holds them.
    QStringList pictureFiles;
    const auto removePictures = [&pictureFiles] {
        for (const QString &file : std::as_const(pictureFiles))
            QFile::remove(file);
    };

    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE; // pictures are anchored by the row heights it keeps
    const QByteArray fileName = QFile::encodeName(job.file);
    std::unique_ptr<lxw_workbook, WorkbookFree> book(workbook_new_opt(fileName.constData(), &options));
    if (!book)
        return QStringLiteral("Не удалось создать книгу.");
    lxw_worksheet *sheet = workbook_add_worksheet(book.get(), nullptr);
    if (!sheet)
        return QStringLiteral("Не удалось создать лист книги.");

    lxw_format *title = workbook_add_format(book.get());
    format_set_bold(title);
    format_set_align(title, LXW_ALIGN_CENTER);
    lxw_format *filter = workbook_add_format(book.get());
    format_set_align(filter, LXW_ALIGN_CENTER);
    lxw_format *header = workbook_add_format(book.get());
    format_set_bold(header);
    format_set_text_wrap(header);
    format_set_align(header, LXW_ALIGN_CENTER);
    format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);
    format_set_border(header, LXW_BORDER_MEDIUM);
    if (o.striped)
        format_set_bg_color(header, kStripe);
    std::array<lxw_format *, 2> cell{}; // plain, striped
    for (size_t i = 0; i < cell.size(); ++i) {
        cell[i] = workbook_add_format(book.get());
        format_set_border(cell[i], LXW_BORDER_THIN);
        format_set_align(cell[i], LXW_ALIGN_VERTICAL_CENTER);
    }
    format_set_bg_color(cell[1], kStripe);

    const QStringList &headers = SheetColumns::headers();
    worksheet_merge_range(sheet, 0, 0, 0, lxw_col_t(lastCol), utf8(SheetColumns::cellText(job.heading.title + job.heading.period)).constData(),
                          title);
    worksheet_merge_range(sheet, 1, 0, 1, lxw_col_t(lastCol), utf8(SheetColumns::cellText(job.filterText)).constData(),
                          filter);
    std::array<double, SheetColumns::TextColumns> widest{};
    for (int c = 0; c < SheetColumns::TextColumns; ++c) {
        worksheet_write_string(sheet, 2, lxw_col_t(c), utf8(headers[c]).constData(), header);
        widest[size_t(c)] = textPixels(headers[c], true);
    }
    if (photoCol >= 0)
        worksheet_write_string(sheet, 2, lxw_col_t(photoCol), utf8(headers[SheetColumns::PhotoColumn]).constData(),
                               header);
    if (stopCol >= 0)
        worksheet_write_string(sheet, 2, lxw_col_t(stopCol), utf8(headers[SheetColumns::StopColumn]).constData(),
                               header);

    // Picture columns seW x 24 / 173 characters wide; a picture fills the
    // column's width in points, as far as the row's height allows.
    const double pictureWidth = o.maxWidth * 24.0 / 173.0;
    for (const int c : {photoCol, stopCol}) {
        if (c >= 0)
            worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), pictureWidth, nullptr);
    }
    const int boxWidth = columnPixels(pictureWidth) * 3 / 4; // points, whole
    const int rowHeight = o.maxHeight * 153 / 204;           // points, whole

    // One picture over its cell; false when none was placed.
    const auto place = [&](lxw_row_t r, int col, const QString &file) {
        pictureFiles << file;
        worksheet_set_row(sheet, r, rowHeight, nullptr);
        JpegGeometry g;
        if (!readJpegGeometry(file, g))
            return;
        const ReportText::Fitted fit = ReportText::fitPicture(QSize(g.width, g.height), boxWidth, rowHeight);
        if (fit.height <= 0 || fit.width <= 0)
            return;
        // The file the workbook takes: the picture at about twice the size
        // it is shown at (points to pixels at 96 per inch).
        {
            QFile f(file);
            if (!f.open(QIODevice::ReadWrite))
                return;
            const QByteArray original = f.readAll();
            const PrintPicture::Picture print =
                PrintPicture::forPrint(original, QSize(qRound(fit.width * 4.0 / 3.0), qRound(fit.height * 4.0 / 3.0)));
            if (print.jpeg.isEmpty())
                return;
            if (print.jpeg.size() != original.size() || print.jpeg != original) {
                if (!f.resize(0) || !f.seek(0) || f.write(print.jpeg) != print.jpeg.size())
                    return;
            }
        }
        if (!readJpegGeometry(file, g))
            return;
        // Shown size in pixels (4/3 per point) over the size the library
        // gives the picture (its pixels at 96 / dpi).
        lxw_image_options io{};
        io.x_scale = (fit.width * 4.0 / 3.0) / (g.width * 96.0 / g.xDpi);
        io.y_scale = (fit.height * 4.0 / 3.0) / (g.height * 96.0 / g.yDpi);
        worksheet_insert_image_opt(sheet, r, lxw_col_t(col), QFile::encodeName(file).constData(), &io);
    };

    lxw_row_t r = 2;
    try {
        ArcRow row;
        while (rows.next(row)) {
            ++r;
            // Sheet rows 5, 7, ... (the second, fourth, ... data row).
            lxw_format *f = cell[o.striped && (r + 1) % 2 == 1 ? 1 : 0];
            const QStringList values = SheetColumns::values(row);
            for (int c = 0; c < SheetColumns::TextColumns; ++c) {
                // Text cells: a card code with leading zeros stays as it is.
                worksheet_write_string(sheet, r, lxw_col_t(c), utf8(values[c]).constData(), f);
                widest[size_t(c)] = std::max(widest[size_t(c)], textPixels(values[c], false));
            }
            for (int c = SheetColumns::TextColumns; c <= lastCol; ++c)
                worksheet_write_blank(sheet, r, lxw_col_t(c), f);
            if (photoCol >= 0) {
                const QString file = pictures.exportRowPicture(true, row);
                if (!file.isEmpty())
                    place(r, photoCol, file);
            }
            if (stopCol >= 0) {
                const QString file = pictures.exportRowPicture(false, row);
                if (!file.isEmpty())
                    place(r, stopCol, file);
            }
            if (step)
                step();
        }
    } catch (const DbError &e) {
        book.reset();
        removePictures();
        return e.text();
    }

    for (int c = 0; c < SheetColumns::TextColumns; ++c)
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), fitWidth(widest[size_t(c)]), nullptr);

    const lxw_error closed = workbook_close(book.release());
    removePictures();
    if (closed != LXW_NO_ERROR)
        return QString::fromUtf8(lxw_strerror(closed)) + u'\n' + job.file;
    return {};
}

} // namespace ReportWriters
