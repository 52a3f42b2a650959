// The exact parse in one forward pass: the tree finder and the shortest
// path over the token order's states, fused, keeping only a decision per
// position.
//
// The states at a position e, the cheapest coding of positions 0 .. e - 1
// that leaves the token order there:
//   A(e)     the last token was a match (or e = 0): the next token needs
//            its flag;
//   L[p](e)  a literal run of k bytes is open, p = k mod 3: every third
//            literal starts a new 2-bit count group.
// A(0) = 0. A literal moves L[p] to L[p + 1] for 8 bits (10 when p = 0)
// and starts a run from A for the flag, the first group and 8 bits. A match
// from position i departs from G(i) = min(A(i) + flag, L[0..2](i)) (a match
// right after a run has no flag) and lands in A(i + m). The stream's length
// is the least state at n.
//
// A match is weighed when its origin is reached: lengths 2, 3 and 4 and
// long matches of up to kRingLongest bytes put their cost at the end they
// reach, in a ring of the next kRing ends. A longer match from i may end
// anywhere in [i + 5, S(i)], S(i) = i + the longest length of its class,
// and S never decreases with i (a match at i, one byte on, is a match at
// i + 1 at the same distance). Its length groups cost
// 3 * floor((e - i + 2) / 7); with i = 7q + r and e + 2 = 7a + t that is
// 3 * (a - q - [t < r]). So such origins wait in seven queues by r, each
// ordered by key(i) = G(i) + base - 3q, and the best long match ending at
// e is the least over r of its queue's front key plus 3a, less 3 when
// t < r. A queue drops from its back every origin whose key is not below
// the new one's (the new one reaches every end they still reach, as cheap),
// and a new origin is not queued when an earlier one with the same S is as
// cheap at every end (key + 3 when its residue is below the new one's).
// Origins of the same S keep at most one place per queue, and two origins
// whose matches overlap by 2 * 2^w3 bytes or more end together (the
// theorem of Fine and Wilf), so a queue holds at most 2 * 2^w3 origins.
//
// Each position keeps a 5-byte decision: the match that reached A(e)
// (length, 24 bits; offset, 13), which state G(e) departs from, and whether
// L[1](e) continued a run or started one. The walk back from n reads them;
// it writes each token into the decision at the token's first position,
// read by then, and the forward walk writes the tokens.
#include <algorithm>
#include <cstring>
#include <memory>

#include "crunch/match_finder.h"
#include "crunch/parse.h"
#include "crunch/work_memory.h"

namespace vormex {
namespace {

constexpr uint32_t kInfinite = 0x40000000u;
constexpr uint32_t kRing = 64;
constexpr uint32_t kRingLongest = 32;
static_assert(kRingLongest < kRing);
constexpr uint32_t kFlag = format::kFlagBits;
constexpr uint32_t kLiteral = format::kLiteralBits;
constexpr uint32_t kGroup = format::kRunGroupBits;
constexpr uint32_t kLengthGroup = format::kLengthGroupBits;
constexpr uint32_t kGroupWidth = format::kLengthGroupMax;
// longLengthBits(m) = kLengthGroup * floor((m + kLengthShift) / kGroupWidth).
constexpr uint32_t kLengthShift = format::kLengthGroupMax - format::kShortestLongMatch;
static_assert(longLengthBits(format::kShortestLongMatch) == kLengthGroup);
static_assert(longLengthBits(format::kShortestLongMatch + kGroupWidth - 1) == kLengthGroup);
static_assert(longLengthBits(format::kShortestLongMatch + kGroupWidth) == 2 * kLengthGroup);
constexpr bool lengthFormulaHolds() {
    for (uint32_t m = format::kShortestLongMatch; m < 200; ++m)
        if (longLengthBits(m) != kLengthGroup * ((m + kLengthShift) / kGroupWidth)) return false;
    return true;
}
static_assert(lengthFormulaHolds());
// Keys stay positive: 3q never exceeds this for a source the format holds.
constexpr uint32_t kKeyBias = kLengthGroup * (format::kMaxDecrunchedSize / kGroupWidth + 1);

// Where a state's cheapest coding departs from: G(e)'s choice.
enum Departure : uint32_t { kFromMatch = 0, kFromRun0 = 1, kFromRun1 = 2, kFromRun2 = 3 };

// The decisions, 5 bytes per position: `low` holds the length and the low
// 8 bits of the offset, `high` the offset's top 5 bits, the departure and
// the run bit.
struct Decisions {
    uint32_t* low;
    uint8_t* high;
};
constexpr uint32_t kLengthBits = 24;
constexpr uint32_t kLengthMask = (uint32_t{1} << kLengthBits) - 1;
static_assert(format::kMaxDecrunchedSize <= kLengthMask);
static_assert(kMaxWidth <= 8 + 5, "the offset's top bits fit below the departure");
constexpr unsigned kDepartureShift = 5;
constexpr uint8_t kStartsRun = 0x80;   // L[1](e) came from A(e - 1)
constexpr uint8_t kTokenIsRun = 0x80;  // after the walk back: the token is a run

inline void store(Decisions& d, uint32_t e, uint32_t length, uint32_t offset, uint32_t departure,
                  bool startsRun) {
    d.low[e] = length | (offset & 0xFF) << kLengthBits;
    d.high[e] = static_cast<uint8_t>((offset >> 8) | departure << kDepartureShift |
                                     (startsRun ? kStartsRun : 0));
}

struct Origin {
    uint32_t origin;
    uint32_t end;  // S(origin)
    uint32_t key;
    uint32_t offset;
};

// Seven queues of one long class, each a ring of `capacity` slots.
struct Queues {
    Origin* slots;
    uint32_t mask;
    bool overflowed;  // more origins than the bound above allows: a fault
    uint32_t base;    // bits of the match before its length groups
    uint32_t head[7];
    uint32_t tail[7];
    uint32_t occupied;  // bit r: queue r holds origins
};

// A long origin not yet queued: it reaches no end before origin + 5.
struct Waiting {
    bool present;
    Origin o;
};

inline uint64_t packed(uint32_t cost, uint32_t length, uint32_t offset) {
    return uint64_t{cost} << 32 | uint64_t{length} << 16 | offset;
}
constexpr uint64_t kEmpty = ~uint64_t{0};

void queue(Queues& q, const Origin& o) {
    const uint32_t r = o.origin % kGroupWidth;
    for (uint32_t m = q.occupied; m != 0; m &= m - 1) {
        const auto s = static_cast<uint32_t>(__builtin_ctz(m));
        const Origin& back = q.slots[std::size_t{s} * (q.mask + 1) + ((q.tail[s] - 1) & q.mask)];
        if (back.end == o.end && back.key + (s < r ? kLengthGroup : 0) <= o.key) return;
    }
    Origin* slots = q.slots + std::size_t{r} * (q.mask + 1);
    while (q.head[r] != q.tail[r] && slots[(q.tail[r] - 1) & q.mask].key >= o.key) --q.tail[r];
    if (q.tail[r] - q.head[r] > q.mask) {
        q.overflowed = true;
        return;
    }
    slots[q.tail[r]++ & q.mask] = o;
    q.occupied |= 1u << r;
}

struct Best {
    uint64_t cost;  // packed(cost, length, offset) of the ring; cost alone here
    uint32_t length;
    uint32_t offset;
};

// The cheapest long match of the class ending at e, into `best` when it is
// cheaper.
void bestQueued(Queues& q, uint32_t e, Best& best) {
    const uint32_t a = (e + kLengthShift) / kGroupWidth;
    const uint32_t t = (e + kLengthShift) % kGroupWidth;
    for (uint32_t m = q.occupied; m != 0; m &= m - 1) {
        const auto r = static_cast<uint32_t>(__builtin_ctz(m));
        const Origin* slots = q.slots + std::size_t{r} * (q.mask + 1);
        while (q.head[r] != q.tail[r] && slots[q.head[r] & q.mask].end < e) ++q.head[r];
        if (q.head[r] == q.tail[r]) {
            q.occupied &= ~(1u << r);
            continue;
        }
        const Origin& o = slots[q.head[r] & q.mask];
        const uint32_t cost = o.key + kLengthGroup * a - (t < r ? kLengthGroup : 0) - kKeyBias;
        if (cost < best.cost) best = {cost, e - o.origin, o.offset};
    }
}

struct ExactPass {
    const ParseInput* in;
    Decisions d;
    TreeFinder* finder;
    uint64_t ring[kRing];
    Queues shortQ;
    Queues wideQ;
    Waiting waiting[8][2];
    // The previous position's states.
    uint32_t a;
    uint32_t l[3];
    // The previous position's long matches, to keep S rising under a depth
    // bound.
    uint32_t shortEnd;
    uint32_t shortOffset;
    uint32_t wideEnd;
    uint32_t wideOffset;
};

// The long classes' queue slots: 2 * 2^w3 for the wide class, 2 * 128 for
// the short one, seven queues each.
constexpr uint32_t kShortSlots = 2 * (uint32_t{1} << format::kShortOffsetBits);
constexpr uint32_t kWideSlots = 2 * kMaxWindow;

void relaxRing(ExactPass& x, uint32_t i, uint32_t from, uint32_t to, uint32_t cost,
               uint32_t offset) {
    for (uint32_t m = from; m <= to; ++m) {
        const uint64_t v =
            packed(cost + kLengthGroup * ((m + kLengthShift) / kGroupWidth), m, offset);
        uint64_t& slot = x.ring[(i + m) % kRing];
        if (v < slot) slot = v;
    }
}

// Step e: its states from the previous position and the matches ending at
// e, its decision, then the matches from e.
inline void step(ExactPass& x, uint32_t e, bool first) {
    const ParseInput& in = *x.in;
    uint32_t a = 0;
    uint32_t l[3] = {kInfinite, kInfinite, kInfinite};
    bool startsRun = false;
    Best best = {kInfinite, 0, 0};
    if (!first) {
        for (uint32_t c = 0; c < 2; ++c) {
            Waiting& w = x.waiting[(e - format::kShortestLongMatch) % 8][c];
            if (w.present) queue(c == 0 ? x.shortQ : x.wideQ, w.o);
            w.present = false;
        }
        const uint64_t r = x.ring[e % kRing];
        x.ring[e % kRing] = kEmpty;
        if (r != kEmpty)
            best = {r >> 32, static_cast<uint32_t>(r >> 16) & 0xFFFF,
                    static_cast<uint32_t>(r) & 0xFFFF};
        if (x.shortQ.occupied != 0) bestQueued(x.shortQ, e, best);
        if (x.wideQ.occupied != 0) bestQueued(x.wideQ, e, best);
        a = static_cast<uint32_t>(std::min<uint64_t>(best.cost, kInfinite));
        const uint32_t fromMatch = x.a + kFlag + kGroup + kLiteral;
        const uint32_t fromRun = x.l[0] + kGroup + kLiteral;
        startsRun = fromMatch <= fromRun;
        l[1] = std::min(std::min(fromMatch, fromRun), kInfinite);
        l[2] = std::min(x.l[1] + kLiteral, kInfinite);
        l[0] = std::min(x.l[2] + kLiteral, kInfinite);
    }
    uint32_t g = a + kFlag;
    uint32_t departure = kFromMatch;
    for (uint32_t p = 0; p < 3; ++p) {
        if (l[p] < g) {
            g = l[p];
            departure = kFromRun0 + p;
        }
    }
    store(x.d, e, a == kInfinite ? 0 : best.length, best.offset, departure, startsRun);
    x.a = a;
    std::copy_n(l, 3, x.l);
    if (e == in.size) return;

    PositionMatches pm;
    findAt(*x.finder, e, pm);
    const format::WidthTable& table = in.table;
    auto put = [&](uint32_t length, uint32_t offset) {
        const uint64_t v = packed(g + shortMatchBits(table, length), length, offset);
        uint64_t& slot = x.ring[(e + length) % kRing];
        if (v < slot) slot = v;
    };
    if (pm.offset2 != kNoMatch) put(2, pm.offset2);
    if (pm.offset3 != kNoMatch) put(3, pm.offset3);
    if (pm.offset4 != kNoMatch) put(4, pm.offset4);

    // The long classes, their ends kept from falling (a bounded walk may
    // miss the match one byte on).
    uint32_t shortLength = pm.shortLength;
    uint32_t shortOffset = pm.shortOffset;
    if (x.shortEnd > e + std::max(shortLength, format::kShortestLongMatch - 1)) {
        shortLength = x.shortEnd - e;
        shortOffset = x.shortOffset;
    }
    uint32_t wideLength = pm.wideLength;
    uint32_t wideOffset = pm.wideOffset;
    if (x.wideEnd > e + std::max(wideLength, format::kShortestLongMatch - 1)) {
        wideLength = x.wideEnd - e;
        wideOffset = x.wideOffset;
    }
    if (shortLength >= format::kShortestLongMatch) {
        x.shortEnd = e + shortLength;
        x.shortOffset = shortOffset;
    }
    if (wideLength >= format::kShortestLongMatch) {
        x.wideEnd = e + wideLength;
        x.wideOffset = wideOffset;
    }
    const uint32_t keyBase = g + kKeyBias - kLengthGroup * (e / kGroupWidth);
    Waiting* w = x.waiting[e % 8];
    if (shortLength >= format::kShortestLongMatch) {
        if (shortLength <= kRingLongest)
            relaxRing(x, e, format::kShortestLongMatch, shortLength, g + x.shortQ.base,
                      shortOffset);
        else
            w[0] = {true, {e, e + shortLength, keyBase + x.shortQ.base, shortOffset}};
    }
    if (wideLength > shortLength) {
        if (wideLength <= kRingLongest)
            relaxRing(x, e, std::max(shortLength + 1, format::kShortestLongMatch), wideLength,
                      g + x.wideQ.base, wideOffset);
        else
            w[1] = {true, {e, e + wideLength, keyBase + x.wideQ.base, wideOffset}};
    }
}

// The walk back from n along the decisions, leaving each token in the
// decision at its first position: `low` the length and the offset's low
// bits, `high` the offset's top bits or kTokenIsRun.
void traceBack(uint32_t n, uint32_t* low, uint8_t* high, uint32_t finalState) {
    // finalState: 0 for A, 1 + p for L[p].
    uint32_t e = n;
    uint32_t state = finalState;
    uint32_t tokenLength = 0;  // the token that starts at e, once e is read
    uint32_t tokenLow = 0;
    uint8_t tokenHigh = 0;
    while (true) {
        const uint32_t readLow = low[e];
        const uint8_t readHigh = high[e];
        if (tokenLength != 0) {
            low[e] = tokenLow;
            high[e] = tokenHigh;
        }
        if (e == 0) break;
        if (state == 0) {
            const uint32_t length = readLow & kLengthMask;
            const uint32_t offset = (readLow >> kLengthBits) | (uint32_t{readHigh} & 0x1F) << 8;
            tokenLength = length;
            tokenLow = length | (offset & 0xFF) << kLengthBits;
            tokenHigh = static_cast<uint8_t>(offset >> 8);
            e -= length;
            state = (high[e] >> kDepartureShift) & 3;
            continue;
        }
        // A run ends at e: walk back to where it started, after a match.
        uint32_t p = state - 1;
        uint32_t s = e;
        while (true) {
            const uint8_t h = s == e ? readHigh : high[s];
            if (p == 1 && (h & kStartsRun) != 0) {
                --s;
                break;
            }
            --s;
            p = (p + 2) % 3;
        }
        tokenLength = e - s;
        tokenLow = e - s;
        tokenHigh = kTokenIsRun;
        e = s;
        state = 0;
    }
}

}  // namespace

std::size_t exactParseFixedBytes() {
    return treeFinderBytes() + 7 * std::size_t{kShortSlots + kWideSlots} * sizeof(Origin);
}

int exactParse(const ParseInput& in, uint32_t depth, ProgressState& progress, uint32_t* low,
               uint8_t* high, uint64_t& bits) {
    const uint32_t n = in.size;
    TreeFinderPtr finder = makeTreeFinder(in, depth, 0);
    const WorkArray<Origin> slots = allocateWork<Origin>(7 * std::size_t{kShortSlots + kWideSlots});
    if (!finder || !slots) return PPERR_NOMEM;
    ExactPass x = {};
    x.in = &in;
    x.d = {low, high};
    x.finder = finder.get();
    std::fill_n(x.ring, kRing, kEmpty);
    x.shortQ = {slots.get(), kShortSlots - 1, false, longMatchBaseBits(in.table, false), {}, {}, 0};
    x.wideQ = {slots.get() + 7 * std::size_t{kShortSlots},
               kWideSlots - 1,
               false,
               longMatchBaseBits(in.table, true),
               {},
               {},
               0};
    for (uint32_t e = 0; e <= n; ++e) {
        if (!reportProgress(progress, e)) return PPERR_ABORTED;
        step(x, e, e == 0);
    }
    if (x.shortQ.overflowed || x.wideQ.overflowed) return PPERR_INTERNAL;
    uint32_t finalState = 0;
    uint32_t least = x.a;
    for (uint32_t p = 0; p < 3; ++p) {
        if (x.l[p] < least) {
            least = x.l[p];
            finalState = 1 + p;
        }
    }
    bits = least;
    traceBack(n, low, high, finalState);
    return 0;
}

int writeExactTokens(const ParseInput& in, TokenWriter& out, const uint32_t* low,
                     const uint8_t* high) {
    for (uint32_t i = 0; i < in.size;) {
        const uint32_t length = low[i] & kLengthMask;
        if (length == 0 || length > in.size - i) return PPERR_INTERNAL;
        if ((high[i] & kTokenIsRun) != 0) {
            putRun(out, in.data + i, length);
        } else {
            const uint32_t offset = (low[i] >> kLengthBits) | (uint32_t{high[i]} & 0x1F) << 8;
            putMatch(out, length, offset + 1);
        }
        i += length;
    }
    return 0;
}

}  // namespace vormex
