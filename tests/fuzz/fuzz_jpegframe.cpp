// Fuzz target of the camera picture code: the check of a camera's answer and
// the stop frame. The first bytes of an input choose the mask and the
// quality, the rest is the camera's answer:
//
//   x int16 LE, y int16 LE, width uint16 LE, height uint16 LE, quality + 20,
//   then the picture's bytes
//
// (width and height taken modulo 1024, so that a run stays short; both 0 is
// no mask). Besides not crashing, the answers must agree with themselves; a
// disagreement aborts.
//
// The seeds, small pictures of every kind a camera could send, come from
// fuzzJpegSeeds(): fuzz_jpegdriver.cpp runs them; under libFuzzer they are
// written to a corpus folder named on the command line that does not exist
// yet.

#include "talmo/capture/JpegFrame.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr std::size_t PrefixSize = 9;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

int int16At(const uint8_t *p)
{
    return int(int16_t(uint16_t(p[0] | (p[1] << 8))));
}

int uint16At(const uint8_t *p)
{
    return int(p[0] | (p[1] << 8));
}

struct Picture
{
    int width, height;
    int components;  // 1 grey, 3 colour
    int hSamp, vSamp; // of the luma, for colour
    bool progressive = false;
    int restartRows = 0;
    bool optimize = false;
    bool arithmetic = false;
    int quality = 75;
};

std::vector<uint8_t> encode(const Picture &p)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors); // our own valid use: an error here is a bug, and exits
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(p.width);
    c.image_height = JDIMENSION(p.height);
    c.input_components = p.components;
    c.in_color_space = p.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, p.quality, TRUE);
    if (p.components == 3) {
        c.comp_info[0].h_samp_factor = p.hSamp;
        c.comp_info[0].v_samp_factor = p.vSamp;
    }
    if (p.progressive)
        jpeg_simple_progression(&c);
    c.restart_in_rows = p.restartRows;
    c.optimize_coding = p.optimize ? TRUE : FALSE;
    c.arith_code = p.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(std::size_t(p.width * p.components));
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < p.width; ++x) {
            for (int k = 0; k < p.components; ++k)
                row[std::size_t(x * p.components + k)] = JSAMPLE((x * 7 + y * 3 + k * 85 + ((x ^ y) & 8) * 9) & 255);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

std::vector<uint8_t> prefixed(int x, int y, int w, int h, int quality, const std::vector<uint8_t> &picture)
{
    const uint8_t prefix[PrefixSize] = {uint8_t(x & 255), uint8_t((x >> 8) & 255), uint8_t(y & 255),
                                        uint8_t((y >> 8) & 255), uint8_t(w & 255), uint8_t((w >> 8) & 255),
                                        uint8_t(h & 255), uint8_t((h >> 8) & 255), uint8_t(quality + 20)};
    std::vector<uint8_t> in(PrefixSize + picture.size());
    std::copy(std::begin(prefix), std::end(prefix), in.begin());
    std::copy(picture.begin(), picture.end(), in.begin() + PrefixSize);
    return in;
}

} // namespace

std::vector<std::vector<uint8_t>> fuzzJpegSeeds()
{
    const Picture pictures[] = {
        {16, 16, 3, 2, 2},                                   // 4:2:0, one block
        {33, 17, 3, 2, 2, false, 1},                         // restart markers every row
        {40, 24, 3, 1, 1, false, 0, false, false, 90},       // 4:4:4
        {24, 40, 3, 2, 1, true},                             // 4:2:2, progressive
        {48, 32, 3, 1, 2, false, 0, true},                   // 4:4:0, optimised tables
        {17, 9, 1, 1, 1, false, 0, false, false, 50},        // grey
        {1, 1, 3, 2, 2},                                     // one pixel
        {64, 48, 3, 2, 2, true, 0, true, false, 30},         // progressive, optimised
        {20, 12, 3, 2, 2, false, 0, false, true},            // arithmetic coding
        {96, 8, 1, 1, 1, true, 2},                           // grey, progressive, restarts
    };
    std::vector<std::vector<uint8_t>> seeds;
    for (const Picture &p : pictures) {
        const std::vector<uint8_t> jpeg = encode(p);
        seeds.push_back(prefixed(0, 0, 0, 0, 75, jpeg));                          // whole picture
        seeds.push_back(prefixed(p.width / 3, p.height / 4, p.width / 2 + 1, p.height / 2 + 1, 60, jpeg));
        seeds.push_back(prefixed(-5, p.height - 3, p.width + 10, 9, 100, jpeg)); // partly outside
    }
    const std::string html = "<html><body>401 Unauthorized</body></html>\r\n";
    seeds.push_back(prefixed(0, 0, 8, 8, 70, std::vector<uint8_t>(html.begin(), html.end())));
    seeds.push_back(prefixed(0, 0, 0, 0, 70, {0xFF, 0xD8, 0xFF, 0xD9}));
    seeds.push_back({});
    return seeds;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    namespace fs = std::filesystem;
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        std::error_code ec;
        if (arg.empty() || arg[0] == '-' || fs::exists(arg, ec))
            continue;
        fs::create_directories(arg, ec);
        int n = 0;
        for (const std::vector<uint8_t> &seed : fuzzJpegSeeds()) {
            std::ofstream f(fs::path(arg) / ("seed-" + std::to_string(n++)), std::ios::binary);
            f.write(reinterpret_cast<const char *>(seed.data()), std::streamsize(seed.size()));
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    QRect mask;
    int quality = 75;
    if (size >= PrefixSize) {
        const int w = uint16At(data + 4) % 1024;
        const int h = uint16At(data + 6) % 1024;
        if (w != 0 || h != 0)
            mask = QRect(int16At(data), int16At(data + 2), w, h);
        quality = int(data[8]) - 20; // -20..235: the clamping too
        data += PrefixSize;
        size -= PrefixSize;
    }
    // Not copied: a read past the end lands outside the input.
    const QByteArray jpeg = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    QSize pictureSize;
    const bool valid = JpegFrame::looksValid(jpeg, &pictureSize);
    check(valid == pictureSize.isValid());
    check(!valid || (pictureSize.width() > 0 && pictureSize.height() > 0));

    QString error;
    const QByteArray frame = JpegFrame::stopFrame(jpeg, mask, quality, &error);
    check(frame.isEmpty() != error.isEmpty());
    if (!frame.isEmpty()) {
        // What we made is a whole picture of the mask's size (of the
        // picture's, without a mask).
        QSize frameSize;
        check(JpegFrame::looksValid(frame, &frameSize));
        if (!mask.isNull())
            check(frameSize == mask.size());
        else if (valid)
            check(frameSize == pictureSize);
    }
    return 0;
}
