// The camera picture target without libFuzzer (FuzzDriver.h): its seeds are
// fuzzJpegSeeds() (small pictures of every kind, each behind a mask); its own
// mutations rewrite what matters in a JPEG: the frame header's sizes and
// sampling, marker segments with telling lengths, an end marker after a cut,
// the mask in front.
//
//   fuzz_jpegframe [SECONDS] [--runs N] [--seed S] [FILE...]

#include "FuzzDriver.h"

#include <algorithm>
#include <string>

std::vector<std::vector<uint8_t>> fuzzJpegSeeds();

namespace {

using Fuzz::Input;
using Fuzz::Random;

constexpr std::size_t MaxInput = 64 * 1024;
constexpr std::size_t PrefixSize = 9; // the mask and quality in front

// Where the first marker of one of `codes` starts after the prefix, or npos.
std::size_t findMarker(const Input &in, std::initializer_list<uint8_t> codes)
{
    for (std::size_t i = PrefixSize; i + 1 < in.size(); ++i) {
        if (in[i] == 0xFF && std::find(codes.begin(), codes.end(), in[i + 1]) != codes.end())
            return i;
    }
    return std::string::npos;
}

void put16(Input &in, std::size_t at, unsigned v)
{
    if (at + 1 < in.size()) {
        in[at] = uint8_t(v >> 8);
        in[at + 1] = uint8_t(v & 255);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const std::vector<Fuzz::Step> steps = {
        [](Input &in, Random &r) { // cut short with an end marker after the cut
            in.resize(r.below(in.size() + 1));
            in.push_back(0xFF);
            in.push_back(0xD9);
        },
        [](Input &in, Random &r) { // a frame header's size or sampling
            const std::size_t sof = findMarker(in, {0xC0, 0xC1, 0xC2, 0xC9, 0xCA});
            if (sof == std::string::npos)
                return;
            static const unsigned sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 255, 256, 4097, 16383, 16384, 16385, 65500,
                                             65535};
            switch (r.below(4)) {
            case 0: put16(in, sof + 5, r.pick(sizes)); break; // height
            case 1: put16(in, sof + 7, r.pick(sizes)); break; // width
            case 2: { // components
                static const uint8_t counts[] = {0, 1, 2, 3, 4, 5, 255};
                if (sof + 9 < in.size())
                    in[sof + 9] = r.pick(counts);
                break;
            }
            default: { // a component's sampling factors
                static const uint8_t factors[] = {0x00, 0x11, 0x12, 0x21, 0x22, 0x41, 0x14, 0x44, 0x33, 0xFF};
                const std::size_t at = sof + 11 + 3 * r.below(3);
                if (at < in.size())
                    in[at] = r.pick(factors);
                break;
            }
            }
        },
        [](Input &in, Random &r) { // a marker segment with a telling length
            static const uint8_t codes[] = {0xC0, 0xC2, 0xC4, 0xCC, 0xDA, 0xDB, 0xDD, 0xE0, 0xE1, 0xEE, 0xFE, 0xD0,
                                            0xD8, 0xD9};
            static const unsigned lengths[] = {0, 1, 2, 3, 5, 8, 17, 67, 0xFFFF};
            const unsigned len = r.pick(lengths);
            const Input head = {0xFF, r.pick(codes), uint8_t(len >> 8), uint8_t(len & 255)};
            const std::size_t at = PrefixSize + r.below(in.size() > PrefixSize ? in.size() - PrefixSize + 1 : 1);
            in.insert(in.begin() + std::ptrdiff_t(std::min(at, in.size())), head.begin(), head.end());
        },
        [](Input &in, Random &r) { // a marker segment's own length
            const std::size_t m = findMarker(in, {0xC4, 0xDA, 0xDB, 0xDD, 0xE0, 0xC0, 0xC2});
            static const unsigned lengths[] = {0, 1, 2, 3, 4, 5, 18, 64, 65, 0xFFFF};
            if (m != std::string::npos)
                put16(in, m + 2, r.pick(lengths));
        },
        [](Input &in, Random &r) { // the mask in front
            if (in.size() < PrefixSize)
                return;
            static const unsigned values[] = {0, 1, 7, 8, 15, 16, 17, 1023, 0x8000, 0xFFFF, 0xFFF0};
            const std::size_t field = r.below(4) * 2;
            const unsigned v = r.pick(values);
            in[field] = uint8_t(v & 255);
            in[field + 1] = uint8_t(v >> 8);
        },
    };
    return Fuzz::run(argc, argv, {"fuzz_jpegframe", MaxInput, fuzzJpegSeeds(), steps});
}
