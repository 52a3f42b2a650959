// The parse of level 1: one pass over the source that takes, at each
// position, the candidate match that saves the most bits over literals,
// unless the position after it offers one that saves more (a one-step lazy
// choice). No path search: the tokens go straight to the writer.
//
// Gain. A token is weighed by what the literals it replaces would cost
// less what it costs itself, in thirds of a bit so that a literal's share
// of its run's count groups (2 bits every 3 literals) is a whole number: a
// literal is 26 thirds, a match 3 times its flag, selector, offset and
// length groups (decrunch/token_costs.h, crunch/parse_states.h). A match of
// each length is weighed in the cheapest class whose window reaches its
// distance, a long one at its whole length; a candidate that saves nothing
// leaves a literal.
//
// Candidates. A table of the last position of each two bytes, one of the
// last position whose three bytes hash alike and rows of the last two
// positions whose seven bytes hash alike; the distance of the last match,
// since copies with a byte changed go on there; and for a run of one byte,
// which the hashes miss (they find the tail of the run before, whatever its
// length), the nearest earlier run of that byte at least as long (up to
// kRunClasses) and the nearest run that the byte after this one ends. The
// tables hold positions modulo 2^16 and every candidate is checked against
// the bytes, so a stale entry at worst offers a true match that is not the
// nearest.
//
// Speed. Positions inside a chosen match are not searched: they enter the
// tables, every one below kFollowLength bytes and every eighth above, with
// the last few. A match of kLookLength bytes or more is taken without the
// look one on, which rarely finds a better one past that length. After
// kMissesBeforeSkipping searched positions without a match of three bytes
// or more (incompressible data) only every eighth position is searched until
// one turns up.
//
// Where it is not optimal: it never weighs how a token's choice changes the
// next ones beyond one step, and the lengths 3 and 4 come from the nearest
// hashed candidates only; docs/benchmarks.md measures how far from level 9
// this lands.
//
// Memory: the tables (384 KiB), whatever the source's length.
#include "crunch/lazy_parse.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "crunch/match_bytes.h"
#include "crunch/parse_states.h"

namespace vormex {
namespace {

constexpr unsigned kHashBits = 15;
constexpr unsigned kLongHashBits = 15;
constexpr uint32_t kLongWays = 2;
// Compares stop here; a longer repeat is found again where this one ends.
// Levels 2 to 7 end a match with their piece, so a long repeat costs them a
// match a piece: no more than that here either, so that level 2 is never
// the larger for it.
constexpr uint32_t kCompareCap = kChainPiece;
static_assert(kChainPiece <= kLongestStep);
// Only every kFollowStride-th position inside a match at least this long
// and the last kFollowTail enter the tables.
constexpr uint32_t kFollowLength = 32;
constexpr uint32_t kFollowStride = 8;
constexpr uint32_t kFollowTail = 8;
// A match at least this long is taken without a look one position on.
constexpr uint32_t kLookLength = 10;
constexpr uint32_t kMissesBeforeSkipping = 256;
constexpr uint32_t kSkipStride = 8;
// What a byte that a match reaches beyond another's end is worth in thirds
// of a bit, when the lazy step weighs the two: half a literal, since a match
// from that end could take it too.
constexpr int32_t kBeyondThirds = 13;
// Runs of one byte are kept by length up to this.
constexpr uint32_t kRunClasses = 64;

// A literal's cost in thirds of a bit: its byte and its share of the count
// groups.
constexpr int32_t kLiteralThirds = 3 * kLiteral + kRunGroup;
static_assert(format::kRunGroupMax == 3);

struct Tables {
    uint16_t last2[65536];
    uint16_t head3[std::size_t{1} << kHashBits];
    uint16_t head7[kLongWays << kLongHashBits];  // rows of kLongWays, newest first
    // The end (one past) of the nearest run of each byte at least k + 1
    // long, 0 for none: a run cannot end at 0.
    uint32_t runEnd[256][kRunClasses];
};

// The keys of the three tables, from one load of the eight bytes at p: the
// first two bytes (key2's value on the little-endian machines built for), a
// hash of the first three and one of the first seven.
struct Keys {
    uint32_t two;
    uint32_t three;
    uint32_t seven;
};

inline Keys keysOf(const uint8_t* p) {
    const uint64_t v = load64(p);
    return {static_cast<uint32_t>(v & 0xFFFFu),
            (static_cast<uint32_t>(v & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kHashBits),
            static_cast<uint32_t>(((v << 8) * 0xCF1BBCDCBBull) >> (64 - kLongHashBits))};
}

inline uint32_t distanceTo(uint32_t i, uint16_t stored) {
    return (i - stored) & 0xFFFFu;
}

inline void pushRow(uint16_t* row, uint32_t i) {
    for (uint32_t k = kLongWays - 1; k > 0; --k) row[k] = row[k - 1];
    row[0] = static_cast<uint16_t>(i);
}

inline void insert(Tables& t, const uint8_t* data, uint32_t i) {
    const Keys keys = keysOf(data + i);
    t.last2[keys.two] = static_cast<uint16_t>(i);
    t.head3[keys.three] = static_cast<uint16_t>(i);
    pushRow(t.head7 + kLongWays * keys.seven, i);
}

// The length of the match at distance d from s, 0 when d is not a distance
// within the window; up to `limit` bytes, and s holds eight.
inline uint32_t candidateLength(const uint8_t* s, uint32_t d, uint32_t window, uint32_t limit) {
    if (d - 1 >= window) return 0;
    const uint64_t diff = load64(s) ^ load64(s - d);
    const uint32_t length = diff != 0 ? static_cast<uint32_t>(__builtin_ctzll(diff) >> 3)
                                      : commonLength(s, s - d, 8, limit);
    return std::min(length, limit);
}

struct Choice {
    int32_t gain;  // thirds of a bit saved; 0 for none
    uint32_t length;
    uint32_t distance;
};

// What each class of match costs, in thirds of a bit with its flag.
struct Weights {
    int32_t shortCost[3];  // lengths 2, 3, 4
    int32_t narrowBase;    // a long match's fields but its groups, 7-bit offset
    int32_t wideBase;
    uint32_t shortWindow[3];
    uint32_t narrowWindow;  // the long distances the 7-bit offset takes
    uint32_t wideWindow;
    bool wideIsNarrower;

    // The best coding of a match of `length` at `distance`, or no gain.
    Choice weigh(uint32_t length, uint32_t distance) const {
        Choice best = {0, 0, distance};
        if (length >= format::kShortestLongMatch) {
            const bool wide = distance > narrowWindow || (wideIsNarrower && distance <= wideWindow);
            if (distance <= (wide ? wideWindow : narrowWindow)) {
                const auto groups = static_cast<int32_t>(longLengthBits(length));
                const int32_t gain = kLiteralThirds * static_cast<int32_t>(length) -
                                     (wide ? wideBase : narrowBase) - 3 * groups;
                return {gain, length, distance};
            }
        }
        for (uint32_t k = std::min<uint32_t>(length, 4); k >= format::kShortestMatch; --k) {
            const uint32_t c = k - format::kShortestMatch;
            if (distance > shortWindow[c]) continue;
            const int32_t gain = kLiteralThirds * static_cast<int32_t>(k) - shortCost[c];
            if (gain > best.gain) best = {gain, k, distance};
            break;
        }
        return best;
    }
};

Weights weightsOf(const format::WidthTable& table, const Windows& w) {
    Weights g;
    for (uint32_t k = 0; k < 3; ++k)
        g.shortCost[k] = static_cast<int32_t>(3 * (kFlag + shortMatchBits(table, k + 2)));
    g.narrowBase = static_cast<int32_t>(3 * (kFlag + longMatchBaseBits(table, false)));
    g.wideBase = static_cast<int32_t>(3 * (kFlag + longMatchBaseBits(table, true)));
    g.shortWindow[0] = w.length2;
    g.shortWindow[1] = w.length3;
    g.shortWindow[2] = w.length4;
    g.narrowWindow = w.longShort;
    g.wideWindow = w.longWide;
    g.wideIsNarrower = w.longWide < w.longShort;
    return g;
}

struct Search {
    Tables& t;
    const uint8_t* data;
    uint32_t n;
    uint32_t window;  // the farthest any class reaches
    Weights weights;
    uint32_t lastDistance;

    // The best candidate at i, which enters the tables.
    Choice at(uint32_t i) {
        const uint8_t* s = data + i;
        const uint32_t limit = std::min(n - i, kCompareCap);
        const Keys keys = keysOf(s);
        uint16_t& last2 = t.last2[keys.two];
        uint16_t& head3 = t.head3[keys.three];
        uint16_t* row = t.head7 + kLongWays * keys.seven;
        uint32_t candidates[kLongWays + 5];
        uint32_t count = 0;
        candidates[count++] = distanceTo(i, last2);
        candidates[count++] = distanceTo(i, head3);
        for (uint32_t k = 0; k < kLongWays; ++k) candidates[count++] = distanceTo(i, row[k]);
        candidates[count++] = lastDistance;
        last2 = head3 = static_cast<uint16_t>(i);
        pushRow(row, i);
        // A run of one byte: from its first byte, the nearest earlier run of
        // that byte at least as long; from inside, the run is entered with
        // the bytes before (a match may have covered its start).
        if (s[0] == s[1]) {
            uint32_t run = 2;
            while (run < limit && s[run] == s[0]) ++run;
            uint32_t* ends = t.runEnd[s[0]];
            uint32_t back = 0;
            while (back < i && back < kRunClasses && s[-1 - static_cast<int32_t>(back)] == s[0])
                ++back;
            if (back == 0) {
                const uint32_t kept = std::min(run, kRunClasses);
                const uint32_t end = ends[kept - 1];
                if (end != 0) candidates[count++] = i - (end - kept);
            }
            // The nearest earlier run that the same byte ends: the copy may
            // go on past the run.
            if (run < limit) {
                const uint32_t d = distanceTo(i + run - 1, t.last2[key2(s + run - 1)]);
                if (d <= i) candidates[count++] = d;
            }
            const uint32_t kept = std::min(run + back, kRunClasses);
            for (uint32_t k = 0; k < kept; ++k) ends[k] = i + run;
        }
        // Each candidate is measured only when it agrees with the source at
        // the byte where the best so far ends, so only a longer one.
        Choice best = {0, 0, 0};
        uint32_t measured = 0;
        uint32_t previous = 0;
        for (uint32_t k = 0; k < count && measured < limit; ++k) {
            const uint32_t d = candidates[k];
            if (d == previous || d - 1 >= window || s[measured] != (s - d)[measured]) continue;
            previous = d;
            const uint32_t length = candidateLength(s, d, window, limit);
            const Choice c = weights.weigh(length, d);
            if (c.gain > best.gain) {
                best = c;
                measured = length;
            }
        }
        return best;
    }
};

// Enters the positions from `from` to the end of a match of `length` bytes.
void enterMatch(Tables& t, const uint8_t* data, uint32_t from, uint32_t end, uint32_t length,
                uint32_t searched) {
    const uint32_t last = std::min(end, searched);
    if (length < kFollowLength) {
        for (uint32_t p = from; p < last; ++p) insert(t, data, p);
        return;
    }
    for (uint32_t p = from; p < last; ++p)
        if ((p & (kFollowStride - 1)) == 0 || p + kFollowTail >= end) insert(t, data, p);
}

}  // namespace

uint32_t lazyParseBytes() {
    return sizeof(Tables);
}

int lazyParse(const ParseInput& in, const Level& /*level*/, TokenWriter& out,
              ProgressState& progress) {
    const std::unique_ptr<Tables> tables(new (std::nothrow) Tables);
    if (!tables) return PPERR_NOMEM;
    Tables& t = *tables;
    std::memset(&t, 0, sizeof t);

    const uint32_t n = in.size;
    const uint8_t* data = in.data;
    // Positions from which eight bytes can be read are searched.
    const uint32_t searched = n >= 8 ? n - 7 : 0;
    Search search = {t,
                     data,
                     n,
                     std::max(searchReach(in.windows), in.windows.length2),
                     weightsOf(in.table, in.windows),
                     0};

    uint32_t runStart = 0;  // the literals not yet written start here
    uint32_t misses = 0;
    Choice current = {0, 0, 0};
    bool known = false;  // `current` is the choice at i, already searched
    uint32_t i = 0;
    while (i < searched) {
        if (!reportProgress(progress, i)) return PPERR_ABORTED;
        if (!known) {
            if (misses >= kMissesBeforeSkipping && i % kSkipStride != 0) {
                ++i;
                continue;
            }
            current = search.at(i);
        }
        known = false;
        if (current.gain <= 0) {
            ++misses;
            ++i;
            continue;
        }
        uint32_t entered = i + 1;
        if (current.length < kLookLength && i + 1 < searched) {
            const Choice next = search.at(i + 1);
            entered = i + 2;
            // The later match must also pay for the bytes it reaches beyond
            // this one's end, which a match there could take as well.
            const int32_t beyond =
                static_cast<int32_t>(next.length + 1) - static_cast<int32_t>(current.length);
            if (next.gain - kBeyondThirds * beyond > current.gain) {
                current = next;
                known = true;
                ++i;
                continue;
            }
        }
        if (i > runStart) putRun(out, data + runStart, i - runStart);
        putMatch(out, current.length, current.distance);
        if (current.length >= 3) misses = 0;
        search.lastDistance = current.distance;
        const uint32_t end = i + current.length;
        enterMatch(t, data, entered, end, current.length, searched);
        i = end;
        runStart = end;
    }
    if (n > runStart) putRun(out, data + runStart, n - runStart);
    return 0;
}

}  // namespace vormex
