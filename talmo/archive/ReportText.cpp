#include "ReportText.h"

#include "talmo/core/TextTools.h"

#include <QFile>
#include <QImageReader>
#include <QFileInfo>

#include <turbojpeg.h>

namespace ReportText {

namespace {

// The size in a JPEG's header, without decoding the picture; invalid when
// the bytes hold no readable header.
QSize jpegHeaderSize(const QByteArray &bytes)
{
    if (bytes.size() < 4)
        return {};
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return {};
    int width = 0;
    int height = 0;
    int subsampling = -1;
    int colorspace = -1;
    const int rc =
        tjDecompressHeader3(handle, reinterpret_cast<const unsigned char *>(bytes.constData()),
                            static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling, &colorspace);
    // -1 comes for warnings too; the header was read when it gave a size.
    const bool read = rc == 0 || tjGetErrorCode(handle) == TJERR_WARNING;
    // tjGetErrorCode() needs the live handle, so the verdict is stored in read before the handle
    // goes; good and bad headers both pass here.
    tjDestroy(handle);
    return read && width > 0 && height > 0 ? QSize(width, height) : QSize();
}

QString periodText(const QDateTime &from, const QDateTime &to, const QString &format, const QString &suffix)
{
    return QStringLiteral(" с ") + from.toString(format) + QStringLiteral(" по ") + to.toString(format) + suffix;
}

} // namespace

Heading heading(const QString &doorName, ArcFilter::Direction direction, const QDateTime &from, const QDateTime &to)
{
    Heading h;
    h.from = from;
    h.to = to;
    h.title = doorName.isEmpty()
        ? QStringLiteral("Отчет о пересечении проходных за период")
        : QStringLiteral("Отчет о пересечении проходной ") + doorName + QStringLiteral(" за период");
    QString suffix;
    if (direction == ArcFilter::In)
        suffix = QStringLiteral(" (только входы)");
    else if (direction == ArcFilter::Out)
        suffix = QStringLiteral(" (только выходы)");
    h.period = periodText(from, to, QStringLiteral("dd.MM.yyyy hh:mm"), suffix);
    // The time takes an underscore here because Windows allows no colon in a file name.
    h.filePeriod = periodText(from, to, QStringLiteral("dd.MM.yyyy hh_mm"), suffix);
    return h;
}

QString reportFile(const QString &folder, const Heading &heading, const QString &extension)
{
    // A file name has at most 255 bytes, and the report is first written
    // beside it under its name and a suffix: a long door name is shortened
    // by whole characters, the period and the extension are kept.
    constexpr qsizetype MaxNameBytes = 240;
    QString title = TextTools::DelForbidSimbol(heading.title);
    const QString tail = TextTools::DelForbidSimbol(heading.filePeriod) + extension;
    while (!title.isEmpty() && QFile::encodeName(title + tail).size() > MaxNameBytes) {
        title.chop(1);
        if (!title.isEmpty() && title.back().isHighSurrogate())
            title.chop(1);
    }
    return folder + title + tail;
}

// Height is fitted first and the result is then checked against the width. With limits of 300 x
// 300, a picture of 1200 x 800 becomes 450 x 300 and then 300 x 200. The products are 64-bit, so
// they cannot overflow for int sizes.
QSize fitCell(QSize picture, int maxWidth, int maxHeight)
{
    qint64 w = picture.width();
    qint64 h = picture.height();
    if (h > maxHeight) {
        w = w * maxHeight / h;
        h = maxHeight;
    }
    if (w > maxWidth) {
        h = h * maxWidth / w;
        w = maxWidth;
    }
    return QSize(int(w), int(h));
}

QString imageCellLine(const QString &cellOpening, const QString &fileName, QSize size)
{
    return cellOpening + QStringLiteral("<img style=\"width: ") + QString::number(size.width())
        + QStringLiteral("px; height: ") + QString::number(size.height()) + QStringLiteral("px;\" alt=\"\" src=\"")
        + QFileInfo(fileName).fileName() + QStringLiteral("\"></td>");
}

// Unlike fitCell() this also enlarges: 100 x 50 in a box 300 wide gives 300 x 150. With maxHeight
// 300, a 400 x 800 picture would come out 600 high, so the height becomes 300 and the width 300 *
// 400 / 800 = 150.
Fitted fitPicture(QSize picture, int boxWidth, int maxHeight)
{
    Fitted f;
    if (picture.width() <= 0 || picture.height() <= 0)
        return f;
    const qint64 w = picture.width();
    const qint64 h = picture.height();
    f.width = boxWidth;
    f.height = int(boxWidth * h / w);
    if (f.height > maxHeight) {
        f.height = maxHeight;
        f.width = int(maxHeight * w / h);
    }
    return f;
}

Fitted fitPicture(const QString &file, int boxWidth, int maxHeight)
{
    return fitPicture(jpegSize(file), boxWidth, maxHeight);
}

QSize jpegSize(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The header sits at the start; a large one (an embedded thumbnail) may
    // need the rest.
    constexpr qint64 kHead = 128 * 1024;
    QByteArray bytes = f.read(kHead);
    QSize size = jpegHeaderSize(bytes);
    if (!size.isValid() && bytes.size() == kHead) {
        bytes += f.readAll();
        size = jpegHeaderSize(bytes);
    }
    // A header that names a picture no viewer decodes (larger than Qt's
    // allocation limit, as the archive viewer finds too) gives no picture.
    if (size.isValid()
        && qint64(size.width()) * size.height() * 4 > qint64(QImageReader::allocationLimit()) * 1024 * 1024)
        return {};
    return size;
}

QString fileNameToUrl(const QString &name)
{
    QString path = name;
    path.replace(u'\\', u'/');
    if (path.left(8).toLower() == u"file:///")
        return path;
    // An absolute path here starts with its own slash.
    return (path.startsWith(u'/') ? QStringLiteral("file://") : QStringLiteral("file:///")) + path;
}

// Both limits are inclusive: 500 passes here and 501 is refused, while odsSizeRefusal() passes 100
// and refuses 99. One side out of range is enough.
QString xlsxSizeRefusal(const Options &options)
{
    if ((options.photo || options.stopFrame) && (options.maxWidth > 500 || options.maxHeight > 500))
        return QStringLiteral("Слишком большой размер фотографий для MSExcel!");
    return {};
}

QString odsSizeRefusal(const Options &options)
{
    if ((options.photo || options.stopFrame) && (options.maxWidth < 100 || options.maxHeight < 100))
        return QStringLiteral("Увеличьте размер фотографий (минимум 100 px).");
    return {};
}

} // namespace ReportText
