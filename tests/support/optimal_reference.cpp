// The exhaustive search, straight from the format's description.
//
// The decoder produces the data from its last byte down, so the search walks
// the data reversed: r[i] = data[size - 1 - i]. A match at reversed position
// i with offset d copies r[i - d - 1 + k] to r[i + k] for k < m.
//
// Costs of the tokens:
//   a flag bit before every token except a match right after a literal run;
//   a literal run of n bytes: 2 bits per count group, ceil(n / 3) groups,
//   and 8 bits per byte;
//   a match: 2 selector bits, then for length 2, 3, 4 an offset of w0, w1,
//   w2 bits; for length 5 and up a choice bit, an offset of 7 bits (offset
//   below 128) or of w3 bits, and 3 bits per length group, ceil((m - 4) / 7)
//   groups.
//
// States, from the end backwards:
//   afterMatch[i]  cheapest coding of r[i..] when the token before was a
//                  match, or at the start;
//   afterRun[i]    when a literal run has just ended at i;
//   inRun[k][i]    inside a literal run whose length is k modulo 3.
#include "tests/support/optimal_reference.h"

#include <algorithm>
#include <vector>

namespace pptest {
namespace {

constexpr uint64_t kNever = ~uint64_t{0} / 4;

uint64_t matchBits(std::size_t length, std::size_t offset, const unsigned char widths[4]) {
    if (length == 2 || length == 3 || length == 4) {
        const unsigned width = widths[length - 2];
        if (offset >= (uint64_t{1} << width)) return kNever;
        return 2 + width;
    }
    const uint64_t groups = 3 * ((length - 4 + 6) / 7);
    uint64_t best = kNever;
    if (offset < 128) best = 2 + 1 + 7 + groups;
    if (offset < (uint64_t{1} << widths[3]))
        best = std::min<uint64_t>(best, 2 + 1 + widths[3] + groups);
    return best;
}

}  // namespace

uint64_t optimalStreamBits(const uint8_t* data, std::size_t size, const unsigned char widths[4]) {
    std::vector<uint8_t> r(data, data + size);
    std::reverse(r.begin(), r.end());
    const std::size_t n = size;
    std::vector<uint64_t> afterMatch(n + 1, kNever);
    std::vector<uint64_t> afterRun(n + 1, kNever);
    std::vector<std::vector<uint64_t>> inRun(3, std::vector<uint64_t>(n + 1, kNever));
    afterMatch[n] = 0;
    afterRun[n] = 0;
    for (std::size_t k = 0; k < 3; ++k) inRun[k][n] = 0;

    unsigned widest = 7;
    for (int k = 0; k < 4; ++k) widest = std::max<unsigned>(widest, widths[k]);

    // The previous position with the same two bytes: a match of two bytes
    // or more can only come from one of those, so following that chain
    // skips no match and reaches a window of 65536 in little time.
    constexpr std::size_t kNone = ~std::size_t{0};
    std::vector<std::size_t> previous(n, kNone);
    {
        std::vector<std::size_t> last(65536, kNone);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            std::size_t& same = last[std::size_t{r[i]} | std::size_t{r[i + 1]} << 8];
            previous[i] = same;
            same = i;
        }
    }

    for (std::size_t i = n; i-- > 0;) {
        // Every match at i: every offset, every length up to the longest.
        uint64_t bestMatch = kNever;
        for (std::size_t from = previous[i]; from != kNone; from = previous[from]) {
            const std::size_t offset = i - from - 1;
            if (offset >= (std::size_t{1} << widest)) break;
            for (std::size_t length = 1; i + length <= n; ++length) {
                if (r[from + length - 1] != r[i + length - 1]) break;
                if (length < 2) continue;
                const uint64_t bits = matchBits(length, offset, widths);
                if (bits != kNever) bestMatch = std::min(bestMatch, bits + afterMatch[i + length]);
            }
        }
        afterRun[i] = bestMatch;
        for (std::size_t k = 0; k < 3; ++k) {
            // End the run here, or add r[i]; a new count group starts at the
            // run's 1st, 4th, 7th... byte, i.e. when it holds a multiple of 3.
            const uint64_t more = 8 + (k == 0 ? 2 : 0) + inRun[(k + 1) % 3][i + 1];
            inRun[k][i] = std::min(afterRun[i], more);
        }
        const uint64_t startRun = 1 + 2 + 8 + inRun[1][i + 1];
        afterMatch[i] = std::min(startRun, bestMatch == kNever ? kNever : 1 + bestMatch);
    }
    return afterMatch[0];
}

}  // namespace pptest
