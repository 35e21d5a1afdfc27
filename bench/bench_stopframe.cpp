// One stop frame: a 1920x1080 camera picture (JPEG at quality 80), the door
// mask's 800x600 cut out of it and compressed at quality 70, against the
// floor of the same work measured in the same run: the same region through
// the libjpeg API the plain way (jpeg_crop_scanline to its columns,
// jpeg_skip_scanlines to its first row, its rows read, then compressed at
// quality 70 by libjpeg; the same bytes as ours). The aim is the stop frame
// within 1.2 times the floor. Beside them, for information, TurboJPEG's
// decode of the whole picture plus its compression of the region. Also the
// check of a camera's answer (looksValid) per frame.
//
//   bench_stopframe [--runs N]
//
// Medians over N runs (200); the three take turns. The exit code is 1 when a
// stop frame came out wrong (size, or content unlike the floor's).

#include "talmo/capture/JpegFrame.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs FILE from <cstdio> before it.
#include <jpeglib.h>
#include <turbojpeg.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Width = 1920;
constexpr int Height = 1080;
constexpr int Quality = 70;

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A scene with a camera's detail: a lit wall, a door, people, a time stamp
// and sensor noise.
QByteArray cameraPicture()
{
    QImage image(Width, Height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient wall(0, 0, 0, Height);
    wall.setColorAt(0, QColor(196, 190, 170));
    wall.setColorAt(1, QColor(90, 84, 80));
    p.fillRect(image.rect(), wall);
    QRandomGenerator random(1215);
    for (int i = 0; i < 60; ++i) { // tiles, posters, fittings
        p.fillRect(int(random.bounded(Width)), int(random.bounded(Height)), 20 + int(random.bounded(200)),
                   20 + int(random.bounded(160)), QColor::fromRgb(random.generate()));
    }
    p.fillRect(700, 150, 520, 930, QColor(110, 70, 40)); // the door
    p.setPen(QPen(QColor(40, 30, 20), 6));
    p.drawRect(700, 150, 520, 930);
    for (int i = 0; i < 4; ++i) { // people
        const int x = 300 + i * 400;
        p.setBrush(QColor(220, 180, 150));
        p.drawEllipse(x, 300, 140, 180);
        p.setBrush(QColor::fromRgb(random.generate()));
        p.drawRoundedRect(x - 60, 480, 260, 600, 40, 40);
    }
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(36);
    p.setFont(font);
    p.drawText(40, 60, QStringLiteral("CAM 03  2026-12-15 10:00:00"));
    p.end();
    for (int y = 0; y < Height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            const int n = int(random.bounded(13)) - 6;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    writer.write(image);
    return bytes;
}

// The floor: the same region decoded and compressed the plain libjpeg way,
// the decoder and the encoder made once. The mask's columns through
// jpeg_crop_scanline, the rows above through jpeg_skip_scanlines, the
// region's rows read into one buffer, the rest of the picture left unread;
// then the region compressed at the same quality, 4:2:0 (libjpeg's default)
// with the fast DCT, as tjCompress2 compresses by default: the two results
// are then the same bytes.
class Floor
{
public:
    Floor()
    {
        m_decoder.err = jpeg_std_error(&m_errors.pub);
        m_encoder.err = jpeg_std_error(&m_errors.pub);
        m_errors.pub.error_exit = fail;
        jpeg_create_decompress(&m_decoder);
        jpeg_create_compress(&m_encoder);
    }
    ~Floor()
    {
        jpeg_destroy_decompress(&m_decoder);
        jpeg_destroy_compress(&m_encoder);
    }
    Floor(const Floor &) = delete;
    Floor &operator=(const Floor &) = delete;

    QByteArray run(const QByteArray &jpeg, const QRect &mask)
    {
        m_out = nullptr;
        m_outSize = 0;
        const bool ok = encode(jpeg, mask);
        QByteArray result;
        if (ok)
            result = QByteArray(reinterpret_cast<const char *>(m_out), qsizetype(m_outSize));
        std::free(m_out);
        return result;
    }

private:
    struct Errors
    {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    };
    [[noreturn]] static void fail(j_common_ptr info)
    {
        std::longjmp(reinterpret_cast<Errors *>(info->err)->jump, 1);
    }

    // No C++ objects in this frame: libjpeg's errors jump out of it.
    bool encode(const QByteArray &jpeg, const QRect &mask)
    {
        if (setjmp(m_errors.jump)) {
            jpeg_abort_decompress(&m_decoder);
            jpeg_abort_compress(&m_encoder);
            return false;
        }
        jpeg_mem_src(&m_decoder, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                     static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&m_decoder, TRUE);
        m_decoder.out_color_space = JCS_RGB;
        jpeg_start_decompress(&m_decoder);
        JDIMENSION x = JDIMENSION(mask.x());
        JDIMENSION width = JDIMENSION(mask.width());
        jpeg_crop_scanline(&m_decoder, &x, &width); // widened to whole blocks
        jpeg_skip_scanlines(&m_decoder, JDIMENSION(mask.y()));
        const std::size_t stride = std::size_t(width) * 3;
        const std::size_t left = std::size_t(JDIMENSION(mask.x()) - x) * 3;
        const JDIMENSION rows = JDIMENSION(mask.height());
        m_pixels.resize(stride * rows);
        m_rows.resize(rows);
        for (JDIMENSION i = 0; i < rows; ++i)
            m_rows[i] = m_pixels.data() + i * stride;
        while (m_decoder.output_scanline < JDIMENSION(mask.y()) + rows) {
            const JDIMENSION done = m_decoder.output_scanline - JDIMENSION(mask.y());
            jpeg_read_scanlines(&m_decoder, m_rows.data() + done, rows - done);
        }
        jpeg_abort_decompress(&m_decoder);

        for (JDIMENSION i = 0; i < rows; ++i)
            m_rows[i] = m_pixels.data() + i * stride + left;
        jpeg_mem_dest(&m_encoder, &m_out, &m_outSize);
        m_encoder.image_width = JDIMENSION(mask.width());
        m_encoder.image_height = rows;
        m_encoder.input_components = 3;
        m_encoder.in_color_space = JCS_RGB;
        jpeg_set_defaults(&m_encoder);
        jpeg_set_quality(&m_encoder, Quality, TRUE);
        m_encoder.dct_method = JDCT_IFAST;
        jpeg_start_compress(&m_encoder, TRUE);
        jpeg_write_scanlines(&m_encoder, m_rows.data(), rows);
        jpeg_finish_compress(&m_encoder);
        return true;
    }

    Errors m_errors{};
    jpeg_decompress_struct m_decoder{};
    jpeg_compress_struct m_encoder{};
    std::vector<unsigned char> m_pixels;
    std::vector<JSAMPROW> m_rows;
    unsigned char *m_out = nullptr;
    unsigned long m_outSize = 0;
};

// For information only: TurboJPEG's decode of the whole picture and its
// compression of the region, the route that decodes rows and columns the
// mask does not need.
class FullDecode
{
public:
    FullDecode()
        : m_decompressor(tjInitDecompress())
        , m_compressor(tjInitCompress())
        , m_rgb(std::size_t(Width) * Height * 3)
    {
    }
    ~FullDecode()
    {
        tjDestroy(m_decompressor);
        tjDestroy(m_compressor);
    }
    FullDecode(const FullDecode &) = delete;
    FullDecode &operator=(const FullDecode &) = delete;

    QByteArray run(const QByteArray &jpeg, const QRect &mask)
    {
        if (tjDecompress2(m_decompressor, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                          static_cast<unsigned long>(jpeg.size()), m_rgb.data(), Width, 0, Height, TJPF_RGB, 0)
            != 0)
            return {};
        unsigned char *out = nullptr;
        unsigned long outSize = 0;
        const unsigned char *region = m_rgb.data() + (std::size_t(mask.y()) * Width + std::size_t(mask.x())) * 3;
        if (tjCompress2(m_compressor, region, mask.width(), Width * 3, mask.height(), TJPF_RGB, &out, &outSize,
                        TJSAMP_420, Quality, 0)
            != 0) {
            tjFree(out);
            return {};
        }
        QByteArray result(reinterpret_cast<const char *>(out), qsizetype(outSize));
        tjFree(out);
        return result;
    }

private:
    tjhandle m_decompressor;
    tjhandle m_compressor;
    std::vector<unsigned char> m_rgb;
};

// Mean absolute difference per channel of two pictures of one size.
double difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *la = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            sum += std::abs(qRed(la[x]) - qRed(lb[x])) + std::abs(qGreen(la[x]) - qGreen(lb[x]))
                   + std::abs(qBlue(la[x]) - qBlue(lb[x]));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

QImage decoded(const QByteArray &jpeg)
{
    return QImage::fromData(jpeg, "JPG").convertToFormat(QImage::Format_RGB32);
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_stopframe"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A stop frame (800x600 of a 1920x1080 camera picture, quality 70) against the same region decoded and "
        "compressed the plain libjpeg way; and the check of a camera's answer."));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs measured (200)."),
                                        QStringLiteral("N"), QStringLiteral("200"));
    parser.addOption(runsOption);
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());

    const QByteArray jpeg = cameraPicture();
    struct Placement
    {
        const char *name;
        QRect mask;
        std::vector<double> ours{}, floor{}, full{};
        double difference = 0;
        qsizetype bytes = 0, floorBytes = 0;
    };
    std::vector<Placement> placements{{"mask in the middle (560,240)", QRect(560, 240, 800, 600)},
                                      {"mask at the bottom right (1120,480)", QRect(1120, 480, 800, 600)}};

    Floor floor;
    FullDecode full;
    bool ok = true;
    for (Placement &p : placements) {
        // Warm-up, and the check that they make the same picture.
        QString error;
        QByteArray ours;
        QByteArray base;
        QByteArray whole;
        for (int i = 0; i < 10; ++i) {
            ours = JpegFrame::stopFrame(jpeg, p.mask, Quality, &error);
            base = floor.run(jpeg, p.mask);
            whole = full.run(jpeg, p.mask);
        }
        const QImage a = decoded(ours);
        const QImage b = decoded(base);
        p.difference = difference(a, b);
        p.bytes = ours.size();
        p.floorBytes = base.size();
        if (a.size() != p.mask.size() || b.size() != p.mask.size() || p.difference > 2.0
            || difference(decoded(whole), b) > 2.0) {
            fprintf(stderr, "%s: stop frame %dx%d (%s), floor %dx%d, difference %.2f\n", p.name, a.width(),
                    a.height(), qPrintable(error), b.width(), b.height(), p.difference);
            ok = false;
        }
        for (int i = 0; i < runs; ++i) {
            for (int turn = 0; turn < 3; ++turn) {
                const int which = (i + turn) % 3; // each goes first as often
                QByteArray r;
                const auto start = Clock::now();
                if (which == 0)
                    r = JpegFrame::stopFrame(jpeg, p.mask, Quality);
                else if (which == 1)
                    r = floor.run(jpeg, p.mask);
                else
                    r = full.run(jpeg, p.mask);
                const double ms = milliseconds(Clock::now() - start);
                (which == 0 ? p.ours : which == 1 ? p.floor : p.full).push_back(ms);
                ok = ok && !r.isEmpty();
            }
        }
    }

    // The answer check: blocks of 100 calls, for the clock's sake.
    std::vector<double> check;
    QSize size;
    for (int i = 0; i < std::max(20, runs / 2); ++i) {
        const auto start = Clock::now();
        for (int k = 0; k < 100; ++k)
            ok = JpegFrame::looksValid(jpeg, &size) && ok;
        check.push_back(milliseconds(Clock::now() - start) * 1000.0 / 100);
    }

    printf("\nStop frame: %dx%d camera picture (quality 80 by Qt, %lld bytes) -> 800x600 at quality %d, "
           "medians of %d runs\n\n",
           Width, Height, static_cast<long long>(jpeg.size()), Quality, runs);
    printf("  %-38s %9s %9s %7s %9s %9s %6s | %8s %7s\n", "", "ours ms", "floor ms", "ratio", "bytes",
           "floor B", "diff", "full ms", "ratio");
    for (const Placement &p : placements) {
        const double ours = median(p.ours);
        const double base = median(p.floor);
        const double whole = median(p.full);
        printf("  %-38s %9.2f %9.2f %7.2f %9lld %9lld %6.2f | %8.2f %7.2f\n", p.name, ours, base, ours / base,
               static_cast<long long>(p.bytes), static_cast<long long>(p.floorBytes), p.difference, whole,
               ours / whole);
    }
    printf("\n  ours: JpegFrame::stopFrame\n"
           "  floor: the same region through libjpeg (jpeg_crop_scanline, jpeg_skip_scanlines, its rows read,\n"
           "         compressed by libjpeg at the same quality and DCT)\n"
           "  ratio: ours / floor (aim: at most 1.2); diff: mean |difference| per channel of the two results\n"
           "  after |, for information only: tjDecompress2 of the whole picture + tjCompress2 of the region,\n"
           "         and ours / that\n");
    printf("\n  looksValid per frame: %.2f us (median)\n\n", median(check));
    printf("%s\n", ok ? "verified" : "FAILED");
    return ok ? 0 : 1;
}
