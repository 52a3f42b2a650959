// The parse of levels 8 and 9: the tree finder (tree_finder.cpp) and the
// shortest path over the token order's states (parse_states.h), fused in
// one forward pass that keeps only a decision per position. Over the tree
// walk, which has no bound, the path is the optimum: the fewest stream bits
// the table allows. deepParse runs the pass
// over the whole source on the calling thread; segments.cpp runs it over
// segments of the source on several threads.
//
// The states (parse_states.h) at a position e, weighed forwards: A(e) is
// the cheapest coding of positions 0 .. e - 1 that ends in kAfterMatch,
// L[p](e) the cheapest that ends in kInRun0 + p; A(0) = 0. A match from
// position i departs from G(i) = min(A(i) + flag, L[0..2](i)) and lands in
// A(i + m). The stream's length is the least state at n.
//
// A match is weighed when its origin is reached: lengths 2, 3 and 4 and
// long matches of up to kRingLongest bytes put their cost at the end they
// reach, in a ring of the next kRing ends. A longer match from i may end
// anywhere in its window [i + 5, S(i)] (parse_states.h): with i = 7q + r
// and e + 2 = 7a + t, such origins wait in seven queues by r, each ordered
// by key(i) = G(i) + base - 3q, and the best long match ending at e is the
// least over r of its queue's front key plus 3a, less 3 when t < r. A queue
// drops from its back every origin whose key is not below the new one's
// (the new one reaches every end they still reach, as cheap), and a new
// origin is not queued when an earlier one with the same S is as cheap at
// every end (key + 3 when its residue is below the new one's); how many a
// queue can hold is queueBound's (below).
//
// Each position keeps a decision of 5 bytes (6 when a width of the table is
// above 13): the match that reached A(e) (length, 24 bits; offset, up to
// the table's widest width), which state G(e) departs from, and whether
// L[1](e) continued a run or started one. The walk back from n reads them;
// it writes each token into the decision at the token's first position,
// read by then, and the forward walk writes the tokens.
#include "crunch/deep_parse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vormex {
namespace {

constexpr uint32_t kRingLongest = 32;
static_assert(kRingLongest < kRing);
constexpr uint32_t kGroupWidth = format::kLengthGroupMax;
static_assert(longLengthBits(format::kShortestLongMatch) == kLengthGroup);
// Keys stay positive: 3q never exceeds this for a source the format holds.
constexpr uint32_t kKeyBias = kLengthGroup * (format::kMaxDecrunchedSize / kGroupWidth + 1);

constexpr uint32_t kLengthBits = 24;
constexpr uint32_t kLengthMask = (uint32_t{1} << kLengthBits) - 1;
static_assert(format::kMaxDecrunchedSize <= kLengthMask);
static_assert(kMaxWidth - 8 <= 2 * 8 - 3, "two bytes hold the top bits, departure, run bit");
static_assert(kNarrowDecisionWidth == 8 + 8 - 3, "one byte holds the top bits, departure, run bit");

// The fields of `high`, a decision of highBytes bytes: the offset's bits
// above 8, the departure (2 bits) and, at the top, the run bit. After the
// walk back the top bit says that the token is a run.
struct HighFields {
    unsigned departureShift;
    uint32_t offsetTop;
    uint32_t runBit;
};

constexpr HighFields fieldsOfBytes(uint32_t highBytes) {
    const unsigned bits = 8 * highBytes;
    return {bits - 3, (uint32_t{1} << (bits - 3)) - 1, uint32_t{1} << (bits - 1)};
}
constexpr HighFields kNarrowFields = fieldsOfBytes(1);
constexpr HighFields kWideFields = fieldsOfBytes(2);

inline HighFields fieldsOf(const Decisions& d) {
    return d.highBytes == 1 ? kNarrowFields : kWideFields;
}

inline uint32_t readHigh(const Decisions& d, uint32_t e) {
    if (d.highBytes == 1) return d.high[e];
    uint16_t v;
    std::memcpy(&v, d.high + 2 * std::size_t{e}, 2);
    return v;
}

inline void writeHigh(const Decisions& d, uint32_t e, uint32_t value) {
    if (d.highBytes == 1) {
        d.high[e] = static_cast<uint8_t>(value);
        return;
    }
    const auto v = static_cast<uint16_t>(value);
    std::memcpy(d.high + 2 * std::size_t{e}, &v, 2);
}

inline void store(Decisions& d, uint32_t e, uint32_t length, uint32_t offset, uint32_t departure,
                  bool startsRun) {
    d.low[e] = length | (offset & 0xFF) << kLengthBits;
    if (d.highBytes == 1) {
        d.high[e] = static_cast<uint8_t>((offset >> 8) | departure << kNarrowFields.departureShift |
                                         (startsRun ? kNarrowFields.runBit : 0));
        return;
    }
    writeHigh(d, e,
              (offset >> 8) | departure << kWideFields.departureShift |
                  (startsRun ? kWideFields.runBit : 0));
}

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
    if (q.head[r] == q.tail[r]) {
        q.front[r] = o;
        q.frontsEnd = std::min(q.frontsEnd, o.end);
    }
    slots[q.tail[r]++ & q.mask] = o;
    q.occupied |= 1u << r;
}

struct Best {
    uint64_t cost;  // packed(cost, length, offset) of the ring; cost alone here
    uint32_t length;
    uint32_t offset;
};

// Drops the origins whose ends are passed at e from the queues' fronts.
void dropPassed(Queues& q, uint32_t e) {
    q.frontsEnd = UINT32_MAX;
    for (uint32_t m = q.occupied; m != 0; m &= m - 1) {
        const auto r = static_cast<uint32_t>(__builtin_ctz(m));
        const Origin* slots = q.slots + std::size_t{r} * (q.mask + 1);
        while (q.head[r] != q.tail[r] && slots[q.head[r] & q.mask].end < e) ++q.head[r];
        if (q.head[r] == q.tail[r]) {
            q.occupied &= ~(1u << r);
            continue;
        }
        q.front[r] = slots[q.head[r] & q.mask];
        q.frontsEnd = std::min(q.frontsEnd, q.front[r].end);
    }
}

// The cheapest long match of the class ending at e, into `best` when it is
// cheaper.
inline __attribute__((always_inline)) void bestQueued(Queues& q, uint32_t e, Best& best) {
    if (q.frontsEnd < e) dropPassed(q, e);
    const uint32_t a = (e + kLengthShift) / kGroupWidth;
    const uint32_t t = (e + kLengthShift) % kGroupWidth;
    for (uint32_t m = q.occupied; m != 0; m &= m - 1) {
        const auto r = static_cast<uint32_t>(__builtin_ctz(m));
        const Origin& o = q.front[r];
        const uint32_t cost = o.key + kLengthGroup * a - (t < r ? kLengthGroup : 0) - kKeyBias;
        if (cost < best.cost) best = {cost, e - o.origin, o.offset};
    }
}

// The packed ring value of length m + 1 less that of length m: one more
// length, and a group's cost where m + 1 starts a group.
constexpr std::array<uint64_t, kRingLongest + 1> kRingSteps = [] {
    std::array<uint64_t, kRingLongest + 1> steps{};
    for (uint32_t m = 0; m <= kRingLongest; ++m) {
        const bool startsGroup =
            (m + 1 + kLengthShift) / kGroupWidth != (m + kLengthShift) / kGroupWidth;
        steps[m] = (uint64_t{1} << 16) + (startsGroup ? uint64_t{kLengthGroup} << 32 : 0);
    }
    return steps;
}();

// Lengths `from` to `to` (at most kRingLongest) of the long match from i
// into the ring, the packed value stepping along from length to length.
void relaxRing(DeepPass& x, uint32_t i, uint32_t from, uint32_t to, uint32_t cost,
               uint32_t offset) {
    static_assert(kRingLongest < (uint32_t{1} << 16), "a length stays in its field");
    uint64_t v = packed(cost + kLengthGroup * ((from + kLengthShift) / kGroupWidth), from, offset);
    for (uint32_t m = from; m <= to; ++m) {
        uint64_t& slot = x.ring[(i + m) % kRing];
        if (v < slot) slot = v;
        v += kRingSteps[m];
    }
}

// Lengths `from` to `to` of class c's long match from i, departing at g,
// into the ring where they can win. The class's anchor, a match from a <= i
// departing at G, costs at an end E at most G + base + 3 * ((E - a + 2) / 7),
// and (E - a + 2) / 7 <= (E - i + 2) / 7 + (i - a) / 7 + 1, with
// 3 * ((i - a) / 7) <= (i - a) / 2: so where g > G + 3 + (i - a) / 2 the
// match from i costs more than the anchor at every end the anchor holds,
// and leaves them as they are. Inside a long match g holds its base
// already, so there only the ends past the anchor's are weighed.
inline __attribute__((always_inline)) void relaxClass(DeepPass& x, uint32_t c, uint32_t i,
                                                      uint32_t from, uint32_t to, uint32_t g,
                                                      uint32_t base, uint32_t offset) {
    const uint32_t anchorTo = x.anchorTo[c];
    uint32_t first = from;
    static_assert(2 * kLengthGroup <= kGroupWidth, "a group costs at most half a bit a length");
    if (anchorTo >= i + from && x.anchorFrom[c] <= i + from &&
        g > x.anchorG[c] + kLengthGroup + ((i - x.anchorAt[c]) >> 1)) {
        if (anchorTo >= i + to) return;
        first = anchorTo - i + 1;
    }
    relaxRing(x, i, first, to, g + base, offset);
    // Every end from i + from on now holds no more than this match costs.
    x.anchorAt[c] = i;
    x.anchorG[c] = g;
    x.anchorFrom[c] = i + from;
    x.anchorTo[c] = i + to;
}

// Step e: its states from the previous position and the matches ending at
// e, its decision, then the matches from e.
template <bool first>
inline __attribute__((always_inline)) void step(DeepPass& x, uint32_t e) {
    const ParseInput& in = *x.in;
    uint32_t a = 0;
    uint32_t l[3] = {kInfinite, kInfinite, kInfinite};
    bool startsRun = false;
    Best best = {kInfinite, 0, 0};
    if constexpr (!first) {
        const uint32_t slot = (e - format::kShortestLongMatch) % 8;
        if ((x.waitingBits >> (2 * slot) & 3) != 0) {
            for (uint32_t c = 0; c < 2; ++c) {
                Waiting& w = x.waiting[slot][c];
                if (w.present) queue(c == 0 ? x.shortQ : x.wideQ, w.o);
                w.present = false;
            }
            x.waitingBits &= ~(3u << (2 * slot));
        }
        const uint64_t r = x.ring[e % kRing];
        x.ring[e % kRing] = kEmpty;
        if (r != kEmpty)
            best = {r >> 32, static_cast<uint32_t>(r >> 16) & 0xFFFF,
                    static_cast<uint32_t>(r) & 0xFFFF};
        if (x.shortQ.occupied != 0) bestQueued(x.shortQ, e, best);
        if (x.wideQ.occupied != 0) bestQueued(x.wideQ, e, best);
        a = static_cast<uint32_t>(std::min<uint64_t>(best.cost, kInfinite));
        const uint32_t fromMatch = x.a + kRunStart;
        const uint32_t fromRun = x.l[0] + kRunGroup + kLiteral;
        startsRun = fromMatch <= fromRun;
        // No state stays infinite past the third position, so these stay
        // far below overflow.
        l[1] = std::min(fromMatch, fromRun);
        l[2] = x.l[1] + kLiteral;
        l[0] = x.l[2] + kLiteral;
    }
    uint32_t g = a + kFlag;
    uint32_t departure = kAfterMatch;
    for (uint32_t p = 0; p < 3; ++p) {
        if (l[p] < g) {
            g = l[p];
            departure = kInRun0 + p;
        }
    }
    if (e >= x.writeFrom)
        store(x.d, e, a == kInfinite ? 0 : best.length, best.offset, departure, startsRun);
    x.a = a;
    std::copy_n(l, 3, x.l);
    if (e == in.size) return;

    TreeMatches pm;
    findAt(*x.finder, e, pm);
    // A plain start weighs no match from its first position, as a pass from
    // position 0 finds none: a segment's pass then is the whole source's
    // pass moved by a multiple of kGroupWidth (segments.cpp), and holds the
    // same origins up to their place.
    if constexpr (first) return;
    const format::WidthTable& table = in.table;
    auto put = [&](uint32_t length, uint32_t offset) {
        const uint64_t v = packed(g + shortMatchBits(table, length), length, offset);
        uint64_t& slot = x.ring[(e + length) % kRing];
        if (v < slot) slot = v;
    };
    if (pm.distance2 != 0) put(2, pm.distance2 - 1);
    if (pm.distance3 != 0) put(3, pm.distance3 - 1);
    if (pm.distance4 != 0) put(4, pm.distance4 - 1);

    // The long classes.
    const uint32_t shortLength = pm.shortLength;
    const uint32_t shortOffset = pm.shortDistance - 1;
    uint32_t wideLength = pm.wideLength;
    uint32_t wideOffset = pm.wideDistance - 1;
    // A short-class match the wide offset reaches too is a wide one when
    // that offset is the narrower (the writer codes it so).
    if (x.wideIsNarrower && shortLength > wideLength && shortOffset < x.in->windows.longWide) {
        wideLength = shortLength;
        wideOffset = shortOffset;
    }
    // The queues' key less the class's base bits, for the long origins.
    auto keyBase = [&] { return g + kKeyBias - kLengthGroup * (e / kGroupWidth); };
    Waiting* w = x.waiting[e % 8];
    if (shortLength >= format::kShortestLongMatch) {
        if (shortLength <= kRingLongest)
            relaxClass(x, 0, e, format::kShortestLongMatch, shortLength, g, x.shortQ.base,
                       shortOffset);
        else {
            w[0] = {true, {e, e + shortLength, keyBase() + x.shortQ.base, shortOffset}};
            x.waitingBits |= 1u << (2 * (e % 8));
        }
    }
    // A wide match no longer than the short one costs more than it, unless
    // the wide offset is the narrower.
    if (wideLength > shortLength ||
        (x.wideIsNarrower && wideLength >= format::kShortestLongMatch)) {
        const uint32_t from = x.wideIsNarrower
                                  ? format::kShortestLongMatch
                                  : std::max(shortLength + 1, format::kShortestLongMatch);
        if (wideLength <= kRingLongest)
            relaxClass(x, 1, e, from, wideLength, g, x.wideQ.base, wideOffset);
        else {
            w[1] = {true, {e, e + wideLength, keyBase() + x.wideQ.base, wideOffset}};
            x.waitingBits |= 2u << (2 * (e % 8));
        }
    }
}

uint32_t heldIn(const Queues& q) {
    uint32_t held = 0;
    for (uint32_t r = 0; r < kGroupWidth; ++r) held += q.tail[r] - q.head[r];
    return held;
}

inline const Origin& at(const Queues& q, uint32_t r, uint32_t k) {
    return q.slots[std::size_t{r} * (q.mask + 1) + ((q.head[r] + k) & q.mask)];
}

}  // namespace

// A queue of residue r holds origins i = r mod 7, each pushed 5 positions
// after it and popped from the front once its end S(i) is passed. Origins of
// the same S keep one place (the later one is dropped, or drops the earlier
// from the back), and S does not fall as i rises, so the ends rise strictly
// along the queue. S(i) is the longest match of the class at i (the walk
// has no bound). Take the front i0 and any other origin j of the queue, with offsets
// (distances) d0, dj <= window: if S(i0) - j >= d0 + dj, the bytes
// [j, S(i0)) have both periods, hence their greatest common divisor g; the
// bytes [j - dj, S(j)) have period dj, which g divides, and hold those, so
// they have period g, and S(i0) < S(j) lies in them with S(i0) - d0 >= j:
// the match from i0 at d0 would go on past S(i0). So j > S(i0) - 2 * window.
// When origin j' is pushed, at step j' + 5, the front's end is at least
// j' + 4 (step j' + 4 popped those below it), so every origin but the front
// lies in [j' + 5 - 2 * window, j'], 2 * window - 4 positions of which at
// most (2 * window + 2) / 7 have one residue: with the front, one more. A
// pass that meets more origins sets the overflow flag (PPERR_INTERNAL)
// rather than lose one.
uint32_t queueBound(uint32_t window, uint32_t n) {
    return std::min((2 * window + 2) / kGroupWidth + 1, n / kGroupWidth + 1);
}

namespace {

inline uint32_t shortSlots(const Windows& w, uint32_t n) {
    return std::bit_ceil(queueBound(w.longShort, n));
}

inline uint32_t wideSlots(const Windows& w, uint32_t n) {
    return std::bit_ceil(queueBound(w.longWide, n));
}

}  // namespace

std::size_t slotCount(const Windows& w, uint32_t n) {
    return kGroupWidth * std::size_t{shortSlots(w, n) + wideSlots(w, n)};
}

std::size_t heldBound(const Windows& w, uint32_t n) {
    return kGroupWidth * (std::size_t{queueBound(w.longShort, n)} + queueBound(w.longWide, n));
}

void startPass(DeepPass& x, const ParseInput& in, Decisions d, uint32_t writeFrom,
               TreeFinder* finder, Origin* slots) {
    x = {};
    x.wideIsNarrower = longMatchBaseBits(in.table, true) < longMatchBaseBits(in.table, false);
    x.in = &in;
    x.d = d;
    x.writeFrom = writeFrom;
    x.finder = finder;
    std::fill_n(x.ring, kRing, kEmpty);
    const uint32_t shortCount = shortSlots(in.windows, in.size);
    x.shortQ = {slots, shortCount - 1, false, longMatchBaseBits(in.table, false), {}, {}, 0,
                {},    UINT32_MAX};
    x.wideQ = {slots + kGroupWidth * std::size_t{shortCount},
               wideSlots(in.windows, in.size) - 1,
               false,
               longMatchBaseBits(in.table, true),
               {},
               {},
               0,
               {},
               UINT32_MAX};
}

bool takeSnapshot(const DeepPass& x, Snapshot& s) {
    s.pass = x;
    s.origins = allocateSparse<Origin>(std::size_t{heldIn(x.shortQ)} + heldIn(x.wideQ));
    if (!s.origins) return false;
    Origin* next = s.origins.get();
    for (const Queues* q : {&x.shortQ, &x.wideQ})
        for (uint32_t r = 0; r < kGroupWidth; ++r)
            for (uint32_t k = 0; k < q->tail[r] - q->head[r]; ++k) *next++ = at(*q, r, k);
    return true;
}

void resumePass(DeepPass& x, const Snapshot& s, Decisions d, uint32_t writeFrom, TreeFinder* finder,
                Origin* slots) {
    x = s.pass;
    x.d = d;
    x.writeFrom = writeFrom;
    x.finder = finder;
    x.shortQ.slots = slots;
    x.wideQ.slots = slots + kGroupWidth * (std::size_t{x.shortQ.mask} + 1);
    const Origin* next = s.origins.get();
    for (Queues* q : {&x.shortQ, &x.wideQ}) {
        for (uint32_t r = 0; r < kGroupWidth; ++r) {
            const uint32_t held = q->tail[r] - q->head[r];
            q->head[r] = 0;
            q->tail[r] = held;
            for (uint32_t k = 0; k < held; ++k)
                q->slots[std::size_t{r} * (q->mask + 1) + k] = *next++;
        }
    }
}

void stepThrough(DeepPass& x, uint32_t from, uint32_t last, bool startsPass) {
    uint32_t e = from;
    if (startsPass && e <= last) step<true>(x, e++);
    for (; e <= last; ++e) step<false>(x, e);
}

bool passOverflowed(const DeepPass& x) {
    return x.shortQ.overflowed || x.wideQ.overflowed;
}

uint32_t queuedOrigins(const Snapshot& s) {
    return heldIn(s.pass.shortQ) + heldIn(s.pass.wideQ);
}

bool sameUpToShift(const Snapshot& sa, const Snapshot& sb, int64_t& shift, OriginSwap* swaps,
                   uint32_t& swapCount) {
    swapCount = 0;
    const DeepPass& a = sa.pass;
    const DeepPass& b = sb.pass;
    shift = int64_t{a.l[1]} - int64_t{b.l[1]};
    auto same = [&](uint64_t x, uint64_t y) {
        if (x >= kInfinite || y >= kInfinite) return x >= kInfinite && y >= kInfinite;
        return static_cast<int64_t>(x) - static_cast<int64_t>(y) == shift;
    };
    if (!same(a.a, b.a) || !same(a.l[0], b.l[0]) || !same(a.l[2], b.l[2])) return false;
    for (uint32_t k = 0; k < kRing; ++k) {
        const uint64_t x = a.ring[k];
        const uint64_t y = b.ring[k];
        if ((x == kEmpty) != (y == kEmpty)) return false;
        if (x != kEmpty && ((x & 0xFFFFFFFFu) != (y & 0xFFFFFFFFu) || !same(x >> 32, y >> 32)))
            return false;
    }
    auto sameOrigin = [&](const Origin& x, const Origin& y) {
        return x.origin == y.origin && x.end == y.end && x.offset == y.offset &&
               int64_t{x.key} - int64_t{y.key} == shift;
    };
    for (uint32_t k = 0; k < 8; ++k) {
        for (uint32_t c = 0; c < 2; ++c) {
            const Waiting& x = a.waiting[k][c];
            const Waiting& y = b.waiting[k][c];
            if (x.present != y.present || (x.present && !sameOrigin(x.o, y.o))) return false;
        }
    }
    for (const auto q : {&DeepPass::shortQ, &DeepPass::wideQ})
        for (uint32_t r = 0; r < kGroupWidth; ++r)
            if ((a.*q).tail[r] - (a.*q).head[r] != (b.*q).tail[r] - (b.*q).head[r]) return false;
    // A queued origin stands for another of its residue whose match ends
    // alike at the same offset for the same cost: a pass from a plain start
    // holds the first origin of a long match it met, the true one an
    // earlier origin of the same match.
    const uint32_t held = heldIn(a.shortQ) + heldIn(a.wideQ);
    for (uint32_t k = 0; k < held; ++k) {
        const Origin& x = sa.origins[k];
        const Origin& y = sb.origins[k];
        if (x.origin == y.origin) {
            if (!sameOrigin(x, y)) return false;
            continue;
        }
        if (x.origin % kGroupWidth != y.origin % kGroupWidth || x.end != y.end ||
            x.offset != y.offset || int64_t{x.key} - int64_t{y.key} != shift)
            return false;
        swaps[swapCount++] = {y.origin, y.offset, x.origin};
    }
    return true;
}

TokenState leastState(const DeepPass& x, uint32_t& least) {
    uint32_t state = kAfterMatch;
    least = x.a;
    for (uint32_t p = 0; p < 3; ++p) {
        if (x.l[p] < least) {
            least = x.l[p];
            state = kInRun0 + p;
        }
    }
    return static_cast<TokenState>(state);
}

uint32_t swappedOrigin(const SwapTable& t, uint32_t origin, uint32_t offset) {
    const OriginSwap* end = t.swaps + t.count;
    const OriginSwap* s = std::lower_bound(t.swaps, end, OriginSwap{origin, offset, 0}, swapBefore);
    return s != end && s->from == origin && s->offset == offset ? s->to : origin;
}

// Each token is left in the decision at its first position: `low` the
// length and the offset's low bits, `high` the offset's top bits or the run
// bit.
void traceBack(uint32_t n, Decisions d, TokenState last, const SwapTable* tables,
               uint32_t tableCount) {
    const HighFields f = fieldsOf(d);
    uint32_t table = tableCount;  // the table of e's segment, once looked up
    uint32_t* const low = d.low;
    uint32_t e = n;
    uint32_t state = last;
    uint32_t tokenLength = 0;  // the token that starts at e, once e is read
    uint32_t tokenLow = 0;
    uint32_t tokenHigh = 0;
    while (true) {
        const uint32_t readLow = low[e];
        const uint32_t readHighHere = readHigh(d, e);
        if (tokenLength != 0) {
            low[e] = tokenLow;
            writeHigh(d, e, tokenHigh);
        }
        if (e == 0) break;
        if (state == kAfterMatch) {
            uint32_t length = readLow & kLengthMask;
            const uint32_t offset = (readLow >> kLengthBits) | (readHighHere & f.offsetTop) << 8;
            if (tableCount != 0) {
                while (table == tableCount || tables[table].begin > e) --table;
                const SwapTable& t = tables[table];
                if (e - length < t.begin) length = e - swappedOrigin(t, e - length, offset);
            }
            tokenLength = length;
            tokenLow = length | (offset & 0xFF) << kLengthBits;
            tokenHigh = offset >> 8;
            e -= length;
            state = (readHigh(d, e) >> f.departureShift) & 3;
            continue;
        }
        // A run ends at e: walk back to where it started, after a match.
        // L[1] is the only state a run can start in, so only every third
        // position is looked at.
        uint32_t p = state - kInRun0;
        uint32_t s = e;
        for (; p != 1; p = (p + 2) % 3) --s;
        while (((s == e ? readHighHere : readHigh(d, s)) & f.runBit) == 0) s -= 3;
        --s;
        tokenLength = e - s;
        tokenLow = e - s;
        tokenHigh = f.runBit;
        e = s;
        state = kAfterMatch;
    }
}

int deepParse(const ParseInput& in, ProgressState& progress, Decisions d, uint64_t& bits) {
    const uint32_t n = in.size;
    TreeFinderPtr finder = makeTreeFinder(in, 0);
    const WorkArray<Origin> slots = allocateSparse<Origin>(slotCount(in.windows, n));
    if (!finder || !slots) return PPERR_NOMEM;
    DeepPass x;
    startPass(x, in, d, 0, finder.get(), slots.get());
    if (!reportProgress(progress, 0)) return PPERR_ABORTED;
    step<true>(x, 0);
    for (uint32_t e = 1; e <= n; ++e) {
        if (!reportProgress(progress, e)) return PPERR_ABORTED;
        step<false>(x, e);
    }
    if (passOverflowed(x)) return PPERR_INTERNAL;
    uint32_t least = 0;
    const TokenState last = leastState(x, least);
    bits = least;
    traceBack(n, d, last);
    return 0;
}

int writeDeepTokens(const ParseInput& in, TokenWriter& out, Decisions d) {
    const HighFields f = fieldsOf(d);
    const uint32_t* const low = d.low;
    for (uint32_t i = 0; i < in.size;) {
        const uint32_t length = low[i] & kLengthMask;
        if (length == 0 || length > in.size - i) return PPERR_INTERNAL;
        const uint32_t high = readHigh(d, i);
        if ((high & f.runBit) != 0) {
            putRun(out, in.data + i, length);
        } else {
            const uint32_t offset = (low[i] >> kLengthBits) | (high & f.offsetTop) << 8;
            putMatch(out, length, offset + 1);
        }
        i += length;
    }
    return 0;
}

}  // namespace vormex
