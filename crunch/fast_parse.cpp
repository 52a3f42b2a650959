// The quick parses: greedy matching over hash chains.
//
// Three-byte prefixes are hashed into chains of earlier positions within the
// widest window; a table of the last position of every two-byte prefix gives
// length-2 matches, which this format codes cheaply. Each candidate is scored
// by the bits it saves over literals (a literal costs about 8 2/3 bits with
// its share of the run count), and the best is taken. (Looking one position
// ahead before taking a match, as lazy parses do, made text larger here.)
#include <algorithm>
#include <bit>
#include <memory>
#include <new>

#include "crunch/compare.h"
#include "crunch/parse.h"

namespace vormex {
namespace {

constexpr unsigned kHashBits = 15;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Compares stop here; a longer repeat is taken as several matches.
constexpr uint32_t kCompareCap = kLongestStep;

struct Candidate {
    uint32_t length;
    uint32_t distance;
    int32_t saving;  // three times the bits saved over literals
};

// The longest coding of a match of up to `length` bytes at `distance`.
Candidate scored(const ParseInput& in, uint32_t length, uint32_t distance) {
    const Windows& w = in.windows;
    uint32_t bits = 0;
    if (length >= format::kShortestLongMatch &&
        (distance <= w.longWide || distance <= w.longShort)) {
        bits = longMatchBaseBits(in.table, takesWideOffset(in.table, distance)) +
               static_cast<uint32_t>(longLengthBits(length));
    } else {
        length = std::min(length, 4u);
        while (length >= format::kShortestMatch && distance > (length == 2   ? w.length2
                                                               : length == 3 ? w.length3
                                                                             : w.length4))
            --length;
        if (length < format::kShortestMatch) return {0, 0, 0};
        bits = shortMatchBits(in.table, length);
    }
    return {length, distance,
            static_cast<int32_t>(26 * length) - 3 * static_cast<int32_t>(bits + 1)};
}

struct Chains {
    std::unique_ptr<uint32_t[]> head3;
    std::unique_ptr<uint32_t[]> head2;
    std::unique_ptr<uint32_t[]> previous;  // by position modulo the window
    uint32_t mask;
    uint32_t reach;  // the farthest distance searched
};

void insert(const ParseInput& in, Chains& c, uint32_t i) {
    if (i + 3 <= in.size) {
        const uint32_t h = hash3<kHashBits>(in.data + i);
        c.previous[i & c.mask] = c.head3[h];
        c.head3[h] = i;
    }
    if (i + 2 <= in.size) c.head2[key2(in.data + i)] = i;
}

// The best candidate at i, which is then inserted.
Candidate bestAndInsert(const ParseInput& in, Chains& c, uint32_t i, unsigned depth) {
    Candidate best = {0, 0, 0};
    if (i + 2 > in.size) return best;
    const uint32_t limit = std::min(in.size - i, kCompareCap);
    if (i + 3 <= in.size) {
        const uint32_t h = hash3<kHashBits>(in.data + i);
        uint32_t j = c.head3[h];
        c.previous[i & c.mask] = j;
        c.head3[h] = i;
        for (unsigned k = 0; k < depth && j != kNone && i - j <= c.reach; ++k) {
            const uint32_t length = commonLength(in.data + i, in.data + j, 0, limit);
            const Candidate m = scored(in, length, i - j);
            if (m.saving > best.saving) best = m;
            const uint32_t older = c.previous[j & c.mask];
            if (older == kNone || older >= j) break;
            j = older;
        }
    }
    uint32_t& last2 = c.head2[key2(in.data + i)];
    // A length-2 match saves less than any longer one that saves anything.
    if (best.length < 3 && last2 != kNone && i - last2 <= in.windows.length2) {
        const Candidate m = scored(in, 2, i - last2);
        if (m.saving > best.saving) best = m;
    }
    last2 = i;
    return best;
}

}  // namespace

int fastParse(const ParseInput& in, TokenWriter& out, unsigned depth, ProgressState& progress) {
    Chains c;
    c.head3.reset(new (std::nothrow) uint32_t[std::size_t{1} << kHashBits]);
    c.head2.reset(new (std::nothrow) uint32_t[65536]);
    const uint32_t reach = searchReach(in.windows);
    const uint32_t slots = std::bit_ceil(reach);
    c.previous.reset(new (std::nothrow) uint32_t[slots]);
    if (!c.head3 || !c.head2 || !c.previous) return PPERR_NOMEM;
    std::fill_n(c.head3.get(), std::size_t{1} << kHashBits, kNone);
    std::fill_n(c.head2.get(), 65536, kNone);
    c.mask = slots - 1;
    c.reach = reach;

    uint32_t runStart = 0;
    uint32_t i = 0;
    while (i < in.size) {
        if (!reportProgress(progress, i)) return PPERR_ABORTED;
        const Candidate m = bestAndInsert(in, c, i, depth);
        if (m.length == 0) {
            ++i;
            continue;
        }
        if (i > runStart) putRun(out, in.data + runStart, i - runStart);
        putMatch(out, m.length, m.distance);
        for (uint32_t k = 1; k < m.length; ++k) insert(in, c, i + k);
        i += m.length;
        runStart = i;
    }
    if (in.size > runStart) putRun(out, in.data + runStart, in.size - runStart);
    return 0;
}

}  // namespace vormex
