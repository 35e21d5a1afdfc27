// Runs the camera picture fuzz target without libFuzzer: first the target's
// seeds (fuzzJpegSeeds(): small pictures of every kind, each behind a mask),
// then mutations of them from a fixed seed, for a bounded time or number of
// runs. Besides plain byte mutations it rewrites what matters in a JPEG: the
// frame header's sizes and sampling, marker segments with telling lengths,
// the mask in front. A crash or abort ends the process with the input on
// standard error and in fuzz-crash.bin, which a later run replays:
//
//   fuzz_jpegframe [SECONDS] [--runs N] [--seed S] [FILE...]
//
// Files given are run once each and nothing else is done.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);
std::vector<std::vector<uint8_t>> fuzzJpegSeeds();

namespace {

using Input = std::vector<uint8_t>;

constexpr std::size_t MaxInput = 64 * 1024;
constexpr std::size_t PrefixSize = 9; // the mask and quality in front

// The input being run, for the crash handler.
const uint8_t *g_data = nullptr;
std::size_t g_size = 0;

void writeAll(int fd, const void *p, std::size_t n)
{
    const char *c = static_cast<const char *>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, c, n);
        if (w <= 0)
            return;
        c += w;
        n -= std::size_t(w);
    }
}

// Only async-signal-safe calls in here.
void onCrash(int sig)
{
    static const char hex[] = "0123456789abcdef";
    const char head[] = "fuzz_jpegframe: crashed on this input (hex), saved as fuzz-crash.bin:\n";
    writeAll(2, head, sizeof head - 1);
    for (std::size_t i = 0; i < g_size; ++i) {
        const char two[2] = {hex[g_data[i] >> 4], hex[g_data[i] & 15]};
        writeAll(2, two, 2);
    }
    writeAll(2, "\n", 1);
    const int fd = ::open("fuzz-crash.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        writeAll(fd, g_data, g_size);
        ::close(fd);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void run(const Input &in)
{
    g_data = in.data();
    g_size = in.size();
    LLVMFuzzerTestOneInput(in.data(), in.size());
}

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

class Mutator
{
public:
    explicit Mutator(uint32_t seed)
        : m_random(seed)
    {
    }

    Input mutate(const std::vector<Input> &corpus)
    {
        Input in = corpus[below(corpus.size())];
        const std::size_t rounds = 1 + below(4);
        for (std::size_t r = 0; r < rounds; ++r)
            step(in, corpus);
        if (in.size() > MaxInput)
            in.resize(MaxInput);
        return in;
    }

private:
    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::size_t(m_random() % n); }
    uint8_t byte() { return uint8_t(m_random()); }

    template<typename T, std::size_t N>
    T pick(const T (&values)[N])
    {
        return values[below(N)];
    }

    void step(Input &in, const std::vector<Input> &corpus)
    {
        switch (below(11)) {
        case 0: // flip a bit
            if (!in.empty())
                in[below(in.size())] ^= uint8_t(1u << below(8));
            break;
        case 1: // set a byte
            if (!in.empty())
                in[below(in.size())] = byte();
            break;
        case 2: { // insert random bytes
            const std::size_t n = 1 + below(16);
            Input add(n);
            for (auto &b : add)
                b = byte();
            in.insert(in.begin() + std::ptrdiff_t(below(in.size() + 1)), add.begin(), add.end());
            break;
        }
        case 3: { // delete a range
            if (in.empty())
                break;
            const std::size_t at = below(in.size());
            const std::size_t n = 1 + below(std::min<std::size_t>(in.size() - at, 32));
            in.erase(in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(at + n));
            break;
        }
        case 4: { // splice with another input
            const Input &other = corpus[below(corpus.size())];
            const std::size_t cut = below(in.size() + 1);
            const std::size_t from = below(other.size() + 1);
            in.resize(cut);
            in.insert(in.end(), other.begin() + std::ptrdiff_t(from), other.end());
            break;
        }
        case 5: // cut short, now and then with an end marker after the cut
            in.resize(below(in.size() + 1));
            if (below(2) == 0) {
                in.push_back(0xFF);
                in.push_back(0xD9);
            }
            break;
        case 6: { // a frame header's size or sampling
            const std::size_t sof = findMarker(in, {0xC0, 0xC1, 0xC2, 0xC9, 0xCA});
            if (sof == std::string::npos)
                break;
            static const unsigned sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 255, 256, 4097, 16383, 16384, 16385, 65500,
                                             65535};
            switch (below(4)) {
            case 0: put16(in, sof + 5, pick(sizes)); break; // height
            case 1: put16(in, sof + 7, pick(sizes)); break; // width
            case 2: { // components
                static const uint8_t counts[] = {0, 1, 2, 3, 4, 5, 255};
                if (sof + 9 < in.size())
                    in[sof + 9] = pick(counts);
                break;
            }
            default: { // a component's sampling factors
                static const uint8_t factors[] = {0x00, 0x11, 0x12, 0x21, 0x22, 0x41, 0x14, 0x44, 0x33, 0xFF};
                const std::size_t at = sof + 11 + 3 * below(3);
                if (at < in.size())
                    in[at] = pick(factors);
                break;
            }
            }
            break;
        }
        case 7: { // a marker segment with a telling length
            static const uint8_t codes[] = {0xC0, 0xC2, 0xC4, 0xCC, 0xDA, 0xDB, 0xDD, 0xE0, 0xE1, 0xEE, 0xFE, 0xD0,
                                            0xD8, 0xD9};
            static const unsigned lengths[] = {0, 1, 2, 3, 5, 8, 17, 67, 0xFFFF};
            const unsigned len = pick(lengths);
            const Input head = {0xFF, pick(codes), uint8_t(len >> 8), uint8_t(len & 255)};
            const std::size_t at = PrefixSize + below(in.size() > PrefixSize ? in.size() - PrefixSize + 1 : 1);
            in.insert(in.begin() + std::ptrdiff_t(std::min(at, in.size())), head.begin(), head.end());
            break;
        }
        case 8: { // a marker segment's own length
            const std::size_t m = findMarker(in, {0xC4, 0xDA, 0xDB, 0xDD, 0xE0, 0xC0, 0xC2});
            static const unsigned lengths[] = {0, 1, 2, 3, 4, 5, 18, 64, 65, 0xFFFF};
            if (m != std::string::npos)
                put16(in, m + 2, pick(lengths));
            break;
        }
        case 9: { // the mask in front
            if (in.size() < PrefixSize)
                break;
            static const unsigned values[] = {0, 1, 7, 8, 15, 16, 17, 1023, 0x8000, 0xFFFF, 0xFFF0};
            const std::size_t field = below(4) * 2;
            const unsigned v = pick(values);
            in[field] = uint8_t(v & 255);
            in[field + 1] = uint8_t(v >> 8);
            break;
        }
        default: { // duplicate a range
            if (in.empty())
                break;
            const std::size_t at = below(in.size());
            const std::size_t n = 1 + below(std::min<std::size_t>(in.size() - at, 64));
            const Input part(in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(at + n));
            in.insert(in.begin() + std::ptrdiff_t(below(in.size() + 1)), part.begin(), part.end());
            break;
        }
        }
    }

    std::mt19937 m_random;
};

} // namespace

int main(int argc, char *argv[])
{
    double seconds = 10;
    long long runs = -1;
    uint32_t seed = 20261215;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::atoll(argv[++i]);
        } else if (a == "--seed" && i + 1 < argc) {
            seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (!a.empty() && a.find_first_not_of("0123456789.") == std::string::npos) {
            seconds = std::atof(a.c_str());
        } else if (!a.empty() && a[0] != '-') {
            files.push_back(a);
        } else {
            std::fprintf(stderr, "usage: %s [SECONDS] [--runs N] [--seed S] [FILE...]\n", argv[0]);
            return 2;
        }
    }
    for (const int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, onCrash);

    if (!files.empty()) {
        for (const std::string &f : files) {
            std::ifstream s(f, std::ios::binary);
            if (!s) {
                std::fprintf(stderr, "cannot read %s\n", f.c_str());
                return 2;
            }
            run(Input(std::istreambuf_iterator<char>(s), {}));
        }
        std::printf("ran %zu file(s)\n", files.size());
        return 0;
    }

    std::vector<Input> corpus = fuzzJpegSeeds();
    for (const Input &in : corpus)
        run(in);

    Mutator mutator(seed);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    long long done = 0;
    while (runs < 0 ? std::chrono::steady_clock::now() < deadline : done < runs) {
        const Input in = mutator.mutate(corpus);
        run(in);
        ++done;
        // Without coverage to guide it, keep a few mutants to mutate further.
        if (done % 64 == 0 && corpus.size() < 4096)
            corpus.push_back(in);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz_jpegframe: %lld mutated inputs in %.1f s, seed %u, no crash\n", done, took, seed);
    return 0;
}
