#pragma once

// Runs a fuzz target without libFuzzer: first the target's seeds, then
// mutations of them from a fixed seed, for a bounded time or number of runs.
// Besides the byte-level mutations every target gets, a target adds its own
// (what matters in its format). A crash or abort ends the process with the
// input on standard error and in fuzz-crash.bin, which a later run replays:
//
//   NAME [SECONDS] [--runs N] [--seed S] [FILE...]
//
// Files given are run once each and nothing else is done.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);

namespace Fuzz {

using Input = std::vector<uint8_t>;

class Random
{
public:
    explicit Random(uint32_t seed)
        : m_random(seed)
    {
    }
    // 0 to n - 1 (0 for n 0).
    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::size_t(m_random() % n); }
    uint8_t byte() { return uint8_t(m_random()); }
    template<typename T, std::size_t N>
    T pick(const T (&values)[N])
    {
        return values[below(N)];
    }

private:
    std::mt19937 m_random;
};

// One mutation of an input.
using Step = std::function<void(Input &in, Random &random)>;

struct Target
{
    const char *name;
    std::size_t maxInput;
    std::vector<Input> seeds;
    std::vector<Step> steps; // the target's own, chosen as often as each common one
};

// The driver's main.
int run(int argc, char *argv[], Target target);

} // namespace Fuzz
