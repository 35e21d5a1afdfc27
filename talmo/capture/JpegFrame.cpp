#include "JpegFrame.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// jpeglib.h needs FILE from <cstdio> before it.
#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace JpegFrame {

namespace {

// What a camera may make us hold: no side above MaxSide, no picture (nor
// stop frame) above MaxPixels, at most MaxDecoderMemory for the decoder's own
// buffers (a progressive picture keeps all its coefficients), at most
// MaxScans scans (a progressive picture of thousands of tiny scans costs
// time out of all proportion to its size).
constexpr qint64 MaxSide = 16384;
constexpr qint64 MaxPixels = 100'000'000;
constexpr long MaxDecoderMemory = 256L * 1024 * 1024;
constexpr int MaxScans = 100;

// Some cameras end their answer with a CR LF, or pad it with zeros.
constexpr int MaxPaddingAfterEoi = 8;

// Rows asked of the decoder per call.
constexpr int RowBlock = 16;

const unsigned char *bytesOf(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString sizeText(qint64 w, qint64 h)
{
    return QString::number(w) + u'x' + QString::number(h);
}

bool endsWithEoi(const unsigned char *p, qsizetype n)
{
    qsizetype end = n;
    for (int padding = 0; padding < MaxPaddingAfterEoi && end > 0; ++padding) {
        const unsigned char c = p[end - 1];
        if (c != '\r' && c != '\n' && c != 0)
            break;
        --end;
    }
    // SOI at the front and EOI at the end are at least four bytes.
    return end >= 4 && p[end - 2] == 0xFF && p[end - 1] == 0xD9;
}

// A TurboJPEG instance per thread, made anew after a fatal error so that
// nothing of a broken picture stays in it.
class Turbo
{
public:
    explicit Turbo(bool compress)
        : m_compress(compress)
    {
    }
    ~Turbo()
    {
        if (m_handle)
            tjDestroy(m_handle);
    }
    Turbo(const Turbo &) = delete;
    Turbo &operator=(const Turbo &) = delete;

    tjhandle get()
    {
        if (!m_handle)
            m_handle = m_compress ? tjInitCompress() : tjInitDecompress();
        return m_handle;
    }
    void reset()
    {
        if (m_handle)
            tjDestroy(m_handle);
        m_handle = nullptr;
    }

private:
    bool m_compress;
    tjhandle m_handle = nullptr;
};

Turbo &headerReader()
{
    thread_local Turbo turbo(false);
    return turbo;
}

Turbo &compressor()
{
    thread_local Turbo turbo(true);
    return turbo;
}

// --- decoding through the libjpeg API ----------------------------------------
//
// libjpeg reports a fatal error through error_exit, which must not return;
// ours jumps back to the setjmp of the step running. The steps below keep
// no C++ objects with destructors in their frames, so the jump skips none.
//
// Warnings: corrupt data that libjpeg gets over is tolerated, the picture
// being what libjpeg makes of it: extraneous bytes before a marker (some
// cameras always send them), a bad Huffman code, a lost restart marker, a
// scan whose data stops at a marker before its last block (the camera's own
// picture then ends in grey). Bytes that run out before the rows we need
// are another matter: the answer was cut short on its way, libjpeg would
// make the missing rows up in grey, and a stop frame half made up is worse
// than none, so the decode ends there at once. Rows below the mask are never
// read, so an answer cut short below the mask still gives its stop frame.

struct ErrorManager
{
    jpeg_error_mgr pub; // first: libjpeg knows only this part
    std::jmp_buf jump;
    bool cutShort;
    char message[JMSG_LENGTH_MAX];
};

ErrorManager *errorsOf(j_common_ptr info)
{
    return reinterpret_cast<ErrorManager *>(info->err);
}

[[noreturn]] void onFatal(j_common_ptr info)
{
    ErrorManager *e = errorsOf(info);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->jump, 1);
}

void onMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace output
    ErrorManager *e = errorsOf(info);
    const int code = info->err->msg_code;
    if (code == JWRN_JPEG_EOF) {
        e->cutShort = true;
        (*info->err->format_message)(info, e->message);
        std::longjmp(e->jump, 1);
    }
    ++info->err->num_warnings;
}

void noOutput(j_common_ptr)
{
}

void watchScans(j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > MaxScans)
        ERREXIT(info, JERR_NOT_COMPILED); // any fatal code; the text is ours
}

struct Decoder
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    jpeg_progress_mgr progress;
    bool tooManyScans() const { return info.input_scan_number > MaxScans; }

    Decoder()
    {
        std::memset(&info, 0, sizeof info);
        std::memset(&errors, 0, sizeof errors);
        std::memset(&progress, 0, sizeof progress);
        info.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = onFatal;
        errors.pub.emit_message = onMessage;
        errors.pub.output_message = noOutput;
        progress.progress_monitor = watchScans;
    }
    // Also after a failed jpeg_create_decompress: info.mem is null then and
    // jpeg_destroy_decompress does nothing.
    ~Decoder() { jpeg_destroy_decompress(&info); }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
};

bool readHeader(Decoder &d, const unsigned char *data, unsigned long size)
{
    if (setjmp(d.errors.jump))
        return false;
    jpeg_create_decompress(&d.info);
    d.info.mem->max_memory_to_use = MaxDecoderMemory;
    d.info.progress = &d.progress;
    jpeg_mem_src(&d.info, data, size);
    jpeg_read_header(&d.info, TRUE);
    return true;
}

// The part of the picture the stop frame shows, and where it goes.
struct Region
{
    JDIMENSION x, y, width, height; // in the picture
    qint64 outX, outY;              // in the stop frame
    qint64 outWidth;                // the stop frame's width
};

bool readRegion(Decoder &d, const Region &r, unsigned char *out)
{
    if (setjmp(d.errors.jump))
        return false;
    d.info.out_color_space = JCS_RGB; // grey pictures too: libjpeg expands them
    jpeg_start_decompress(&d.info);

    // The columns: libjpeg widens them to whole iMCUs, so the region starts
    // `left` pixels into each decoded row.
    JDIMENSION cropX = r.x;
    JDIMENSION cropWidth = r.width;
    if (cropX != 0 || cropWidth != d.info.output_width)
        jpeg_crop_scanline(&d.info, &cropX, &cropWidth);
    const std::size_t left = std::size_t(r.x - cropX) * 3;

    // The rows above: skipped, not put together.
    while (d.info.output_scanline < r.y) {
        if (jpeg_skip_scanlines(&d.info, r.y - d.info.output_scanline) == 0)
            ERREXIT(&d.info, JERR_TOO_LITTLE_DATA);
    }

    JSAMPARRAY rows = (*d.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d.info), JPOOL_IMAGE,
                                                   cropWidth * 3, RowBlock);
    const std::size_t rowBytes = std::size_t(r.width) * 3;
    const std::size_t outStride = std::size_t(r.outWidth) * 3;
    const JDIMENSION end = r.y + r.height;
    while (d.info.output_scanline < end) {
        const JDIMENSION first = d.info.output_scanline;
        const JDIMENSION got = jpeg_read_scanlines(&d.info, rows, std::min<JDIMENSION>(RowBlock, end - first));
        if (got == 0)
            ERREXIT(&d.info, JERR_TOO_LITTLE_DATA);
        for (JDIMENSION i = 0; i < got; ++i) {
            const std::size_t outRow = std::size_t(r.outY + (first + i - r.y));
            std::memcpy(out + outRow * outStride + std::size_t(r.outX) * 3, rows[i] + left, rowBytes);
        }
    }
    // The rest of the picture is never read; the destructor drops the decode.
    return true;
}

} // namespace

bool looksValid(const QByteArray &jpeg, QSize *size)
{
    if (size)
        *size = QSize();
    const unsigned char *p = bytesOf(jpeg);
    const qsizetype n = jpeg.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8 || !endsWithEoi(p, n))
        return false;

    Turbo &turbo = headerReader();
    tjhandle handle = turbo.get();
    if (!handle)
        return false;
    int width = 0;
    int height = 0;
    int subsampling = -1;
    int colorspace = -1;
    const int rc = tjDecompressHeader3(handle, p, static_cast<unsigned long>(n), &width, &height, &subsampling,
                                       &colorspace);
    if (rc != 0) {
        // -1 comes for warnings too (extraneous bytes before a marker, say):
        // the header was read all the same when it gave a size. Either way
        // the instance starts afresh: a failed read leaves it mid-header,
        // and its warning flag stays set for the calls after.
        const bool warning = tjGetErrorCode(handle) == TJERR_WARNING;
        turbo.reset();
        if (!warning)
            return false;
    }
    if (width <= 0 || height <= 0)
        return false;
    if (size)
        *size = QSize(width, height);
    return true;
}

QRect maskRect(int x1, int y1, int x2, int y2)
{
    if (x1 == 0 && y1 == 0 && x2 == 0 && y2 == 0)
        return QRect();
    // Coordinates are kept within ±2^30 so that no width or height of the
    // rectangle overflows an int; no camera comes near.
    constexpr int Far = (1 << 30) - 1;
    x1 = std::clamp(x1, -Far, Far);
    y1 = std::clamp(y1, -Far, Far);
    x2 = std::clamp(x2, -Far, Far);
    y2 = std::clamp(y2, -Far, Far);
    return QRect(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1));
}

QByteArray stopFrame(const QByteArray &jpeg, const QRect &mask, int quality, QString *error, Pixels *pixels)
{
    if (error)
        error->clear();
    if (pixels)
        *pixels = Pixels();
    quality = std::clamp(quality, 1, 100);
    if (jpeg.isEmpty()) {
        setError(error, QStringLiteral("no picture"));
        return {};
    }

    // The mask in 64 bits: any QRect may come, and its width() could overflow.
    qint64 maskX = mask.left();
    qint64 maskY = mask.top();
    qint64 maskWidth = qint64(mask.right()) - mask.left() + 1;
    qint64 maskHeight = qint64(mask.bottom()) - mask.top() + 1;
    const bool wholePicture = maskWidth == 0 && maskHeight == 0;
    if (!wholePicture) {
        if (maskWidth <= 0 || maskHeight <= 0) {
            setError(error, QStringLiteral("the mask has no area"));
            return {};
        }
        if (maskWidth > MaxSide || maskHeight > MaxSide || maskWidth * maskHeight > MaxPixels) {
            setError(error, QStringLiteral("the mask %1 is above the size limit").arg(sizeText(maskWidth, maskHeight)));
            return {};
        }
    }

    Decoder d;
    if (!readHeader(d, bytesOf(jpeg), static_cast<unsigned long>(jpeg.size()))) {
        setError(error, QStringLiteral("not a JPEG picture: ") + QString::fromLatin1(d.errors.message));
        return {};
    }
    const qint64 width = d.info.image_width;
    const qint64 height = d.info.image_height;
    if (width > MaxSide || height > MaxSide || width * height > MaxPixels) {
        setError(error, QStringLiteral("the picture %1 is above the size limit").arg(sizeText(width, height)));
        return {};
    }
    if (d.info.arith_code) {
        // No camera sends them; their decoder reads past a cut short picture
        // without a word.
        setError(error, QStringLiteral("arithmetic-coded JPEG pictures are not supported"));
        return {};
    }
    if (wholePicture) {
        maskX = 0;
        maskY = 0;
        maskWidth = width;
        maskHeight = height;
    }

    const qint64 x0 = std::max<qint64>(maskX, 0);
    const qint64 y0 = std::max<qint64>(maskY, 0);
    const qint64 x1 = std::min(maskX + maskWidth, width);
    const qint64 y1 = std::min(maskY + maskHeight, height);
    if (x0 >= x1 || y0 >= y1) {
        setError(error, QStringLiteral("the mask %1,%2 %3 does not meet the picture %4")
                            .arg(maskX)
                            .arg(maskY)
                            .arg(sizeText(maskWidth, maskHeight), sizeText(width, height)));
        return {};
    }

    // Zeroed: what the picture does not cover stays black. Held in a
    // QByteArray so that the pixels can be handed on without a copy.
    const std::size_t frameBytes = std::size_t(maskWidth) * std::size_t(maskHeight) * 3;
    QByteArray buffer;
    try {
        buffer = QByteArray(qsizetype(frameBytes), '\0');
    } catch (const std::bad_alloc &) {
        buffer.clear();
    }
    if (buffer.size() != qsizetype(frameBytes)) {
        setError(error, QStringLiteral("no memory for a %1 stop frame").arg(sizeText(maskWidth, maskHeight)));
        return {};
    }
    unsigned char *const frameData = reinterpret_cast<unsigned char *>(buffer.data());

    const Region region{JDIMENSION(x0), JDIMENSION(y0), JDIMENSION(x1 - x0), JDIMENSION(y1 - y0),
                        x0 - maskX,     y0 - maskY,     maskWidth};
    if (!readRegion(d, region, frameData)) {
        if (d.errors.cutShort)
            setError(error, QStringLiteral("the picture is cut short before the rows the stop frame needs (")
                                + QString::fromLatin1(d.errors.message) + u')');
        else if (d.tooManyScans())
            setError(error, QStringLiteral("the picture has more than %1 scans").arg(MaxScans));
        else
            setError(error, QStringLiteral("corrupt JPEG picture: ") + QString::fromLatin1(d.errors.message));
        return {};
    }

    Turbo &turbo = compressor();
    tjhandle handle = turbo.get();
    if (!handle) {
        setError(error, QStringLiteral("JPEG compression unavailable"));
        return {};
    }
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    const int rc = tjCompress2(handle, frameData, int(maskWidth), int(maskWidth * 3), int(maskHeight), TJPF_RGB,
                               &out, &outSize, TJSAMP_420, quality, 0);
    if (rc != 0) {
        // A warning still gives the picture. The instance starts afresh
        // either way, as in looksValid().
        const bool warning = tjGetErrorCode(handle) == TJERR_WARNING && out && outSize > 0;
        const QString reason = QString::fromLocal8Bit(tjGetErrorStr2(handle));
        turbo.reset();
        if (!warning) {
            tjFree(out);
            setError(error, QStringLiteral("JPEG compression failed: ") + reason);
            return {};
        }
    }
    QByteArray result(reinterpret_cast<const char *>(out), qsizetype(outSize));
    tjFree(out);
    if (pixels) {
        pixels->rgb = std::move(buffer);
        pixels->size = QSize(int(maskWidth), int(maskHeight));
    }
    return result;
}

} // namespace JpegFrame
