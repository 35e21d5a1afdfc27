// Camera pictures: the check of a camera's answer, a door mask's rectangle
// and the stop frame cut out of a picture (its size, its content, the black
// outside the picture, the quality, broken and hostile input).

#include "talmo/capture/JpegFrame.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <climits>

namespace {

// The forms of JPEG the tests make. The data tables carry it as an int, which the test casts back.
enum class Kind { Baseline, Progressive, Grey };

// Encodes through Qt's own JPEG writer, so the test input does not depend on the code under test.
// The writer needs the buffer already open.
QByteArray jpegOf(const QImage &image, int quality = 92, Kind kind = Kind::Baseline)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(kind == Kind::Progressive);
    // An 8-bit grey image makes the writer store a single component; a grey-looking RGB image
    // would still be written as a colour JPEG.
    const QImage source = kind == Kind::Grey ? image.convertToFormat(QImage::Format_Grayscale8) : image;
    // Ends the whole run, since the QVERIFY macros return without a value and cannot be used in a
    // function that returns bytes.
    if (!writer.write(source))
        qFatal("cannot write a test JPEG: %s", qPrintable(writer.errorString()));
    return bytes;
}

QImage filled(int w, int h, const QColor &colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Red follows x, green follows y: a pixel of a stop frame tells where in
// the picture it came from.
QImage gradient(int w = 256, int h = 256)
{
    // Up to 256 pixels a side, colour and coordinate are the same number: the pixel at 45,77 is
    // (45,77,0). Larger pictures start again from 0 and no longer give a unique position.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb(x & 255, y & 255, 0);
    }
    return image;
}

// Grey follows x. (A grey picture is cut in blocks of 8 columns, a colour
// one in blocks of 16.)
QImage greyGradient(int w = 256, int h = 256)
{
    QImage image(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        // Fetched anew for each row because QImage pads rows to a multiple of four bytes, so rows
        // of an 8-bit image need not follow each other directly.
        uchar *line = image.scanLine(y);
        for (int x = 0; x < w; ++x)
            line[x] = uchar(x & 255);
    }
    return image;
}

// Top left red, top right green, bottom left blue, bottom right yellow.
QImage quadrants(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, Qt::red);
    // The right and lower parts take w - w / 2 and h - h / 2, so an odd size leaves no unpainted
    // column or row.
    p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::yellow);
    return image;
}

// Noise and shapes, as much detail as a camera's picture.
QImage detailed(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // A fixed seed gives the same picture on every run, so sizes and bytes can be compared and a
    // failure can be repeated.
    QRandomGenerator random(42);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // One random number per pixel goes into all three channels, doubled in green, on top
            // of a smooth slope. Such noise compresses badly, which makes the file size react
            // strongly to the quality.
            const int n = int(random.bounded(64));
            line[x] = qRgb((x + n) & 255, (y + 2 * n) & 255, (x + y + n) & 255);
        }
    }
    QPainter p(&image);
    for (int i = 0; i < 40; ++i) {
        p.setBrush(QColor::fromRgb(random.generate()));
        p.drawEllipse(int(random.bounded(w)), int(random.bounded(h)), 10 + int(random.bounded(w / 4)),
                      10 + int(random.bounded(h / 4)));
    }
    return image;
}

// Bytes that do not decode give a null image, and converting that gives a null image again.
// Callers notice it by isNull or by the size.
QImage decoded(const QByteArray &jpeg)
{
    return QImage::fromData(jpeg, "JPG").convertToFormat(QImage::Format_RGB32);
}

// JPEG is lossy, so colours are compared channel by channel with a margin. Alpha is ignored.
bool near(QRgb got, QRgb want, int tolerance)
{
    return qAbs(qRed(got) - qRed(want)) <= tolerance && qAbs(qGreen(got) - qGreen(want)) <= tolerance
           && qAbs(qBlue(got) - qBlue(want)) <= tolerance;
}

QString rgbText(QRgb c)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// Where the entropy-coded data of the (single) scan starts.
qsizetype scanStart(const QByteArray &jpeg)
{
    const qsizetype sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    if (sos < 0)
        qFatal("test JPEG without a scan");
    // The two length bytes are high byte first and count themselves but not the marker, hence the
    // extra 2. With three components the length is 12, so the data starts 14 bytes after the start
    // of the marker.
    const int length = (uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]);
    return sos + 2 + length;
}

// A picture whose frame header claims another size.
QByteArray withClaimedSize(QByteArray jpeg, int w, int h)
{
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        qFatal("test JPEG without a baseline frame header");
    // After the marker come two length bytes and one for the precision, so the height is at offset
    // 5 and the width at 7, high byte first. 60000 is 0xEA60 and becomes EA 60. The rest of the
    // picture is unchanged, so only the claim grows.
    jpeg[sof + 5] = char(h >> 8);
    jpeg[sof + 6] = char(h & 255);
    jpeg[sof + 7] = char(w >> 8);
    jpeg[sof + 8] = char(w & 255);
    return jpeg;
}

// A progressive picture whose last scan comes `times` times over: each
// repeat only warns, but the count of scans grows.
QByteArray withRepeatedLastScan(const QByteArray &jpeg, int times)
{
    const qsizetype last = jpeg.lastIndexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype end = jpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
    if (last < 0 || end < last)
        qFatal("test JPEG without scans");
    // The copies go between the last scan and the end marker, so the result still ends properly.
    // The block copied runs from the last scan header up to that marker.
    return jpeg.left(end) + jpeg.mid(last, end - last).repeated(times) + jpeg.mid(end);
}

// The same seed gives the same bytes, so a failing row can be run again.
QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(n, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

const QRgb Black = qRgb(0, 0, 0);

} // namespace

// Tests JpegFrame through its three static calls: looksValid for a whole answer, maskRect for
// turning two corners into a rectangle, and stopFrame for cutting that rectangle out. Pictures are
// generated in memory, and results are decoded with Qt and compared by size and by single pixels.
class TestJpegFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- the check of a camera's answer --------------------------------------

    void looksValid_data()
    {
        // A refused answer is expected to give QSize(), which is -1 by -1 and not 0 by 0.
        const QByteArray good = jpegOf(gradient(64, 48));
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QSize>("size");
        QTest::newRow("whole picture") << good << true << QSize(64, 48);
        QTest::newRow("CR LF after the end") << good + "\r\n" << true << QSize(64, 48);
        // A few zero bytes after the end marker are tolerated, while the 40 of the next row are
        // not. The table does not fix where between 4 and 40 the line lies.
        QTest::newRow("zero padding after the end") << good + QByteArray(4, '\0') << true << QSize(64, 48);
        QTest::newRow("long padding after the end") << good + QByteArray(40, '\0') << false << QSize();
        QTest::newRow("text after the end") << good + "OK\r\n" << false << QSize();
        QTest::newRow("first half") << good.left(good.size() / 2) << false << QSize();
        QTest::newRow("end marker missing") << good.chopped(2) << false << QSize();
        // Everything before the frame header, then a proper end marker. Start and end look right,
        // so checking only those two would let it pass.
        QTest::newRow("header cut, end marker kept")
            << good.left(good.indexOf(QByteArray("\xFF\xC0", 2))) + QByteArray("\xFF\xD9", 2) << false << QSize();
        QTest::newRow("start and end markers only") << QByteArray("\xFF\xD8\xFF\xD9", 4) << false << QSize();
        // The length is given because the literal contains zero bytes, which would otherwise end
        // it. Its header holds 0x40 by 0x30, also 64 by 48, so it is the format that must be
        // refused and not the size.
        QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x40\0\0\0\x30\x08\x02\0\0\0", 29)
                             << false << QSize();
        QTest::newRow("empty") << QByteArray() << false << QSize();
        QTest::newRow("one byte") << QByteArray("\xFF", 1) << false << QSize();
        QTest::newRow("garbage") << randomBytes(2000, 7) << false << QSize();
        QTest::newRow("HTML error page")
            << QByteArray("<html><head><title>401 Unauthorized</title></head><body>Authorization required</body>"
                          "</html>\r\n")
            << false << QSize();
    }

    void looksValid()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QSize, size);
        // A value that no row expects, so a call that leaves the size alone on refusal is noticed.
        QSize got(-5, -5);
        QCOMPARE(JpegFrame::looksValid(bytes, &got), valid);
        QCOMPARE(got, size);
        // The size is optional, and leaving it out must not change the verdict.
        QCOMPARE(JpegFrame::looksValid(bytes), valid);
    }

    // A camera's bad answer leaves nothing behind: the next good picture
    // passes, and gives its stop frame. Bytes before a marker only warn.
    void answersInARow_data()
    {
        const QByteArray good = jpegOf(gradient(64, 48));
        const qsizetype dqt = good.indexOf(QByteArray("\xFF\xDB", 2));
        // Two stray bytes in front of the quantization table marker. A decoder skips them with a
        // warning, so the picture still counts as valid.
        const QByteArray extraneous = good.left(dqt) + QByteArray("\x00\x11", 2) + good.mid(dqt);
        QByteArray badScan = extraneous;
        // Offset 5 skips the marker, the two length bytes and the component count, and lands on
        // the first component's number.
        badScan[badScan.indexOf(QByteArray("\xFF\xDA", 2)) + 5] = char(0xDA); // no such component
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("bytes before a marker") << extraneous << true;
        QTest::newRow("bytes before a marker, then a broken scan header") << badScan << false;
        // The position was found in badScan, which is two bytes longer because of the stray bytes,
        // so 2 is taken off to get the same place in good. The result has the broken scan header
        // without the earlier warning.
        QTest::newRow("broken scan header") << good.left(badScan.indexOf(QByteArray("\xFF\xDA", 2)) - 2)
                                                    + badScan.mid(badScan.indexOf(QByteArray("\xFF\xDA", 2)))
                                            << false;
        QTest::newRow("cut short, end marker added") << good.left(300) + QByteArray("\xFF\xD9", 2) << false;
        QTest::newRow("HTML") << QByteArray("<html></html>") << false;
    }

    void answersInARow()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const QByteArray good = jpegOf(gradient(64, 48));
        // Bad and good answers alternate three times, so state left over from one call would show
        // up in the next.
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(JpegFrame::looksValid(bytes), valid);
            QSize size;
            QVERIFY(JpegFrame::looksValid(good, &size));
            QCOMPARE(size, QSize(64, 48));
        }
        // For these rows both calls must agree: a frame comes back exactly when the check accepts
        // the bytes. The null rectangle asks for the whole picture.
        QCOMPARE(JpegFrame::stopFrame(bytes, QRect(), 80).isEmpty(), !valid);
        QCOMPARE(decoded(JpegFrame::stopFrame(good, QRect(), 80)).size(), QSize(64, 48));
    }

    // No cut of a picture passes as a whole one, wherever it falls.
    void looksValidRefusesEveryCut()
    {
        // Small and of low quality because the check runs once for every possible length. The loop
        // stops before the full size, which would rightly pass.
        const QByteArray good = jpegOf(gradient(24, 16), 50);
        for (qsizetype n = 0; n < good.size(); ++n) {
            const QByteArray part = good.left(n);
            if (JpegFrame::looksValid(part))
                QFAIL(qPrintable(QStringLiteral("the first %1 of %2 bytes pass").arg(n).arg(good.size())));
        }
    }

    // --- a door's mask ------------------------------------------------------

    void maskRect_data()
    {
        // The second corner is exclusive: 10 to 110 gives a width of 100, and 20 to 220 a height
        // of 200. The first four rows are the same rectangle given from each of its corners.
        QTest::addColumn<int>("x1");
        QTest::addColumn<int>("y1");
        QTest::addColumn<int>("x2");
        QTest::addColumn<int>("y2");
        QTest::addColumn<QRect>("rect");
        const QRect r(10, 20, 100, 200);
        QTest::newRow("top left, bottom right") << 10 << 20 << 110 << 220 << r;
        QTest::newRow("bottom right, top left") << 110 << 220 << 10 << 20 << r;
        QTest::newRow("top right, bottom left") << 110 << 20 << 10 << 220 << r;
        QTest::newRow("bottom left, top right") << 10 << 220 << 110 << 20 << r;
        QTest::newRow("from the origin") << 0 << 0 << 100 << 50 << QRect(0, 0, 100, 50);
        // Sorting gives x from -30 to 50 and y from -40 to 60, so 80 by 100. The negative corner
        // is kept and not moved to 0.
        QTest::newRow("negative corner") << 50 << 60 << -30 << -40 << QRect(-30, -40, 80, 100);
        // Empty but not null, since the height is 45. It must stay different from the next row,
        // because a null rectangle means that there is no mask.
        QTest::newRow("no width") << 5 << 5 << 5 << 50 << QRect(5, 5, 0, 45);
        QTest::newRow("all zero: no mask") << 0 << 0 << 0 << 0 << QRect();
    }

    void maskRect()
    {
        QFETCH(int, x1);
        QFETCH(int, y1);
        QFETCH(int, x2);
        QFETCH(int, y2);
        QFETCH(QRect, rect);
        const QRect got = JpegFrame::maskRect(x1, y1, x2, y2);
        QCOMPARE(got, rect);
        // isNull looks only at width and height, and it separates a missing mask from an empty
        // one, so it is checked apart from equality.
        QCOMPARE(got.isNull(), rect == QRect());
    }

    void maskRectOfExtremeCorners()
    {
        // The true width would be 4294967295, which no int can hold. The exact result is left
        // open; only the signs of the position and the size are fixed.
        const QRect r = JpegFrame::maskRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
        QVERIFY(r.left() < 0 && r.top() < 0);
        QVERIFY(r.width() > 0 && r.height() > 0); // no overflow to a negative size
        // This mask does cover the picture, but a frame of its size must be refused instead of
        // allocated.
        QCOMPARE(JpegFrame::stopFrame(jpegOf(gradient(32, 32)), r, 80), QByteArray());
    }

    // --- the stop frame ---------------------------------------------------

    // A picture of one colour, 320x240; in the result, `black` (when given)
    // must be black and `inside` the picture's colour.
    void stopFrameGeometry_data()
    {
        QTest::addColumn<QRect>("mask");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("inside");
        QTest::addColumn<QPoint>("black");
        // Marks a probe point as unused; the test skips points with a negative x.
        const QPoint none(-1, -1);
        QTest::newRow("no mask: whole picture") << QRect() << QSize(320, 240) << QPoint(160, 120) << none;
        QTest::newRow("mask of the whole picture") << QRect(0, 0, 320, 240) << QSize(320, 240) << QPoint(5, 5) << none;
        QTest::newRow("inside") << QRect(40, 30, 100, 80) << QSize(100, 80) << QPoint(50, 40) << none;
        QTest::newRow("against the bottom right edge")
            << QRect(220, 140, 100, 100) << QSize(100, 100) << QPoint(95, 95) << none;
        // Probe points are in the frame's own coordinates. With the mask at -40,-30, the point
        // 80,60 is 40,30 in the picture, and 10,10 is -30,-20, outside it.
        QTest::newRow("partly outside, top left")
            << QRect(-40, -30, 100, 80) << QSize(100, 80) << QPoint(80, 60) << QPoint(10, 10);
        QTest::newRow("partly outside, bottom right")
            << QRect(260, 190, 100, 80) << QSize(100, 80) << QPoint(20, 20) << QPoint(90, 70);
        // The mask is larger than the picture on all sides. The frame keeps the mask's size, with
        // a black border of 40 pixels around the picture.
        QTest::newRow("around the picture")
            << QRect(-40, -40, 400, 320) << QSize(400, 320) << QPoint(200, 160) << QPoint(10, 300);
        QTest::newRow("one pixel") << QRect(100, 100, 1, 1) << QSize(1, 1) << QPoint(0, 0) << none;
        QTest::newRow("the last pixel") << QRect(319, 239, 1, 1) << QSize(1, 1) << QPoint(0, 0) << none;
        // Only the frame's top left pixel comes from the picture. Its colour is not checked, since
        // compression blends it with the black around it.
        QTest::newRow("one pixel of the picture, rest black")
            << QRect(319, 239, 40, 40) << QSize(40, 40) << none << QPoint(30, 30);
    }

    void stopFrameGeometry()
    {
        QFETCH(QRect, mask);
        QFETCH(QSize, size);
        QFETCH(QPoint, inside);
        QFETCH(QPoint, black);
        const QRgb colour = qRgb(230, 180, 40);
        // Filled beforehand to show that a successful call clears the text.
        QString error = QStringLiteral("stale");
        const QByteArray frame = JpegFrame::stopFrame(jpegOf(filled(320, 240, colour)), mask, 90, &error);
        QVERIFY2(!frame.isEmpty(), qPrintable(error));
        QVERIFY(error.isEmpty());
        // The frame is itself a complete JPEG, so it has to pass the same check as a camera's
        // answer.
        QVERIFY(JpegFrame::looksValid(frame));
        const QImage image = decoded(frame);
        QCOMPARE(image.size(), size);
        if (inside.x() >= 0)
            QVERIFY2(near(image.pixel(inside), colour, 12), qPrintable(rgbText(image.pixel(inside))));
        if (black.x() >= 0)
            QVERIFY2(near(image.pixel(black), Black, 12), qPrintable(rgbText(image.pixel(black))));
    }

    // The colours meet at x 160 and y 120, and each mask stays within one quarter. A shifted or
    // mirrored cut would show a wrong colour.
    void stopFrameQuadrants_data()
    {
        QTest::addColumn<QRect>("mask");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("top left") << QRect(20, 10, 100, 80) << QColor(Qt::red);
        QTest::newRow("top right") << QRect(200, 30, 90, 60) << QColor(Qt::green);
        QTest::newRow("bottom left") << QRect(10, 150, 120, 70) << QColor(Qt::blue);
        QTest::newRow("bottom right") << QRect(181, 133, 37, 29) << QColor(Qt::yellow);
        QTest::newRow("bottom right, partly outside") << QRect(250, 200, 140, 100) << QColor(Qt::yellow);
    }

    void stopFrameQuadrants()
    {
        QFETCH(QRect, mask);
        QFETCH(QColor, colour);
        const QByteArray frame = JpegFrame::stopFrame(jpegOf(quadrants(320, 240)), mask, 90);
        const QImage image = decoded(frame);
        QCOMPARE(image.size(), mask.size());
        // The centre of what the mask shows of the picture.
        const QPoint at = (mask & QRect(0, 0, 320, 240)).center() - mask.topLeft();
        // For the mask at 250,200 the visible part is 70 by 40 with its centre at 284,219, which
        // is 34,19 in the frame. The centre of the whole frame would lie closer to the black area.
        QVERIFY2(near(image.pixel(at), colour.rgb(), 24), qPrintable(rgbText(image.pixel(at))));
    }

    // Masks that do not start on a block boundary, for every kind of input:
    // the frame's centre must come from the mask's centre in the picture.
    void stopFramePosition_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QRect>("mask");
        // 45 and 77 are multiples of neither 8 nor 16, so the cut has to start inside a block. 201
        // + 55 and 229 + 27 both reach 256, the picture's edge. The last two masks hang over the
        // left and the right side.
        const QList<QRect> masks{QRect(45, 77, 30, 20), QRect(0, 0, 16, 16),    QRect(201, 229, 55, 27),
                                 QRect(13, 150, 200, 9), QRect(97, 3, 1, 1),    QRect(-20, 100, 60, 40),
                                 QRect(230, 5, 60, 30)};
        const QList<std::pair<const char *, Kind>> kinds{
            {"baseline", Kind::Baseline}, {"progressive", Kind::Progressive}, {"grey", Kind::Grey}};
        for (const auto &[name, kind] : kinds) {
            // The row name is built from the kind and the mask, so each of the 21 combinations can
            // be run by itself.
            for (const QRect &m : masks)
                QTest::addRow("%s %d,%d %dx%d", name, m.x(), m.y(), m.width(), m.height()) << int(kind) << m;
        }
    }

    void stopFramePosition()
    {
        QFETCH(int, kind);
        QFETCH(QRect, mask);
        const bool grey = Kind(kind) == Kind::Grey;
        const QByteArray jpeg = jpegOf(grey ? greyGradient() : gradient(), 95, Kind(kind));
        // Makes sure the input really is a grey JPEG; otherwise the grey rows would just repeat
        // the colour case.
        if (grey)
            QCOMPARE(QImage::fromData(jpeg).format(), QImage::Format_Grayscale8);
        QString error;
        const QImage image = decoded(JpegFrame::stopFrame(jpeg, mask, 95, &error));
        QVERIFY2(!image.isNull(), qPrintable(error));
        QCOMPARE(image.size(), mask.size());
        // A point of the mask inside the picture, at its centre where it can.
        const QRect shown = mask & QRect(0, 0, 256, 256);
        const QPoint at = shown.center();
        // The point is found in picture coordinates and moved into the frame. For the mask at
        // -20,100 the visible centre is 19,119, which is 39,19 in the frame and should be about
        // (19,119,0).
        const QRgb got = image.pixel(at - mask.topLeft());
        const QRgb want = grey ? qRgb(at.x(), at.x(), at.x()) : qRgb(at.x(), at.y(), 0);
        QVERIFY2(near(got, want, 6),
                 qPrintable(QStringLiteral("at %1,%2: %3, want %4").arg(at.x()).arg(at.y()).arg(rgbText(got),
                                                                                             rgbText(want))));
    }

    void stopFrameCameraSize_data()
    {
        QTest::addColumn<QRect>("mask");
        // 560 and 240 are half of what 800x600 leaves free in 1920x1080. In the next row 1120 +
        // 800 and 480 + 600 end exactly at the picture's edges.
        QTest::newRow("800x600 in the middle") << QRect(560, 240, 800, 600);
        QTest::newRow("800x600 at the bottom right") << QRect(1120, 480, 800, 600);
        QTest::newRow("whole picture") << QRect();
    }

    void stopFrameCameraSize()
    {
        QFETCH(QRect, mask);
        // Static, so the large picture is drawn and encoded once and not again for every row.
        static const QByteArray jpeg = jpegOf(detailed(1920, 1080), 80);
        QString error;
        const QImage image = decoded(JpegFrame::stopFrame(jpeg, mask, 70, &error));
        QVERIFY2(!image.isNull(), qPrintable(error));
        QCOMPARE(image.size(), mask.isNull() ? QSize(1920, 1080) : mask.size());
    }

    void stopFrameQuality()
    {
        const QByteArray jpeg = jpegOf(detailed(640, 480), 95);
        const QRect mask(50, 40, 400, 300);
        const QByteArray low = JpegFrame::stopFrame(jpeg, mask, 10);
        const QByteArray high = JpegFrame::stopFrame(jpeg, mask, 95);
        QVERIFY(!low.isEmpty() && !high.isEmpty());
        // A factor of three leaves room for differences between encoders, yet fails if the quality
        // is ignored, since both frames would then have the same size.
        QVERIFY2(low.size() * 3 < high.size(), qPrintable(QStringLiteral("q10 %1 bytes, q95 %2 bytes")
                                                              .arg(low.size())
                                                              .arg(high.size())));
    }

    // Out of range, the nearest end of 1..100; `other` is a valid quality
    // next to that end, which must give other bytes.
    void stopFrameQualityClamped_data()
    {
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("clamped");
        QTest::addColumn<int>("other");
        QTest::newRow("0") << 0 << 1 << 3;
        QTest::newRow("-20") << -20 << 1 << 3;
        QTest::newRow("150") << 150 << 100 << 99;
    }

    void stopFrameQualityClamped()
    {
        QFETCH(int, quality);
        QFETCH(int, clamped);
        QFETCH(int, other);
        const QByteArray jpeg = jpegOf(detailed(160, 120));
        const QRect mask(8, 8, 100, 80);
        const QByteArray frame = JpegFrame::stopFrame(jpeg, mask, quality);
        QCOMPARE(decoded(frame).size(), mask.size());
        // Whole files are compared: the same picture, mask and effective quality must give
        // identical bytes.
        QCOMPARE(frame, JpegFrame::stopFrame(jpeg, mask, clamped));
        // Guards the comparison above. If nearby qualities all gave the same bytes, equality would
        // prove nothing about the clamping.
        QVERIFY(frame != JpegFrame::stopFrame(jpeg, mask, other));
    }

    // Refused with a reason, before anything big is made.
    void stopFrameRefused_data()
    {
        const QByteArray good = jpegOf(filled(320, 240, Qt::gray));
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QRect>("mask");
        QTest::newRow("empty") << QByteArray() << QRect();
        QTest::newRow("garbage") << randomBytes(3000, 11) << QRect();
        QTest::newRow("HTML error page") << QByteArray("<html><body>503 Service Unavailable</body></html>")
                                         << QRect(0, 0, 10, 10);
        QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << QRect();
        // The picture's columns run from 0 to 319, so a mask starting at 320 just misses it. The
        // mask at -10 with a width of 10 ends at -1 and misses it on the other side.
        QTest::newRow("mask right of the picture") << good << QRect(320, 0, 10, 10);
        QTest::newRow("mask below the picture") << good << QRect(0, 240, 50, 50);
        QTest::newRow("mask left of the picture") << good << QRect(-10, 0, 10, 10);
        QTest::newRow("mask far away") << good << QRect(-5000, -5000, 100, 100);
        // The height of 10 keeps this from being a null rectangle, so it must not be taken for a
        // request for the whole picture.
        QTest::newRow("mask without width") << good << QRect(5, 5, 0, 10);
        // It overlaps the picture, so the refusal has to come from the width of the frame that
        // would be made.
        QTest::newRow("mask of absurd size") << good << QRect(0, 0, 20000, 10);
        // 3.6 billion pixels claimed by a file that really holds 320 by 240. The next row shows
        // that a small mask does not make such a claim acceptable.
        QTest::newRow("header claims 60000x60000") << withClaimedSize(good, 60000, 60000) << QRect();
        QTest::newRow("header claims 60000x60000, small mask")
            << withClaimedSize(good, 60000, 60000) << QRect(0, 0, 10, 10);
        // 144 million pixels: far smaller than the claim before, but still to be refused even for
        // a mask of 64 by 64.
        QTest::newRow("header claims 12000x12000") << withClaimedSize(good, 12000, 12000) << QRect(0, 0, 64, 64);
        // The 140 copies come on top of the picture's own scans. Each scan is another pass over
        // the picture, so a small file could demand a lot of work.
        QTest::newRow("progressive with 150 scans")
            << withRepeatedLastScan(jpegOf(gradient(64, 48), 90, Kind::Progressive), 140) << QRect();
    }

    void stopFrameRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QRect, mask);
        QString error;
        QCOMPARE(JpegFrame::stopFrame(bytes, mask, 75, &error), QByteArray());
        // An empty result has to come with a reason, so that the caller has something to report.
        QVERIFY(!error.isEmpty());
    }

    // An answer cut short gives its stop frame when the mask lies above the
    // cut; when the mask needs rows that are missing, nothing (no grey
    // invented rows). A picture whose data stops early but which ends
    // properly is the camera's own: it is taken as it is.
    void stopFrameTruncated_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("endMarker");
        QTest::addColumn<QRect>("mask");
        QTest::addColumn<bool>("picture");
        // The mask ends at row 69 of 480, far above the place where the data stops.
        QTest::newRow("90%, mask at the top") << 90 << false << QRect(100, 10, 200, 60) << true;
        QTest::newRow("50%, mask at the top") << 50 << false << QRect(0, 0, 640, 40) << true;
        QTest::newRow("90%, whole picture") << 90 << false << QRect() << false;
        QTest::newRow("50%, mask at the bottom") << 50 << false << QRect(100, 400, 200, 60) << false;
        QTest::newRow("10%, whole picture") << 10 << false << QRect() << false;
        // With 0 percent the cut falls exactly where the scan data begins, so all tables are there
        // but not a single row.
        QTest::newRow("header only") << 0 << false << QRect(0, 0, 16, 16) << false;
        QTest::newRow("50% and end marker, whole picture") << 50 << true << QRect() << true;
        // The same bytes as the header only row plus the end marker, with the opposite result: the
        // marker alone decides whether missing data is accepted.
        QTest::newRow("header and end marker only") << 0 << true << QRect(0, 0, 16, 16) << true;
    }

    void stopFrameTruncated()
    {
        QFETCH(int, percent);
        QFETCH(bool, endMarker);
        QFETCH(QRect, mask);
        QFETCH(bool, picture);
        const QByteArray good = jpegOf(detailed(640, 480), 90);
        const qsizetype body = scanStart(good);
        // The percentage applies to the scan data only, so the header stays whole. Multiplying
        // before dividing matters in whole numbers: percent / 100 by itself would be 0 for every
        // row.
        QByteArray cut = good.left(body + (good.size() - body) * percent / 100);
        if (endMarker)
            cut += QByteArray("\xFF\xD9", 2);
        QString error;
        const QByteArray frame = JpegFrame::stopFrame(cut, mask, 80, &error);
        if (picture) {
            QVERIFY2(!frame.isEmpty(), qPrintable(error));
            QCOMPARE(decoded(frame).size(), mask.isNull() ? QSize(640, 480) : mask.size());
        } else {
            QCOMPARE(frame, QByteArray());
            QVERIFY(!error.isEmpty());
        }
    }

    // Broken bodies: no crash, and either nothing (with a reason) or a
    // picture of the mask's size.
    void stopFrameCorrupt_data()
    {
        const QByteArray good = jpegOf(detailed(320, 240), 85);
        const QByteArray progressive = jpegOf(detailed(320, 240), 85, Kind::Progressive);
        const qsizetype body = scanStart(good);
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QRect>("mask");
        for (quint32 seed : {1u, 2u, 3u}) {
            // The header stays intact, so the decoder gets as far as the random data. The noise
            // also replaces the end marker, which is why one row adds it again.
            const QByteArray random = good.left(body) + randomBytes(int(good.size() - body), seed);
            QTest::addRow("random body %u, whole", seed) << random << QRect();
            QTest::addRow("random body %u, mask", seed) << random << QRect(30, 20, 100, 60);
            QTest::addRow("random body %u and end marker", seed) << random + QByteArray("\xFF\xD9", 2) << QRect();
        }
        QByteArray flipped = good;
        // Every 97th byte changes, beginning 50 bytes into the data. The last two bytes are
        // spared, so the picture still ends properly and is not handled as one cut short.
        for (qsizetype i = body + 50; i < flipped.size() - 2; i += 97)
            flipped[i] = char(flipped[i] ^ 0x5A);
        QTest::newRow("bytes changed in the body") << flipped << QRect();
        QTest::newRow("bytes changed in the body, mask") << flipped << QRect(200, 150, 100, 80);
        QByteArray tables = good;
        // This time the damage lies in the tables and headers before the scan data. The first 20
        // bytes are kept, so the file still begins as a JPEG.
        for (qsizetype i = 20; i < body; i += 7)
            tables[i] = char(tables[i] ^ 0x21);
        QTest::newRow("bytes changed in the header") << tables << QRect();
        QTest::newRow("progressive, cut in the middle") << progressive.left(progressive.size() / 2) << QRect();
        QTest::newRow("progressive, random tail")
            << progressive.left(progressive.size() / 2) + randomBytes(2000, 5) << QRect(0, 0, 50, 50);
        // A complete picture followed by a second one, so the data goes on after the first end
        // marker.
        QTest::newRow("two pictures back to back") << good + good << QRect(10, 10, 30, 30);
        // Five copies instead of the 140 that must be refused; here either outcome is allowed.
        QTest::newRow("progressive, last scan repeated") << withRepeatedLastScan(progressive, 5) << QRect();
    }

    void stopFrameCorrupt()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QRect, mask);
        QString error;
        const QByteArray frame = JpegFrame::stopFrame(bytes, mask, 80, &error);
        // What comes out of damaged data is not fixed, only that result and error text agree: no
        // frame with a reason, or a frame with an empty text.
        if (frame.isEmpty()) {
            QVERIFY(!error.isEmpty());
        } else {
            QVERIFY(error.isEmpty());
            const QImage image = decoded(frame);
            QVERIFY(!image.isNull());
            // A frame made from damaged data still has to decode and have the full size asked for.
            // Its colours are not checked.
            QCOMPARE(image.size(), mask.isNull() ? QSize(320, 240) : mask.size());
        }
    }
};

// Unlike the guiless variant, this creates the application object that suits the Qt modules the
// test is built with, here at least Gui for the image classes.
QTEST_MAIN(TestJpegFrame)
#include "tst_jpegframe.moc"
