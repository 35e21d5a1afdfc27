// One stop frame: a 1920x1080 camera picture (JPEG at quality 80), the door
// mask's 800x600 cut out of it and compressed at quality 70, against the
// floor of the same work measured in the same run: TurboJPEG's full decode of
// the picture (tjDecompress2) and its compression of the same 800x600 region
// (tjCompress2, quality 70, 4:2:0). The stop frame decodes only the rows and
// columns the mask needs, so it may well beat the floor; the aim is within
// 1.2 times it. Also the check of a camera's answer (looksValid) per frame.
//
//   bench_stopframe [--runs N]
//
// Medians over N runs (200); stop frame and floor take turns. The exit code
// is 1 when a stop frame came out wrong (size, or content unlike the floor's).

#include "JpegFrame.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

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

// The floor: TurboJPEG alone, its instances made once.
class Floor
{
public:
    Floor()
        : m_decompressor(tjInitDecompress())
        , m_compressor(tjInitCompress())
        , m_rgb(std::size_t(Width) * Height * 3)
    {
    }
    ~Floor()
    {
        tjDestroy(m_decompressor);
        tjDestroy(m_compressor);
    }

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
        "A stop frame (800x600 of a 1920x1080 camera picture, quality 70) against TurboJPEG's full decode plus "
        "the region's compression; and the check of a camera's answer."));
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
        std::vector<double> ours, floor;
        double difference = 0;
        qsizetype bytes = 0;
    };
    std::vector<Placement> placements{{"mask in the middle (560,240)", QRect(560, 240, 800, 600), {}, {}},
                                      {"mask at the bottom right (1120,480)", QRect(1120, 480, 800, 600), {}, {}}};

    Floor floor;
    bool ok = true;
    for (Placement &p : placements) {
        // Warm-up, and the check that both make the same picture.
        QString error;
        QByteArray ours;
        QByteArray base;
        for (int i = 0; i < 10; ++i) {
            ours = JpegFrame::stopFrame(jpeg, p.mask, Quality, &error);
            base = floor.run(jpeg, p.mask);
        }
        const QImage a = decoded(ours);
        const QImage b = decoded(base);
        p.difference = difference(a, b);
        p.bytes = ours.size();
        if (a.size() != p.mask.size() || p.difference > 2.0) {
            fprintf(stderr, "%s: stop frame %dx%d (%s), difference from the floor's %.2f\n", p.name, a.width(),
                    a.height(), qPrintable(error), p.difference);
            ok = false;
        }
        for (int i = 0; i < runs; ++i) {
            const bool oursFirst = i % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                const auto start = Clock::now();
                if ((turn == 0) == oursFirst) {
                    const QByteArray r = JpegFrame::stopFrame(jpeg, p.mask, Quality);
                    p.ours.push_back(milliseconds(Clock::now() - start));
                    ok = ok && !r.isEmpty();
                } else {
                    const QByteArray r = floor.run(jpeg, p.mask);
                    p.floor.push_back(milliseconds(Clock::now() - start));
                    ok = ok && !r.isEmpty();
                }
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
    printf("  %-38s %10s %10s %8s %9s %8s\n", "", "ours ms", "floor ms", "ratio", "bytes", "diff");
    for (const Placement &p : placements) {
        const double ours = median(p.ours);
        const double base = median(p.floor);
        printf("  %-38s %10.2f %10.2f %8.2f %9lld %8.2f\n", p.name, ours, base, ours / base,
               static_cast<long long>(p.bytes), p.difference);
    }
    printf("\n  ours: JpegFrame::stopFrame (region decode through libjpeg, tjCompress2)\n"
           "  floor: tjDecompress2 of the whole picture + tjCompress2 of the region (4:2:0)\n"
           "  ratio: ours / floor (aim: at most 1.2); diff: mean |difference| per channel of the two results\n");
    printf("\n  looksValid per frame: %.2f us (median)\n\n", median(check));
    printf("%s\n", ok ? "verified" : "FAILED");
    return ok ? 0 : 1;
}
