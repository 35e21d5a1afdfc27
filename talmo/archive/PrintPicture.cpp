#include "PrintPicture.h"

#include <QImage>
#include <QImageReader>
#include <QPromise>
#include <QThread>

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace PrintPicture {

namespace {

struct Handle
{
    void operator()(void *h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, Handle>;

// -1 comes for warnings too ("premature end of data"): the picture is there.
bool succeeded(int rc, tjhandle h)
{
    return rc == 0 || tjGetErrorCode(h) == TJERR_WARNING;
}

// The smallest scale the decoder offers that still gives at least `target`:
// decoding at 1/2 or 1/4 costs a fraction of a full decode.
tjscalingfactor decodeScale(QSize picture, QSize target)
{
    tjscalingfactor best{1, 1};
    int count = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom)
            continue;
        if (TJSCALED(picture.width(), f) >= target.width() && TJSCALED(picture.height(), f) >= target.height()
            && f.num * best.denom < best.num * f.denom)
            best = f;
    }
    return best;
}

// The size asked for: twice the shown size, the aspect kept; the picture's
// own when it is no more than a quarter larger.
QSize targetSize(QSize picture, QSize shown)
{
    if (picture.width() <= 0 || picture.height() <= 0 || shown.width() <= 0 || shown.height() <= 0)
        return picture;
    const double scale = std::min(2.0 * shown.width() / picture.width(), 2.0 * shown.height() / picture.height());
    if (scale >= 0.8)
        return picture;
    return QSize(std::max(1, int(picture.width() * scale + 0.5)), std::max(1, int(picture.height() * scale + 0.5)));
}

// Whether a decoded size is close enough to the one asked for to be stored
// as it is: within a quarter, like a picture kept whole.
bool closeEnough(QSize decoded, QSize target)
{
    return decoded.width() * 4 <= target.width() * 5 && decoded.height() * 4 <= target.height() * 5;
}

QSize scaled(QSize picture, tjscalingfactor f)
{
    return QSize(TJSCALED(picture.width(), f), TJSCALED(picture.height(), f));
}

} // namespace

QSize printSize(QSize picture, QSize shown)
{
    const QSize target = targetSize(picture, shown);
    if (target == picture)
        return picture;
    // The decoder's nearest scale above it when that is close (no second
    // resampling), else exactly the size asked for.
    const QSize decoded = scaled(picture, decodeScale(picture, target));
    return closeEnough(decoded, target) ? decoded : target;
}

QSize jpegSize(const QByteArray &jpeg)
{
    if (jpeg.size() < 4)
        return {};
    const TjHandle decoder(tjInitDecompress());
    if (!decoder)
        return {};
    int width = 0;
    int height = 0;
    int subsampling = -1;
    int colorspace = -1;
    if (!succeeded(tjDecompressHeader3(decoder.get(), reinterpret_cast<const unsigned char *>(jpeg.constData()),
                                       static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                                       &colorspace),
                   decoder.get())
        || width <= 0 || height <= 0)
        return {};
    // A header naming a picture no reader decodes (larger than Qt's
    // allocation limit, as the viewer finds too) gives no picture.
    if (qint64(width) * height * 4 > qint64(QImageReader::allocationLimit()) * 1024 * 1024)
        return {};
    return QSize(width, height);
}

Picture forPrint(const QByteArray &jpeg, QSize shown)
{
    const QSize size = jpegSize(jpeg);
    if (!size.isValid())
        return {};
    const QSize target = printSize(size, shown);
    if (target == size)
        return {jpeg, size};

    const TjHandle decoder(tjInitDecompress());
    if (!decoder)
        return {};
    const auto *bytes = reinterpret_cast<const unsigned char *>(jpeg.constData());
    const auto length = static_cast<unsigned long>(jpeg.size());
    const tjscalingfactor f = decodeScale(size, target);
    // 32 bits a pixel: the layout Qt's smooth scaling is fastest on.
    QImage image(scaled(size, f), QImage::Format_RGB32);
    if (image.isNull())
        return {};
    if (!succeeded(tjDecompress2(decoder.get(), bytes, length, image.bits(), image.width(), int(image.bytesPerLine()),
                                 image.height(), TJPF_BGRX, TJFLAG_FASTDCT),
                   decoder.get()))
        return {};
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    const TjHandle encoder(tjInitCompress());
    if (!encoder)
        return {};
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    const int rc = tjCompress2(encoder.get(), image.constBits(), image.width(), int(image.bytesPerLine()),
                               image.height(), TJPF_BGRX, &out, &outSize, TJSAMP_420, Quality, TJFLAG_FASTDCT);
    Picture p;
    if (rc == 0)
        p = {QByteArray(reinterpret_cast<const char *>(out), qsizetype(outSize)), image.size()};
    tjFree(out);
    return p;
}

Shrinker::Shrinker()
{
    m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

Shrinker::~Shrinker()
{
    m_pool.waitForDone();
}

QFuture<Picture> Shrinker::start(QByteArray jpeg, QSize shown)
{
    auto promise = std::make_shared<QPromise<Picture>>();
    QFuture<Picture> future = promise->future();
    promise->start();
    m_pool.start([promise, jpeg = std::move(jpeg), shown] {
        promise->addResult(forPrint(jpeg, shown));
        promise->finish();
    });
    return future;
}

int Shrinker::rowsAhead() const
{
    return 2 * m_pool.maxThreadCount();
}

} // namespace PrintPicture
